// The rack view drawn headless in the application and driven with the
// pointer: the transport's run switch and clock sources, a drum pattern
// programmed by clicking the grid, a kit chosen, a loop pad launched and a
// row of pads, a note machine's steps switched and moved by the wheel, its
// preset and pattern buttons and the way to its sound editor, and the MIDI
// learn menu of a rack control.

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>

#include "app/app/machines_ports.hpp"
#include "app/machines/drums.hpp"
#include "app/machines/rack_controls.hpp"
#include "app/machines/rack_state.hpp"
#include "app/ui/rack/rack_view.hpp"
#include "app/ui/views.hpp"
#include "app_fixture.hpp"
#include "common/ui_fixture.hpp"
#include "rack_rig.hpp"

namespace {

using namespace std::chrono_literals;
namespace rackui = kestruneplayer::ui::rack;
namespace gui = ks_platform::gui;
namespace st = ks_core::settings;
using ks_test::rack::RecordingPort;
using ks_test::rack::kcmd::LaunchSlot;

struct RackViewWorld : ks_test::app::AppWorld {
    ks_test::UiFixture ui;
    RecordingPort* port = nullptr;
    std::optional<st::PanelKey> machine;

    explicit RackViewWorld(gui::Vec2 display = {1440.0f, 1400.0f}) : ui(display) {
        app->repaint = [] {};
        app->settings.rack.open = true;
        kestruneplayer::app::start_machines(*app);
        clock->at += 16ms;
        app->logic(toolkit);
        auto p = std::make_unique<RecordingPort>();
        port = p.get();
        app->rack->commands = std::move(p);
        frame();
    }
    void draw(gui::Ui& u) {
        if (machine)
            rackui::show_machine(*app, u, *machine);
        else
            rackui::show_rack(*app, u);
    }
    void frame() {
        ui.frame([&](gui::Ui& u) { draw(u); });
    }
    gui::Rect where(std::string_view label) {
        for (const auto& w : ui.ctx().described())
            if (w.label == label && w.rect.is_positive()) return w.rect;
        ADD_FAILURE() << "no widget " << label;
        return {};
    }
    std::optional<bool> selected(std::string_view label) {
        for (const auto& w : ui.ctx().described())
            if (w.label == label) return w.selected;
        return std::nullopt;
    }
    void click(std::string_view label) {
        const gui::Rect r = where(label);
        ui.click(r.center(), [&](gui::Ui& u) { draw(u); });
        frame();  // drawn with what the click changed
    }
    st::RackSettings& rack() { return app->settings.rack; }
};

}  // namespace

TEST(RackViewUi, TheTransportRunsTheRackAndPicksItsClock) {
    RackViewWorld w;
    // The rack tells the dock layer where it lies, for panels dropped on it.
    EXPECT_TRUE(kestruneplayer::ui::views(*w.app).frame_state.rack_area);
    EXPECT_FALSE(w.app->rack->running);
    w.click("PLAY");
    EXPECT_TRUE(w.app->rack->running);
    w.click("STOP");
    EXPECT_FALSE(w.app->rack->running);

    w.click("MIDI");
    EXPECT_TRUE(w.rack().external);
    w.click("PLAYER");
    EXPECT_FALSE(w.rack().external);
    EXPECT_FALSE(w.rack().internal);
    w.click("OWN");
    EXPECT_TRUE(w.rack().internal);
    EXPECT_EQ(w.selected("OWN"), true);
    EXPECT_EQ(w.selected("PLAYER"), false);

    const float bpm = w.rack().bpm;
    w.click("+");
    EXPECT_FLOAT_EQ(w.rack().bpm, bpm + 1.0f);

    // A double-click on the tempo knob goes back to 120 BPM.
    w.rack().bpm = 150.0f;
    w.frame();
    const gui::Rect tempo = w.where("TEMPO");
    auto draw = [&](gui::Ui& u) { w.draw(u); };
    w.ui.pause(draw);
    w.ui.move_to(tempo.center());
    w.frame();
    for (int i = 0; i < 2; ++i) {
        w.ui.press();
        w.frame();
        w.ui.release();
        w.frame();
    }
    EXPECT_FLOAT_EQ(w.rack().bpm, 120.0f);
}

