#pragma once
// An effect chain: up to eight processors in series over a stereo block,
// run on the audio thread. Every change crossfades over 30 ms: a slot fades
// between its dry input (delayed by the slot's latency) and its processed
// output, and a reorder fades the whole chain to its latency-aligned dry
// signal, swaps the slots while silent and fades back. Processors the chain
// stops using go back through its return ring and are dropped elsewhere.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/rt/ring.hpp"
#include "plugins/processor.hpp"

namespace ks_engine::fxchain {

using ProcessorPtr = std::unique_ptr<ks_plugins::Processor>;

inline constexpr std::size_t SLOTS = 8;
inline constexpr std::size_t MAX_FRAMES = 2048;
inline constexpr std::size_t MAX_EVENTS = 512;
inline constexpr std::size_t OVERFLOW_PLACES = 18;
inline constexpr std::size_t DELAY_FRAMES = 16384;
inline constexpr uint64_t MAX_LATENCY = DELAY_FRAMES - 1;

// The delay lines of one chain (SLOTS + 1 lines of 2 x DELAY_FRAMES, zeroed).
// A chain has none until a processor with latency brings them along: made
// off the audio thread, never for a chain without latency.
std::unique_ptr<float[]> make_delay_lines();
// Not on the audio thread: `processor` carrying a chain's delay lines when
// it has latency (and carries none yet), to be sent to any chain.
ProcessorPtr with_delay_lines(ProcessorPtr processor);

struct Slot {
    bool pending = false;
    ProcessorPtr pending_processor;  // waiting to replace the active one
    ProcessorPtr active;
    uint64_t latency = 0;    // the active processor's, at most MAX_LATENCY
    uint64_t delay_pos = 0;  // write position in the slot's delay line
    float mix = 0.0f;        // wet amount now, 0 ... 1
    float mix_target = 0.0f;
    bool bypass = false;
};

class FxChain {
  public:
    // An empty chain for `sample_rate` whose hand-backs go into `returns`.
    // Allocates every buffer the chain will ever use but its delay lines,
    // which come with the first processor that has latency. A processor
    // with latency that comes without them while the chain has none runs
    // as if it had none (its delay is not made up).
    FxChain(float sample_rate, GarbageProducer returns);

    FxChain(FxChain&&) noexcept = default;
    FxChain& operator=(FxChain&&) noexcept = default;

    // Audio thread. Puts `processor` (or nothing) into the slot at
    // `position`: the slot's current processor fades out first. A position
    // of SLOTS or more hands the processor straight back.
    void set_slot(uint64_t position, ProcessorPtr processor) noexcept;

    // Audio thread. A bypassed slot fades to its dry signal, still delayed
    // by its latency.
    void set_bypass(uint64_t position, bool bypass) noexcept;

    // Audio thread. `order` must be a permutation of 0 ... 7: position i then
    // holds the slot now at order[i]. Anything else is ignored.
    void set_order(std::span<const uint8_t, SLOTS> order) noexcept;

    // Not on the audio thread (the chain is out of use). Empties every slot
    // and returns all the processors it held, for the caller to drop; sets
    // the ramps for `sample_rate`; frees the delay lines.
    std::vector<ProcessorPtr> reset(float sample_rate);

    // What plays at one position of the chain: its processor and bypass.
    struct HeldSlot {
        ProcessorPtr processor;
        bool bypass = false;
    };
    // Not on the audio thread (the chain is out of use). Empties the chain
    // for `sample_rate` like reset, but gives back, position by position,
    // the processor that plays there (or was about to) with its bypass, so
    // the caller can seat them again (the first with latency carries the
    // chain's delay lines); everything else the chain held (faded-out
    // processors, hand-backs waiting) is dropped here.
    std::array<HeldSlot, SLOTS> take_slots(float sample_rate);

    // Whether the chain holds its delay lines.
    bool has_delay_lines() const noexcept { return delay_ != nullptr; }

    // True when the chain's output equals its input and it may be skipped.
    bool is_idle() const noexcept { return idle_; }

    // Audio thread. Processes min(left, right, MAX_FRAMES) frames in place.
    void process(std::span<float> left, std::span<float> right,
                 const ks_plugins::Transport& transport,
                 std::span<const ks_plugins::NoteEvent> events) noexcept;

    uint64_t total_latency() const noexcept { return total_latency_; }
    const Slot& slot(std::size_t index) const noexcept { return slots_[index]; }
    float chain_gain() const noexcept { return chain_gain_; }
    bool order_pending() const noexcept { return order_pending_; }
    // Free places on the way back: the return ring's free slots plus the
    // free places of the overflow list.
    std::uint64_t return_places() noexcept {
        return (returns_ ? returns_.free_slots() : 0) + (OVERFLOW_PLACES - overflow_count_);
    }
    // Processors waiting in the chain because the return ring was full.
    std::size_t waiting() const noexcept { return overflow_count_ + held_count_; }

  private:
    // What is_idle() answers, worked out from the slots: kept in idle_ by
    // every change to them, so that the audio thread's look at an idle
    // chain reads one line of it.
    bool slots_idle() const noexcept;
    void activate(std::size_t index) noexcept;
    void hand_back(ProcessorPtr processor) noexcept;
    void flush_returns() noexcept;
    void update_latency() noexcept;
    void rearrange() noexcept;
    void set_rate(float sample_rate) noexcept;
    float* delay_line(std::size_t index) noexcept {
        return delay_.get() + index * 2 * DELAY_FRAMES;
    }
    void clear_delay(std::size_t index) noexcept;
    // Writes n frames into a delay line and reads them `delay` frames back.
    void run_delay(std::size_t line, uint64_t& pos, uint64_t delay, const float* in_l,
                   const float* in_r, float* out_l, float* out_r, std::size_t n) noexcept;

    // What every block looks at, together: an idle chain's block reads
    // nothing else (but its return ring's room while hand-backs wait).
    bool idle_ = true;
    bool order_pending_ = false;
    uint64_t total_latency_ = 0;
    std::size_t overflow_count_ = 0;
    std::size_t held_count_ = 0;

    std::array<Slot, SLOTS> slots_;
    std::unique_ptr<ks_plugins::NoteEvent[]> events_;
    std::size_t events_len_ = 0;
    // Hand-backs the full return ring could not take, oldest first.
    std::array<ProcessorPtr, OVERFLOW_PLACES> overflow_;
    // Kept when even the overflow list is full: never dropped here, handed
    // back once the ring has room again.
    std::array<ProcessorPtr, 2 * SLOTS> held_;
    std::unique_ptr<float[]> work_;   // left then right, MAX_FRAMES each
    std::unique_ptr<float[]> dry_;    // the chain's dry signal, same layout
    std::unique_ptr<float[]> delay_;  // SLOTS + 1 lines of 2 x DELAY_FRAMES, or none
    GarbageProducer returns_;
    uint64_t chain_delay_pos_ = 0;
    float chain_gain_ = 1.0f;
    float chain_target_ = 1.0f;
    float step_ = 1.0f;  // 30 ms linear ramp
    std::array<uint8_t, SLOTS> order_{0, 1, 2, 3, 4, 5, 6, 7};
};

}  // namespace ks_engine::fxchain
