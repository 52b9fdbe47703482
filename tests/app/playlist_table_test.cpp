// The playlist table in headless frames over an application object, driven
// by synthetic pointer and keys: header clicks cycle the tab's sort, handle
// drags store whole-number widths, Alt+click edits a tag inline (Enter
// commits, Escape cancels), a double click plays the row, and a dragged row
// lands before or after the row it is dropped on.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/stems/jobs.hpp"
#include "app/ui/playlist/rows.hpp"
#include "app/ui/views.hpp"
#include "app/ui/playlist/header.hpp"
#include "app/ui/playlist/table.hpp"
#include "app/midi/midi_side.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app_fixture.hpp"
#include "drawn_glyphs.hpp"
#include "common/ui_fixture.hpp"
#include "platform/gui/key_events.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace pl = kestruneplayer::ui::playlist;
using kestruneplayer::tabs::SortDirection;
using kestruneplayer::tabs::SortKey;
using ks_core::settings::PlaylistColumn;

constexpr float WIDTH = 1000.0f;
constexpr float HEIGHT = 600.0f;

// Artist and Rating at their default widths (190, 80) in 1000 points: the
// number column 0-44, Title 58-662, Artist 676-866, Rating 880-960, status
// 974-1000; the header 22 points high.
constexpr float TITLE_X = 100.0f;
constexpr float ARTIST_X = 700.0f;
constexpr float RATING_X = 900.0f;
constexpr float HEADER_Y = 11.0f;

struct TableRig : ::testing::Test, ks_test::app::AppWorld {
    ks_test::UiFixture ui{{WIDTH, HEIGHT}};
    std::vector<std::uint64_t> rows;

    TableRig() {
        app->settings.ui.columns = {PlaylistColumn::Rating, PlaylistColumn::Artist};
        std::vector<std::int64_t> ids;
        for (std::int64_t id = 1; id <= 6; ++id) {
            EXPECT_TRUE(other_connection().execute(
                fmt::format("INSERT INTO tracks (id, path) VALUES ({0}, '/m/t{0}.mp3')", id)));
            ks_library::Track t;
            t.id = id;
            t.path = fmt::format("/m/t{}.mp3", id);
            t.meta.title = fmt::format("Song {}", id);
            t.meta.artist = fmt::format("Artist {}", 7 - id);
            t.meta.rating = static_cast<std::uint8_t>(1 + id % 5);
            t.meta_state = 1;
            app->track_map.insert(std::move(t));
            ids.push_back(id);
        }
        rows = model().insert_tracks(model().active_tab, 0, ids);
        frames(2);
    }
    kestruneplayer::tabs::PlaylistTab& tab() { return model().tabs[model().active_tab]; }
    void frames(int n) {
        for (int i = 0; i < n; ++i) ui.frame([this](gui::Ui& u) { pl::show_table(*app, u); });
    }
    void draw(gui::Ui& u) { pl::show_table(*app, u); }
    void click(gui::Pos2 at) {
        ui.click(at, [this](gui::Ui& u) { draw(u); });
    }
    // The middle of display row d, from where the table drew it last.
    gui::Pos2 row_at(std::size_t d, float x = TITLE_X, float dy = 0.0f) {
        const auto& drawn = kestruneplayer::ui::views(*app).frame_state.drop_rows;
        EXPECT_LT(d, drawn.size());
        return {x, (drawn[d].top + drawn[d].bottom) / 2.0f + dy};
    }
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (const auto& e : tab().playlist.entries) {
            const auto& t = std::get<ks_library::EntryData::LibraryTrack>(e.data.value);
            out.push_back(*app->track_map.get(t.track_id)->meta.title);
        }
        return out;
    }
    // Presses at `from`, moves in steps to `to` and lets go there.
    void drag(gui::Pos2 from, gui::Pos2 to) {
        ui.press_and_carry(from, to, [this](gui::Ui& u) { draw(u); });
        ui.release();
        frames(1);
    }
};

std::vector<std::string>& drawn_texts() {
    static std::vector<std::string> texts;
    return texts;
}

void note_drawn(std::string_view text, std::string_view) {
    drawn_texts().emplace_back(text);
}

