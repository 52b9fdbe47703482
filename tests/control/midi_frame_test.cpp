// The per-frame dispatch: the order of the steps, the learns it feeds and
// what carrying a mapping out comes to.
#include <gtest/gtest.h>

#include "control/midi/dispatch.hpp"

using namespace ks_control::midi;
using namespace ks_core::settings;

namespace {

// Event times and the dispatcher's clock are in nanoseconds, so this is one millisecond.
constexpr std::uint64_t FRAME_MS = 1'000'000;

// Keeps what the dispatcher asks for instead of doing it. `carried` holds the calls in order,
// which lets a test check how plain and combined values interleave.
struct Recorder final : DispatchPorts {
    std::vector<std::pair<MidiTarget, MidiValue>> carried;
    std::vector<int> notes;
    int jogged = 0;
    std::uint64_t repaint = 0;
    void record_note(const MidiEvent&, std::uint8_t note, std::uint8_t velocity) override {
        // Packs both numbers into one: note 60 at velocity 100 is 60100. Velocity stays below 128,
        // so the two cannot run together.
        notes.push_back(note * 1000 + velocity);
    }
    void jog(const MidiEvent&) override { ++jogged; }
    void carry_out(const MidiMapping& m, MidiValue v) override { carried.emplace_back(m.target, v); }
    // Only the latest request is kept.
    void repaint_after(std::uint64_t ns) override { repaint = ns; }
};

// The channel is left at its default, which matches messages whose status byte ends in 0.
MidiMapping map(MidiControlKind kind, std::uint16_t n, MidiTarget t, ControlMode mode = ControlMode::Absolute) {
    MidiMapping m;
    m.port = "Pad";
    m.control = {kind, n};
    m.target = t;
    m.mode = mode;
    return m;
}

MidiEvent ev(int s, int d1, int d2, std::uint64_t t = 0, std::string port = "Pad") {
    return {std::move(port), t, false,
            {static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(d1), static_cast<std::uint8_t>(d2)}};
}

const MidiTarget PLAY = MidiTarget::of(MidiTargetKind::PlayPause);
const MidiTarget TEMPO = MidiTarget::of(MidiTargetKind::PlayerTempo);
const MidiTarget JOG = MidiTarget::of(MidiTargetKind::PlayerJogTurn);

}  // namespace

TEST(MidiFrame, NotesAndControllersReachTheirMappingsButNotJogTargets) {
    std::vector<MidiMapping> maps{map(MidiControlKind::Note, 60, PLAY),
                                  map(MidiControlKind::Cc, 7, TEMPO),
                                  map(MidiControlKind::Cc, 7, JOG),
                                  map(MidiControlKind::Cc, 8, TEMPO)};
    maps[3].enabled = false;
    Dispatcher d;
    Recorder r;
    d.on_message(ev(0x90, 60, 100), maps, r, 0);
    d.on_message(ev(0x90, 60, 0), maps, r, 0);  // velocity 0: value 0
    d.on_message(ev(0x80, 60, 64), maps, r, 0);  // note-off: value 0
    d.on_message(ev(0xB0, 7, 42), maps, r, 0);
    d.on_message(ev(0xB0, 8, 42), maps, r, 0);       // disabled
    d.on_message(ev(0xB1, 7, 42), maps, r, 0);       // other channel
    d.on_message(ev(0xB0, 7, 42, 0, "Other"), maps, r, 0);  // other port
    // Three note messages and one controller: of the two mappings on CC 7 only TEMPO is carried
    // out, since the jog target is served by the jog step.
    ASSERT_EQ(r.carried.size(), 4u);
    EXPECT_EQ(r.carried[0].second, MidiValue::seven(100));
    EXPECT_EQ(r.carried[1].second, MidiValue::seven(0));
    EXPECT_EQ(r.carried[2].second, MidiValue::seven(0));
    EXPECT_EQ(r.carried[3].first, TEMPO);
    // The note-off carried a velocity of 64 but is recorded with 0, like the note-on with velocity
    // 0.
    EXPECT_EQ(r.notes, (std::vector<int>{60100, 60000, 60000}));
    // The jog step is given every message that is not consumed, even those from a port or channel
    // without a mapping.
    EXPECT_EQ(r.jogged, 7);
    MidiEvent consumed = ev(0xB0, 7, 1);
    consumed.consumed = true;  // the hook took it: no jog, mappings still
    d.on_message(consumed, maps, r, 0);
    EXPECT_EQ(r.jogged, 7);
    EXPECT_EQ(r.carried.size(), 5u);
}

