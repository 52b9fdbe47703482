#!/usr/bin/env bash
# Sets up, builds and runs every test: the default build's; the tests of
# lock-free and threaded code under ThreadSanitizer (build-tsan/, CTest label
# "threaded"); the tests of the readers of outside input (label "parsers")
# and the headless UI tests (label "ui", ImGui frames without a window)
# under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/), a
# sanitizer build compiling only its groups' test programs; and every fuzz
# target built with clang (build-fuzz/, only what the targets link), each
# run for a few seconds on its seeds, so that a target that no longer builds
# or crashes on its seeds fails the command.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
python3 scripts/check_layers.py
bash scripts/build.sh
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
export CCACHE_BASEDIR="$PWD"

# Every build comes first, so that all the tests can run together:
# sanitized_build <build dir> <KS_SANITIZE> <label>
sanitized_build() {
  local dir=$1 sanitize=$2 label=$3
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKS_SANITIZE="$sanitize" -DKS_BUILD_BENCH=OFF
  fi
  cmake --build "$dir" -j "$(nproc)" --target "tests_$label"
}
sanitized_build build-tsan thread threaded
sanitized_build build-asan address parsers
sanitized_build build-asan address ui
if [ ! -f build-fuzz/CMakeCache.txt ]; then
  cmake -S . -B build-fuzz "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DKS_SANITIZE=fuzzer
fi
cmake --build build-fuzz -j "$(nproc)" --target fuzzers

# The tests that run in real time (tests/live_tests.txt: the real program's,
# every Program... suite, and those of sound servers and browsers, in the
# sanitizer builds too) mostly wait, but their frames come late and their
# sound has gaps when the CPU is short: they run apart, half as many at
# once as the cores (at least two), one build after the other, while all
# the other tests (the default build's, then the sanitizer groups' and the
# fuzz targets') fill the cores beside them at the lowest priority.
cores=$(nproc)
live=$(( cores / 2 > 2 ? cores / 2 : 2 ))
live_tests=$(grep -v '^#' tests/live_tests.txt | paste -sd '|')
# The parts' tests, which time the program's notes to 5 ms, run last and
# alone: their CTest property RUN_SERIAL keeps away only the tests of their
# own run, not those of the runs beside it.
alone_tests='^ProgramParts\.'
# <build dir> and its groups' labels (all tests: empty)
groups=("build:" "build-tsan:^threaded\$" "build-asan:^(parsers|ui)\$" "build-fuzz:^fuzz\$")
# The test programs list their tests first, once: two runs listing them at
# the same time would write each list twice.
for entry in "${groups[@]}"; do (cd "${entry%%:*}" && ctest -N > /dev/null); done
run_group() {  # run_group <niceness> <build dir:labels> <ctest arguments>...
  local niceness=$1 dir=${2%%:*} labels=${2#*:}
  shift 2
  local select=()
  if [ -n "$labels" ]; then select=(-L "$labels"); fi
  (cd "$dir" && nice -n "$niceness" ctest --output-on-failure "${select[@]}" --timeout 600 "$@")
}
(
  failed=0
  for entry in "${groups[@]}"; do
    run_group 0 "$entry" -j "$live" -R "$live_tests" -E "$alone_tests" --no-tests=ignore || failed=1
  done
  exit "$failed"
) > build/live-tests.log 2>&1 &
live_run=$!
status=0
for entry in "${groups[@]}"; do
  run_group 19 "$entry" -j "$cores" -E "$live_tests" || status=$?
done
wait "$live_run" || status=$?
echo "The tests that run in real time:"
cat build/live-tests.log
(cd build && ctest --output-on-failure -R "$alone_tests" --timeout 600) || status=$?
[ "$status" -eq 0 ]