TEST(RackViewUi, ADrumPatternProgrammedOnTheGrid) {
    RackViewWorld w;
    w.machine = st::PanelKey::Drum;
    w.frame();
    namespace km = kestruneplayer::machines;
    auto ctx_step = [&](std::size_t row, std::size_t step) {
        std::uint8_t v = 0;
        kestruneplayer::app::with_rack(*w.app, [&](km::RackContext& c) { v = km::drum_step(c, row, step); });
        return v;
    };
    w.click("CLEAR");
    for (std::size_t s = 0; s < 16; ++s) EXPECT_EQ(ctx_step(0, s), 0) << s;
    for (const std::size_t s : {0u, 4u, 8u, 12u}) {
        w.click("Drum 1 step " + std::to_string(s + 1));
        EXPECT_GT(ctx_step(0, s), 0) << s;
    }
    w.click("Drum 3 step 3");
    EXPECT_GT(ctx_step(2, 2), 0);
    EXPECT_EQ(ctx_step(0, 1), 0);
    // A second click empties the step again.
    w.click("Drum 3 step 3");
    EXPECT_EQ(ctx_step(2, 2), 0);
    EXPECT_EQ(w.selected("Drum 1 step 5"), true);

    w.click("909");
    EXPECT_EQ(w.rack().drum.kit, 2u);
    const bool on = w.rack().drum.on;
    w.click("ON");
    EXPECT_NE(w.rack().drum.on, on);
}

TEST(RackViewUi, LoopPadsAndRowsLaunch) {
    RackViewWorld w;
    w.machine = st::PanelKey::Looper;
    w.app->rack->slot_labels[3] = "Beat";
    w.app->rack->loop_clips[3] = ks_test::rack::tone(48000);
    ASSERT_GT(w.rack().looper.slots.size(), 3u);
    w.rack().looper.slots[3].path = "/loops/Beat.wav";
    w.frame();
    const std::size_t before = w.port->of<LaunchSlot>().size();
    w.click("Loop 4");
    ASSERT_EQ(w.port->of<LaunchSlot>().size(), before + 1);
    EXPECT_EQ(w.port->of<LaunchSlot>().back()->slot, 3u);
    w.click("BAR");
    EXPECT_DOUBLE_EQ(w.rack().looper.quantize, 4.0);
}

TEST(RackViewUi, NoteStepsSwitchAndMoveAndTheSoundEditorOpens) {
    RackViewWorld w;
    w.machine = st::PanelKey::Bass;
    w.frame();
    auto& bass = w.rack().bass;
    auto& steps = bass.patterns[bass.pattern].notes;
    const bool was = steps[5].on;
    w.click("KESTRUNEBASS step 6");
    EXPECT_NE(steps[5].on, was);
    const auto note = steps[5].note;
    const gui::Rect r = w.where("KESTRUNEBASS step 6");
    w.ui.move_to(r.center());
    w.frame();
    w.ui.wheel(1.0f);
    w.frame();
    EXPECT_EQ(steps[5].note, note + 1);

    w.click("SOUND\u2026");
    ASSERT_TRUE(w.app->rack->sound_editor);
    EXPECT_EQ(*w.app->rack->sound_editor, 0u);
    w.click("2");
    EXPECT_EQ(bass.pattern % 8, 1u);
}

TEST(RackViewUi, ARackControlOffersMidiLearn) {
    RackViewWorld w;
    const gui::Rect play = w.where("PLAY");
    auto draw = [&](gui::Ui& u) { w.draw(u); };
    w.ui.pause(draw);
    w.ui.move_to(play.center());
    w.frame();
    w.ui.press(1);
    w.frame();
    w.ui.release(1);
    w.frame();
    w.frame();
    bool menu = false;
    for (const auto& wd : w.ui.ctx().described()) menu = menu || wd.label.find("MIDI learn") != std::string::npos;
    EXPECT_TRUE(menu);
}

