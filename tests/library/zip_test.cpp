/*
 * Builds ZIP archives in temporary folders and checks their bytes with the small little-endian
 * readers, and mostly with unzip and Python's zipfile too. A writer is created for a path, is
 * given entries by add, and is used up by finish, which returns the archive's size; until then the
 * data sits under the same name with ".tmp" added. The 4 GiB limits are reached without large
 * files, through a claimed size or by calling central_directory and end_records directly.
 */
#include "library/files/zip.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstring>
#include <ctime>

#include "common/file_size_limit.hpp"
#include "library/files_test_util.hpp"

namespace {

using namespace ks_library::zip;
using ks_files_test::read_file;
using ks_files_test::run_command;
using ks_files_test::run_python;
using ks_files_test::sh_quote;
using ks_files_test::TempFolder;

// Goes from the highest byte down, so the bytes 50 4B 05 06 give 0x06054B50. The cast keeps a byte
// of 0x80 or more from being sign-extended over the others. There is no bounds check: at + 3 must
// lie inside the string.
std::uint32_t le32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}
std::uint16_t le16(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}
std::uint64_t le64(const std::string& s, std::size_t at) {
    return le32(s, at) | (std::uint64_t(le32(s, at + 4)) << 32);
}

// Checks an archive with unzip -t and python's zipfile, and prints "name size crc" per entry.
const char* ZIP_CHECK = R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    if bad is not None:
        print("bad entry", bad); sys.exit(1)
    for i in z.infolist():
        print(i.filename, i.file_size, i.CRC, i.compress_type)
)";

// The fixed seed gives the same text on every run. The words carry only 97 different numbers, so
// the text compresses well, which the size check on the deflated entry relies on. resize cuts the
// last word to give exactly n bytes.
std::string pseudo_text(std::size_t n) {
    std::string s;
    std::uint32_t x = 12345;
    while (s.size() < n) {
        x = x * 1103515245 + 12345;
        s += "word" + std::to_string((x >> 16) % 97) + (x % 7 == 0 ? "\n" : " ");
    }
    s.resize(n);
    return s;
}

TEST(ZipWriter, StoredDeflatedAndEmptyEntriesPassBothCheckers) {
    TempFolder tmp;
    const auto path = tmp / "a.zip";
    const std::string big = pseudo_text(3 * CHUNK_BYTES + 777);  // several chunks
    {
        auto w = ZipWriter::create(path);
        ASSERT_TRUE(w);
        struct Case {
            std::string name;
            std::string data;
            bool deflate;
        };
        const Case cases[] = {{"Mix/empty-stored.txt", "", false},
                              {"Mix/empty-deflated.txt", "", true},
                              {"Mix/big.wav", big, true},
                              {"Mix/big.flac", big, false},
                              {"Mix/\xC3\xA9t\xC3\xA9.mp3", "tiny", false}};
        std::uint64_t hook_bytes = 0;
        for (const auto& c : cases) {
            MemorySource src(c.data);
            auto r = w->add(c.name, file_time_now(), c.data.size(), c.deflate, src, [&](std::uint64_t n) {
                hook_bytes += n;
                return std::expected<void, ks_library::IoError>{};
            });
            ASSERT_TRUE(r) << r.error().text;
        }
        // The hook is told of input bytes, not compressed ones: big counts in full for both its
        // entries, "tiny" adds 4 and the empty entries nothing.
        EXPECT_EQ(hook_bytes, 2 * big.size() + 4);
        const auto& recs = w->records();
        EXPECT_EQ(recs[0].crc32, 0u);
        EXPECT_EQ(recs[0].compressed_size, 0u);
        EXPECT_EQ(recs[1].uncompressed_size, 0u);
        EXPECT_GT(recs[1].compressed_size, 0u);  // the empty DEFLATE stream
        EXPECT_LT(recs[2].compressed_size, big.size());
        EXPECT_EQ(recs[3].compressed_size, big.size());
        auto size = std::move(*w).finish();
        ASSERT_TRUE(size);
        EXPECT_EQ(*size, std::filesystem::file_size(path));
    }
    auto unzip = run_command("unzip -t " + sh_quote(path.string()));
    EXPECT_EQ(unzip.status, 0) << unzip.output;
    auto py = run_python(tmp.path(), ZIP_CHECK, sh_quote(path.string()));
    ASSERT_EQ(py.status, 0) << py.output;
    EXPECT_NE(py.output.find("Mix/empty-stored.txt 0 0 0\n"), std::string::npos) << py.output;
    EXPECT_NE(py.output.find("Mix/empty-deflated.txt 0 0 8\n"), std::string::npos) << py.output;
    EXPECT_NE(py.output.find("Mix/big.wav " + std::to_string(big.size())), std::string::npos) << py.output;
    // Python decodes a name as UTF-8 only when the entry's UTF-8 flag is set, so this match also
    // shows that the writer sets it.
    EXPECT_NE(py.output.find("Mix/\xC3\xA9t\xC3\xA9.mp3 4"), std::string::npos) << py.output;

    // The data reads back unchanged.
    auto back = run_python(tmp.path(),
                           "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                           "sys.stdout.buffer.write(z.read('Mix/big.wav'))\n",
                           sh_quote(path.string()));
    EXPECT_TRUE(back.output == big);
}

