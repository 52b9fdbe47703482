// Reading track rows, the blobs, derived texts, the track map and playlists in memory.

#include <cmath>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "library/db/db.hpp"
#include "library/db/track.hpp"
#include "library_test_util.hpp"

using namespace ks_test;
using ks_library::EntryData;
using ks_library::FieldValue;
using ks_library::TagState;
using ks_library::TempoMap;
using ks_library::TimeSig;
using ks_library::Track;
using ks_library::TrackField;
using ks_library::TrackMap;
using ks_library::Waveform;
using ks_library::db::Library;
using ks_library::playlist::Playlist;

namespace {

// Returns an open library by value, so the ASSERT macros cannot be used here: they need a function
// returning void. Aborting stops the run when there is no database to test with.
Library track_library() {
    auto lib = Library::open_in_memory();
    if (!lib) std::abort();
    return std::move(*lib);
}

// Inserts one row with the given column assignments and reads it back.
ks_library::db::Result<std::vector<Track>> read_row(const std::string& assignments) {
    // One database serves all calls, which saves building the schema for each case. The DELETE
    // below makes this work: every call starts from a fresh row with the column defaults.
    static Library lib = track_library();
    lib.execute("DELETE FROM tracks").value();
    lib.execute("INSERT INTO tracks (id, path) VALUES (1, '/m/a.mp3')").value();
    // The text goes into the statement as raw SQL, so a case can use blob literals, NULL, sums or
    // several assignments at once. An empty string leaves the row at its defaults.
    if (!assignments.empty()) lib.execute("UPDATE tracks SET " + assignments + " WHERE id = 1").value();
    std::vector<std::int64_t> ids = {1};
    return lib.tracks_by_ids(ids);
}

}  // namespace

