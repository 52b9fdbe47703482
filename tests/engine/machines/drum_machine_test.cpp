// The drum machine: where its steps fall (shuffle), solo and mute, MIDI
// notes and velocity classes, input sources, short samples, the hi-hat
// choke, retriggers and levels.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/machines/drum_machine.hpp"

namespace {

using namespace ks_engine::machines;

// These tests feed a DrumMachine in three ways: a pattern read against a running clock, MIDI-style
// events handed to a render call, and direct calls to trigger. Settings go in through the shared
// cells before the hit they should affect. Results come back as per-channel hit counters and the
// current step in those same cells, as the voices' own fields, and as rendered samples. The Rig
// ties these together at 48 kHz with long constant samples on the channels, so a voice that has
// ended early was cut by the machine and did not run out.
constexpr double RATE = 48000.0;
constexpr double BPF = 2.0 / RATE;  // 120 BPM: 24000 frames a beat

// Two floats are stored per frame, left and right, so the vector is twice the frame count. The
// constant value makes the output at a given frame depend on gains and fades only, not on the
// position in the sample.
SharedSample flat(std::size_t frames, float value = 0.5f) {
    auto s = std::make_shared<sample::Sample>();
    s->rate = 48000;
    s->samples.assign(2 * frames, value);
    return s;
}

// The shared cells are declared before the machine, because the machine is built from a reference
// to them and members are constructed in order of declaration. The output buffers hold 2048
// frames, which is the longest block a test may render in one call.
struct Rig {
    MachinesShared shared;
    DrumMachine drums{shared};
    std::vector<float> l = std::vector<float>(2048), r = std::vector<float>(2048);
    Rig() {
        shared.set_f32(cell::DRUM_ON, 1.0f);
        shared.set_f32(cell::DRUM_LEVEL, 1.0f);
        for (std::size_t c = 0; c < DRUM_CHANNELS; ++c) {
            drums.set_sample(c, flat(48000));
            // Each channel owns seven consecutive cells, so the level of channel 3 is at DRUMS +
            // 21 + CH_LEVEL. The tests below use the same stride for solo, mute, pan and pitch.
            shared.set_f32(cell::DRUMS + 7 * c + cell::CH_LEVEL, 1.0f);
        }
    }
    std::uint32_t hits(std::size_t c) const {
        return shared.u32(cell::DRUMS + 7 * c + cell::CH_HITS);
    }
    void render(const MachineClock& clock, std::span<const MachineEvent> events = {},
                std::size_t frames = 1) {
        // The whole of both buffers is cleared, not just the frames asked for, so whatever a test
        // reads afterwards comes from this call alone.
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        drums.render(clock, events, RATE, l.data(), r.data(), frames);
    }
    // Frame numbers at which channel c was hit, rendering frame by frame.
    std::vector<std::size_t> hit_frames(std::size_t c, std::size_t frames) {
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < frames; ++i) {
            const std::uint32_t before = hits(c);
            // The beat position is computed afresh from i, so no rounding error builds up over
            // thousands of frames. The last flag is true on the first frame alone.
            render({120.0, i * BPF, BPF, true, i == 0});
            if (hits(c) != before) at.push_back(i);
        }
        return at;
    }
};

// The value written to a step is its velocity class. The default 3 is the loudest, with gain 1.0,
// and 2 gives 0.7.
std::unique_ptr<DrumPattern> row(std::size_t channel, std::initializer_list<int> steps,
                                  std::uint8_t value = 3) {
    auto p = std::make_unique<DrumPattern>();
    for (int s : steps) p->rows[channel][static_cast<std::size_t>(s)] = value;
    return p;
}

TEST(DrumMachine, ShuffleHalfPutsStepOneAt5Over16Beats) {
    Rig rig;
    auto p = row(0, {0, 1, 2});
    p->shuffle = 0.5f;
    rig.drums.set_pattern(0, std::move(p));
    // Unshuffled, step one would fall at 0.25 beats, frame 6000. Shuffle 0.5 moves it 1500 frames
    // later, a quarter of a step, while step two stays at half a beat. 13000 frames reach past
    // step two and end well before step three.
    const auto at = rig.hit_frames(0, 13000);
    ASSERT_EQ(at.size(), 3u);
    EXPECT_EQ(at[0], 0u);
    EXPECT_EQ(at[1], 7500u);  // 0.3125 beats
    EXPECT_EQ(at[2], 12000u);
}

