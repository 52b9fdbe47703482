#!/usr/bin/env bash
# Builds and runs one libFuzzer target of fuzz/ with clang-16:
#   bash scripts/fuzz.sh midi_file [libFuzzer options...]
# The target's file names the sources it needs on a "KS_FUZZ_SOURCES:" line
# (shell patterns allowed) and any further compiler and linker flags on a
# "KS_FUZZ_FLAGS:" line.
# Needs the packages clang-16 and libclang-rt-16-dev.
set -euo pipefail
cd "$(dirname "$0")/.."
name="$1"
shift
src="fuzz/${name}.cpp"
sources=()
for pattern in $(sed -n 's|^// KS_FUZZ_SOURCES:||p' "$src"); do sources+=($pattern); done
read -r -a flags <<<"$(sed -n 's|^// KS_FUZZ_FLAGS:||p' "$src")"
mkdir -p build-fuzz/"${name}"_corpus
# Clang hides libstdc++ 12's std::expected unless __cpp_concepts says C++20.
clang++-16 -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined \
  -U__cpp_concepts -D__cpp_concepts=202002L -Isrc \
  "$src" "${sources[@]}" "${flags[@]}" -lfmt -o build-fuzz/"${name}"
exec build-fuzz/"${name}" build-fuzz/"${name}"_corpus "$@"
