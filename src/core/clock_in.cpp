/*
 * Turns a stream of MIDI clock bytes into a tempo and a beat that can be read at any moment.
 * on_message() admits one source at a time and either updates the transport and position or passes
 * a tick to tick(), which refits the tick interval and counts the position on. read() takes no
 * mutex: it loads the atomics and extrapolates from the age of the last tick. Message stamps must
 * therefore share the time scale of `clock_`.
 */
#include "core/clock_in.hpp"

#include "core/audio_wake.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>

namespace ks_core::clock_in {

namespace {

constexpr std::uint64_t STALE_NS = 400'000'000;      // a tick older than this ends a run
constexpr std::uint64_t LOCKOUT_NS = 1'000'000'000;  // a second source waits this long
constexpr std::uint64_t MAX_LATENCY_NS = 1'000'000'000;
constexpr double OFF_TEMPO = 0.08;  // an interval this far off the estimate
constexpr std::uint8_t STOPPED = 2;

double to_f64(std::uint64_t bits) {
    return std::bit_cast<double>(bits);
}
std::uint64_t to_bits(double v) {
    return std::bit_cast<std::uint64_t>(v);
}

}  // namespace

std::uint64_t now_ns() {
    static const auto epoch = std::chrono::steady_clock::now();
    // The epoch is taken before this second reading of a steady clock, so the difference is not
    // negative and the unsigned cast cannot wrap.
    const auto elapsed = std::chrono::steady_clock::now() - epoch;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}

ClockIn::ClockIn(Clock clock) : clock_(std::move(clock)) {}

ClockIn& ClockIn::instance() {
    static ClockIn clock;
    return clock;
}

void ClockIn::set_latency(std::uint64_t ns) {
    latency_.store(std::min(ns, MAX_LATENCY_NS), std::memory_order_relaxed);
}

bool ClockIn::on_message(std::uint64_t source, std::span<const std::uint8_t> message,
                         std::uint64_t time) {
    if (message.empty()) return false;
    const std::uint8_t status = message[0];
    const bool known = status == 0xF8 || status == 0xFA || status == 0xFB || status == 0xFC ||
                       (status == 0xF2 && message.size() >= 3);
    // Leaving before the lock keeps unrelated or truncated messages from claiming the input or
    // renewing its owner's hold.
    if (!known) return false;
    {
        std::lock_guard lock(source_mutex_);
        if (has_source_ && source_ != source) {
            const std::uint64_t since = time > source_time_ ? time - source_time_ : 0;
            // Dropped messages still count as consumed but do not touch source_time_, so they
            // cannot prolong the wait. With the owner last heard at 5.0 s, another source is
            // dropped at 5.9 s and takes over at 6.0 s.
            if (since < LOCKOUT_NS) return true;  // another clock still owns the input
        }
        has_source_ = true;
        source_ = source;
        source_time_ = std::max(source_time_, time);
    }
    switch (status) {
        case 0xF8:
            tick(time);
            break;
        case 0xFA:
            // The next tick raises -1 to 0, the first beat. transport_ is stored last, so a reader
            // that sees the start also sees this position and flag.
            position_.store(-1);
            placed_.store(true);
            transport_.store(1);
            audio_wake::wake();  // a rack that follows it may start
            break;
        case 0xFB:
            transport_.store(1);
            audio_wake::wake();
            break;
        case 0xFC:
            transport_.store(STOPPED);
            break;
        default: {  // 0xF2: song position in sixteenths of 6 ticks; the next tick lands on it
            // Two 7-bit halves, low one first: data bytes 16 and 1 give 144 sixteenths, stored as
            // 863, and the next counted tick makes 864, which is beat 36.
            const std::int64_t sixteenths = (message[2] & 0x7F) * 128 + (message[1] & 0x7F);
            position_.store(sixteenths * 6 - 1);
            placed_.store(true);
            break;
        }
    }
    return true;
}

void ClockIn::tick(std::uint64_t t) {
    {
        std::lock_guard lock(ring_mutex_);
        const std::uint64_t last = last_tick_.load(std::memory_order_relaxed);
        // A stamp older than the last tick is raised to it, so the unsigned difference below
        // cannot wrap.
        t = std::max(t, last);
        const std::uint64_t d = t - last;
        double interval = to_f64(interval_bits_.load(std::memory_order_relaxed));
        if (last == 0 || d > STALE_NS) {
            count_ = 0;  // a new run; the interval estimate stays
        } else if (count_ >= 3 && interval > 0.0 &&
                   std::abs(static_cast<double>(d) / interval - 1.0) > OFF_TEMPO) {
            const auto at = [&](std::size_t back) {  // 1 = newest
                return history_[(write_index_ + RING - back) % RING];
            };
            const double h1 = static_cast<double>(at(1));
            const double h2 = static_cast<double>(at(2));
            const double h3 = static_cast<double>(at(3));
            const double r1 = (static_cast<double>(t) - h1) / interval - 1.0;
            const double r2 = (h1 - h2) / interval - 1.0;
            const double r3 = (h2 - h3) / interval - 1.0;
            // Three deviating intervals in the same direction are required, so one late tick does
            // not discard the history. After a reset the previous tick and this one give the new
            // interval at once.
            const bool slower = r1 > OFF_TEMPO && r2 > OFF_TEMPO && r3 > OFF_TEMPO;
            const bool faster = r1 < -OFF_TEMPO && r2 < -OFF_TEMPO && r3 < -OFF_TEMPO;
            if (slower || faster) count_ = 1;  // the tempo changed: keep the newest tick only
        }
        history_[write_index_] = t;
        write_index_ = (write_index_ + 1) % RING;
        count_ = std::min(count_ + 1, RING);

        if (count_ >= 2) {
            // Least-squares line through (j, h_j - h_0), oldest to newest.
            const std::size_t oldest = (write_index_ + RING - count_) % RING;
            const std::uint64_t h0 = history_[oldest];
            const double m = static_cast<double>(count_);
            double sj = 0, sy = 0, sjy = 0, sjj = 0;
            for (std::size_t j = 0; j < count_; ++j) {
                const std::uint64_t h = history_[(oldest + j) % RING];
                const double y = h > h0 ? static_cast<double>(h - h0) : 0.0;
                const double jd = static_cast<double>(j);
                sj += jd;
                sy += y;
                sjy += jd * y;
                sjj += jd * jd;
            }
            const double slope = (m * sjy - sj * sy) / (m * sjj - sj * sj);
            // Equal stamps give a slope of 0, which leaves the earlier estimate standing.
            if (std::isfinite(slope) && slope > 0.0) interval = slope;
        }
        // Stored before last_tick_, so a reader that sees this tick gets an interval at least as
        // new.
        interval_bits_.store(to_bits(interval), std::memory_order_release);
        last_tick_.store(t, std::memory_order_release);
    }
    if (transport_.load() != STOPPED) position_.fetch_add(1);
}

ClockReading ClockIn::read() const {
    const std::uint64_t now = clock_();
    const std::uint64_t last = last_tick_.load(std::memory_order_acquire);
    if (last == 0) return {};
    const std::uint64_t age = now > last ? now - last : 0;
    const double interval = to_f64(interval_bits_.load(std::memory_order_acquire));
    ClockReading r;
    r.valid = age < STALE_NS;
    // After a single first tick the reading is valid but has no tempo yet.
    if (!r.valid || !(interval > 0.0)) return r;
    const std::uint8_t transport = transport_.load();
    double ticks = static_cast<double>(std::max<std::int64_t>(position_.load(), 0));
    if (transport != STOPPED) {
        const double latency = static_cast<double>(latency_.load(std::memory_order_relaxed));
        // The age adds at most one tick, so a late tick does not let the beat run ahead. Position
        // 48, interval 20 ms, latency 40 ms and age 5 ms give 50.25 ticks.
        ticks += latency / interval + std::min(static_cast<double>(age) / interval, 1.0);
    }
    r.bpm = 60'000'000'000.0 / (24.0 * interval);
    r.beat = ticks / 24.0;
    r.running = transport != STOPPED;
    r.placed = placed_.load();
    return r;
}

}  // namespace ks_core::clock_in
