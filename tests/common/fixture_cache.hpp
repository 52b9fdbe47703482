#pragma once
// Audio fixtures made by outside tools (ffmpeg, sox), each made once and kept
// in a cache folder that every test process of the build shares. A file is
// named after the command that makes it, so a changed command makes a new
// file. It is made under a name of its own and then renamed into place, so
// test processes running at once (ctest -j) never see half a file and at
// worst make the same file twice.
//
// A recipe is a shell command line in which {out} stands for the file to
// write, e.g. "sox -n -r 48000 -c 2 {out} synth 1 sine 440". The cache is
// build/tests/fixtures; delete it after updating ffmpeg or sox.

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "common/test_paths.hpp"

namespace ks_test {

inline std::filesystem::path fixture_cache_dir() {
    return binary_dir() / "fixtures";
}

// 64-bit FNV-1a: the same name for the same recipe in every process and build.
inline std::uint64_t fixture_key(const std::string& text) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// The file `recipe` makes, with the extension `ext` ("wav", "flac"; the tools
// pick the format by it), from the cache. The cached file is shared: read it,
// never change it (see fixture_copy). The error is the command and what it
// printed.
inline std::expected<std::filesystem::path, std::string> fixture(const std::string& recipe,
                                                                 const std::string& ext) {
    namespace fs = std::filesystem;
    static std::atomic<unsigned> made_here{0};
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(fixture_key(ext + '\n' + recipe)));
    const std::string key = hex;
    const std::string dot_ext = ext.empty() ? "" : "." + ext;
    const fs::path dir = fixture_cache_dir();
    const fs::path file = dir / (key + dot_ext);
    std::error_code ec;
    if (fs::exists(file, ec)) return file;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected("cannot make " + dir.string() + ": " + ec.message());

    const fs::path temp = dir / (key + ".part-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(made_here++) + dot_ext);
    std::string command = recipe;
    const std::string out = sh_quote(temp.string());
    for (auto at = command.find("{out}"); at != std::string::npos;
         at = command.find("{out}", at + out.size()))
        command.replace(at, 5, out);
    const CommandResult run = run_command(command);
    if (run.status != 0 || !fs::exists(temp, ec)) {
        fs::remove(temp, ec);
        return std::unexpected(command + "\nfailed (status " + std::to_string(run.status) +
                               "): " + run.output);
    }
    fs::rename(temp, file, ec);
    if (ec) {
        fs::remove(temp, ec);
        return std::unexpected("cannot rename into " + file.string() + ": " + ec.message());
    }
    return file;
}

// The file `recipe` makes, copied from the cache to `dest` (replacing what is
// there): a test may change or delete its copy.
inline std::expected<std::filesystem::path, std::string> fixture_copy(const std::string& recipe,
                                                                      const std::filesystem::path& dest) {
    namespace fs = std::filesystem;
    std::string ext = dest.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    auto made = fixture(recipe, ext);
    if (!made) return made;
    std::error_code ec;
    if (dest.has_parent_path()) fs::create_directories(dest.parent_path(), ec);
    fs::copy_file(*made, dest, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected("cannot copy " + made->string() + " to " + dest.string() + ": " + ec.message());
    return dest;
}

// A stereo sine tone of `seconds` (16 bits, 440 Hz at 48 kHz unless given)
// copied to `dir`/`name`; throws with the tool's output when it cannot be made.
inline std::filesystem::path tone(const TempDir& dir, const std::string& name, double seconds,
                                  int rate = 48000, double freq = 440.0) {
    std::ostringstream recipe;
    recipe << "sox -n -r " << rate << " -c 2 -b 16 {out} synth " << seconds << " sine " << freq
           << " vol 0.5";
    auto made = fixture_copy(recipe.str(), dir.path() / name);
    if (!made) throw std::runtime_error(made.error());
    return *made;
}

}  // namespace ks_test
