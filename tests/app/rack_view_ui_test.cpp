// The rack view drawn headless in the application and driven with the
// pointer: the transport's run switch and clock sources, a drum pattern
// programmed by clicking the grid (every step at once too), a kit chosen, a
// loop pad launched and a row of pads, the loop library filling pads (a
// loop loaded into the pad chosen, double-clicked, dragged onto a pad, and
// a playlist row dragged there), a note machine's steps switched and moved
// by the wheel once the pointer rests on them, the wheel scrolling the rack
// over the steps and knobs of every machine without changing them, its preset and pattern buttons
// and the way to its sound editor, and the MIDI learn menu of rack
// controls.

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "app/app/machines_ports.hpp"
#include "app/machines/drums.hpp"
#include "app/machines/rack_controls.hpp"
#include "app/machines/rack_lamps.hpp"
#include "app/machines/looper.hpp"
#include "app/machines/rack_state.hpp"
#include "app/ui/playlist/table.hpp"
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
    // The pointer brought to `at` and kept there, the wheel still, for
    // half a second of frames: long enough for a step or knob under it to
    // take the wheel.
    void rest_at(gui::Pos2 at) {
        ui.move_to(at);
        for (int i = 0; i < 30; ++i) frame();
    }
    // Whether a right click on the widget opens the MIDI learn menu.
    bool offers_learn(std::string_view label) {
        const gui::Rect r = where(label);
        auto draw_it = [&](gui::Ui& u) { draw(u); };
        ui.pause(draw_it);
        ui.move_to(r.center());
        frame();
        ui.press(1);
        frame();
        ui.release(1);
        frame();
        frame();
        bool menu = false;
        for (const auto& wd : ui.ctx().described()) menu = menu || wd.label.find("MIDI learn") != std::string::npos;
        return menu;
    }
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

TEST(RackHints, WhatARackSwitchedOnWaitsFor) {
    using kestruneplayer::machines::RackWait;
    using kestruneplayer::machines::rack_waits_for;
    struct Case {
        bool run, running, internal, external;
        RackWait wait;
    };
    const std::vector<Case> cases{
        {false, false, false, false, RackWait::Nothing},  {true, true, false, false, RackWait::Nothing},
        {true, false, false, false, RackWait::Player},    {true, false, false, true, RackWait::MidiClock},
        {true, false, true, false, RackWait::Nothing},    {false, false, false, true, RackWait::Nothing},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rack_waits_for(c.run, c.running, c.internal, c.external), c.wait)
            << c.run << c.running << c.internal << c.external;
}

TEST(RackHints, TheSequencersListenersAreTheMachinesAndLanesThatTakeIt) {
    st::Settings s;
    EXPECT_TRUE(kestruneplayer::machines::sequencer_listeners(s).empty()) << "every input is none at first";
    const st::MidiInput seq{{st::MidiInputSourceKind::Sequencer, {}}, 0};
    s.rack.synth.input = seq;
    s.rack.bass.input = {{st::MidiInputSourceKind::Any, {}}, 0};
    s.parts.lanes[1].input = seq;
    s.parts.lanes[4].input = seq;
    s.parts.lanes[4].part = "Strings";
    EXPECT_EQ(kestruneplayer::machines::sequencer_listeners(s),
              (std::vector<std::string>{"KESTRUNESYNTH", "lane 2", "Strings"}));
}

