// The session of the last run: how its three values are read, and which
// tab and row they restore (stale values restore nothing).

#include <gtest/gtest.h>

#include "playlists_fixture.hpp"

namespace {

using namespace ks_test::playlists;
using kestruneplayer::playback::parse_session_current;
using kestruneplayer::playback::parse_session_position;

TEST(Session, CurrentRowsAndPositionsAsTheyAreStored) {
    using Row = std::tuple<std::int64_t, std::uint64_t, std::int64_t>;
    // The text must split into exactly three numbers: "7::3:42" has an empty part, "7:3:42:1" one
    // too many. The middle value is unsigned, so -1 is refused, while 0:0:0 is a valid row and not
    // a mark for none.
    const std::pair<const char*, std::optional<Row>> currents[] = {
        {"7:3:42", Row{7, 3, 42}}, {"7::3:42", std::nullopt},  {"x:7:3:+42", std::nullopt},
        {"7:3", std::nullopt},     {"7:3:42:1", std::nullopt}, {"", std::nullopt},
        {"7:-1:42", std::nullopt}, {"0:0:0", Row{0, 0, 0}},
    };
    for (const auto& [text, want] : currents) EXPECT_EQ(parse_session_current(text), want) << text;

    // Only the form the session is written in, a finite number of seconds
    // at or after the start, is a position.
    const std::pair<std::string_view, double> positions[] = {
        {"", 0.0},   {"abc", 0.0}, {"12.5", 12.5}, {"12.500", 12.5}, {"3", 3.0},    {"+1.5", 0.0},
        {"-4", 0.0}, {"nan", 0.0}, {"inf", 0.0},   {"1.5s", 0.0},    {" 1.5", 0.0}, {"-0", 0.0},
    };
    for (const auto& [text, want] : positions)
        EXPECT_EQ(parse_session_position(text), want) << text;
}

// Playlist 12 (twice: the first tab decides) and playlist 30, each holding
// track 40, a label and track 42.
struct Stored : PlaylistWorld {
    Stored() {
        add_track(40);
        add_track(42);
        // The tabs come out in this order: index 0 is playlist 30, indexes 1 and 2 are playlist
        // 12. In each, position 0 is track 40, position 1 the label and position 2 track 42.
        for (const std::int64_t id : {30, 12, 12}) {
            ks_library::playlist::Playlist pl;
            pl.id = id;
            pl.insert_entries(
                0, {EntryData::track(40), EntryData::label("/x.mp3"), EntryData::track(42)});
            p.tabs.push_back(kestruneplayer::tabs::new_playlist_tab(std::move(pl)));
        }
    }
    void set(std::string_view key, std::string_view value) {
        // A failed ASSERT leaves this helper, not the test that called it.
        ASSERT_TRUE(library.set_app_state(key, value));
    }
};

TEST(Session, TheActiveTabIsTheFirstOfItsPlaylist) {
    for (const auto& [text, tab] : std::vector<std::pair<const char*, std::size_t>>{
             {"12", 1}, {"30", 0}, {"+12", 1}, {"12abc", 2}, {"99", 2}, {"-12", 2}, {"", 2},
             {"+", 2}, {"+-12", 2}, {"++12", 2}}) {
        Stored s;
        // Starts on the last tab, so a text that restores nothing shows as 2. "12" must give 1,
        // the first tab of that playlist, though tab 2 holds it too.
        s.p.active_tab = 2;
        s.set("session.active_tab", text);
        s.p.restore_session();
        EXPECT_EQ(s.p.active_tab, tab) << text;
    }
}

TEST(Session, OnlyARowThatStillHoldsItsTrackIsRestored) {
    struct Case {
        const char* current;
        std::optional<const char*> position;
        std::optional<double> start;  // none: nothing restored
        std::size_t tab = 0;
        // Counted from 1 where the stored text counts from 0: "12:2:42" expects row 3.
        std::uint64_t row = 0;
    };
    const Case cases[] = {
        {"12:2:42", "61.5", 61.5, 1, 3}, {"12:0:40", std::nullopt, 0.0, 1, 1},
        {"12:0:40", "abc", 0.0, 1, 1},   {"12:1:40", "1", std::nullopt},  // a label row
        {"12:2:41", "1", std::nullopt},                                   // another track there now
        {"12:3:42", "1", std::nullopt},                                   // the playlist is shorter
        {"12:-1:42", "1", std::nullopt}, {"77:0:40", "1", std::nullopt},  // the playlist is gone
        {"12:2", "1", std::nullopt},     {"12::2:42", "1", std::nullopt},  // not three numbers
    };
    for (const auto& c : cases) {
        // A fresh world for each case, so nothing restored by an earlier one can satisfy a later
        // one.
        Stored s;
        s.set("session.current", c.current);
        // Without a saved position the key stays unset, and the track is expected to load at 0.
        if (c.position) s.set("session.position", *c.position);
        s.p.restore_session();
        if (!c.start) {
            EXPECT_FALSE(s.p.current) << c.current;
            EXPECT_TRUE(s.engine.take().empty()) << c.current;
            for (const auto& t : s.p.tabs) EXPECT_FALSE(t.scroll_to) << c.current;
            continue;
        }
        EXPECT_EQ(s.p.current, (RowRef{12, c.row, c.row == 1 ? 40 : 42})) << c.current;
        const std::int64_t track = c.row == 1 ? 40 : 42;
        // The first case gives "Play 0 61.500 /m/t42.mp3 #42", then the gain, then StopAtEnd. The
        // whole list is compared, so an extra or reordered command fails too.
        EXPECT_EQ(s.engine.take(),
                  (std::vector<std::string>{
                      fmt::format("Play 0 {:.3f} /m/t{}.mp3 #{}", *c.start, track, track),
                      fmt::format("Gain -5.00 #{}", track), "StopAtEnd 0"}))
            << c.current << ": loaded paused at the saved position";
        for (std::size_t i = 0; i < s.p.tabs.size(); ++i) {
            // Tab 2 holds the same playlist, yet only the first one may scroll to the row.
            if (i == c.tab) {
                EXPECT_EQ(s.p.tabs[i].scroll_to, c.row) << c.current;
            } else {
                EXPECT_FALSE(s.p.tabs[i].scroll_to) << c.current << " tab " << i;
            }
        }
    }
}

}  // namespace
