#pragma once
// Folders and programs of the build the tests run in. Their paths are built
// into one small library of their own rather than into every test file, so
// that a build of another checkout (a fresh clone) finds the test files in
// the compiler cache.

#include <filesystem>

namespace ks_test {

// build/tests: screenshots, the settings files of the settings tests and
// the fixture cache go below it.
std::filesystem::path binary_dir();
// tests/ of the checkout: the small files under tests/data.
std::filesystem::path source_dir();
// The full path of `relative`, a file of the build folder (the programs and
// plugins the tests run: KS_TEST_VST2, KESTRUNEPLAYER_PROGRAM and the like
// are ks_test::built("<path in the build folder>")). The text lives as long
// as the process.
const char* built(const char* relative);

}  // namespace ks_test