// Pins down how each column is turned into a field when its value is odd. Some columns give none
// outside their range, such as rating 6 or key 24. Some are cut to their width: 258 channels is
// 256 + 2 and reads as 2. An unknown tag_state falls back to pending and an unknown meta_state to
// 0.
TEST(TrackRows, ReadingRules) {
    struct Case {
        std::string set;
        std::function<bool(const Track&)> check;
        const char* what;
    };
    using ks_library::TrackAnalysis;
    // Two neighbouring rules are easy to mix up. A track_no of 4294967296 is one above the 32-bit
    // maximum and reads as none, but a sample_rate of that number plus 44100 keeps its low 32 bits
    // and reads as 44100. Analysis columns follow yet another rule: once analysis_version is above
    // 0 the analysis exists, and an unreadable column only empties its own field.
    const std::vector<Case> cases = {
        {"", [](const Track& t) { return t.meta_state == 0 && !t.analysis && !t.marks_dirty && !t.time_sig; }, "defaults"},
        {"meta_state = 7", [](const Track& t) { return t.meta_state == 0; }, "meta_state out of range reads 0"},
        {"meta_state = 3", [](const Track& t) { return t.meta_state == 3; }, "meta_state 3"},
        {"rating = 0", [](const Track& t) { return !t.meta.rating; }, "rating 0 is none"},
        {"rating = 6", [](const Track& t) { return !t.meta.rating; }, "rating 6 is none"},
        {"rating = 5", [](const Track& t) { return t.meta.rating == 5; }, "rating 5"},
        {"intensity = 200", [](const Track& t) { return !t.meta.intensity; }, "intensity 200 is none"},
        {"intensity = -128", [](const Track& t) { return t.meta.intensity == -128; }, "intensity -128"},
        {"year = -1", [](const Track& t) { return !t.meta.year; }, "year -1 is none"},
        {"year = 70000", [](const Track& t) { return !t.meta.year; }, "year 70000 is none"},
        {"year = 0", [](const Track& t) { return t.meta.year == 0; }, "year 0"},
        {"track_no = 4294967296", [](const Track& t) { return !t.meta.track_no; }, "track_no above u32"},
        {"bitrate = 320", [](const Track& t) { return t.meta.bitrate == 320u; }, "bitrate"},
        {"sample_rate = 4294967296 + 44100", [](const Track& t) { return t.meta.sample_rate == 44100u; },
         "sample_rate keeps the low 32 bits"},
        {"channels = 258", [](const Track& t) { return t.meta.channels == 2; }, "channels keep the low 8 bits"},
        {"replaygain_db = -6.5", [](const Track& t) { return t.meta.replaygain_db == -6.5f; }, "replay gain"},
        {"title = 'T', genre = 'G'", [](const Track& t) { return t.meta.title == "T" && t.meta.genre == "G"; }, "texts"},
        {"bpm = 120, analysis_version = 0", [](const Track& t) { return !t.analysis; }, "version 0 has no analysis"},
        {"bpm = 120, grid_anchor = 0.1, grid_period = 0, analysis_version = 1",
         [](const Track& t) { return t.analysis && t.analysis->bpm == 120.0 && !t.analysis->grid; },
         "period 0 gives no grid"},
        {"grid_anchor = 0.1, grid_period = 0.5, analysis_version = 4",
         [](const Track& t) { return t.analysis && t.analysis->grid == std::make_pair(0.1, 0.5); }, "grid"},
        {"grid_anchor = NULL, grid_period = 0.5, analysis_version = 4",
         [](const Track& t) { return t.analysis && !t.analysis->grid; }, "grid needs both"},
        {"musical_key = 24, analysis_version = 2", [](const Track& t) { return t.analysis && !t.analysis->key; },
         "key 24 is none"},
        {"musical_key = 23, analysis_version = 2", [](const Track& t) { return t.analysis->key == 23; }, "key 23"},
        {"bpm = 'fast', musical_key = 'A', loudness = x'00', analysis_version = 4",
         [](const Track& t) { return t.analysis && !t.analysis->bpm && !t.analysis->key && !t.analysis->loudness; },
         "unreadable analysis columns read as none"},
        {"loudness = -9.25, true_peak = -0.5, analysis_version = 4",
         [](const Track& t) { return t.analysis->loudness == -9.25f && t.analysis->true_peak == -0.5f; }, "levels"},
        {"tag_state = 4", [](const Track& t) { return t.tag_state == TagState::failed(""); }, "failed, NULL note"},
        {"tag_state = 2, tag_note = 'file says 120'",
         [](const Track& t) { return t.tag_state == TagState::file_differs("file says 120"); }, "differs with note"},
        {"tag_state = 3, tag_note = 'dropped'", [](const Track& t) { return t.tag_state == TagState::file_kept(); },
         "kept drops its note"},
        {"tag_state = 5, tag_note = 'ends at 18 s'",
         [](const Track& t) { return t.tag_state == TagState::partial("ends at 18 s"); }, "partial with note"},
        {"tag_state = 9", [](const Track& t) { return t.tag_state == TagState::pending(); }, "tag_state 9 is pending"},
        {"marks_dirty = 2", [](const Track& t) { return t.marks_dirty; }, "marks_dirty 2 is set"},
        {"time_sig = '7/8'", [](const Track& t) { return t.time_sig == TimeSig{7, 8}; }, "time signature"},
        {"time_sig = ' 3 / 4 '", [](const Track& t) { return t.time_sig == TimeSig{3, 4}; }, "parts trimmed"},
        {"time_sig = '7/7'", [](const Track& t) { return !t.time_sig; }, "bad note value"},
        {"time_sig = 78", [](const Track& t) { return !t.time_sig; }, "not text"},
    };
    for (const auto& c : cases) {
        auto r = read_row(c.set);
        ASSERT_TRUE(r) << c.what << ": " << r.error().display();
        // Checked with ASSERT because front() on an empty vector is undefined behaviour.
        ASSERT_EQ(r->size(), 1u) << c.what;
        EXPECT_TRUE(c.check(r->front())) << c.what << " (" << c.set << ")";
    }
    // A value of the wrong type outside the lenient columns fails the row.
    for (const char* bad : {"title = x'05'", "meta_state = 'x'", "year = 'nineteen'", "tag_note = x'03'", "rating = 2.5"}) {
        // SQLite stores values by their own type, so a column may hold a blob, a text or 2.5 where
        // an integer is meant. Outside the analysis columns and time_sig such a value is an error
        // for the whole read and not a silent none.
        auto r = read_row(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_TRUE(r.error().display().starts_with("database error: Invalid column type")) << r.error().display();
    }
}

TEST(TrackRows, TracksByIdsRunsOneStatementPer500Ids) {
    // A library of its own, so that the 1001 rows and the statement counter do not touch the one
    // shared by read_row.
    Library lib = track_library();
    // The recursive query yields the numbers 1 to 1001, one row for each, in a single statement.
    lib.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001) "
                "INSERT INTO tracks (id, path) SELECT i, '/m/' || i || '.mp3' FROM n")
        .value();
    std::vector<std::int64_t> ids;
    // Descending, so the ids are not in the order in which the rows were inserted. The test does
    // not compare the order of the result.
    for (int i = 1001; i >= 1; --i) ids.push_back(i);
    // This makes 1002 ids, which are split into 500, 500 and 2 and so need three statements. The
    // unknown id must simply be missing from the result and not cause an error.
    ids.push_back(5000);  // no such row
    StatementCounter counter{"SELECT id, path, title"};
    counter.attach(lib.handle());
    auto tracks = lib.tracks_by_ids(ids);
    // The counter is taken off the connection before anything is checked, so a failing ASSERT
    // cannot leave the connection with a pointer to a counter that is gone.
    StatementCounter::detach(lib.handle());
    ASSERT_TRUE(tracks);
    EXPECT_EQ(counter.count, 3);
    EXPECT_EQ(tracks->size(), 1001u);
    // Together with the size check, 1001 different ids show that no row was returned twice where
    // one batch ends and the next begins.
    std::set<std::int64_t> seen;
    for (const auto& t : *tracks) seen.insert(t.id);
    EXPECT_EQ(seen.size(), 1001u);

    // Assigning a new counter sets the count back to zero, so the 3 expected below belongs to this
    // query alone.
    counter = {"SELECT track_id FROM tempo_maps"};
    counter.attach(lib.handle());
    auto maps = lib.tracks_with_tempo_maps(ids);
    StatementCounter::detach(lib.handle());
    ASSERT_TRUE(maps);
    // No tempo map was stored, so the result is empty, yet all three batches must still have been
    // asked for.
    EXPECT_TRUE(maps->empty());
    EXPECT_EQ(counter.count, 3);
    // No ids means no rows and no error, so callers need not check for an empty list first.
    EXPECT_TRUE(lib.tracks_by_ids({}).value().empty());
}

