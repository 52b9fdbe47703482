#pragma once
// The live inputs' shared records: the eight strips' status (settings the
// application copies in, levels and counters the audio side writes back),
// the capture rings handed from a recording device to the inputs source,
// and what the output opener reports about inputs opened on its driver.
// Strips 0-3 are the microphone and line inputs, strips 4-7 the voices of
// radio guests 1 to 4.

#include "core/sample_ring.hpp"
#include "engine/rt/ring.hpp"
#include "engine/rt/shared.hpp"

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace ks_engine::inputs {

inline constexpr std::size_t STRIPS = 8;
inline constexpr std::size_t SLOT_STRIPS = 4;  // strips 0-3; 4-7 are guest voices

// One strip's shared record. Switches are 1.0 (on) or 0.0 (off); a value of
// 0.5 or more reads as on. Every field is read and written atomically.
struct alignas(64) StripStatus {
    // Running maxima as f32 bits, raised by the inputs source, taken (and
    // zeroed) by the application.
    std::atomic<std::uint32_t> peak_left{0};
    std::atomic<std::uint32_t> peak_right{0};
    std::atomic<float> on{0.0f};
    std::atomic<float> trim_db{0.0f};
    std::atomic<float> low_cut{1.0f};
    std::atomic<float> eq_low{0.0f};
    std::atomic<float> eq_mid{0.0f};
    std::atomic<float> eq_high{0.0f};
    std::atomic<float> pan{0.0f};
    std::atomic<float> fader{0.8f};
    std::atomic<float> mute{0.0f};
    std::atomic<float> cue{0.0f};
    std::atomic<float> radio_only{0.0f};
    // Frames of each block the capture delivers (1920 for a radio guest).
    std::atomic<std::uint32_t> block_frames{0};
    std::atomic<std::uint32_t> underruns{0};
    // Set by the capture's error callback when the device went away.
    std::atomic<std::uint8_t> lost{0};

    float take_peak_left() noexcept {
        return std::bit_cast<float>(peak_left.exchange(0));
    }
    float take_peak_right() noexcept {
        return std::bit_cast<float>(peak_right.exchange(0));
    }
};
static_assert(sizeof(StripStatus) == 64);

// The eight records, shared by reference count between the application,
// the capture callbacks and the inputs source.
struct InputsStatus {
    std::array<StripStatus, STRIPS> strips;
    static std::shared_ptr<InputsStatus> create() { return std::make_shared<InputsStatus>(); }
};

inline bool switch_on(float value) noexcept {
    return value >= 0.5f;
}

using SampleProducer = shared::SampleProducer;
using SampleConsumer = shared::SampleConsumer;

// What a strip plays from: a recording device's capture ring, or a radio
// guest's voice as the stream host decodes it. Either kind of end is read
// the same way; an empty source plays nothing.
class StripSource {
  public:
    StripSource() = default;
    StripSource(SampleConsumer ring) noexcept : ring_(std::move(ring)) {}  // NOLINT: implicit on purpose
    // Made on the UI thread (it allocates), and let go of there.
    StripSource(ks_core::SampleConsumer voice)  // NOLINT: implicit on purpose
        : voice_(std::make_unique<ks_core::SampleConsumer>(std::move(voice))) {}
    StripSource(StripSource&&) noexcept = default;
    StripSource& operator=(StripSource&&) noexcept = default;

    explicit operator bool() const noexcept {
        return static_cast<bool>(ring_) || static_cast<bool>(voice_);
    }
    // Values waiting (two a frame).
    std::uint64_t available() noexcept {
        return voice_ ? voice_->len() : ring_ ? ring_.available() : 0;
    }
    void skip(std::uint64_t n) noexcept {
        if (voice_)
            voice_->skip(static_cast<std::size_t>(n));
        else if (ring_)
            ring_.skip(n);
    }
    // The next frame, when both of its values are there.
    bool pop_pair(float& left, float& right) noexcept {
        if (!voice_) return ring_ && ring_.pop_pair(left, right);
        if (voice_->len() < 2) return false;
        left = *voice_->pop();
        right = *voice_->pop();
        return true;
    }
    // Lets go of the end (on the UI thread only: it may free the ring).
    void reset() {
        ring_.reset();
        voice_.reset();
    }

  private:
    SampleConsumer ring_;
    std::unique_ptr<ks_core::SampleConsumer> voice_;
};

// The consumer end of one strip's capture ring.
struct CaptureRing {
    SampleConsumer ring;
    unsigned strip = 0;
};

// What the output opener reports about recording inputs it opened on the
// output's driver.
struct DeviceInputsReport {
    struct Opened {
        std::vector<CaptureRing> rings;
        std::string name;
        std::uint32_t sample_rate = 0;
    };
    struct Failed {
        std::string reason;
    };
    std::variant<Opened, Failed> value;
};

}  // namespace ks_engine::inputs
