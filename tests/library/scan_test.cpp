// Folder scan of dropped paths and the natural order of names.

#include <algorithm>

#include "library/files/scan.hpp"
#include "library_test_util.hpp"

using namespace ks_test;
using ks_library::natural_cmp;
using ks_library::scan::is_audio_file;
using ks_library::scan::scan_paths;
using ks_library::scan::ScanResult;

namespace {

// Creates the parent folders first, so a test can name a deep path in one go, and hands the path
// back so it can go straight into scan_paths. The content is a single "x", so these tests rest on
// names, folders and links, not on audio data.
fs::path touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    write_file(p, "x");
    return p;
}

// Drops the folder part, as the temporary folder differs from run to run, and keeps the order, so
// comparing the result checks the sorting too.
std::vector<std::string> names(const std::vector<fs::path>& files) {
    std::vector<std::string> out;
    for (auto& f : files) out.push_back(f.filename().string());
    return out;
}

// Gives one label for each group in group order. Equal labels are not merged, so two groups called
// Album show up as two entries.
std::vector<std::string> labels(const ScanResult& r) {
    std::vector<std::string> out;
    for (auto& g : r.groups) out.push_back(g.label);
    return out;
}

}  // namespace

TEST(NaturalOrder, Comparisons) {
    struct Case {
        std::string a, b;
        int expected;  // -1, 0, 1
    };
    // Digit runs compare by value: 2 comes before 10, and x007 equals x7 because leading zeros do
    // not count. The 20-digit and 21-digit numbers are both beyond 64 bits, so a comparison that
    // parsed them into an integer would overflow.
    const std::vector<Case> cases = {
        {"Track 2", "Track 10", -1},  {"track 2", "Track 1", 1},    {"Disc 9", "Disc 10", -1},
        {"abc", "ABC", 0},            {"a", "b", -1},               {"B", "a", 1},
        {"file", "file1", -1},        {"x007", "x7", 0},            {"x08", "x7", 1},
        {"99999999999999999999", "100000000000000000000", -1},      {"", "", 0},
        {"", "a", -1},                {"1a", "1b", -1},             {"a10b2", "a10b10", -1},
    };
    for (const auto& c : cases) {
        const auto r = natural_cmp(c.a, c.b);
        // Reduces the result to its sign, as the table fixes the direction and not the size of the
        // result.
        const int got = r < 0 ? -1 : r > 0 ? 1 : 0;
        EXPECT_EQ(got, c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
        // Swapping the arguments must flip the sign, so each pair is listed in one direction. An
        // expected 0 stays 0 both ways.
        const auto back = natural_cmp(c.b, c.a);
        EXPECT_EQ(back < 0 ? -1 : back > 0 ? 1 : 0, -c.expected) << "antisymmetric";
    }
}

TEST(NaturalOrder, PathsCompareByTheirTexts) {
    using ks_library::cmp_natural_lt;
    std::vector<std::filesystem::path> paths = {"/m/Track 10.mp3", "/m/Track 2.mp3",
                                                "/m/Track 1.mp3"};
    std::stable_sort(paths.begin(), paths.end(), &cmp_natural_lt);
    EXPECT_EQ(paths, (std::vector<std::filesystem::path>{"/m/Track 1.mp3", "/m/Track 2.mp3",
                                                         "/m/Track 10.mp3"}));
    // False in both directions means that the two are equivalent, as a strict ordering needs. A
    // stable sort then leaves names that differ just in letter case in the order they came in.
    EXPECT_FALSE(cmp_natural_lt("track 3", "Track 3"));
    EXPECT_FALSE(cmp_natural_lt("Track 3", "track 3"));
}

TEST(Scan, AudioExtensions) {
    for (const char* yes : {"song.MP3", "song.Aiff", "a.aif", "a.wav", "a.flac", "a.ogg", "a.oga", "a.m4a", "a.mp4",
                            "/x/y/.hidden.mp3"})
        EXPECT_TRUE(is_audio_file(yes)) << yes;
    // A name whose one dot comes first, like .mp3, has no extension in std::filesystem terms. That
    // differs from .hidden.mp3 above, which does have one and passes here; leaving out hidden
    // files is up to the scan.
    for (const char* no : {".mp3", "song.opus", "song.aac", "song.wma", "song.webm", "song", "song.", "mp3"})
        EXPECT_FALSE(is_audio_file(no)) << no;
}

TEST(Scan, DroppedFilesInNaturalOrder) {
    TempDir dir;
    const auto f10 = touch(dir / "Album" / "Track 10.mp3");
    const auto f2 = touch(dir / "Album" / "track 2.MP3");
    const auto f1 = touch(dir / "Album" / "Track 1.flac");
    // The paths go in as 10, 2, 1 and must come out as 1, 2, 10, although the names differ in
    // letter case and extension.
    ScanResult r = scan_paths({f10, f2, f1});
    ASSERT_EQ(r.groups.size(), 1u);
    EXPECT_EQ(r.groups[0].label, "Album");
    EXPECT_EQ(names(r.groups[0].files), (std::vector<std::string>{"Track 1.flac", "track 2.MP3", "Track 10.mp3"}));
    EXPECT_EQ(r.left_out.count, 0u);
}

TEST(Scan, FolderWithHiddenAndOtherFiles) {
    TempDir dir;
    touch(dir / "Album" / "cover.jpg");
    touch(dir / "Album" / "01.wav");
    touch(dir / "Album" / ".hidden.mp3");
    touch(dir / "Album" / ".git" / "x.mp3");
    ScanResult r = scan_paths({dir / "Album"});
    ASSERT_EQ(r.groups.size(), 1u);
    EXPECT_EQ(names(r.groups[0].files), std::vector<std::string>{"01.wav"});
    // Hidden entries met inside a scanned folder, here .hidden.mp3 and the whole .git folder, do
    // not add to the count.
    EXPECT_EQ(r.left_out.count, 1u) << "cover.jpg only";
    EXPECT_EQ(r.left_out.of_kind, 1u);
    EXPECT_EQ(r.left_out.kinds, std::vector<std::string>{".jpg"});
    EXPECT_EQ(r.left_out.names, std::vector<std::string>{"cover.jpg"}) << "named for the notice";
}

TEST(Scan, MissingPathsAndLinks) {
    TempDir dir;
    const auto real = touch(dir / "Music" / "a.mp3");
    fs::create_symlink(real, dir / "link.mp3");
    // The link sits inside the folder it points to, so a scan that followed it would enter Music
    // again and again.
    fs::create_directory_symlink(dir / "Music", dir / "Music" / "loop");
    touch(dir / "Other" / "b.mp3");
    fs::create_symlink(real, dir / "Other" / "inner-link.mp3");
    // This hidden file is also dropped by its own path below, which is why it is counted here and
    // would not be as a mere find inside Other.
    const auto hidden = touch(dir / "Other" / ".c.mp3");
    ScanResult r = scan_paths({dir / "nope.mp3", dir / "link.mp3", dir / "Music", dir / "Other", hidden});
    // Missing, a dropped link, the links inside and a dropped hidden file,
    // each for its reason.
    EXPECT_EQ(r.left_out.count, 5u);
    EXPECT_EQ(r.left_out.unreadable, 1u) << "nope.mp3";
    EXPECT_EQ(r.left_out.links, 3u) << "link.mp3, the folder link loop and inner-link.mp3";
    EXPECT_EQ(r.left_out.hidden, 1u) << ".c.mp3";
    EXPECT_EQ(r.left_out.of_kind, 0u);
    // Three of the five left-out entries are named, those from the first three dropped paths.
    // inner-link.mp3 and .c.mp3 are counted without being listed.
    EXPECT_EQ(r.left_out.names, (std::vector<std::string>{"link.mp3", "loop", "nope.mp3"})) << "in natural order";
    EXPECT_EQ(labels(r), (std::vector<std::string>{"Music", "Other"}));
    EXPECT_EQ(names(r.groups[1].files), std::vector<std::string>{"b.mp3"}) << "links inside are ignored";
}

TEST(Scan, GroupsAndLabels) {
    TempDir dir;
    touch(dir / "A" / "Album" / "x.mp3");
    touch(dir / "B" / "Album" / "y.mp3");
    ScanResult same = scan_paths({dir / "A" / "Album", dir / "B" / "Album"});
    // Two folders with the same last name stay two groups, so a label does not identify a group.
    ASSERT_EQ(labels(same), (std::vector<std::string>{"Album", "Album"}));
    EXPECT_EQ(names(same.groups[0].files), std::vector<std::string>{"x.mp3"}) << "creation order kept";

    touch(dir / "C" / "Album" / "top.ogg");
    touch(dir / "C" / "Album" / "Disc 10" / "a.mp3");
    touch(dir / "C" / "Album" / "Disc 9" / "b.mp3");
    touch(dir / "C" / "Album" / "Disc 9" / "Extra" / "c.mp3");
    // Joining "" leaves a trailing separator, and filename() of such a path is empty. The label
    // must still be Album.
    ScanResult nested = scan_paths({dir / "C" / "Album" / ""});
    EXPECT_EQ(labels(nested), (std::vector<std::string>{"Album", "Album/Disc 9", "Album/Disc 9/Extra", "Album/Disc 10"}));

    // A folder and one of its files: the file is listed twice.
    ScanResult twice = scan_paths({dir / "A" / "Album", dir / "A" / "Album" / "x.mp3"});
    // The folder and the file dropped by itself land in one group, because both lead to the same
    // parent folder.
    ASSERT_EQ(twice.groups.size(), 1u);
    EXPECT_EQ(names(twice.groups[0].files), (std::vector<std::string>{"x.mp3", "x.mp3"}));
}

TEST(Scan, NothingToTake) {
    TempDir dir;
    fs::create_directory(dir / "Empty");
    const auto txt = touch(dir / "notes.txt");
    ScanResult r = scan_paths({dir / "Empty", txt});
    // An empty folder yields no group and is not counted as left out; the count of 1 below is
    // notes.txt.
    EXPECT_TRUE(r.groups.empty());
    EXPECT_EQ(r.left_out.count, 1u);
}

TEST(Scan, RootFolderLabelIsItsPath) {
    ks_library::scan::ScanGroups groups;
    // Fills the groups directly, since scanning the real root would walk the whole machine. The
    // root path has an empty filename(), so its label cannot come from there.
    groups.add("/", "/", "/a.mp3");
    auto g = groups.take();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].label, "/");
}
