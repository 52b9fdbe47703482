// The equalizer plot's arithmetic: the frequency and gain axes, band
// colours, the hit test, the readout, what a drag, the wheel and a
// double-click do to a band, and the curves against the biquads of the
// Audio EQ Cookbook at the output's rate.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>

#include "app/ui/eq/eq_bands.hpp"
#include "app/ui/eq/eq_plot.hpp"
#include "app/ui/theme/palette.hpp"
#include "engine/dsp/equalizer.hpp"
#include "eq_cookbook.hpp"

namespace eq = kestruneplayer::ui::eq;
namespace gui = ks_platform::gui;
using ks_core::settings::BandKind;
using ks_core::settings::EqBand;
using ks_core::settings::EqSettings;

namespace {

// The plot as the window places it, away from the origin.
const gui::Rect PLOT = gui::Rect::from_min_size({40.0f, 60.0f}, eq::PLOT_SIZE);

}  // namespace

// The frequency axis is logarithmic: 20 Hz to 20 kHz is three decades, so a third of the width
// multiplies the frequency by ten, and the middle is the geometric mean, sqrt(20 * 20000) =
// 632.4555 Hz.
TEST(EqPlot, FrequencyAndGainAxes) {
    const float cy = (PLOT.min.y + PLOT.max.y) / 2.0f;
    struct Case {
        float x;
        float freq;
    };
    const Case freqs[] = {
        {PLOT.min.x, 20.0f},
        {PLOT.min.x + PLOT.width() / 3.0f, 200.0f},
        {PLOT.min.x + PLOT.width() / 2.0f, 632.4555f},
        {PLOT.max.x, 20000.0f},
        {PLOT.min.x - 50.0f, 20.0f},     // left of the plot
        {PLOT.max.x + 50.0f, 20000.0f},  // right of it
    };
    for (const Case& c : freqs) {
        // The tolerance scales with the frequency, 0.0002 Hz at 20 Hz and 0.2 Hz at 20 kHz,
        // because a float's error grows with its value.
        EXPECT_NEAR(eq::x_to_freq(PLOT, c.x), c.freq, c.freq * 1e-5f) << c.x;
        // Positions outside the plot clamp to an end frequency, so they can't be recovered from
        // it; only the cases inside are checked both ways.
        if (c.x >= PLOT.min.x && c.x <= PLOT.max.x) {
            EXPECT_NEAR(eq::freq_to_x(PLOT, c.freq), c.x, 1e-3f) << c.freq;
        }
    }
    struct Gain {
        float db;
        float y;
    };
    // The ends of the gain axis, +18 and -18 dB, lie 10 points inside the plot's edges. The scale
    // is linear from the middle: 9 dB is half of 18 dB, so 57.5 of the 115 points.
    const Gain gains[] = {
        {18.0f, PLOT.min.y + 10.0f}, {-18.0f, PLOT.max.y - 10.0f}, {0.0f, cy}, {9.0f, cy - 57.5f}};
    for (const Gain& g : gains) {
        EXPECT_NEAR(eq::gain_to_y(PLOT, g.db), g.y, 1e-4f) << g.db;
        EXPECT_NEAR(eq::y_to_gain(PLOT, g.y), g.db, 1e-4f) << g.y;
    }
}

TEST(EqPlot, BandColoursAreTheEightFixedColours) {
    const char* want[] = {"#f9b0a2", "#f9f0a2", "#c9f9a2", "#a2f9c8",
                          "#a2f1f9", "#a2b1f9", "#dda2f9", "#f9a2de"};
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(eq::band_colour(i), *kestruneplayer::ui::theme::parse_hex_colour(want[i]))
            << "band " << i + 1;
}

