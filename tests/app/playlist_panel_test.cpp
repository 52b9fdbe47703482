// The playlist panel in headless frames over an application object, driven
// by synthetic pointer, keys and wheel: clicks on tabs and on "×", rename by
// double click (Enter and a click elsewhere keep the new name, Escape the
// old one), the tab menu's moves and exports, dragged rows held over a tab
// (it opens after 0.6 s on the application's clock) or dropped on a tab or
// on "+", the wheel over the strip, the empty tab's box; and the rules
// behind them as plain functions.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app/logic_ports.hpp"
#include "app/midi/midi_side.hpp"
#include "app/playlist_files/dialogs.hpp"
#include "app/ui/notices.hpp"
#include "app/ui/views.hpp"
#include "app/ui/playlist/panel.hpp"
#include "app/ui/playlist/tab_strip.hpp"
#include "app_fixture.hpp"
#include "common/ui_fixture.hpp"
#include "hover_map.hpp"
#include "platform/gui/key_events.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
namespace pl = kestruneplayer::ui::playlist;
namespace files = kestruneplayer::file_dialogs;
using namespace std::chrono_literals;
using kestruneplayer::tabs::PlaylistTab;
using kestruneplayer::tabs::SortDirection;
using ks_library::EntryData;

// The size of every headless frame in this part. Tests measure from these edges: WIDTH - 20 is a
// point at the right end of the strip beyond the three tabs of the rig, and WIDTH - 248 is where
// the search area begins.
constexpr float WIDTH = 1000.0f;
constexpr float HEIGHT = 600.0f;

// --- rules ---------------------------------------------------------------------

TEST(PlaylistPanelRules, TheSearchAreaWidensForOriginalOrderAndTheClearButton) {
    // One tab state and the width it needs. Sort and search each add their own share, so the table
    // has both alone and both together.
    struct Case {
        SortDirection sort;
        std::string search;
        float width;
    };
    // The plain width is 248. A sorted tab adds 118 (366), a search text adds 26 (274), and both
    // together give 248 + 118 + 26 = 392. The last case searches for two blanks: they count as
    // text, since the test is for an empty string and not for a blank one.
    const std::vector<Case> cases{
        {SortDirection::Unsorted, "", 248.0f},
        {SortDirection::Ascending, "", 366.0f},
        {SortDirection::Unsorted, "a", 274.0f},
        {SortDirection::Descending, "  ", 392.0f},
    };
    for (const auto& c : cases) {
        PlaylistTab tab;
        tab.sort_direction = c.sort;
        tab.search = c.search;
        EXPECT_EQ(pl::search_area_width(&tab), c.width) << c.search;
    }
    EXPECT_EQ(pl::search_area_width(nullptr), 0.0f) << "no active tab";
}

