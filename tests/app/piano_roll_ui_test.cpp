// The piano roll drawn headless and driven with the pointer, the wheel and
// Ctrl: notes drawn, moved, resized, selected, deleted, their velocities
// dragged, the view zoomed.

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/app/parts_app.hpp"
#include "app/app/parts_side.hpp"
#include "app/app/roll_app.hpp"
#include "app/ui/piano_roll/piano_roll.hpp"
#include "app_fixture.hpp"
#include "hover_map.hpp"
#include "common/ui_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
namespace roll = kestruneplayer::piano_roll;
using kestruneplayer::ui::piano_roll::note_grid;

struct RollWorld : ::testing::Test, ks_test::app::AppWorld {
    ks_test::UiFixture ui{{800.0f, 500.0f}};
    std::int64_t track = 0;

    void SetUp() override {
        app->parts->run = [this](kestruneplayer::parts::Job job) {
            app->parts->done_sender.send(kestruneplayer::parts::run_job(std::move(job)));
        };
        app->settings.stems.folder = (dir.path() / "Stems").string();
        const fs::path file = dir.path() / "Song.flac";
        std::ofstream(file) << "audio";
        track = add_track(file, "Song");
        app->player.current_track = track;
        kestruneplayer::parts::keep_parts(*app, 0.016f);
        kestruneplayer::parts::keep_parts(*app, 0.016f);
        roll::new_part(*app);
        ASSERT_TRUE(roll().is_open);
        roll::reload(roll(), *parts());
        roll().px_per_sec = 100.0f;
        roll().top_key = 84.0f;
    }
    roll::RollState& roll() { return roll::roll_of(*app); }
    std::unique_ptr<roll::AppRollParts> parts() { return std::make_unique<roll::AppRollParts>(*app); }
    // The grid spans x 46..800 and y 20..436 (0.0 s at x 46, key 84's row at y 20..32).
    gui::Pos2 at(double t, int key) const {
        return {46.0f + static_cast<float>(t * roll_px()), 20.0f + (84.0f - key) * 12.0f + 6.0f};
    }
    float roll_px() const { return roll::roll_of(*app).px_per_sec; }
    auto draw() {
        return [this](gui::Ui& u) { note_grid(*app, u, {{0.0f, 0.0f}, {800.0f, 500.0f}}); };
    }
    void double_click(gui::Pos2 p) {
        ui.pause(draw());
        ui.move_to(p);
        ui.frame(draw());
        for (int i = 0; i < 2; ++i) {
            ui.press();
            ui.frame(draw());
            ui.release();
            ui.frame(draw());
        }
    }
    void drag(gui::Pos2 from, gui::Pos2 to) {
        ui.press_and_carry(from, to, draw());
        ui.release();
        ui.frame(draw());
    }
    const std::vector<roll::PartNote>& notes() { return roll().notes; }
};

TEST_F(RollWorld, NotesAreDrawnMovedResizedSelectedAndDeleted) {
    double_click(at(1.02, 72));
    ASSERT_EQ(notes().size(), 1u);
    EXPECT_DOUBLE_EQ(notes()[0].start, 1.0);
    EXPECT_DOUBLE_EQ(notes()[0].end, 1.125);
    EXPECT_EQ(notes()[0].key, 72);
    // The store holds it too.
    EXPECT_EQ(kestruneplayer::parts::part_notes(kestruneplayer::parts::store(*app).list[0]), notes());

    // Moved by one second and two keys up.
    drag(at(1.03, 72), at(2.03, 74));
    EXPECT_DOUBLE_EQ(notes()[0].start, 2.0);
    EXPECT_DOUBLE_EQ(notes()[0].end, 2.125);
    EXPECT_EQ(notes()[0].key, 74);

    // Resized from its last points to 2.5 s.
    drag({at(2.125, 74).x - 2.0f, at(2.125, 74).y}, {at(2.5, 74).x - 2.0f, at(2.5, 74).y});
    EXPECT_DOUBLE_EQ(notes()[0].end, 2.5);

    // A second note; Ctrl adds it to the selection.
    double_click(at(4.0, 60));
    ASSERT_EQ(notes().size(), 2u);
    EXPECT_DOUBLE_EQ(notes()[1].end - notes()[1].start, 0.5);  // the length last resized to
    ui.click(at(2.1, 74), draw());
    EXPECT_EQ(roll().selection, (std::vector<std::uint8_t>{1, 0}));
    ui.ctrl(true);
    ui.click(at(4.1, 60), draw());
    ui.ctrl(false);
    EXPECT_EQ(roll().selection, (std::vector<std::uint8_t>{1, 1}));

    // The velocity lane: dragged to its top at the first note's start.
    const float lane_top = 500.0f - 56.0f;
    drag({at(2.0, 74).x, 490.0f}, {at(2.0, 74).x, lane_top});
    EXPECT_EQ(notes()[0].velocity, 127);
    EXPECT_EQ(notes()[1].velocity, 100);

    // A right click takes the note under the pointer.
    ui.pause(draw());
    ui.move_to(at(4.1, 60));
    ui.frame(draw());
    ui.press(1);
    ui.frame(draw());
    ui.release(1);
    ui.frame(draw());
    ASSERT_EQ(notes().size(), 1u);
    EXPECT_EQ(notes()[0].key, 74);
    EXPECT_FALSE(roll().history.empty());
}