TEST(DrumMachine, SoloAndMute) {
    struct Case {
        bool solo3, mute3;
        std::uint32_t hits5, hits3;
    };
    // Solo on channel 3 silences channel 5, mute wins over solo on the same channel, and mute
    // alone leaves the other channel playing. A silenced channel does not count a hit either.
    const Case cases[] = {{false, false, 1, 1}, {true, false, 0, 1}, {true, true, 0, 0},
                          {false, true, 1, 0}};
    for (const auto& c : cases) {
        Rig rig;
        auto p = row(5, {0});
        p->rows[3][0] = 2;
        rig.drums.set_pattern(0, std::move(p));
        rig.shared.set_f32(cell::DRUMS + 7 * 3 + cell::CH_SOLO, c.solo3 ? 1.0f : 0.0f);
        rig.shared.set_f32(cell::DRUMS + 7 * 3 + cell::CH_MUTE, c.mute3 ? 1.0f : 0.0f);
        rig.render({120.0, 0.0, BPF, true, true});
        EXPECT_EQ(rig.hits(5), c.hits5) << c.solo3 << c.mute3;
        EXPECT_EQ(rig.hits(3), c.hits3) << c.solo3 << c.mute3;
    }
}

TEST(DrumMachine, MidiNotesAndVelocityClasses) {
    struct Case {
        std::uint8_t note, velocity;
        int channel;  // -1: nothing
        float gain;
    };
    // Notes count up from 36, so 36 is channel 0 and 45 is channel 9, with 35 and 46 just outside.
    // The velocities sit on the class borders: 50 is still the softest class, 51 and 100 the
    // middle one, and 101 the loudest.
    const Case cases[] = {{35, 100, -1, 0}, {46, 100, -1, 0},   {36, 50, 0, 0.42f},
                          {36, 51, 0, 0.7f}, {36, 100, 0, 0.7f}, {45, 101, 9, 1.0f}};
    for (const auto& c : cases) {
        Rig rig;
        rig.shared.set_f32(cell::DRUM_INPUT, 254.0f);
        const MachineEvent e{0, 7, 0, c.note, c.velocity};
        rig.render({120.0, 0.0, BPF, false, false}, std::span(&e, 1));
        std::uint32_t total = 0;
        for (std::size_t ch = 0; ch < DRUM_CHANNELS; ++ch) total += rig.hits(ch);
        if (c.channel < 0) {
            EXPECT_EQ(total, 0u) << int(c.note);
            continue;
        }
        EXPECT_EQ(rig.hits(static_cast<std::size_t>(c.channel)), 1u);
        EXPECT_FLOAT_EQ(rig.drums.voices(static_cast<std::size_t>(c.channel))[0].gain_left, c.gain)
            << int(c.velocity);
    }
}

TEST(DrumMachine, AnyPortIgnoresTheSequencerAndTheSequencerSettingTakesOnlyIt) {
    for (const float source : {254.0f, 255.0f}) {
        Rig rig;
        rig.shared.set_f32(cell::DRUM_INPUT, source);
        // The second field is the port an event comes from, with 255 standing for the sequencer.
        // The two events carry different notes, so the channel that counts a hit tells which of
        // them was let through.
        const MachineEvent events[] = {{0, 3, 0, 36, 90}, {0, 255, 0, 37, 90}};
        rig.render({120.0, 0.0, BPF, false, false}, events);
        EXPECT_EQ(rig.hits(0), source == 254.0f ? 1u : 0u);
        EXPECT_EQ(rig.hits(1), source == 254.0f ? 0u : 1u);
    }
    Rig none;  // source 0: no events at all
    const MachineEvent e{0, 3, 0, 36, 90};
    none.render({120.0, 0.0, BPF, false, false}, std::span(&e, 1));
    EXPECT_EQ(none.hits(0), 0u);
}

TEST(DrumMachine, ASampleShorterThanAStepEndsAtItsLastFrame) {
    Rig rig;
    rig.drums.set_sample(2, flat(100, 1.0f));
    rig.drums.set_pattern(0, row(2, {0, 1}));
    std::vector<float> out;
    // Twelve blocks of 500 stop at frame 5999, one frame before step one would start the sample
    // again. The voice must therefore be found empty at the end.
    for (std::size_t i = 0; i < 6000; i += 500) {
        rig.render({120.0, i * BPF, BPF, true, i == 0}, {}, 500);
        out.insert(out.end(), rig.l.begin(), rig.l.begin() + 500);
    }
    EXPECT_GT(out[0 + 50], 0.9f);
    EXPECT_EQ(out[100], 0.0f);  // never wraps
    EXPECT_EQ(out[5000], 0.0f);
    EXPECT_FALSE(rig.drums.voices(2)[0].sample);
}

