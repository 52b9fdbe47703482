// The MIDI value readings, the 14-bit combination and the target predicate.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "control/midi/combine.hpp"
#include "control/midi/targets.hpp"
#include "control/midi/value.hpp"

using namespace ks_control::midi;
using namespace ks_core::settings;

namespace {

// Message times are in nanoseconds, so this is one millisecond.
constexpr std::uint64_t MS = 1'000'000;

// The target is a plain value and not a jog: pairing_keys leaves jog targets out, and a mapping
// built here would then never combine anything.
MidiMapping mapping(MidiControlKind kind, std::uint16_t number, std::uint8_t channel = 0,
                    bool lsb_first = false, std::string port = "Pad") {
    MidiMapping m;
    m.port = std::move(port);
    m.channel = channel;
    m.control = {kind, number};
    m.lsb_first = lsb_first;
    m.target = MidiTarget::of(MidiTargetKind::Volume);
    return m;
}

// Runs a Combiner whose keys are set once, from the mappings given at construction. `out` only
// grows, so the tests clear it between steps and each expected size counts the values since the
// last clear.
struct Feed {
    Combiner c;
    std::vector<CombinedValue> out;
    explicit Feed(std::vector<MidiMapping> ms) { c.refresh(pairing_keys(ms)); }
    void cc(std::uint8_t ch, std::uint8_t n, std::uint8_t v, std::uint64_t t) {
        // 0xB0 is the control change status, with the channel from 0 to 15 in its low four bits.
        c.on_message("Pad", static_cast<std::uint8_t>(0xB0 | ch), n, v, t, out);
    }
};

}  // namespace

TEST(MidiValueRead, EachModeReadsSevenAndFourteenBitValues) {
    struct Case {
        ControlMode mode;
        MidiValue value;
        ReadValue want;
    };
    // Absolute divides by the largest value, 127 or 16383. The relative modes count steps around
    // different zeros: twos reads 127 as 127 - 128 = -1, offset reads 66 as 66 - 64 = 2, and
    // signed takes bit 0x40 as the minus sign, so 0x43 is -3. Fourteen-bit movements are divided
    // by 128 to give the same step size: 16384 - 256 is -256, or -2 steps. A value made from steps
    // is relative even in Absolute mode.
    const Case cases[] = {
        {ControlMode::Absolute, MidiValue::seven(127), {false, 1.0}},
        {ControlMode::Button, MidiValue::seven(0), {false, 0.0}},
        {ControlMode::RelativeTwos, MidiValue::seven(1), {true, 1.0}},
        {ControlMode::RelativeTwos, MidiValue::seven(127), {true, -1.0}},
        {ControlMode::RelativeTwos, MidiValue::seven(64), {true, -64.0}},
        {ControlMode::RelativeOffset, MidiValue::seven(63), {true, -1.0}},
        {ControlMode::RelativeOffset, MidiValue::seven(66), {true, 2.0}},
        {ControlMode::RelativeSigned, MidiValue::seven(0x43), {true, -3.0}},
        {ControlMode::RelativeSigned, MidiValue::seven(0x03), {true, 3.0}},
        {ControlMode::Absolute, MidiValue::fourteen(16383), {false, 1.0}},
        {ControlMode::RelativeTwos, MidiValue::fourteen(16384 - 256), {true, -2.0}},
        {ControlMode::RelativeOffset, MidiValue::fourteen(8192 + 128), {true, 1.0}},
        {ControlMode::RelativeSigned, MidiValue::fourteen(0x2000 | 384), {true, -3.0}},
        {ControlMode::Absolute, MidiValue::steps(-3), {true, -3.0}},
    };
    for (const Case& c : cases) {
        const ReadValue got = read_value(c.mode, c.value);
        EXPECT_EQ(got.relative, c.want.relative) << static_cast<int>(c.mode);
        EXPECT_DOUBLE_EQ(got.amount, c.want.amount) << static_cast<int>(c.mode);
    }
    EXPECT_EQ(MidiValue::steps(-5).step_count(), -5);
    EXPECT_EQ(MidiValue::fourteen(9000).fourteen_bit(), 9000);
    EXPECT_FALSE(MidiValue::seven(0).pressed());
    EXPECT_TRUE(MidiValue::fourteen(1).pressed());
}