// A track without a title of its own shows its file's name, frame after
// frame, and the new name once its file is renamed.
TEST_F(TableRig, ARowWithoutATitleShowsItsFileNameAndFollowsARename) {
    ks_library::Track t = *app->track_map.get(1);
    t.meta.title.reset();
    app->track_map.insert(t);
    gui::set_text_drawn_hook(&note_drawn);
    const auto drawn_after_frame = [&](std::string_view text) {
        drawn_texts().clear();
        frames(1);
        return std::ranges::count(drawn_texts(), text);
    };
    EXPECT_EQ(drawn_after_frame("t1"), 1);
    EXPECT_EQ(drawn_after_frame("t1"), 1);
    t.path = "/m/Renamed one.flac";
    app->track_map.insert(t);
    EXPECT_EQ(drawn_after_frame("Renamed one"), 1);
    EXPECT_EQ(std::ranges::count(drawn_texts(), "t1"), 0);
    EXPECT_EQ(drawn_after_frame("Renamed one"), 1);
    gui::set_text_drawn_hook(nullptr);
}

TEST_F(TableRig, HeaderClicksCycleTheSortAndAnotherColumnStartsOver) {
    struct Step {
        float x;
        SortKey key;
        SortDirection direction;
    };
    const std::vector<Step> steps{
        {RATING_X, SortKey::Rating, SortDirection::Descending},
        {RATING_X, SortKey::Rating, SortDirection::Ascending},
        {RATING_X, SortKey::Rating, SortDirection::Unsorted},
        {ARTIST_X, SortKey::Artist, SortDirection::Ascending},
        {ARTIST_X, SortKey::Artist, SortDirection::Descending},
        {TITLE_X, SortKey::Title, SortDirection::Ascending},
        {TITLE_X, SortKey::Title, SortDirection::Descending},
        {TITLE_X, SortKey::Title, SortDirection::Unsorted},
        {TITLE_X, SortKey::Title, SortDirection::Ascending},
    };
    for (const auto& s : steps) {
        click({s.x, HEADER_Y});
        EXPECT_EQ(tab().sort_key, s.key) << s.x;
        EXPECT_EQ(tab().sort_direction, s.direction) << s.x;
    }
    // The rows follow: artist descending puts "Artist 6" (Song 1) first.
    click({ARTIST_X, HEADER_Y});
    click({ARTIST_X, HEADER_Y});
    frames(1);
    ASSERT_TRUE(tab().view);
    EXPECT_EQ(tab().playlist.entries[tab().view->positions.front()].row_id, rows[0]);
    EXPECT_FALSE(app->settings_changed) << "sorting is the tab's, not a setting";
}

TEST_F(TableRig, TheHeaderMenuLearnsTheListsFourMidiControls) {
    using ks_core::settings::MidiTarget;
    using ks_core::settings::MidiTargetKind;
    const auto right_click = [&](gui::Pos2 at) {
        ui.move_to(at);
        frames(1);
        ui.press(1);
        frames(1);
        ui.release(1);
        frames(1);
    };
    const auto item = [&](const std::string& label) -> std::optional<gui::Pos2> {
        for (const auto& w : ui.ctx().described())
            if (w.label == label && w.rect.width() > 0.0f) return w.rect.center();
        return std::nullopt;
    };
    for (const MidiTargetKind kind : pl::LIST_TARGETS) {
        const MidiTarget target = MidiTarget::of(kind);
        right_click({TITLE_X, HEADER_Y});
        ASSERT_TRUE(item("Learn: " + target.label())) << target.label();
        EXPECT_FALSE(item("Forget"));
        click(*item("Learn: " + target.label()));
        EXPECT_EQ(app->midi->dispatch.learn_target(), target);
        frames(1);
        EXPECT_FALSE(item("Learn: " + target.label())) << "the menu closed";
    }
    ks_core::settings::MidiMapping m;
    m.target = MidiTarget::of(MidiTargetKind::ListDown);
    app->settings.midi.mappings.push_back(m);
    right_click({TITLE_X, HEADER_Y});
    const auto forget = item("Forget");
    ASSERT_TRUE(forget) << "only the mapped control can be forgotten";
    click(*forget);
    EXPECT_TRUE(app->settings.midi.mappings.empty());
}

