// The rack's lamps on a controller: switches while on, selectors while the
// selection is theirs, steps with a hit on the shown page, the looper's
// slots while they play and its launch grid; none for momentary actions and
// indices out of range.
#include <gtest/gtest.h>

#include <functional>

#include "app/machines/rack_lamps.hpp"
#include "rack_rig.hpp"

namespace {

namespace km = kestruneplayer::machines;
namespace st = ks_core::settings;
namespace cell = ks_engine::machines::cell;
using K = st::RackCtlKind;

// Builds a control of the rack itself. Depending on the kind, `value` is the index of a pattern,
// page, channel, column or slot; `step` matters to the Step cases alone, where `value` is the drum
// row.
st::RackCtl ctl(K kind, std::uint8_t value = 0, std::uint8_t step = 0) {
    st::RackCtl c;
    c.kind = kind;
    c.value = value;
    c.step = step;
    return c;
}

// A note machine's control has the kind Notes; the machine and the inner kind with its index tell
// which one it is, so "sequencer pattern 5" is Seq with {Pattern, 5}.
st::RackCtl notes(st::NoteMachineKey m, st::NoteCtlKind kind, std::uint8_t value = 0) {
    st::RackCtl c;
    c.kind = K::Notes;
    c.machine = m;
    c.note = {kind, value};
    return c;
}

}  // namespace

