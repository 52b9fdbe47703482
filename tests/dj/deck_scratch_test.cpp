// Scratching a deck: the crossfade into the platter, the hand holding still,
// spin-up after the release, braking after Pause, the platter's limits, flux
// and a load during a scratch. Jog events are stamped on the deck's own
// sample clock.

#include "dj_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace ks_dj_test;

// A deck playing `audio` varispeed with jog events on its sample clock.
void start(DeckRig& rig, const Audio& audio, double at = 0.0, bool play = true) {
    rig.controls().keylock.store(0.0f);
    rig.controls().jog.sample_clock.store(true);
    rig.load(audio, at);
    if (play) rig.apply(DjCommand::Play{});
    rig.render(4800);
}

float peak(const Rendered& r, std::size_t from, std::size_t to) {
    float p = 0.0f;
    for (std::size_t i = from; i < to && i < r.size(); ++i) p = std::max(p, std::fabs(r.left[i]));
    return p;
}

TEST(DeckScratch, TheKernelFollowsTheSpeedAndBlendsNearEachThreshold) {
    struct Case {
        double speed;
        std::size_t kernel;
        double weight;
    };
    for (const Case c : {Case{0.0, 0, 0.0}, Case{1.0, 0, 0.0}, Case{1.04, 0, 0.3827},
                         Case{1.5, 1, 0.7016}, Case{16.0, 8, 0.0}, Case{40.0, 8, 0.0}}) {
        const deck::KernelChoice k = deck::scratch_kernel(c.speed);
        EXPECT_EQ(k.kernel, c.kernel) << c.speed;
        EXPECT_NEAR(k.weight, c.weight, 1e-3) << c.speed;
    }
}

TEST(DeckScratch, ATouchCrossfadesIntoTheScratchAndAStillHandIsSilent) {
    DeckRig rig;
    start(rig, dc(0.5f, 400000));
    (void)rig.controls().jog.push_touch(true);
    const Rendered r = rig.render(4800);
    EXPECT_TRUE(rig.deck().scratching());
    EXPECT_NEAR(r.left[0], 0.5f, 1e-3);  // the normal sound, still
    EXPECT_LT(peak(r, 1440, 4800), 0.01f);  // the hand holds the platter still
    const double at = rig.probe().position;
    rig.render(4800);
    EXPECT_NEAR(rig.probe().position, at, 0.5);
}

TEST(DeckScratch, AfterTheReleaseThePlatterSpinsUpAndNormalPlaybackTakesOver) {
    DeckRig rig;
    start(rig, dc(0.5f, 400000));
    rig.controls().jog.spin_up.store(0.05f);
    (void)rig.controls().jog.push_touch(true);
    rig.render(4800);
    (void)rig.controls().jog.push_touch(false);
    Rendered r = rig.render(1792);  // 37 ms: still speeding up
    EXPECT_TRUE(rig.deck().scratching());
    r = rig.render(2048);  // past 50 ms plus the block it ends in
    EXPECT_FALSE(rig.deck().scratching());
    EXPECT_NEAR(r.left.back(), 0.5f, 1e-4);
    const double at = rig.probe().position;
    rig.render(4800);
    EXPECT_NEAR(rig.probe().position - at, 4800.0, 1e-6);  // playing at speed 1 again
}

TEST(DeckScratch, APauseWithABrakeTimeSlowsTheDeckToRestAndPlaySpinsItBackUp) {
    DeckRig rig;
    start(rig, dc(0.5f, 400000));
    rig.controls().jog.brake.store(1.0f);
    const double from = rig.probe().position;
    rig.apply(DjCommand::Pause{});
    Rendered r = rig.render(24000);
    EXPECT_TRUE(rig.probe().braking || rig.deck().scratching());
    EXPECT_GT(peak(r, 23000, 24000), 0.4f);  // half speed: still fully heard
    r = rig.render(26000);
    EXPECT_FALSE(rig.deck().scratching());
    EXPECT_LT(peak(r, 25000, 26000), 1e-6f);
    // Speed falling evenly from 1 to 0 over a second covers half a second.
    EXPECT_NEAR(rig.probe().position - from, 24000.0, 300.0);

    DeckRig again;
    start(again, dc(0.5f, 400000));
    again.controls().jog.brake.store(1.0f);
    again.apply(DjCommand::Pause{});
    again.render(24000);
    again.apply(DjCommand::Play{});
    again.render(4800);
    EXPECT_FALSE(again.deck().scratching());
    const double at = again.probe().position;
    again.render(4800);
    EXPECT_NEAR(again.probe().position - at, 4800.0, 1e-6);
}