// The header's menu: "#" opens nothing, every other cell the same menu; a
// column ticked is appended to the choice, "1m" sets the notation and the
// menu stays open, the widths' reset forgets them and closes it, and
// "Original order" is offered only while the tab is sorted.
TEST_F(TableRig, TheHeaderMenuChoosesColumnsNotationWidthsAndTheTabsOwnOrder) {
    using ks_core::settings::KeyNotation;
    const auto right_click = [&](gui::Pos2 at) {
        ui.move_to(at);
        frames(1);
        ui.press(1);
        frames(1);
        ui.release(1);
        frames(2);
    };
    const auto item = [&](const std::string& label) -> std::optional<gui::WidgetInfo> {
        for (const auto& w : ui.ctx().described())
            if (w.label == label && w.rect.width() > 0.0f) return w;
        return std::nullopt;
    };
    const std::string reset = "Reset the columns' widths";
    right_click({20.0f, HEADER_Y});
    EXPECT_FALSE(item(reset)) << "the number cell has no menu";

    for (const float x : {TITLE_X, ARTIST_X, RATING_X}) {
        right_click({x, HEADER_Y});
        ASSERT_TRUE(item(reset)) << x;
        EXPECT_FALSE(item("Original order")) << "an unsorted tab";
        click({WIDTH - 5.0f, HEIGHT - 5.0f});  // outside the menu
        frames(1);
        ASSERT_FALSE(item(reset)) << x;
    }

    right_click({TITLE_X, HEADER_Y});
    const auto genre = item("Genre");
    ASSERT_TRUE(genre);
    EXPECT_EQ(genre->selected, false);
    click(genre->rect.center());
    EXPECT_EQ(app->settings.ui.columns,
              (std::vector<PlaylistColumn>{PlaylistColumn::Rating, PlaylistColumn::Artist, PlaylistColumn::Genre}));
    EXPECT_TRUE(app->settings_changed);
    frames(1);
    ASSERT_TRUE(item("1m"));
    click(item("1m")->rect.center());
    frames(1);
    EXPECT_EQ(app->settings.ui.key_notation, KeyNotation::OpenKey);
    ASSERT_TRUE(item("1m")) << "the menu stays open";
    EXPECT_EQ(item("1m")->selected, true);
    app->settings.ui.column_widths = {{PlaylistColumn::Artist, 150.0f}};
    click(item(reset)->rect.center());
    frames(1);
    EXPECT_TRUE(app->settings.ui.column_widths.empty());
    EXPECT_FALSE(item(reset)) << "the reset closes the menu";

    app->settings.ui.columns = {PlaylistColumn::Rating, PlaylistColumn::Artist};
    frames(1);
    click({ARTIST_X, HEADER_Y});
    ASSERT_EQ(tab().sort_direction, SortDirection::Ascending);
    right_click({TITLE_X, HEADER_Y});
    ASSERT_TRUE(item("Original order"));
    click(item("Original order")->rect.center());
    EXPECT_EQ(tab().sort_direction, SortDirection::Unsorted);
    EXPECT_EQ(tab().sort_key, SortKey::Artist);
    // The key is kept: the same cell starts over at its first direction.
    click({ARTIST_X, HEADER_Y});
    EXPECT_EQ(tab().sort_direction, SortDirection::Ascending);
}

TEST_F(TableRig, DraggingAHandleStoresWholeNumberWidthsOfEveryShownColumn) {
    // The handle between Title and Artist sits 7 points left of Artist (669).
    drag({669.0f, HEADER_Y}, {699.0f, HEADER_Y});
    auto& widths = app->settings.ui.column_widths;
    EXPECT_EQ(widths.at(PlaylistColumn::Artist), 160.0f) << "Artist gives 30 to the Title column";
    EXPECT_EQ(widths.at(PlaylistColumn::Rating), 80.0f) << "written whole at the drag's start";
    EXPECT_TRUE(app->settings_changed);

    // The pointer moves by whole points; a width with a half (as the plan's
    // shrinking gives them) is stored rounded away from zero. The handle
    // before Rating sits 7 points left of Rating's left edge.
    app->settings_changed = false;
    widths[PlaylistColumn::Artist] = 150.5f;
    frames(1);
    const float rating_handle = WIDTH - 26.0f - 14.0f - 80.0f - 7.0f;
    drag({rating_handle, HEADER_Y}, {rating_handle - 20.0f, HEADER_Y});
    EXPECT_EQ(widths.at(PlaylistColumn::Artist), 131.0f) << "130.5 rounds away from zero";
    EXPECT_EQ(widths.at(PlaylistColumn::Rating), 100.0f);
    for (const auto& [kind, w] : widths) EXPECT_EQ(w, std::round(w));
    EXPECT_TRUE(app->settings_changed);
}