TEST(MidiFrame, FourteenBitValuesCombineAndStaleHalvesGoOutAtTheFrameStep) {
    // Both mappings share controller 1, so its high half serves as a full value for one and as
    // half a value for the other.
    std::vector<MidiMapping> maps{map(MidiControlKind::Cc14, 1, TEMPO),
                                  map(MidiControlKind::Cc, 1, PLAY)};
    Dispatcher d;
    Recorder r;
    const std::vector<MidiEvent> frame{ev(0xB0, 1, 64, 10 * FRAME_MS),
                                       ev(0xB0, 33, 1, 11 * FRAME_MS),
                                       ev(0xB0, 1, 65, 20 * FRAME_MS)};
    d.on_frame(frame, maps, r, 21 * FRAME_MS);
    // CC 1 reaches the plain mapping twice; the pair one value; the last MSB waits.
    ASSERT_EQ(r.carried.size(), 3u);
    // The order is the plain 64, the completed pair 64 * 128 + 1 = 8193, then the plain 65.
    EXPECT_EQ(r.carried[1].second, MidiValue::fourteen(64 * 128 + 1));
    // A half is still waiting, so a repaint is asked for after the 5 ms window. Without it, an
    // idle program might draw no frame to send the half out.
    EXPECT_EQ(r.repaint, 5 * FRAME_MS);
    // No new events, but the half from 20 ms is now 6 ms old and goes out with the remembered low
    // half: 65 * 128 + 1 = 8321.
    d.on_frame({}, maps, r, 26 * FRAME_MS);
    ASSERT_EQ(r.carried.size(), 4u);
    EXPECT_EQ(r.carried[3].second, MidiValue::fourteen(65 * 128 + 1));
}

TEST(MidiFrame, ALearnTakesTheMessagesAndCompletesAfterAThirdOfASecond) {
    std::vector<MidiMapping> maps{map(MidiControlKind::Cc, 20, PLAY)};
    Dispatcher d;
    Recorder r;
    d.start_learn(TEMPO);
    // A learn counts as waiting only once it has taken a message it can use.
    EXPECT_FALSE(d.learn_waiting());
    d.on_message(ev(0x90, 36, 100), maps, r, 100 * FRAME_MS);  // a note for a fader is kept...
    d.on_message(ev(0xB0, 20, 40), maps, r, 100 * FRAME_MS);
    d.on_message(ev(0xB0, 20, 41), maps, r, 200 * FRAME_MS);
    EXPECT_TRUE(r.carried.empty());        // nothing carried out while learning
    EXPECT_EQ(r.notes.size(), 1u);          // step recording still records
    EXPECT_TRUE(d.learn_waiting());
    // The time runs from the first message at 100 ms, and the later one at 200 ms does not extend
    // it: 299 ms is too early, 300 ms completes.
    EXPECT_FALSE(d.poll_learn(399 * FRAME_MS).has_value());
    const auto done = d.poll_learn(400 * FRAME_MS);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->kind, LearnResult::Kind::NeedsFader);  // ...and the note decides
    // A result ends the learn, even when it is a refusal, so the next one has to be started again.
    EXPECT_FALSE(d.learn_target().has_value());

    d.start_learn(TEMPO);
    d.on_message(ev(0xB0, 21, 40), maps, r, 0);
    d.on_message(ev(0xB0, 21, 44), maps, r, 1 * FRAME_MS);
    const auto knob = d.poll_learn(300 * FRAME_MS);
    ASSERT_TRUE(knob && knob->kind == LearnResult::Kind::Mapped);
    EXPECT_EQ(knob->mapping.control, (MidiControl{MidiControlKind::Cc, 21}));
    // The control's latest position, 44 and not the first 40, is handed back so that the target
    // can match the knob at once.
    EXPECT_EQ(knob->apply_now, MidiValue::seven(44));

    d.start_learn(JOG);  // no notes for a jog turn
    d.on_message(ev(0x90, 36, 100), maps, r, 0);
    // The note is ignored outright and does not start the clock, so the learn stays open for a
    // control that can turn a jog.
    EXPECT_FALSE(d.learn_waiting());
    d.cancel_learn();
    // Polled ten seconds later, a cancelled learn still gives no result.
    EXPECT_FALSE(d.poll_learn(10'000 * FRAME_MS).has_value());
}

TEST(MidiFrame, ARowLearnSettlesAtOnceOrAfter60Ms) {
    std::vector<MidiMapping> maps;
    Dispatcher d;
    Recorder r;
    d.set_row_request(true);
    // Status 0x92 is a note-on on channel 2. It cannot be half of a pair, so the poll at the same
    // instant already has the answer.
    d.on_message(ev(0x92, 10, 1), maps, r, 0);  // a note decides by itself
    auto row = d.poll_row_learn(0);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->learned.control, (MidiControl{MidiControlKind::Note, 10}));
    EXPECT_EQ(row->learned.channel, 2);

    d.set_row_request(true);
    // A controller may be the first half of a pair, so this one has to wait. CC 39 is 7 + 32, and
    // its arrival turns the result from a plain Cc 7 into a Cc14 7.
    d.on_message(ev(0xB0, 7, 1, 0), maps, r, 0);
    d.on_message(ev(0xB0, 39, 2, 1 * FRAME_MS), maps, r, 1 * FRAME_MS);
    EXPECT_FALSE(d.poll_row_learn(59 * FRAME_MS).has_value());
    // The 60 ms count from the first message at 0; counted from the second they would end at 61
    // ms.
    row = d.poll_row_learn(60 * FRAME_MS);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->learned.control, (MidiControl{MidiControlKind::Cc14, 7}));
    EXPECT_TRUE(r.carried.empty());
}

