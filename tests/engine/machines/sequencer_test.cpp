// The pattern clock through the sequencer, whose note messages show when
// each step plays: swing, follow-on chains, a pattern asked for mid-pass,
// a jump of many passes, slides and a stop.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/machines/sequencer.hpp"

namespace {

using namespace ks_engine::machines;

constexpr double SEQUENCER_RATE = 48000.0;
// One frame is 1/24000 of a beat, so a step of a quarter beat lasts 6000 frames. Most checks below
// allow one frame of difference.
constexpr double SEQUENCER_BPF = 2.0 / SEQUENCER_RATE;  // 120 BPM

// The beat counts from the start of the song and not of the block. A velocity of 0 marks the end
// of a note.
struct Note {
    double beat;
    std::uint8_t note;
    std::uint8_t velocity;
};

// Plays the part of the host: it keeps the clock between calls of run, so a test can stop at a
// beat, change a cell and go on from there.
struct SequencerRig {
    MachinesShared shared;
    // Has to stay below shared, since members are built in the order they are declared and the
    // sequencer is given shared.
    Sequencer seq{shared};
    double beat = 0.0;
    bool first = true;
    std::vector<Note> notes;

    SequencerRig() {
        shared.set_f32(cell::SEQ + cell::ON, 1.0f);
        shared.set_f32(cell::SEQ + 0, 0.5f);  // GATE
        shared.set_f32(cell::SEQ + 2, 1.0f);  // OUT CH
    }
    void pattern(std::size_t index, std::unique_ptr<NotePattern> p) {
        seq.set_pattern(index, std::move(p));
    }
    // Runs blocks of 256 frames up to `until` beats.
    void run(double until, bool running = true, bool jump = false) {
        EventList<SEQUENCER_EVENTS> out;
        // The small margin absorbs rounding in the summed beat. Blocks are not cut, so a run can
        // pass its end by part of one: until 1.0 takes 94 blocks and ends near 1.0027.
        while (beat < until - 1e-12) {
            MachineClock c{120.0, beat, SEQUENCER_BPF, running, first || jump};
            first = false;
            // Only the first block of a run carries the jump mark; the following ones continue
            // from it.
            jump = false;
            out.clear();
            seq.render(c, 256, out);
            for (const auto& e : out.view())
                notes.push_back(
                    {beat + static_cast<double>(e.offset) * SEQUENCER_BPF, e.note, e.velocity});
            // A stopped clock does not advance, so the loop would never end without the break; one
            // block is enough to show the stop.
            if (running)
                beat += 256 * SEQUENCER_BPF;
            else break;
        }
    }
    std::vector<double> on_beats() const {
        std::vector<double> v;
        for (const auto& n : notes)
            if (n.velocity > 0) v.push_back(n.beat);
        return v;
    }
};

std::unique_ptr<NotePattern> all_on(std::uint8_t note = 60, std::uint8_t length = 16) {
    auto p = std::make_unique<NotePattern>();
    p->length = length;
    for (auto& s : p->steps) {
        s.on = 1;
        s.note = note;
    }
    return p;
}

TEST(PatternClock, SwingOnePutsStepOneAtThreeEighths) {
    SequencerRig rig;
    auto p = all_on();
    // Full shuffle delays the odd steps by half a step: step 1 moves from 0.25 to 0.375, while
    // step 2 stays at 0.5.
    p->shuffle = 1.0f;
    rig.pattern(0, std::move(p));
    rig.run(1.0);
    const auto on = rig.on_beats();
    ASSERT_GE(on.size(), 3u);
    EXPECT_NEAR(on[0], 0.0, SEQUENCER_BPF);
    EXPECT_NEAR(on[1], 0.375, SEQUENCER_BPF);
    EXPECT_NEAR(on[2], 0.5, SEQUENCER_BPF);
}

TEST(PatternClock, AFollowOnPlaysAfterItsPassesAndTheMarkerShowsIt) {
    SequencerRig rig;
    auto p0 = all_on(60, 4);  // one beat a pass
    p0->has_then = true;
    p0->then = 3;
    // Two passes of one beat put pattern 3 at beat 2, and its single pass puts pattern 5 at beat
    // 3.
    p0->repeats = 2;
    rig.pattern(0, std::move(p0));
    auto p3 = all_on(72, 4);
    p3->has_then = true;
    p3->then = 5;
    rig.pattern(3, std::move(p3));
    rig.pattern(5, all_on(84, 4));
    rig.run(1.7);  // (the next pattern is chosen just after a pass's last step)
    EXPECT_EQ(rig.shared.i32(cell::SEQ + cell::PLAYING), 0);
    rig.run(2.5);
    EXPECT_EQ(rig.shared.i32(cell::SEQ + cell::PLAYING), 3);
    // The cell holds the pattern's index plus one: 4 for pattern 3, 6 for pattern 5.
    EXPECT_EQ(rig.shared.u32(cell::SEQ + cell::FOLLOW), 4u);
    rig.run(3.5);
    EXPECT_EQ(rig.shared.i32(cell::SEQ + cell::PLAYING), 5);
    EXPECT_EQ(rig.shared.u32(cell::SEQ + cell::FOLLOW), 6u);
    // Pitches by pass: 60, 60, 72, 84.
    std::vector<std::uint8_t> first_of_pass;
    // A pass is one beat long, so the notes within a frame of a whole beat are the first ones of
    // their passes.
    for (const auto& n : rig.notes)
        if (n.velocity > 0 && std::fabs(n.beat - std::round(n.beat)) < SEQUENCER_BPF)
            first_of_pass.push_back(n.note);
    EXPECT_EQ(first_of_pass, (std::vector<std::uint8_t>{60, 60, 72, 84}));
}

TEST(PatternClock, APatternAskedForMidPassTakesOverAtThePassEnd) {
    SequencerRig rig;
    rig.pattern(0, all_on(60, 16));
    rig.pattern(1, all_on(67, 16));
    rig.run(1.5);
    rig.shared.set_f32(cell::SEQ + cell::PATTERN, 1.0f);
    rig.run(4.5);
    for (const auto& n : rig.notes) {
        if (n.velocity == 0) continue;
        // Sixteen steps last four beats, so the request made at 1.5 takes hold at 4.0.
        EXPECT_EQ(n.note, n.beat < 4.0 - SEQUENCER_BPF ? 60 : 67) << n.beat;
    }
    EXPECT_EQ(rig.shared.i32(cell::SEQ + cell::PLAYING), 1);
}

TEST(PatternClock, AJumpOfManyPassesPlaysNoBurst) {
    SequencerRig rig;
    rig.pattern(0, all_on(60, 16));
    rig.run(1.0);
    rig.notes.clear();
    // Between 1000.3 and the block's end near 1000.311 no step begins.
    rig.beat = 1000.3;
    rig.run(1000.3 + 256 * SEQUENCER_BPF, true, true);
    EXPECT_LE(rig.on_beats().size(), 1u);
    // Even without a jump mark, a leap plays at most 8 steps in one frame.
    SequencerRig leap;
    leap.pattern(0, all_on(60, 16));
    leap.run(0.5);
    leap.notes.clear();
    leap.beat = 40.0;
    // The first block is long past, so this one carries no jump mark although about 158 steps were
    // skipped.
    leap.run(40.0 + 256 * SEQUENCER_BPF);
    // Eight for the leap, and one more that may fall due in the rest of the block.
    EXPECT_LE(leap.on_beats().size(), 9u);
}

TEST(PatternClock, TwoEqualNotesWithASlideSendOneNoteOn) {
    SequencerRig rig;
    auto p = std::make_unique<NotePattern>();
    p->length = 4;
    // The first value is on, the third the slide, the fourth the note and the last the velocity.
    p->steps[0] = {1, 0, 1, 62, 0, 1, 100};
    p->steps[1] = {1, 0, 0, 62, 0, 1, 100};
    rig.pattern(0, std::move(p));
    rig.run(0.9);
    ASSERT_EQ(rig.notes.size(), 2u);
    EXPECT_EQ(rig.notes[0].velocity, 100);
    EXPECT_NEAR(rig.notes[0].beat, 0.0, 1e-12);
    EXPECT_EQ(rig.notes[1].velocity, 0);
    EXPECT_NEAR(rig.notes[1].beat, 0.25 + 0.5 * 0.25, SEQUENCER_BPF);  // the second step's gate
}

TEST(PatternClock, OctaveAndChannelAndAStopEndingTheNote) {
    SequencerRig rig;
    rig.shared.set_f32(cell::SEQ + 1, -1.0f);  // OCTAVE
    rig.shared.set_f32(cell::SEQ + 2, 16.0f);  // OUT CH
    rig.shared.set_f32(cell::SEQ + 0, 1.0f);   // GATE: a whole step
    auto p = std::make_unique<NotePattern>();
    p->steps[0] = {1, 0, 1, 70, 0, 1, 0};  // slide: the note holds on
    rig.pattern(0, std::move(p));
    EventList<SEQUENCER_EVENTS> out;
    // Called directly and not through run, because the rig's notes keep neither channel, source
    // nor offset.
    rig.seq.render({120.0, 0.0, SEQUENCER_BPF, true, true}, 256, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].note, 58);
    // OUT CH counts from 1, the message from 0.
    EXPECT_EQ(out[0].channel, 15);
    // The step's velocity of 0 is raised to 1, since 0 would read as the end of a note.
    EXPECT_EQ(out[0].velocity, 1);
    EXPECT_EQ(out[0].source, SEQUENCER_SOURCE);
    out.clear();
    // Beat 0.1 is still inside the first step, so the note ends here because of the stop and not
    // of its gate.
    rig.seq.render({120.0, 0.1, SEQUENCER_BPF, false, false}, 256, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].velocity, 0);
    EXPECT_EQ(out[0].offset, 0u);
    EXPECT_EQ(rig.shared.i32(cell::SEQ + cell::STEP), -1);
    // The ending message does not count as a hit.
    EXPECT_EQ(rig.shared.u32(cell::SEQ + cell::HITS), 1u);
}

}  // namespace
