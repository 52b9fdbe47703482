// Adding outside paths to the library, and the tempo ranges that come with them.

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>

#include "library/db/add_paths.hpp"
#include "library_test_util.hpp"

using namespace ks_test;
using ks_library::add_paths_to_library;
using ks_library::AddedTracks;
using ks_library::TempoMap;
using ks_library::TempoRange;
using ks_library::db::Library;

namespace {

fs::path touch(const fs::path& p, const std::string& content = "abc") {
    write_file(p, content);
    return p;
}

// Sets access and modification time to the same whole second. An ASSERT in a void helper leaves
// only the helper, so a failed call marks the test as failed while the caller still runs on.
void set_mtime(const fs::path& p, std::int64_t secs) {
    timespec times[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

}  // namespace

// The counter is attached after the library is open, so statements run while opening it are not
// counted, and it is detached before the checks.
TEST(AddPaths, EmptyListTouchesNothing) {
    auto lib = Library::open_in_memory().value();
    StatementCounter counter{""};
    counter.attach(lib.handle());
    AddedTracks r = add_paths_to_library(lib, {});
    StatementCounter::detach(lib.handle());
    EXPECT_EQ(counter.count, 0);
    EXPECT_TRUE(r.ids.empty() && r.tracks.empty() && r.skipped.empty() && !r.error);
}

TEST(AddPaths, OnlyReadableRegularFilesBecomeTracks) {
    TempDir dir;
    auto lib = Library::open_in_memory().value();
    const fs::path a = touch(dir / "a.mp3", "12345");
    const fs::path b = touch(dir / "b.flac");
    const fs::path fifo = dir / "pipe.mp3";
    // A plain blocking open of a named pipe for reading waits for a writer. No writer exists here,
    // so code that opened the path before looking at its type would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir / "folder.mp3");
    const fs::path link = dir / "link.mp3";
    fs::create_symlink(b, link);
    const fs::path not_unicode = touch(dir / "bad\xff.mp3");
    const std::vector<fs::path> paths = {a,    dir / "missing.mp3", fifo, b, dir / "folder.mp3", not_unicode,
                                         link, a,                   "/dev/null"};

    AddedTracks r = add_paths_to_library(lib, paths);
    ASSERT_FALSE(r.error) << *r.error;
    // The skipped paths keep the order in which they were given, so this compares a sequence and
    // not a set.
    EXPECT_EQ(r.skipped, (std::vector<fs::path>{dir / "missing.mp3", fifo, dir / "folder.mp3", "/dev/null"}));
    // Nine paths less four skipped leave five ids, in the order given: a, b, the non-Unicode name,
    // the link, and a again. The tracks hold each path once, which is why the list below has four
    // entries and the non-Unicode name sits at index 2.
    ASSERT_EQ(r.ids.size(), 5u);
    EXPECT_EQ(r.ids[0], r.ids[4]) << "a path given twice repeats its id";
    EXPECT_EQ(r.tracks.size(), 4u) << "a link is added under its own path";
    EXPECT_EQ(one(lib.handle(), "SELECT size FROM tracks WHERE path = '" + a.string() + "'"), "5");
    EXPECT_EQ(one(lib.handle(), "SELECT count(*) FROM tracks"), "4");
    // A name that is not valid UTF-8 is a track under its own bytes.
    EXPECT_EQ(r.tracks[2].path.native(), not_unicode.native());
}

TEST(AddPaths, ChangedFileIsReadAgainUnchangedKeepsItsStates) {
    TempDir dir;
    auto lib = Library::open_in_memory().value();
    const fs::path a = touch(dir / "a.mp3");
    set_mtime(a, 1'600'000'000);
    const std::vector<fs::path> paths = {a};
    const auto id = add_paths_to_library(lib, paths).ids.at(0);
    // Puts non-zero states in the row by hand. Without them the zeros expected after the change
    // would hold even if nothing had been reset.
    lib.execute("UPDATE tracks SET meta_state = 1, analysis_version = 4, tag_state = 1").value();

    AddedTracks same = add_paths_to_library(lib, paths);
    ASSERT_EQ(same.ids, std::vector<std::int64_t>{id});
    EXPECT_EQ(same.tracks.at(0).meta_state, 1);
    EXPECT_TRUE(same.tracks.at(0).analysis.has_value());

    // The content and so the size stay the same. The modification time, 60 seconds later, is the
    // one thing that tells the file has changed.
    set_mtime(a, 1'600'000'060);
    AddedTracks changed = add_paths_to_library(lib, paths);
    // A change resets the row in place: the id must survive, since other tables such as tempo_maps
    // refer to a track by it.
    ASSERT_EQ(changed.ids, std::vector<std::int64_t>{id});
    EXPECT_EQ(changed.tracks.at(0).meta_state, 0);
    EXPECT_FALSE(changed.tracks.at(0).analysis.has_value());
    EXPECT_EQ(one(lib.handle(), "SELECT mtime, tag_state FROM tracks"), "1600000060|0");

    set_mtime(a, -5000);
    add_paths_to_library(lib, paths);
    EXPECT_EQ(one(lib.handle(), "SELECT mtime FROM tracks"), "0") << "before 1970 stamps as 0";
}

TEST(AddPaths, InsertFailureStoresNothingAndSaysWhy) {
    TempDir dir;
    auto lib = Library::open_in_memory().value();
    // The trigger makes SQLite refuse each insert with this text, which has to reach the caller
    // behind the "database error: " prefix.
    lib.execute("CREATE TRIGGER refuse BEFORE INSERT ON tracks BEGIN SELECT RAISE(ABORT, 'disk says no'); END")
        .value();
    const std::vector<fs::path> paths = {touch(dir / "a.mp3"), dir / "gone.mp3"};
    AddedTracks r = add_paths_to_library(lib, paths);
    EXPECT_EQ(r.error, "database error: disk says no");
    EXPECT_TRUE(r.ids.empty() && r.tracks.empty() && r.tempo_ranges.empty());
    // The missing file is still reported as skipped although the database refused the other one.
    EXPECT_EQ(r.skipped, std::vector<fs::path>{dir / "gone.mp3"});
}

TEST(AddPaths, FailedReadBackIsReportedWithoutIds) {
    TempDir dir;
    auto lib = Library::open_in_memory().value();
    // Rows that cannot be read back: a title of the wrong type.
    lib.execute("CREATE TRIGGER spoil AFTER INSERT ON tracks BEGIN UPDATE tracks SET title = x'00' WHERE id = NEW.id; "
                "END")
        .value();
    const std::vector<fs::path> paths = {touch(dir / "a.mp3")};
    // The insert itself succeeds here, and the failure comes when the new row is read back. The
    // ids are known by then but must not be handed out.
    AddedTracks r = add_paths_to_library(lib, paths);
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.error->starts_with("database error: Invalid column type")) << *r.error;
    EXPECT_TRUE(r.ids.empty()) << "no ids without their tracks";
    EXPECT_TRUE(r.tracks.empty());
}

TEST(AddPaths, TempoRanges) {
    // A window's tempo is 60 times its number of intervals divided by its length in seconds. Two
    // beats give one interval, 60 / 0.5 = 120, and the five beats below give 60 * 4 / 2.4 = 100.
    // The pair is the lowest and highest window.
    EXPECT_EQ(ks_library::bpm_range(std::vector<double>{0.0, 0.5}), std::make_pair(120.0, 120.0));
    // Five beats: one window over all four intervals.
    EXPECT_EQ(ks_library::bpm_range(std::vector<double>{0.0, 0.5, 1.0, 1.5, 2.4}), std::make_pair(100.0, 100.0));
    // Six beats: windows 0-4 and 1-5.
    const auto [lo, hi] = ks_library::bpm_range(std::vector<double>{0.0, 0.5, 1.0, 1.5, 2.0, 2.4});
    EXPECT_DOUBLE_EQ(lo, 120.0);
    // Window 1-5 runs from 0.5 to 2.4, so four intervals take 1.9 seconds, about 126.3 BPM. The
    // first window takes 2.0 seconds and gives 120.
    EXPECT_DOUBLE_EQ(hi, 60.0 * 4 / 1.9);

    TempDir dir;
    auto lib = Library::open_in_memory().value();
    const std::vector<fs::path> paths = {touch(dir / "a.mp3"), touch(dir / "b.mp3"), touch(dir / "c.mp3")};
    auto first = add_paths_to_library(lib, paths);
    ASSERT_EQ(first.ids.size(), 3u);
    ASSERT_TRUE(lib.store_analysis(first.ids[0], {}, *TempoMap::create({0.0, 0.5}, 0), {}, 4));
    // Written with plain SQL to get a blob into the table that does not come from a TempoMap.
    lib.execute("INSERT INTO tempo_maps VALUES (" + std::to_string(first.ids[2]) + ", x'0102')").value();
    // The files have not changed, so adding them again keeps the stored maps and returns the range
    // read from them. Only the first track has a usable one; the second has no row and the third
    // has the two-byte blob.
    auto again = add_paths_to_library(lib, paths);
    EXPECT_EQ(again.tempo_ranges, (std::vector<TempoRange>{{first.ids[0], 120.0f, 120.0f}}))
        << "no map and an undecodable map give no range";
}