TEST(PlaylistPanelRules, TheSpringOpensATabAfterRowsStayOverItForSixTenthsOfASecond) {
    // The rule takes the time as an argument, so no case has to wait. Every time in the table is
    // an offset from this fixed point.
    const auto t0 = std::chrono::steady_clock::time_point(1h);
    using Hold = pl::SpringHold;
    using Step = pl::SpringStep;
    // The input is the tab under the rows, the hold kept from the frame before, the time since t0
    // and the active tab. The expected step is the hold to keep, the tab to open if there is one,
    // and a flag that is set whenever there is a target and nothing opens in this step.
    struct Case {
        const char* what;
        std::optional<std::size_t> target;
        std::optional<Hold> hold;
        std::chrono::milliseconds now;
        std::size_t active;
        Step step;
    };
    // The limit is inclusive: 599 ms still waits and 600 ms opens. The hold outlives the opening,
    // so at 900 ms it is the active tab being the target already that prevents a second opening. A
    // new target discards the old start time, however long the rows had been held before.
    const std::vector<Case> cases{
        {"nothing under the rows", std::nullopt, Hold{2, t0}, 900ms, 0, {}},
        {"arriving", 2, std::nullopt, 0ms, 0, {Hold{2, t0}, std::nullopt, true}},
        {"still waiting", 2, Hold{2, t0}, 599ms, 0, {Hold{2, t0}, std::nullopt, true}},
        {"time is up", 2, Hold{2, t0}, 600ms, 0, {Hold{2, t0}, 2, false}},
        {"opened, still held", 2, Hold{2, t0}, 900ms, 2, {Hold{2, t0}, std::nullopt, true}},
        {"another tab starts over",
         3,
         Hold{2, t0},
         900ms,
         0,
         {Hold{3, t0 + 900ms}, std::nullopt, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pl::spring_step(c.target, c.hold, t0 + c.now, c.active), c.step) << c.what;
}

TEST(PlaylistPanelRules, TheEmptyTabsBoxIsCentredAndShrinksWithASmallBody) {
    struct Case {
        gui::Rect body;
        gui::Rect box;
    };
    // The box is at most 560 by 200 and keeps 16 points free on each side. A body of 592 by 232 is
    // exactly the size where both limits meet. At 490 by 180 the box shrinks to 458 by 148, and at
    // 20 by 20, where the margins alone need 32, it collapses to a point in the centre instead of
    // turning inside out.
    const std::vector<Case> cases{
        {{{0, 0}, {1000, 600}}, {{220, 200}, {780, 400}}},
        {{{0, 0}, {592, 232}}, {{16, 16}, {576, 216}}},
        {{{10, 20}, {500, 200}}, {{26, 36}, {484, 184}}},
        {{{0, 0}, {20, 20}}, {{10, 10}, {10, 10}}},
    };
    for (const auto& c : cases) EXPECT_EQ(pl::empty_tab_box(c.body), c.box);
}

TEST(PlaylistPanelRules, TheDashedOutlineStartsWithADashAtTheTopLeftAndTurnsTheCorners) {
    const gui::Rect r{{0, 0}, {20, 10}};
    // A dash of 8 and a gap of 6 repeat every 14 points, along an outline of 2 * (20 + 10) = 60.
    const auto dashes = pl::outline_dashes(r, 8.0f, 6.0f);
    // 60 points of outline: dashes from 0, 14, 28, 42 and 56 along it.
    using Seg = std::pair<gui::Pos2, gui::Pos2>;
    // Going clockwise, the corners lie at 20, 30 and 50 points. A dash that crosses one is
    // returned as two straight segments, so five dashes make seven entries. The last dash would
    // run from 56 to 64 and is cut at 60, so it does not overlap the first one.
    const std::vector<Seg> expected{
        {{0, 0}, {8, 0}},                           // 0-8 along the top
        {{14, 0}, {20, 0}},  {{20, 0}, {20, 2}},    // 14-22 turns the top right corner
        {{20, 8}, {20, 10}}, {{20, 10}, {14, 10}},  // 28-36 turns the bottom right corner
        {{8, 10}, {0, 10}},                         // 42-50 ends at the bottom left corner
        {{0, 4}, {0, 0}},                           // 56-60 back at the start
    };
    // This has to stop the test on a mismatch, as the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(dashes.size(), expected.size());
    for (std::size_t i = 0; i < dashes.size(); ++i) {
        EXPECT_NEAR(dashes[i].first.x, expected[i].first.x, 1e-4) << i;
        EXPECT_NEAR(dashes[i].first.y, expected[i].first.y, 1e-4) << i;
        EXPECT_NEAR(dashes[i].second.x, expected[i].second.x, 1e-4) << i;
        EXPECT_NEAR(dashes[i].second.y, expected[i].second.y, 1e-4) << i;
    }
    // A rectangle without width has no outline to draw, even though its height is not zero.
    EXPECT_TRUE(pl::outline_dashes({{0, 0}, {0, 10}}, 8.0f, 6.0f).empty());
}

TEST(PlaylistPanelRules, ATabCountsItsTrackRowsOnly) {
    ks_library::playlist::Playlist playlist;
    EXPECT_EQ(pl::track_rows(playlist), 0u);
    // Four entries, two of them headings: the count is of tracks and not of entries.
    playlist.insert_entries(0, {EntryData::label("Side A"), EntryData::track(1),
                                EntryData::track(2), EntryData::label("Side B")});
    EXPECT_EQ(pl::track_rows(playlist), 2u);
    EXPECT_EQ(pl::tab_width(50.0f, 14.0f), 110.0f);
}

// The strip's counts are kept from frame to frame: each follows its tab's
// rows through a change of rows (a new revision), a tab closed before it
// and a tab opened in its place.
TEST(PlaylistPanelRules, TheKeptTrackCountsFollowEachTabsRows) {
    std::vector<PlaylistTab> tabs(2);
    tabs[0].playlist.id = 1;
    tabs[1].playlist.id = 2;
    tabs[0].playlist.insert_entries(
        0, {EntryData::track(1), EntryData::label("Side B"), EntryData::track(2)});
    // Both lists start empty and go back in with each call. The first call has to bring them to
    // the number of tabs, and later calls work on what the one before left there.
    std::vector<std::size_t> counts;
    std::vector<pl::RowsStamp> stamps;
    pl::keep_track_rows(tabs, 0, counts, stamps);
    EXPECT_EQ(counts, (std::vector<std::size_t>{2, 0}));
    // A second call with nothing changed must leave the counts as they are.
    pl::keep_track_rows(tabs, 0, counts, stamps);
    EXPECT_EQ(counts, (std::vector<std::size_t>{2, 0}));

    // Rows added to a tab already counted: its kept 0 has to become 1 while the other tab's 2
    // stays.
    tabs[1].playlist.insert_entries(0, {EntryData::track(3)});
    pl::keep_track_rows(tabs, 1, counts, stamps);
    EXPECT_EQ(counts, (std::vector<std::size_t>{2, 1}));

    // Closing the first tab moves the second to index 0. Its count of 1 must come with it; a count
    // kept by position alone would still show the closed tab's 2.
    tabs.erase(tabs.begin());
    pl::keep_track_rows(tabs, 1, counts, stamps);
    EXPECT_EQ(counts, (std::vector<std::size_t>{1}));

    // The new tab takes index 0 and pushes the other back to index 1. A heading is not a track, so
    // its count is 0, which differs from the 1 that was kept at that index before.
    PlaylistTab opened;
    opened.playlist.id = 3;
    opened.playlist.insert_entries(0, {EntryData::label("Only a heading")});
    tabs.insert(tabs.begin(), std::move(opened));
    pl::keep_track_rows(tabs, 1, counts, stamps);
    EXPECT_EQ(counts, (std::vector<std::size_t>{0, 1}));
}

// --- the panel -------------------------------------------------------------------

// A file dialog that answers at once with nothing; the test hands the
// pending dialog its answer itself.
class PanelNoAnswer final : public files::DialogBackend {
  public:
    std::optional<files::DialogPaths> show(const files::DialogRequest&,
                                           files::DialogKind) const override {
        // An optional that holds an empty DialogPaths, so the caller gets an answer without paths
        // and not a missing answer.
        return files::DialogPaths{};
    }
};

// The tab bar over a whole application, with three tabs: "Playlist 1" with tracks 1 to 4, "Road
// trip" with a heading and tracks 5 and 6, and "Empty". The helpers find widgets by what the last
// frame described, so after a change to the model a frame has to be drawn before a position is
// looked up. Positions taken earlier go stale once tabs move or scroll.
struct TabBarRig : ::testing::Test, ks_test::app::AppWorld {
    ks_test::UiFixture ui{{WIDTH, HEIGHT}};
    std::vector<std::uint64_t> first_rows;

    // The dialog backend is replaced before the first frame. The tracks go straight into the track
    // map and no files are written for them; the tests recognise their rows by file name (t1.mp3)
    // and not by title.
    TabBarRig() {
        app->dialog_backend = std::make_shared<PanelNoAnswer>();
        for (std::int64_t id = 1; id <= 8; ++id) {
            ks_library::Track t;
            t.id = id;
            t.path = dir.path() / "music" / fmt::format("t{}.mp3", id);
            t.meta.title = fmt::format("Song {}", id);
            t.meta_state = 1;
            app->track_map.insert(std::move(t));
        }
        auto& p = model();
        // The application already has its first tab here, so the tracks go to index 0 and the two
        // calls of new_tab make indices 1 and 2.
        first_rows = p.insert_tracks(0, 0, {1, 2, 3, 4});
        const auto road = p.new_tab("Road trip");
        p.tabs[*road].playlist.insert_entries(
            0, {EntryData::label("Side A"), EntryData::track(5), EntryData::track(6)});
        p.new_tab("Empty");
        // Every test starts on the first tab with nothing selected. The drop tests drag a single
        // row and expect just that row to arrive, so no selection may be left over from the
        // insert.
        p.active_tab = 0;
        p.tabs[0].selected.clear();
        // The tests look up tabs and rows before drawing anything themselves, so the strip and the
        // table must have been drawn once the tabs are in place.
        frames(2);
    }

    // The content of each frame. All helpers draw through this one function, so the strip is the
    // same whichever of them advances the interface.
    void draw(gui::Ui& u) {
        pl::show_tab_bar(*app, u);
        if (notices) kestruneplayer::ui::dock::show_toasts(*app, u.ctx());
    }
    // The notice stack drawn too.
    bool notices = false;
    void frames(int n) {
        for (int i = 0; i < n; ++i) ui.frame([this](gui::Ui& u) { draw(u); });
    }
    // The first widget of the last frame with this label and kind, or null. The kind matters: a
    // tab's name is a Label, while menu items and "+" are Buttons. The pointer refers to that
    // frame's list, so read it before the next frame is drawn.
    const gui::WidgetInfo* described(std::string_view label, gui::WidgetKind kind) {
        for (const auto& w : ui.ctx().described())
            if (w.label == label && w.kind == kind) return &w;
        return nullptr;
    }
    // Where the tab of this name was drawn in the last frame.
    gui::Rect tab_rect(std::string_view name) {
        // A missing tab fails the test but does not end it, as a function with a result cannot use
        // ASSERT. The empty rectangle keeps the caller from following a null pointer.
        const auto* w = described(name, gui::WidgetKind::Label);
        EXPECT_NE(w, nullptr) << name;
        return w ? w->rect : gui::Rect{};
    }
    gui::Pos2 tab_at(std::string_view name) { return tab_rect(name).center(); }
    gui::Pos2 close_of(std::string_view name) {
        // All close buttons carry the same label, so the right one is found by position: its
        // centre lies within the tab's rectangle.
        const gui::Rect tab = tab_rect(name);
        for (const auto& w : ui.ctx().described())
            if (w.label == "\u00D7" && tab.contains(w.rect.center())) return w.rect.center();
        ADD_FAILURE() << "no close button on " << name;
        return {};
    }
    gui::Pos2 plus_at() {
        const auto* w = described("+", gui::WidgetKind::Button);
        EXPECT_NE(w, nullptr);
        return w ? w->rect.center() : gui::Pos2{};
    }
    // A click, then a frame drawn after what it asked for.
    void click(gui::Pos2 at) {
        // Input is handled while a frame is drawn, so widgets placed before the handler ran still
        // show the old state. The extra frame lets the lookups that follow see the new one.
        ui.click(at, [this](gui::Ui& u) { draw(u); });
        frames(1);
    }
    void double_click(gui::Pos2 at) {
        // The first click is complete and has its usual effect, such as selecting the tab. The
        // second press comes at the same point without a move in between.
        click(at);
        ui.press();
        frames(1);
        ui.release();
        frames(1);
    }
    void right_click(gui::Pos2 at) {
        ui.pause([this](gui::Ui& u) { draw(u); });
        // The pointer gets a frame of its own before the press, so that the widget is already
        // hovered when the button goes down. Button 1 is the right one in ImGui. The two frames
        // after the release give the menu time to be drawn, so that choose can find its items.
        ui.move_to(at);
        frames(1);
        ui.press(1);
        frames(1);
        ui.release(1);
        frames(2);
    }
    // Clicks the menu item of this label drawn in the last frame.
    void choose(std::string_view label) {
        // The menu must have been drawn in the last frame. ASSERT leaves this helper alone and not
        // the calling test, which then goes on to its own checks.
        const auto* w = described(label, gui::WidgetKind::Button);
        ASSERT_NE(w, nullptr) << label;
        click(w->rect.center());
    }
    void key(ImGuiKey k) {
        // Down and up are seen by different frames; both before a single frame could leave the
        // press unnoticed.
        ui.key(k, true);
        frames(1);
        ui.key(k, false);
        frames(1);
    }
    void escape() {
        // Escape goes in by two ways, as an event of the platform layer and as ImGui's own key
        // state. Both are set before the same frame, so code that listens to either one sees it.
        gui::push_key_event(ui.ctx(), {.key = gui::KEY_ESCAPE, .physical = gui::KEY_ESCAPE});
        key(ImGuiKey_Escape);
    }
    void select_all() {
        // Ctrl stays down over both frames of the A key, so the shortcut is complete when the
        // press is handled.
        ui.ctrl(true);
        key(ImGuiKey_A);
        ui.ctrl(false);
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& t : model().tabs) out.push_back(t.playlist.name);
        return out;
    }
    std::vector<std::string> stored_names() {
        // Changes reach the database after the model has them. Without waiting for the writes this
        // would read the names or the order from before the change.
        settle_writes();
        std::vector<std::string> out;
        auto loaded = app->library_db->load_playlists();
        EXPECT_TRUE(loaded);
        if (loaded)
            for (const auto& s : *loaded) out.push_back(s.name);
        return out;
    }
    // The middle of display row d of the active tab's table.
    gui::Pos2 row_at(std::size_t d) {
        // The rectangles were recorded when the table was last drawn, so d counts the rows as
        // shown and the tab must have been drawn while active. A row that is not there fails the
        // test and gives the origin instead of reading past the end.
        const auto& drawn = kestruneplayer::ui::views(*app).frame_state.drop_rows;
        EXPECT_LT(d, drawn.size());
        if (d >= drawn.size()) return {};
        return {200.0f, (drawn[d].top + drawn[d].bottom) / 2.0f};
    }
    // Presses on `from` and carries the pointer to `to` in steps, holding on.
    void drag_to(gui::Pos2 from, gui::Pos2 to) {
        ui.press_and_carry(from, to, [this](gui::Ui& u) { draw(u); });
    }
    void let_go() {
        // Shift is let go after the frames that handle the drop. Released earlier, a move would
        // turn into a copy.
        ui.release();
        frames(2);
        ui.shift(false);
    }
    std::vector<std::string> rows(std::size_t tab) { return AppWorld::rows(tab); }
};

TEST_F(TabBarRig, AClickActivatesATabAndItsCloseButtonClosesItWithoutActivatingIt) {
    EXPECT_EQ(names(), (std::vector<std::string>{"Playlist 1", "Road trip", "Empty"}));
    // The fixture's click is used directly, as the helper's extra frame would already have
    // answered the request for a repaint that is checked below.
    ui.click(tab_at("Road trip"), [this](gui::Ui& u) { draw(u); });
    EXPECT_EQ(model().active_tab, 1u);
    EXPECT_EQ(ui.ctx().repaint_delay(), std::optional<double>(0.0))
        << "the strip drawn before the click shows it in the next frame, without input";
    frames(1);
    click(tab_at("Playlist 1"));
    EXPECT_EQ(model().active_tab, 0u);

    // The closed tab lies behind the active one, so the active index stays valid without a change,
    // and a wrong selection by the click would show as another index.
    click(close_of("Road trip"));
    EXPECT_EQ(names(), (std::vector<std::string>{"Playlist 1", "Empty"}));
    EXPECT_EQ(model().active_tab, 0u) << "the close button selects nothing";
    EXPECT_EQ(stored_names(), (std::vector<std::string>{"Playlist 1", "Empty"}));

    click(plus_at());
    // Two tabs are left, and the new one is called "Playlist 3" although there is no "Playlist 2".
    EXPECT_EQ(names(), (std::vector<std::string>{"Playlist 1", "Empty", "Playlist 3"}));
    EXPECT_EQ(model().active_tab, 2u);
}

TEST_F(TabBarRig, ADoubleClickRenamesEnterAndAClickElsewhereKeepTheNameEscapeDoesNot) {
    double_click(tab_at("Road trip"));
    EXPECT_EQ(model().active_tab, 1u) << "the first click selected it";
    ASSERT_TRUE(model().tabs[1].rename);
    // The editor starts from the current name.
    EXPECT_EQ(*model().tabs[1].rename, "Road trip");
    EXPECT_EQ(described("Road trip", gui::WidgetKind::Label), nullptr)
        << "a tab being renamed shows the editor in place of the tab";
    // The editor is drawn before keys are sent, so that they reach it. Selecting everything first
    // makes the typed text replace the old name instead of joining it.
    frames(2);
    select_all();
    ui.type("  Night drive ");
    frames(1);
    key(ImGuiKey_Enter);
    EXPECT_FALSE(model().tabs[1].rename);
    EXPECT_EQ(names()[1], "Night drive") << "stored without the blanks";
    EXPECT_EQ(stored_names()[1], "Night drive");

    // Escape keeps the old name, whatever was typed.
    double_click(tab_at("Night drive"));
    frames(2);
    ui.type("xyz");
    frames(1);
    escape();
    EXPECT_FALSE(model().tabs[1].rename);
    EXPECT_EQ(names()[1], "Night drive");

    // A name of blanks keeps the old one.
    double_click(tab_at("Night drive"));
    frames(2);
    select_all();
    ui.type("   ");
    frames(1);
    key(ImGuiKey_Enter);
    EXPECT_EQ(names()[1], "Night drive");

    // A click elsewhere ends the rename and keeps what was typed.
    double_click(tab_at("Empty"));
    frames(2);
    select_all();
    ui.type("Later");
    frames(1);
    // A point at the far right of the strip's own row, well away from the three tabs.
    click({WIDTH - 20.0f, 10.0f});
    EXPECT_FALSE(model().tabs[2].rename);
    EXPECT_EQ(names()[2], "Later");
    EXPECT_EQ(stored_names()[2], "Later");
}

// A rename the library refuses: the tab shows the new name at once, then,
// once the write has failed, its old name again with a notice saying why.
TEST_F(TabBarRig, ARenameTheLibraryRefusesGoesBackWithANotice) {
    notices = true;
    // The trigger aborts each update of the playlists table with this text, which then turns up at
    // the end of the notice. It is made over a second connection, so the application's own write
    // runs into it as it would into a real failure.
    ASSERT_TRUE(other_connection().execute(
        "CREATE TRIGGER refuse BEFORE UPDATE ON playlists BEGIN SELECT RAISE(ABORT, 'the disk is full'); END"));
    double_click(tab_at("Road trip"));
    frames(2);
    select_all();
    ui.type("Night drive");
    frames(1);
    key(ImGuiKey_Enter);
    // The label changes before the write has an outcome, and no notice may appear yet.
    EXPECT_NE(described("Night drive", gui::WidgetKind::Label), nullptr) << "shown at once";
    EXPECT_TRUE(app->toast_list.empty());
    // Waits until the refused write has been answered; the frames after it draw the name put back
    // and the notice.
    settle_writes();
    frames(2);
    EXPECT_NE(described("Road trip", gui::WidgetKind::Label), nullptr);
    EXPECT_EQ(described("Night drive", gui::WidgetKind::Label), nullptr);
    EXPECT_NE(described("Could not rename the tab: database error: the disk is full", gui::WidgetKind::Label),
              nullptr);
    EXPECT_EQ(stored_names()[1], "Road trip");
}

TEST_F(TabBarRig, TheTabMenuMovesATabSavesTheOrderAndLeavesTheEndsAlone) {
    right_click(tab_at("Road trip"));
    // The menu is looked up as a window because the list of described widgets covers the whole
    // frame; its rectangle tells the menu's buttons from others.
    const ImGuiWindow* menu = ks_test::top_window(ImGuiWindowFlags_Popup);
    ASSERT_NE(menu, nullptr);
    std::vector<std::string> items;
    // The menu's buttons (the strip's "×" and "+" lie under it).
    for (const auto& w : ui.ctx().described())
        if (w.kind == gui::WidgetKind::Button && w.label != "\u00D7" && w.label != "+" &&
            ks_test::window_rect(menu).Contains(ImVec2{w.rect.center().x, w.rect.center().y}))
            items.push_back(w.label);
    EXPECT_EQ(items, (std::vector<std::string>{"Rename", "Move left", "Move right", "Close",
                                               "Export with the music\u2026",
                                               "Export for Traktor (.nml)\u2026", "MIDI learn"}));
    choose("Move right");
    // "Road trip" goes from index 1 to 2 and becomes active, although tab 0 was active when its
    // menu was opened.
    EXPECT_EQ(names(), (std::vector<std::string>{"Playlist 1", "Empty", "Road trip"}));
    EXPECT_EQ(model().active_tab, 2u) << "the moved tab is active";
    EXPECT_EQ(stored_names(), names());

    // The ends: the stored order is turned round first, so a write would show.
    ASSERT_TRUE(other_connection().execute("UPDATE playlists SET position = 10 - position"));
    // Subtracting from 10 reverses any order: positions 0, 1, 2 would become 10, 9, 8. The stored
    // order now differs from the tabs on screen, so even a write that saves the unchanged tab
    // order would be noticed.
    const std::vector<std::string> reversed{"Road trip", "Empty", "Playlist 1"};
    ASSERT_EQ(stored_names(), reversed);
    right_click(tab_at("Playlist 1"));
    choose("Move left");
    right_click(tab_at("Road trip"));
    choose("Move right");
    EXPECT_EQ(names(), (std::vector<std::string>{"Playlist 1", "Empty", "Road trip"}));
    // A move that cannot happen does not activate its tab either: "Playlist 1" was asked to move
    // first and tab 2 is still active.
    EXPECT_EQ(model().active_tab, 2u);
    EXPECT_EQ(stored_names(), reversed) << "nothing written";

    right_click(tab_at("Empty"));
    choose("Rename");
    ASSERT_TRUE(model().tabs[1].rename);
    EXPECT_EQ(*model().tabs[1].rename, "Empty");
}

TEST_F(TabBarRig, ATabAndPlusLearnTheirMidiControlsFromTheirMenus) {
    using ks_core::settings::MidiTarget;
    using ks_core::settings::MidiTargetKind;
    // The target names the tab by its index in the strip, here 1 for "Road trip".
    const MidiTarget road = MidiTarget::of(MidiTargetKind::Tab, 1);
    right_click(tab_at("Road trip"));
    choose("MIDI learn");
    EXPECT_EQ(app->midi->dispatch.learn_target(), road);
    EXPECT_EQ(model().active_tab, 0u) << "learning leaves the tabs as they are";

    // Mapped: the tab is marked and its menu can forget it.
    app->midi->dispatch.cancel_learn();
    // The mapping is put into the settings directly, as no device sends anything here. The menu
    // finds it by its target.
    ks_core::settings::MidiMapping m;
    m.port = "Pad";
    m.target = road;
    app->settings.midi.mappings.push_back(m);
    right_click(tab_at("Road trip"));
    choose("Forget MIDI mapping");
    // Forgetting takes the mapping out of the settings themselves, not just off the tab's mark.
    EXPECT_TRUE(app->settings.midi.mappings.empty());

    right_click(plus_at());
    choose("MIDI learn");
    // The target for "+" needs no index. The menu belongs to the right button, so opening it must
    // not count as a click on "+".
    EXPECT_EQ(app->midi->dispatch.learn_target(), MidiTarget::of(MidiTargetKind::NewTab));
    EXPECT_EQ(names().size(), 3u) << "no tab was made";
}

// MIDI can reach the first 256 tabs: the 257th tab's menu has no MIDI items.
TEST_F(TabBarRig, TabsFromThe257thOnHaveNoMidiItemsInTheirMenu) {
    while (model().tabs.size() < 257) model().new_tab(fmt::format("T{}", model().tabs.size()));
    // The rig has three tabs, so the added ones are T3 to T256 and each number equals the tab's
    // index.
    frames(2);
    // The two sides of the limit: index 255 is the 256th tab and the last with MIDI items, index
    // 256 the first without.
    for (const std::size_t index : {std::size_t{255}, std::size_t{256}}) {
        // Making the tab active scrolls it into view; among 257 tabs it could not be clicked
        // otherwise.
        model().active_tab = index;
        frames(3);
        right_click(tab_at(fmt::format("T{}", index)));
        EXPECT_TRUE(described("Rename", gui::WidgetKind::Button)) << index;
        EXPECT_EQ(described("MIDI learn", gui::WidgetKind::Button) != nullptr, index < 256) << index;
        click({20.0f, 300.0f});  // beside the menu: it closes
        ASSERT_FALSE(described("Rename", gui::WidgetKind::Button));
    }
}

// Many tabs opened at once, one of them made active: it comes into view,
// and the strip stays where the wheel takes it afterwards.
TEST_F(TabBarRig, ATabMadeActiveAmongManyOpenedAtOnceComesIntoView) {
    // Starting from three tabs, the names again match the indices, so T40 is the tab made active
    // below.
    for (int i = 0; i < 60; ++i) model().new_tab(fmt::format("T{}", model().tabs.size()));
    model().active_tab = 40;
    frames(3);
    const gui::Rect shown = tab_rect("T40");
    EXPECT_GE(shown.min.x, 0.0f);
    EXPECT_LE(shown.max.x, WIDTH);
    // The wheel acts on what lies under the pointer, so the pointer is put over the strip first.
    ui.move_to({300.0f, 10.0f});
    frames(1);
    ui.wheel(-1.0f);
    frames(2);
    EXPECT_EQ(tab_rect("T40").min.x, shown.min.x - 50.0f) << "the wheel moved it on";
}

TEST_F(TabBarRig, DraggingATabChangesNeitherTheOrderNorTheActiveTab) {
    // The active tab is dragged onto another one, so a release that counted as a click would show
    // by activating "Empty".
    drag_to(tab_at("Playlist 1"), tab_at("Empty"));
    let_go();
    EXPECT_EQ(names(), (std::vector<std::string>{"Playlist 1", "Road trip", "Empty"}));
    EXPECT_EQ(model().active_tab, 0u);
}

TEST_F(TabBarRig, RowsHeldOverATabOpenItAfterSixTenthsOfASecondOnTheClock) {
    // The position is taken before the drag, while the tabs are at rest.
    const gui::Pos2 road = tab_at("Road trip");
    drag_to(row_at(1), road);
    EXPECT_EQ(model().active_tab, 0u);
    EXPECT_EQ(ui.ctx().repaint_delay(), std::optional<double>(0.1))
        << "a frame follows without input";
    // The application's clock is moved by hand and stands still during the drag, so the wait
    // starts at the present value. 599 ms and then 1 ms meet the limit of the rule exactly.
    clock->at += 599ms;
    frames(1);
    EXPECT_EQ(model().active_tab, 0u);
    clock->at += 1ms;
    frames(1);
    EXPECT_EQ(model().active_tab, 1u) << "the pointer did not move";

    // On to a third tab: its wait starts over.
    ui.move_to(tab_at("Empty"));
    // This frame starts the new hold. The 500 ms that follow would be more than enough if the time
    // spent over the second tab still counted; the next 100 ms complete the 600.
    frames(1);
    clock->at += 500ms;
    frames(1);
    EXPECT_EQ(model().active_tab, 1u);
    clock->at += 100ms;
    frames(1);
    EXPECT_EQ(model().active_tab, 2u);

    // Let go away from the tabs: nothing is dropped, the spring is gone.
    ui.move_to({WIDTH - 20.0f, 10.0f});
    frames(1);
    let_go();
    // A hold left behind would carry its old start time into the next drag.
    EXPECT_FALSE(kestruneplayer::ui::views(*app).playlist_table.spring);
    EXPECT_EQ(rows(1), (std::vector<std::string>{"[Side A]", "t5.mp3", "t6.mp3"}));
    EXPECT_TRUE(rows(2).empty());
}

TEST_F(TabBarRig, RowsDroppedOnATabGoToItsEndAndWithShiftTheyMove) {
    drag_to(row_at(0), tab_at("Road trip"));
    let_go();
    // The drop itself activates the tab: the clock has not moved, so the spring cannot have opened
    // it.
    EXPECT_EQ(model().active_tab, 1u);
    EXPECT_EQ(rows(1), (std::vector<std::string>{"[Side A]", "t5.mp3", "t6.mp3", "t1.mp3"}));
    EXPECT_EQ(rows(0).size(), 4u) << "copied";

    // The drop left the other tab active, and row_at reads the rows of the table now shown.
    click(tab_at("Playlist 1"));
    drag_to(row_at(3), tab_at("Road trip"));
    // Shift goes down when the drag is already under way, so what counts is its state at the drop
    // and not at the press.
    ui.shift(true);
    frames(1);
    let_go();
    EXPECT_EQ(rows(1).back(), "t4.mp3");
    EXPECT_EQ(rows(0), (std::vector<std::string>{"t1.mp3", "t2.mp3", "t3.mp3"})) << "moved";

    // Over their own tab the rows ask for nothing.
    click(tab_at("Playlist 1"));
    drag_to(row_at(0), tab_at("Playlist 1"));
    let_go();
    // A copy onto the own tab would make four rows here.
    EXPECT_EQ(rows(0).size(), 3u);
}

TEST_F(TabBarRig, RowsDroppedOnPlusMakeACopyTabNamedAfterTheirTab) {
    drag_to(row_at(2), plus_at());
    let_go();
    EXPECT_EQ(names().back(), "Playlist 1 (copy)");
    EXPECT_EQ(model().active_tab, 3u);
    // The name speaks of a copy of the tab, but the new tab gets just the dragged row.
    EXPECT_EQ(rows(3), (std::vector<std::string>{"t3.mp3"}));
}

TEST_F(TabBarRig, TheWheelOverTheStripScrollsItSideways) {
    // Enough long names to make the strip wider than its space; without overflow there would be
    // nothing to scroll.
    for (int i = 0; i < 12; ++i) model().new_tab(fmt::format("A long tab name {}", i));
    model().active_tab = 0;
    frames(3);
    const float before = tab_rect("Playlist 1").min.x;
    ui.move_to({300.0f, 10.0f});
    frames(1);
    ui.wheel(-1.0f);
    frames(1);
    EXPECT_EQ(tab_rect("Playlist 1").min.x, before - 50.0f) << "a notch is 50 points";
    // Three notches back are 150 points, but just 50 had been scrolled, so the strip stops at its
    // start.
    ui.wheel(3.0f);
    frames(1);
    EXPECT_EQ(tab_rect("Playlist 1").min.x, before) << "never before the start";

    // The active tab at the far end comes into view.
    model().active_tab = model().tabs.size() - 1;
    frames(2);
    const gui::Rect last = tab_rect("A long tab name 11");
    EXPECT_GT(last.min.x, 0.0f);
    // The strip ends where the search area begins, at 1000 - 248 = 752 for a tab that is neither
    // sorted nor searched.
    EXPECT_LT(last.max.x, WIDTH - 248.0f);
}

TEST_F(TabBarRig, AnEmptyTabShowsTheBoxAndATabWithRowsItsRowsForWindowDrops) {
    // A reference into the views, so after each frame it shows what that frame recorded.
    const auto& state = kestruneplayer::ui::views(*app).frame_state;
    ASSERT_TRUE(state.playlist_rect);
    EXPECT_EQ(state.drop_rows.size(), 4u);
    // Files dropped on the window are placed by these rectangles, so none may reach beyond the
    // table's own area.
    for (const auto& r : state.drop_rows) {
        EXPECT_GE(r.top, state.playlist_rect->min.y);
        EXPECT_LE(r.bottom, state.playlist_rect->max.y);
    }
    EXPECT_GT(state.playlist_rect->min.y, pl::TAB_HEIGHT);
    EXPECT_LE(state.playlist_rect->max.y, HEIGHT - pl::TOOLBAR_BAR_HEIGHT);

    click(tab_at("Empty"));
    frames(1);
    EXPECT_TRUE(state.drop_rows.empty());
    // ImGui puts the parent's name into that of a child window, hence the search for a part of the
    // name. It also keeps windows of earlier frames in its list, and Active tells which of them
    // were drawn in the last one.
    const ImGuiWindow* zone = nullptr;
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active &&
            std::string_view(w->Name).find("playlist-drop-zone") != std::string_view::npos)
            zone = w;
    ASSERT_NE(zone, nullptr);
    const gui::Rect box = pl::empty_tab_box(*state.playlist_rect);
    // The zone lies 24 points inside the box on each side, so a box 560 wide holds a zone of 512.
    EXPECT_EQ(zone->Pos.x, box.min.x + 24.0f);
    EXPECT_EQ(zone->Size.x, box.width() - 48.0f);
}