TEST_F(TableRig, DoubleClickOnAHandleForgetsTheWidthsOnBothSides) {
    app->settings.ui.column_widths = {{PlaylistColumn::Artist, 150.0f},
                                      {PlaylistColumn::Rating, 90.0f},
                                      {PlaylistColumn::Album, 120.0f}};
    frames(1);
    const float rating_handle = WIDTH - 26.0f - 14.0f - 90.0f - 7.0f;
    click({rating_handle, HEADER_Y});
    ui.press();
    frames(1);
    ui.release();
    frames(1);
    EXPECT_EQ(app->settings.ui.column_widths,
              (std::map<PlaylistColumn, float>{{PlaylistColumn::Album, 120.0f}}));
}

TEST_F(TableRig, AltClickEditsTheCellUnderTheHeaderSpanEnterCommitsEscapeCancels) {
    ui.io().KeyAlt = true;
    click(row_at(1, ARTIST_X));
    ui.io().KeyAlt = false;
    ASSERT_TRUE(kestruneplayer::ui::views(*app).playlist_table.cell_editor);
    EXPECT_EQ(kestruneplayer::ui::views(*app).playlist_table.cell_editor->row_id, rows[1]);
    EXPECT_EQ(kestruneplayer::ui::views(*app).playlist_table.cell_editor->field, ks_library::meta::TagField::Artist);
    EXPECT_EQ(kestruneplayer::ui::views(*app).playlist_table.cell_editor->edit.text, "Artist 5");
    EXPECT_TRUE(tab().selected.empty()) << "an Alt+click selects nothing";
    frames(2);
    // The field takes the keyboard with its text selected: End goes past it.
    ui.key(ImGuiKey_End, true);
    frames(1);
    ui.key(ImGuiKey_End, false);
    ui.type(" remix");
    frames(1);
    ui.key(ImGuiKey_Enter, true);
    frames(1);
    ui.key(ImGuiKey_Enter, false);
    frames(2);
    EXPECT_FALSE(kestruneplayer::ui::views(*app).playlist_table.cell_editor) << "committed";
    EXPECT_EQ(app->track_map.get(2)->meta.artist, "Artist 5 remix");

    // Escape leaves the tag as it was, whatever was typed.
    ui.io().KeyAlt = true;
    click(row_at(2, TITLE_X));
    ui.io().KeyAlt = false;
    ASSERT_TRUE(kestruneplayer::ui::views(*app).playlist_table.cell_editor);
    EXPECT_EQ(kestruneplayer::ui::views(*app).playlist_table.cell_editor->field, ks_library::meta::TagField::Title);
    frames(2);
    ui.type("xyz");
    frames(1);
    gui::push_key_event(ui.ctx(), {.key = gui::KEY_ESCAPE, .physical = gui::KEY_ESCAPE});
    frames(2);
    EXPECT_FALSE(kestruneplayer::ui::views(*app).playlist_table.cell_editor);
    EXPECT_EQ(app->track_map.get(3)->meta.title, "Song 3");

    // The rating column has no field: no edit begins there.
    ui.io().KeyAlt = true;
    click(row_at(0, RATING_X + 70.0f));
    ui.io().KeyAlt = false;
    EXPECT_FALSE(kestruneplayer::ui::views(*app).playlist_table.cell_editor);
}

