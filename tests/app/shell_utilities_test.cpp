/*
 * Pins the exact results of small helper functions: texts made from numbers, file names, a file
 * rewritten as a whole, dropped paths, playlist lookups and numbers read from JSON. Several tests
 * are tables of input and wanted output, and stream the input into the failure message so a
 * failing row can be told apart. The tests share no state and can run in any order. Only the
 * ShownFile test writes to disk, in a directory of its own, and only the clock test depends on the
 * real time.
 */
#include "app/drops/dropped_paths.hpp"
#include "app/playback/track_entries.hpp"
#include "app/remote/json_number.hpp"
#include "app/shell/frame_cost.hpp"
#include "app/shell/utilities.hpp"
#include "app/tabs/find_track.hpp"
#include "app/ui/bpm_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

TEST(FrameCostText, CountAndMedianOfASecondsFrames) {
    using kestruneplayer::shell::frame_cost_text;
    // Without frames there is no median line at all, rather than a median of 0.
    EXPECT_EQ(frame_cost_text({}), "frames 0\n");
    EXPECT_EQ(frame_cost_text({700}), "frames 1\nmedian_us 700\n");
    // Sorted, the five are 100, 700, 800, 900, 5000, so the middle is 800; a mean would be pulled
    // up to 1500 by the slow frame.
    EXPECT_EQ(frame_cost_text({900, 100, 5000, 700, 800}), "frames 5\nmedian_us 800\n")
        << "one slow frame moves the median no more than any other";
}

TEST(FrameCostText, TheLongerCountTakesTheMedianOverAllItsSeconds) {
    using kestruneplayer::shell::frame_cost_window_text;
    EXPECT_EQ(frame_cost_window_text({}), "frames_10s 0\n");
    // Seconds that hold no frames add nothing: the number counts frames, not seconds.
    EXPECT_EQ(frame_cost_window_text({{}, {}}), "frames_10s 0\n");
    // The median of all the frames, not of the seconds' medians (100 and 900).
    EXPECT_EQ(frame_cost_window_text({{100, 100, 900}, {800, 900, 900}}),
              "frames_10s 6\nmedian_10s_us 900\n");
    // The five pooled frames sort to 100, 100, 800, 900, 900, with 800 in the middle. The six
    // above sort to 100, 100, 800, 900, 900, 900, and their result of 900 shows that an even count
    // takes the upper of the two middle values, not the mean of 850.
    EXPECT_EQ(frame_cost_window_text({{100, 100, 900}, {800, 900}}), "frames_10s 5\nmedian_10s_us 800\n");
}

// The frame-cost file: each write leaves exactly its text under the name,
// longer or shorter than the one before, an older file from another run
// replaced; a reader that opened the file just before a write reads the
// whole text it opened; the file beside it goes at the end.
TEST(FrameCostText, TheShownFileHoldsTheLastWholeText) {
    using kestruneplayer::shell::ShownFile;
    // The process id keeps test runs going on at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("ks-shown-file-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "costs.txt";
    const auto read = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // ShownFile starts. It is longer than the first write, so a write that did not cut the file
    // would leave a tail.
    std::ofstream(file) << "left from a run before, a long line\n";
    {
        ShownFile shown(file);
        shown.write("frames 30\nmedian_us 650\n");
        EXPECT_EQ(read(file), "frames 30\nmedian_us 650\n");
        // Opened before the second write but read after it. A write into the same file in place
        // would show the new text here, so each write has to put a new file under the name.
        std::ifstream opened(file, std::ios::binary);
        shown.write("frames 29\nmedian_us 1200\nframes_10s 59\n");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(opened), {}), "frames 30\nmedian_us 650\n");
        EXPECT_EQ(read(file), "frames 29\nmedian_us 1200\nframes_10s 59\n");
        // Goes from long to short, to empty and back to longer; an empty text has to empty the
        // file, not be skipped.
        for (const std::string text : {"frames 1\n", "", "frames 31\nmedian_us 640\n"}) {
            shown.write(text);
            EXPECT_EQ(read(file), text);
        }
    }
    // The inner scope has ended, so this also shows that destroying the ShownFile leaves the last
    // text in place.
    EXPECT_EQ(read(file), "frames 31\nmedian_us 640\n");
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{"costs.txt"});
    fs::remove_all(dir);
}

// Each forbidden character becomes one underscore, the ends are trimmed and the extension is
// added; a name with nothing left becomes "template". Counting goes by character, not byte: the
// two bytes of U+0085 give a single underscore.
TEST(SanitizeFileName, Table) {
    struct Row {
        std::string name;
        std::string want;
    };
    const std::vector<Row> rows = {
        {"", "template.ksmidi"},
        {"...", "template.ksmidi"},
        {"   ", "template.ksmidi"},
        {"a/b:c", "a_b_c.ksmidi"},
        {"\\*?\"<>|", "_______.ksmidi"},
        {"tab\there\x7f\xc2\x85", "tab_here__.ksmidi"},  // U+0085 is a control character
        {"Déjà vu ♪", "Déjà vu ♪.ksmidi"},
        // White space first, then dots: a space the dots uncover stays.
        {"name .", "name .ksmidi"},
        {"name. ", "name.ksmidi"},
        {" .hidden. ", "hidden.ksmidi"},
        {"\u3000wide\u3000", "wide.ksmidi"},  // Unicode white space
    };
    for (const Row& r : rows)
        EXPECT_EQ(kestruneplayer::sanitize_file_name(r.name), r.want) << r.name;
}

