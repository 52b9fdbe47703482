// The headphone preview: its own pools and status, heard on the monitor
// pair only.

#include "engine/render_fixture.hpp"

#include <algorithm>

using namespace ks_test;

namespace {
// Index passed to run() to choose the output pair it returns; pair 0 is the master.
constexpr std::size_t MONITOR = 1;

// Looks at the left channel only; an empty render gives 0.
float peak(const Rendered& r) {
    float m = 0.0f;
    for (float v : r.left) m = std::max(m, std::fabs(v));
    return m;
}
}  // namespace

TEST(Preview, LoadThenPlayRisesOnlyOnceTheVoiceHasStarted) {
    const Audio a = sine(1000.0, 200000, 48000, 0.5);
    Harness h(48000, {1, 0, 0, 0, 0, 0});
    TrackVoice v = h.load(a, 0, 7, 0, true);
    // The first field picks the action: in these tests 0 loads a voice at the given frame, 1
    // plays, 3 stops and 4 seeks.
    h.send(RtCommand::Preview{0, 0.0, v});
    h.send(RtCommand::Preview{1, 0.0, std::nullopt});
    // Play has been asked for, but block 0 is only stored further down, so the output must stay
    // silent and no slot may take focus.
    EXPECT_EQ(peak(h.run(4800, 256, MONITOR)), 0.0f);
    EXPECT_EQ(h.preview.shared->focused_slot.load(), shared::Shared::NO_SLOT);
    h.store_block(*h.preview.pools.tracks[0], v.generation, a, 0);
    // Rendered and discarded, so that the start and the limiter's delay stay out of the level
    // measured next.
    h.run(256, 256, MONITOR);
    const Rendered r = h.run(4800, 256, MONITOR);
    EXPECT_NEAR(tone_level(r.left, 0, 4800, 1000.0, 48000.0), 0.5, 0.01);
    EXPECT_EQ(h.preview.shared->focused_slot.load(), 0);
    EXPECT_TRUE(h.preview.shared->playing.load());
    // The master does not carry the preview.
    EXPECT_EQ(peak(h.run(480, 256, 0)), 0.0f);
}

TEST(Preview, StopFadesOutInFourMillisecondsAndANewLoadStartsCleanly) {
    const Audio a = sine(1000.0, 200000, 48000, 0.5);
    Harness h(48000, {1, 0, 0, 0, 0, 0});
    h.send(RtCommand::Preview{0, 0.0, h.load(a, 0, 7, std::nullopt, true)});
    h.send(RtCommand::Preview{1, 0.0, std::nullopt});
    h.run(4800, 256, MONITOR);
    h.send(RtCommand::Preview{3, 0.0, std::nullopt});
    const Rendered r = h.run(960, 960, MONITOR);
    // 4 ms = 192 frames of fade, plus the headphone limiter's 72-frame delay.
    EXPECT_GT(std::fabs(r.left[40]) + std::fabs(r.left[41]) + std::fabs(r.left[42]), 0.0f);
    // From frame 266 on, two frames past the 264 of fade and delay, the remaining 694 must be
    // exactly zero.
    for (std::size_t i = 192 + 72 + 2; i < r.left.size(); ++i) EXPECT_EQ(r.left[i], 0.0f) << i;
    h.send(RtCommand::Preview{0, 1000.0, h.load(a, 1, 8, std::nullopt, true)});
    h.send(RtCommand::Preview{1, 0.0, std::nullopt});
    h.run(960, 256, MONITOR);
    const Rendered again = h.run(4800, 256, MONITOR);
    EXPECT_NEAR(tone_level(again.left, 0, 4800, 1000.0, 48000.0), 0.5, 0.01);
}

TEST(Preview, SeekingThePreviewLeavesThePlayerAlone) {
    const Audio a = ramp_audio(200000, 48000);
    Harness h(48000, {1, 0, 0, 0, 0, 0});
    h.send(RtCommand::Track{0.0, h.load(a, 0, 1)});
    h.send(RtCommand::Play{});
    // Slot 0 and not a clash with the track above: the final true loads into the preview's own
    // pools.
    h.send(RtCommand::Preview{0, 0.0, h.load(a, 0, 7, std::nullopt, true)});
    h.send(RtCommand::Preview{1, 0.0, std::nullopt});
    h.run(4800);
    h.send(RtCommand::Preview{4, 100000.0, std::nullopt});
    h.run(480);
    // 4800 + 480 frames from 0, untouched by the preview's jump to 100000.
    EXPECT_NEAR(h.view().read_position, 5280.0, 1e-6);
    EXPECT_NEAR(h.preview.shared->play_position.load(), 100000.0 + 479.0, 2.0);
}

TEST(Preview, WithoutAMonitorPairNothingIsHeardAndThePositionStands) {
    const Audio a = sine(1000.0, 200000, 48000, 0.5);
    Harness h(48000, {0, 0, 0, 0, 0, 0});
    h.send(RtCommand::Preview{0, 500.0, h.load(a, 0, 7, std::nullopt, true)});
    h.send(RtCommand::Preview{1, 0.0, std::nullopt});
    const Rendered r = h.run(4800, 256, MONITOR);
    EXPECT_EQ(peak(r), 0.0f);
    // A preview running on unheard would have reached 500 + 4800 = 5300.
    EXPECT_DOUBLE_EQ(h.preview.shared->play_position.load(), 500.0);
}
