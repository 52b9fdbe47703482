// MIDI learn: the capture, the control analysis, the mode detectors and the
// mapping a learn writes.
#include <gtest/gtest.h>

#include "control/midi/learn.hpp"

using namespace ks_control::midi;
using namespace ks_core::settings;

namespace {

// Capture times are in nanoseconds: a Msg written with time_ms 2 is stored as 2,000,000.
constexpr std::uint64_t LEARN_MS = 1'000'000;

struct Msg {
    int status, d1, d2;
    std::uint64_t time_ms;
};

// Fills the capture directly instead of through record_learn_message, so nothing is filtered here:
// notes, pitch bend and NRPN parts go in as listed, in list order. c.started keeps its default.
LearnCapture capture(std::initializer_list<Msg> msgs, std::string port = "Pad") {
    LearnCapture c;
    c.port = std::move(port);
    for (const Msg& m : msgs)
        c.captures.push_back({static_cast<std::uint8_t>(m.status), static_cast<std::uint8_t>(m.d1),
                              static_cast<std::uint8_t>(m.d2), m.time_ms * LEARN_MS});
    return c;
}

const MidiTarget VOLUME = MidiTarget::of(MidiTargetKind::Volume);
const MidiTarget LEARN_PLAY = MidiTarget::of(MidiTargetKind::PlayPause);
const MidiTarget LEARN_JOG = MidiTarget::of(MidiTargetKind::PlayerJogTurn);

}  // namespace

TEST(MidiLearn, TheCaptureKeepsTheFirstPortsControlMessagesUpTo512) {
    LearnCapture c;
    MidiEvent e{"A", 10, false, {0x90, 60, 0}};
    EXPECT_FALSE(record_learn_message(c, e, true, true, 1));  // note-on without velocity
    e.bytes = {0x90, 60, 100};
    EXPECT_FALSE(record_learn_message(c, e, false, true, 1));  // notes not taken
    e.bytes = {0xE0, 0, 64};
    // The two flags are separate permissions: the first lets notes in, the second pitch bend. Here
    // notes are allowed and pitch bend is not, so the bend is refused. The program change below is
    // refused with both set.
    EXPECT_FALSE(record_learn_message(c, e, true, false, 1));
    e.bytes = {0xC0, 3, 0};
    EXPECT_FALSE(record_learn_message(c, e, true, true, 1));
    // A refused message must not claim the port. If it did, a stray message from one device would
    // shut out the controller the user then moves.
    EXPECT_FALSE(c.port.has_value());
    e.bytes = {0xB0, 7, 1};
    // A controller message needs neither flag. Being the first one taken, it fixes both the port
    // and the start time for the rest of the capture.
    EXPECT_TRUE(record_learn_message(c, e, false, false, 42));
    EXPECT_EQ(c.port, "A");
    EXPECT_EQ(c.started, 42u);
    MidiEvent other{"B", 11, false, {0xB0, 7, 2}};
    EXPECT_FALSE(record_learn_message(c, other, true, true, 50));
    // 601 messages are offered in all, counting the one taken above. Those past the limit are
    // dropped without growing the list, and the later time 60 doesn't move the start from 42.
    for (int i = 0; i < 600; ++i) record_learn_message(c, e, true, true, 60);
    EXPECT_EQ(c.captures.size(), LEARN_CAPTURE_MAX);
    EXPECT_EQ(c.started, 42u);
}