// Seconds are rounded before they are split, so 59.5 becomes 60 and carries into the minutes, and
// 3599.5 carries into the hours. Negative and NaN input give zero. Infinity stops at the largest
// 64-bit unsigned number, 18446744073709551615 seconds, which is 5124095576030431 hours and 15
// seconds.
TEST(FormatDuration, Table) {
    struct Row {
        double seconds;
        const char* want;
    };
    const std::vector<Row> rows = {
        {0, "0:00"},
        {-3, "0:00"},
        {std::nan(""), "0:00"},
        {545, "9:05"},
        {59.5, "1:00"},
        {59.49, "0:59"},
        {3599.4, "59:59"},
        {3599.5, "1:00:00"},
        {100000, "27:46:40"},
        {std::numeric_limits<double>::infinity(), "5124095576030431:00:15"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(kestruneplayer::format_duration(r.seconds), r.want) << r.seconds;
}

TEST(HashedJsonPath, SixteenDigitsOfTheKeyAsItIs) {
    const fs::path folder = "/data/chat";
    // FNV-1a 64 of "a" is af63dc4c8601ec8c; of "" the offset basis.
    EXPECT_EQ(kestruneplayer::hashed_json_path(folder, "a"), folder / "af63dc4c8601ec8c.json");
    EXPECT_EQ(kestruneplayer::hashed_json_path(folder, ""), folder / "cbf29ce484222325.json");
    // Keys that differ only in case need files of their own, so the key must not be folded before
    // hashing.
    EXPECT_NE(kestruneplayer::hashed_json_path(folder, "Key"),
              kestruneplayer::hashed_json_path(folder, "key"));
}

TEST(UnixMillis, FollowsTheSystemClock) {
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Taken between two readings of the same clock, so it must lie within them; equality is
    // allowed because all three may fall in one millisecond.
    const std::uint64_t now = kestruneplayer::unix_millis();
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    EXPECT_GE(now, static_cast<std::uint64_t>(before));
    EXPECT_LE(now, static_cast<std::uint64_t>(after));
}

TEST(BpmText, RangeOrTempo) {
    using kestruneplayer::ui::bpm_text;
    // The ends round to 118 and 126, which differ, so the range is shown and the tempo of 122.04
    // is not.
    EXPECT_EQ(bpm_text(122.04, 118.2f, 126.4f), "118\u2013126");
    EXPECT_EQ(bpm_text(124.0, 119.6f, 120.4f), "124.0");  // both round to 120
    EXPECT_EQ(bpm_text(124.06, 124.0f, 124.0f), "124.1");
    // A NaN at either end makes the range unusable, and the tempo is shown instead.
    EXPECT_EQ(bpm_text(128.0, std::nanf(""), 130.0f), "128.0");
    EXPECT_EQ(bpm_text(128.0, 120.0f, std::nanf("")), "128.0");
    // A range whose low end is above its high end is not turned round; the tempo is shown.
    EXPECT_EQ(bpm_text(90.0, 126.0f, 118.0f), "90.0");
}

TEST(CollectDropped, AudioFilesInNaturalOrderAndTheRestCounted) {
    using kestruneplayer::drops::collect_dropped;
    const auto result =
        collect_dropped({"/in/B10.mp3", "/in/b2.MP3", "/in/notes.txt", "/in/Album", "/in/x.opus",
                         "/in/y.webm", "/in/track.flacflacflacflacflac", "/in/a1.wav"});
    // Case is ignored and digits compare as numbers, so b2 comes before B10; plain byte order
    // would put B10 first.
    EXPECT_EQ(result.files, (Paths{"/in/a1.wav", "/in/b2.MP3", "/in/B10.mp3"}));
    EXPECT_EQ(result.left_out.count, 5u);
    EXPECT_EQ(result.left_out.of_kind, 5u) << "nothing is read from disk: a folder is a name without an extension";
    // Kinds stand in order of first appearance, with an empty string for the folder; the fifth
    // kind shows only in the flag below.
    EXPECT_EQ(result.left_out.kinds, (std::vector<std::string>{".txt", "", ".opus", ".webm"}));
    EXPECT_TRUE(result.left_out.more_kinds) << ".flacflacflacflacflac is not named";
    // Only the first three of the five names are kept, while the count covers them all.
    EXPECT_EQ(result.left_out.names, (std::vector<std::string>{"notes.txt", "Album", "x.opus"}));

    // Paths that compare equal keep their order; the sort is on the whole path.
    const auto same = collect_dropped({"/z/A.mp3", "/y/b.mp3", "/z/a.mp3"});
    EXPECT_EQ(same.files, (Paths{"/y/b.mp3", "/z/A.mp3", "/z/a.mp3"}));
    // The same two paths in the other order come out in the other order, which only a stable sort
    // guarantees.
    const auto swapped = collect_dropped({"/z/a.mp3", "/z/A.mp3"});
    EXPECT_EQ(swapped.files, (Paths{"/z/a.mp3", "/z/A.mp3"}));

    const auto empty = collect_dropped({});
    EXPECT_TRUE(empty.files.empty());
    EXPECT_EQ(empty.left_out, kestruneplayer::drops::DroppedPaths{}.left_out);
}

TEST(CollectTrackEntries, LibraryTracksUpToTheLimit) {
    using ks_library::EntryData;
    using ks_library::playlist::PlaylistEntry;
    const std::vector<PlaylistEntry> rows = {
        {EntryData::label("a"), 1}, {EntryData::track(5), 2}, {EntryData::label("b"), 3},
        {EntryData::track(7), 4},   {EntryData::track(9), 5},
    };
    using Ids = std::vector<std::int64_t>;
    // Labels do not use up the limit: "a" is passed over, 5 taken, "b" passed over, 7 taken, and 9
    // is never reached.
    EXPECT_EQ(kestruneplayer::collect_track_entries(2, rows), (Ids{5, 7}));
    EXPECT_EQ(kestruneplayer::collect_track_entries(10, rows), (Ids{5, 7, 9}));
    EXPECT_TRUE(kestruneplayer::collect_track_entries(0, rows).empty());
    EXPECT_TRUE(kestruneplayer::collect_track_entries(3, {}).empty());
}

TEST(JsonObjectGet, NumbersOfAnyKindOnly) {
    using kestruneplayer::json_object_get;
    const auto doc = nlohmann::json::parse(R"({"secs": 12, "neg": -3, "f": 0.5, "s": "12",
                                               "b": true, "n": null, "big": 18446744073709551615})");
    EXPECT_EQ(json_object_get(doc, "secs"), 12.0);
    EXPECT_EQ(json_object_get(doc, "neg"), -3.0);
    EXPECT_EQ(json_object_get(doc, "f"), 0.5);
    // This number is too large for a signed 64-bit integer, so it must be read as unsigned to
    // avoid a negative result.
    EXPECT_EQ(json_object_get(doc, "big"), 18446744073709551615.0);
    // Nothing is converted: the string "12" is not parsed and true does not count as 1.
    for (const char* key : {"s", "b", "n", "missing"})
        EXPECT_EQ(json_object_get(doc, key), std::nullopt) << key;
    // A document that is not an object gives no value, just as a missing key does.
    EXPECT_EQ(json_object_get(nlohmann::json::array({1, 2}), "secs"), std::nullopt);
    EXPECT_EQ(json_object_get(nlohmann::json(12), "secs"), std::nullopt);
}

}  // namespace

