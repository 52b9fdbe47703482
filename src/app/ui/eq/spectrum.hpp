#pragma once
// The live spectrum behind the equalizer curve: the newest 4096 samples of
// the engine's spectrum tap, Hann-windowed and transformed by a real FFT,
// reduced to one level per point column of the plot (logarithmic from 20 Hz
// to 20 kHz) with a peak that falls 1.2 dB a frame.

#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "platform/gui/geometry.hpp"
#include "platform/gui/painter.hpp"

namespace ks_analysis::fft {
class RealFft;
}
namespace ks_engine::shared {
struct Shared;
}

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::eq {

namespace gui = ks_platform::gui;

inline constexpr std::size_t FFT_LENGTH = 4096;
inline constexpr std::size_t FFT_BINS = FFT_LENGTH / 2 + 1;
// Magnitudes are divided by this, so a full-scale sine reads about 0 dB.
inline constexpr float MAGNITUDE_SCALE = 1.0f / 1024.0f;
inline constexpr float FLOOR_DB = -180.0f;
inline constexpr float START_DB = -120.0f;
inline constexpr float DECAY_DB = 1.2f;
// The level at the plot's bottom edge (0 dB is at its top).
inline constexpr float DISPLAY_RANGE_DB = 96.0f;

// The analyser's buffers, kept from frame to frame: the samples last taken
// from the tap, the level per column, and the transform (planned once, when
// the analyser first runs).
struct Spectrum {
    Spectrum();
    ~Spectrum();
    Spectrum(Spectrum&&) noexcept;
    Spectrum& operator=(Spectrum&&) noexcept;

    std::vector<float> samples;
    std::vector<float> peaks;
    std::unique_ptr<ks_analysis::fft::RealFft> fft;
};

// The bins [first, end) that column `column` of `columns` covers at
// `sample_rate`: at least one, never past bin 2048.
struct BinRange {
    std::size_t first = 0;
    std::size_t end = 0;
};
BinRange column_bins(std::size_t column, std::size_t columns, float sample_rate);

// Folds one transform into the peaks: each column takes its loudest bin in
// dB (bins that are not numbers passed over, -180 dB when none is above 0),
// or its stored value less 1.2 dB when that is higher. Peaks of another
// length than `columns` start anew at -120 dB.
void fold_bins(std::span<const std::complex<float>> bins, std::size_t columns, float sample_rate,
               std::vector<float>& peaks);

// One analyser step: the newest samples of `tap` (the ones held before
// when there is no tap), windowed, transformed and folded into the peaks.
void analyse(Spectrum& spectrum, const ks_engine::shared::Shared* tap, std::size_t columns,
             float sample_rate);

// The application's analyser step for a plot `columns` points wide, at the
// rate of the engine's output.
void update_spectrum(App& app, std::size_t columns);

// The peaks as a thin line across the plot: 0 dB at the top, -96 dB and
// below at the bottom.
void paint_spectrum(const gui::Painter& painter, const gui::Rect& plot,
                    std::span<const float> peaks);
// The points of that line.
std::vector<gui::Pos2> spectrum_points(const gui::Rect& plot, std::span<const float> peaks);

}  // namespace kestruneplayer::ui::eq

namespace kestruneplayer::ui::eq {
// The rate the engine's output runs at (and so its equalizer filters at),
// FALLBACK_RATE while no output is open or there is no engine.
float engine_rate(const App& app);
}  // namespace kestruneplayer::ui::eq