TEST(ZipWriter, ExpectedSizeChoosesTheHeaderForm) {
    struct Case {
        std::uint64_t expected;
        bool zip64;
    };
    // The two sizes lie on either side of the switch: 0xFFEFFFFF is 1 MiB below the 32-bit maximum
    // 0xFFFFFFFF, and there the ZIP64 form begins. Only 17 bytes are really added, so the form
    // must follow the expected size, not the data.
    for (const Case c : {Case{0xFFEFFFFEULL, false}, Case{0xFFEFFFFFULL, true}}) {
        TempFolder tmp;
        const auto path = tmp / "f.zip";
        auto w = ZipWriter::create(path);
        ASSERT_TRUE(w);
        MemorySource src("hello hello hello");
        ASSERT_TRUE(w->add("x.txt", file_time_now(), c.expected, true, src));
        ASSERT_TRUE(std::move(*w).finish());
        const std::string bytes = read_file(path);
        SCOPED_TRACE(c.expected);
        // Version needed is 45 for ZIP64, else 20. The 20 extra bytes are a 4-byte head (id and
        // length) and two 8-byte sizes. They follow the 30-byte header and the 5-byte name, so the
        // uncompressed size is at 39.
        EXPECT_EQ(le16(bytes, 4), c.zip64 ? 45 : 20);
        EXPECT_EQ(le16(bytes, 28), c.zip64 ? 20 : 0);
        if (c.zip64) {
            EXPECT_EQ(le32(bytes, 18), 0xFFFFFFFFu);
            EXPECT_EQ(le32(bytes, 22), 0xFFFFFFFFu);
            EXPECT_EQ(le16(bytes, 30 + 5), 0x0001);
            EXPECT_EQ(le64(bytes, 30 + 5 + 4), 17u);  // uncompressed size patched in
        } else {
            EXPECT_EQ(le32(bytes, 22), 17u);
        }
        // The directory entry must repeat the form of the local header, though 17 bytes would fit
        // the short one.
        const std::size_t central = bytes.find("PK\x01\x02");
        ASSERT_NE(central, std::string::npos);
        EXPECT_EQ(le16(bytes, central + 6), c.zip64 ? 45 : 20);
        EXPECT_EQ(le16(bytes, central + 30), c.zip64 ? 20 : 0);
        auto unzip = run_command("unzip -t " + sh_quote(path.string()));
        EXPECT_EQ(unzip.status, 0) << unzip.output;
        auto py = run_python(tmp.path(), ZIP_CHECK, sh_quote(path.string()));
        EXPECT_EQ(py.status, 0) << py.output;
        EXPECT_NE(py.output.find("x.txt 17 "), std::string::npos) << py.output;
    }
}