TEST(MidiValueRead, RelativeMovementStartsFromTheLastSetValueOnlyWhileItIsClose) {
    // One step is 1/128 of the range, so 12.8 / 128 = 0.1.
    const ReadValue up{true, 12.8};  // a tenth of the range
    // The arguments after the reading are the last set value and the current one. They are 0.02
    // apart here, so the result is 0.52 + 0.1; in the next line they are 0.4 apart and the
    // movement starts from the current 0.5.
    EXPECT_FLOAT_EQ(next_continuous(up, 0.52f, 0.5f), 0.62f);  // within 0.05: from the last
    EXPECT_FLOAT_EQ(next_continuous(up, 0.9f, 0.5f), 0.6f);    // moved elsewhere: from now
    // With no last value the current one is the start, and the sum 1.05 is held at 1. The next
    // line is held at 0 in the same way.
    EXPECT_FLOAT_EQ(next_continuous(up, std::nullopt, 0.95f), 1.0f);
    EXPECT_FLOAT_EQ(next_continuous({true, -400.0}, std::nullopt, 0.5f), 0.0f);
    // An absolute reading replaces the value, whatever the last and current ones were.
    EXPECT_FLOAT_EQ(next_continuous({false, 0.25}, 0.9f, 0.9f), 0.25f);
}

TEST(MidiValueRead, PlayerTempoSnapsToZeroNearTheCentre) {
    // Unsnapped, this position would give 0.0049 * 2 * 0.08 = 0.000784, so a fader resting just
    // off its centre would leave the tempo slightly wrong.
    EXPECT_EQ(player_tempo_from(0.5 + 0.0049, 0.08, 0.0001), 0.0);
    EXPECT_NEAR(player_tempo_from(1.0, 0.08, 0.0001), 0.08, 1e-12);
    EXPECT_NEAR(player_tempo_from(0.0, 0.08, 0.01), -0.08, 1e-12);
    // Halfway between the centre and the top gives half the range: (0.75 - 0.5) * 2 * 0.08 = 0.04.
    EXPECT_NEAR(player_tempo_from(0.75, 0.08, 0.01), 0.04, 1e-12);
}

TEST(MidiValueRead, StepsAccumulateAndKeepTheirRemainder) {
    // The caller owns the remainder and passes it in each time: 0.4, then 0.8, then 1.2, which
    // gives one step and leaves about 0.2. Without it, slow turns would never add up to a step.
    double rem = 0.0;
    EXPECT_EQ(accumulate_steps(rem, 0.4), 0);
    EXPECT_EQ(accumulate_steps(rem, 0.4), 0);
    EXPECT_EQ(accumulate_steps(rem, 0.4), 1);
    double neg = 0.0;
    // Whole steps are cut toward zero, so -1.5 gives -1 and keeps -0.5; rounding down would give
    // -2.
    EXPECT_EQ(accumulate_steps(neg, -1.5), -1);
    EXPECT_DOUBLE_EQ(neg, -0.5);
    double nan_rem = 0.0;
    // NaN must be caught before the conversion, since turning it into an integer is undefined in
    // C++. The same holds for 1e20 below, which is held at the largest 32-bit value.
    EXPECT_EQ(accumulate_steps(nan_rem, std::nan("")), 0);
    double big = 0.0;
    EXPECT_EQ(accumulate_steps(big, 1e20), std::numeric_limits<std::int32_t>::max());
}

