/*
 * Turns the two compiled-in folders into paths and hands out C strings for files of the build,
 * each kept in a locked map shared by the whole process.
 */
#include "common/test_paths.hpp"

#include <map>
#include <mutex>
#include <string>

namespace ks_test {

std::filesystem::path binary_dir() {
    return KS_TEST_BINARY_DIR;
}

std::filesystem::path source_dir() {
    return KS_TEST_SOURCE_DIR;
}

const char* built(const char* relative) {
    static std::mutex lock;
    static std::map<std::string, std::string> paths;  // its nodes never move
    const std::lock_guard hold(lock);
    auto [at, added] = paths.try_emplace(relative);
    if (added) at->second = (binary_dir().parent_path() / relative).string();
    return at->second.c_str();
}

}  // namespace ks_test
