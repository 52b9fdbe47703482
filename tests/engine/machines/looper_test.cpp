// The looper: quantized launches on the grid beat's frame, legato pages,
// one-shots, solo and mute, stops and the transport standing.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/machines/looper.hpp"

namespace {

using namespace ks_engine::machines;
using looper::Looper;

constexpr double LOOPER_RATE = 48000.0;
constexpr double LOOPER_BPF = 2.0 / LOOPER_RATE;  // 24000 frames a beat

// A clip whose frame i holds i + 1 on the left and 1 on the right, so a
// frame's value tells where the clip was read.
SharedSample ramp(std::size_t frames) {
    auto s = std::make_shared<sample::Sample>();
    s->rate = 48000;
    for (std::size_t i = 0; i < frames; ++i) {
        s->samples.push_back(static_cast<float>(i + 1));
        s->samples.push_back(1.0f);
    }
    return s;
}

struct LooperRig {
    MachinesShared shared;
    Looper looper;
    double beat = 0.0;
    std::vector<float> l, r;
    LooperRig() {
        looper.prepare(LOOPER_RATE);
        shared.set_f32(cell::LOOPER_LEVEL, 1.0f);
        for (std::size_t c = 0; c < 8; ++c) shared.set_f32(cell::LOOP_LEVEL + c, 1.0f);
    }
    void run(std::size_t frames, bool running = true, std::size_t block = 480) {
        std::vector<float> bl(block), br(block);
        for (std::size_t done = 0; done < frames; done += block) {
            std::fill(bl.begin(), bl.end(), 0.0f);
            std::fill(br.begin(), br.end(), 0.0f);
            looper.render(beat, LOOPER_BPF, running, shared, bl.data(), br.data(), block);
            l.insert(l.end(), bl.begin(), bl.end());
            r.insert(r.end(), br.begin(), br.end());
            if (running) beat += block * LOOPER_BPF;
        }
    }
};

TEST(Looper, ALaunchAtBeat37StartsOnTheFrameOfBeat4) {
    LooperRig rig;
    rig.shared.set_f32(cell::LOOP_QUANTUM, 1.0f);
    rig.looper.set_clip(2, ramp(48000), 2.0, 0.0, 1.0f, false, false);
    rig.beat = 3.7;
    rig.looper.launch(2, rig.shared);
    EXPECT_EQ(rig.shared.i32(cell::LOOP_PENDING + 2), 0);
    rig.run(9600);  // 3.7 .. 4.1
    const std::size_t at4 = 7200;  // 0.3 beats later
    EXPECT_EQ(rig.shared.i32(cell::LOOP_PAGE + 2), 0);
    EXPECT_EQ(rig.shared.i32(cell::LOOP_PENDING + 2), -1);
    EXPECT_NEAR(rig.looper.column(2).start, 4.0, 1e-9);
    EXPECT_EQ(rig.l[at4 - 1], 0.0f);
    EXPECT_EQ(rig.r[at4 - 1], 0.0f);
    // From that frame on, frame k of the clip plays k frames later.
    for (std::size_t k = 300; k < 2000; k += 97) {
        const float ratio = rig.l[at4 + k] / rig.r[at4 + k];
        EXPECT_NEAR(ratio, static_cast<float>(k + 1), 0.002f * static_cast<float>(k + 1)) << k;
    }
}

TEST(Looper, AQuantizeBelowTwoTenthsLaunchesAtOnce) {
    LooperRig rig;
    rig.shared.set_f32(cell::LOOP_QUANTUM, 0.1f);
    rig.looper.set_clip(0, ramp(1000), 4.0, 0.0, 1.0f, false, false);
    rig.beat = 3.7;
    rig.looper.launch(0, rig.shared);
    rig.run(480);
    EXPECT_NEAR(rig.looper.column(0).start, 3.7, 1e-12);
}

TEST(Looper, LegatoKeepsTheOldStart) {
    LooperRig rig;
    rig.shared.set_f32(cell::LOOP_QUANTUM, 4.0f);
    rig.shared.set_f32(cell::LOOP_LEGATO, 1.0f);
    rig.looper.set_clip(1, ramp(1000), 4.0, 0.0, 1.0f, false, false);
    rig.looper.set_clip(9, ramp(1000), 4.0, 0.0, 1.0f, false, false);
    rig.beat = 7.99;
    rig.looper.launch(1, rig.shared);
    rig.run(960);
    EXPECT_NEAR(rig.looper.column(1).start, 8.0, 1e-9);
    rig.beat = 11.99;
    rig.looper.launch(9, rig.shared);
    rig.run(960);
    EXPECT_EQ(rig.shared.i32(cell::LOOP_PAGE + 1), 1);
    EXPECT_NEAR(rig.looper.column(1).start, 8.0, 1e-9);
    EXPECT_TRUE(rig.looper.column(1).prev_playing || rig.looper.column(1).fade_out == 0.0f);
}

TEST(Looper, AOneShotStopsAtItsEndAndFadesOutIn4Ms) {
    LooperRig rig;
    rig.shared.set_f32(cell::LOOP_QUANTUM, 1.0f);
    rig.looper.set_clip(0, ramp(96000), 2.0, 0.0, 1.0f, false, true);
    rig.looper.launch(0, rig.shared);
    rig.run(48000 + 480);
    EXPECT_EQ(rig.shared.i32(cell::LOOP_PAGE), -1);
    EXPECT_FALSE(rig.looper.column(0).playing);
    EXPECT_GT(rig.r[48000 - 10], 0.9f);
    EXPECT_GT(rig.r[48000 + 10], 0.0f);     // fading
    EXPECT_EQ(rig.r[48000 + 193], 0.0f);  // 4 ms = 192 frames
}

TEST(Looper, SoloSilencesTheOthersWithinAboutFiveMs) {
    LooperRig rig;
    rig.shared.set_f32(cell::LOOP_QUANTUM, 0.0f);
    rig.looper.set_clip(0, ramp(1000), 4.0, 0.0, 1.0f, false, false);
    rig.looper.set_clip(3, ramp(1000), 4.0, 0.0, 1.0f, false, false);
    rig.looper.launch(0, rig.shared);
    rig.looper.launch(3, rig.shared);
    rig.run(4800);
    EXPECT_GT(rig.looper.column(0).gain, 0.99f);
    rig.shared.set_f32(cell::LOOP_SOLO + 3, 1.0f);
    rig.run(240);
    EXPECT_LT(rig.looper.column(0).gain, 0.38f);
    EXPECT_GT(rig.looper.column(3).gain, 0.99f);
    rig.run(1440);
    EXPECT_LT(rig.looper.column(0).gain, 0.01f);
    rig.shared.set_f32(cell::LOOP_MUTE + 3, 1.0f);  // a muted solo is silent too
    rig.run(2400);
    EXPECT_LT(rig.looper.column(3).gain, 0.01f);
}

TEST(Looper, StopsAndAStandingTransport) {
    LooperRig rig;
    rig.shared.set_f32(cell::LOOP_QUANTUM, 1.0f);
    rig.looper.stop(4, rig.shared);  // nothing plays or waits: nothing changes
    EXPECT_EQ(rig.shared.i32(cell::LOOP_PENDING + 4), -1);
    rig.looper.set_clip(4, ramp(1000), 4.0, 0.0, 1.0f, false, false);
    rig.beat = 5.4;
    rig.run(480);  // the looper's beat is now past 5.4
    rig.looper.launch(4, rig.shared);
    rig.run(480, false);  // standing: taken at once on the floor grid beat
    EXPECT_NEAR(rig.looper.column(4).start, 5.0, 1e-9);
    EXPECT_EQ(rig.shared.i32(cell::LOOP_PAGE + 4), 0);
    rig.run(9600, false);  // standing: every column fades to silence
    EXPECT_LT(rig.looper.column(4).gain, 1e-6f);
    EXPECT_EQ(rig.l.back(), 0.0f);
    rig.looper.stop(4, rig.shared);
    EXPECT_EQ(rig.shared.i32(cell::LOOP_PENDING + 4), -2);
}

TEST(Looper, AnIdleColumnsGainGlidesByEachBlocksOwnLength) {
    // A column with nothing to play moves its gain a whole block at a time:
    // blocks of other lengths in another order end where the same frames do.
    struct Case {
        std::vector<std::size_t> blocks;
    };
    std::vector<float> gains;
    for (const Case& c : {Case{{480, 240, 96}}, Case{{240, 96, 480}}, Case{{96, 480, 240}},
                          Case{{816}}}) {
        LooperRig rig;
        for (const std::size_t b : c.blocks) rig.run(b, true, b);
        gains.push_back(rig.looper.column(1).gain);
    }
    EXPECT_GT(gains[0], 0.9f);
    EXPECT_LT(gains[0], 0.99f);
    for (const float g : gains) EXPECT_NEAR(g, gains[0], 1e-5f);
}

}  // namespace