TEST_F(RollWorld, CtrlAndTheWheelZoomAboutThePointer) {
    roll().view_start = 1.0;
    const gui::Pos2 p{346.0f, 200.0f};  // 3 s at 100 points a second from 1.0
    ui.move_to(p);
    ui.frame(draw());
    ui.ctrl(true);
    for (int i = 0; i < 40; ++i) {
        ui.wheel(1.0f);
        ui.frame(draw());
    }
    ui.ctrl(false);
    EXPECT_GT(roll().px_per_sec, 100.0f);
    EXPECT_LE(roll().px_per_sec, 2000.0f);
    const double t = roll().view_start + (p.x - 46.0f) / roll().px_per_sec;
    EXPECT_NEAR(t, 4.0, 1e-3);
    // Without Ctrl the wheel scrolls the keys.
    const float key = roll().top_key;
    ui.wheel(-1.0f);
    ui.frame(draw());
    EXPECT_LT(roll().top_key, key);
}

}  // namespace

namespace {

// The roll's window takes Delete and Ctrl+Z from the program's shortcuts
// (a playlist row selected behind it must not go with a note) while it has
// the pointer or the keyboard, and gives them back once it has neither.
TEST_F(RollWorld, TheWindowTakesTheEditingKeysWhileItHasThePointer) {
    namespace pr = kestruneplayer::ui::piano_roll;
    auto window = [this](gui::Context& ctx) { pr::show_piano_roll_window(*app, ctx); };
    ui.io().DisplaySize = {1400.0f, 900.0f};
    // Opened, it has the keyboard; a click beside it takes that away.
    ui.move_to({5.0f, 5.0f});
    ui.own_windows_frame(window);
    ui.own_windows_frame(window);
    EXPECT_TRUE(pr::takes_keys(*app));
    auto press_here = [&] {
        ui.press();
        ui.own_windows_frame(window);
        ui.release();
        ui.own_windows_frame(window);
    };
    press_here();
    EXPECT_FALSE(pr::takes_keys(*app));
    // The pointer over it (it lies at (140, 200), 960 × 520).
    ui.move_to({600.0f, 450.0f});
    ui.own_windows_frame(window);
    ui.own_windows_frame(window);
    EXPECT_TRUE(pr::takes_keys(*app));
    // A click in it gives it the keyboard again, kept with the pointer away.
    press_here();
    ui.move_to({5.0f, 5.0f});
    ui.own_windows_frame(window);
    EXPECT_TRUE(pr::takes_keys(*app));
    // Closed, it takes nothing.
    roll().is_open = false;
    EXPECT_FALSE(pr::takes_keys(*app));
}

}  // namespace

namespace {

// Names from MIDI files may hold "##" or "###": shown whole, and two parts
// whose names read alike after "###" still pick their own part.
TEST_F(RollWorld, PartNamesWithHashesShowWholeAndEachPicksItsOwnPart) {
    auto& list = kestruneplayer::parts::store(*app).list;
    ASSERT_EQ(list.size(), 1u);
    list[0].name = "Lead##2";
    list.push_back(list[0]);
    list.back().name = "Pad###x";
    list.push_back(list[0]);
    list.back().name = "Bass###x";
    roll().part_name = "Lead##2";
    const auto panel = [this](gui::Ui& u) { kestruneplayer::ui::piano_roll::show_piano_roll(*app, u); };
    const auto labels = [this] {
        std::vector<std::string> out;
        for (const auto& w : ui.ctx().described()) out.push_back(w.label);
        return out;
    };
    ui.frame(panel);
    // The closed combo's face sits at the toolbar's left.
    ui.click({40.0f, 10.0f}, panel);
    ui.frame(panel);
    const auto shown = labels();
    for (const char* name : {"Lead##2", "Pad###x", "Bass###x"})
        EXPECT_NE(std::find(shown.begin(), shown.end(), name), shown.end()) << name;
    // The third row picks the third part, not the second.
    const auto rows = ui.ctx().described();
    const auto bass = std::find_if(rows.begin(), rows.end(), [](const auto& w) { return w.label == "Bass###x"; });
    ASSERT_NE(bass, rows.end());
    ui.click(bass->rect.center(), panel);
    EXPECT_EQ(roll().part_name, "Bass###x");
}

}  // namespace