TEST(DrumMachine, HatsChokeEachOtherWithin3Ms) {
    Rig rig;
    rig.drums.trigger(8, 3, RATE);  // open hat rings
    rig.drums.trigger(0, 3, RATE);  // a kick is not choked
    rig.render({120.0, 0.0, BPF, false, false}, {}, 100);
    rig.drums.trigger(7, 3, RATE);  // closed hat cuts it
    // 144 frames are 3 ms at 48 kHz, exactly the length of the fade. The open hat's sample has
    // 48000 frames, so an empty voice here can only come from the choke.
    rig.render({120.0, 0.0, BPF, false, false}, {}, 144);
    EXPECT_FALSE(rig.drums.voices(8)[0].sample);
    EXPECT_FALSE(rig.drums.voices(8)[1].sample);
    EXPECT_TRUE(rig.drums.voices(0)[0].sample);
    EXPECT_TRUE(rig.drums.voices(7)[0].sample);
}

TEST(DrumMachine, RetriggersCrossfadeAndLevelsScale) {
    Rig rig;
    rig.drums.trigger(1, 3, RATE);
    rig.render({120.0, 0.0, BPF, false, false}, {}, 10);
    // The new hit takes slot 0 and the old one moves to slot 1, where it fades by 1/144 a frame.
    rig.drums.trigger(1, 2, RATE);
    EXPECT_TRUE(rig.drums.voices(1)[1].sample) << "the first hit fades out";
    EXPECT_NEAR(rig.drums.voices(1)[1].fade_step, 1.0 / 144.0, 1e-6);
    EXPECT_FLOAT_EQ(rig.drums.voices(1)[0].gain_left, 0.7f);
    rig.shared.set_f32(cell::DRUMS + 7 * 4 + cell::CH_LEVEL, 0.5f);
    rig.drums.trigger(4, 3, RATE);
    // The level acts squared: 0.5 gives 0.25 at the loudest class.
    EXPECT_FLOAT_EQ(rig.drums.voices(4)[0].gain_left, 0.25f);
    rig.shared.set_f32(cell::DRUMS + 7 * 5 + cell::CH_PAN, -1.0f);
    rig.drums.trigger(5, 3, RATE);
    // Full left leaves the left gain at 1.0, the same as in the centre, and takes only the right
    // down to 0.
    EXPECT_FLOAT_EQ(rig.drums.voices(5)[0].gain_left, 1.0f);
    EXPECT_FLOAT_EQ(rig.drums.voices(5)[0].gain_right, 0.0f);
    rig.shared.set_f32(cell::DRUMS + 7 * 6 + cell::CH_PITCH, 12.0f);
    rig.drums.trigger(6, 3, RATE);
    // Twelve semitones up read the sample at twice the speed.
    EXPECT_DOUBLE_EQ(rig.drums.voices(6)[0].step, 2.0);
    rig.drums.trigger(6, 9, RATE);
    // Had the trigger been ignored, slot 0 would still show the gain 1.0 of the hit before it.
    EXPECT_EQ(rig.drums.voices(6)[0].gain_left, 0.0f);  // not a velocity class
}

TEST(DrumMachine, StoppingSetsTheStepToMinusOneOnceAndLetsVoicesRing) {
    Rig rig;
    rig.drums.set_pattern(0, row(0, {0}));
    rig.render({120.0, 0.0, BPF, true, true}, {}, 64);
    EXPECT_EQ(rig.shared.i32(cell::DRUM_STEP), 0);
    rig.render({120.0, 0.0, BPF, false, false}, {}, 64);
    EXPECT_EQ(rig.shared.i32(cell::DRUM_STEP), -1);
    EXPECT_TRUE(rig.drums.voices(0)[0].sample);
    // The buffers were cleared before this render, so the sound at frame 10 comes from the voice
    // still ringing after the stop.
    EXPECT_GT(rig.l[10], 0.0f);
}

}  // namespace
