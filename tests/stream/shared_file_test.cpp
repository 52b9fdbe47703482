// The station's shared files read a part at a time: what opening refuses,
// reads at offsets, a file that shrank after it was opened, and what thirty
// open requests for a file of 300 MiB hold in memory (none of its bytes).

#include "stream/host/shared_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using ks_stream::host::file_from_bytes;
using ks_stream::host::open_shared_file;

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file,
// so its bytes are on hand for whatever opens the path next.
void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The first two fields of statm are the total and the resident size in pages, so the second times
// the page size gives bytes. If the file can't be read the result is 0.
std::uint64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

TEST(SharedFile, OpeningRefusesWhatIsNotARegularFileWithinTheLimit) {
    ks_test::TempDir dir("ks-shared-file");
    write(dir / "small", "12345");
    // Nobody opens the FIFO for writing, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        fs::path path;
        std::uint64_t limit;
        std::errc error;
    };
    const Case cases[] = {
        {dir / "missing", 100, std::errc::no_such_file_or_directory},
        {dir.path(), 100, std::errc::is_a_directory},
        {dir / "fifo", 100, std::errc::invalid_argument},
        {dir / "small", 4, std::errc::file_too_large},
    };
    for (const Case& c : cases) {
        const auto opened = open_shared_file(c.path, c.limit);
        ASSERT_FALSE(opened) << c.path;
        EXPECT_EQ(opened.error(), std::make_error_code(c.error)) << c.path;
    }
    // The limit is inclusive: 5 bytes pass under a limit of 5, while a limit of 4 refused them
    // above.
    const auto exact = open_shared_file(dir / "small", 5);
    ASSERT_TRUE(exact);
    EXPECT_EQ((*exact)->size(), 5u);
}

TEST(SharedFile, PartsAreReadAtTheirOffsetsAndAShrunkFileFails) {
    ks_test::TempDir dir("ks-shared-file");
    std::string bytes(25000, 0);
    // 13 is odd, so the pattern repeats only every 256 bytes. Offsets 11000 and 22000 fall at 248
    // and 240 within it, so a read that ignored its offset would not match.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13);
    write(dir / "f", bytes);
    const auto file = open_shared_file(dir / "f", 1 << 20);
    ASSERT_TRUE(file);
    std::vector<std::uint8_t> in_memory(bytes.begin(), bytes.end());
    // The file and the memory copy must behave alike, so both go through the same reads.
    for (const auto& source : {*file, file_from_bytes(in_memory)}) {
        ASSERT_EQ(source->size(), 25000u);
        std::vector<std::uint8_t> part(11000);
        ASSERT_TRUE(source->read(11000, part));
        EXPECT_TRUE(std::equal(part.begin(), part.end(), in_memory.begin() + 11000));
        // 22000 + 3000 = 25000: this part ends exactly at the last byte.
        part.resize(3000);
        ASSERT_TRUE(source->read(22000, part));
        EXPECT_TRUE(std::equal(part.begin(), part.end(), in_memory.begin() + 22000));
        EXPECT_TRUE(source->read(25000, std::span<std::uint8_t>()));
        // 24000 + 1001 is one byte past the end, and a read that can't be filled fails as a whole.
        EXPECT_FALSE(source->read(24000, std::span<std::uint8_t>(part.data(), 1001)));
        EXPECT_FALSE(source->read(40000, std::span<std::uint8_t>(part.data(), 1)));
    }
    // The size stays what it was when opened; the missing bytes fail.
    fs::resize_file(dir / "f", 15000);
    EXPECT_EQ((*file)->size(), 25000u);
    std::vector<std::uint8_t> part(11000);
    // Bytes 0 to 10999 still lie within the remaining 15000; the next part would need bytes up to
    // 21999.
    EXPECT_TRUE((*file)->read(0, part));
    EXPECT_FALSE((*file)->read(11000, part));
}

TEST(SharedFile, ThirtyRequestsForAFileOf300MiBHoldNoneOfItsBytes) {
    ks_test::TempDir dir("ks-shared-file");
    write(dir / "big", "x");
    fs::resize_file(dir / "big", 300ull << 20);  // sparse: it costs no disk
    const std::uint64_t before = resident_bytes();
    std::vector<ks_stream::host::FileSource> held;
    // Ten listeners with three requests each.
    for (int i = 0; i < 30; ++i) {
        auto opened = open_shared_file(dir / "big", 300ull << 20);
        ASSERT_TRUE(opened);
        held.push_back(std::move(*opened));
    }
    // The sources in held are still alive here, so a single copy of the file would already break
    // the 4 MiB bound. std::min keeps the unsigned difference from wrapping when the process has
    // shrunk since before.
    EXPECT_LT(resident_bytes() - std::min(before, resident_bytes()), 4ull << 20);
}

}  // namespace
