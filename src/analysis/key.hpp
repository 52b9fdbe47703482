#pragma once
// Key detection: a pitch-class profile (chroma) of the whole track, taken
// from the signal decimated to about 11 kHz, and its correlation with major
// and minor key profiles.

#include "analysis/fft.hpp"
#include "analysis/numeric.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ks_analysis {

class KeyDetector {
  public:
    struct PitchBin {
        std::size_t bin;
        std::size_t pitch_class;  // 0 = C ... 11 = B
        float weight;
    };

    static constexpr std::size_t FRAME = 4096;

    explicit KeyDetector(std::uint32_t sample_rate);

    // Filters, decimates and analyses every complete frame.
    void push(std::span<const float> samples);

    // The running sums, index = pitch class.
    const std::array<double, 12>& chroma() const noexcept { return chroma_; }
    std::size_t decimation() const noexcept { return d_; }
    double decimated_rate() const noexcept { return rate_; }
    const std::vector<PitchBin>& pitch_map() const noexcept { return map_; }
    // The pitch-class profile of every frame, each summing to 1 (all 0 for a
    // quiet frame), in order; frame j is centred on decimated sample
    // (j + 1) * FRAME / 2.
    const std::vector<std::array<float, 12>>& frames() const noexcept { return frames_; }
    // Seconds from one frame to the next, and the time of frame j's centre.
    double frame_step() const noexcept { return static_cast<double>(FRAME / 2) / rate_; }
    double frame_time(std::size_t j) const noexcept {
        return static_cast<double>((j + 1) * (FRAME / 2)) / rate_;
    }

  private:
    // Takes one output of the second filter.
    void keep(float y2);
    void analyse_frame();

    std::size_t d_;
    double rate_;
    std::size_t phase_ = 0;
    num::Biquad low1_;
    num::Biquad low2_;
    std::vector<float> decimated_;
    std::vector<float> window_;
    fft::RealFft fft_;
    std::vector<PitchBin> map_;
    std::array<double, 12> chroma_{};
    std::vector<std::array<float, 12>> frames_;
};

// The key of a chroma profile: 0-11 the major keys with tonic C ... B,
// 12-23 the minor keys; none when the profile is empty.
std::optional<std::uint8_t> decide_key(const std::array<double, 12>& chroma);

}  // namespace ks_analysis
