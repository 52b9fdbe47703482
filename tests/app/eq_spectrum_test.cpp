// The equalizer's spectrum analyser over a tap filled here as the audio side
// fills it: where a sine shows and how loud, the falling peaks, the columns'
// bins, the line's placement, and the output's own rate.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "app/ui/eq/eq_plot.hpp"
#include "app/ui/eq/spectrum.hpp"
#include "engine/rt/shared.hpp"

namespace eq = kestruneplayer::ui::eq;
namespace gui = ks_platform::gui;
using ks_engine::shared::Shared;

namespace {

const gui::Rect SPECTRUM_PLOT = gui::Rect::from_min_size({40.0f, 60.0f}, eq::PLOT_SIZE);
constexpr std::size_t COLUMNS = 890;

// Appends `count` samples of a full-scale sine (amplitude 0 for silence)
// to the tap, continuing its phase from `written`.
void feed(Shared& tap, double freq, double rate, std::size_t count, double amplitude = 1.0) {
    const std::uint64_t at = tap.spectrum_pos.load();
    for (std::uint64_t c = at; c < at + count; ++c) {
        const double v = amplitude * std::sin(2.0 * std::numbers::pi * freq * c / rate);
        tap.spectrum_ring[c % Shared::SPECTRUM_SIZE].store(static_cast<float>(v));
    }
    tap.spectrum_pos.store(at + count, std::memory_order_release);
}

std::size_t loudest(const std::vector<float>& peaks) {
    return static_cast<std::size_t>(std::max_element(peaks.begin(), peaks.end()) - peaks.begin());
}

// The column under x = freq_to_x(freq).
std::size_t column_of(float freq) {
    return static_cast<std::size_t>(eq::freq_to_x(SPECTRUM_PLOT, freq) - SPECTRUM_PLOT.min.x);
}

}  // namespace

TEST(EqSpectrum, AOneKilohertzSinePeaksAtOneKilohertzNearZeroDecibels) {
    // At the output's own rate: at 44.1 kHz a fixed 48 kHz bin scale would
    // put the sine at 1088 Hz, eleven columns off.
    for (const float rate : {48000.0f, 44100.0f}) {
        SCOPED_TRACE(rate);
        auto tap = Shared::create();
        feed(*tap, 1000.0, rate, 8192);
        eq::Spectrum spectrum;
        eq::analyse(spectrum, tap.get(), COLUMNS, rate);
        ASSERT_EQ(spectrum.peaks.size(), COLUMNS);
        const std::size_t at = loudest(spectrum.peaks);
        EXPECT_NEAR(static_cast<double>(at), static_cast<double>(column_of(1000.0f)), 1.0);
        // Within the Hann window's loss between bins.
        EXPECT_NEAR(spectrum.peaks[at], 0.0f, 1.0f);
        // Far from the tone: the window's sidelobes are far down.
        EXPECT_LT(spectrum.peaks[column_of(100.0f)], -60.0f);
        EXPECT_LT(spectrum.peaks[column_of(10000.0f)], -60.0f);
    }
}

TEST(EqSpectrum, PeaksFallByOnePointTwoDecibelsAFrameOnceTheSoundStops) {
    auto tap = Shared::create();
    feed(*tap, 1000.0, 48000.0, 8192);
    eq::Spectrum spectrum;
    eq::analyse(spectrum, tap.get(), COLUMNS, 48000.0f);
    const std::size_t at = loudest(spectrum.peaks);
    float level = spectrum.peaks[at];
    // The same samples again (the tap is off): the line stays.
    eq::analyse(spectrum, tap.get(), COLUMNS, 48000.0f);
    EXPECT_FLOAT_EQ(spectrum.peaks[at], level);
    // Silence fills the ring.
    feed(*tap, 1000.0, 48000.0, 8192, 0.0);
    for (int frame = 1; frame <= 30; ++frame) {
        eq::analyse(spectrum, tap.get(), COLUMNS, 48000.0f);
        ASSERT_NEAR(spectrum.peaks[at], level - 1.2f, 1e-4f) << "frame " << frame;
        level = spectrum.peaks[at];
    }
    // A new sound is taken at once.
    feed(*tap, 1000.0, 48000.0, 8192);
    eq::analyse(spectrum, tap.get(), COLUMNS, 48000.0f);
    EXPECT_NEAR(spectrum.peaks[at], 0.0f, 1.0f);
}

