/*
 * Holds wakes back by comparing the clock with the end of a quiet spell that frame() moves.
 * Workers and the UI thread share that end and a count of wakes as atomics, without a lock.
 */
#include "core/paced_wake.hpp"

#include <atomic>
#include <cstdint>
#include <limits>
#include <utility>

namespace ks_core {

struct PacedWake::State {
    std::function<void()> wake;
    Clock::duration gap{};
    Now now;
    // The end of the quiet spell, in the clock's ticks since its epoch.
    std::atomic<Clock::rep> quiet_until{std::numeric_limits<Clock::rep>::min()};
    // Wakes since the last frame.
    std::atomic<std::uint64_t> asked{0};

    Clock::time_point read_clock() const { return now ? now() : Clock::now(); }

    void woken() {
        // Counted before the clock is read, so a wake held back still shows in the count.
        asked.fetch_add(1, std::memory_order_acq_rel);
        const Clock::rep at = read_clock().time_since_epoch().count();
        if (at >= quiet_until.load(std::memory_order_acquire) && wake) wake();
    }
};

PacedWake::PacedWake() : state_(std::make_shared<State>()) {}

PacedWake::PacedWake(std::function<void()> wake, Clock::duration gap, Now now)
    : state_(std::make_shared<State>()) {
    state_->wake = std::move(wake);
    state_->gap = gap;
    state_->now = std::move(now);
}

void PacedWake::wake() const {
    state_->woken();
}

std::function<void()> PacedWake::callback() const {
    return [state = state_] { state->woken(); };
}

std::optional<PacedWake::Clock::time_point> PacedWake::frame(Clock::time_point start) const {
    State& s = *state_;
    // The exchange reads and clears in one step, so no wake is lost between. With a gap of 100 ms,
    // a frame at 1000 that finds wakes returns 1100; one at 1050 that finds none still returns
    // 1100.
    if (s.asked.exchange(0, std::memory_order_acq_rel) > 0)
        s.quiet_until.store((start + s.gap).time_since_epoch().count(), std::memory_order_release);
    const Clock::time_point until{Clock::duration{s.quiet_until.load(std::memory_order_acquire)}};
    if (start < until) return until;
    return std::nullopt;
}

}  // namespace ks_core