// The two answers are independent: turning the jog is both continuous and a jog, touching it is a
// jog only. For targets with an inner control, that control decides and not the group: a channel's
// Eq takes a value while its Kill does not, and a parameter is continuous while a press on the
// same parameter is not.
TEST(MidiTargets, OnePredicateSaysWhichTargetsTakeAValue) {
    struct Case {
        MidiTarget target;
        bool continuous;
        bool jog;
    };
    const Case cases[] = {
        {MidiTarget::of(MidiTargetKind::DeckLevel), true, false},
        {MidiTarget::of(MidiTargetKind::PlayerTempo), true, false},
        {MidiTarget::of(MidiTargetKind::PlayPause), false, false},
        {MidiTarget::of(MidiTargetKind::PlayerJogTurn), true, true},
        {MidiTarget::of(MidiTargetKind::PlayerJogTouch), false, true},
        {MidiTarget::dj_deck(1, {DeckCtlKind::Tempo, 0}), true, false},
        {MidiTarget::dj_deck(1, {DeckCtlKind::JogBend, 0}), true, true},
        {MidiTarget::dj_deck(1, {DeckCtlKind::Play, 0}), false, false},
        {MidiTarget::dj_channel(0, {ChannelCtlKind::Kill, 1}), false, false},
        {MidiTarget::dj_channel(0, {ChannelCtlKind::Eq, 1}), true, false},
        {MidiTarget::dj_fx(2, {FxCtlKind::Knob, 3}), true, false},
        {MidiTarget::dj_clock(ClockCtl::Bpm), true, false},
        {MidiTarget::dj_clock(ClockCtl::Main), false, false},
        {MidiTarget::eq_band(3, EqBandCtl::On), false, false},
        {MidiTarget::eq_band(3, EqBandCtl::Q), true, false},
        {MidiTarget::rack({RackCtlKind::LibraryBrowse}), true, false},
        {MidiTarget::rack({RackCtlKind::Run}), false, false},
        {MidiTarget::rack({RackCtlKind::Notes, 0, 0, NoteMachineKey::Synth, {NoteCtlKind::Knob, 2}}),
         true, false},
        {MidiTarget::roll({RollCtlKind::Zoom, 0}), true, false},
        {MidiTarget::param({LanePartKind::Master, 0}, 1, 4), true, false},
        {MidiTarget::param_press({LanePartKind::Master, 0}, 1, 4), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_continuous(c.target), c.continuous) << c.target.label();
        EXPECT_EQ(is_jog_target(c.target), c.jog) << c.target.label();
    }
}

TEST(MidiCombine, MsbThenLsbWithinTheWindowGivesOneValueAtTheLsbsTime) {
    // A Cc14 mapping names the controller of the high half; the low half comes on the number 32
    // above it, here 39.
    Feed f({mapping(MidiControlKind::Cc14, 7)});
    f.cc(0, 7, 10, 100 * MS);
    EXPECT_TRUE(f.out.empty());
    EXPECT_TRUE(f.c.pending());
    f.cc(0, 39, 5, 102 * MS);
    ASSERT_EQ(f.out.size(), 1u);
    // The high half counts 128s: 10 * 128 + 5 = 1285. The value carries the time of the half that
    // completed it.
    EXPECT_EQ(f.out[0].value, 10 * 128 + 5);
    EXPECT_EQ(f.out[0].time, 102 * MS);
    EXPECT_EQ(f.out[0].control, (MidiControl{MidiControlKind::Cc14, 7}));
    EXPECT_FALSE(f.c.pending());
}

// The low half is remembered after its pair is done, so a later high half that gets no partner
// goes out with the old 5 and not with 0.
TEST(MidiCombine, AnMsbAloneCompletesWithTheLastLsbWhenStaleOrAtTheNextMsb) {
    Feed f({mapping(MidiControlKind::Cc14, 7)});
    f.cc(0, 7, 10, 100 * MS);
    f.cc(0, 39, 5, 101 * MS);
    f.out.clear();
    f.cc(0, 7, 11, 200 * MS);
    f.c.flush_stale(205 * MS, f.out);  // exactly 5 ms: still waits
    EXPECT_TRUE(f.out.empty());
    // One nanosecond past the 5 ms window releases the half. It keeps its own arrival time of 200
    // ms, not the time of the flush.
    f.c.flush_stale(205 * MS + 1, f.out);
    ASSERT_EQ(f.out.size(), 1u);
    EXPECT_EQ(f.out[0].value, 11 * 128 + 5);
    EXPECT_EQ(f.out[0].time, 200 * MS);
    f.out.clear();
    f.cc(0, 7, 12, 300 * MS);
    f.cc(0, 7, 13, 301 * MS);  // the next first half completes the waiting one
    ASSERT_EQ(f.out.size(), 1u);
    // Only 12 has gone out; 13 has taken its place as the waiting half.
    EXPECT_EQ(f.out[0].value, 12 * 128 + 5);
}