// A button mapping gives a value target nothing, on the press as on the
// release (counted steps still move it).
TEST(MidiFrame, CarryingOutGivesValuesToContinuousTargetsFromEveryModeButAButton) {
    const MidiTarget deck_level = MidiTarget::of(MidiTargetKind::DeckLevel);
    const MidiTarget scroll = MidiTarget::of(MidiTargetKind::ListScroll);
    struct Case {
        MidiMapping mapping;
        MidiValue value;
        Carry::Kind kind;
        float v;
        double movement;
    };
    // Steps move the value by 1/128 each from the current 0.5, so steps(2) gives 0.515625 even for
    // a button mapping, and 127 in twos mode is one step down. A list scroll keeps a relative
    // movement as a count of steps and takes an absolute one as a value. A target without a value
    // is pressed by any nonzero value, counted steps down included, and ignores the release.
    const Case cases[] = {
        {map(MidiControlKind::Cc, 1, deck_level), MidiValue::seven(127), Carry::Kind::Value, 1.0f, 0},
        {map(MidiControlKind::Cc, 1, deck_level, ControlMode::Button), MidiValue::seven(0),
         Carry::Kind::Nothing, 0.0f, 0},
        {map(MidiControlKind::Note, 1, deck_level, ControlMode::Button), MidiValue::seven(127),
         Carry::Kind::Nothing, 0.0f, 0},
        {map(MidiControlKind::Nrpn, 1, deck_level, ControlMode::Button), MidiValue::fourteen(16383),
         Carry::Kind::Nothing, 0.0f, 0},
        {map(MidiControlKind::Nrpn, 1, deck_level, ControlMode::Button), MidiValue::steps(2),
         Carry::Kind::Value, 0.5f + 2.0f / 128, 0},
        {map(MidiControlKind::Cc, 1, deck_level, ControlMode::RelativeTwos), MidiValue::seven(127),
         Carry::Kind::Value, 0.5f - 1.0f / 128, 0},
        {map(MidiControlKind::Cc, 1, scroll, ControlMode::RelativeTwos), MidiValue::seven(3),
         Carry::Kind::Steps, 0, 3.0},
        {map(MidiControlKind::Cc, 1, scroll), MidiValue::seven(127), Carry::Kind::Value, 1.0f, 0},
        {map(MidiControlKind::Note, 1, PLAY), MidiValue::seven(1), Carry::Kind::Press, 0, 0},
        {map(MidiControlKind::Note, 1, PLAY, ControlMode::Button), MidiValue::seven(0),
         Carry::Kind::Nothing, 0, 0},
        {map(MidiControlKind::Nrpn, 1, PLAY), MidiValue::steps(-1), Carry::Kind::Press, 0, 0},
    };
    for (const Case& c : cases) {
        // No last set value is given, so relative movements start from the current 0.5.
        const Carry got = carry(c.mapping, c.value, std::nullopt, 0.5f);
        EXPECT_EQ(got.kind, c.kind) << c.mapping.target.label();
        EXPECT_FLOAT_EQ(got.value, c.v) << c.mapping.target.label();
        EXPECT_DOUBLE_EQ(got.movement, c.movement) << c.mapping.target.label();
    }
}
