#pragma once
// Helpers of the playlist-file, ZIP and export tests: a private temp folder,
// whole-file reading and writing, running the outside checkers.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "common/shell.hpp"
#include "common/test_env.hpp"

namespace ks_files_test {

namespace fs = std::filesystem;

using TempFolder = ks_test::TempDir;
using ks_test::CommandResult;
using ks_test::read_file;
using ks_test::run_command;
using ks_test::sh_quote;
using ks_test::write_file;

// Runs a Python script with the Debian python; the script is written to a file in `folder`.
inline CommandResult run_python(const fs::path& folder, const std::string& script, const std::string& args = "") {
    const fs::path file = folder / "check.py";
    write_file(file, script);
    return run_command("/usr/bin/python3 " + sh_quote(file.string()) + " " + args);
}

}  // namespace ks_files_test