TEST(MidiCombine, LsbFirstPairsWaitOnTheLsbAndTakeALateHalfAlone) {
    Feed f({mapping(MidiControlKind::Cc14, 1, 2, true)});
    f.cc(2, 33, 9, 10 * MS);  // LSB first: waits
    EXPECT_TRUE(f.out.empty());
    f.cc(2, 1, 3, 11 * MS);
    ASSERT_EQ(f.out.size(), 1u);
    // The roles swap but the arithmetic does not: controller 1 still gives the high half, so 3 *
    // 128 + 9 = 393.
    EXPECT_EQ(f.out[0].value, 3 * 128 + 9);
    f.out.clear();
    f.cc(2, 1, 4, 50 * MS);  // an MSB alone is produced at once with the last LSB
    ASSERT_EQ(f.out.size(), 1u);
    EXPECT_EQ(f.out[0].value, 4 * 128 + 9);
    f.out.clear();
    f.cc(2, 33, 1, 60 * MS);
    f.cc(2, 1, 5, 70 * MS);  // 10 ms late: the LSB goes alone, then the MSB
    ASSERT_EQ(f.out.size(), 2u);
    // The late low half joins the last known high half, 4, giving 513. The high half that follows
    // takes the new low half, giving 641.
    EXPECT_EQ(f.out[0].value, 4 * 128 + 1);
    EXPECT_EQ(f.out[1].value, 5 * 128 + 1);
}

TEST(MidiCombine, WideMsbNumbersOtherChannelsAndOtherPortsProduceNothing) {
    // High halves lie in 0 to 31 and their low halves in 32 to 63, so 40 has no partner and 72
    // must not be taken for one. The second mapping listens on channel 3 of Pad: the messages for
    // 7 and 39 come first on the wrong channel, then on the wrong port.
    Feed f({mapping(MidiControlKind::Cc14, 40), mapping(MidiControlKind::Cc14, 7, 3)});
    f.cc(0, 40, 1, 0);
    f.cc(0, 72, 1, 0);
    f.cc(0, 7, 1, 0);
    f.cc(0, 39, 1, 0);
    f.c.on_message("Other", 0xB3, 7, 1, 0, f.out);
    f.c.on_message("Other", 0xB3, 39, 1, 0, f.out);
    EXPECT_TRUE(f.out.empty());
    EXPECT_FALSE(f.c.pending());
}

