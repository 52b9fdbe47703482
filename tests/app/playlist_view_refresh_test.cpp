// A tab's view after a few tracks changed: the rows of those tracks move to
// where the filter and sort put them now, and the result is the order built
// anew; the track map lists the tracks changed since a revision.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/tabs/sort.hpp"
#include "app/tabs/tab.hpp"

namespace {

using kestruneplayer::tabs::filter_and_sort;
using kestruneplayer::tabs::PlaylistTab;
using kestruneplayer::tabs::SortDirection;
using kestruneplayer::tabs::SortKey;
using kestruneplayer::tabs::view_order;
using ks_library::EntryData;
using ks_library::Track;
using ks_library::TrackMap;

TEST(TrackMapChanges, ListsTheTracksChangedSinceARevision) {
    TrackMap map;
    for (std::int64_t id = 1; id <= 3; ++id) {
        Track t;
        t.id = id;
        map.insert(t);
    }
    const auto start = map.revision();
    EXPECT_EQ(map.changed_since(start), std::vector<std::int64_t>{});
    map.apply_meta(2, {});
    map.set_meta_state(3, 2);
    map.apply_meta(2, {});
    EXPECT_EQ(map.changed_since(start), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(map.changed_since(map.revision() - 1), std::vector<std::int64_t>{2});
    EXPECT_FALSE(map.changed_since(start - 1)) << "a track was added just before";
    // The map lists only the latest changes.
    for (int i = 0; i < 300; ++i) map.set_tag_state(1, {});
    EXPECT_FALSE(map.changed_since(start));
    EXPECT_EQ(map.changed_since(map.revision() - 10), std::vector<std::int64_t>{1});
}

const char* const WORDS[] = {"night", "Blue", " river", "", "light ", "NIGHT sky", "écho", "dance"};

TEST(ViewRefresh, MovingTheChangedRowsGivesTheOrderBuiltAnew) {
    std::mt19937 rng(7);
    TrackMap map;
    PlaylistTab tab;
    std::vector<EntryData> rows;
    for (std::int64_t id = 1; id <= 400; ++id) {
        Track t;
        t.id = id;
        t.path = "/m/" + std::to_string(id % 37) + ".mp3";
        t.meta_state = 1;
        if (rng() % 5 != 0) t.meta.artist = WORDS[rng() % std::size(WORDS)];
        if (rng() % 4 != 0) t.meta.rating = static_cast<std::uint8_t>(rng() % 6);
        t.meta.title = std::string(WORDS[rng() % std::size(WORDS)]) + " " + std::to_string(id % 9);
        if (id % 50 != 0) map.insert(t);  // some tracks not loaded
        rows.push_back(EntryData::track(id));
        if (id % 61 == 0) rows.push_back(EntryData::label("side"));
        if (id % 7 == 0) rows.push_back(EntryData::track(id));  // twice in the tab
    }
    tab.playlist.insert_entries(0, std::move(rows));

    struct Spec {
        const char* search;
        SortKey key;
        SortDirection direction;
    };
    const std::vector<Spec> specs{
        {"", SortKey::Artist, SortDirection::Ascending},
        {"", SortKey::Rating, SortDirection::Descending},
        {"night", SortKey::Artist, SortDirection::Descending},
        {"night", SortKey::Title, SortDirection::Unsorted},
        {" i ", SortKey::Rating, SortDirection::Ascending},
    };
    for (const auto& s : specs) {
        tab.search = s.search;
        tab.sort_key = s.key;
        tab.sort_direction = s.direction;
        tab.view.reset();
        tab.last_view.reset();
        view_order(tab, map);
        for (int round = 0; round < 20; ++round) {
            // A few tracks change their artist, title or rating, as the
            // metadata loader and the rating menu change them.
            const int n = 1 + static_cast<int>(rng() % 4);
            for (int k = 0; k < n; ++k) {
                const std::int64_t id = 1 + static_cast<std::int64_t>(rng() % 400);
                const Track* t = map.get(id);
                if (!t) continue;
                auto meta = t->meta;
                meta.artist = WORDS[rng() % std::size(WORDS)];
                meta.title = std::string(WORDS[rng() % std::size(WORDS)]);
                meta.rating = static_cast<std::uint8_t>(rng() % 6);
                map.apply_meta(id, meta);
            }
            tab.view.reset();
            const auto refreshed = view_order(tab, map);
            EXPECT_EQ(refreshed, filter_and_sort(tab.playlist.entries, tab.view_spec(), map))
                << s.search << " " << static_cast<int>(s.key) << " round " << round;
        }
    }
}

// The whole view of a tab built from nothing: what the refreshed one must be.
kestruneplayer::tabs::TabView view_built_anew(const PlaylistTab& tab, const TrackMap& map) {
    PlaylistTab fresh;
    fresh.playlist = tab.playlist;
    fresh.search = tab.search;
    fresh.sort_key = tab.sort_key;
    fresh.sort_direction = tab.sort_direction;
    view_order(fresh, map);
    return *fresh.view;
}

TEST(ViewRefresh, AnalysedTracksKeepTheNumbersAndSectionsOfTheViewBuiltAnew) {
    // Folder groups under label rows as a scan places them: rows before the
    // first label, tracks not loaded (taken to belong), a track from another
    // folder that ends its section, a label with no tracks, a track twice.
    std::mt19937 rng(11);
    TrackMap map;
    PlaylistTab tab;
    std::vector<EntryData> rows{EntryData::track(1), EntryData::track(2)};
    for (std::int64_t id = 1; id <= 240; ++id) {
        Track t;
        t.id = id;
        t.path = "/music/album " + std::to_string((id - 1) / 12) + "/" + std::to_string(id) + ".flac";
        if (id % 12 == 7 && id % 24 != 7) t.path = "/elsewhere/" + std::to_string(id) + ".flac";
        t.meta.title = WORDS[rng() % std::size(WORDS)];
        t.meta_state = 1;
        if (id % 29 != 0) map.insert(t);
        if (id == 97) rows.push_back(EntryData::label("empty"));
        if (id % 12 == 1) rows.push_back(EntryData::label("album"));
        rows.push_back(EntryData::track(id));
        if (id == 50) rows.push_back(EntryData::track(3));
    }
    tab.playlist.insert_entries(0, std::move(rows));

    struct Spec {
        const char* search;
        SortKey key;
        SortDirection direction;
    };
    const std::vector<Spec> specs{
        {"", SortKey::Bpm, SortDirection::Unsorted},
        {"", SortKey::Bpm, SortDirection::Ascending},
        {"night", SortKey::Key, SortDirection::Unsorted},
        {"", SortKey::Key, SortDirection::Descending},
    };
    for (const auto& s : specs) {
        tab.search = s.search;
        tab.sort_key = s.key;
        tab.sort_direction = s.direction;
        tab.view.reset();
        tab.last_view.reset();
        view_order(tab, map);
        for (int round = 0; round < 30; ++round) {
            // The analysis reports a few tracks, as its results come in a frame.
            const int n = 1 + static_cast<int>(rng() % 3);
            for (int k = 0; k < n; ++k) {
                const std::int64_t id = 1 + static_cast<std::int64_t>(rng() % 240);
                ks_library::TrackAnalysis values;
                if (rng() % 4 != 0) values.bpm = 80.0 + static_cast<double>(rng() % 90);
                if (rng() % 4 != 0) values.key = static_cast<std::uint8_t>(rng() % 24);
                map.set_analysis(id, values);
            }
            tab.view.reset();
            view_order(tab, map);
            const auto anew = view_built_anew(tab, map);
            const std::string where = std::string(s.search) + " " +
                                      std::to_string(static_cast<int>(s.key)) + " round " +
                                      std::to_string(round);
            EXPECT_EQ(tab.view->positions, anew.positions) << where;
            EXPECT_EQ(tab.view->track_numbers, anew.track_numbers) << where;
            EXPECT_EQ(tab.view->section_counts, anew.section_counts) << where;
        }
    }
    // The natural order's sections as the scan placed them: the album of
    // twelve tracks from one folder, the one ended by a track from elsewhere.
    tab.search.clear();
    tab.sort_direction = SortDirection::Unsorted;
    tab.view.reset();
    view_order(tab, map);
    EXPECT_EQ(tab.view->section_counts.at(2), 12u);
    EXPECT_EQ(tab.view->section_counts.at(15), 6u);
    EXPECT_FALSE(tab.view->section_counts.contains(2 + 8 * 13 + 1)) << "the empty label";
}

TEST(ViewRefresh, ChangedRowsOrSortBuildTheViewAnew) {
    TrackMap map;
    PlaylistTab tab;
    for (std::int64_t id = 1; id <= 3; ++id) {
        Track t;
        t.id = id;
        t.meta.artist = std::string(1, static_cast<char>('a' + id));
        t.meta_state = 1;
        map.insert(t);
    }
    tab.playlist.insert_entries(0, {EntryData::track(3), EntryData::track(1), EntryData::track(2)});
    tab.sort_key = SortKey::Artist;
    tab.sort_direction = SortDirection::Ascending;
    EXPECT_EQ(view_order(tab, map), (std::vector<std::size_t>{1, 2, 0}));
    // The rows moved (same count, same next row id) and a track changed.
    std::swap(tab.playlist.entries[0], tab.playlist.entries[2]);
    auto meta = map.get(1)->meta;
    meta.artist = "z";
    map.apply_meta(1, meta);
    tab.view.reset();
    EXPECT_EQ(view_order(tab, map), (std::vector<std::size_t>{0, 2, 1}));
    // The sort changed.
    tab.sort_direction = SortDirection::Descending;
    tab.view.reset();
    EXPECT_EQ(view_order(tab, map), (std::vector<std::size_t>{1, 2, 0}));
}

}  // namespace
