#pragma once
// Interleaved stereo f32 audio from one sample rate to another, through a
// band-limited interpolator: a Kaiser-windowed sinc (β = 9, 64 zero
// crossings, or 20 for sound known to stop well under its Nyquist
// frequency) read from a table shared by all, of 256 entries per crossing,
// with linear interpolation between entries. The step (input frames per
// output frame) is a field of its own, so that an owner can speed the
// conversion up or slow it down a little; `passthrough` copies the input
// unchanged.
// The coefficients are taken from rows made once per resampler at
// PHASES + 1 evenly spaced phases, interpolated linearly between the two
// rows around each output's phase; a row holds both wings in the order of
// the input frames they weigh, so that one output is one pass over
// contiguous history, eight taps at a time.
//
// At a step of exactly 1 and phase 0 (equal rates, not sped up or slowed
// down) each output frame is a plain copy of the input frame it stands for,
// on the same timeline the filter keeps.

#include <cstdint>
#include <span>
#include <vector>

namespace ks_stream::resample {

inline constexpr std::size_t TABLE_ENTRIES = 16386;
inline constexpr double ENTRIES_PER_CROSSING = 256.0;
inline constexpr std::size_t PHASES = 512;
// Sound known to hold nothing above a band of at most this share of its
// rate (Opus's 20 kHz at 48 kHz) is converted through a windowed sinc of
// SHORT_CROSSINGS zero crossings, its own table: its images (from the rate
// less the band up) still lie 90 dB down, with a third of the taps.
inline constexpr double SHORT_CROSSINGS = 20.0;
inline constexpr double SHORT_BAND_SHARE = 0.42;

// The loop that weighs the taps: AVX2 where the processor has it (chosen at
// run time), or the same loop compiled for the baseline's SSE.
enum class Kernel { Best, Avx2, Sse };
bool has_avx2();

// The filter tables of the program, of 64 and of SHORT_CROSSINGS zero
// crossings: one wing of the windowed sinc each, built on first use (safe
// from any thread), read-only afterwards. The last entry is 0 so that
// interpolation at the one before has a right neighbour.
const std::vector<float>& filter_table();
const std::vector<float>& short_filter_table();
// Whether sound with nothing above `band` Hz takes the short filter from
// `from` to `to`: the band within SHORT_BAND_SHARE of `from` and under half
// of `to`.
bool short_filter_fits(std::uint32_t from, std::uint32_t to, std::uint32_t band);

// The modified Bessel function of order 0, by its power series.
double bessel_i0(double y);

class Resampler {
  public:
    // `band`: the input holds nothing above this many Hz (0: anything up to
    // half its rate).
    Resampler(std::uint32_t from_rate, std::uint32_t to_rate, std::uint32_t band = 0);

    // Appends the converted values of `input` (interleaved stereo; an odd
    // last value is ignored) to `output`.
    void process(std::span<const float> input, std::vector<float>& output);

    std::vector<float> left;
    std::vector<float> right;
    double nominal_step = 1.0;
    double step = 1.0;
    std::uint64_t position = 0;
    double phase = 0.0;
    double cutoff = 0.95;
    std::uint64_t taps = 0;
    std::uint32_t from_rate = 0;
    bool passthrough = false;
    Kernel kernel = Kernel::Best;
    // Output frames the last call copied at a step of 1 (for tests).
    std::size_t copied = 0;
    // Row j (2 × taps values) holds the weights at the phase p = j / PHASES
    // of the frames position − taps + 1 … position + taps: first the left
    // wing from its far end (the table at (p + k) × 256 × cutoff for the
    // frame position − k), then the right wing (the table at
    // (1 − p + k) × 256 × cutoff for the frame position + 1 + k).
    std::vector<float> rows;
};

}  // namespace ks_stream::resample
