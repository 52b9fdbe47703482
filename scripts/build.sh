#!/usr/bin/env bash
# Configures and builds KestrunePlayer in build/ (RelWithDebInfo): everything,
# or with --programs the program and its tools alone (no tests, no
# benchmarks). Other arguments go to the first configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=()
if [ "${1:-}" = "--programs" ]; then
  targets=(--target programs)
  shift
fi
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
fi
export CCACHE_BASEDIR="$PWD"
cmake --build build -j "$(nproc)" "${targets[@]}"
