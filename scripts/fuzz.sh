#!/usr/bin/env bash
# Builds and runs one libFuzzer target of fuzz/ with clang-16:
#   bash scripts/fuzz.sh midi_file [libFuzzer options...]
# The target is built in build-fuzz/ (KS_SANITIZE=fuzzer, see
# fuzz/CMakeLists.txt); it runs on build-fuzz/<name>_corpus/, which keeps
# what it finds from run to run, and on its seeds (fuzz/seeds/<name>/).
# Needs the packages clang-16 and libclang-rt-16-dev.
set -euo pipefail
cd "$(dirname "$0")/.."
name="$1"
shift
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
export CCACHE_BASEDIR="$PWD"
if [ ! -f build-fuzz/CMakeCache.txt ]; then
  cmake -S . -B build-fuzz "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DKS_SANITIZE=fuzzer
fi
cmake --build build-fuzz -j "${KS_JOBS:-3}" --target "fuzz_${name}"
mkdir -p build-fuzz/"${name}"_corpus
seeds=()
if [ -d "fuzz/seeds/${name}" ]; then seeds=("fuzz/seeds/${name}"); fi
exec build-fuzz/fuzz/fuzz_"${name}" build-fuzz/"${name}"_corpus "${seeds[@]}" "$@"