// A tag holding line breaks is edited on one line: they show as spaces, an
// Enter without a change leaves the tag as it was, and a changed text is
// stored as the one line it was edited as.
TEST_F(TableRig, ATagWithLineBreaksIsEditedOnOneLineAndKeptUnlessChanged) {
    ks_library::Track t = *app->track_map.get(2);
    t.meta.title = "First Line\nSecond\r\nLine";
    app->track_map.insert(t);
    frames(1);
    const auto begin = [&] {
        ui.io().KeyAlt = true;
        click(row_at(1, TITLE_X));
        ui.io().KeyAlt = false;
        frames(2);
    };
    const auto press = [&](ImGuiKey key) {
        ui.key(key, true);
        frames(1);
        ui.key(key, false);
        frames(2);
    };
    begin();
    ASSERT_TRUE(kestruneplayer::ui::views(*app).playlist_table.cell_editor);
    EXPECT_EQ(kestruneplayer::ui::views(*app).playlist_table.cell_editor->edit.text,
              "First Line Second  Line");
    press(ImGuiKey_Enter);
    EXPECT_FALSE(kestruneplayer::ui::views(*app).playlist_table.cell_editor);
    EXPECT_EQ(app->track_map.get(2)->meta.title, "First Line\nSecond\r\nLine");

    begin();
    press(ImGuiKey_End);
    ui.type("!");
    frames(1);
    press(ImGuiKey_Enter);
    EXPECT_FALSE(kestruneplayer::ui::views(*app).playlist_table.cell_editor);
    EXPECT_EQ(app->track_map.get(2)->meta.title, "First Line Second  Line!");
}

// The cells Alt+click edits say so in their hover text once the pointer
// rests there; the others, a moving pointer and a row being edited do not.
// A track with stems and one shared with the station's listeners carry
// their badges after the title, each with its hover text; other rows none.
TEST_F(TableRig, TheTitleCarriesTheStemsAndSharedBadgesWithTheirHoverTexts) {
    kestruneplayer::stems::StemSet set;
    set.source = "/m/t3.mp3";
    set.stems = {{"Vocals", "/s/v.wav"}, {"Drums", "/s/d.wav"}};
    app->stems->index["/m/t3.mp3"] = set;
    // A folder without a manifest is known by the name its track gives it.
    app->stems->index["name:t5"] = set;
    app->settings.radio.shared = {"/m/t3.mp3", "/m/./t4.mp3", "/m/t6.mp3"};
    struct Restore {
        ~Restore() { gui::set_text_drawn_hook(nullptr); }
    } restore;
    gui::set_text_drawn_hook(&note_drawn);
    drawn_texts().clear();
    ui.move_to({-10.0f, -10.0f});
    frames(1);
    EXPECT_EQ(std::ranges::count(drawn_texts(), "STEMS"), 2) << "t3 and t5";
    EXPECT_EQ(std::ranges::count(drawn_texts(), "SHARED"), 2) << "t3 and t6; t4's path is another";

    const std::string stems_tip = "Separated into stems: while it plays, switch STEMS on in the player to mix them";
    const std::string shared_tip =
        "Shared with your station's listeners: they can download it from the chat while you're on air";
    // The hover texts met while the pointer crosses the title cell of row d.
    const auto crossing = [&](std::size_t d) {
        std::vector<std::string> met;
        for (float x = 60.0f; x < 400.0f; x += 3.0f) {
            ui.move_to(row_at(d, x));
            drawn_texts().clear();
            frames(1);
            for (const auto& t : drawn_texts())
                if (t == stems_tip || t == shared_tip) met.push_back(t);
        }
        std::ranges::sort(met);
        met.erase(std::unique(met.begin(), met.end()), met.end());
        return met;
    };
    EXPECT_EQ(crossing(2), (std::vector<std::string>{stems_tip, shared_tip}));
    EXPECT_EQ(crossing(0), std::vector<std::string>{});
    EXPECT_EQ(crossing(5), std::vector<std::string>{shared_tip});
}

TEST_F(TableRig, ACellThatAltClickEditsNamesItInItsHoverTextOnceThePointerRests) {
    // Frames with the pointer at `at` for `seconds` (the frames' clock):
    // whether the last one showed the hint as its hover text.
    const auto rest = [&](gui::Pos2 at, double seconds) {
        ui.move_to(at);
        for (double t = 0.0; t <= seconds; t += ui.io().DeltaTime) frames(1);
        frames(1);
        const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        return tip != nullptr && tip->Active;
    };
    const struct {
        const char* what;
        float x;
        bool hinted;
    } cells[] = {{"title", TITLE_X, true}, {"artist", ARTIST_X, true}, {"rating", RATING_X + 70.0f, false}};
    for (const auto& c : cells) EXPECT_EQ(rest(row_at(1, c.x), pl::EDIT_HINT_DELAY + 0.1), c.hinted) << c.what;
    EXPECT_FALSE(rest(row_at(3, TITLE_X), pl::EDIT_HINT_DELAY * 0.7)) << "not before the pointer rests";
    EXPECT_FALSE(rest(row_at(4, TITLE_X), pl::EDIT_HINT_DELAY * 0.7)) << "another cell starts the wait again";
    EXPECT_TRUE(rest(row_at(4, TITLE_X), pl::EDIT_HINT_DELAY * 0.4));

    // While the row is edited its cells give no hint.
    ui.io().KeyAlt = true;
    click(row_at(2, ARTIST_X));
    ui.io().KeyAlt = false;
    ASSERT_TRUE(kestruneplayer::ui::views(*app).playlist_table.cell_editor);
    EXPECT_FALSE(rest(row_at(2, TITLE_X), pl::EDIT_HINT_DELAY + 0.1));
}

