#!/usr/bin/env bash
# Configures and builds KestrunePlayer in build/ (RelWithDebInfo).
set -euo pipefail
cd "$(dirname "$0")/.."
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
fi
export CCACHE_BASEDIR="$PWD"
cmake --build build -j "$(nproc)"