// A load may come without its scratch table (not built yet): the table that
// follows for that load is taken, and the deck scratches as one whose load
// carried it, sample for sample. A table sent for another load is not
// taken: without one the platter moves in silence.
TEST(DeckScratch, AScratchTableThatFollowsTheLoadScratchesAsOneThatCameWithIt) {
    const Audio a = sine(330.0, 200000, 44100);
    enum class Bank { WithTheLoad, AfterTheLoad, ForAnotherLoad };
    std::vector<Rendered> out;
    for (const Bank when : {Bank::WithTheLoad, Bank::AfterTheLoad, Bank::ForAnotherLoad}) {
        DeckRig rig;
        rig.controls().keylock.store(0.0f);
        rig.controls().jog.sample_clock.store(true);
        DjCommand::Load load = rig.load_command(a, 0, 20000.0);
        auto bank = load.scratch_bank;
        if (when != Bank::WithTheLoad) load.scratch_bank.reset();
        rig.apply(std::move(load));
        if (when != Bank::WithTheLoad) rig.apply(DjCommand::ScratchBank{2, bank});
        rig.render(512);
        ASSERT_TRUE(rig.deck().loaded());
        if (when == Bank::AfterTheLoad) rig.apply(DjCommand::ScratchBank{1, bank});
        rig.apply(DjCommand::Play{});
        rig.render(4800);
        (void)rig.controls().jog.push_touch(true);
        rig.render(256);
        Rendered r;
        for (int i = 0; i < 20; ++i) {
            (void)rig.controls().jog.push_move(i < 12 ? 0.004 : -0.006);
            const Rendered part = rig.render(480);
            r.left.insert(r.left.end(), part.left.begin(), part.left.end());
            r.right.insert(r.right.end(), part.right.begin(), part.right.end());
        }
        EXPECT_TRUE(rig.deck().scratching());
        out.push_back(std::move(r));
    }
    EXPECT_GT(peak(out[0], 0, out[0].size()), 0.05f);
    EXPECT_EQ(out[1].left, out[0].left);
    EXPECT_EQ(out[1].right, out[0].right);
    EXPECT_LT(peak(out[2], 2400, out[2].size()), 1e-6f);
}

TEST(DeckScratch, ThePlatterStopsAtTheStartOfTheTrackAndAtItsEnd) {
    DeckRig rig;
    start(rig, dc(0.5f, 100000), 2400.0, false);
    (void)rig.controls().jog.push_touch(true);
    rig.render(256);
    (void)rig.controls().jog.push_move(-1.0);  // a second back from 0.05 s in
    rig.render(9600);
    EXPECT_EQ(rig.probe().position, 0.0);
    (void)rig.controls().jog.push_move(10.0);  // far past the end
    rig.render(48000);
    EXPECT_EQ(rig.probe().position, 100000.0);
}

TEST(DeckScratch, WithFluxTheDeckGoesOnFromWhereItWouldHaveBeen) {
    DeckRig rig;
    rig.controls().flux.store(1.0f);
    start(rig, dc(0.5f, 400000));
    const double touched_at = rig.probe().position;
    (void)rig.controls().jog.push_touch(true);
    rig.render(96000);  // two seconds held
    EXPECT_NEAR(rig.probe().position, touched_at, 300.0);
    (void)rig.controls().jog.push_touch(false);
    rig.render(256);
    EXPECT_NEAR(rig.probe().position, touched_at + 96256.0, 300.0);
}

TEST(DeckScratch, ALoadDuringAScratchFadesTheScratchOutAndInstallsTheTrack) {
    DeckRig rig;
    start(rig, dc(0.5f, 400000));
    (void)rig.controls().jog.push_touch(true);
    rig.render(2400);
    for (int i = 0; i < 10; ++i) (void)rig.controls().jog.push_move(0.002);
    rig.apply(rig.load_command(dc(0.25f, 200000), 1, 0.0, std::nullopt, 7));
    rig.apply(DjCommand::Play{});
    rig.render(2048);
    EXPECT_FALSE(rig.deck().scratching());
    EXPECT_EQ(rig.deck().load_id(), 7u);
    const Rendered r = rig.render(4800);
    EXPECT_NEAR(r.left.back(), 0.25f, 1e-4);
}

