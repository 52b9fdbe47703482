// The DJ side's mapped controls: buttons act on a press, held controls
// (bends, a channel's repeat) follow press and release, continuous controls
// take a value 0..1; the jog roles are left to the jog wheels.

#include <gtest/gtest.h>

#include "app/dj/controls.hpp"
#include "dj_rig.hpp"

namespace {

using namespace ks_test;
using ks_core::settings::ChannelCtl;
using ks_core::settings::ChannelCtlKind;
using ks_core::settings::ClockCtl;
using ks_core::settings::DeckCtl;
using ks_core::settings::DeckCtlKind;
using ks_core::settings::FxCtl;
using ks_core::settings::FxCtlKind;
using ks_core::settings::MidiTarget;
using Strings = std::vector<std::string>;

MidiTarget deck(std::uint8_t d, DeckCtlKind k, std::uint8_t stem = 0) {
    return MidiTarget::dj_deck(d, DeckCtl{k, stem});
}

// A unit's effect that records the parameters set on it.
struct KnobEffect final : UnitEffect {
    std::vector<std::pair<std::uint32_t, float>>* set;
    explicit KnobEffect(std::vector<std::pair<std::uint32_t, float>>* s) : set(s) {}
    std::string name() const override { return "Echo"; }
    bool any_running() const override { return false; }
    std::expected<void, std::string> set_rate(std::uint32_t) override { return {}; }
    std::unique_ptr<ks_plugins::Processor> make_processor() override { return nullptr; }
    std::vector<std::pair<std::uint32_t, float>> take_param_changes() override { return {}; }
    std::string param_name(std::uint32_t) override { return {}; }
    void set_param(std::uint32_t id, float v) override { set->emplace_back(id, v); }
    float param_value(std::uint32_t id) override { return id == 9 ? 0.4f : 0.0f; }
    bool state_changed() override { return false; }
    std::expected<std::vector<std::uint8_t>, std::string> save_state() override { return {}; }
};

// The loop controls do what the transport row's buttons do: `loop` leaves
// a running loop of any size (as RELOOP), and halving or doubling changes
// the deck's loop size with the running loop.
TEST(DjControls, TheLoopControlsLeaveALoopAndStepTheLoopSize) {
    DjRig r;
    std::int8_t clock_bend = 0;
    const auto press = [&](DeckCtlKind k) { apply_dj_control(r.c, clock_bend, deck(1, k), ControlInput::press()); };
    r.hold(1, grid_track(7, 0.0, 0.5));
    r.engine.status[1].position = 10.3;
    r.decks[1].loop_size = 4;  // 4 beats, 2 s on this grid

    press(DeckCtlKind::Loop);
    EXPECT_EQ(r.engine.take(), Strings{"loop 1 10.5000 12.5000"});
    // An 8-beat loop runs: the control leaves it rather than resize it.
    r.engine.status[1].loop_range = std::pair(10.5, 14.5);
    press(DeckCtlKind::Loop);
    EXPECT_EQ(r.engine.take(), Strings{"ClearLoop 1"});
    EXPECT_EQ(r.decks[1].loop_size, 4u);

    press(DeckCtlKind::LoopHalve);
    EXPECT_EQ(r.decks[1].loop_size, 3u);
    EXPECT_EQ(r.engine.take(), Strings{"loop 1 10.5000 12.5000"});
    press(DeckCtlKind::LoopDouble);
    press(DeckCtlKind::LoopDouble);
    EXPECT_EQ(r.decks[1].loop_size, 5u);
    EXPECT_EQ(r.engine.take(), (Strings{"loop 1 10.5000 18.5000", "loop 1 10.5000 18.5000"}));
    // Without a loop only the size changes; the next loop has it.
    r.engine.status[1].loop_range.reset();
    press(DeckCtlKind::LoopHalve);
    press(DeckCtlKind::LoopHalve);
    EXPECT_TRUE(r.engine.take().empty());
    EXPECT_EQ(r.decks[1].loop_size, 3u);
    press(DeckCtlKind::Loop);
    EXPECT_EQ(r.engine.take(), Strings{"loop 1 10.5000 11.5000"});
}

TEST(DjControls, ButtonsActOnAPressAndHeldControlsFollowTheRelease) {
    DjRig r;
    std::int8_t clock_bend = 0;
    const auto apply = [&](const MidiTarget& t, ControlInput in) {
        return apply_dj_control(r.c, clock_bend, t, in);
    };
    r.hold(1, grid_track(7, 0.0, 0.5));
    r.engine.status[1].position = 10.3;
    r.settings.dj.jump_beats = 4;

    // Held: a deck's bend, the clock's bend, a channel's repeat.
    struct Held {
        MidiTarget target;
        std::function<int()> read;
        int pressed;
    } held[] = {
        {deck(1, DeckCtlKind::BendUp), [&] { return int{r.decks[1].nudge_midi}; }, 1},
        {deck(1, DeckCtlKind::BendDown), [&] { return int{r.decks[1].nudge_midi}; }, -1},
        {MidiTarget::dj_clock(ClockCtl::BendDown), [&] { return int{clock_bend}; }, -1},
        {MidiTarget::dj_clock(ClockCtl::BendUp), [&] { return int{clock_bend}; }, 1},
        {MidiTarget::dj_channel(2, ChannelCtl{ChannelCtlKind::Repeat, 0}),
         [&] { return int{r.decks[2].repeat_midi}; }, 1},
    };
    for (const auto& h : held) {
        EXPECT_TRUE(apply(h.target, ControlInput::press()));
        EXPECT_EQ(h.read(), h.pressed) << h.target.label();
        EXPECT_TRUE(apply(h.target, ControlInput::release()));
        EXPECT_EQ(h.read(), 0) << h.target.label();
    }

    // A button acts on its press only.
    apply(deck(1, DeckCtlKind::Play), ControlInput::release());
    EXPECT_TRUE(r.engine.take().empty());
    apply(deck(1, DeckCtlKind::Play), ControlInput::press());
    EXPECT_EQ(r.engine.take(), Strings{"play 1"});
    apply(deck(1, DeckCtlKind::JumpBack), ControlInput::press());
    EXPECT_EQ(r.engine.take(), Strings{"seek 1 8.3000"});
    apply(deck(1, DeckCtlKind::JumpForward), ControlInput::press());
    EXPECT_EQ(r.engine.take(), Strings{"seek 1 12.3000"});
    // The loop size index above 7 reads as 32 beats: 16 s on this grid.
    r.decks[1].loop_size = 9;
    apply(deck(1, DeckCtlKind::Loop), ControlInput::press());
    EXPECT_EQ(r.engine.take(), Strings{"loop 1 10.5000 26.5000"});

    auto& block = r.engine.shared().decks[1];
    apply(deck(1, DeckCtlKind::KeyUp), ControlInput::press());
    apply(deck(1, DeckCtlKind::KeyUp), ControlInput::press());
    apply(deck(1, DeckCtlKind::KeyDown), ControlInput::press());
    EXPECT_EQ(block.key_shift.load(), 1.0f);
    const float keylock = block.keylock.load();
    apply(deck(1, DeckCtlKind::Keylock), ControlInput::press());
    EXPECT_EQ(block.keylock.load(), keylock >= 0.5f ? 0.0f : 1.0f);

    // Stems: a stem index beyond the six does nothing; a mute is a toggle.
    apply(deck(1, DeckCtlKind::StemMute, 9), ControlInput::press());
    apply(deck(1, DeckCtlKind::StemMute, 2), ControlInput::press());
    EXPECT_TRUE(r.decks[1].stem_mix[2].mute);
    apply(deck(1, DeckCtlKind::StemMute, 2), ControlInput::press());
    EXPECT_FALSE(r.decks[1].stem_mix[2].mute);

    // The tempo range steps on; the settings are marked.
    r.settings.dj.tempo_range = 0.08f;
    const int changes = r.services.changes;
    apply(deck(0, DeckCtlKind::TempoRange), ControlInput::press());
    EXPECT_EQ(r.settings.dj.tempo_range, 0.16f);
    EXPECT_EQ(r.services.changes, changes + 1);

    // The jog roles are the jog wheels'; other targets are not the DJ side's.
    EXPECT_FALSE(apply(deck(0, DeckCtlKind::JogTurn), ControlInput::to(0.5f)));
    EXPECT_FALSE(apply(MidiTarget::of(ks_core::settings::MidiTargetKind::PlayPause), ControlInput::press()));
    EXPECT_FALSE(apply(MidiTarget::dj_channel(0, ChannelCtl{ChannelCtlKind::Gain, 0}), ControlInput::to(1.0f)));
}

TEST(DjControls, ContinuousControlsTakeTheirValue) {
    DjRig r;
    std::int8_t clock_bend = 0;
    auto& sh = r.engine.shared();
    r.settings.dj.tempo_range = 0.08f;
    apply_dj_control(r.c, clock_bend, deck(2, DeckCtlKind::Tempo), ControlInput::to(0.75f));
    EXPECT_FLOAT_EQ(r.decks[2].tempo_fader, 0.5f);
    EXPECT_FLOAT_EQ(sh.decks[2].rate.load(), 1.04f);
    EXPECT_FLOAT_EQ(dj_control_value(r.c, deck(2, DeckCtlKind::Tempo)), 0.75f);
    // A continuous control without a value (a release) changes nothing.
    apply_dj_control(r.c, clock_bend, deck(2, DeckCtlKind::Tempo), ControlInput::release());
    EXPECT_FLOAT_EQ(r.decks[2].tempo_fader, 0.5f);

    // The clock: MAIN takes 60 + 120 m, AUTO and EXT are set in place.
    apply_dj_control(r.c, clock_bend, MidiTarget::dj_clock(ClockCtl::Main), ControlInput::press());
    EXPECT_EQ(sh.clock_mode.load(), 1.0f);
    apply_dj_control(r.c, clock_bend, MidiTarget::dj_clock(ClockCtl::Bpm), ControlInput::to(0.5f));
    EXPECT_FLOAT_EQ(sh.main_bpm.load(), 120.0f);
    EXPECT_FLOAT_EQ(r.settings.dj.clock_bpm, 120.0f);
    apply_dj_control(r.c, clock_bend, MidiTarget::dj_clock(ClockCtl::Ext), ControlInput::press());
    EXPECT_EQ(sh.clock_mode.load(), 3.0f);
    EXPECT_TRUE(r.settings.dj.clock_ext);
    EXPECT_FALSE(r.settings.dj.clock_main);
    apply_dj_control(r.c, clock_bend, MidiTarget::dj_clock(ClockCtl::Auto), ControlInput::press());
    EXPECT_EQ(sh.clock_mode.load(), 0.0f);
    EXPECT_FALSE(r.settings.dj.clock_ext);

    // Effect units: on toggles, insert on place 9 is the master, a knob
    // sets the parameter its entry names.
    const auto fx = [](FxCtlKind k, std::uint8_t v = 0) { return MidiTarget::dj_fx(1, FxCtl{k, v}); };
    sh.units[1].on.store(0.0f);
    apply_dj_control(r.c, clock_bend, fx(FxCtlKind::On), ControlInput::press());
    EXPECT_EQ(sh.units[1].on.load(), 1.0f);
    apply_dj_control(r.c, clock_bend, fx(FxCtlKind::On), ControlInput::press());
    EXPECT_EQ(sh.units[1].on.load(), 0.0f);
    apply_dj_control(r.c, clock_bend, fx(FxCtlKind::Insert, 9), ControlInput::press());
    EXPECT_EQ(sh.units[1].target.load(), 4.0f);
    EXPECT_EQ(sh.units[1].insert.load(), 1.0f);
    apply_dj_control(r.c, clock_bend, fx(FxCtlKind::Send), ControlInput::press());
    EXPECT_EQ(sh.units[1].insert.load(), 0.0f);
    apply_dj_control(r.c, clock_bend, fx(FxCtlKind::Mix), ControlInput::to(0.3f));
    EXPECT_FLOAT_EQ(sh.units[1].mix.load(), 0.3f);
    EXPECT_FLOAT_EQ(dj_control_value(r.c, fx(FxCtlKind::Mix)), 0.3f);

    std::vector<std::pair<std::uint32_t, float>> set;
    apply_dj_control(r.c, clock_bend, fx(FxCtlKind::Knob, 1), ControlInput::to(0.6f));  // empty unit
    r.units.slots[1].effect = std::make_unique<KnobEffect>(&set);
    apply_dj_control(r.c, clock_bend, fx(FxCtlKind::Knob, 1), ControlInput::to(0.6f));  // no knob 1
    r.settings.dj.units.resize(2);
    r.settings.dj.units[1].knobs = {{3, "Time"}, {9, "Feedback"}};
    apply_dj_control(r.c, clock_bend, fx(FxCtlKind::Knob, 1), ControlInput::to(0.6f));
    EXPECT_EQ(set, (std::vector<std::pair<std::uint32_t, float>>{{9, 0.6f}}));
    EXPECT_FLOAT_EQ(dj_control_value(r.c, fx(FxCtlKind::Knob, 1)), 0.4f);
}

TEST(DjControls, TheTempoRangeStepsRoundAndStrayValuesGoToEightPercent) {
    const std::pair<float, float> cases[] = {
        {0.06f, 0.08f}, {0.08f, 0.16f}, {0.16f, 0.5f}, {0.5f, 1.0f}, {1.0f, 0.06f}, {0.07f, 0.08f}, {NAN, 0.08f},
    };
    for (const auto& [from, to] : cases) EXPECT_EQ(next_tempo_range(from), to) << from;
}

}  // namespace