namespace {

// Every text painted in a frame, as the drawing layer hands it on.
std::vector<std::string> painted;
void note_painted(std::string_view text, std::string_view) { painted.emplace_back(text); }

// A part named "Lead##2" from its MIDI file: the window's title and the
// chooser's face paint it whole, the face also while the list is open.
TEST_F(RollWorld, ANameWithHashesStandsWholeInTheTitleAndOnTheOpenChooser) {
    auto& list = kestruneplayer::parts::store(*app).list;
    ASSERT_EQ(list.size(), 1u);
    list[0].name = "Lead##2";
    roll().part_name = "Lead##2";
    const auto count = [](std::string_view text) { return std::count(painted.begin(), painted.end(), text); };
    gui::set_text_drawn_hook(&note_painted);
    painted.clear();
    ui.frame([this](gui::Ui&) { kestruneplayer::ui::piano_roll::show_piano_roll_window(*app, ui.ctx()); });
    EXPECT_EQ(count("Piano roll \u00B7 Lead##2"), 1);
    EXPECT_EQ(count("Lead##2"), 1) << "the closed chooser's face";

    const auto panel = [this](gui::Ui& u) { kestruneplayer::ui::piano_roll::show_piano_roll(*app, u); };
    ui.frame(panel);
    ui.click({40.0f, 10.0f}, panel);
    painted.clear();
    ui.frame(panel);
    EXPECT_EQ(count("Lead##2"), 2) << "the face and the list's row";
    gui::set_text_drawn_hook(nullptr);
}

}  // namespace

namespace {

// The toolbar's buttons as a person uses them: Undo does nothing until
// there is something to undo and then takes the last edit back, New part
// makes a part and opens it, Remove part takes the open part out of the
// track and closes the roll.
TEST_F(RollWorld, TheToolbarUndoesMakesAndRemovesParts) {
    const std::vector<std::string> labels{"Undo", "New part", "Remove part"};
    std::map<std::string, ImGuiID> ids;
    const auto panel = [&](gui::Ui& u) {
        kestruneplayer::ui::piano_roll::show_piano_roll(*app, u);
        for (const std::string& label : labels) ids[label] = ImGui::GetID(label.c_str());
    };
    const auto buttons = [&] {
        ui.frame(panel);
        const auto where = ks_test::hover_map(ui, panel, {{0.0f, 0.0f}, {800.0f, 26.0f}}, {6.0f, 4.0f});
        ui.leave();
        std::map<std::string, gui::Pos2> out;
        for (const std::string& label : labels)
            if (where.contains(ids[label])) out[label] = where.at(ids[label]);
        return out;
    };
    auto& list = kestruneplayer::parts::store(*app).list;
    ASSERT_EQ(list.size(), 1u);
    const std::string first = list[0].name;

    auto btn = buttons();
    ASSERT_TRUE(btn.contains("New part") && btn.contains("Remove part") && btn.contains("Undo"))
        << "the toolbar's buttons";
    // With nothing to undo the button is off: a click changes nothing.
    ui.click(btn["Undo"], panel);
    EXPECT_TRUE(notes().empty());
    EXPECT_EQ(list.size(), 1u);

    // A note drawn, then taken back with the toolbar's Undo.
    double_click(at(1.02, 72));
    ASSERT_EQ(notes().size(), 1u);
    btn = buttons();
    ASSERT_TRUE(btn.contains("Undo"));
    ui.click(btn["Undo"], panel);
    EXPECT_TRUE(notes().empty());
    EXPECT_TRUE(kestruneplayer::parts::part_notes(list[0]).empty()) << "the store lost the note too";

    // New part: a second part, open in the roll.
    ui.click(buttons()["New part"], panel);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(roll().is_open);
    EXPECT_EQ(roll().part_name, list[1].name);
    EXPECT_NE(list[1].name, first);

    // Remove part takes the open (new) part away and closes the roll.
    ui.click(buttons()["Remove part"], panel);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, first);
    EXPECT_FALSE(roll().is_open);
}