TEST(TrackBlobs, WaveformDecoding) {
    Library lib = track_library();
    lib.execute("INSERT INTO tracks (id, path) VALUES (1, '/a.mp3')").value();
    // A waveform without columns encodes to its 8-byte header alone, which carries the rate. The
    // cases below are built by adding bytes to this header or by changing the rate.
    const auto rate150 = Waveform{150.0, {}}.to_bytes();
    ASSERT_EQ(rate150.size(), 8u);
    struct Case {
        std::string blob_sql;
        bool present;
        // Compared only when a waveform is present; in the other cases the 0 just fills the place.
        std::size_t columns;
    };
    // Writes the bytes as an SQLite blob literal, so {1, 2} becomes x'0102'.
    auto hex = [](std::vector<std::uint8_t> b) {
        std::string s = "x'";
        for (auto c : b) s += fmt::format("{:02x}", c);
        return s + "'";
    };
    // Works on a copy of the header, so one case does not affect the next.
    auto with = [&](std::vector<std::uint8_t> extra) {
        auto b = rate150;
        b.insert(b.end(), extra.begin(), extra.end());
        return hex(b);
    };
    // One column takes 3 bytes, so 8 + 3 = 11 bytes give one column, while 9 or 10 bytes leave a
    // broken column and the whole blob is rejected. A rate of zero, below zero or not a number is
    // rejected too, as is a blob shorter than the header.
    const std::vector<Case> cases = {
        {hex(rate150), true, 0},
        {with({1, 2, 3}), true, 1},
        {with({1}), false, 0},
        {with({1, 2}), false, 0},
        {hex(Waveform{0.0, {}}.to_bytes()), false, 0},
        {hex(Waveform{-1.0, {}}.to_bytes()), false, 0},
        {hex(Waveform{std::nan(""), {}}.to_bytes()), false, 0},
        {"x'0102'", false, 0},
        {"NULL", false, 0},
    };
    for (const auto& c : cases) {
        lib.execute("INSERT OR REPLACE INTO waveforms VALUES (1, " + c.blob_sql + ")").value();
        auto w = lib.waveform(1);
        // The result has two layers: the outer one says whether the read worked, the inner one
        // whether there is a waveform. Undecodable bytes are no waveform and not a failed read.
        ASSERT_TRUE(w) << c.blob_sql;
        EXPECT_EQ(w->has_value(), c.present) << c.blob_sql;
        if (*w) {
            EXPECT_EQ((*w)->columns.size(), c.columns);
        }
    }
    EXPECT_FALSE(lib.waveform(2).value()) << "no row";
    // A wrong column type is the one case here that is reported as an error, unlike a blob whose
    // content makes no sense.
    lib.execute("INSERT OR REPLACE INTO waveforms VALUES (1, 'text')").value();
    EXPECT_FALSE(lib.waveform(1)) << "a text value fails";
}