namespace {

TEST(FindTrackByPathText, FirstLoadedTrackWhosePathHasTheText) {
    using kestruneplayer::TabRow;
    using kestruneplayer::tabs::PlaylistTab;
    using ks_library::EntryData;
    ks_library::TrackMap tracks;
    for (auto [id, path] :
         {std::pair{1, "/m/Intro.mp3"}, {2, "/m/Big Song.MP3"}, {3, "/m/x.flac"}}) {
        ks_library::Track t;
        t.id = id;
        t.path = path;
        tracks.insert(std::move(t));
    }
    std::vector<PlaylistTab> tabs(2);
    tabs[0].playlist.entries = {{EntryData::label("/m/big song.mp3"), 1},  // a label: passed over
                                {EntryData::track(9), 2},                  // not loaded
                                {EntryData::track(1), 3}};
    tabs[1].playlist.entries = {{EntryData::track(3), 1}, {EntryData::track(2), 2}};
    using kestruneplayer::find_track_by_path_text;
    // Case is ignored, so "big song" finds "Big Song.MP3"; the result is the tab's index, then the
    // row's.
    EXPECT_EQ(find_track_by_path_text("big song", tracks, tabs), (TabRow{1, 1}));
    // All three loaded paths contain this text, so the order of tabs and rows decides. Rows 0 and
    // 1 of the first tab are a label and a track that is not loaded, which leaves row 2.
    EXPECT_EQ(find_track_by_path_text("/m/", tracks, tabs), (TabRow{0, 2}));
    EXPECT_EQ(find_track_by_path_text("x.flac", tracks, tabs), (TabRow{1, 0}));
    EXPECT_EQ(find_track_by_path_text("missing", tracks, tabs), std::nullopt);
    // The track is loaded, but no tab lists it, so there is no row to return.
    EXPECT_EQ(find_track_by_path_text("intro", tracks, {}), std::nullopt);
}

}  // namespace
