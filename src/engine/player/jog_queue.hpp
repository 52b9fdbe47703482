#pragma once
// The jog queue: timed jog-wheel events pushed by any number of UI-side
// threads and drained by the renderer once per block, together with the
// jog clock and the scratch settings the renderer reads.

#include <array>
#include <atomic>
#include <cstdint>
#include <variant>

namespace ks_engine::scratch {

// Nanoseconds of the monotonic clock since the process-wide jog epoch. The
// epoch is taken once, lazily, without a lock, so the audio thread may call
// this too.
std::uint64_t monotonic_ns();

// Event kinds in the queue.
enum class JogKind : std::uint64_t { Release = 0, Touch = 1, Absolute = 2, Relative = 3 };

// Controller values for push_event.
struct JogTouch {
    bool touched = false;
};
struct JogAbsolute {
    double position = 0.0;  // seconds of audio
};
struct JogRelative {
    double distance = 0.0;  // seconds of audio
};
using JogInput = std::variant<JogTouch, JogAbsolute, JogRelative>;

struct JogPush {
    bool queued = false;
    std::uint64_t time_ns = 0;
};

// One drained event as the renderer keeps it: tag 0 touch/release (with
// the touch flag), tag 1 absolute, tag 2 relative.
struct JogEvent {
    std::uint8_t tag = 0;
    bool touch = false;
    double value = 0.0;
    std::uint64_t time_ns = 0;
};

// The renderer's per-block copy of drained events: a ring of 256 with an
// 8-bit read index and a count.
struct JogEventList {
    static constexpr std::size_t CAPACITY = 256;
    std::array<JogEvent, CAPACITY> events{};
    std::uint8_t read = 0;
    std::uint16_t count = 0;

    const JogEvent& front() const { return events[read]; }
    void pop_front() {
        read = static_cast<std::uint8_t>(read + 1);
        --count;
    }
    const JogEvent& at(std::size_t i) const { return events[static_cast<std::uint8_t>(read + i)]; }
};

class JogQueue {
  public:
    static constexpr std::uint64_t SLOTS = 512;

    JogQueue();
    JogQueue(const JogQueue&) = delete;
    JogQueue& operator=(const JogQueue&) = delete;

    // UI side: any thread, lock-free, never blocks.
    std::uint64_t now_ns() const;
    JogPush push_touch(bool touched);
    JogPush push_move(double distance);
    bool push_event(const JogInput& input, std::uint64_t time_ns);

    // Renderer side (one consumer): moves waiting events in order into the
    // list until the queue is empty or the list holds 256.
    void drain(JogEventList& list);

    // Clock and settings.
    std::atomic<std::uint64_t> clock{0};    // the renderer's sample clock, ns
    std::atomic<float> spin_up{0.05f};      // seconds to reach playing speed after release
    std::atomic<float> brake{0.0f};         // seconds a brake takes; 0 = no brake
    std::atomic<float> bend{1.0f};          // speed factor on top of the player's rate
    std::atomic<bool> sample_clock{false};  // take time stamps from `clock`

  private:
    struct Slot {
        std::atomic<std::uint64_t> sequence{0};
        std::uint64_t kind = 0;
        double value = 0.0;
        std::uint64_t time_ns = 0;
    };
    bool push(JogKind kind, double value, std::uint64_t time_ns);
    bool pop(JogEvent& out);

    std::array<Slot, SLOTS> slots_;
    alignas(64) std::atomic<std::uint64_t> tail_{0};
    alignas(64) std::atomic<std::uint64_t> head_{0};
};

// Free function form used by the renderer.
inline void drain(JogEventList& list, JogQueue& queue) {
    queue.drain(list);
}

}  // namespace ks_engine::scratch