TEST(TrackBlobs, TempoMapReadFromTheDatabase) {
    // The byte form itself is tested with the core type.
    Library lib = track_library();
    lib.execute("INSERT INTO tracks (id, path) VALUES (1, '/a.mp3')").value();
    // A track without a stored map gives none, and so does the one-byte blob below. Neither is an
    // error, so callers treat both as a track without a tempo map.
    EXPECT_FALSE(lib.tempo_map(1).value());
    lib.execute("INSERT INTO tempo_maps VALUES (1, x'01')").value();
    EXPECT_FALSE(lib.tempo_map(1).value()) << "undecodable";
}

TEST(TrackTexts, DisplayTitleFormatAndFields) {
    struct Case {
        std::string path;
        std::string title;
        std::string format;
    };
    // Without a title tag the name comes from the path. Only the last extension is cut, so a.b.mp3
    // shows as a.b, and a leading dot does not start an extension. An invalid byte in the name
    // becomes U+FFFD, but an invalid extension gives no format label at all. A path ending in a
    // slash has no file name and is shown whole.
    for (const auto& c : std::vector<Case>{{"/m/.hidden", ".hidden", ""},
                                           {"/m/a.b.mp3", "a.b", "MP3"},
                                           {"/m/song.flac", "song", "FLAC"},
                                           {"/m/noext", "noext", ""},
                                           {"/m/trailing.", "trailing", ""},
                                           {"/m/..", "..", ""},
                                           {"/m/bad\xff.mp3", "bad\xEF\xBF\xBD", "MP3"},
                                           {"/m/x.\xff", "x", ""},
                                           {"/m/folder/", "/m/folder/", ""}}) {
        Track t;
        t.path = c.path;
        EXPECT_EQ(t.display_title(), c.title) << c.path;
        EXPECT_EQ(t.format_label(), c.format) << c.path;
    }
    Track t;
    t.path = "/m/x.ogg";
    t.meta.title = "Title";
    // The bytes C2 A0 are a no-break space in UTF-8, so trimming has to know more than the ASCII
    // blanks.
    t.meta.artist = "  \xC2\xA0 Someone \t";
    // Trims down to nothing, which must count as no value, just like the genre that is not set.
    t.meta.album = " ";
    t.meta.intensity = -3;
    // An analysis with all its fields empty. The key is still unset when it is first checked
    // below, so an analysis that found no key gives an empty value.
    t.analysis = ks_library::TrackAnalysis{};
    t.analysis->bpm = 128.0;
    EXPECT_EQ(t.display_title(), "Title");
    EXPECT_EQ(t.field_value(TrackField::Title), FieldValue(std::string("Title")));
    EXPECT_EQ(t.field_value(TrackField::Artist), FieldValue(std::string("Someone")));
    EXPECT_EQ(t.field_value(TrackField::Album), FieldValue{});
    EXPECT_EQ(t.field_value(TrackField::Genre), FieldValue{});
    EXPECT_EQ(t.field_value(TrackField::Bpm), FieldValue(128.0));
    // Numbers are handed out as double whatever type the field has, here a small signed integer.
    EXPECT_EQ(t.field_value(TrackField::Intensity), FieldValue(-3.0));
    EXPECT_EQ(t.field_value(TrackField::Format), FieldValue(std::string("OGG")));
    EXPECT_EQ(t.field_value(TrackField::Key), FieldValue{});
    // Camelot places: C major 8B -> 17, A minor 8A -> 16, B major 1B -> 3, F minor 4A -> 8.
    for (auto [key, place] : std::vector<std::pair<int, double>>{{0, 17}, {21, 16}, {11, 3}, {17, 8}}) {
        // Keys 0 to 11 are major and 12 to 23 minor, both counted from C. The place is twice the
        // Camelot number, plus one for the letter B, which puts A just before B. A minor is 12 + 9
        // = 21, which is 8A and gives 16; C major is 8B and gives 17.
        t.analysis->key = static_cast<std::uint8_t>(key);
        EXPECT_EQ(t.field_value(TrackField::Key), FieldValue(place)) << key;
    }
    EXPECT_EQ(ks_library::path_label("/music/Album"), "Album");
    // The root has no last component, so the label falls back to the path itself instead of being
    // empty.
    EXPECT_EQ(ks_library::path_label("/"), "/");
}

