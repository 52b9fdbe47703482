// Which rows a tab shows and in which order: the search filter, the column
// sort (values missing last in both directions, stable, Camelot key order)
// and the cached view with its track numbers and label sections.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tabs/sort.hpp"
#include "app/tabs/tab.hpp"
#include "library/tags/marks.hpp"

namespace {

using kestruneplayer::tabs::filter_and_sort;
using kestruneplayer::tabs::first_direction;
using kestruneplayer::tabs::PlaylistTab;
using kestruneplayer::tabs::SortDirection;
using kestruneplayer::tabs::SortKey;
using kestruneplayer::tabs::ViewSpec;
using ks_library::EntryData;
using ks_library::Track;
using ks_library::TrackMap;
using ks_library::playlist::Playlist;
using Entries = std::vector<ks_library::playlist::PlaylistEntry>;

// Only the path is set, so title, artist and the rest stay missing. Sorts by title and searches
// then work on the file name, which lets a test choose its order through the paths alone.
Track track(std::int64_t id, std::string path) {
    Track t;
    t.id = id;
    t.path = std::move(path);
    t.meta_state = 1;
    return t;
}

// The rows go through a Playlist because insert_entries turns each EntryData into an entry with a
// row id. The expected results below are positions in this vector, counted from 0, not track ids.
Entries entries(std::vector<EntryData> data) {
    Playlist p;
    p.insert_entries(0, std::move(data));
    return p.entries;
}

// The rows shown, reading the tracks; the same must come from the rows'
// search index, which a tab keeps while the user types.
std::vector<std::size_t> run(const Entries& e, const TrackMap& map, std::string search,
                             SortDirection dir = SortDirection::Unsorted,
                             SortKey key = SortKey::Title) {
    const ViewSpec spec{std::move(search), key, dir};
    auto direct = filter_and_sort(e, spec, map);
    Playlist p;
    // The entries are copied whole rather than inserted again, so the index is built over the very
    // rows, row ids included, that the direct call read.
    p.entries = e;
    const auto index = kestruneplayer::tabs::build_search_index(p, map);
    // The check sits in the helper, so each filter test below covers both ways of searching. A
    // mismatch is reported and the direct result is still returned, so the caller's own check runs
    // too.
    EXPECT_EQ(filter_and_sort(e, spec, map, &index), direct) << "through the search index";
    return direct;
}

// No track is in the map here: a row is dropped for not being loaded by a search, not by the plain
// view.
TEST(PlaylistFilter, BlankSearchUnsortedShowsEveryRowLabelsIncluded) {
    const auto e = entries({EntryData::track(1), EntryData::label("side B"), EntryData::track(99)});
    EXPECT_EQ(run(e, TrackMap{}, ""), (std::vector<std::size_t>{0, 1, 2}));
    // A tab and the ideographic space U+3000 are trimmed as well, which leaves an empty search;
    // trimming ASCII spaces alone would look for U+3000 and show no row.
    EXPECT_EQ(run(e, TrackMap{}, " \t\u3000"), (std::vector<std::size_t>{0, 1, 2}))
        << "Unicode white space";
}

TEST(PlaylistFilter, SortWithoutSearchKeepsEveryTrackRowAndNoLabel) {
    TrackMap map;
    auto a = track(1, "/m/b.mp3");
    auto b = track(2, "/m/a.mp3");
    map.insert(a);
    map.insert(b);
    // Track 7 is not loaded: it sorts last, labels go.
    const auto e = entries(
        {EntryData::track(7), EntryData::label("x"), EntryData::track(1), EntryData::track(2)});
    // Without titles the file names decide: a.mp3 is at position 3 and b.mp3 at 2. Turning the
    // direction round swaps just these two, while position 0, the track not loaded, stays at the
    // end.
    EXPECT_EQ(run(e, map, "", SortDirection::Ascending), (std::vector<std::size_t>{3, 2, 0}));
    EXPECT_EQ(run(e, map, "", SortDirection::Descending), (std::vector<std::size_t>{2, 3, 0}));
}

// Each of the twelve texts finds the track, whatever the letter case on either side.
TEST(PlaylistFilter, EveryTextIsSearchedWithoutRegardToCase) {
    // The level names are held outside the track map, so they have to be set before a search can
    // find level 3 by its name.
    ks_library::marks::set_intensity_levels(std::vector<ks_library::marks::Level>{{3, "Sweaty"}});
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing; one
        // with a capture would not convert.
        void (*set)(Track&);
        const char* search;
    };
    // Matching is by substring, not by word: "E NEE" is found in "the Needle" across the space.
    // The last row adds no further text but checks that case is ignored beyond ASCII too.
    const Case cases[] = {
        {"title", [](Track& t) { t.meta.title = "Needle"; }, "NEEDLE"},
        {"artist", [](Track& t) { t.meta.artist = "NEEDLE"; }, "needle"},
        {"album", [](Track& t) { t.meta.album = "the Needle"; }, "E NEE"},
        {"genre", [](Track& t) { t.meta.genre = "Needle"; }, "needle"},
        {"album artist", [](Track& t) { t.meta.album_artist = "Needle"; }, "needle"},
        {"composer", [](Track& t) { t.meta.composer = "Needle"; }, "needle"},
        {"remixer", [](Track& t) { t.meta.remixer = "Needle"; }, "needle"},
        {"label", [](Track& t) { t.meta.label = "Needle"; }, "needle"},
        {"grouping", [](Track& t) { t.meta.grouping = "Needle"; }, "needle"},
        {"comment", [](Track& t) { t.meta.comment = "Needle"; }, "needle"},
        {"intensity name", [](Track& t) { t.meta.intensity = 3; }, "sweaty"},
        {"file name", [](Track& t) { t.path = "/m/Needle.MP3"; }, "needle.mp3"},
        {"Unicode case", [](Track& t) { t.meta.artist = "ÉLAN"; }, "élan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackMap map;
        // Neither file name holds any of the words searched for, so a hit can come only from what
        // the case sets.
        Track t = track(1, "/m/x.wav");
        c.set(t);
        map.insert(t);
        map.insert(track(2, "/m/other.wav"));
        const auto e = entries({EntryData::track(2), EntryData::track(1)});
        // The added spaces are in none of the texts, so a hit also shows that the search is
        // trimmed before matching. The track stands second, so a filter that just kept the first
        // row would fail.
        EXPECT_EQ(run(e, map, std::string("  ") + c.search + " "), (std::vector<std::size_t>{1}));
    }
    // The level names would outlast this test, and later ones in the same process would still find
    // "Sweaty".
    ks_library::marks::set_intensity_levels(std::nullopt);
}

// The texts of a track are matched with a separator between them: "sun" and "rise" are neighbours,
// yet "sunrise" is not found.
TEST(PlaylistFilter, FieldsDoNotRunIntoEachOther) {
    TrackMap map;
    Track t = track(1, "/m/song.flac");
    t.meta.title = "Title";
    t.meta.artist = "Sun";
    t.meta.album = "Rise";
    map.insert(t);
    const auto e = entries({EntryData::track(1)});
    EXPECT_TRUE(run(e, map, "sunrise").empty())
        << "the end of the artist and the start of the album";
    EXPECT_EQ(run(e, map, ".flac"), (std::vector<std::size_t>{0}))
        << "the file name counts though the title is set";
    EXPECT_TRUE(run(e, TrackMap{}, "sun").empty()) << "a track that is not loaded is never found";
}

// The first row can end in "abc.mp3" and the second begin with "def". If the rows' texts were
// joined with nothing between them, "mp3def" would match across the border.
TEST(PlaylistFilter, AMatchNeverRunsFromOneRowIntoTheNext) {
    TrackMap map;
    map.insert(track(1, "/m/abc.mp3"));
    Track b = track(2, "/m/x.mp3");
    b.meta.title = "Def";
    map.insert(b);
    const auto e = entries({EntryData::track(1), EntryData::track(2)});
    EXPECT_TRUE(run(e, map, "mp3def").empty());
    EXPECT_EQ(run(e, map, "mp3"), (std::vector<std::size_t>{0, 1}));
    // A needle holding the separator itself spans two texts of one track.
    b.meta.artist = "Sun";
    b.meta.album = "Rise";
    // Inserting id 2 again replaces the track held under it. The row names its track by id, so the
    // entries stay as they are.
    map.insert(b);
    // A \x escape takes in every hex digit that follows it. It ends here because "r" is not one; a
    // word starting with a to f would need the literal to be split.
    EXPECT_EQ(run(e, map, "sun\x01rise"), (std::vector<std::size_t>{1}));
}

// The title wins where there is one: track 2 sorts as "Middle", between "Apple.ogg" and
// "zebra.mp3". By its file name, aardvark.mp3, it would come first.
TEST(PlaylistFilter, TrackWithoutTitleIsFoundAndSortedByItsFileName) {
    TrackMap map;
    map.insert(track(1, "/m/zebra.mp3"));
    Track titled = track(2, "/m/aardvark.mp3");
    titled.meta.title = "Middle";
    map.insert(titled);
    map.insert(track(3, "/m/Apple.ogg"));
    const auto e = entries({EntryData::track(1), EntryData::track(2), EntryData::track(3)});
    EXPECT_EQ(run(e, map, "zebra"), (std::vector<std::size_t>{0}));
    EXPECT_EQ(run(e, map, "", SortDirection::Ascending, SortKey::Title),
              (std::vector<std::size_t>{2, 1, 0}));
}

TEST(PlaylistSort, MissingValuesLastAndEqualValuesInPlaylistOrderBothWays) {
    TrackMap map;
    // Ids run from 1 in row order, so the row at position n holds track n + 1.
    auto with = [&](std::int64_t id, std::optional<std::string> artist,
                    std::optional<std::uint16_t> year) {
        Track t = track(id, "/m/" + std::to_string(id) + ".mp3");
        t.meta.artist = std::move(artist);
        t.meta.year = year;
        map.insert(t);
    };
    with(1, "  ", 2001);  // blank artist: missing
    with(2, "beta", std::nullopt);
    with(3, "Alpha", 1999);
    with(4, "BETA", 2001);  // equal to 2 without regard to case
    with(5, std::nullopt, 1999);
    with(6, "alphabet", std::nullopt);  // "alpha" is a prefix: it comes first
    const auto e = entries({EntryData::track(1), EntryData::track(2), EntryData::track(3),
                            EntryData::track(4), EntryData::track(5), EntryData::track(6)});
    EXPECT_EQ(run(e, map, "", SortDirection::Ascending, SortKey::Artist),
              (std::vector<std::size_t>{2, 5, 1, 3, 0, 4}));
    // Not the ascending result read backwards, which would be 4, 0, 3, 1, 5, 2. The equal pair
    // "beta" and "BETA" keeps its order 1, 3, and the missing artists at 0 and 4 stay last.
    EXPECT_EQ(run(e, map, "", SortDirection::Descending, SortKey::Artist),
              (std::vector<std::size_t>{1, 3, 5, 2, 0, 4}));
    EXPECT_EQ(run(e, map, "", SortDirection::Ascending, SortKey::Year),
              (std::vector<std::size_t>{2, 4, 0, 3, 1, 5}));
    // Two pairs of equal years: 2001 at positions 0 and 3, then 1999 at 2 and 4. Both keep
    // playlist order, and the rows without a year follow in theirs.
    EXPECT_EQ(run(e, map, "", SortDirection::Descending, SortKey::Year),
              (std::vector<std::size_t>{0, 3, 2, 4, 1, 5}));
}

TEST(PlaylistSort, KeysFollowTheCamelotWheel) {
    TrackMap map;
    // Key indices: 0-11 major C..B, 12-23 minor C..B.
    const std::uint8_t keys[] = {4 /*E major 12B*/, 9 + 12 /*A minor 8A*/,
                                 8 + 12 /*A-flat minor 1A*/, 0 /*C major 8B*/, 11 /*B major 1B*/};
    std::vector<EntryData> rows;
    for (std::int64_t i = 0; i < 5; ++i) {
        Track t = track(i + 1, "/m/k.mp3");
        // The analysis is optional and must be given a value before its key can be set through the
        // arrow.
        t.analysis = ks_library::TrackAnalysis{};
        t.analysis->key = keys[i];
        map.insert(t);
        rows.push_back(EntryData::track(i + 1));
    }
    rows.push_back(EntryData::track(9));  // not loaded: last
    const auto e = entries(rows);
    // The wheel number comes first, then A before B: 1A, 1B, 8A, 8B, 12B, at positions 2, 4, 1, 3,
    // 0. Sorting by the raw key index would give 3, 0, 4, 2, 1 instead.
    EXPECT_EQ(run(e, map, "", SortDirection::Ascending, SortKey::Key),
              (std::vector<std::size_t>{2, 4, 1, 3, 0, 5}));
}

// The loop casts every number below SORT_KEY_COUNT, so the keys have to be numbered from 0 without
// gaps. A new key that should start descending must be added to the condition here.
TEST(PlaylistSort, FirstClickDirection) {
    for (std::size_t k = 0; k < kestruneplayer::tabs::SORT_KEY_COUNT; ++k) {
        const auto key = static_cast<SortKey>(k);
        const bool down = key == SortKey::Rating || key == SortKey::Intensity;
        EXPECT_EQ(first_direction(key), down ? SortDirection::Descending : SortDirection::Ascending)
            << k;
    }
}

PlaylistTab tab_with(std::vector<EntryData> data) {
    Playlist p;
    p.insert_entries(0, std::move(data));
    return kestruneplayer::tabs::new_playlist_tab(std::move(p));
}

TEST(TabView, EmptyPlaylistGivesAnEmptyView) {
    PlaylistTab tab = tab_with({});
    EXPECT_TRUE(kestruneplayer::tabs::view_order(tab, TrackMap{}).empty());
    // An ASSERT, because the lines below read through this pointer. It also shows that an empty
    // playlist still gets a view of its own.
    ASSERT_TRUE(tab.view);
    EXPECT_TRUE(tab.view->track_numbers.empty());
    EXPECT_TRUE(tab.view->section_counts.empty());
}

TEST(TabView, TrackNumbersAndLabelSections) {
    auto T = EntryData::track(1);
    auto L = EntryData::label("side");
    PlaylistTab tab = tab_with({T, L, T, T, L, L, T});
    const auto& positions = kestruneplayer::tabs::view_order(tab, TrackMap{});
    EXPECT_EQ(positions, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
    // Labels hold the number 0 and use none up, so the track after "side" goes on with 2.
    EXPECT_EQ(tab.view->track_numbers, (std::vector<std::uint32_t>{1, 0, 2, 3, 0, 0, 4}));
    // The keys are positions of label rows and the values count their tracks. The label at 4 is
    // followed directly by another, so it has no entry rather than a 0; the track before the first
    // label belongs to none.
    EXPECT_EQ(tab.view->section_counts, (std::map<std::size_t, std::size_t>{{1, 2}, {5, 1}}));

    // Built once: a second call hands back the same view.
    const auto* first = tab.view.get();
    kestruneplayer::tabs::view_order(tab, TrackMap{});
    EXPECT_EQ(tab.view.get(), first);
}

// Tracks added after a folder's group from another folder are not counted
// in that group; a track whose file is not known yet is.
TEST(TabView, ALabelsSectionFollowsTheFolderOfItsTracks) {
    TrackMap map;
    map.insert(track(1, "/m/Album/01.flac"));
    map.insert(track(2, "/m/Album/02.flac"));
    map.insert(track(3, "/m/Other/a.mp3"));
    map.insert(track(4, "/m/Album/03.flac"));
    map.insert(track(5, "/m/Next/x.mp3"));
    auto T = [](std::int64_t id) { return EntryData::track(id); };
    PlaylistTab tab = tab_with({EntryData::label("Album"), T(1), T(9), T(2), T(3), T(4),
                                EntryData::label("Next"), T(5)});
    kestruneplayer::tabs::view_order(tab, map);
    // Track 3, from another folder, ends the first section for good: track 4 lies in the Album
    // folder again but comes too late to count. The 3 are tracks 1, 9 and 2, with 9 not loaded.
    EXPECT_EQ(tab.view->section_counts, (std::map<std::size_t, std::size_t>{{0, 3}, {6, 1}}));
    EXPECT_EQ(tab.view->track_numbers, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 0, 6}));
}

