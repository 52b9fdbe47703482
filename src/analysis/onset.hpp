#pragma once
// Onset detection: the novelty curve of a track (spectral flux over
// logarithmic bands, about 100 values a second) and, for every frame, the
// natural-log energies of four fixed bands.

#include "analysis/fft.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace ks_analysis {

// The onset curve of a track. Frame t is centred on sample t * hop and
// stands for the time t / rate seconds; both lists have one entry a frame.
struct Onsets {
    std::vector<float> novelty;  // onset strength; the first value is 0
    // Log energies of 30-150 Hz, 150-600 Hz, 600-3000 Hz and 3000 Hz up to
    // min(0.45 R, 12 kHz), in this order.
    std::vector<std::array<float, 4>> bands;
    double rate = 0.0;  // frames per second
};

class OnsetDetector {
  public:
    using Band = std::pair<std::size_t, std::size_t>;  // first bin, end bin (exclusive)

    explicit OnsetDetector(std::uint32_t sample_rate);

    // Consumes mono samples in file order; blocks may have any length.
    void push(std::span<const float> samples);
    // Analyses the trailing frames and hands the result over.
    Onsets finish() &&;

    std::size_t frame_size() const noexcept { return n_; }
    std::size_t hop() const noexcept { return hop_; }
    double rate() const noexcept { return rate_; }
    const std::vector<Band>& log_bands() const noexcept { return log_bands_; }
    const std::array<Band, 4>& fixed_bands() const noexcept { return fixed_; }

  private:
    void analyse_frame(const float* frame);

    std::size_t n_;
    std::size_t hop_;
    double rate_;
    float scale_;
    std::vector<float> window_;
    std::vector<float> pending_;
    std::size_t position_ = 0;
    fft::RealFft fft_;
    std::vector<Band> log_bands_;
    std::array<Band, 4> fixed_{};
    std::size_t top_bin_ = 0;  // end of the highest band
    std::vector<float> magnitude_;
    std::vector<float> power_;
    std::vector<float> previous_;
    std::vector<float> current_;
    std::vector<float> novelty_;
    std::vector<std::array<float, 4>> rows_;
};

}  // namespace ks_analysis