TEST(MidiLearn, ModeDetectorsReadEncodersAndKnobs) {
    using V = std::vector<std::uint16_t>;
    struct Case {
        const char* name;
        // The four detectors share one signature, so a single table can run the 7-bit, 14-bit and
        // jog versions.
        ControlMode (*fn)(std::span<const std::uint16_t>);
        V values;
        ControlMode want;
    };
    // How the relative forms read: in two's complement 1 is +1 and 127 is -1 (16383 in 14 bits);
    // in offset form the rest value is 64 (8192 in 14 bits), so 63 and 65 are one step either way;
    // in signed form bit 6 gives the direction, so 65..70 and 1..5 are opposite turns. The
    // fallbacks differ: a single value is Absolute for a plain control, while an empty jog capture
    // gives RelativeTwos and a lone 14-bit jog value RelativeOffset.
    const Case cases[] = {
        {"one value", guess_mode, {5}, ControlMode::Absolute},
        {"1 and 127", guess_mode, {1, 127, 1}, ControlMode::RelativeTwos},
        {"63 and 65", guess_mode, {63, 65, 65}, ControlMode::RelativeOffset},
        {"a sweep", guess_mode, {40, 41, 42}, ControlMode::Absolute},
        {"14 one value", guess_mode_14bit, {1}, ControlMode::Absolute},
        {"14 twos", guess_mode_14bit, {1, 16383}, ControlMode::RelativeTwos},
        {"14 offset", guess_mode_14bit, {8191, 8193}, ControlMode::RelativeOffset},
        {"14 sweep", guess_mode_14bit, {4000, 4100, 4200}, ControlMode::Absolute},
        {"jog 65..70 and 1..5", guess_jog_mode, {65, 70, 1, 5}, ControlMode::RelativeSigned},
        {"jog 1..3 and 125..127", guess_jog_mode, {1, 3, 125, 127}, ControlMode::RelativeTwos},
        {"jog offset", guess_jog_mode, {62, 66}, ControlMode::RelativeOffset},
        {"jog nothing", guess_jog_mode, {}, ControlMode::RelativeTwos},
        {"jog14 sweep", guess_jog_mode_14bit, {3000, 3100, 3200, 3300}, ControlMode::Absolute},
        {"jog14 twos", guess_jog_mode_14bit, {16380, 3, 16380, 5}, ControlMode::RelativeTwos},
        {"jog14 one", guess_jog_mode_14bit, {9000}, ControlMode::RelativeOffset},
        {"jog14 steady small steps", guess_jog_mode_14bit, {10, 20, 30, 40},
         ControlMode::Absolute},
        {"jog14 jumpy small values", guess_jog_mode_14bit, {10, 2000, 10, 2000},
         ControlMode::RelativeTwos},
    };
    for (const Case& c : cases) EXPECT_EQ(c.fn(c.values), c.want) << c.name;
}

TEST(MidiLearn, WorksOutTheControlFromTheCapture) {
    struct Case {
        const char* name;
        LearnCapture cap;
        bool pitch_bend;
        MidiControl control;
        // True when the low half (CC 39 for CC 7) arrived before the high half, so the pair can be
        // joined in the order this controller sends it.
        bool lsb_first;
        std::vector<std::uint16_t> values;
        // Signed increments from CC 96 (up) and CC 97 (down), kept apart from values because they
        // carry no position.
        std::vector<std::int32_t> steps;
    };
    // CC n and CC n+32 form one 14-bit control when they arrive close together: 3 and 4 give 3 *
    // 128 + 4 = 388. At 20 ms apart they stay separate, and the values of CC 39 are left out. NRPN
    // 130 is 1 * 128 + 2 from CC 99 and CC 98. An increment with data 0 counts as one step. A
    // selection with no data after it is learned as plain CC 99. Pitch bend sends its low byte
    // first, so 0x7F, 0x40 is 8319.
    const Case cases[] = {
        {"cc7 then cc39 2 ms later", capture({{0xB0, 7, 3, 0}, {0xB0, 39, 4, 2}}), true,
         {MidiControlKind::Cc14, 7}, false, {3 * 128 + 4}, {}},
        {"cc39 first", capture({{0xB0, 39, 4, 0}, {0xB0, 7, 3, 2}}), true,
         {MidiControlKind::Cc14, 7}, true, {3 * 128 + 4}, {}},
        {"cc7 alone", capture({{0xB0, 7, 3, 0}, {0xB0, 7, 4, 9}}), true,
         {MidiControlKind::Cc, 7}, false, {3, 4}, {}},
        {"cc7 and cc39 far apart", capture({{0xB0, 7, 3, 0}, {0xB0, 39, 4, 20}}), true,
         {MidiControlKind::Cc, 7}, false, {3}, {}},
        {"nrpn data", capture({{0xB2, 99, 1, 0}, {0xB2, 98, 2, 0}, {0xB2, 6, 10, 1}, {0xB2, 38, 11, 1}}),
         true, {MidiControlKind::Nrpn, 130}, false, {10 * 128 + 11}, {}},
        {"nrpn steps", capture({{0xB2, 99, 1, 0}, {0xB2, 98, 2, 0}, {0xB2, 96, 0, 1}, {0xB2, 97, 3, 2}}),
         true, {MidiControlKind::Nrpn, 130}, false, {}, {1, -3}},
        {"nrpn select only", capture({{0xB2, 99, 1, 0}, {0xB2, 98, 2, 0}}), true,
         {MidiControlKind::Cc, 99}, false, {1}, {}},
        {"note", capture({{0x91, 36, 100, 0}, {0x91, 37, 90, 1}, {0x91, 36, 80, 2}}), true,
         {MidiControlKind::Note, 36}, false, {100, 80}, {}},
        {"pitch bend", capture({{0xE3, 0x7F, 0x40, 0}, {0xE3, 0, 0x41, 1}}), true,
         {MidiControlKind::PitchBend, 0}, false, {0x40 * 128 + 0x7F, 0x41 * 128}, {}},
        {"pitch bend not allowed", capture({{0xE3, 0x7F, 0x40, 0}, {0xB3, 80, 1, 1}}), false,
         {MidiControlKind::Cc, 80}, false, {1}, {}},
    };
    for (const Case& c : cases) {
        const auto got = learn(c.cap.captures, c.pitch_bend);
        // The checks below dereference the result, so an empty one has to end the test here.
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(got->control, c.control) << c.name;
        EXPECT_EQ(got->lsb_first, c.lsb_first) << c.name;
        EXPECT_EQ(got->values, c.values) << c.name;
        EXPECT_EQ(got->steps, c.steps) << c.name;
    }
    // With pitch bend not allowed and no other message to fall back on, there is no control to
    // learn.
    const auto nothing = capture({{0xE0, 1, 1, 0}});
    EXPECT_FALSE(learn(nothing.captures, false).has_value());
}

