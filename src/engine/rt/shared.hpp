#pragma once
// The shared engine state: what the user interface, the engine thread, the
// reader threads and the renderer see of each other without waiting.
// Plain fields are atomics with one writer each; the objects the audio
// thread uses directly reach it through hand-over slots, and come back
// through their return rings.

#include "engine/engine_source.hpp"
#include "engine/player/jog_queue.hpp"
#include "engine/rt/hand_over.hpp"
#include "core/sample_ring.hpp"
#include "engine/rt/ring.hpp"

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace ks_engine {

namespace inputs {
struct InputsStatus;
struct DeviceInputsReport;

// One input strip's connection to device channels.
struct InputRoute {
    unsigned strip = 0;         // 0 to 7
    std::uint16_t channel = 0;  // first device channel, 0-based
    std::uint8_t stereo = 0;    // take channel and channel + 1, else channel on both sides
};
}  // namespace inputs

namespace parts {
class Parts;
}

// "None" for the f64 positions and u64 values of the shared state: all bits set.
inline constexpr std::uint64_t NONE_U64 = ~std::uint64_t{0};
inline const double NONE_F64 = std::bit_cast<double>(NONE_U64);
inline bool is_none(double value) {
    return std::bit_cast<std::uint64_t>(value) == NONE_U64;
}

// Recording inputs opened together with the output device.
struct DeviceInputs {
    // Delivers the capture rings of these inputs once the output opener has
    // opened them (or the reason it could not).
    std::function<void(inputs::DeviceInputsReport)> sender;
    std::vector<inputs::InputRoute> routes;
    std::shared_ptr<inputs::InputsStatus> status;
};

// A value behind a lock of its own, for what only the handle side and the
// engine thread use. The lock is held only to swap a value in or out (or
// to copy it); drops happen outside it.
template <typename T>
class LockedSlot {
  public:
    class Guard {
      public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

      private:
        friend class LockedSlot;
        Guard(std::unique_lock<std::mutex> lock, T* value)
            : lock_(std::move(lock)), value_(value) {}
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    LockedSlot() = default;
    LockedSlot(const LockedSlot&) = delete;
    LockedSlot& operator=(const LockedSlot&) = delete;

    // Waits for the lock. Never on the audio thread.
    Guard lock() { return Guard(std::unique_lock<std::mutex>(mutex_), &value_); }

    // The audio side's way in: never waits; nothing when the lock is held.
    std::optional<Guard> try_lock() noexcept {
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return std::nullopt;
        return Guard(std::move(lock), &value_);
    }

    // Puts `value` in and gives back the old value, to be dropped by the
    // caller after the lock is released.
    T replace(T value) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::swap(value, value_);
        return value;
    }

  private:
    std::mutex mutex_;
    T value_{};
};

namespace shared {

// Raises a running maximum; values that are not finite are ignored.
void raise_max(std::atomic<float>& meter, float value) noexcept;
// Reads a running maximum and leaves 0 behind.
inline float take(std::atomic<float>& meter) noexcept {
    return meter.exchange(0.0f);
}

using SampleProducer = RingProducer<float>;
using SampleConsumer = RingConsumer<float>;
// The rings the radio shares with the stream's threads: the on-air mix, each
// guest's mix and the station being listened to.
using TapProducer = ks_core::SampleProducer;
using TapConsumer = ks_core::SampleConsumer;

struct Shared {
    // Samples in the spectrum tap's ring.
    static constexpr std::size_t SPECTRUM_SIZE = 8192;
    static constexpr std::size_t GUESTS = 4;
    static constexpr std::uint8_t NO_SLOT = 255;

    // A new record, as the engine and every reader set make it.
    static std::shared_ptr<Shared> create() { return std::make_shared<Shared>(); }

    // The spectrum tap: while `spectrum_on` is set, the audio side writes
    // the output mix (left and right averaged, ahead of the master level and
    // limiter) into `spectrum_ring` and publishes the count of samples
    // written with a release store of `spectrum_pos` at the end of each
    // block; sample c went to index c mod SPECTRUM_SIZE.
    std::array<std::atomic<float>, SPECTRUM_SIZE> spectrum_ring{};
    std::atomic<std::uint64_t> spectrum_pos{0};
    std::atomic<bool> spectrum_on{false};
    scratch::JogQueue jog;
    std::atomic<std::uint64_t> rendering_id{0};
    std::atomic<double> play_position{0.0};
    std::atomic<double> seek_target{NONE_F64};
    std::array<std::atomic<float>, 2> peak{};
    std::array<std::atomic<float>, 2> rms{};
    std::atomic<float> limiter_reduction{0.0f};
    std::atomic<float> dynamics_reduction{0.0f};
    std::atomic<std::uint64_t> track_id{NONE_U64};
    std::atomic<std::uint64_t> track_frames{NONE_U64};
    std::atomic<double> loop_start{NONE_F64};
    std::atomic<double> loop_end{NONE_F64};
    HandOver<std::optional<TapProducer>> air_tap;
    std::array<HandOver<std::optional<TapProducer>>, GUESTS> guest_taps;
    std::array<std::atomic<float>, 2> air_peak{};
    std::array<std::atomic<float>, 2> player_peak{};
    HandOver<std::optional<TapConsumer>> listen_source;
    HandOver<std::unique_ptr<EngineSource>> dj_source;
    HandOver<std::unique_ptr<EngineSource>> inputs_source;
    LockedSlot<std::optional<DeviceInputs>> device_inputs;
    HandOver<std::shared_ptr<parts::Parts>> parts_source;
    HandOver<std::unique_ptr<EngineSource>> machines_source;
    std::atomic<double> return_position{NONE_F64};
    std::atomic<std::uint32_t> source_rate{0};
    std::atomic<std::uint32_t> busy_streams{0};
    std::atomic<std::uint32_t> misses{0};
    std::atomic<std::uint32_t> output_rate{0};
    std::atomic<bool> playing{false};
    std::atomic<std::uint8_t> focused_slot{NO_SLOT};
    std::atomic<bool> scratching{false};
    std::atomic<bool> reverse{false};

    // Drops what the audio side gave back from the hand-over slots. Not on
    // the audio thread.
    void collect_returns();

    // Fills `out` with the newest samples of the spectrum tap, oldest first,
    // the last element the newest sample: at most SPECTRUM_SIZE of them, so
    // a longer buffer keeps what its elements past that held. A copy made
    // while a block is being written may mix samples of two blocks.
    void copy_recent(std::span<float> out) const noexcept;
};

}  // namespace shared
}  // namespace ks_engine
