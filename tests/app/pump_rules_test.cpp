// The per-frame logic's rules without a window: which frames are active,
// when the next frame is asked for (with a fake clock), and how the master
// meters move.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/pump/meters.hpp"
#include "app/pump/repaint.hpp"

namespace {

using namespace std::chrono_literals;
using namespace kestruneplayer::app;

// One change to a default Activity and the answer expected for it. The name is printed when the
// check fails, as the table index would say little.
struct ActivityCase {
    std::string name;
    std::function<void(Activity&)> set;
    bool active;
};

// The cases come in pairs around each limit: a level counts from just above -48 dB, a gain
// reduction from just above 0, and unhandled taps from 4. The value on the limit itself is at
// rest, so a meter that has fallen to its floor lets the window sleep.
TEST(ActivityTest, EachConditionOnItsOwn) {
    const std::vector<ActivityCase> cases = {
        {"nothing", [](Activity&) {}, false},
        {"playing", [](Activity& a) { a.playing = true; }, true},
        {"a notice", [](Activity& a) { a.notices = true; }, true},
        {"left at -48 dB", [](Activity& a) { a.meters.left = -48.0f; }, false},
        {"left at -47.9 dB", [](Activity& a) { a.meters.left = -47.9f; }, true},
        {"left hold at -47.9 dB", [](Activity& a) { a.meters.left_hold = -47.9f; }, true},
        {"right at -47.9 dB", [](Activity& a) { a.meters.right = -47.9f; }, true},
        {"right hold at -48 dB", [](Activity& a) { a.meters.right_hold = -48.0f; }, false},
        {"right hold at -47.9 dB", [](Activity& a) { a.meters.right_hold = -47.9f; }, true},
        {"left RMS at -48 dB", [](Activity& a) { a.meters.left_rms = -48.0f; }, false},
        {"left RMS at -47.9 dB", [](Activity& a) { a.meters.left_rms = -47.9f; }, true},
        {"right RMS at -47.9 dB", [](Activity& a) { a.meters.right_rms = -47.9f; }, true},
        {"gain reduction 1 at 0", [](Activity& a) { a.meters.gain_reduction_1 = 0.0f; }, false},
        {"gain reduction 1 above 0", [](Activity& a) { a.meters.gain_reduction_1 = 0.01f; }, true},
        {"gain reduction 2 above 0", [](Activity& a) { a.meters.gain_reduction_2 = 0.01f; }, true},
        {"seek drag", [](Activity& a) { a.seek_drag = true; }, true},
        {"waveform scratch", [](Activity& a) { a.waveform_scratch = true; }, true},
        {"engine scratch", [](Activity& a) { a.engine_scratch = true; }, true},
        {"scan or import queue", [](Activity& a) { a.scan_or_import = true; }, true},
        {"add-files job", [](Activity& a) { a.add_files_pending = true; }, true},
        {"file hover", [](Activity& a) { a.file_hover = true; }, true},
        {"MIDI learn", [](Activity& a) { a.midi_learn = true; }, true},
        {"second-instance batch", [](Activity& a) { a.ipc_waiting = true; }, true},
        {"equalizer window", [](Activity& a) { a.eq_open = true; }, true},
        {"effect slot", [](Activity& a) { a.fx_slot_active = true; }, true},
        {"master chain", [](Activity& a) { a.master_chain_busy = true; }, true},
        {"machines view", [](Activity& a) { a.machines_view_active = true; }, true},
        {"stem job", [](Activity& a) { a.stem_job_running = true; }, true},
        {"stem tools install", [](Activity& a) { a.stem_tools_installing = true; }, true},
        {"3 taps", [](Activity& a) { a.unhandled_taps = 3; }, false},
        {"4 taps", [](Activity& a) { a.unhandled_taps = 4; }, true},
        {"DJ deck", [](Activity& a) { a.dj_deck_active = true; }, true},
        {"console meters falling", [](Activity& a) { a.console_meters = true; }, true},
    };
    // A new Activity for each case keeps one case's flag from making the next one active. The
    // "nothing" case shows that the defaults are at rest.
    for (const auto& c : cases) {
        Activity a;
        c.set(a);
        EXPECT_EQ(is_active(a), c.active) << c.name;
    }
}

// Frames may paint the player's moving areas alone only while the player
// is all that moves: its track playing, its meters falling.
TEST(RepaintRuleTest, OnlyThePlayersOwnActivityLetsItsAreasBePaintedAlone) {
    // The answer needs two things at once: something of the player's moves, and nothing else does.
    // That is why "nothing moves" is false, and why each flag set beside playing turns true into
    // false. Three taps change nothing, since they are below the limit of 4 that counts as
    // activity.
    const struct {
        const char* name;
        void (*set)(Activity&);
        bool alone;
    } cases[] = {
        {"nothing moves", [](Activity&) {}, false},
        {"playing", [](Activity& a) { a.playing = true; }, true},
        {"meters falling", [](Activity& a) { a.meters.left_hold = -10.0f; }, true},
        {"playing with a notice", [](Activity& a) { a.playing = a.notices = true; }, false},
        {"playing, console meters", [](Activity& a) { a.playing = a.console_meters = true; }, false},
        {"playing after input", [](Activity& a) { a.playing = a.after_input = true; }, false},
        {"playing, seek drag", [](Activity& a) { a.playing = a.seek_drag = true; }, false},
        {"playing, MIDI learn", [](Activity& a) { a.playing = a.midi_learn = true; }, false},
        {"playing, stem job", [](Activity& a) { a.playing = a.stem_job_running = true; }, false},
        {"playing, DJ deck", [](Activity& a) { a.playing = a.dj_deck_active = true; }, false},
        {"playing, files dragged", [](Activity& a) { a.playing = a.file_hover = true; }, false},
        {"playing, machines", [](Activity& a) { a.playing = a.machines_view_active = true; }, false},
        {"playing, 3 taps", [](Activity& a) { a.playing = true; a.unhandled_taps = 3; }, true},
    };
    for (const auto& c : cases) {
        Activity a;
        // All six levels start below the -48 dB floor, so the meters count as moving only where a
        // case raises one, as "meters falling" does with left_hold.
        a.meters.left = a.meters.right = a.meters.left_hold = a.meters.right_hold = -60.0f;
        a.meters.left_rms = a.meters.right_rms = -60.0f;
        c.set(a);
        EXPECT_EQ(only_player_activity(a), c.alone) << c.name;
    }
}

// The delay is the predicted frame time plus 16.667 ms. For 1/60 s that is 16,666,668 + 16,667,000
// = 33,333,668 ns; the odd last digits come from the float nearest to 1/60, rounded to whole
// nanoseconds. A negative, infinite or NaN prediction counts as 0 and leaves the 16.667 ms. A long
// one is not capped: 2.5 s gives 2.516667 s.
TEST(RepaintRuleTest, PredictedFrameTimeBecomesTheDelay) {
    const struct {
        float t;
        std::chrono::nanoseconds delay;
    } cases[] = {
        {1.0f / 60.0f, 33'333'668ns},  // 0.016666668 s as f32
        {-0.5f, 16'667'000ns},
        {std::numeric_limits<float>::quiet_NaN(), 16'667'000ns},
        {0.0f, 16'667'000ns},
        {std::numeric_limits<float>::infinity(), 16'667'000ns},
        {0.99f, 990'000'010ns + 16'667'000ns},  // 0.99 as f32: 0.9900000095 s
        {2.5f, 2'516'667'000ns},
    };
    for (const auto& c : cases) EXPECT_EQ(active_frame_delay(c.t), c.delay) << c.t;
}

TEST(RepaintRuleTest, ActivityAndPendingTimersGiveTheNextFrame) {
    // Starting 100 s after the clock's zero leaves room for the overdue time 2 s earlier.
    const MonoTime now = MonoTime{} + 100s;
    PendingTimers none;
    PendingTimers save_due;  // a save due in 1.5 s
    save_due.at(now + 1500ms);
    PendingTimers soon;  // a 14-bit half waits: 5 ms
    // Two times in one PendingTimers: the results below show that the nearest one decides, here 5
    // ms and not 100 ms.
    soon.at(now + 5ms);
    soon.at(now + 100ms);
    PendingTimers overdue;
    // A time already past must give a delay of 0, not a negative one.
    overdue.at(now - 2s);

    const float t = 1.0f / 60.0f;
    // No value means that no frame is asked for at all, which differs from 0 ns, a frame at once.
    EXPECT_EQ(next_repaint(false, t, none, now), std::nullopt);
    EXPECT_EQ(next_repaint(true, t, none, now), 33'333'668ns);
    // An idle window still wakes up for a pending save.
    EXPECT_EQ(next_repaint(false, t, save_due, now), 1500ms);
    // When both apply, the shorter wait wins: 33.3 ms of activity comes before a save in 1.5 s,
    // while the 5 ms timer two lines on comes before the 33.3 ms.
    EXPECT_EQ(next_repaint(true, t, save_due, now), 33'333'668ns);
    EXPECT_EQ(next_repaint(false, t, soon, now), 5ms);
    EXPECT_EQ(next_repaint(true, t, soon, now), 5ms);
    EXPECT_EQ(next_repaint(false, t, overdue, now), 0ns);
    // Later, on the same fake clock: the save's time has come.
    EXPECT_EQ(next_repaint(false, t, save_due, now + 1600ms), 0ns);
}

// A minimized window whose frames only the screen needs (the player's
// position and meters, a notice) gets them 250 ms apart; whatever works
// through the frames keeps them coming as often as on screen, and a timer
// due sooner still comes first.
TEST(RepaintRuleTest, AMinimizedWindowPlayingATrackWakesFourTimesASecond) {
    // The expected delays follow from three numbers: 33.3 ms for an active frame, 250 ms in its
    // place when minimized and only the display moves, and the nearest timer if that is sooner.
    // With nothing active, 250 ms does not apply: the answer is no frame, or the timer's own 1500
    // ms.
    const MonoTime now = MonoTime{} + 100s;
    PendingTimers none;
    PendingTimers soon;
    soon.at(now + 5ms);
    PendingTimers later;
    later.at(now + 1500ms);
    const float t = 1.0f / 60.0f;
    const struct {
        std::string name;
        std::function<void(Activity&)> set;
        bool minimized;
        // A reference, so the timers named in the table must be variables that live as long as the
        // table does.
        const PendingTimers& timers;
        std::optional<std::chrono::nanoseconds> delay;
    } cases[] = {
        {"playing on screen", [](Activity& a) { a.playing = true; }, false, none, 33'333'668ns},
        {"playing minimized", [](Activity& a) { a.playing = true; }, true, none, 250ms},
        {"playing minimized, a save later", [](Activity& a) { a.playing = true; }, true, later, 250ms},
        {"playing minimized, a timer sooner", [](Activity& a) { a.playing = true; }, true, soon, 5ms},
        {"meters falling minimized", [](Activity& a) { a.meters.left = -20.0f; }, true, none, 250ms},
        {"a notice minimized", [](Activity& a) { a.notices = true; }, true, none, 250ms},
        {"console meters minimized", [](Activity& a) { a.console_meters = true; }, true, none, 250ms},
        {"nothing minimized", [](Activity&) {}, true, none, std::nullopt},
        {"nothing minimized, a save later", [](Activity&) {}, true, later, 1500ms},
        {"a DJ deck minimized",
         [](Activity& a) {
             // Playing is set along with the deck to show that one activity that needs its frames
             // outweighs another that could wait 250 ms.
             a.playing = true;
             a.dj_deck_active = true;
         },
         true, none, 33'333'668ns},
        {"machines minimized", [](Activity& a) { a.machines_view_active = true; }, true, none, 33'333'668ns},
        {"a live input minimized", [](Activity& a) { a.live_input_busy = true; }, true, none, 33'333'668ns},
        {"a scan minimized",
         [](Activity& a) {
             // The same mix for a scan: its results are worked through in the frames, so playing
             // must not slow them down.
             a.playing = true;
             a.scan_or_import = true;
         },
         true, none, 33'333'668ns},
        {"an engine scratch minimized", [](Activity& a) { a.engine_scratch = true; }, true, none, 33'333'668ns},
        {"an effect slot minimized", [](Activity& a) { a.fx_slot_active = true; }, true, none, 33'333'668ns},
    };
    for (const auto& c : cases) {
        Activity a;
        c.set(a);
        EXPECT_EQ(next_repaint(a, c.minimized, t, c.timers, now), c.delay) << c.name;
    }
}

// --- meters ---------------------------------------------------------------------

MeterReadings peaks(float linear) {
    // Both peaks get the same linear value, where 1.0 is 0 dB. The readings not named here keep
    // their defaults, so a call with 0.0 stands for silence.
    return {.peak_left = linear, .peak_right = linear};
}

// The level is 20 times the base-10 logarithm, held at a floor of -48 dB: 0.5 gives -6.02 dB, and
// 0.000002 would be about -114 dB. Zero and negative values have no finite logarithm and also give
// the floor.
TEST(MeterTest, LevelsInDecibels) {
    EXPECT_EQ(level_db(0.0f), -48.0f);
    EXPECT_EQ(level_db(0.000001f), -48.0f);
    EXPECT_EQ(level_db(0.000002f), -48.0f);  // -114 dB is shown at the floor
    EXPECT_EQ(level_db(-1.0f), -48.0f);
    // NaN fails every ordered comparison, so a careless clamp could let it through and it would
    // then stick in the meter's later sums.
    EXPECT_EQ(level_db(std::numeric_limits<float>::quiet_NaN()), -48.0f);
    EXPECT_FLOAT_EQ(level_db(1.0f), 0.0f);
    EXPECT_NEAR(level_db(0.5f), -6.0206f, 1e-4);
}

// Levels fall 26 dB a second, over a frame time held between 0 and 0.1 s. So 0.1 s gives -2.6 dB,
// 0.5 s gives the same -2.6 dB and not -13, and the first frame, with no earlier time, counts as
// 1/60 s.
TEST(MeterTest, DecayFollowsTheClampedFrameTime) {
    const struct {
        const char* name;
        std::optional<double> last;
        double now;
        float level_after;
    } cases[] = {
        {"first frame: 1/60 s", std::nullopt, 10.0, -26.0f / 60.0f},
        {"0.1 s", 10.0, 10.1, -2.6f},
        {"0.5 s is taken as 0.1 s", 10.0, 10.5, -2.6f},
        {"the clock went back: no decay", 10.0, 9.0, 0.0f},
    };
    for (const auto& c : cases) {
        MasterMeters m;
        // Both sides start at 0 dB, so the level after the update is the fall itself.
        m.left = m.right = 0.0f;
        m.left_hold = m.right_hold = 0.0f;
        m.last_update = c.last;
        update_meters(m, peaks(0.0f), c.now);
        EXPECT_NEAR(m.left, c.level_after, 1e-4) << c.name;
        EXPECT_NEAR(m.right, c.level_after, 1e-4) << c.name;
        // The time is stored even when the clock went back, so the next frame measures from the
        // new time.
        EXPECT_EQ(m.last_update, c.now) << c.name;
    }
}

TEST(MeterTest, SilenceAfterAFullPeakFallsAndTheHoldWaitsOneAndAHalfSeconds) {
    MasterMeters m;
    // With the last update at the first frame's own time, no time passes in that frame and the
    // peak is taken without any fall.
    m.last_update = 0.0;
    update_meters(m, peaks(1.0f), 0.0);
    EXPECT_FLOAT_EQ(m.left, 0.0f);
    EXPECT_FLOAT_EQ(m.left_hold, 0.0f);
    EXPECT_DOUBLE_EQ(m.left_hold_until, 1.5);
    // Frames of 50 ms stay under the 0.1 s limit, so the whole 2 s count towards the fall.
    for (int frame = 1; frame <= 40; ++frame) {  // 50 ms frames up to 2 s
        const double now = frame * 0.05;
        update_meters(m, peaks(0.0f), now);
        // The fall is a straight line until the floor: -26 dB at 1 s, then -48 dB from about 1.85
        // s on.
        const float expected = std::max(-26.0f * static_cast<float>(now), -48.0f);
        ASSERT_NEAR(m.left, expected, 1e-3) << now;
        // The small margin puts the frame at 1.5 s with the expired ones even if frame * 0.05
        // rounds to slightly less. From there the hold does not glide down but drops straight to
        // the level, -39 dB at that frame.
        if (now < 1.5 - 1e-9)
            ASSERT_FLOAT_EQ(m.left_hold, 0.0f) << now;
        else
            ASSERT_FLOAT_EQ(m.left_hold, m.left) << now;
    }
    EXPECT_FLOAT_EQ(m.left, -48.0f);
}

TEST(MeterTest, APeakEqualToTheHoldRestartsIt) {
    MasterMeters m;
    m.last_update = 0.0;
    update_meters(m, peaks(0.5f), 0.0);
    update_meters(m, peaks(0.0f), 0.05);
    // The peak equals the held value and is not above it, yet the hold must run anew from here, to
    // 1.0 + 1.5 = 2.5 s.
    update_meters(m, peaks(0.5f), 1.0);
    EXPECT_DOUBLE_EQ(m.left_hold_until, 2.5);
    update_meters(m, peaks(0.0f), 2.0);
    // Without the restart the hold would have ended at 1.5 s and would now show the fallen level,
    // about -8.6 dB: one fall of 2.6 dB, as the 1 s gap is cut to 0.1 s.
    EXPECT_NEAR(m.left_hold, -6.0206f, 1e-4);  // still held at 2 s
}

TEST(MeterTest, GainReductionsFallTwentyDecibelsASecondAndLightTheLimiter) {
    MasterMeters m;
    m.last_update = 0.0;
    // The second gain reduction lights the limiter for 0.3 s, and 0.6 dB is enough for it.
    update_meters(m, {.gain_reduction_1 = 6.0f, .gain_reduction_2 = 0.6f}, 0.0);
    EXPECT_FLOAT_EQ(m.gain_reduction_1, 6.0f);
    EXPECT_DOUBLE_EQ(m.light_until, 0.3);
    // The first value falls by 20 * 0.1 = 2 dB from 6 to 4, which is above the new reading of 1
    // and so stays. The second would fall from 0.6 to below 0, so the new 0.5 replaces it. The
    // first reading of 1 dB does not extend the light either.
    update_meters(m, {.gain_reduction_1 = 1.0f, .gain_reduction_2 = 0.5f}, 0.1);
    EXPECT_NEAR(m.gain_reduction_1, 4.0f, 1e-5);
    EXPECT_DOUBLE_EQ(m.light_until, 0.3);  // 0.5 dB does not light it
    EXPECT_NEAR(m.gain_reduction_2, 0.5f, 1e-5);
    // A fall of 2 dB from 0.5 stops at 0; a gain reduction does not go negative.
    update_meters(m, {}, 0.2);
    EXPECT_NEAR(m.gain_reduction_2, 0.0f, 1e-5);
    // RMS levels are shown as they come, without decay.
    update_meters(m, {.rms_left = 1.0f, .rms_right = 0.1f}, 0.3);
    EXPECT_FLOAT_EQ(m.left_rms, 0.0f);
    EXPECT_FLOAT_EQ(m.right_rms, -20.0f);
    // One silent frame takes the RMS from 0 dB straight to the floor, where a peak level would
    // have lost 2.6 dB.
    update_meters(m, {}, 0.4);
    EXPECT_FLOAT_EQ(m.left_rms, -48.0f);
}

}  // namespace
