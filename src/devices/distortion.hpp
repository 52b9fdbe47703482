#pragma once
// The distortion device ("kestrune:distortion"): a noise gate in front, a
// tightening high-pass and a tilt, a drive stage with eight waveshapers
// (anti-aliased through their antiderivatives, optionally 2x or 4x
// oversampled), a DC blocker, an amp voicing with a four-band tone stack, a
// four-section cabinet and a dry/wet mix aligned to the wet path's delay.

#include <array>
#include <cstddef>
#include <optional>

#include "devices/device.hpp"
#include "devices/dsp.hpp"

namespace ks_devices::distortion {

// Parameter numbers of the distortion's table.
enum Param : std::size_t {
    DRIVE = 0,
    TYPE,
    TIGHT,
    BIAS,
    COLOR,
    AMP,
    BASS,
    MID,
    TREBLE,
    PRESENCE,
    CABINET,
    BITS,
    DOWNSAMPLE,
    GATE,
    OVERSAMPLING,
    MIX,
    OUTPUT,
    PARAM_COUNT
};

enum class Shaper : uint8_t { Overdrive, Distortion, Fuzz, Tube, Fold, Tape, Rectify, Crush };

// The delay of the dry path in samples for a shaper and an oversampling
// choice (0 off, 1 2x, 2 4x): what the wet path lags behind the input.
float dry_delay(Shaper shaper, std::size_t oversampling) noexcept;

// The antiderivative F of a shaper at u, as the device computes it (0 for
// Crush, which has none).
float shaper_integral(Shaper shaper, float u) noexcept;

class Distortion final : public Device {
  public:
    Distortion(SharedParams params, float sample_rate);

    void process(std::span<float> left, std::span<float> right,
                 const ks_plugins::Transport& transport) noexcept override;

  private:
    struct Channel {
        dsp::DelayLine dry{64};
        dsp::HalfBand up1{dsp::halfband_kaiser()};
        dsp::HalfBand down_final{dsp::halfband_kaiser()};
        dsp::HalfBand up2{dsp::halfband_kaiser()};
        dsp::HalfBand down1{dsp::halfband_kaiser()};
        float aa_input = 0.0f;  // the antiderivative's previous input
        float aa_value = 0.0f;  // and its previous antiderivative value
        std::array<dsp::Biquad, 4> cabinet;
        dsp::Biquad tight, color_low, color_high;
        dsp::DcBlocker dc;
        dsp::Biquad voicing, bass, mid, treble, presence;
        float crush_held = 0.0f;
        float crush_counter = 0.0f;
    };

    struct Settings {
        float bass, mid, treble, presence;
        std::size_t amp, cabinet;
        float tight, color;
        bool operator==(const Settings&) const = default;
    };

    // The shared per-frame gains of one stretch of frames, and the work
    // buffers of one channel over it (four values a frame when oversampled
    // four times, and room to round a batch up to whole vectors).
    static constexpr std::size_t CHUNK = 256;
    struct Gains {
        std::array<float, CHUNK> gate, drive, wet, dry;  // wet and dry include the output gain
    };
    struct Work {
        alignas(16) std::array<float, CHUNK> x, dry;
        alignas(16) std::array<float, 4 * CHUNK + 4> up, integral;
        alignas(16) std::array<float, 2 * CHUNK> middle;  // the 2x stream of 4x
        alignas(16) std::array<float, 32 + 4 * CHUNK> scratch;
    };

    struct Block {
        Shaper shaper;
        std::size_t oversampling;
        bool amp_on;
        float bias, crush_step, downsample, dry_delay;
    };

    void update_filters(const Settings& s) noexcept;
    void run_channel(Channel& ch, const Block& b, float* x, std::size_t n) noexcept;
    template <Shaper S>
    void shape(Channel& ch, const Block& b, std::size_t n) noexcept;

    std::optional<Settings> cached_;
    std::array<Channel, 2> channels_;
    dsp::Smoother gate_gain_, drive_gain_, output_gain_, mix_;
    float rate_;
    float detector_ = 0.0f;
    float detector_attack_, detector_release_;
    Gains gains_{};
    Work work_{};
};

}  // namespace ks_devices::distortion