TEST(EqSpectrum, ColumnsCoverTheBinsOfTwentyHertzToTwentyKilohertz) {
    const eq::BinRange first = eq::column_bins(0, COLUMNS, 48000.0f);
    EXPECT_EQ(first.first, 1u);
    EXPECT_EQ(first.end, 2u);
    const eq::BinRange last = eq::column_bins(COLUMNS - 1, COLUMNS, 48000.0f);
    EXPECT_EQ(last.end - 1, 1706u);
    // At 44.1 kHz bins are narrower: 20 kHz is bin 1857.6.
    EXPECT_EQ(eq::column_bins(COLUMNS - 1, COLUMNS, 44100.0f).end - 1, 1857u);
    // Every column has at least one bin, and the bins never run past 2048,
    // even for a rate so low that 20 kHz is above its top.
    for (const float rate : {48000.0f, 44100.0f, 8000.0f}) {
        for (std::size_t i = 0; i < COLUMNS; ++i) {
            const eq::BinRange r = eq::column_bins(i, COLUMNS, rate);
            ASSERT_LT(r.first, r.end) << i;
            ASSERT_LE(r.end, eq::FFT_BINS) << i;
        }
    }
}

TEST(EqSpectrum, NewWidthStartsAnewAndBadSamplesDoNoHarm) {
    auto tap = Shared::create();
    feed(*tap, 1000.0, 48000.0, 8192);
    eq::Spectrum spectrum;
    eq::analyse(spectrum, tap.get(), COLUMNS, 48000.0f);
    // Without a tap there is nothing to hear: peaks start at -120 dB and
    // fall.
    eq::Spectrum fresh;
    eq::analyse(fresh, nullptr, 600, 48000.0f);
    EXPECT_EQ(fresh.peaks.size(), 600u);
    EXPECT_FLOAT_EQ(*std::max_element(fresh.peaks.begin(), fresh.peaks.end()), -121.2f);

    // A narrower plot: new peaks at -120 dB, then this frame's step.
    std::vector<float> peaks(10, 5.0f);
    std::vector<std::complex<float>> silent(eq::FFT_BINS);
    eq::fold_bins(silent, 12, 48000.0f, peaks);
    ASSERT_EQ(peaks.size(), 12u);
    // (this frame's levels are all at the floor, below -121.2)
    for (const float p : peaks) EXPECT_FLOAT_EQ(p, -121.2f);

    // A sample that is not a number spoils the transform; the columns fall
    // to the floor instead of showing it.
    tap->spectrum_ring[100].store(std::numeric_limits<float>::quiet_NaN());
    tap->spectrum_pos.store(8192 + 200);
    for (int i = 0; i < 200; ++i) eq::analyse(spectrum, tap.get(), COLUMNS, 48000.0f);
    for (const float p : spectrum.peaks) ASSERT_TRUE(std::isfinite(p));
    EXPECT_LT(*std::max_element(spectrum.peaks.begin(), spectrum.peaks.end()), -170.0f);
}

TEST(EqSpectrum, TheLineRunsFromZeroDecibelsAtTheTopToMinus96AtTheBottom) {
    const std::vector<float> peaks{6.0f,   0.0f,    -48.0f,
                                   -96.0f, -150.0f, std::numeric_limits<float>::quiet_NaN()};
    const auto points = eq::spectrum_points(SPECTRUM_PLOT, peaks);
    ASSERT_EQ(points.size(), peaks.size());
    const float ys[] = {SPECTRUM_PLOT.min.y,
                        SPECTRUM_PLOT.min.y,
                        SPECTRUM_PLOT.min.y + SPECTRUM_PLOT.height() / 2.0f,
                        SPECTRUM_PLOT.max.y,
                        SPECTRUM_PLOT.max.y,
                        SPECTRUM_PLOT.max.y};
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(points[i].x, SPECTRUM_PLOT.min.x + static_cast<float>(i));
        EXPECT_NEAR(points[i].y, ys[i], 1e-3f) << i;
    }
}
