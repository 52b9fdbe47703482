// The session of the last run: how its three values are read, and which
// tab and row they restore (stale values restore nothing).

#include <gtest/gtest.h>

#include "app/app/app.hpp"
#include "app/app/session.hpp"
#include "common/test_env.hpp"

namespace {

using namespace kestruneplayer::app;
using ks_library::EntryData;

TEST(Session, IntegersCurrentRowsAndPositionsAsTheyAreStored) {
    const std::pair<const char*, std::optional<std::int64_t>> integers[] = {
        {"12", 12},
        {"+12", 12},
        {"-3", -3},
        {"0", 0},
        {"12abc", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {"++1", std::nullopt},
        {" 12", std::nullopt},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
    };
    for (const auto& [text, want] : integers) EXPECT_EQ(parse_integer(text), want) << text;

    using Row = std::array<std::int64_t, 3>;
    const std::pair<const char*, std::optional<Row>> currents[] = {
        {"7:3:42", Row{7, 3, 42}}, {"7::3:42", Row{7, 3, 42}}, {"x:7:3:+42", Row{7, 3, 42}},
        {"7:3", std::nullopt},     {"7:3:42:1", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [text, want] : currents) EXPECT_EQ(parse_current(text), want) << text;

    const std::pair<std::optional<std::string_view>, double> positions[] = {
        {std::nullopt, 0.0}, {"abc", 0.0}, {"12.5", 12.5}, {"+1.5", 1.5}, {"3", 3.0},
        {"-4", 0.0},         {"nan", 0.0}, {"inf", 0.0},   {"1.5s", 0.0},
    };
    for (const auto& [text, want] : positions)
        EXPECT_EQ(parse_position(text), want) << text.value_or("none");
}

struct Stored {
    ks_test::TempDir dir;
    kestruneplayer::App app{ks_core::AppDirs(dir.path())};

    Stored() {
        auto library = ks_library::db::Library::open_in_memory();
        EXPECT_TRUE(library);
        app.library_db.emplace(std::move(*library));
        // Playlist 12 (twice: the first tab decides) and playlist 30.
        for (const std::int64_t id : {30, 12, 12}) {
            ks_library::playlist::Playlist p;
            p.id = id;
            p.insert_entries(
                0, {EntryData::track(40), EntryData::label("/x.mp3"), EntryData::track(42)});
            app.playlist_tabs.push_back(kestruneplayer::new_playlist_tab(std::move(p)));
        }
    }
    void set(std::string_view key, std::string_view value) {
        ASSERT_TRUE(app.library_db->set_app_state(key, value));
    }
};

TEST(Session, TheActiveTabIsTheFirstOfItsPlaylist) {
    for (const auto& [text, tab] : std::vector<std::pair<const char*, std::size_t>>{
             {"+12", 1}, {"30", 0}, {"12abc", 2}, {"99", 2}}) {
        Stored s;
        s.app.current_tab = 2;
        s.set(SESSION_ACTIVE_TAB, text);
        restore_session(s.app);
        EXPECT_EQ(s.app.current_tab, tab) << text;
    }
}

TEST(Session, OnlyARowThatStillHoldsItsTrackIsRestored) {
    struct Case {
        const char* current;
        std::optional<const char*> position;
        std::optional<double> start;  // none: nothing restored
        std::size_t tab = 0;
        std::uint64_t row = 0;
    };
    const Case cases[] = {
        {"12:2:42", "61.5", 61.5, 1, 3}, {"12:0:40", std::nullopt, 0.0, 1, 1},
        {"12:0:40", "abc", 0.0, 1, 1},   {"12:1:40", "1", std::nullopt},  // a label row
        {"12:2:41", "1", std::nullopt},                                   // another track there now
        {"12:3:42", "1", std::nullopt},                                   // the playlist is shorter
        {"12:-1:42", "1", std::nullopt}, {"77:0:40", "1", std::nullopt},  // the playlist is gone
        {"12:2", "1", std::nullopt},
    };
    for (const auto& c : cases) {
        Stored s;
        s.set(SESSION_CURRENT, c.current);
        if (c.position) s.set(SESSION_POSITION, *c.position);
        EXPECT_EQ(restore_session(s.app), c.start) << c.current;
        for (std::size_t i = 0; i < s.app.playlist_tabs.size(); ++i) {
            const auto& row = s.app.playlist_tabs[i].current_row;
            if (c.start && i == c.tab) {
                EXPECT_EQ(row, c.row) << c.current;
            } else {
                EXPECT_FALSE(row) << c.current << " tab " << i;
            }
        }
    }
}

}  // namespace
