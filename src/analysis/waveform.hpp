#pragma once
// The three-band overview of a track (low, mid and high band peaks, 150
// columns a second) and the loudness meter the analysis reads its integrated
// loudness and peak from.

#include "analysis/numeric.hpp"
#include "core/analysis.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace ks_analysis {

using Waveform = ks_core::analysis::Waveform;

class WaveformBuilder {
  public:
    static constexpr double COLUMNS_PER_SECOND = 150.0;

    explicit WaveformBuilder(std::uint32_t sample_rate);

    // Filters mono samples into the three bands, closing full columns.
    void push(std::span<const float> samples);
    // Adds the last, partial column when more than half a sample is in it.
    Waveform finish() &&;

    std::size_t column_count() const noexcept { return columns_.size(); }

    // The level byte of a band peak: round(255 sqrt(min(peak, 1))).
    static std::uint8_t level(float peak);

  private:
    double column_length_;
    double count_ = 0.0;
    // Low-pass 200 Hz twice, high-pass 200 Hz twice, low-pass 2 kHz twice,
    // high-pass 2 kHz twice.
    std::array<num::Biquad, 8> filters_;
    float low_ = 0.0f;
    float mid_ = 0.0f;
    float high_ = 0.0f;
    std::vector<std::array<std::uint8_t, 3>> columns_;
    // Band signals of the block being pushed (grown to the largest block).
    std::vector<float> low_band_;
    std::vector<float> mid_band_;
};

// The true peak of one channel: the largest magnitude of the signal
// oversampled to at least 176.4 kHz (4 times below 96 kHz, twice below
// 192 kHz) by a windowed-sinc interpolator of 12 taps a phase. The original
// samples are phase 0, so the result includes the sample peak.
class TruePeak {
  public:
    static constexpr std::size_t TAPS = 12;

    explicit TruePeak(std::uint32_t sample_rate);

    // One channel of interleaved frames: samples[channel + stride * i].
    void push(std::span<const float> interleaved, std::size_t channel, std::size_t stride);
    // Linear, 1.0 = full scale.
    float peak() const noexcept { return peak_; }
    std::size_t factor() const noexcept { return factor_; }

  private:
    static constexpr std::size_t CHUNK = 256;
    std::size_t factor_;
    // The largest sum of |tap| of a phase: no interpolated value exceeds
    // gain times the largest sample it reads.
    float gain_ = 1.0f;
    // Taps of the phases 1 ... factor - 1, phase-major.
    std::vector<float> taps_;
    // The last TAPS - 1 samples, then room for a chunk.
    std::vector<float> history_;
    float peak_ = 0.0f;
};

// Integrated loudness (EBU R128) and the highest sample or true peak of a
// stereo signal.
class LoudnessMeter {
  public:
    // None when the meter cannot measure at this rate.
    static std::optional<LoudnessMeter> create(std::uint32_t sample_rate);

    LoudnessMeter(LoudnessMeter&&) noexcept;
    LoudnessMeter& operator=(LoudnessMeter&&) noexcept;
    ~LoudnessMeter();

    // Interleaved stereo frames.
    void push(std::span<const float> interleaved);
    // LUFS; present when finite and above -70.
    std::optional<float> loudness() const;
    // dB relative to full scale; present when the peak is above 0.
    std::optional<float> true_peak() const;

  private:
    struct State;
    explicit LoudnessMeter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace ks_analysis