// Asks for each lamp twice, before and after the one change that should light it, so a lamp that
// is lit or dark whatever the state fails its case.
TEST(RackLamps, EachControlLightsWhileItsStateIsOn) {
    struct Case {
        const char* name;
        st::RackCtl control;
        std::function<void(ks_test::rack::RackRig&)> set;
        // True for the bar's launch alone, which a fresh rack already has selected; its case then
        // writes 4.005 and the lamp has to stay lit.
        std::optional<bool> before;  // the lamp with a fresh rack
    };
    using Rig = ks_test::rack::RackRig;
    // The state behind a lamp lives in the settings, in the rack's running state or in the cells
    // shared with the engine, so each case sets its own place. Slots count along rows of eight: 11
    // = 1 * 8 + 3, so column 3 has to report row 1. In `state.notes`, 0 is the bass, 1 the
    // synthesizer and 2 the sequencer.
    const std::vector<Case> cases{
        {"internal clock", ctl(K::Internal), [](Rig& r) { r.settings.rack.internal = true; }, false},
        {"the outside clock wins", ctl(K::External), [](Rig& r) { r.settings.rack.external = true; }, false},
        {"running", ctl(K::Run), [](Rig& r) { r.state.running = true; }, false},
        {"drums on", ctl(K::DrumOn), [](Rig& r) { r.settings.rack.drum.on = true; }, false},
        {"pattern 3", ctl(K::Pattern, 3), [](Rig& r) { r.settings.rack.drum.pattern = 3; }, false},
        {"drum chain", ctl(K::DrumFx), [](Rig& r) { r.settings.rack.drum_view.chain = true; }, false},
        {"page 2", ctl(K::Page, 2), [](Rig& r) { r.state.step_page = 2; }, false},
        {"velocity 1", ctl(K::Velocity, 1), [](Rig& r) { r.state.velocity = 1; }, false},
        {"channel 4 muted", ctl(K::ChannelMute, 4), [](Rig& r) { r.settings.rack.drum.channels[4].mute = true; },
         false},
        {"channel 0 soloed", ctl(K::ChannelSolo, 0), [](Rig& r) { r.settings.rack.drum.channels[0].solo = true; },
         false},
        {"a bar's launch", ctl(K::LaunchOn, 1), [](Rig& r) { r.settings.rack.looper.quantize = 4.005f; }, true},
        {"launch 7 is now", ctl(K::LaunchOn, 7), [](Rig& r) { r.settings.rack.looper.quantize = 0.0f; }, false},
        {"looper chain", ctl(K::LooperFx), [](Rig& r) { r.settings.rack.looper_view.chain = true; }, false},
        {"slot 11 plays (column 3, row 1)", ctl(K::Slot, 11),
         [](Rig& r) { r.shared().set_i32(cell::LOOP_PAGE + 3, 1); }, false},
        {"all steps", ctl(K::AllSteps), [](Rig& r) { r.settings.rack.all_steps = true; }, false},
        {"rack chain", ctl(K::RackFx), [](Rig& r) { r.settings.rack.chain_open = true; }, false},
        {"column 2 soloed", ctl(K::ColumnSolo, 2), [](Rig& r) { r.settings.rack.looper.col_solo[2] = true; },
         false},
        {"legato", ctl(K::Legato), [](Rig& r) { r.settings.rack.looper.legato = true; }, false},
        {"bass on", notes(st::NoteMachineKey::Bass, st::NoteCtlKind::On),
         [](Rig& r) { r.settings.rack.bass.on = true; }, false},
        {"synth chain", notes(st::NoteMachineKey::Synth, st::NoteCtlKind::Fx),
         [](Rig& r) { r.settings.rack.synth_view.chain = true; }, false},
        {"sequencer pattern 5", notes(st::NoteMachineKey::Seq, st::NoteCtlKind::Pattern, 5),
         [](Rig& r) { r.settings.rack.seq.pattern = 5; }, false},
        {"bass preset 9", notes(st::NoteMachineKey::Bass, st::NoteCtlKind::Preset, 9),
         [](Rig& r) { r.state.notes[0].preset_slot = 9; }, false},
        {"synth bend up held", notes(st::NoteMachineKey::Synth, st::NoteCtlKind::BendUp, 0),
         [](Rig& r) { r.state.notes[1].bend = {1, 0}; }, false},
        {"sequencer page 3", notes(st::NoteMachineKey::Seq, st::NoteCtlKind::Page, 3),
         [](Rig& r) { r.state.notes[2].step_page = 3; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A rig for each case, so that what one case switched on cannot light the lamp of the
        // next.
        ks_test::rack::RackRig rig;
        rig.first_frame();
        // Compared as an optional: a control without a lamp gives nullopt, which is not equal to
        // false and fails the case.
        EXPECT_EQ(km::rack_control_lit(rig.ctx, c.control), c.before);
        c.set(rig);
        EXPECT_EQ(km::rack_control_lit(rig.ctx, c.control), std::optional<bool>(true));
    }
}

// The checks share one rig and build on each other: the shown page, the pattern and the all-steps
// switch carry over from one to the next, so their order matters.
TEST(RackLamps, PagesStepsAndTheEdgesOfTheLists) {
    ks_test::rack::RackRig rig;
    rig.first_frame();
    auto& rack = rig.settings.rack;
    // A page is dark while all steps are shown, even the one shown before.
    rig.state.step_page = 2;
    rack.all_steps = true;
    EXPECT_EQ(km::rack_control_lit(rig.ctx, ctl(K::Page, 2)), std::optional<bool>(false));
    rack.all_steps = false;

    // Channel 1 hits on absolute step 20: step 4 of page 1.
    auto& pattern = rack.drum.patterns[rack.drum.pattern];
    // Two pages of 16 steps, so that step 20 = 16 + 4 lies within the pattern.
    pattern.steps = 32;
    pattern.rows[1][20] = '2';
    // Page 2 is still shown from above, where step 4 is absolute step 36, not the hit at 20.
    EXPECT_EQ(km::rack_control_lit(rig.ctx, ctl(K::Step, 1, 4)), std::optional<bool>(false));
    rig.state.step_page = 1;
    EXPECT_EQ(km::rack_control_lit(rig.ctx, ctl(K::Step, 1, 4)), std::optional<bool>(true));
    // The same step in row 2: the hit belongs to row 1 only.
    EXPECT_EQ(km::rack_control_lit(rig.ctx, ctl(K::Step, 2, 4)), std::optional<bool>(false));
    // With all steps shown the control's step is absolute, so the hit is asked for as 20 and no
    // longer as 4, whatever page was shown.
    rack.all_steps = true;
    EXPECT_EQ(km::rack_control_lit(rig.ctx, ctl(K::Step, 1, 20)), std::optional<bool>(true));
    // A hit past the pattern's length is not played, so not lit.
    pattern.steps = 16;
    // The '2' is still in the row; only the shorter length puts the lamp out.
    EXPECT_EQ(km::rack_control_lit(rig.ctx, ctl(K::Step, 1, 20)), std::optional<bool>(false));

    // No lamp at all, as opposed to a dark one: 10 and 8 lie past the ends of their lists, and
    // Clear and Random have no state to show.
    EXPECT_EQ(km::rack_control_lit(rig.ctx, ctl(K::ChannelMute, 10)), std::nullopt);
    EXPECT_EQ(km::rack_control_lit(rig.ctx, ctl(K::ColumnSolo, 8)), std::nullopt);
    EXPECT_EQ(km::rack_control_lit(rig.ctx, ctl(K::Clear)), std::nullopt);
    EXPECT_EQ(km::rack_control_lit(rig.ctx, notes(st::NoteMachineKey::Bass, st::NoteCtlKind::Random)),
              std::nullopt);
    // A slot of a stopped column is dark.
    rig.shared().set_i32(cell::LOOP_PAGE + 3, -1);
    // Slot 3 is column 3, row 0, so the -1 of a stopped column must not pass for its first row.
    EXPECT_EQ(km::rack_control_lit(rig.ctx, ctl(K::Slot, 3)), std::optional<bool>(false));
}

// The sixteen lamps repeat along a longer pattern: running step 21 lights lamp 21 - 16 = 5.
TEST(RackLamps, TheDrumStepLampFollowsTheRunningStepInSixteens) {
    ks_test::rack::RackRig rig;
    rig.first_frame();
    rig.shared().set_i32(cell::DRUM_STEP, 21);
    EXPECT_FALSE(km::drum_step_lit(rig.ctx, 5)) << "the drum machine is off";
    rig.settings.rack.drum.on = true;
    EXPECT_TRUE(km::drum_step_lit(rig.ctx, 5));
    EXPECT_FALSE(km::drum_step_lit(rig.ctx, 4));
    rig.shared().set_i32(cell::DRUM_STEP, -1);
    // The machine is still on here, so it is the -1 alone, no running step, that keeps the first
    // lamp dark.
    EXPECT_FALSE(km::drum_step_lit(rig.ctx, 0));
}
