#!/usr/bin/env bash
# Sets up, builds and runs every test; then builds and runs the tests of
# lock-free and threaded code under ThreadSanitizer (build-tsan/, CTest label
# "threaded"), and the tests of the readers of outside input (label
# "parsers") and the headless UI tests (label "ui", ImGui frames without a
# window) under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/). A sanitizer build compiles only its groups' test programs.
# Last, it builds every fuzz target with clang (build-fuzz/, only what the
# targets link) and runs each for a few seconds on its seeds, so that a
# target that no longer builds or crashes on its seeds fails the command.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
python3 scripts/check_layers.py
bash scripts/build.sh
# The tests that run in real time (the real program's, every Program...
# suite, and those of sound servers and browsers) mostly wait, but their
# frames come late and their sound has gaps when the CPU is short: they run
# apart, half as many at once as the cores (at least two), while the other
# tests fill the cores beside them at the lowest priority.
cores=$(nproc)
live=$(( cores / 2 > 2 ? cores / 2 : 2 ))
live_tests='(^|/)Program[A-Za-z]*\.|^(BrowserStream|HostBrowser|HostFlood|RadioEndToEnd|ChatLive|RackJack|MidiJackApp|JackLoopback|PulseLoopback|EngineOnPulse|EngineLoopback)\.'
# The parts' tests, which time the program's notes to 5 ms, run last and
# alone: their CTest property RUN_SERIAL keeps away only the tests of their
# own run, not those of the run beside it.
alone_tests='^ProgramParts\.'
# The test programs list their tests first, once: two runs listing them at
# the same time would write each list twice.
(cd build && ctest -N > /dev/null)
(cd build && ctest --output-on-failure -j "$live" -R "$live_tests" -E "$alone_tests" \
  --timeout 600 > live-tests.log 2>&1) &
live_run=$!
status=0
(cd build && nice -n 19 ctest --output-on-failure -j "$cores" -E "$live_tests" --timeout 600) || status=$?
wait "$live_run" || status=$?
echo "The tests that run in real time:"
cat build/live-tests.log
(cd build && ctest --output-on-failure -R "$alone_tests" --timeout 600) || status=$?
[ "$status" -eq 0 ]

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
sanitized_group build-asan address ui

if [ ! -f build-fuzz/CMakeCache.txt ]; then
  cmake -S . -B build-fuzz "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DKS_SANITIZE=fuzzer
fi
cmake --build build-fuzz -j "$(nproc)" --target fuzzers
(cd build-fuzz && ctest -L '^fuzz$' --output-on-failure -j "$(nproc)" --timeout 600)
