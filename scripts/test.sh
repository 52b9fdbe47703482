#!/usr/bin/env bash
# Sets up, builds and runs every test; then builds and runs the tests of
# lock-free and threaded code under ThreadSanitizer (build-tsan/, CTest label
# "threaded") and the tests of the readers of outside input under
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/, label
# "parsers"). A sanitizer build compiles only its group's test programs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
python3 scripts/check_layers.py
bash scripts/build.sh
(cd build && ctest --output-on-failure -j "$(nproc)" --timeout 600)

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
export CCACHE_BASEDIR="$PWD"

# sanitized_group <build dir> <KS_SANITIZE> <label>
sanitized_group() {
  local dir=$1 sanitize=$2 label=$3
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKS_SANITIZE="$sanitize" -DKS_BUILD_BENCH=OFF
  fi
  cmake --build "$dir" -j "$(nproc)" --target "tests_$label"
  (cd "$dir" && ctest -L "^${label}\$" --output-on-failure -j "$(nproc)" --timeout 600)
}
sanitized_group build-tsan thread threaded
sanitized_group build-asan address parsers
