/*
 * Turns recent engine audio into a falling spectrum line. update_spectrum picks the tap and the
 * rate and hands them to analyse, which windows the samples, runs the transform and lets fold_bins
 * merge the bins into the peaks held in Spectrum. Painting is separate: paint_spectrum only reads
 * peaks, so the decay advances with updates, not with paints.
 */
#include "app/ui/eq/spectrum.hpp"
#include "app/ui/views.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/fft.hpp"
#include "app/app/app.hpp"
#include "app/ui/eq/eq_plot.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "engine/engine.hpp"
#include "engine/rt/shared.hpp"

namespace kestruneplayer::ui::eq {

// Defaulted here, where fft.hpp makes RealFft complete: the unique_ptr member cannot destroy a
// type that is only forward-declared.
Spectrum::Spectrum() = default;
Spectrum::~Spectrum() = default;
Spectrum::Spectrum(Spectrum&&) noexcept = default;
Spectrum& Spectrum::operator=(Spectrum&&) noexcept = default;

float engine_rate(const App& app) {
    if (!app.engine) return FALLBACK_RATE;
    const std::uint32_t rate = app.engine->shared()->output_rate.load(std::memory_order_relaxed);
    // A rate of 0 must not get through, since column_bins divides by it.
    return rate == 0 ? FALLBACK_RATE : static_cast<float>(rate);
}

BinRange column_bins(std::size_t column, std::size_t columns, float sample_rate) {
    const double n = static_cast<double>(columns);
    const double t0 = std::min(static_cast<double>(column) / n, 1.0);
    const double t1 = std::min(static_cast<double>(column + 1) / n, 1.0);
    const double f0 = 20.0 * std::pow(1000.0, t0);
    const double f1 = 20.0 * std::pow(1000.0, t1);
    const double per_hz = static_cast<double>(FFT_LENGTH) / static_cast<double>(sample_rate);
    std::size_t first = static_cast<std::size_t>(std::floor(f0 * per_hz));
    std::size_t end = static_cast<std::size_t>(std::ceil(f1 * per_hz));
    // Widening comes before the clamps, so a column wholly past the last bin still gets {2048,
    // 2049}. At 48 kHz, column 0 of 1000 spans bins 1.71 to 1.72 and yields {1, 2}; neighbouring
    // low columns share a bin.
    end = std::max(end, first + 1);
    first = std::min(first, FFT_BINS - 1);
    end = std::min(end, FFT_BINS);
    return {first, end};
}

void fold_bins(std::span<const std::complex<float>> bins, std::size_t columns, float sample_rate,
               std::vector<float>& peaks) {
    // Done ahead of the rate check, so the peaks have the requested length even when nothing is
    // folded.
    if (peaks.size() != columns) peaks.assign(columns, START_DB);
    if (!(sample_rate > 0.0f)) return;
    for (std::size_t i = 0; i < columns; ++i) {
        const BinRange range = column_bins(i, columns, sample_rate);
        float m = 0.0f;
        for (std::size_t k = range.first; k < range.end && k < bins.size(); ++k) {
            const float v = std::abs(bins[k]) * MAGNITUDE_SCALE;
            if (v > m) m = v;  // a NaN never compares greater
        }
        const float db = 20.0f * std::log10(std::max(m, 1e-9f));
        // A stored -20 dB against a new -50 dB becomes -21.2 dB; a louder bin replaces it at once.
        peaks[i] = std::max(peaks[i] - DECAY_DB, db);
    }
}

void analyse(Spectrum& spectrum, const ks_engine::shared::Shared* tap, std::size_t columns,
             float sample_rate) {
    // Zeros are filled in on the first run only; without a tap, that run transforms silence.
    spectrum.samples.resize(FFT_LENGTH, 0.0f);
    if (tap != nullptr) tap->copy_recent(spectrum.samples);
    if (!spectrum.fft) spectrum.fft = std::make_unique<ks_analysis::fft::RealFft>(FFT_LENGTH);
    // The periodic Hann window, applied on the way into the transform so
    // that the samples stay as taken.
    const std::span<float> in = spectrum.fft->input();
    // The step is pi / N, not 2 pi / N, because the sine is squared below: the weight is 0 at j =
    // 0 and 1 at j = 2048.
    constexpr double step = std::numbers::pi / static_cast<double>(FFT_LENGTH);
    for (std::size_t j = 0; j < FFT_LENGTH; ++j) {
        const double s = std::sin(step * static_cast<double>(j));
        in[j] = spectrum.samples[j] * static_cast<float>(s * s);
    }
    fold_bins(spectrum.fft->run(), columns, sample_rate, spectrum.peaks);
}

void update_spectrum(App& app, std::size_t columns) {
    const ks_engine::shared::Shared* tap = app.engine ? app.engine->shared().get() : nullptr;
    analyse(views(app).eq_editor.spectrum, tap, columns, engine_rate(app));
}

std::vector<gui::Pos2> spectrum_points(const gui::Rect& plot, std::span<const float> peaks) {
    std::vector<gui::Pos2> out;
    out.reserve(peaks.size());
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        float t = (peaks[i] + DISPLAY_RANGE_DB) / DISPLAY_RANGE_DB;
        // NaN is tested first because clamp would pass it on. A peak of -48 dB gives 0.5, half the
        // plot's height.
        t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
        out.push_back({plot.min.x + static_cast<float>(i), plot.max.y - plot.height() * t});
    }
    return out;
}

void paint_spectrum(const gui::Painter& painter, const gui::Rect& plot,
                    std::span<const float> peaks) {
    const std::vector<gui::Pos2> points = spectrum_points(plot, peaks);
    if (points.size() < 2) return;
    const gui::Colour colour = theme::fade(theme::active_palette().text_dim, 0.45f);
    painter.polyline(points, {1.0f, colour});
}

}  // namespace kestruneplayer::ui::eq
