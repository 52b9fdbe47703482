#pragma once
// The block of shared memory a bridged plugin's audio travels through, and
// the two events around it: this program writes a block and signals "ready"
// (event A); the plug-in host processes it in place and signals "done"
// (event B). Counters in the block tell a current answer from a late one.
// On Linux the block is a memfd mapped shared and the events are eventfds
// (a read resets one), so the host gets three descriptors for all of it.

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "plugins/instance.hpp"
#include "plugins/processor.hpp"

namespace ks_plugins::bridge {

static_assert(std::endian::native == std::endian::little, "the block is little-endian");

inline constexpr uint32_t BLOCK_VERSION = 2;
inline constexpr std::size_t BLOCK_EVENTS = 512;
inline constexpr std::size_t BLOCK_FRAMES = 2048;
// Blocks in a row that may miss, the host finishing none meanwhile, before
// the audio side stops waiting for it to catch up with a late block: from
// then on it only looks, until the host finishes one. A late block is no
// sign of a dead host (a loaded machine runs it late); the process watcher
// and the watchdog's HangWatch tell a dead or hung host.
inline constexpr uint32_t MISSES_BEFORE_LOOKING_ONLY = 24;
// The host's out-event count when it has no processor or the plugin gave no list.
inline constexpr uint32_t NO_EVENT_LIST = 0xffffffffu;

// One note as the block carries it.
struct BlockEvent {
    uint32_t frame = 0;
    uint8_t channel = 0;
    uint8_t note = 0;
    uint8_t velocity = 0;
    uint8_t zero = 0;
};

// The bytes of the block, as both programs see them.
struct BlockLayout {
    char magic[4];             // "KSBR"
    uint32_t version;          // 2
    uint32_t request_counter;  // this program: raised before every block
    uint32_t done_counter;     // host: the request counter it served
    int32_t latency;           // host, at start
    uint32_t frames;
    uint32_t in_event_count;
    uint32_t out_event_count;
    double sample_rate;
    double tempo;
    double beat;
    int64_t sample_position;
    int64_t running_samples;
    uint32_t playing;
    uint16_t numerator;
    uint16_t denominator;
    BlockEvent in_events[BLOCK_EVENTS];
    BlockEvent out_events[BLOCK_EVENTS];
    float left[BLOCK_FRAMES];
    float right[BLOCK_FRAMES];
};
static_assert(sizeof(BlockEvent) == 8);
static_assert(offsetof(BlockLayout, version) == 4);
static_assert(offsetof(BlockLayout, request_counter) == 8);
static_assert(offsetof(BlockLayout, done_counter) == 12);
static_assert(offsetof(BlockLayout, latency) == 16);
static_assert(offsetof(BlockLayout, frames) == 20);
static_assert(offsetof(BlockLayout, in_event_count) == 24);
static_assert(offsetof(BlockLayout, out_event_count) == 28);
static_assert(offsetof(BlockLayout, sample_rate) == 32);
static_assert(offsetof(BlockLayout, tempo) == 40);
static_assert(offsetof(BlockLayout, beat) == 48);
static_assert(offsetof(BlockLayout, sample_position) == 56);
static_assert(offsetof(BlockLayout, running_samples) == 64);
static_assert(offsetof(BlockLayout, playing) == 72);
static_assert(offsetof(BlockLayout, numerator) == 76);
static_assert(offsetof(BlockLayout, denominator) == 78);
static_assert(offsetof(BlockLayout, in_events) == 80);
static_assert(offsetof(BlockLayout, out_events) == 4176);
static_assert(offsetof(BlockLayout, left) == 8272);
static_assert(offsetof(BlockLayout, right) == 16464);
inline constexpr std::size_t BLOCK_SIZE = 24656;
static_assert(sizeof(BlockLayout) == BLOCK_SIZE);

// An auto-resetting event: an eventfd that a read empties.
class Event {
  public:
    Event() = default;
    explicit Event(int fd) : fd_(fd) {}
    ~Event();
    Event(Event&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Event& operator=(Event&& other) noexcept;
    static std::expected<Event, std::string> make();

    int fd() const noexcept { return fd_; }
    void signal() const noexcept;
    // Waits at most `ms` (0: only looks); true when the event came, and it is reset.
    bool wait(int ms) const noexcept;
    // Waits without a bound; false when the descriptor failed.
    bool wait_forever() const noexcept;
    void reset() const noexcept;

  private:
    int fd_ = -1;
};

// The milliseconds a block of `frames` may take in the host: three quarters
// of its duration, rounded up, 1 to 1000.
int block_timeout_ms(std::size_t frames, double sample_rate) noexcept;

class SharedBlock {
  public:
    // A new block with its magic and version, and two new events.
    static std::expected<std::shared_ptr<SharedBlock>, std::string> make();
    // The host's view of a block it was given: the descriptors become the
    // block's. Fails when the memory is too small or its magic or version differ.
    struct AdoptError {
        bool foreign = false;  // mapped, but not a block of this version
        std::string text;
    };
    static std::expected<std::shared_ptr<SharedBlock>, AdoptError> adopt(int memory_fd,
                                                                         int event_a_fd,
                                                                         int event_b_fd);
    ~SharedBlock();
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;

