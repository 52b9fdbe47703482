// The scratch platter: following the hand, letting go, spin-up and brake.

#include "engine/player/platter.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using ks_engine::scratch::JogEvent;
using ks_engine::scratch::Platter;

constexpr double PLATTER_RATE = 48000.0;

// The first field picks the kind of event: 0 for a touch change, 1 for an absolute hand position,
// 2 for a relative move. Moves are in seconds of audio but positions in frames, so 0.01 s is 480
// frames at 48000.
JogEvent touch(bool on) {
    return {0, on, 0.0, 0};
}
JogEvent absolute(double seconds) {
    return {1, false, seconds, 0};
}
JogEvent relative(double seconds) {
    return {2, false, seconds, 0};
}

TEST(Platter, ARelativeMoveOnAFreePlatterStartsWhereThePlatterWillBe) {
    Platter p;
    p.enter(1000.0, 2.0, PLATTER_RATE, PLATTER_RATE);
    p.on_event(relative(0.01), 500.0);
    // Position + velocity x 1.5 ms, then the move of 0.01 s of audio.
    EXPECT_DOUBLE_EQ(p.hand(), 1000.0 + 2.0 * 72.0 + 480.0);
    EXPECT_TRUE(p.touched());
    EXPECT_TRUE(p.implicit_touch());
}

TEST(Platter, AMoveWithoutTouchHoldsThePlatterFor60ms) {
    Platter p;
    p.enter(0.0, 0.0, PLATTER_RATE, PLATTER_RATE);
    p.on_event(relative(0.001), 0.0);
    p.follow(0.06 * PLATTER_RATE, 1.0, 0.01, 0.01);
    EXPECT_TRUE(p.touched());
    // The hold lasts 0.06 x 48000 = 2880 frames, the last one included: still held at 2880, free
    // at 2881.
    p.follow(0.06 * PLATTER_RATE + 1.0, 1.0, 0.01, 0.01);
    EXPECT_FALSE(p.touched());

    Platter q;
    q.enter(0.0, 0.0, PLATTER_RATE, PLATTER_RATE);
    q.on_event(relative(0.001), 0.0);
    q.on_event(touch(true), 10.0);  // the touch becomes explicit
    q.follow(PLATTER_RATE, 1.0, 0.01, 0.01);
    EXPECT_TRUE(q.touched());
    q.on_event(touch(false), PLATTER_RATE);
    EXPECT_FALSE(q.touched());
}

TEST(Platter, MovesFarApartRestartTheHistoryAndThePlatterSettlesOnTheHand) {
    Platter p;
    p.enter(0.0, 0.0, PLATTER_RATE, PLATTER_RATE);
    p.on_event(touch(true), 0.0);
    double now = 0.0;
    for (int k = 1; k <= 3; ++k) {
        now += 0.05 * PLATTER_RATE;
        // Moves 50 ms apart drop the older history, and the single point left gives no speed,
        // hence false and a hand speed of 0.
        EXPECT_FALSE(p.on_event(absolute(0.1 * k), now));
        EXPECT_EQ(p.hand_speed(), 0.0);
        EXPECT_EQ(p.history_count(), 1u);
    }
    for (int i = 0; i < 48000; ++i) p.follow(now + i, 1.0, 0.01, 0.01);
    EXPECT_EQ(p.position, p.hand());  // exactly on the hand
    EXPECT_NEAR(p.hand(), 0.3 * PLATTER_RATE, 1e-6);
    EXPECT_EQ(p.velocity, 0.0);
}

TEST(Platter, SteadyMovesGiveTheHandsSpeedAndThePlatterFollowsIt) {
    Platter p;
    p.enter(0.0, 0.0, PLATTER_RATE, PLATTER_RATE);
    p.on_event(touch(true), 0.0);
    // 1 ms of audio every 1 ms of time: normal speed.
    double now = 0.0;
    bool valid = false;
    for (int k = 1; k <= 40; ++k) {
        now = 48.0 * k;
        valid = p.on_event(relative(0.001), now);
        // The target velocity is 0, so a result near 1 can come only from following the hand. The
        // last call is 47 frames after the last move, which puts the platter about 47 frames ahead
        // of hand().
        for (int i = 0; i < 48; ++i) p.follow(now + i, 0.0, 0.01, 0.01);
    }
    EXPECT_TRUE(valid);
    EXPECT_NEAR(p.hand_speed(), 1.0, 1e-9);
    EXPECT_NEAR(p.velocity, 1.0, 0.1);
    EXPECT_NEAR(p.position, p.hand() + 47.0, 10.0);
}

TEST(Platter, ReleasedItSpinsUpAndBrakesByTheGivenSteps) {
    Platter p;
    p.enter(0.0, 0.0, PLATTER_RATE, PLATTER_RATE);
    for (int i = 0; i < 99; ++i) p.follow(i, 1.0, 0.01, 0.02);
    EXPECT_NEAR(p.velocity, 0.99, 1e-9);
    p.follow(99, 1.0, 0.01, 0.02);
    // A hundred rounded additions of 0.01 do not sum to exactly 1.0, so equality needs the last
    // step to land on the target.
    EXPECT_EQ(p.velocity, 1.0);
    const auto step = p.follow(100, 0.0, 0.01, 0.02);
    EXPECT_NEAR(step.velocity, 0.98, 1e-12);
    EXPECT_DOUBLE_EQ(step.position, p.position);
}

TEST(Platter, SpeedIsLimitedTo16TimesNormal) {
    Platter p;
    p.enter(0.0, 0.0, PLATTER_RATE, 44100.0);
    p.on_event(touch(true), 0.0);
    p.on_event(absolute(100.0), 1.0);  // a hand far away
    for (int i = 0; i < 100; ++i) p.follow(1.0 + i, 0.0, 0.01, 0.01);
    // Velocity counts audio frames per output frame: normal speed here is 44100 / 48000 = 0.91875,
    // and 16 times that is 14.7.
    EXPECT_NEAR(std::abs(p.velocity), 16.0 * 44100.0 / PLATTER_RATE, 1e-9);
}

}  // namespace
