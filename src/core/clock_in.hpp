#pragma once
// Following an external MIDI clock (24 ticks a quarter note) with its
// transport and song position messages.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

namespace ks_core::clock_in {

// Nanoseconds on the process-wide monotonic clock, counted from the
// epoch taken on the first call. MIDI messages are stamped on this scale.
std::uint64_t now_ns();

struct ClockReading {
    double bpm = 0.0;
    double beat = 0.0;     // quarter-note beats since song position 0
    bool valid = false;    // a tick arrived less than 400 ms ago
    bool running = false;  // the transport is not stopped
    bool placed = false;   // started or placed by a song position: the beat is known

    bool operator==(const ClockReading&) const = default;
};

class ClockIn {
  public:
    using Clock = std::function<std::uint64_t()>;

    // Reads the present time from `clock` (now_ns() by default).
    explicit ClockIn(Clock clock = &now_ns);

    // The process-wide follower fed by the MIDI input.
    static ClockIn& instance();

    // Takes one system real-time or song position message from `source`,
    // stamped `time`. True when the clock consumed it.
    bool on_message(std::uint64_t source, std::span<const std::uint8_t> message,
                    std::uint64_t time);
    // One timing clock tick at `time`.
    void tick(std::uint64_t time);
    // The reading for the present moment. Lock-free, allocation-free.
    ClockReading read() const;

    // The audio output latency that the reported beat is advanced by;
    // kept at most 1 s.
    void set_latency(std::uint64_t ns);

  private:
    static constexpr std::size_t RING = 48;

    Clock clock_;

    std::atomic<std::int64_t> position_{-1};
    std::atomic<std::uint8_t> transport_{0};  // 0 none yet, 1 started, 2 stopped
    std::atomic<bool> placed_{false};         // started or given a song position
    std::atomic<std::uint64_t> latency_{0};
    // Written under ring_mutex_ and read without it.
    std::atomic<std::uint64_t> last_tick_{0};      // 0: no tick yet
    std::atomic<std::uint64_t> interval_bits_{0};  // f64 ns between ticks, 0 until estimated

    std::mutex ring_mutex_;
    std::array<std::uint64_t, RING> history_{};
    std::size_t write_index_ = 0;
    std::size_t count_ = 0;

    std::mutex source_mutex_;
    bool has_source_ = false;
    std::uint64_t source_ = 0;
    std::uint64_t source_time_ = 0;
};

}  // namespace ks_core::clock_in