// A track's path is kept as its text and made a path where one is needed:
// the same text back, the path operations the callers use, and equality
// with a path object as between two paths.
TEST(TrackPathText, KeepsTheTextAndAnswersAsAPath) {
    const ks_library::PathText p(std::filesystem::path("/music/A B/02 Song.flac"));
    EXPECT_EQ(p.native(), "/music/A B/02 Song.flac");
    EXPECT_STREQ(p.c_str(), "/music/A B/02 Song.flac");
    EXPECT_EQ(p.path(), std::filesystem::path("/music/A B/02 Song.flac"));
    EXPECT_EQ(p.filename(), "02 Song.flac");
    EXPECT_EQ(p.stem(), "02 Song");
    EXPECT_EQ(p.extension(), ".flac");
    EXPECT_EQ(p.parent_path(), "/music/A B");
    EXPECT_TRUE(p.has_filename());
    // A trailing slash means an empty last component, as with std::filesystem::path.
    EXPECT_FALSE(ks_library::PathText("/music/").has_filename());
    EXPECT_TRUE(ks_library::PathText().empty());
    EXPECT_EQ(p, ks_library::PathText("/music/A B/02 Song.flac"));
    EXPECT_NE(p, ks_library::PathText("/music/A B/03 Song.flac"));
    // Compared with a path object, the elements count and not the characters, so the doubled slash
    // makes no difference.
    EXPECT_TRUE(p == std::filesystem::path("/music//A B/02 Song.flac"));
    // The hash is that of the plain text, so a PathText and a string with the same content hash
    // alike.
    EXPECT_EQ(std::hash<ks_library::PathText>{}(p), std::hash<std::string>{}(p.native()));
    // Made whole from a path that is not valid text, byte for byte.
    const std::string odd = "/music/\xff\xfe.mp3";
    EXPECT_EQ(ks_library::PathText(std::filesystem::path(odd)).native(), odd);
}