// The parameter is the number of entries. The end record counts them in 16 bits, where 65535
// (0xFFFF) sends the reader to the ZIP64 record, so 65534 is the largest count that the plain
// record can state.
class ZipEntryCount : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ZipEntryCount, Zip64EndRecordsFrom65535Entries) {
    {
        const std::size_t count = GetParam();
        TempFolder tmp;
        const auto path = tmp / "many.zip";
        auto w = ZipWriter::create(path);
        ASSERT_TRUE(w);
        const auto stamp = file_time_now();
        for (std::size_t i = 0; i < count; ++i) {
            const std::string data = std::to_string(i);
            MemorySource src(data);
            ASSERT_TRUE(w->add("d/" + std::to_string(i), stamp, data.size(), false, src));
        }
        ASSERT_TRUE(std::move(*w).finish());
        const std::string bytes = read_file(path);
        const std::size_t end = bytes.size() - 22;
        ASSERT_EQ(le32(bytes, end), 0x06054B50u);
        SCOPED_TRACE(count);
        const bool zip64 = count == 65535;
        EXPECT_EQ(le16(bytes, end + 10), zip64 ? 0xFFFF : count);
        EXPECT_EQ(le32(bytes, end + 12), zip64 ? 0xFFFFFFFFu : le32(bytes, end + 12));
        EXPECT_EQ(bytes.rfind("PK\x06\x06") != std::string::npos, zip64);
        if (zip64) {
            // Follows the path an unpacker takes: the 20-byte locator sits directly before the end
            // record, its field at 8 gives the position of the ZIP64 end record, and that record's
            // field at 32 holds the true count.
            const std::size_t loc = end - 20;
            EXPECT_EQ(le32(bytes, loc), 0x07064B50u);
            const std::uint64_t rec = le64(bytes, loc + 8);
            EXPECT_EQ(le32(bytes, rec), 0x06064B50u);
            EXPECT_EQ(le64(bytes, rec + 32), count);
            auto unzip = run_command("unzip -tq " + sh_quote(path.string()));
            EXPECT_EQ(unzip.status, 0) << unzip.output;
        }
        auto py = run_python(tmp.path(),
                             "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                             "assert z.testzip() is None\nprint(len(z.infolist()), z.read('d/65533'))\n",
                             sh_quote(path.string()));
        EXPECT_EQ(py.status, 0) << py.output;
        EXPECT_EQ(py.output, std::to_string(count) + " b'65533'\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, ZipEntryCount, ::testing::Values(65534u, 65535u));

TEST(ZipWriter, OffsetsBeyond4GiBGoIntoTheExtraField) {
    // The sizes fit and stay in their normal fields; only the offset, one more than 32 bits can
    // hold, moves out. The extra field is then a 4-byte head and one 8-byte value, after 46 header
    // bytes and 7 of name.
    CentralRecord small{"far.txt", 10, 10, 0x1'0000'0000ULL, 0, 0x21, 0, false, false};
    const std::string cd = central_directory({small});
    EXPECT_EQ(le16(cd, 6), 45);
    EXPECT_EQ(le32(cd, 20), 10u);
    EXPECT_EQ(le32(cd, 24), 10u);
    EXPECT_EQ(le32(cd, 42), 0xFFFFFFFFu);
    EXPECT_EQ(le16(cd, 30), 12);
    EXPECT_EQ(le16(cd, 46 + 7), 0x0001);
    EXPECT_EQ(le16(cd, 46 + 7 + 2), 8);
    EXPECT_EQ(le64(cd, 46 + 7 + 4), 0x1'0000'0000ULL);

    // Sizes of a ZIP64-form entry go in first, then the offset.
    CentralRecord both{"b", 3, 5, 0x1'0000'0000ULL, 0, 0x21, 0, true, true};
    const std::string cd2 = central_directory({both});
    // A 4-byte head and three 8-byte values. The uncompressed size 5 comes before the compressed
    // size 3, the reverse of the fixed header's order.
    EXPECT_EQ(le16(cd2, 30), 28);
    EXPECT_EQ(le64(cd2, 46 + 1 + 4), 5u);
    EXPECT_EQ(le64(cd2, 46 + 1 + 12), 3u);
    EXPECT_EQ(le64(cd2, 46 + 1 + 20), 0x1'0000'0000ULL);

    // A directory starting past 4 GiB needs the ZIP64 end records, and every field shows its maximum.
    const std::string end = end_records(0x1'0000'0000ULL, 100, 3);
    ASSERT_EQ(end.size(), 56u + 20u + 22u);
    EXPECT_EQ(le64(end, 48), 0x1'0000'0000ULL);
    // The ZIP64 end record directly follows the directory, so the locator must give the
    // directory's start plus its 100 bytes.
    EXPECT_EQ(le64(end, 56 + 8), 0x1'0000'0000ULL + 100);
    EXPECT_EQ(le16(end, 76 + 8), 0xFFFF);
    const std::string plain = end_records(1000, 100, 3);
    ASSERT_EQ(plain.size(), 22u);
    EXPECT_EQ(le16(plain, 10), 3);
    EXPECT_EQ(le32(plain, 16), 1000u);
}

// mktime reads the fields as local time, and -1 in tm_isdst lets it work out whether summer time
// applied, so the expected DOS times do not depend on the machine's zone.
std::uint64_t local_file_time(int year, int month, int day, int h, int m, int s) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return file_time_from_unix(std::mktime(&tm));
}

TEST(ZipWriter, DosTimesAreLocalAndClampedTo1980) {
    // A DOS date is (year - 1980) * 512 + month * 32 + day, so 0x21 is 1 January 1980. Earlier
    // times become midnight on that day.
    EXPECT_EQ(dos_date_time(local_file_time(1975, 6, 1, 12, 0, 0)), std::make_pair(std::uint16_t(0), std::uint16_t(0x21)));
    EXPECT_EQ(dos_date_time(0), std::make_pair(std::uint16_t(0), std::uint16_t(0x21)));  // 1601
    const auto [time, date] = dos_date_time(local_file_time(2021, 6, 15, 13, 45, 59));
    EXPECT_EQ(time, 13 * 2048 + 45 * 32 + 29);  // 13:45:58
    EXPECT_EQ(date, (2021 - 1980) * 512 + 6 * 32 + 15);
    // Seconds are stored halved and rounded down, so one second past midnight gives 0, the same
    // pair as a clamped time.
    const auto [t2, d2] = dos_date_time(local_file_time(1980, 1, 1, 0, 0, 1));
    EXPECT_EQ(t2, 0);
    EXPECT_EQ(d2, 0x21);
}

TEST(ZipWriter, RefusesLongNamesAndStopsOnHookErrors) {
    TempFolder tmp;
    auto w = ZipWriter::create(tmp / "e.zip");
    ASSERT_TRUE(w);
    MemorySource src("data");
    // Name lengths have 16 bits, so 65536 is the first that does not fit. The refusal must come
    // before anything is written: the temporary file is still empty.
    auto r = w->add(std::string(65536, 'a'), file_time_now(), 4, false, src);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "a name is too long");
    EXPECT_TRUE(w->records().empty());
    EXPECT_EQ(std::filesystem::file_size(tmp / "e.zip.tmp"), 0u);
    EXPECT_FALSE(std::filesystem::exists(tmp / "e.zip"));