// Frames that paint only the player's moving areas (the track playing)
// come between the built ones: the pointer's rest still counts, and the
// hint comes once it has rested long enough.
TEST_F(TableRig, TheEditHintComesWithLiveFramesBetweenTheBuiltOnes) {
    ui.move_to(row_at(1, TITLE_X));
    const auto live_frame = [&] {
        ui.ctx().begin_live_frame();
        ASSERT_TRUE(ui.ctx().live_frame());
        ui.ctx().paint_live_areas();
        ui.ctx().end_frame();
    };
    const auto hinted = [] {
        const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        return tip != nullptr && tip->Active;
    };
    bool shown = false;
    for (double t = 0.0; t <= pl::EDIT_HINT_DELAY + 0.5 && !shown; t += 8 * ui.io().DeltaTime) {
        frames(1);
        shown = hinted();
        for (int i = 0; i < 7; ++i) live_frame();
    }
    frames(1);
    EXPECT_TRUE(shown || hinted());
}

TEST_F(TableRig, ADoubleClickPlaysTheRowAndAClickSelectsIt) {
    click(row_at(3));
    EXPECT_EQ(tab().selected, (std::unordered_set<std::uint64_t>{rows[3]}));
    ui.press();
    frames(1);
    ui.release();
    frames(1);
    ASSERT_TRUE(model().current);
    EXPECT_EQ(model().current->row_id, rows[3]);
    EXPECT_EQ(tab().selected, (std::unordered_set<std::uint64_t>{rows[3]}));
}

// Alt held through a double click edits the cell and plays nothing.
TEST_F(TableRig, AnAltDoubleClickEditsTheCellAndPlaysNothing) {
    ui.io().KeyAlt = true;
    click(row_at(2, ARTIST_X));
    ui.press();
    frames(1);
    ui.release();
    frames(1);
    ui.io().KeyAlt = false;
    frames(1);
    EXPECT_FALSE(model().current) << "no row played";
    ASSERT_TRUE(kestruneplayer::ui::views(*app).playlist_table.cell_editor);
    EXPECT_EQ(kestruneplayer::ui::views(*app).playlist_table.cell_editor->row_id, rows[2]);
    EXPECT_EQ(kestruneplayer::ui::views(*app).playlist_table.cell_editor->field, ks_library::meta::TagField::Artist);
}

// A row let go over the lower half of the last row goes to the end.
TEST_F(TableRig, ARowDroppedOnTheLowerHalfOfTheLastRowGoesToTheEnd) {
    drag(row_at(1), row_at(5, TITLE_X, 6.0f));
    EXPECT_EQ(titles(), (std::vector<std::string>{"Song 1", "Song 3", "Song 4", "Song 5", "Song 6",
                                                  "Song 2"}));
}

// A request to show a row scrolls the table to it and is used up; one for a
// row the search hides is used up as well, and the table stays where it was.
TEST_F(TableRig, AScrollRequestBringsItsRowIntoViewAndIsUsedUpEvenWhenTheRowIsHidden) {
    std::vector<std::int64_t> ids;
    for (std::int64_t id = 7; id <= 80; ++id) {
        ks_library::Track t;
        t.id = id;
        t.path = fmt::format("/m/t{}.mp3", id);
        t.meta.title = fmt::format("Song {}", id);
        t.meta_state = 1;
        app->track_map.insert(std::move(t));
        ids.push_back(id);
    }
    const auto more = model().insert_tracks(model().active_tab, rows.size(), ids);
    frames(2);
    const auto shown = [&] {
        std::vector<std::size_t> drawn;
        for (const auto& r : kestruneplayer::ui::views(*app).frame_state.drop_rows) drawn.push_back(r.row);
        return drawn;
    };
    const std::size_t last = rows.size() + more.size() - 1;
    ASSERT_FALSE(std::ranges::count(shown(), last)) << "the last row starts out of view";

    tab().scroll_to = more.back();
    frames(2);
    EXPECT_FALSE(tab().scroll_to) << "used up";
    EXPECT_TRUE(std::ranges::count(shown(), last)) << "the last row is in view";

    // Hidden by the search: used up, and nothing moves.
    tab().search = "Song 1";
    tab().view.reset();
    frames(2);
    const auto before = shown();
    tab().scroll_to = more[30];  // Song 37
    frames(2);
    EXPECT_FALSE(tab().scroll_to);
    EXPECT_EQ(shown(), before);
}