// The revision goes up by one with each changing call, even when the track is absent, so it may
// rise without a visible change. Here one read of an absent track, two inserts and two reads make
// 5, and two tag states make 7.
TEST(TrackMapTest, RevisionAndMetaRules) {
    TrackMap map;
    EXPECT_EQ(map.revision(), 0u);
    ks_library::meta::TrackMeta meta;
    meta.title = "New";
    meta.rating = 1;
    map.apply_meta(42, meta);
    EXPECT_EQ(map.revision(), 1u) << "absent track: only the revision changes";
    EXPECT_EQ(map.get(42), nullptr);

    Track t;
    t.id = 1;
    t.meta.rating = 5;
    t.meta.intensity = 2;
    // Marks set by the user but not yet written to the file. A tag read would bring back the
    // file's old rating, so it must not overwrite them.
    t.marks_dirty = true;
    map.insert(t);
    // The same object is inserted again under another id, so track 2 also starts with rating 5 and
    // intensity 2. Its marks are not waiting, so the read below replaces both, and the missing
    // intensity clears the old one.
    t.id = 2;
    t.marks_dirty = false;
    t.meta_state = 3;
    map.insert(t);
    map.apply_meta(1, meta);
    map.apply_meta(2, meta);
    EXPECT_EQ(map.revision(), 5u);
    EXPECT_EQ(map.get(1)->meta.title, "New");
    EXPECT_EQ(map.get(1)->meta.rating, 5) << "marks waiting for the file are kept";
    EXPECT_EQ(map.get(1)->meta.intensity, 2);
    EXPECT_EQ(map.get(1)->meta_state, 1) << "0 becomes 1";
    EXPECT_EQ(map.get(2)->meta.rating, 1);
    EXPECT_EQ(map.get(2)->meta.intensity, std::nullopt);
    EXPECT_EQ(map.get(2)->meta_state, 3) << "other states stay";
    map.set_tag_state(2, TagState::written());
    // Track 9 is not in the map; the call still raises the revision and must do nothing else.
    map.set_tag_state(9, TagState::written());
    EXPECT_EQ(map.revision(), 7u);
    EXPECT_EQ(map.get(2)->tag_state, TagState::written());
}

// The counts of meta states the map keeps as tracks come and change match a
// count of every track, through adds, replacements, reads, failed reads and
// changes of absent tracks.
TEST(TrackMapTest, KeptMetaStateCountsMatchAFullCount) {
    TrackMap map;
    std::set<std::int64_t> ids;
    // Counts the slow way. It follows the pointer from get() unchecked, which holds because only
    // ids that were inserted are in the set.
    const auto full_count = [&](std::uint8_t state) {
        std::size_t n = 0;
        for (const std::int64_t id : ids)
            if (map.get(id)->meta_state == state) ++n;
        return n;
    };
    const auto check = [&](const std::string& step) {
        for (const std::uint8_t state : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3},
                                         ks_library::META_UNREADABLE})
            EXPECT_EQ(map.count_meta_state(state), full_count(state))
                << "state " << int(state) << " after " << step;
    };
    // Every insert goes through here so that `ids` stays in step with the map. The absent ids 97,
    // 98 and 99 are used only in direct calls and must not enter the set.
    const auto add = [&](std::int64_t id, std::uint8_t state) {
        Track t;
        t.id = id;
        t.meta_state = state;
        map.insert(t);
        ids.insert(id);
    };
    // The remainder spreads the 12 tracks evenly over the states 0, 1 and 2. Tracks 3, 6, 9 and 12
    // get state 0, hence the count of 4 below.
    for (std::int64_t id = 1; id <= 12; ++id) add(id, static_cast<std::uint8_t>(id % 3));
    check("adds");
    EXPECT_EQ(map.count_meta_state(0), 4u);
    // Inserting an existing id replaces the track, so its old state has to be taken off the counts
    // before the new one is added. Track 3 goes from 0 to 2 and track 4 from 1 to 0.
    add(3, 2);
    add(4, 0);
    check("tracks replaced whole");
    ks_library::meta::TrackMeta meta;
    meta.title = "Read";
    // Track 6 is still at 0 and moves to 1, tracks 1 and 3 already have another state, and 99 is
    // absent and must leave the counts alone.
    for (const std::int64_t id : {1, 3, 6, 99}) map.apply_meta(id, meta);
    check("tags read");
    map.set_unreadable(2, "broken");
    map.set_unreadable(5, "broken");
    map.set_unreadable(98, "absent");
    check("failed reads");
    // Track 2 was just marked unreadable, so this covers a read that succeeds after a failed one.
    map.apply_meta(2, meta);
    check("a failed track read after all");
    map.set_meta_state(7, 3);
    map.set_meta_state(8, 0);
    map.set_meta_state(97, 1);
    check("states set");
    // Old and new state are the same here, so taking one off and adding one must cancel out.
    add(5, ks_library::META_UNREADABLE);
    check("an unreadable track replaced");
    EXPECT_EQ(map.count_meta_state(3), 1u);
    // A state that no track holds is answered with 0.
    EXPECT_EQ(map.count_meta_state(7), 0u);
}