TEST(MidiCombine, NrpnDataEntryNeedsASelectedKnownParameter) {
    Feed f({mapping(MidiControlKind::Nrpn, 3 * 128 + 4)});
    // Controllers 6 and 38 carry the high and low data halves, but mean nothing until 99 and 98
    // have chosen a parameter: 3 * 128 + 4 = 388.
    f.cc(0, 6, 1, 0);  // nothing selected yet
    f.cc(0, 38, 1, 0);
    f.cc(0, 99, 3, 1 * MS);
    f.cc(0, 98, 4, 1 * MS);
    f.cc(0, 6, 20, 2 * MS);
    f.cc(0, 38, 30, 3 * MS);
    ASSERT_EQ(f.out.size(), 1u);
    EXPECT_EQ(f.out[0].value, 20 * 128 + 30);
    EXPECT_EQ(f.out[0].control, (MidiControl{MidiControlKind::Nrpn, 388}));
    f.out.clear();
    // 96 steps up and 97 steps down. They need no second half, so each is produced at once and
    // fills `steps` instead of a 14-bit value.
    f.cc(0, 96, 0, 4 * MS);    // 0 counts as one step
    f.cc(0, 97, 127, 4 * MS);  // so does 127
    f.cc(0, 96, 5, 4 * MS);
    ASSERT_EQ(f.out.size(), 3u);
    EXPECT_EQ(f.out[0].steps, 1);
    EXPECT_EQ(f.out[1].steps, -1);
    EXPECT_EQ(f.out[2].steps, 5);
    f.out.clear();
    f.cc(0, 6, 21, 5 * MS);  // waiting half, then an RPN selection flushes it
    // Selecting an RPN ends the NRPN selection. The half that waited belongs to the old parameter,
    // so it goes out first, as 21 * 128 + 30 = 2718 with the last low half.
    f.cc(0, 101, 0, 6 * MS);
    ASSERT_EQ(f.out.size(), 1u);
    EXPECT_EQ(f.out[0].value, 21 * 128 + 30);
    f.out.clear();
    f.cc(0, 6, 22, 7 * MS);  // deselected: nothing
    f.cc(0, 38, 22, 7 * MS);
    f.cc(0, 96, 1, 7 * MS);
    EXPECT_TRUE(f.out.empty());
}

TEST(MidiCombine, ChangingTheParameterFlushesAndClearsTheDataHalves) {
    Feed f({mapping(MidiControlKind::Nrpn, 5)});
    f.cc(0, 99, 0, 0);
    f.cc(0, 98, 5, 0);
    f.cc(0, 6, 9, 1 * MS);
    f.cc(0, 98, 6, 2 * MS);  // another parameter: the waiting half goes out first
    ASSERT_EQ(f.out.size(), 1u);
    // No low half has come for this parameter, so it counts as 0.
    EXPECT_EQ(f.out[0].value, 9 * 128);
    f.out.clear();
    f.cc(0, 98, 5, 3 * MS);
    // If the halves survived the change of parameter, this would give 9 * 128 + 7 = 1159 and mix
    // in data sent before it.
    f.cc(0, 38, 7, 4 * MS);  // a second half alone: data halves were cleared to 0
    ASSERT_EQ(f.out.size(), 1u);
    EXPECT_EQ(f.out[0].value, 7);
}

TEST(MidiCombine, PitchBendIsImmediateAndEditsRebuildTheState) {
    std::vector<MidiMapping> ms{mapping(MidiControlKind::PitchBend, 0, 1),
                                mapping(MidiControlKind::Cc14, 7)};
    Combiner c;
    // refresh returns true only when the keys differ from the ones it holds, so an unchanged list
    // loses no waiting half.
    EXPECT_TRUE(c.refresh(pairing_keys(ms)));
    EXPECT_FALSE(c.refresh(pairing_keys(ms)));
    std::vector<CombinedValue> out;
    c.on_message("Pad", 0xE1, 0x7F, 0x40, 5, out);
    c.on_message("Pad", 0xE0, 0x7F, 0x40, 5, out);  // channel 0 has no pitch bend key
    ASSERT_EQ(out.size(), 1u);
    // Pitch bend sends its low half first: 0x7F is the low byte and 0x40 the high one, giving
    // 8319. Both arrive in one message, so nothing waits.
    EXPECT_EQ(out[0].value, 0x40 * 128 + 0x7F);
    c.on_message("Pad", 0xB0, 7, 3, 10, out);
    EXPECT_TRUE(c.pending());
    ms[1].enabled = false;  // an edit drops the waiting half
    EXPECT_TRUE(c.refresh(pairing_keys(ms)));
    EXPECT_FALSE(c.pending());
    ms.push_back(mapping(MidiControlKind::Cc14, 8));
    // The new mapping adds no key because of its jog target, so the state is not rebuilt.
    ms.back().target = MidiTarget::of(MidiTargetKind::PlayerJogTurn);  // jog: not a key
    EXPECT_FALSE(c.refresh(pairing_keys(ms)));
}
