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

}  // namespace ks_test