TEST(EqPlot, HitTestTakesTheNearestPointWithinFourteenPoints) {
    EqSettings s;  // the default bands
    const float zero = eq::zero_y(PLOT);
    // Bands 3 and 4 (bells at 0 dB) in one place: the lower band wins.
    s.bands[3].freq = s.bands[2].freq;
    const gui::Pos2 p3 = eq::band_point(PLOT, zero, s.bands[2]);
    // The offset (3, -4) puts the pointer 5 points from both bands, so only the tie rule decides,
    // and it gives index 2.
    EXPECT_EQ(eq::band_at(PLOT, zero, s, {p3.x + 3.0f, zero - 4.0f}), 2u);
    // Then 20 points apart.
    s.bands[3].freq = eq::x_to_freq(PLOT, p3.x + 20.0f);
    // Taken after the frequency change, since a band's point follows its settings; p3 still holds
    // because band 3 itself was not moved.
    const gui::Pos2 p4 = eq::band_point(PLOT, zero, s.bands[3]);
    // Band 1 is off and still found.
    const gui::Pos2 p1 = eq::band_point(PLOT, zero, s.bands[0]);
    struct Case {
        const char* what;
        gui::Pos2 at;
        std::optional<std::size_t> band;
    };
    // The midpoint is 10 points from each band, so half a point to one side makes it 9.5 against
    // 10.5. A distance of exactly 14 still hits. The 14.5 case goes right, away from p3, so that
    // no closer point catches it.
    const Case cases[] = {
        {"on a point", p4, 3},
        {"nearer the first", {(p3.x + p4.x) / 2.0f - 0.5f, zero}, 2},
        {"nearer the second", {(p3.x + p4.x) / 2.0f + 0.5f, zero}, 3},
        {"14 points below", {p4.x, zero + 14.0f}, 3},
        {"14.5 points from the nearest", {p4.x + 14.5f, zero}, std::nullopt},
        {"a band that is off", {p1.x, zero - 3.0f}, 0},
        {"far away", {PLOT.min.x + 300.0f, PLOT.min.y + 20.0f}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(eq::band_at(PLOT, zero, s, c.at), c.band) << c.what;
}

TEST(EqPlot, ReadoutAndGridTexts) {
    struct Case {
        EqBand band;
        const char* text;
    };
    // Cuts and the notch leave out the gain even when the band holds one, here 5 and 6 dB. The "k"
    // form is chosen before rounding, so 999.6 prints as 1000 Hz and not 1.0k, and a negative zero
    // gain reads +0.0.
    const Case cases[] = {
        {{true, BandKind::Bell, 2500.0f, 3.0f, 1.0f}, "Bell · 2.5k Hz · +3.0 dB · Q 1.00"},
        {{false, BandKind::LowCut, 30.0f, 5.0f, 0.71f}, "Low cut · 30 Hz · Q 0.71"},
        {{true, BandKind::Notch, 1000.0f, 6.0f, 4.0f}, "Notch · 1.0k Hz · Q 4.00"},
        {{true, BandKind::LowShelf, 999.6f, -0.0f, 0.71f},
         "Low shelf · 1000 Hz · +0.0 dB · Q 0.71"},
        {{true, BandKind::HighShelf, 12000.0f, -4.5f, 0.71f},
         "High shelf · 12.0k Hz · -4.5 dB · Q 0.71"},
    };
    for (const Case& c : cases) EXPECT_EQ(eq::readout_text(c.band), c.text);
    const float grid[] = {50, 100, 200, 500, 1000, 2000, 5000, 10000};
    const char* labels[] = {"50", "100", "200", "500", "1.0k", "2.0k", "5.0k", "10.0k"};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(eq::freq_text(grid[i]), labels[i]);
    // Grid gains are whole decibels and carry a sign, zero included.
    EXPECT_EQ(eq::gain_grid_text(-12.0f), "-12");
    EXPECT_EQ(eq::gain_grid_text(0.0f), "+0");
    EXPECT_EQ(eq::gain_grid_text(6.0f), "+6");
}

TEST(EqPlot, DragMovesTheBandToThePointer) {
    struct Case {
        const char* what;
        std::size_t band;
        gui::Pos2 pointer;
        float freq;
        float gain;
    };
    // A pointer at 4.26 dB stores 4.3, the nearest tenth. For a cut or a notch the pointer's
    // height is ignored, so the 2 dB set below must survive although the pointer is near the
    // plot's edge.
    const Case cases[] = {
        {"a shelf follows both ways",
         1,
         {eq::freq_to_x(PLOT, 120.0f), eq::gain_to_y(PLOT, 4.26f)},
         120.0f,
         4.3f},
        {"a cut keeps its gain", 0, {eq::freq_to_x(PLOT, 45.0f), PLOT.min.y + 5.0f}, 45.0f, 2.0f},
        {"a notch keeps its gain", 7, {eq::freq_to_x(PLOT, 9000.0f), PLOT.max.y}, 9000.0f, 2.0f},
        {"past the top-left corner", 2, {PLOT.min.x - 40.0f, PLOT.min.y - 40.0f}, 20.0f, 18.0f},
        {"past the bottom-right corner",
         2,
         {PLOT.max.x + 40.0f, PLOT.max.y + 40.0f},
         20000.0f,
         -18.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EqSettings s;
        s.on = false;
        // Starting with each band off and at 2 dB shows both what the drag switches on and which
        // gains it leaves alone.
        for (auto& b : s.bands) {
            b.on = false;
            b.gain_db = 2.0f;
        }
        // The kind has to be set before the drag, because it decides whether the gain follows the
        // pointer.
        s.bands[7].kind = BandKind::Notch;
        eq::drag_band(s, c.band, PLOT, c.pointer);
        EXPECT_TRUE(s.on);
        EXPECT_TRUE(s.bands[c.band].on);
        EXPECT_NEAR(s.bands[c.band].freq, c.freq, c.freq * 1e-4f);
        EXPECT_NEAR(s.bands[c.band].gain_db, c.gain, 1e-5f);
        // Always a multiple of 0.1 dB.
        const float tenths = s.bands[c.band].gain_db * 10.0f;
        EXPECT_NEAR(tenths, std::round(tenths), 1e-4f);
        for (std::size_t i = 0; i < 8; ++i)
            if (i != c.band) {
                EXPECT_FALSE(s.bands[i].on) << i;
            }
    }
}

TEST(EqPlot, WheelScalesQAndDoubleClickResets) {
    // Each wheel step multiplies Q by 1.1, so three steps give 1.1^3 = 1.331 and one step back
    // divides.
    EXPECT_NEAR(eq::wheel_q(1.0f, 3), 1.331f, 1e-5f);
    EXPECT_NEAR(eq::wheel_q(1.0f, -1), 1.0f / 1.1f, 1e-5f);
    // 0.105 / 1.21 is about 0.087, below the lower limit, so the result is exactly 0.1; the upper
    // limit is 18.
    EXPECT_EQ(eq::wheel_q(0.105f, -2), 0.1f);
    EXPECT_EQ(eq::wheel_q(17.0f, 5), 18.0f);
    // 1.1 to the power 100000 is too large for a float or a double, and its inverse too small; the
    // result must still be the limit, not infinity, zero or NaN.
    EXPECT_EQ(eq::wheel_q(1.0f, 100000), 18.0f);
    EXPECT_EQ(eq::wheel_q(1.0f, -100000), 0.1f);

    EqSettings s;
    s.bands[3] = {true, BandKind::Bell, 800.0f, 5.0f, 3.0f};
    s.bands[6] = {false, BandKind::Notch, 9000.0f, -7.0f, 5.0f};
    // The Q after a reset depends on the kind: 1.0 for the bell, 0.71 for the notch. Frequency,
    // kind and the on switch stay, so a band that is off is not switched on.
    eq::reset_band(s, 3);
    eq::reset_band(s, 6);
    EXPECT_EQ(s.bands[3], (EqBand{true, BandKind::Bell, 800.0f, 0.0f, 1.0f}));
    EXPECT_EQ(s.bands[6], (EqBand{false, BandKind::Notch, 9000.0f, 0.0f, 0.71f}));
}

TEST(EqPlot, CurvesFollowTheCookbookBiquadsAtTheOutputRate) {
    // Every kind, at both usual output rates: the engine's response, which
    // the plot draws, against the biquad itself, across the plot.
    const EqBand bands[] = {
        {true, BandKind::LowCut, 80.0f, 0.0f, 0.71f},
        {true, BandKind::LowShelf, 150.0f, 6.0f, 0.71f},
        {true, BandKind::Bell, 2500.0f, -9.0f, 2.0f},
        {true, BandKind::HighShelf, 12000.0f, 8.0f, 0.71f},
        {true, BandKind::HighCut, 15000.0f, 0.0f, 1.2f},
        {true, BandKind::Notch, 6000.0f, 0.0f, 4.0f},
    };
    for (const float rate : {44100.0f, 48000.0f}) {
        for (const EqBand& b : bands) {
            SCOPED_TRACE(::testing::Message() << static_cast<int>(b.kind) << " at " << rate);
            for (const float f : eq::curve_frequencies(PLOT)) {
                const double want = ks_test::cookbook_db(b, rate, f);
                // Near a zero of the filter the level in dB falls steeply, so a tiny difference in
                // magnitude would exceed the 0.01 dB tolerance; cookbook_db also stops at -120 dB.
                if (want < -60.0) continue;  // deep in a notch or a cut
                // A fatal assertion ends the test at the first mismatch instead of reporting
                // hundreds of neighbouring samples.
                ASSERT_NEAR(ks_engine::render::band_response_db(b, rate, f), want, 0.01) << f;
            }
        }
    }
    // The rate matters near the top of the plot: what a fixed 48 kHz would
    // draw for a 44.1 kHz output is off by decibels.
    const EqBand cut = bands[4];
    // At 18 kHz this cut gives about -9.2 dB at 44.1 kHz and -6.4 dB at 48 kHz, because the
    // response is squeezed towards half the sample rate.
    EXPECT_GT(std::fabs(ks_test::cookbook_db(cut, 44100.0, 18000.0) -
                        ks_test::cookbook_db(cut, 48000.0, 18000.0)),
              2.0);
}

TEST(EqPlot, CurvePointsRunAcrossThePlotEveryTwoPoints) {
    const auto freqs = eq::curve_frequencies(PLOT);
    // 446 samples leave 445 gaps of two points, about 890 points of width with both ends included.
    ASSERT_EQ(freqs.size(), 446u);
    EXPECT_NEAR(freqs.front(), 20.0f, 1e-3f);
    EXPECT_NEAR(freqs.back(), 20000.0f, 0.1f);
    std::vector<float> db(freqs.size(), 0.0f);
    // Curves may reach 24 dB either way, further than the 18 dB a drag can set, since the
    // responses of several bands add up.
    db[0] = 40.0f;   // clamped to +24 dB
    db[1] = -30.0f;  // clamped to -24 dB
    const auto points = eq::curve_points(PLOT, freqs, db);
    ASSERT_EQ(points.size(), freqs.size());
    EXPECT_NEAR(points[0].x, PLOT.min.x, 1e-3f);
    EXPECT_NEAR(points[1].x, PLOT.min.x + 2.0f, 1e-3f);
    EXPECT_NEAR(points[0].y, eq::gain_to_y(PLOT, 24.0f), 1e-3f);
    EXPECT_NEAR(points[1].y, eq::gain_to_y(PLOT, -24.0f), 1e-3f);
    EXPECT_NEAR(points[2].y, eq::zero_y(PLOT), 1e-3f);
}

namespace {

using kestruneplayer::ui::eq::apply_preset;
using kestruneplayer::ui::eq::EQ_PRESETS;

// Finds a preset's index by name, so the tests don't depend on the list's order. An unknown name
// marks the test as failed but returns 0, so the caller goes on with the first preset.
std::size_t preset(std::string_view name) {
    for (std::size_t i = 0; i < EQ_PRESETS.size(); ++i)
        if (EQ_PRESETS[i] == name) return i;
    ADD_FAILURE() << "no preset " << name;
    return 0;
}

}  // namespace

TEST(EqPresets, APresetTurnsTheEqualizerOnOverTheBuiltInBandsWithItsOwnSwitchedOn) {
    using ks_core::settings::BandKind;
    using ks_core::settings::DEFAULT_EQ_BANDS;
    using ks_core::settings::EqBand;
    using ks_core::settings::EqSettings;
    EqSettings eq;
    for (auto& b : eq.bands) b.gain_db = 5.0f;  // the user's gains, lost to any preset
    // Switched on by hand so that "Flat" has to restore the on switches as well as the gains.
    eq.bands[0].on = true;
    apply_preset(eq, preset("Flat"));
    EXPECT_TRUE(eq.on);
    EXPECT_EQ(eq.bands, DEFAULT_EQ_BANDS);
    EXPECT_FALSE(eq.bands[0].on);
    EXPECT_FALSE(eq.bands[7].on);

    // The presets below run one after another on the same settings, so each check also shows that
    // nothing of the preceding preset is left.
    apply_preset(eq, preset("Telephone"));
    EXPECT_EQ(eq.bands[0], (EqBand{true, BandKind::LowCut, 400.0f, 0.0f, 0.71f}));
    EXPECT_EQ(eq.bands[7], (EqBand{true, BandKind::HighCut, 3000.0f, 0.0f, 0.71f}));
    for (std::size_t i = 1; i < 7; ++i) EXPECT_EQ(eq.bands[i], DEFAULT_EQ_BANDS[i]) << i;

    eq.on = false;
    apply_preset(eq, preset("Smile"));
    EXPECT_TRUE(eq.on);
    EXPECT_EQ(eq.bands[1], (EqBand{true, BandKind::LowShelf, 90.0f, 4.0f, 0.71f}));
    EXPECT_EQ(eq.bands[3], (EqBand{true, BandKind::Bell, 800.0f, -2.0f, 0.8f}));
    EXPECT_EQ(eq.bands[6], (EqBand{true, BandKind::HighShelf, 10000.0f, 3.0f, 0.71f}));
    // The low cut at 400 Hz from "Telephone" is gone: a preset starts from the built-in bands, not
    // from the current ones.
    EXPECT_EQ(eq.bands[0], DEFAULT_EQ_BANDS[0]);

    apply_preset(eq, preset("Warm"));
    EXPECT_EQ(eq.bands[6].gain_db, -1.5f);
    EXPECT_EQ(eq.bands[1].freq, 120.0f);
    apply_preset(eq, preset("Rumble cut"));
    EXPECT_EQ(eq.bands[0], (EqBand{true, BandKind::LowCut, 35.0f, 0.0f, 0.71f}));
}

TEST(EqChips, TheWheelMovesFrequencyBySemitonesGainByDecibelsAndQByTenths) {
    namespace e = kestruneplayer::ui::eq;
    struct Case {
        float freq;
        std::int32_t steps;
        float want;
    };
    // A step is a factor of 2^(1/12), rounded to whole hertz: 1000 Hz up three is 1189.2, stored
    // as 1189, and down twelve is an octave, 500. Results outside 20 Hz to 20 kHz clamp.
    for (const Case c : {Case{1000.0f, 3, 1189.0f}, Case{1000.0f, -12, 500.0f}, Case{19000.0f, 2, 20000.0f},
                         Case{21.0f, -1, 20.0f}, Case{440.0f, 0, 440.0f}})
        EXPECT_EQ(e::chip_wheel_freq(c.freq, c.steps), c.want) << c.freq << " " << c.steps;
    // The gain lands on whole decibels: 2.6 up one gives 4.0, not 3.6, and -0.5 down one gives
    // -2.0. It clamps at 18 dB either way.
    EXPECT_EQ(e::chip_wheel_gain(2.6f, 1), 4.0f);
    EXPECT_EQ(e::chip_wheel_gain(-0.5f, -1), -2.0f);
    EXPECT_EQ(e::chip_wheel_gain(17.2f, 5), 18.0f);
    EXPECT_EQ(e::chip_wheel_gain(-17.0f, -5), -18.0f);
    // Here Q moves by adding tenths, unlike the factor of 1.1 over the curve: 0.71 + 0.1 = 0.81
    // becomes 0.8.
    EXPECT_FLOAT_EQ(e::chip_wheel_q(0.71f, 1), 0.8f);
    EXPECT_FLOAT_EQ(e::chip_wheel_q(0.71f, -100), 0.1f);
    EXPECT_FLOAT_EQ(e::chip_wheel_q(17.9f, 4), 18.0f);
}

TEST(EqChips, AnOnBandsOutlineIsItsColourAtSixtyPercent) {
    namespace e = kestruneplayer::ui::eq;
    const ks_platform::gui::Colour line{51, 51, 51, 255};
    // All four channels are scaled, alpha included, as premultiplied colour needs: 200 gives 120,
    // 101 gives 60.6 and rounds to 61, 255 gives 153. An off band takes the line colour unchanged.
    EXPECT_EQ(e::chip_outline({200, 101, 0, 255}, true, line), (ks_platform::gui::Colour{120, 61, 0, 153}));
    EXPECT_EQ(e::chip_outline({200, 101, 0, 255}, false, line), line);
}
