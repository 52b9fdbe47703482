// Ports looked for through a JACK server that does not run: the tries are
// spaced out, twice as far each time up to the longest wait, and a try that
// reaches the server brings the usual scans back.

#include "control/midi/scan_backoff.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using ks_control::midi::ScanBackoff;
using Clock = ScanBackoff::Clock;

TEST(MidiScanBackoff, TriesWithNoServerWaitTwiceAsLongEachTimeUpToTheLongest) {
    ScanBackoff tries(4s, 60s);
    Clock::time_point t{};
    EXPECT_TRUE(tries.due(t)) << "the first look is made at once";
    // The waits after each failed try, and the count of 2 s scans each one skips.
    for (const auto wait : {4s, 8s, 16s, 32s, 60s, 60s}) {
        tries.tried(t, false);
        EXPECT_EQ(tries.wait(), wait);
        EXPECT_FALSE(tries.due(t + wait - 1ms));
        t += wait;
        EXPECT_TRUE(tries.due(t));
    }
}

TEST(MidiScanBackoff, AServerThatAnswersIsLookedAtEveryScanAgain) {
    ScanBackoff tries(4s, 60s);
    Clock::time_point t{};
    tries.tried(t, false);
    tries.tried(t + 4s, false);
    t += 12s;
    ASSERT_TRUE(tries.due(t));
    tries.tried(t, true);  // the server started: every scan looks again
    EXPECT_EQ(tries.wait(), Clock::duration::zero());
    EXPECT_TRUE(tries.due(t));
    EXPECT_TRUE(tries.due(t + 2s));
    tries.tried(t + 2s, false);  // and when it goes, the waits start from the first
    EXPECT_EQ(tries.wait(), 4s);
}

}  // namespace
