// The arpeggiator, ticked frame by frame against a running transport: the
// orders, octaves, gate, swing, latch and a restart after a jump back.

#include <gtest/gtest.h>

#include <vector>

#include "engine/machines/arp.hpp"

namespace {

using namespace ks_engine::machines;
using arp::Arp;
using arp::ArpEvent;

// One event together with the beat of the frame that produced it; velocity 0 marks a note-off.
struct Hit {
    double beat;
    std::uint8_t note;
    std::uint8_t velocity;
};

// Runs the arpeggiator from `from` for `beats` beats at 1/1000 beat a frame.
std::vector<Hit> run(Arp& a, const sound::ArpSettings& s, double from, double beats,
                     bool transport = true) {
    constexpr double BPF = 0.001;
    std::vector<Hit> hits;
    std::array<ArpEvent, arp::MAX_EVENTS> out{};
    // Adding 0.5 rounds to the nearest frame. For 0.25 - 1e-9 beats that is 250 frames, the last
    // at from + 0.249, so the step due at from + 0.25 is not reached.
    const auto frames = static_cast<int>(beats / BPF + 0.5);
    for (int i = 0; i < frames; ++i) {
        // Computed from the index rather than summed up, so rounding errors do not pile up over
        // long runs.
        const double b = from + i * BPF;
        const std::size_t n = a.tick(s, b, BPF, transport, out);
        for (std::size_t k = 0; k < n; ++k) hits.push_back({b, out[k].note, out[k].velocity});
    }
    return hits;
}

std::vector<std::uint8_t> ons(const std::vector<Hit>& hits) {
    std::vector<std::uint8_t> notes;
    for (const auto& h : hits)
        if (h.velocity > 0) notes.push_back(h.note);
    return notes;
}

// A step of 0.25 beat with a gate of 0.5 sounds each note for 0.125 beat; the tests below derive
// their times and step counts from this.
sound::ArpSettings settings(std::uint8_t mode, std::uint8_t octaves = 1) {
    sound::ArpSettings s;
    s.on = true;
    s.step = 0.25;
    s.gate = 0.5f;
    s.mode = mode;
    s.octaves = octaves;
    return s;
}

void hold(Arp& a, std::initializer_list<std::uint8_t> notes, bool latch = false) {
    for (auto n : notes) a.note(n, 90, latch);
}

TEST(Arp, OrdersOverCEG) {
    struct Case {
        std::uint8_t mode;
        std::vector<std::uint8_t> expect;
    };
    // Two beats hold eight steps. UpDown does not repeat its end notes, and Order follows the
    // order of the key presses, which is why the keys go down as 64, 60, 67.
    const Case cases[] = {
        {arp::Up, {60, 64, 67, 60, 64, 67, 60, 64}},
        {arp::Down, {67, 64, 60, 67, 64, 60, 67, 64}},
        {arp::UpDown, {60, 64, 67, 64, 60, 64, 67, 64}},
        {arp::Order, {64, 60, 67, 64, 60, 67, 64, 60}},
    };
    for (const auto& c : cases) {
        Arp a;
        hold(a, {64, 60, 67});
        EXPECT_EQ(ons(run(a, settings(c.mode), 0.0, 2.0 - 1e-9)), c.expect) << int(c.mode);
    }
}

TEST(Arp, StepsLastHalfAStepWithTheDefaultGate) {
    Arp a;
    hold(a, {60});
    const auto hits = run(a, settings(arp::Up), 0.0, 1.0);
    ASSERT_GE(hits.size(), 2u);
    EXPECT_EQ(hits[0].velocity, 90);
    EXPECT_NEAR(hits[0].beat, 0.0, 1e-9);
    EXPECT_EQ(hits[1].velocity, 0);
    // The tolerance is just over one frame of 0.001 beat, since an event can only fall on a frame.
    EXPECT_NEAR(hits[1].beat, 0.125, 0.0011);
}

TEST(Arp, OctaveCopiesAbove127AreLeftOut) {
    Arp a;
    hold(a, {120, 100});
    // The second octave adds 112 but drops 132, leaving a cycle of three notes; the fourth step is
    // therefore 100 again.
    EXPECT_EQ(ons(run(a, settings(arp::Up, 2), 0.0, 1.0 - 1e-9)),
              (std::vector<std::uint8_t>{100, 120, 112, 100}));
}

TEST(Arp, ChordAlternatesWithItsOctaveCopy) {
    Arp a;
    hold(a, {60, 64, 67});
    const auto notes = ons(run(a, settings(arp::Chord, 2), 0.0, 0.5 - 1e-9));
    // Two steps fit in half a beat: the first plays the whole chord, the second the same chord 12
    // semitones up.
    EXPECT_EQ(notes, (std::vector<std::uint8_t>{60, 64, 67, 72, 76, 79}));
}

TEST(Arp, SwingDelaysOddSteps) {
    Arp a;
    hold(a, {60});
    auto s = settings(arp::Up);
    s.swing = 1.0f;
    std::vector<double> starts;
    for (const auto& h : run(a, s, 0.0, 1.0))
        if (h.velocity > 0) starts.push_back(h.beat);
    ASSERT_GE(starts.size(), 4u);
    // Full swing delays an odd step by half a step: 0.25 + 0.125 = 0.375 and 0.75 + 0.125 = 0.875.
    // The even step at 0.5 stays in place.
    EXPECT_NEAR(starts[1], 0.375, 0.0011);
    EXPECT_NEAR(starts[2], 0.5, 0.0011);
    EXPECT_NEAR(starts[3], 0.875, 0.0011);
}

TEST(Arp, LatchKeepsPlayingAndANewKeyStartsANewChord) {
    Arp a;
    hold(a, {60, 64}, true);
    a.note(60, 0, true);
    a.note(64, 0, true);
    EXPECT_EQ(a.held(), 2u);
    EXPECT_EQ(ons(run(a, settings(arp::Up), 0.0, 0.5 - 1e-9)),
              (std::vector<std::uint8_t>{60, 64}));
    // Both earlier keys are already up, so this press replaces the latched chord instead of adding
    // to it.
    a.note(70, 100, true);
    EXPECT_EQ(a.held(), 1u);
    // Without latch, letting go ends the pattern and its note.
    Arp b;
    hold(b, {60});
    // Stops at beat 0.1, before the note-off due at 0.125, so the note is still sounding when its
    // key is released. The next run must then deliver exactly that one note-off.
    run(b, settings(arp::Up), 0.0, 0.1);
    b.note(60, 0, false);
    const auto tail = run(b, settings(arp::Up), 0.1, 0.5);
    ASSERT_EQ(tail.size(), 1u);
    EXPECT_EQ(tail[0].velocity, 0);
    EXPECT_FALSE(b.running());
}

TEST(Arp, AJumpBackRestartsAtStepZero) {
    Arp a;
    hold(a, {60, 64, 67});
    const auto s = settings(arp::Up);
    run(a, s, 8.0, 0.5 - 1e-9);  // two steps: C, E
    // Continuing the pattern would play 67 next, and counting steps from beat 0 would too, as 8 %
    // 3 = 2. Only a restart gives 60.
    const auto after = run(a, s, 2.0, 0.25 - 1e-9);
    const auto notes = ons(after);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], 60);
    for (const auto& h : after)
        if (h.velocity > 0) {
            EXPECT_NEAR(h.beat, 2.0, 1e-9);
        }
}

TEST(Arp, RandomStaysWithinTheHeldNotes) {
    Arp a;
    hold(a, {60, 62, 65, 69});
    for (auto n : ons(run(a, settings(arp::Random, 2), 0.0, 20.0))) {
        // The allowed set is the four held keys and their copies 12 semitones higher; 20 beats
        // draw about 80 notes from it.
        const bool held = n == 60 || n == 62 || n == 65 || n == 69 || n == 72 || n == 74 ||
                          n == 77 || n == 81;
        EXPECT_TRUE(held) << int(n);
    }
}

}  // namespace
