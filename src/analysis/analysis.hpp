#pragma once
// The analysis of one track: one decoding pass feeds the loudness meter, the
// onset detector, the key detector and the band-waveform builder; at the end
// of the file tempo, beat grid or tempo map, key, loudness, peak and the
// waveform are derived from them.

#include "analysis/key.hpp"
#include "analysis/onset.hpp"
#include "analysis/tempo.hpp"
#include "analysis/waveform.hpp"
#include "core/decode.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ks_analysis {

// The values the library keeps in a track's row.
struct AnalysisValues {
    std::optional<double> bpm;
    std::optional<BeatGrid> grid;
    std::optional<float> loudness;   // integrated loudness, LUFS
    std::optional<float> true_peak;  // dB relative to full scale
    std::optional<std::uint8_t> key;  // 0-11 major, 12-23 minor (tonic = index mod 12)
};

struct Analysis {
    AnalysisValues values;
    Waveform waveform;
    std::optional<TempoMap> tempo_map;
    double duration = 0.0;  // seconds decoded
    // The length the file declares, when decoding ended more than a quarter
    // of a second before it (a file cut off): the results then describe only
    // the part that decodes.
    std::optional<double> declared_duration;

    bool stopped_early() const { return declared_duration.has_value(); }
};

class AnalysisError {
  public:
    enum class Kind { Decode, Cancelled, DecodingStopped };

    static AnalysisError decode(ks_core::decode::DecodeError why);
    static AnalysisError cancelled();
    static AnalysisError decoding_stopped(double secs, ks_core::decode::DecodeError why);

    Kind kind() const noexcept { return kind_; }
    // Seconds analysed before a DecodingStopped failure.
    double secs() const noexcept { return secs_; }
    // The decoder's error of Decode and DecodingStopped.
    const std::optional<ks_core::decode::DecodeError>& why() const noexcept { return why_; }
    // The sentence shown to the user.
    std::string display() const;

  private:
    AnalysisError(Kind kind, double secs, std::optional<ks_core::decode::DecodeError> why)
        : kind_(kind), secs_(secs), why_(std::move(why)) {}

    Kind kind_;
    double secs_ = 0.0;
    std::optional<ks_core::decode::DecodeError> why_;
};

// The measurements of one analysis, fed block by block.
class Analyzer {
  public:
    explicit Analyzer(std::uint32_t sample_rate);

    // Interleaved stereo frames, in file order, any number per call.
    void push(std::span<const float> interleaved);
    std::uint64_t frames() const noexcept { return frames_; }
    std::uint32_t sample_rate() const noexcept { return rate_; }

  private:
    friend Analysis finish(Analyzer analyzer, double lo, double hi);

    std::optional<LoudnessMeter> meter_;
    OnsetDetector onsets_;
    KeyDetector key_;
    WaveformBuilder waveform_;
    std::vector<float> mono_;
    std::uint64_t frames_ = 0;
    std::uint32_t rate_;
};

// Derives every result from the measurements. `lo` and `hi`: the tempo range
// searched, in BPM.
Analysis finish(Analyzer analyzer, double lo, double hi);

// Frames per read of the decoder.
inline constexpr std::size_t BLOCK_FRAMES = 16384;
// A file whose audio ends more than this before the length it declares has
// stopped early (seconds).
inline constexpr double STOPPED_EARLY = 0.25;

// Where the audio comes from: appends up to `frames` interleaved stereo
// frames to the buffer and returns how many, 0 only at the end.
using ReadBlock = std::function<std::expected<std::size_t, ks_core::decode::DecodeError>(
    std::vector<float>& out, std::size_t frames)>;

// The analysis of the audio a reader delivers at `sample_rate`. The cancel
// flag is read before every block.
std::expected<Analysis, AnalysisError> analyze_stream(std::uint32_t sample_rate,
                                                      const ReadBlock& read,
                                                      const std::atomic<bool>& cancel, double lo,
                                                      double hi);

// Decodes the file once and analyses it; blocks until done, failed or
// cancelled. A decoding failure part-way is logged as a warning, and so is
// a file whose audio ends before the length it declares (its analysis is
// marked with that length).
std::expected<Analysis, AnalysisError> analyze(const std::filesystem::path& path,
                                               const std::atomic<bool>& cancel, double lo,
                                               double hi);

// The band waveform of a file alone.
std::expected<Waveform, AnalysisError> band_energy_file(const std::filesystem::path& path,
                                                        const std::atomic<bool>& cancel);

}  // namespace ks_analysis