// A playing deck whose platter the hand pushes past the end stops there:
// it no longer plays, the scratch ends, and it stands silent at the end.
TEST(DeckScratch, APlayingDeckPushedPastTheEndStopsSilentAtTheEnd) {
    DeckRig rig;
    start(rig, dc(0.5f, 100000), 90000.0);
    ASSERT_TRUE(rig.deck().playing());
    (void)rig.controls().jog.push_touch(true);
    rig.render(256);
    (void)rig.controls().jog.push_move(1.0);  // a second on, far past the end
    rig.render(4800);
    (void)rig.controls().jog.push_touch(false);
    rig.render(4800);
    EXPECT_FALSE(rig.deck().scratching());
    EXPECT_FALSE(rig.deck().playing());
    EXPECT_EQ(rig.probe().position, 100000.0);
    const Rendered r = rig.render(4800);
    EXPECT_LT(peak(r, 0, r.size()), 1e-6f);
    EXPECT_EQ(rig.probe().position, 100000.0);
}

// With key lock on, a scratch that ends while playing keeps the platter
// driving until the stretcher's output latency has passed and its output
// has faded in; from then on the position is the stretcher's. Read on a
// ramp, the sound tells the position: it never jumps across the hand-over.
TEST(DeckScratch, WithKeyLockTheStretcherTakesOverOnceItsLatencyHasPassed) {
    DeckRig rig;
    rig.controls().jog.sample_clock.store(true);
    rig.controls().jog.spin_up.store(0.0f);  // counts as 3 ms
    rig.load(ramp(400000), 100000.0);
    rig.controls().keylock.store(1.0f);
    rig.render(4800);
    rig.apply(DjCommand::Play{});
    rig.render(4800);
    ASSERT_TRUE(rig.probe().keylock_active);
    (void)rig.controls().jog.push_touch(true);
    rig.render(4800);
    ASSERT_TRUE(rig.deck().scratching());
    (void)rig.controls().jog.push_touch(false);

    const std::uint32_t length = rig.probe().xfade_len;
    const std::uint64_t latency = FakeStretcher::OUT_LATENCY;
    Rendered r;
    std::size_t blocks = 0;
    while (rig.deck().scratching() && blocks < 40) {
        const Rendered part = rig.render(64, 64);
        r.left.insert(r.left.end(), part.left.begin(), part.left.end());
        ++blocks;
    }
    ASSERT_FALSE(rig.deck().scratching());
    // Spin-up (3 ms) first, then the tail of the crossfade and the latency.
    EXPECT_GE(blocks * 64, 144 + length + latency);
    EXPECT_LE(blocks * 64, 144 + length + latency + 3 * 64);
    EXPECT_TRUE(rig.probe().keylock_active);

    const Rendered after = rig.render(4800, 64);
    r.left.insert(r.left.end(), after.left.begin(), after.left.end());
    // Once up to speed the sound moves one ramp step a frame, without a jump.
    for (std::size_t i = 200; i + 1 < r.left.size(); ++i) {
        ASSERT_NEAR(r.left[i + 1] - r.left[i], 1e-6f, 2e-6f) << i;
    }
    const double at = rig.probe().position;
    rig.render(4800);
    EXPECT_NEAR(rig.probe().position - at, 4800.0, 0.5);  // the stretcher's pace
    EXPECT_NEAR(r.left.back(), static_cast<float>(at) * 1e-6f, 2e-4f);
}

// A seek while the hand holds the platter waits: the scratch is not torn.
// Once the hand lets go, the scratch fades out and the deck plays on from
// the seek's place.
TEST(DeckScratch, ASeekWhileTheHandHoldsThePlatterWaitsForTheRelease) {
    DeckRig rig;
    start(rig, dc(0.5f, 400000));
    (void)rig.controls().jog.push_touch(true);
    rig.render(2400);
    rig.apply(DjCommand::Seek{200000.0});
    for (int i = 0; i < 10; ++i) {
        (void)rig.controls().jog.push_move(0.001);
        rig.render(480);
    }
    EXPECT_TRUE(rig.deck().scratching());
    EXPECT_TRUE(rig.probe().seek_pending);
    EXPECT_LT(rig.probe().position, 100000.0);
    (void)rig.controls().jog.push_touch(false);
    rig.render(2048);
    EXPECT_FALSE(rig.deck().scratching());
    EXPECT_FALSE(rig.probe().seek_pending);
    const Rendered r = rig.render(4800);
    EXPECT_NEAR(rig.probe().position, 200000.0 + 4800.0 + 2048.0, 2048.0);
    EXPECT_NEAR(r.left.back(), 0.5f, 1e-4);
}

}  // namespace