// The wheel over a note step moves its note and nothing else: the rack
// under it does not scroll as well.
TEST(RackViewUi, TheWheelOverANoteStepMovesItsNoteAndTheRackStaysPut) {
    RackViewWorld w({1440.0f, 500.0f});
    w.rack().drum_view.open = w.rack().looper_view.open = false;
    w.frame();
    auto& bass = w.rack().bass;
    auto& steps = bass.patterns[bass.pattern].notes;
    const auto note = steps[2].note;
    const gui::Rect r = w.where("KESTRUNEBASS step 3");
    ASSERT_LT(r.max.y, 500.0f);  // on screen, with more of the rack below
    w.ui.move_to(r.center());
    w.frame();
    w.ui.wheel(-1.0f);
    w.frame();
    w.frame();
    EXPECT_EQ(steps[2].note, note - 1);
    EXPECT_EQ(w.where("KESTRUNEBASS step 3").min.y, r.min.y);
    // Elsewhere the wheel still scrolls the rack.
    w.ui.move_to({r.center().x, 20.0f});
    w.frame();
    w.ui.wheel(-1.0f);
    w.frame();
    w.frame();
    EXPECT_LT(w.where("KESTRUNEBASS step 3").min.y, r.min.y);
    EXPECT_EQ(steps[2].note, note - 1);
}

// With ALL the grid shows every step of a 32-step pattern and a click edits
// the step it shows, whatever page was shown before; soft hits draw the
// drum machine's colour see-through.
TEST(RackViewUi, EveryStepShownAtOnceIsTheStepAClickEdits) {
    RackViewWorld w;
    w.machine = st::PanelKey::Drum;
    namespace km = kestruneplayer::machines;
    auto level = [&](std::size_t row, std::size_t step) {
        std::uint8_t v = 0;
        kestruneplayer::app::with_rack(*w.app, [&](km::RackContext& c) { v = km::drum_step(c, row, step); });
        return v;
    };
    kestruneplayer::app::with_rack(*w.app, [&](km::RackContext& c) {
        km::clear_drum_pattern(c);
        km::set_pattern_steps(c, 32);
    });
    w.app->rack->step_page = 1;
    w.frame();
    w.click("ALL");
    ASSERT_TRUE(w.rack().all_steps);
    const gui::Rect first = w.where("Drum 1 step 1");
    const gui::Rect last = w.where("Drum 1 step 32");
    EXPECT_LT(first.max.x, last.min.x);
    w.click("Drum 2 step 4");
    EXPECT_GT(level(1, 3), 0);
    EXPECT_EQ(level(1, 19), 0);
    w.click("Drum 2 step 20");
    EXPECT_GT(level(1, 19), 0);
    // A page shows sixteen again.
    kestruneplayer::app::with_rack(*w.app, [&](km::RackContext& c) {
        km::press_rack_control(c, {st::RackCtlKind::Page, 0}, true);
    });
    w.frame();
    EXPECT_FALSE(w.rack().all_steps);
    EXPECT_EQ(w.selected("Drum 2 step 4"), true);
    bool seventeen = false;
    for (const auto& wd : w.ui.ctx().described()) seventeen = seventeen || wd.label == "Drum 1 step 17";
    EXPECT_FALSE(seventeen);

    kestruneplayer::app::with_rack(*w.app, [&](km::RackContext& c) { km::set_drum_step(c, 0, 0, 2); });
    w.frame();
    EXPECT_GT(w.ui.vertices_in_colour(IM_COL32(255, 90, 54, 190)), 0);
}

// The PLAYER clock learns its MIDI control like OWN and MIDI.
TEST(RackViewUi, ThePlayersClockOffersMidiLearn) {
    RackViewWorld w;
    const gui::Rect player = w.where("PLAYER");
    auto draw = [&](gui::Ui& u) { w.draw(u); };
    w.ui.pause(draw);
    w.ui.move_to(player.center());
    w.frame();
    w.ui.press(1);
    w.frame();
    w.ui.release(1);
    w.frame();
    w.frame();
    bool menu = false;
    for (const auto& wd : w.ui.ctx().described()) menu = menu || wd.label.find("MIDI learn") != std::string::npos;
    EXPECT_TRUE(menu);
}