TEST_F(TableRig, ARightClickOpensTheRowMenuWhosePlayPlaysTheRow) {
    ui.pause([this](gui::Ui& u) { draw(u); });
    ui.move_to(row_at(4));
    frames(1);
    ui.press(1);
    frames(1);
    ui.release(1);
    frames(2);
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    ASSERT_EQ(g.OpenPopupStack.Size, 1);
    const ImGuiWindow* menu = g.OpenPopupStack.back().Window;
    ASSERT_NE(menu, nullptr);
    // Without DJ decks "Play" is the first entry.
    click({menu->Pos.x + 20.0f, menu->Pos.y + g.Style.WindowPadding.y + 4.0f});
    ASSERT_TRUE(model().current);
    EXPECT_EQ(model().current->row_id, rows[4]);
    EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 0) << "the entry closed the menu";
}

// Escape closes the row menu, and only the innermost menu when a submenu
// is open; the press does nothing else (the row under it is not played, the
// selection stays).
TEST_F(TableRig, EscapeClosesTheRowMenuOneMenuAtATime) {
    ui.pause([this](gui::Ui& u) { draw(u); });
    ui.move_to(row_at(4));
    frames(1);
    ui.press(1);
    frames(1);
    ui.release(1);
    frames(2);
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    ASSERT_EQ(g.OpenPopupStack.Size, 1);
    const auto selected = tab().selected;
    const auto escape = [&] {
        gui::push_key_event(ui.ctx(), {.key = gui::KEY_ESCAPE, .physical = gui::KEY_ESCAPE});
        frames(2);
    };
    // A submenu (Rating, Intensity), opened by resting on its entry: the
    // pointer goes down the menu until one opens.
    const ImGuiWindow* menu = g.OpenPopupStack.back().Window;
    ASSERT_NE(menu, nullptr);
    const gui::Pos2 top{menu->Pos.x + 20.0f, menu->Pos.y};
    const float height = menu->Size.y;
    for (float dy = 4.0f; dy < height && g.OpenPopupStack.Size < 2; dy += 4.0f) {
        ui.move_to({top.x, top.y + dy});
        frames(2);
    }
    ASSERT_EQ(g.OpenPopupStack.Size, 2) << "a submenu opened";
    // The pointer rests inside the submenu (on its entry it would open it again).
    const ImGuiWindow* submenu = g.OpenPopupStack.back().Window;
    ASSERT_NE(submenu, nullptr);
    ui.move_to({submenu->Pos.x + submenu->Size.x - 4.0f, submenu->Pos.y + 4.0f});
    frames(2);
    ASSERT_EQ(g.OpenPopupStack.Size, 2);
    escape();
    EXPECT_EQ(g.OpenPopupStack.Size, 1) << "Escape closes the submenu alone";
    escape();
    EXPECT_EQ(g.OpenPopupStack.Size, 0);
    EXPECT_FALSE(model().current) << "nothing was played";
    EXPECT_EQ(tab().selected, selected);
}