    MemorySource src2("data");
    // The hook's error must come back from add still recognisable as a cancel, and the half-made
    // entry must not be recorded.
    auto stopped = w->add("x", file_time_now(), 4, true, src2,
                          [](std::uint64_t) -> std::expected<void, ks_library::IoError> {
                              return std::unexpected(ks_library::IoError::cancelled());
                          });
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().is_cancelled());
    EXPECT_EQ(stopped.error().text, "cancelled");
    EXPECT_TRUE(w->records().empty());
}

TEST(ZipWriter, CreateNewNeverTouchesAnExistingFile) {
    TempFolder tmp;
    ks_files_test::write_file(tmp / "taken.zip", "keep me");
    auto w = ZipWriter::create_new(tmp / "taken.zip");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().code, std::errc::file_exists);
    EXPECT_EQ(read_file(tmp / "taken.zip"), "keep me");
    // The link points to nothing, so a check that follows links would find the name free.
    // create_new must refuse the link itself and not create its target.
    std::filesystem::create_symlink(tmp / "target", tmp / "link.zip");
    EXPECT_FALSE(ZipWriter::create_new(tmp / "link.zip"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "target"));
    EXPECT_TRUE(ZipWriter::create_new(tmp / "new.zip"));
}

TEST(ZipWriter, AnArchiveIsPutInPlaceWholeOrNotAtAll) {
    TempFolder tmp;
    const auto path = tmp / "set.zip";
    ks_files_test::write_file(path, "the old archive");
    const auto only_the_old_archive = [&] {
        EXPECT_EQ(read_file(path), "the old archive");
        EXPECT_FALSE(std::filesystem::exists(tmp / "set.zip.tmp"));
    };
    const std::string big = pseudo_text(2 * CHUNK_BYTES);
    {
        // Let go of before it is finished (a cancel).
        auto w = ZipWriter::create(path);
        ASSERT_TRUE(w);
        MemorySource src(big);
        ASSERT_TRUE(w->add("a.txt", file_time_now(), big.size(), false, src));
        EXPECT_TRUE(std::filesystem::exists(tmp / "set.zip.tmp"));
    }
    only_the_old_archive();
    {
        // The disk fills part-way through an entry.
        auto w = ZipWriter::create(path);
        ASSERT_TRUE(w);
        MemorySource src(big);
        // Half a chunk is less than the two-chunk entry, so a write must fail. Declared after the
        // writer, the limit is destroyed first, ahead of the writer's own clean-up.
        ks_test::FileSizeLimit limit(CHUNK_BYTES / 2);
        const auto r = w->add("a.txt", file_time_now(), big.size(), false, src);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, std::errc::file_too_large);
    }
    only_the_old_archive();
    {
        // A new archive whose name someone takes before it is finished.
        auto w = ZipWriter::create_new(tmp / "new.zip");
        ASSERT_TRUE(w);
        // The name was free when the writer was made, so finish has to check again as it puts the
        // archive in place, or it would overwrite the other file.
        ks_files_test::write_file(tmp / "new.zip", "theirs");
        const auto r = std::move(*w).finish();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, std::errc::file_exists);
        EXPECT_EQ(read_file(tmp / "new.zip"), "theirs");
        EXPECT_FALSE(std::filesystem::exists(tmp / "new.zip.tmp"));
    }
    auto w = ZipWriter::create(path);
    ASSERT_TRUE(w);
    MemorySource src(big);
    ASSERT_TRUE(w->add("a.txt", file_time_now(), big.size(), true, src));
    // Unlike create_new, create replaces an existing file, but not before this call succeeds.
    const auto size = std::move(*w).finish();
    ASSERT_TRUE(size);
    EXPECT_EQ(std::filesystem::file_size(path), *size);
    EXPECT_FALSE(std::filesystem::exists(tmp / "set.zip.tmp"));
    auto check = run_python(tmp.path(), ZIP_CHECK, sh_quote(path.string()));
    EXPECT_EQ(check.status, 0) << check.output;
}

}  // namespace