// The zone stands for a tab with no rows at all: a search that hides every
// row leaves the (empty) table in its place.
TEST_F(TabBarRig, ATabWhoseRowsTheSearchHidesKeepsItsTableNotTheDropZone) {
    // Looks at the windows of the last frame, so the frames must be drawn between a change and the
    // question.
    const auto zone_drawn = [] {
        for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::string_view(w->Name).find("playlist-drop-zone") != std::string_view::npos)
                return true;
        return false;
    };
    // As the search field does: a new search drops the tab's view.
    model().tabs[0].search = "no song is called this";
    model().tabs[0].view.reset();
    frames(2);
    EXPECT_FALSE(zone_drawn()) << "every row hidden by the search";
    EXPECT_TRUE(kestruneplayer::ui::views(*app).frame_state.drop_rows.empty()) << "no row is shown";
    // Clearing the search needs the same reset of the view as setting it; the four rows come back
    // unchanged.
    model().tabs[0].search.clear();
    model().tabs[0].view.reset();
    frames(2);
    EXPECT_EQ(kestruneplayer::ui::views(*app).frame_state.drop_rows.size(), 4u);
    click(tab_at("Empty"));
    frames(1);
    EXPECT_TRUE(zone_drawn()) << "a tab without rows";
}

TEST_F(TabBarRig, TheTabMenusExportsOpenTheSaveDialogAndTheExportWindow) {
    right_click(tab_at("Road trip"));
    choose("Export for Traktor (.nml)\u2026");
    ASSERT_TRUE(app->pending_dialog);
    EXPECT_EQ(app->pending_dialog->request.title, "Export the playlist");
    EXPECT_EQ(app->pending_dialog->request.file_name, "Road trip.nml");
    EXPECT_EQ(app->pending_dialog->kind, files::DialogKind::SaveFile);
    // Renamed while the dialog is open: the file keeps the name it had.
    model().commit_rename(1, "Other");
    // Draws the strip with the new name, under which the tab is looked up further down.
    frames(1);
    const fs::path out = dir.path() / "road.nml";
    files::finish_dialog(*app, {out});
    // The file is written on a task of the application; the pump reports it.
    ASSERT_TRUE(app->tasks.threads.wait_within(std::chrono::seconds(30)));
    // The task has ended, but its outcome is taken in on this thread, as the application's loop
    // would do it.
    kestruneplayer::app::run_finished_tasks(*app);
    ASSERT_TRUE(fs::exists(out));
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // The playlist inside the file also carries the name from when the dialog was opened, like the
    // proposed file name.
    EXPECT_NE(text.find("Road trip"), std::string::npos);

    right_click(tab_at("Other"));
    choose("Export with the music\u2026");
    // This export opens a window of the application itself and not a file dialog.
    EXPECT_TRUE(std::holds_alternative<kestruneplayer::ui::Dialog::Export>(app->dialog.value));
}