TEST_F(TableRig, ADraggedRowLandsBeforeTheUpperHalfAndAfterTheLowerHalf) {
    // Song 1 onto the lower half of Song 3: after it.
    drag(row_at(0), row_at(2, TITLE_X, 6.0f));
    EXPECT_EQ(titles(), (std::vector<std::string>{"Song 2", "Song 3", "Song 1", "Song 4", "Song 5",
                                                  "Song 6"}));
    frames(1);
    // Song 6 onto the upper half of Song 4 (display row 3): before it.
    drag(row_at(5), row_at(3, TITLE_X, -6.0f));
    EXPECT_EQ(titles(), (std::vector<std::string>{"Song 2", "Song 3", "Song 1", "Song 6", "Song 4",
                                                  "Song 5"}));
    frames(1);
    // Below the last row: to the end.
    drag(row_at(0), {TITLE_X, kestruneplayer::ui::views(*app).frame_state.drop_rows.back().bottom + 40.0f});
    EXPECT_EQ(titles(), (std::vector<std::string>{"Song 3", "Song 1", "Song 6", "Song 4", "Song 5",
                                                  "Song 2"}));
}

TEST_F(TableRig, ASortedTabTakesNoMoveOfItsOwnRows) {
    tab().sort_direction = SortDirection::Ascending;
    tab().view.reset();
    frames(1);
    const auto before = titles();
    drag(row_at(0), row_at(3, TITLE_X, 6.0f));
    drag(row_at(1), {TITLE_X, kestruneplayer::ui::views(*app).frame_state.drop_rows.back().bottom + 40.0f});
    EXPECT_EQ(titles(), before);
}

// A Hebrew and an Arabic title are drawn in reading order, glyph for glyph
// as fribidi orders them (the Arabic letters joined), among Latin ones drawn
// as stored; the title being edited is drawn as typed, and in reading
// order again once the edit is done.
TEST_F(TableRig, HebrewAndArabicTitlesAreDrawnInReadingOrderAndAsTypedWhileEdited) {
    const ks_test::ProgramFonts fonts(ui);
    const std::string hebrew = "שלום עולם";
    const std::string arabic = "سلام عليكم";
    for (const auto& [id, title] : {std::pair{std::int64_t{1}, hebrew}, std::pair{std::int64_t{2}, arabic}}) {
        ks_library::Track t = *app->track_map.get(id);
        t.meta.title = title;
        app->track_map.insert(t);
    }
    ASSERT_TRUE(ks_test::frames_with_added_glyphs(ui, [this](gui::Ui& u) { draw(u); }));
    const auto row_glyphs = [&](std::size_t d) {
        const gui::Pos2 at = row_at(d);
        return ks_test::glyphs_drawn({{-1000.0f, at.y - 6.0f}, {ARTIST_X - 20.0f, at.y + 6.0f}});
    };
    const std::u32string hebrew_drawn = row_glyphs(0);
    EXPECT_TRUE(hebrew_drawn.contains(ks_test::fribidi_order(hebrew))) << ks_test::utf8(hebrew_drawn);
    EXPECT_TRUE(hebrew_drawn.contains(U"םלועםולש")) << ks_test::utf8(hebrew_drawn);
    EXPECT_FALSE(hebrew_drawn.contains(U"שלוםעולם")) << "not as stored";
    const std::u32string arabic_drawn = row_glyphs(1);
    const std::u32string arabic_visual = ks_test::fribidi_order(arabic);
    EXPECT_TRUE(arabic_drawn.contains(arabic_visual)) << ks_test::utf8(arabic_drawn) << " / " << ks_test::utf8(arabic_visual);
    EXPECT_FALSE(arabic_drawn.contains(U'\u0633')) << "letters in their joined forms";
    const std::u32string latin_drawn = row_glyphs(2);
    EXPECT_TRUE(latin_drawn.contains(U"Song3")) << ks_test::utf8(latin_drawn);

    // Alt+click edits the Hebrew title: the field draws it as stored.
    ui.io().KeyAlt = true;
    click(row_at(0, TITLE_X));
    ui.io().KeyAlt = false;
    ASSERT_TRUE(kestruneplayer::ui::views(*app).playlist_table.cell_editor);
    frames(2);
    const std::u32string typed = row_glyphs(0);
    EXPECT_NE(typed.find(ks_test::without_spaces(U"שלום עולם")), std::u32string::npos) << ks_test::utf8(typed);
    gui::push_key_event(ui.ctx(), {.key = gui::KEY_ESCAPE, .physical = gui::KEY_ESCAPE});
    frames(2);
    EXPECT_FALSE(kestruneplayer::ui::views(*app).playlist_table.cell_editor);
    const std::u32string after = row_glyphs(0);
    EXPECT_TRUE(after.contains(U"םלועםולש")) << ks_test::utf8(after);
}

}  // namespace
