// The paced wake of the window for the workers' news: the first news after
// a quiet spell wakes it at once, a stream of news brings a frame per gap,
// and no news waits longer than a gap, whatever the order of the frames and
// the wakes.

#include "core/paced_wake.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = ks_core::PacedWake::Clock;

struct FakeClock {
    Clock::time_point now{Clock::duration{1'000'000'000}};
    ks_core::PacedWake::Now reader() {
        return [this] { return now; };
    }
};

// One step of a case: the clock moves to `at_ms`, then a worker wakes or
// a frame runs.
struct Step {
    int at_ms;
    bool frame;
    int wakes_after;                  // the window's wakes so far
    std::optional<int> frame_due_ms;  // a frame's answer
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

TEST(PacedWake, WakesAtOnceAfterQuietAndOncePerGapWhileNewsStreams) {
    constexpr bool WAKE = false;
    constexpr bool FRAME = true;
    const std::vector<Case> cases = {
        {"a lone piece of news wakes at once, and its frame asks for one at the spell's end",
         {{0, WAKE, 1, {}}, {0, FRAME, 1, 250}, {250, FRAME, 1, {}}}},
        {"news within the spell waits for the frame at its end",
         {{0, WAKE, 1, {}},
          {1, FRAME, 1, 251},
          {10, WAKE, 1, {}},
          {200, WAKE, 1, {}},
          {251, FRAME, 1, 501},
          {501, FRAME, 1, {}},
          {502, WAKE, 2, {}}},
        },
        {"news after the spell has ended wakes at once, and opens the next spell",
         {{0, WAKE, 1, {}}, {0, FRAME, 1, 250}, {250, WAKE, 2, {}}, {250, FRAME, 2, 500},
          {260, WAKE, 2, {}}}},
        {"a frame without news before the spell's end (input) asks for the end again",
         {{0, WAKE, 1, {}}, {0, FRAME, 1, 250}, {100, FRAME, 1, 250}, {249, FRAME, 1, 250},
          {250, FRAME, 1, {}}}},
        {"frames faster than the gap (playing) each take the news and move the spell on",
         {{0, WAKE, 1, {}},
          {0, FRAME, 1, 250},
          {20, WAKE, 1, {}},
          {33, FRAME, 1, 283},
          {66, FRAME, 1, 283},
          {270, WAKE, 1, {}},
          {283, FRAME, 1, 533}}},
        {"a frame with no news since the last wakes nothing and asks for nothing",
         {{0, FRAME, 0, {}}, {500, FRAME, 0, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        const Clock::time_point zero = clock.now;
        int wakes = 0;
        const ks_core::PacedWake paced([&wakes] { ++wakes; }, 250ms, clock.reader());
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.at_ms);
            clock.now = zero + std::chrono::milliseconds(step.at_ms);
            if (step.frame) {
                const auto due = paced.frame(clock.now);
                ASSERT_EQ(due.has_value(), step.frame_due_ms.has_value());
                if (due) {
                    EXPECT_EQ(*due, zero + std::chrono::milliseconds(*step.frame_due_ms));
                }
            } else {
                paced.wake();
            }
            EXPECT_EQ(wakes, step.wakes_after);
        }
    }
}

// The window and a worker on one simulated clock, in microseconds: the
// worker sends news and wakes; the window runs a frame when woken (at once,
// or after the frame it is in), when the time its last frame asked for has
// come (its timer sometimes a little early), and now and then for input. A
// frame takes the news sent before its end and tells the pacer its start.
struct Simulation {
    static constexpr std::int64_t GAP_US = 250'000;
    static constexpr std::int64_t FRAME_US = 1'500;

    std::mt19937 random;
    FakeClock clock;
    Clock::time_point zero = clock.now;
    bool woken = false;
    ks_core::PacedWake paced{[this] { woken = true; }, std::chrono::microseconds(GAP_US), clock.reader()};
    std::vector<std::int64_t> waiting;  // the times the news not yet taken was sent
    std::int64_t longest_wait_us = 0;
    int frames = 0;

    explicit Simulation(unsigned seed) : random(seed) {}

    void at(std::int64_t us) { clock.now = zero + std::chrono::microseconds(us); }

    // Runs the window and the worker sending at `sends` (sorted) with input
    // frames at `inputs`, until nothing is left to do.
    void run(const std::vector<std::int64_t>& sends, std::vector<std::int64_t> inputs) {
        std::size_t next_send = 0;
        std::optional<std::int64_t> asked;
        std::int64_t t = 0;
        std::uniform_int_distribution<int> early(0, 3);
        while (next_send < sends.size() || asked || woken) {
            // What comes first: a send, a frame the window is woken for, the
            // timer or an input.
            std::optional<std::int64_t> frame_at;
            if (woken) frame_at = t;
            if (asked) {
                // A timer may fire up to a millisecond early, never before now.
                const std::int64_t fires = std::max(t, *asked - (early(random) == 0 ? 1'000 : 0));
                frame_at = frame_at ? std::min(*frame_at, fires) : fires;
            }
            if (!inputs.empty() && (!frame_at || inputs.front() < *frame_at)) frame_at = std::max(t, inputs.front());
            if (next_send < sends.size() && (!frame_at || sends[next_send] < *frame_at)) {
                t = sends[next_send++];
                at(t);
                waiting.push_back(t);
                paced.wake();
                continue;
            }
            if (!inputs.empty() && inputs.front() <= *frame_at) inputs.erase(inputs.begin());
            // A frame from *frame_at to its end, news sent meanwhile waking
            // the window (for the frame after) or waiting for the pacer.
            const std::int64_t start = *frame_at;
            const std::int64_t end = start + FRAME_US;
            woken = false;
            while (next_send < sends.size() && sends[next_send] < end) {
                at(sends[next_send]);
                waiting.push_back(sends[next_send++]);
                paced.wake();
            }
            at(end);
            for (const std::int64_t sent : waiting) longest_wait_us = std::max(longest_wait_us, end - sent);
            waiting.clear();
            const auto due = paced.frame(zero + std::chrono::microseconds(start));
            asked = due ? std::optional<std::int64_t>(
                              std::chrono::duration_cast<std::chrono::microseconds>(*due - zero).count())
                        : std::nullopt;
            ++frames;
            t = end;
        }
    }
};

TEST(PacedWake, NoNewsWaitsLongerThanAGapAndAStreamCostsAFramePerGap) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        Simulation sim(seed);
        // An import's analysis: about 70 results a second for 10 s, each
        // with its tags written and its library write (three wakes close
        // together), at uneven times; then a quiet spell and one more result.
        std::uniform_int_distribution<std::int64_t> gap_us(2'000, 26'000);
        std::vector<std::int64_t> sends;
        for (std::int64_t t = 100'000; t < 10'100'000; t += gap_us(sim.random))
            for (int w = 0; w < 3; ++w) sends.push_back(t + 300 * w);
        std::uniform_int_distribution<std::int64_t> input_at(0, 10'000'000);
        std::vector<std::int64_t> inputs;
        for (int i = 0; i < 15; ++i) inputs.push_back(input_at(sim.random));
        std::sort(inputs.begin(), inputs.end());
        sim.run(sends, inputs);
        EXPECT_TRUE(sim.waiting.empty());
        EXPECT_LE(sim.longest_wait_us, Simulation::GAP_US + 2 * Simulation::FRAME_US);
        // 40 frames of the gap over 10 s, the inputs' and their follow-ups.
        EXPECT_LE(sim.frames, 40 + 2 * 15 + 4);
        EXPECT_GE(sim.frames, 35);

        // After a quiet spell the next news is taken in a frame at once
        // (and the frame at the end of its spell finds nothing more).
        sim.longest_wait_us = 0;
        sim.frames = 0;
        sim.run({20'000'000}, {});
        EXPECT_EQ(sim.longest_wait_us, Simulation::FRAME_US);
        EXPECT_LE(sim.frames, 3);  // (with the timer early, one more)
    }
}

TEST(PacedWake, AWorkersCallbackOutlivesThePacer) {
    std::atomic<int> wakes{0};
    std::function<void()> callback;
    {
        const ks_core::PacedWake paced([&wakes] { ++wakes; }, 250ms);
        callback = paced.callback();
    }
    std::thread worker([&callback] { callback(); });
    worker.join();
    EXPECT_EQ(wakes.load(), 1);
    const ks_core::PacedWake none;
    none.wake();
    EXPECT_FALSE(none.frame(Clock::now()).has_value());
}

}  // namespace