// Row ids count up from 1 over the life of the playlist and belong to the row, not to its
// position. The label put in at index 1 gets id 3 and stands between rows 1 and 2.
TEST(PlaylistInMemory, RowIdsAndRemoval) {
    Playlist p;
    EXPECT_EQ(p.insert_entries(0, {EntryData::track(1), EntryData::track(2)}), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(p.insert_entries(1, {EntryData::label("mid")}), (std::vector<std::uint64_t>{3}));
    EXPECT_EQ(p.insert_entries(99, {EntryData::track(4)}), (std::vector<std::uint64_t>{4})) << "clamped: appended";
    std::vector<std::uint64_t> order;
    for (auto& e : p.entries) order.push_back(e.row_id);
    EXPECT_EQ(order, (std::vector<std::uint64_t>{1, 3, 2, 4}));
    // The result is the number of rows really removed, so unknown ids are ignored: none of {7, 8}
    // exists, and of {3, 4, 7} only two do.
    EXPECT_EQ(p.remove_rows({7, 8}), 0u);
    EXPECT_EQ(p.remove_rows({3, 4, 7}), 2u);
    EXPECT_EQ(p.entries.size(), 2u);
    EXPECT_EQ(p.entries[1].data, EntryData::track(2));
    // Rows 3 and 4 are gone, yet the next id is 5, so an id kept from earlier cannot come to mean
    // another row.
    EXPECT_EQ(p.insert_entries(0, {EntryData::track(5)}), (std::vector<std::uint64_t>{5})) << "never reused";
}

TEST(PlaylistInMemory, MovedRowsKeepTheirOrderAndLandBeforeTheFirstRowOutsideThem) {
    struct Case {
        const char* name;
        // The set has no order of its own, so moved rows can only keep the order they have in the
        // list: {4, 2} lands as 2, 4.
        std::unordered_set<std::uint64_t> moved;
        // Counted in the list as it is before the move. With rows 1 and 2 moved to index 4, row 5
        // stands there, so they land before row 5.
        std::size_t index;
        std::vector<std::uint64_t> expected;
    };
    // If the index points at a moved row, the next row that stays is the target. Moving {2, 3, 5}
    // to index 2 points at row 3, which moves itself, so row 4 is taken and the result is 1, 2, 3,
    // 5, 4, 6. With no such row left the block goes to the end.
    const Case cases[] = {
        {"to the top", {4, 2}, 0, {2, 4, 1, 3, 5, 6}},
        {"down between others", {1, 2}, 4, {3, 4, 1, 2, 5, 6}},
        {"an index inside the set goes on to the next row outside it", {2, 3, 5}, 2, {1, 2, 3, 5, 4, 6}},
        {"past the end", {1, 3}, 99, {2, 4, 5, 6, 1, 3}},
        {"onto itself", {3}, 2, {1, 2, 3, 4, 5, 6}},
        {"ids that are not there", {9}, 0, {1, 2, 3, 4, 5, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Playlist p;
        // A new playlist gives these entries the row ids 1 to 6, which the case table relies on.
        // The third is a label so that it can be told from the tracks.
        p.insert_entries(0, {EntryData::track(1), EntryData::track(2), EntryData::label("x"), EntryData::track(4),
                             EntryData::track(5), EntryData::track(6)});
        p.move_rows(c.moved, c.index);
        std::vector<std::uint64_t> order;
        for (auto& e : p.entries) order.push_back(e.row_id);
        EXPECT_EQ(order, c.expected);
        // Looks up where row 3 ended and checks that it is still the label, which shows that the
        // content moved together with its id.
        EXPECT_EQ(p.entries[std::find(order.begin(), order.end(), 3u) - order.begin()].data, EntryData::label("x"));
    }
}