TEST(MidiLearn, CompletionPicksTheModeAndRefusesANoteForAFader) {
    const auto knob = complete_learn(capture({{0xB0, 20, 40, 0}, {0xB0, 20, 41, 1}, {0xB0, 20, 42, 2}}),
                                     VOLUME);
    ASSERT_EQ(knob.kind, LearnResult::Kind::Mapped);
    EXPECT_EQ(knob.mapping.mode, ControlMode::Absolute);
    EXPECT_EQ(knob.mapping.port, "Pad");
    EXPECT_TRUE(knob.mapping.enabled);
    ASSERT_TRUE(knob.apply_now.has_value());  // the volume jumps to 42 at once
    EXPECT_EQ(*knob.apply_now, MidiValue::seven(42));

    // An encoder's last message is a step, not a position, so there is no value to apply at once.
    const auto encoder = complete_learn(capture({{0xB0, 20, 1, 0}, {0xB0, 20, 127, 1}}), VOLUME);
    EXPECT_EQ(encoder.mapping.mode, ControlMode::RelativeTwos);
    EXPECT_FALSE(encoder.apply_now.has_value());

    const auto offset = complete_learn(capture({{0xB0, 20, 63, 0}, {0xB0, 20, 65, 1}}), VOLUME);
    EXPECT_EQ(offset.mapping.mode, ControlMode::RelativeOffset);

    // A note has no range to drive a volume with, so the learn asks for a fader. The same note is
    // fine for play/pause below and becomes a button.
    EXPECT_EQ(complete_learn(capture({{0x90, 36, 100, 0}}), VOLUME).kind,
              LearnResult::Kind::NeedsFader);
    const auto button = complete_learn(capture({{0x90, 36, 100, 0}}), LEARN_PLAY);
    EXPECT_EQ(button.mapping.mode, ControlMode::Button);
    EXPECT_EQ(button.mapping.control, (MidiControl{MidiControlKind::Note, 36}));

    // CC 99 and CC 98 select NRPN 1 and CC 96 sends an increment. There are steps but no values
    // for a detector to judge, and the mode comes out relative.
    const auto steps_only = complete_learn(
        capture({{0xB0, 99, 0, 0}, {0xB0, 98, 1, 0}, {0xB0, 96, 1, 1}}), VOLUME);
    EXPECT_EQ(steps_only.mapping.mode, ControlMode::RelativeTwos);

    // The value applied at once keeps its 14-bit width: 388 out of 16383, not the 7-bit high half.
    const auto wide = complete_learn(capture({{0xB0, 7, 3, 0}, {0xB0, 39, 4, 1}}), VOLUME);
    ASSERT_TRUE(wide.apply_now.has_value());
    EXPECT_EQ(*wide.apply_now, MidiValue::fourteen(3 * 128 + 4));

    // The jog target goes by the jog detectors: 65 and 70 turn one way and 3 the other.
    const auto jog = complete_learn(
        capture({{0xB0, 20, 65, 0}, {0xB0, 20, 70, 1}, {0xB0, 20, 3, 2}}), LEARN_JOG);
    EXPECT_EQ(jog.mapping.mode, ControlMode::RelativeSigned);
    EXPECT_FALSE(jog.apply_now.has_value());

    LearnCapture empty;
    EXPECT_EQ(complete_learn(empty, VOLUME).kind, LearnResult::Kind::Nothing);
}