    BlockLayout& bytes() noexcept { return *layout_; }
    int memory_fd() const noexcept { return memory_fd_; }
    const Event& ready() const noexcept { return event_a_; }  // a block waits for the host
    const Event& done() const noexcept { return event_b_; }   // the host finished a block

    std::atomic_ref<uint32_t> request_counter() noexcept {
        return std::atomic_ref<uint32_t>(layout_->request_counter);
    }
    std::atomic_ref<uint32_t> done_counter() noexcept {
        return std::atomic_ref<uint32_t>(layout_->done_counter);
    }

    // This program's side only.
    std::atomic<uint32_t> misses{0};
    std::atomic<uint32_t> launch_generation{0};
    std::atomic<bool> dead{false};

    // Marks the plugin dead and wakes an audio thread waiting for it.
    void mark_dead() noexcept;
    // Before a host starts: counters to 0, both events reset, misses 0.
    // The dead flag is cleared by the caller once the host runs.
    void reset_for_launch() noexcept;

  private:
    SharedBlock() = default;
    int memory_fd_ = -1;
    BlockLayout* layout_ = nullptr;
    Event event_a_;
    Event event_b_;
};

// Tells a host that hangs from one that is only slow, by the blocks it
// finishes: a host that finishes blocks, however late, is alive; one that
// holds a block given to it and finishes none for longer than the limit
// hangs. Asked once a frame with the block's counters and the time.
class HangWatch {
  public:
    using Clock = std::chrono::steady_clock;
    bool hung(uint32_t request_counter, uint32_t done_counter, Clock::time_point now,
              std::chrono::milliseconds limit) noexcept;
    // A new host: nothing held yet.
    void reset() noexcept { holding_.reset(); }

  private:
    struct Holding {
        uint32_t done = 0;  // the done counter while the block waited
        Clock::time_point since{};
    };
    std::optional<Holding> holding_;
};

// The processor of a bridged plugin: each block goes to the host through
// the shared block and comes back within its time-out, or the input passes
// through (an effect) or silence plays (an instrument).
class BridgeProcessor final : public Processor {
  public:
    struct Setup {
        std::shared_ptr<SharedBlock> block;
        ProcessorToken token;
        int32_t latency = 0;
        bool silence_on_failure = false;  // an instrument
        bool produces_events = false;
    };
    explicit BridgeProcessor(Setup setup);

    void process(std::span<float> left, std::span<float> right,
                 const Transport& transport) noexcept override;
    void queue_midi(std::span<const NoteEvent> events) noexcept override;
    uint32_t latency() const noexcept override;
    std::optional<std::span<const NoteEvent>> out_events() const noexcept override;

  private:
    void miss(std::span<float> left, std::span<float> right) noexcept;

    Setup setup_;
    std::array<NoteEvent, BLOCK_EVENTS> in_{};
    std::size_t in_count_ = 0;
    std::array<NoteEvent, BLOCK_EVENTS> out_{};
    std::size_t out_count_ = 0;
    // Misses in a row during which the host finished no block, and the done
    // counter the last miss saw.
    uint32_t stalled_ = 0;
    uint32_t seen_done_ = 0;
};

// The host's side of one block: waits for a block (at most `wait_ms`, or
// without a bound when negative), lets `process` work on it in place and
// answers. `process` gets the block with frames and event counts clamped;
// it writes the channels, the out-events and their count. Returns false
// when no new block came.
template <class Fn>
bool serve_block(SharedBlock& block, uint32_t& last_served, int wait_ms, Fn&& process) {
    const bool woke = wait_ms < 0 ? block.ready().wait_forever() : block.ready().wait(wait_ms);
    if (!woke) return false;
    const uint32_t request = block.request_counter().load(std::memory_order_acquire);
    if (request == last_served) return false;
    BlockLayout& b = block.bytes();
    b.frames = std::min<uint32_t>(b.frames, BLOCK_FRAMES);
    b.in_event_count = std::min<uint32_t>(b.in_event_count, BLOCK_EVENTS);
    process(b);
    if (b.out_event_count != NO_EVENT_LIST)
        b.out_event_count = std::min<uint32_t>(b.out_event_count, BLOCK_EVENTS);
    last_served = request;
    block.done_counter().store(request, std::memory_order_release);
    block.done().signal();
    return true;
}

}  // namespace ks_plugins::bridge