TEST_F(RollWorld, TheToolbarDeletesTheSelectedNotesAndSwitchesFollowing) {
    const std::vector<std::string> labels{"Delete", "Follow"};
    std::map<std::string, ImGuiID> ids;
    const auto panel = [&](gui::Ui& u) {
        kestruneplayer::ui::piano_roll::show_piano_roll(*app, u);
        for (const std::string& label : labels) ids[label] = ImGui::GetID(label.c_str());
    };
    const auto buttons = [&] {
        ui.frame(panel);
        const auto where = ks_test::hover_map(ui, panel, {{0.0f, 0.0f}, {800.0f, 26.0f}}, {6.0f, 4.0f});
        ui.leave();
        std::map<std::string, gui::Pos2> out;
        for (const std::string& label : labels)
            if (where.contains(ids[label])) out[label] = where.at(ids[label]);
        return out;
    };
    double_click(at(1.02, 72));
    double_click(at(3.02, 60));
    ASSERT_EQ(notes().size(), 2u);
    ui.click(at(3.1, 60), draw());
    ASSERT_EQ(roll().selection, (std::vector<std::uint8_t>{0, 1}));

    auto btn = buttons();
    ASSERT_TRUE(btn.contains("Delete") && btn.contains("Follow")) << "the toolbar's controls";
    // Delete takes the selected note only, in the store too.
    ui.click(btn["Delete"], panel);
    ASSERT_EQ(notes().size(), 1u);
    EXPECT_EQ(notes()[0].key, 72);
    EXPECT_EQ(kestruneplayer::parts::part_notes(kestruneplayer::parts::store(*app).list[0]), notes());

    // Follow switches following off and on again.
    const bool following = roll().follow_playhead;
    ui.click(buttons()["Follow"], panel);
    EXPECT_EQ(roll().follow_playhead, !following);
    ui.click(buttons()["Follow"], panel);
    EXPECT_EQ(roll().follow_playhead, following);
}

}  // namespace

namespace {

// The roll's MIDI keys: the parts stepped through and clamped at both ends,
// the closed roll opened on its own part, a snap chosen by number and by
// turn, a part made and removed.
TEST_F(RollWorld, TheRollsMidiKeysStepThroughThePartsAndSetTheSnap) {
    using ks_core::settings::RollCtl;
    using K = ks_core::settings::RollCtlKind;
    const auto press = [&](K kind, std::uint8_t value = 0) {
        RollCtl control;
        control.kind = kind;
        control.value = value;
        roll::apply_roll_control(*app, control);
    };
    auto& list = kestruneplayer::parts::store(*app).list;
    ASSERT_EQ(list.size(), 1u);
    const std::string first = list[0].name;

    press(K::NewPart);
    ASSERT_EQ(list.size(), 2u);
    const std::string second = list[1].name;
    EXPECT_TRUE(roll().is_open);
    EXPECT_EQ(roll().part_name, second);

    // Past the last part: nothing; before it, the first; before the first: nothing.
    roll().history.push_back({});
    press(K::NextPart);
    EXPECT_EQ(roll().part_name, second);
    EXPECT_EQ(roll().history.size(), 1u) << "the open part stays as it was";
    press(K::PrevPart);
    EXPECT_TRUE(roll().is_open);
    EXPECT_EQ(roll().part_name, first);
    EXPECT_TRUE(roll().history.empty()) << "another part opens fresh";
    press(K::PrevPart);
    EXPECT_EQ(roll().part_name, first);
    EXPECT_TRUE(roll().is_open);

    press(K::NextPart);
    EXPECT_EQ(roll().part_name, second);

    // Closed, a key opens the roll on its own part without stepping.
    roll::edit_part(*app, second);
    ASSERT_FALSE(roll().is_open);
    press(K::PrevPart);
    EXPECT_TRUE(roll().is_open);
    EXPECT_EQ(roll().part_name, second);

    // The snap: by number (clamped to "off"), and by turn.
    press(K::Snap, 1);
    EXPECT_EQ(roll().snap_step, 1.0);
    press(K::Snap, 200);
    EXPECT_EQ(roll().snap_step, 0.0);
    press(K::SnapNext);
    EXPECT_EQ(roll().snap_step, 4.0);
    const bool following = roll().follow_playhead;
    press(K::Follow);
    EXPECT_NE(roll().follow_playhead, following);

    // Remove part takes the open part away and closes the roll; closed, it
    // removes nothing.
    press(K::RemovePart);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, first);
    EXPECT_FALSE(roll().is_open);
    press(K::RemovePart);
    EXPECT_EQ(list.size(), 1u);

    // Without parts the keys open nothing.
    press(K::NextPart);
    ASSERT_TRUE(roll().is_open);
    press(K::RemovePart);
    ASSERT_TRUE(list.empty());
    press(K::PrevPart);
    press(K::NextPart);
    EXPECT_FALSE(roll().is_open);
}

}  // namespace