// Whether the second track stays in the first one's section: the folders
// are compared as paths, part by part, not as the texts they are written in.
TEST(TabView, ASectionsFolderIsComparedAsAPath) {
    struct Case {
        const char* first;
        const char* second;
        std::size_t count;
    };
    // In the last row the first file has no folder and the second lies in the root, and these
    // differ.
    const Case cases[] = {
        {"/m/Album/01.flac", "/m/Album/02.flac", 2},
        {"/m/Album/01.flac", "/m/Album 2/01.flac", 1},     // a folder whose name begins alike
        {"/m/Album/01.flac", "/m/Albu/m01.flac", 1},       // the same letters, split elsewhere
        {"/m/Album/01.flac", "/m/Album/CD1/01.flac", 1},   // a folder inside
        {"/m//Album/01.flac", "/m/Album/02.flac", 2},      // a doubled separator
        {"/m/./Album/01.flac", "/m/Album/02.flac", 1},     // "." is a part of its own
        {"01.flac", "02.flac", 2},                         // no folder at all
        {"01.flac", "/02.flac", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        TrackMap map;
        map.insert(track(1, c.first));
        map.insert(track(2, c.second));
        // The label's text plays no part: it stays "Album" even for files without a folder. The
        // first track sets the folder that the second is compared with.
        PlaylistTab tab = tab_with({EntryData::label("Album"), EntryData::track(1), EntryData::track(2)});
        kestruneplayer::tabs::view_order(tab, map);
        EXPECT_EQ(tab.view->section_counts, (std::map<std::size_t, std::size_t>{{0, c.count}}));
    }
}

TEST(TabView, ASearchShowsOnlyMatchingTracksNumberedFromOne) {
    TrackMap map;
    for (std::int64_t id : {1, 2, 3})
        map.insert(track(id, "/m/" + std::string(id == 2 ? "skip" : "keep") + ".mp3"));
    PlaylistTab tab = tab_with({EntryData::label("a"), EntryData::track(1), EntryData::track(2),
                                EntryData::label("b"), EntryData::track(3)});
    kestruneplayer::tabs::view_order(tab, map);
    tab.search = "keep";
    // view_order hands back a view that is already built, so the old one is dropped once the
    // search has changed.
    tab.view.reset();
    EXPECT_EQ(kestruneplayer::tabs::view_order(tab, map), (std::vector<std::size_t>{1, 4}));
    // The numbers count the rows shown: the track at position 4 gets 2. There are no section
    // counts, since the search leaves no label rows in the view.
    EXPECT_EQ(tab.view->track_numbers, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_TRUE(tab.view->section_counts.empty());
}

TEST(TabView, VisibleRowIdsFollowTheDisplayOrder) {
    TrackMap map;
    map.insert(track(1, "/m/b.mp3"));
    map.insert(track(2, "/m/c.mp3"));
    map.insert(track(3, "/m/a.mp3"));
    PlaylistTab tab = tab_with({EntryData::track(1), EntryData::track(2), EntryData::track(3)});
    tab.sort_direction = SortDirection::Ascending;
    // Called without view_order before it, so it has to bring the view up to date itself. It gives
    // row ids, not track ids or positions: a.mp3, b.mp3, c.mp3 are entries 2, 0, 1.
    const auto ids = kestruneplayer::tabs::visible_row_ids(tab, map);
    const auto& e = tab.playlist.entries;
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{e[2].row_id, e[0].row_id, e[1].row_id}));
}

}  // namespace
