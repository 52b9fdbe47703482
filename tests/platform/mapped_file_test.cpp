// A file mapped for reading: its bytes as written, nothing for a file that
// cannot be mapped, and its pages handed back without losing its bytes.

#include "platform/memory/mapped_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

namespace {

using ks_platform::memory::MappedFile;
namespace fs = std::filesystem;

struct Folder {
    fs::path path = fs::temp_directory_path() / ("ks-mapped-" + std::to_string(::getpid()));
    Folder() { fs::create_directories(path); }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        std::ofstream(path / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path / name;
    }
};

// The resident kilobytes of the mapping that starts at `at`, from the
// process's own map; -1 when no mapping starts there.
long resident_kb(const void* at) {
    std::ifstream smaps("/proc/self/smaps");
    char start[32];
    std::snprintf(start, sizeof start, "%lx-", reinterpret_cast<unsigned long>(at));
    std::string line;
    bool in_it = false;
    while (std::getline(smaps, line)) {
        const std::string first = line.substr(0, line.find(' '));
        if (first.empty() || first.back() != ':')  // a mapping's own line
            in_it = line.rfind(start, 0) == 0;
        else if (in_it && first == "Rss:")
            return std::stol(line.substr(4));
    }
    return -1;
}

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 4096);
    return bytes;
}

TEST(MappedFile, HoldsTheFilesBytes) {
    const Folder folder;
    const auto bytes = pattern(100'003);  // not a whole number of pages
    const auto file = MappedFile::open(folder.write("face.ttf", bytes));
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file->bytes().begin(), file->bytes().end()));
}

TEST(MappedFile, NothingForWhatCannotBeMapped) {
    const Folder folder;
    EXPECT_EQ(MappedFile::open(folder.path / "missing.ttf"), nullptr);
    EXPECT_EQ(MappedFile::open(folder.write("empty.ttf", {})), nullptr);
    EXPECT_EQ(MappedFile::open(folder.path), nullptr);  // a folder
}

TEST(MappedFile, ForgottenPagesLeaveTheProcessAndTheBytesStayReadable) {
    const Folder folder;
    const auto bytes = pattern(1 << 20);
    const auto file = MappedFile::open(folder.write("cjk.ttc", bytes));
    ASSERT_NE(file, nullptr);
    unsigned sum = 0;
    for (const std::uint8_t b : file->bytes()) sum += b;  // every page read
    const long before = resident_kb(file->bytes().data());
    ASSERT_GE(before, 1000) << "the read pages are not counted as the process's (sum " << sum << ")";
    file->forget_pages();
    EXPECT_EQ(resident_kb(file->bytes().data()), 0);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file->bytes().begin(), file->bytes().end()));
}

}  // namespace
