// The spectrum tap of the render graph: while it is on, the mix ahead of the
// master level goes into the shared ring as the mean of left and right, and
// the count of samples written follows every block; while it is off nothing
// changes.

#include "engine/render_fixture.hpp"

#include <vector>

using namespace ks_test;

TEST(RenderSpectrumTap, TheRingFollowsTheMixAheadOfTheMasterLevelOnlyWhileOn) {
    // Left and right differ, so the mean is what the ring must hold.
    Audio tone = sine(1000.0, 48000, 48000, 0.5);
    for (std::size_t f = 0; f < tone.frames(); ++f) tone.samples[2 * f + 1] *= 0.5f;
    Harness h(48000);
    h.send(RtCommand::Track{0.0, h.load(tone, 0, 1)});
    h.send(RtCommand::Play{});
    h.send(RtCommand::MasterGain{0.25f});

    // Off: nothing is written.
    h.run(4800, 256);
    EXPECT_EQ(h.shared->spectrum_pos.load(), 0u);

    h.shared->spectrum_on.store(true);
    const Rendered out = h.run(9600, 256);
    ASSERT_EQ(h.shared->spectrum_pos.load(), 9600u);
    // 4800 samples: a whole number of the tone's periods.
    std::vector<float> tap(4800);
    h.shared->copy_recent(tap);
    // The tap holds the mix itself, the mean of 0.5 and 0.25; the output is
    // a quarter of it (the master level).
    EXPECT_NEAR(tone_level(tap, 0, tap.size(), 1000.0, 48000.0), 0.375, 0.005);
    EXPECT_NEAR(tone_level(out.left, out.left.size() - 4800, 4800, 1000.0, 48000.0), 0.125, 0.002);

    // Off again: the ring keeps what it holds.
    h.shared->spectrum_on.store(false);
    h.run(2048, 256);
    EXPECT_EQ(h.shared->spectrum_pos.load(), 9600u);
    std::vector<float> again(4800);
    h.shared->copy_recent(again);
    EXPECT_EQ(again, tap);
}