// PLAY with the player's clock while the player stands still says what the
// rack waits for; the sequencer switched on says where its notes go.
TEST(RackViewUi, TheRackSaysWhatItWaitsForAndWhereTheSequencersNotesGo) {
    RackViewWorld w;
    const auto label = [&](std::string_view text) {
        for (const auto& d : w.ui.ctx().described())
            if (d.kind == gui::WidgetKind::Label && d.label == text) return true;
        return false;
    };
    w.frame();
    EXPECT_TRUE(label("STOPPED"));
    w.click("PLAY");
    w.frame();
    EXPECT_TRUE(label("WAITING FOR THE PLAYER"));
    w.click("MIDI");
    w.frame();
    EXPECT_TRUE(label("WAITING FOR A MIDI CLOCK"));
    w.click("OWN");
    w.frame();
    EXPECT_FALSE(label("WAITING FOR THE PLAYER") || label("WAITING FOR A MIDI CLOCK"));

    const std::string nowhere = "Its notes play nothing: choose KESTRUNESEQUENCER as a part lane's MIDI input";
    EXPECT_FALSE(label(nowhere)) << "said only while the sequencer is on";
    w.rack().seq.on = true;
    w.frame();
    EXPECT_TRUE(label(nowhere));
    w.app->settings.parts.lanes[0].input = {{st::MidiInputSourceKind::Sequencer, {}}, 0};
    w.frame();
    EXPECT_TRUE(label("Its notes play lane 1"));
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

// The drum machine says beside its ON switch when it plays its pattern:
// switched on while the rack runs, and neither off nor with the rack stopped.
TEST(RackViewUi, TheDrumMachineSaysWhenItPlaysItsPattern) {
    RackViewWorld w;
    w.machine = st::PanelKey::Drum;
    auto& shared = *w.app->rack->shared;
    const auto says = [&] {
        w.frame();
        for (const auto& d : w.ui.ctx().described())
            if (d.kind == gui::WidgetKind::Label && d.label == "Playing its pattern") return d.rect.min.y < w.where("ON").max.y;
        return false;
    };
    struct Case {
        bool on;
        float running;
        bool said;
    };
    for (const Case c : {Case{false, 0.0f, false}, Case{true, 0.0f, false}, Case{false, 1.0f, false},
                         Case{true, 1.0f, true}}) {
        w.rack().drum.on = c.on;
        shared.set_f32(ks_engine::machines::cell::RUNNING, c.running);
        EXPECT_EQ(says(), c.said) << "on " << c.on << ", running " << c.running;
    }
    // The switch itself turns it off.
    w.click("ON");
    EXPECT_FALSE(w.rack().drum.on);
    EXPECT_FALSE(says());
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
    w.rest_at(r.center());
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
    EXPECT_TRUE(w.offers_learn("PLAY"));
}

// The wheel over a note step the pointer rests on moves its note and
// nothing else: the rack under it does not scroll as well.
TEST(RackViewUi, TheWheelOverANoteStepMovesItsNoteAndTheRackStaysPut) {
    RackViewWorld w({1440.0f, 500.0f});
    w.rack().drum_view.open = w.rack().looper_view.open = false;
    w.frame();
    auto& bass = w.rack().bass;
    auto& steps = bass.patterns[bass.pattern].notes;
    const auto note = steps[2].note;
    const gui::Rect r = w.where("KESTRUNEBASS step 3");
    ASSERT_LT(r.max.y, 500.0f);  // on screen, with more of the rack below
    w.rest_at(r.center());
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

// The wheel turned over the rack scrolls it, notch after notch, while the
// steps and knobs of every machine pass under the pointer: no note, level
// or tempo changes. Once the pointer rests on a step, the wheel is the
// step's.
TEST(RackViewUi, TheWheelScrollsTheRackOverStepsAndKnobsWithoutChangingThem) {
    RackViewWorld w({1440.0f, 500.0f});
    w.frame();
    const gui::Rect step = w.where("KESTRUNEBASS step 3");
    const st::RackSettings before = w.rack();
    // Over the steps' column near the foot of the window, the rack scrolled
    // down a notch a frame, then back up.
    const gui::Pos2 at{step.center().x, 470.0f};
    w.ui.move_to(at);
    w.frame();
    int over_steps = 0;
    const auto notches = [&](float dy, int n) {
        for (int i = 0; i < n; ++i) {
            w.ui.wheel(dy);
            w.frame();
            for (const auto& wd : w.ui.ctx().described())
                if (wd.label.find(" step ") != std::string::npos && wd.rect.contains(at)) ++over_steps;
        }
    };
    notches(-1.0f, 60);
    const gui::Rect now = w.where("KESTRUNEBASS step 3");
    EXPECT_LT(now.min.y, step.min.y) << "the rack scrolled";
    EXPECT_GT(over_steps, 4) << "steps passed under the pointer";
    EXPECT_TRUE(w.rack().bass == before.bass);
    EXPECT_TRUE(w.rack().synth == before.synth);
    EXPECT_TRUE(w.rack().seq == before.seq);
    EXPECT_TRUE(w.rack() == before) << "nothing in the rack changed";

    // Rested on a step, the wheel moves its note and the rack stays put.
    ASSERT_GT(now.min.y, 0.0f);
    ASSERT_LT(now.max.y, 500.0f);
    auto& notes = w.rack().bass.patterns[w.rack().bass.pattern].notes;
    const auto note = notes[2].note;
    w.rest_at(now.center());
    w.ui.wheel(1.0f);
    w.frame();
    w.frame();
    EXPECT_EQ(notes[2].note, note + 1);
    EXPECT_EQ(w.where("KESTRUNEBASS step 3").min.y, now.min.y);
    // While the pointer stays there the wheel is the step's; brought back
    // to the foot, it scrolls the rack up over the machines again.
    w.ui.wheel(1.0f);
    w.frame();
    EXPECT_EQ(notes[2].note, note + 2);
    w.ui.move_to(at);
    notches(1.0f, 60);
    EXPECT_EQ(notes[2].note, note + 2);
    EXPECT_GT(w.where("KESTRUNEBASS step 3").min.y, now.min.y);
}

// A pause in the middle of scrolling, with a step come to rest under the
// still pointer, does not give that step the wheel: scrolling on goes on
// scrolling the rack. Moved onto the step and rested there, the pointer
// gives it the wheel.
TEST(RackViewUi, AStepTheWheelBroughtUnderAStillPointerLetsTheRackScrollOnAfterAPause) {
    RackViewWorld w({1440.0f, 500.0f});
    w.frame();
    const gui::Pos2 at{w.where("KESTRUNEBASS step 3").center().x, 470.0f};
    w.ui.move_to(at);
    w.frame();
    const auto step_under_pointer = [&]() -> std::optional<std::string> {
        for (const auto& wd : w.ui.ctx().described())
            if (wd.label.find(" step ") != std::string::npos && wd.rect.contains(at)) return wd.label;
        return std::nullopt;
    };
    // Down notch by notch until a note machine's step lies under the pointer.
    std::optional<std::string> under;
    for (int i = 0; i < 80 && !(under && under->find("KESTRUNEDRUM") == std::string::npos); ++i) {
        w.ui.wheel(-1.0f);
        w.frame();
        under = step_under_pointer();
    }
    ASSERT_TRUE(under && under->find("KESTRUNEDRUM") == std::string::npos) << "no note step came under the pointer";
    const gui::Rect paused_at = w.where(*under);
    // A second of frames without the wheel or the pointer moving.
    for (int i = 0; i < 60; ++i) w.frame();
    const st::RackSettings before = w.rack();
    w.ui.wheel(-1.0f);
    w.frame();
    w.frame();
    EXPECT_TRUE(w.rack() == before) << "the wheel edited " << *under;
    EXPECT_LT(w.where(*under).min.y, paused_at.min.y) << "the rack scrolled on";

    // The pointer moved onto a bass step and rested there: the wheel is the
    // step's.
    const gui::Rect step = w.where("KESTRUNEBASS step 5");
    ASSERT_GT(step.min.y, 0.0f);
    ASSERT_LT(step.max.y, 500.0f);
    auto& notes = w.rack().bass.patterns[w.rack().bass.pattern].notes;
    const auto note = notes[4].note;
    w.rest_at(step.center());
    w.ui.wheel(1.0f);
    w.frame();
    w.frame();
    EXPECT_EQ(notes[4].note, note + 1);
    EXPECT_EQ(w.where("KESTRUNEBASS step 5").min.y, step.min.y);
}

// With nothing playing the program draws no frames while the pointer rests
// on a step: the step asks for the frame in which its rest ends, and claims
// the wheel there, so that the wheel that comes later is the step's and
// does not scroll the rack. A wheel sooner than the rest scrolls the rack.
TEST(RackViewUi, AStepRestedOnAsksForTheFrameItsRestEndsInAndTakesTheWheelAfter) {
    RackViewWorld w({1440.0f, 500.0f});
    w.rack().drum_view.open = w.rack().looper_view.open = false;
    w.frame();
    const gui::Rect r = w.where("KESTRUNEBASS step 3");
    ASSERT_LT(r.max.y, 500.0f);  // on screen, with more of the rack below
    auto& notes = w.rack().bass.patterns[w.rack().bass.pattern].notes;
    const auto note = notes[2].note;
    const float frame_time = w.ui.io().DeltaTime;
    w.ui.move_to(r.center());
    w.frame();
    const std::optional<double> asked = w.ui.ctx().repaint_delay();
    ASSERT_TRUE(asked) << "no frame asked for the end of the rest";
    EXPECT_LE(*asked, 0.4 + 1e-6);
    // Only the frame asked for, then the wheel a second later.
    w.ui.io().DeltaTime = static_cast<float>(*asked);
    w.frame();
    w.ui.io().DeltaTime = 1.0f;
    w.ui.wheel(1.0f);
    w.frame();
    w.ui.io().DeltaTime = frame_time;
    w.frame();
    EXPECT_EQ(notes[2].note, note + 1);
    EXPECT_EQ(w.where("KESTRUNEBASS step 3").min.y, r.min.y) << "the rack stayed put";

    const gui::Rect other = w.where("KESTRUNEBASS step 7");
    const auto seventh = notes[6].note;
    w.ui.move_to(other.center());
    w.frame();
    w.ui.io().DeltaTime = 0.1f;
    w.ui.wheel(-1.0f);
    w.frame();
    w.ui.io().DeltaTime = frame_time;
    w.frame();
    EXPECT_EQ(notes[6].note, seventh);
    EXPECT_LT(w.where("KESTRUNEBASS step 7").min.y, other.min.y) << "the rack scrolled";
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
    EXPECT_TRUE(w.offers_learn("PLAYER"));
}

namespace {

// The looper with the playlist's table above it, as when a row is dragged
// from the one onto the other.
struct LooperWithTable : RackViewWorld {
    std::int64_t track = 0;

    LooperWithTable() {
        machine = st::PanelKey::Looper;
        namespace fs = std::filesystem;
        const fs::path loops = app->dirs.loops_dir();
        fs::create_directories(loops / "Drums");
        EXPECT_TRUE(ks_test::rack::sox_tone(loops / "Pad.wav", 0.5));
        EXPECT_TRUE(ks_test::rack::sox_tone(loops / "Drums" / "Kick 4 beats.wav", 0.5, 60.0));
        EXPECT_TRUE(ks_test::rack::sox_tone(dir.path() / "Song.wav", 0.5, 220.0));
        track = add_track(dir.path() / "Song.wav", "Song");
        model().insert_tracks(model().active_tab, 0, {track});
        // The rack's first frame listed the folder while it was empty.
        kestruneplayer::app::with_rack(*app, [](kestruneplayer::machines::RackContext& c) {
            kestruneplayer::machines::refresh_loop_library(c);
        });
    }
    void draw_both(gui::Ui&) {
        ImGui::BeginChild("table-part", {1440.0f, 240.0f});
        {
            gui::Ui table;
            kestruneplayer::ui::playlist::show_table(*app, table);
        }
        ImGui::EndChild();
        ImGui::BeginChild("looper-part", {1440.0f, 1100.0f});
        {
            gui::Ui rack;
            rackui::show_machine(*app, rack, st::PanelKey::Looper);
        }
        ImGui::EndChild();
    }
    void both() {
        ui.frame([&](gui::Ui& u) { draw_both(u); });
    }
    // The loader's answers taken as the rack's frame takes them.
    void settle() {
        ASSERT_TRUE(ks_test::wait_until([&] { return app->rack->loader.pending() == 0; }));
        kestruneplayer::app::with_rack(*app, [](kestruneplayer::machines::RackContext& c) {
            kestruneplayer::machines::update_rack(c, 0.016f);
        });
        both();
    }
    void drag(gui::Pos2 from, gui::Pos2 to) {
        ui.press_and_carry(from, to, [&](gui::Ui& u) { draw_both(u); });
        ui.release();
        both();
        both();
    }
    std::optional<std::string> slot(std::size_t s) { return rack().looper.slots.at(s).path; }
};

}  // namespace

// The loop library in the looper's panel: listed off the UI thread, a loop
// picked and loaded into the pad chosen, one double-clicked into the first
// empty pad, one and a playlist row dragged onto pads of their own.
TEST(RackViewUi, TheLoopLibraryFillsThePads) {
    LooperWithTable w;
    namespace fs = std::filesystem;
    const fs::path loops = w.app->dirs.loops_dir();
    w.both();
    w.settle();
    const gui::Rect pad_row = w.where("Pad");
    const gui::Rect kick_row = w.where("Kick 4 beats");
    EXPECT_LT(kick_row.max.y, pad_row.min.y + 1.0f);  // sorted by name

    // An empty pad clicked is chosen; LOAD puts the loop picked there.
    auto draw = [&](gui::Ui& u) { w.draw_both(u); };
    w.ui.click(w.where("Loop 6").center(), draw);
    EXPECT_EQ(w.app->rack->selected_slot, 5u);
    w.both();
    EXPECT_EQ(w.selected("Loop 6"), true);
    w.ui.click(pad_row.center(), draw);
    EXPECT_EQ(w.app->rack->library_selection, 1u);
    w.ui.click(w.where("LOAD").center(), draw);
    EXPECT_EQ(w.slot(5), (loops / "Pad.wav").string());

    // A double-click: into the first empty pad.
    w.ui.pause(draw);
    w.ui.move_to(kick_row.center());
    w.both();
    for (int i = 0; i < 2; ++i) {
        w.ui.press();
        w.both();
        w.ui.release();
        w.both();
    }
    EXPECT_EQ(w.slot(0), (loops / "Drums" / "Kick 4 beats.wav").string());

    // Dragged onto a pad, the loop goes there; a row of the playlist too.
    w.drag(w.where("Pad").center(), w.where("Loop 12").center());
    EXPECT_EQ(w.slot(11), (loops / "Pad.wav").string());
    const auto& drawn = kestruneplayer::ui::views(*w.app).frame_state.drop_rows;
    ASSERT_FALSE(drawn.empty());
    w.drag({300.0f, (drawn[0].top + drawn[0].bottom) / 2.0f}, w.where("Loop 20").center());
    EXPECT_EQ(w.slot(19), (w.dir.path() / "Song.wav").string());
    EXPECT_EQ(w.rows(w.model().active_tab), std::vector<std::string>{"Song.wav"});  // the row stays

    // The loads come in; the pads show their loops and the frame keeps where
    // they lie for files dropped from outside (the window layer takes them
    // over each frame).
    kestruneplayer::ui::views(*w.app).frame_state.loop_pads.clear();
    w.settle();
    EXPECT_EQ(w.app->rack->slot_labels[19], "Song");
    EXPECT_GT(w.app->rack->loop_seconds[11], 0.4);
    EXPECT_EQ(kestruneplayer::ui::views(*w.app).frame_state.loop_pads.size(), 32u);
}

// An empty library says so, with the way to fill it.
TEST(RackViewUi, AnEmptyLoopLibrarySaysHowToFillIt) {
    RackViewWorld w;
    w.machine = st::PanelKey::Looper;
    w.frame();
    ASSERT_TRUE(ks_test::wait_until([&] { return w.app->rack->loader.pending() == 0; }));
    kestruneplayer::app::with_rack(*w.app, [](kestruneplayer::machines::RackContext& c) {
        kestruneplayer::machines::update_rack(c, 0.016f);
    });
    w.frame();
    ASSERT_TRUE(w.app->rack->loop_library);
    EXPECT_TRUE(w.app->rack->loop_library->empty());
    // Its buttons are rack controls: REFRESH lists the folders again.
    w.click("REFRESH");
    EXPECT_TRUE(w.app->rack->library_scanning);
}

// The drum machine's and the looper's stored set-ups from their preset
// rows: a bank chosen, STORE keeps the set-up in the bank's first slot (lit
// from then on), and the slot's button brings it back after a change.
TEST(RackViewUi, DrumAndLooperSetUpsAreStoredAndLoadedFromTheirPresetRows) {
    RackViewWorld w;
    w.machine = st::PanelKey::Drum;
    w.frame();
    auto& drum = w.rack().drum;
    w.click("909");
    ASSERT_EQ(drum.kit, 2u);
    w.click("Preset bank B");
    EXPECT_EQ(w.selected("Preset bank B"), true);
    EXPECT_EQ(w.selected("Preset B1"), false);
    w.click("STORE");
    ASSERT_TRUE(drum.presets.contains("B1"));
    EXPECT_EQ(drum.presets.at("B1").kit, 2u);
    EXPECT_EQ(w.selected("Preset B1"), true);
    w.click("808");
    ASSERT_EQ(drum.kit, 1u);
    w.click("Preset B1");
    EXPECT_EQ(drum.kit, 2u) << "the stored kit came back";
    // An empty slot changes nothing but the slot chosen.
    w.click("Preset B2");
    EXPECT_EQ(drum.kit, 2u);
    EXPECT_EQ(w.selected("Preset B2"), true);
    EXPECT_EQ(w.selected("Preset B1"), false);

    w.machine = st::PanelKey::Looper;
    w.frame();
    auto& looper = w.rack().looper;
    w.click("BAR");
    ASSERT_DOUBLE_EQ(looper.quantize, 4.0);
    w.click("STORE");
    ASSERT_TRUE(looper.presets.contains("A1"));
    EXPECT_EQ(w.selected("Preset A1"), true);
    w.click("NOW");
    ASSERT_DOUBLE_EQ(looper.quantize, 0.0);
    w.click("Preset A1");
    EXPECT_DOUBLE_EQ(looper.quantize, 4.0) << "the stored launch timing came back";
    EXPECT_TRUE(w.offers_learn("Preset A1")) << "a preset slot can be given a MIDI control";
}

// A note machine's patterns and sound slots past the first eight: the bank
// chips show each bank of eight (the pattern keeps its place in the bank),
// STORE keeps the sound in the first slot of the bank shown, and COPY puts
// the pattern on the next one.
TEST(RackViewUi, ANoteMachinesBanksReachEveryPatternAndSoundSlot) {
    RackViewWorld w;
    w.machine = st::PanelKey::Bass;
    w.frame();
    auto& bass = w.rack().bass;
    bass.pattern = 2;
    w.frame();
    w.click("KESTRUNEBASS pattern bank C");
    EXPECT_EQ(bass.pattern, 18u);
    EXPECT_EQ(w.selected("KESTRUNEBASS pattern bank C"), true);
    EXPECT_EQ(w.selected("KESTRUNEBASS pattern bank A"), false);

    bass.patterns[18].notes[0].on = true;
    bass.patterns[18].notes[0].note = 40;
    w.click("COPY");
    EXPECT_EQ(bass.pattern, 19u);
    EXPECT_TRUE(bass.patterns[19].notes[0].on);
    EXPECT_EQ(bass.patterns[19].notes[0].note, 40);

    w.click("KESTRUNEBASS preset bank D");
    EXPECT_EQ(w.app->rack->notes[0].preset_bank, 3u);
    EXPECT_EQ(w.selected("KESTRUNEBASS preset bank D"), true);
    w.click("STORE");
    EXPECT_TRUE(bass.presets.contains("D1")) << "stored in the bank shown";
}

// The pattern buttons of a note machine's card move its pattern a step
// earlier or later (the steps past the pattern's length stay), a semitone
// down or up, each sent to the rack, and each can be given a MIDI control.
TEST(RackViewUi, ANoteMachinesPatternButtonsShiftAndTransposeIt) {
    using ks_test::rack::kcmd::SetNotePattern;
    for (const st::PanelKey key : {st::PanelKey::Bass, st::PanelKey::Synth, st::PanelKey::Seq}) {
        SCOPED_TRACE(static_cast<int>(key));
        RackViewWorld w;
        w.machine = key;
        w.frame();
        auto& m = key == st::PanelKey::Bass    ? w.rack().bass
                  : key == st::PanelKey::Synth ? w.rack().synth
                                               : w.rack().seq;
        auto& pattern = m.patterns[m.pattern];
        pattern.steps = 16;
        for (std::size_t i = 0; i < pattern.notes.size(); ++i)
            pattern.notes[i].note = static_cast<std::uint8_t>(20 + i);
        pattern.poly = {{15, 60, 1, 100}};
        const auto note_at = [&](std::size_t i) { return static_cast<int>(pattern.notes[i].note); };
        struct Step {
            const char* button;
            int step0, step1, step15, step16;  // the notes there after the click
            int poly_step, poly_note;
        };
        const Step steps[] = {
            {"\u2190", 21, 22, 20, 36, 14, 60},  // a step earlier: step 0 goes round to 15
            {"\u2192", 20, 21, 35, 36, 15, 60},
            {"\u2192", 35, 20, 34, 36, 0, 60},  // later: step 15 goes round to 0
            {"+", 36, 21, 35, 37, 0, 61},       // every step a semitone up, past the pattern too
            {"\u2212", 35, 20, 34, 36, 0, 60},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.button);
            const std::size_t sent = w.port->of<SetNotePattern>().size();
            w.click(s.button);
            EXPECT_EQ(note_at(0), s.step0);
            EXPECT_EQ(note_at(1), s.step1);
            EXPECT_EQ(note_at(15), s.step15);
            EXPECT_EQ(note_at(16), s.step16) << "a shift leaves the steps past the pattern";
            ASSERT_EQ(pattern.poly.size(), 1u);
            EXPECT_EQ(pattern.poly[0].step, s.poly_step);
            EXPECT_EQ(pattern.poly[0].note, s.poly_note);
            EXPECT_EQ(w.port->of<SetNotePattern>().size(), sent + 1) << "the pattern is sent";
        }
        EXPECT_TRUE(w.offers_learn("\u2190"));
        EXPECT_TRUE(w.offers_learn("\u2192"));
    }
}