TEST(MidiLearn, ALearnedControlReplacesOverlappingMappingsOnly) {
    auto m = [](MidiControlKind k, std::uint16_t n, MidiTarget t, std::uint8_t ch = 0,
                std::string port = "Pad") {
        MidiMapping x;
        x.port = std::move(port);
        x.channel = ch;
        x.control = {k, n};
        x.target = t;
        return x;
    };
    std::vector<MidiMapping> list{
        m(MidiControlKind::Cc, 20, LEARN_PLAY),              // same control: moved away
        m(MidiControlKind::Cc14, 7, LEARN_PLAY),             // uses CC 39 as its LSB
        m(MidiControlKind::Cc, 21, VOLUME),                  // same target, other control: stays
        m(MidiControlKind::Cc, 20, LEARN_PLAY, 1),           // other channel: stays
        m(MidiControlKind::Cc, 20, LEARN_PLAY, 0, "Other"),  // other port: stays
    };
    // Overlap means the same port, the same channel and a shared controller number. CC 20 removes
    // the first entry. CC 39 then removes the Cc14 mapping on 7, since 7 + 32 = 39. Sharing a
    // target is no overlap, so CC 21 on the volume stays.
    add_learned_mapping(list, m(MidiControlKind::Cc, 20, VOLUME));
    add_learned_mapping(list, m(MidiControlKind::Cc, 39, VOLUME));
    // Five entries, less two replaced, plus two added. The survivors keep their order and the new
    // mappings go to the end, which the indexes below rely on.
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].control.number, 21);
    EXPECT_EQ(list[1].channel, 1);
    EXPECT_EQ(list[2].port, "Other");
    EXPECT_EQ(list[3].control.number, 20);
    EXPECT_EQ(list[4].control.number, 39);
}

TEST(MidiLearn, RowLearnFillsTheRowAndKeepsItsTarget) {
    // True when one message is enough to know the control. CC 7 may be half of a pair with CC 39,
    // and CC 99 may begin an NRPN selection, so those two have to wait for more. CC 64 and CC 102
    // lie outside both groups.
    EXPECT_TRUE(row_learn_decides({0x90, 1, 1, 0}));
    EXPECT_TRUE(row_learn_decides({0xE0, 1, 1, 0}));
    EXPECT_TRUE(row_learn_decides({0xB0, 64, 1, 0}));
    EXPECT_TRUE(row_learn_decides({0xB0, 102, 1, 0}));
    EXPECT_FALSE(row_learn_decides({0xB0, 7, 1, 0}));
    EXPECT_FALSE(row_learn_decides({0xB0, 99, 1, 0}));

    Learned wide;
    wide.control = {MidiControlKind::Cc14, 7};
    wide.channel = 4;
    wide.lsb_first = true;
    MidiMapping row;
    row.mode = ControlMode::Button;
    row.target = VOLUME;
    row.comment = "mine";
    // A button mode makes no sense for a 14-bit control on a volume, so it is replaced; the
    // comment and target are the user's and stay.
    fill_input_row(row, "Pad", wide);
    EXPECT_EQ(row.mode, ControlMode::Absolute);
    EXPECT_EQ(row.comment, "mine");
    EXPECT_EQ(row.target, VOLUME);
    EXPECT_TRUE(row.lsb_first);
    // Each fill may change the mode, so it is set back to Button before the next target is tried.
    // The jog gets a relative mode, while play/pause keeps Button.
    row.mode = ControlMode::Button;
    row.target = LEARN_JOG;
    fill_input_row(row, "Pad", wide);
    EXPECT_EQ(row.mode, ControlMode::RelativeTwos);
    row.mode = ControlMode::Button;
    row.target = LEARN_PLAY;
    fill_input_row(row, "Pad", wide);
    EXPECT_EQ(row.mode, ControlMode::Button);

    MidiOutMapping out;
    // The same learned control can fill an output row: its kind and number become the message to
    // send, and the port is the one passed in.
    fill_output_row(out, "Lights", wide);
    EXPECT_EQ(out.port, "Lights");
    EXPECT_EQ(out.channel, 4);
    EXPECT_EQ(out.message.kind, OutMessageKind::Cc14);
    EXPECT_EQ(out.message.number, 7);
}