// --- the playlist file dialogs ------------------------------------------------------

TEST_F(TabBarRig, TheImportDialogsReadIntoThisTabOrIntoNewTabs) {
    // This calls the fixture's helper that makes files, while files:: below is the namespace
    // alias: a name before :: is never looked up as a function.
    const auto songs = files("music", {"a.mp3", "b.mp3"});
    const fs::path m3u = dir.path() / "mix.m3u";
    // The stream is a temporary that closes at the end of the statement, so the list is complete
    // on disk before the import reads it.
    std::ofstream(m3u) << songs[0].string() << "\n" << songs[1].string() << "\n";

    kestruneplayer::playlist_files::ask_import_file(*app, true);
    ASSERT_TRUE(app->pending_dialog);
    EXPECT_EQ(app->pending_dialog->request.title, "Import a playlist into this tab");
    EXPECT_EQ(app->pending_dialog->request.filters,
              (std::vector<files::DialogFilter>{
                  {"Playlists (M3U, M3U8, PLS, Traktor NML)", {"m3u", "m3u8", "pls", "nml"}}}));
    EXPECT_EQ(app->pending_dialog->kind, files::DialogKind::OpenFile);
    // The first tab was active when the dialog was asked for. The rows land in tab 2, so "this
    // tab" means the one active when the answer comes.
    model().active_tab = 2;
    files::finish_dialog(*app, {m3u});
    // Two stages in this order: the task reads the list, and what it found then goes to the
    // background jobs that add the tracks.
    finish_tasks();
    settle_imports();
    EXPECT_EQ(rows(2), (std::vector<std::string>{"a.mp3", "b.mp3"}));
    EXPECT_EQ(names().size(), 3u);

    kestruneplayer::playlist_files::ask_import_file(*app, false);
    ASSERT_TRUE(app->pending_dialog);
    EXPECT_EQ(app->pending_dialog->request.title, "Open a playlist");
    files::finish_dialog(*app, {m3u});
    finish_tasks();
    settle_imports();
    EXPECT_EQ(names().size(), 4u);
    EXPECT_EQ(rows(3), (std::vector<std::string>{"a.mp3", "b.mp3"}));

    kestruneplayer::playlist_files::ask_import_file(*app, true);
    // An empty answer stands for a cancelled dialog: no tab is made and nothing is read.
    files::finish_dialog(*app, {});
    finish_tasks();
    EXPECT_EQ(names().size(), 4u) << "cancelled";
    // There are four tabs, so index 9 has no playlist to export and no dialog may open for it.
    kestruneplayer::playlist_files::ask_export_file(*app, 9);
    EXPECT_FALSE(app->pending_dialog) << "no such tab";
}

}  // namespace
