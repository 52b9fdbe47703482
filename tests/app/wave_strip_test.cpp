// The scrolling waveform's pictures: painted as the strip's quads fill
// pixels, and painted again only when the strip leaves them or what they
// show changes.

#include "app/ui/player/wave_strip.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <tuple>
#include <vector>

#include "common/ui_fixture.hpp"
#include "core/settings/records/ui_settings.hpp"

namespace ui = kestruneplayer::ui;
using ks_platform::gui::Colour;
using ks_core::settings::WaveStyle;

namespace {

// Ten waveform columns a second, one a pixel at 10 points a second: two
// seconds loud, then silence; a strip 100 pixels high, centred, 40 to each
// side at full level.
struct Stretch {
    std::vector<ui::WaveLevels> wave;
    ui::WaveStretchLook look;
    Stretch(WaveStyle style, Colour high) {
        for (int i = 0; i < 20; ++i) wave.push_back({0, 0, 255});
        for (int i = 0; i < 20; ++i) wave.push_back({0, 0, 0});
        look.waveform = wave.data();
        look.columns = wave.size();
        look.resolution = 10.0;
        look.pps = 10.0;
        look.length = 4.0;
        look.height = 100;
        look.centre_y = 50.0f;
        look.scale = 40.0f;
        look.style = style;
        look.colours = {Colour::rgb(0, 0, 200), Colour::rgb(0, 200, 0), high};
    }
};

const std::uint8_t* px(const ui::RgbaImage& image, int x, int y) {
    return image.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
}

}  // namespace

TEST(WaveStretch, AColumnFillsTheRowsItsQuadCoversAndNothingBeforeTheStartOrAfterTheEnd) {
    ks_test::UiFixture imgui;  // the columns take the atlas's white pixel
    const Stretch s(WaveStyle::Solid, Colour::rgb(250, 10, 10));
    // From a second before the start, 60 columns: 10 before the track, 20
    // loud, 20 silent, 10 past the end.
    const ui::RgbaImage image = ui::paint_wave_stretch(s.wave, s.look, -1.0, 60);
    ASSERT_EQ(image.width, 60u);
    ASSERT_EQ(image.height, 100u);
    EXPECT_EQ(px(image, 5, 50)[3], 0);  // before the start
    const std::uint8_t* top = px(image, 15, 10);
    EXPECT_EQ(top[0], 250);
    EXPECT_EQ(top[1], 10);
    EXPECT_EQ(top[3], 255);
    EXPECT_EQ(px(image, 15, 9)[3], 0);   // above centre − 40
    EXPECT_EQ(px(image, 15, 89)[3], 255);
    EXPECT_EQ(px(image, 15, 90)[3], 0);  // from centre + 40 on
    EXPECT_EQ(px(image, 35, 50)[3], 0);  // silence
    EXPECT_EQ(px(image, 55, 50)[3], 0);  // past the end
}

TEST(WaveStretch, TranslucentQuadsAreComposedAsTheyWouldBeDrawnOverEachOther) {
    // The outline style: the body faded to 22 %, its edges opaque.
    ks_test::UiFixture imgui;
    const Stretch s(WaveStyle::Outline, Colour::rgb(200, 100, 0));
    const ui::RgbaImage image = ui::paint_wave_stretch(s.wave, s.look, 0.0, 10);
    const std::uint8_t* body = px(image, 3, 50);
    EXPECT_NEAR(body[3], 0.22 * 255, 2);
    EXPECT_NEAR(body[0], 200, 2);  // stored straight: the colour itself
    EXPECT_NEAR(body[1], 100, 2);
    EXPECT_EQ(px(image, 3, 10)[3], 255);  // the edge over the body
    EXPECT_EQ(px(image, 3, 10)[0], 200);
}

TEST(WaveStretch, UnderTheWaveLieTheBackgroundTheCentreLineAndTheMarksAndNothingShowsThrough) {
    ks_test::UiFixture imgui;
    Stretch s(WaveStyle::Solid, Colour::rgb(250, 10, 10));
    s.look.background = Colour::rgb(20, 20, 30);
    s.look.centre_line = Colour::rgb(60, 60, 60);
    s.look.centre_y = 50.5f;  // the line on the row it is in
    // From a second before the start: a translucent line through the strip
    // at 0.55 s (column 15.5, rounded away from zero to 16), a tick at the
    // top at 3.0 s (column 40, in the silence).
    const std::vector<ui::StripMark> marks{{0.55, 0.0f, 100.0f, Colour{50, 50, 50, 100}, "1"},
                                           {3.0, 0.0f, 9.0f, Colour::rgb(200, 200, 200), {}}};
    EXPECT_EQ(ui::mark_column(0.55, -1.0, 10.0), 16);
    const ui::RgbaImage image = ui::paint_wave_stretch(s.wave, s.look, marks, -1.0, 60);
    ASSERT_EQ(image.width, 60u);
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) ASSERT_EQ(image.pixels[i], 255);
    const auto rgb = [&](int x, int y) {
        const std::uint8_t* p = px(image, x, y);
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(rgb(5, 20), (std::array<int, 3>{20, 20, 30}));   // before the start
    EXPECT_EQ(rgb(5, 50), (std::array<int, 3>{60, 60, 60}));   // the centre line
    EXPECT_EQ(rgb(5, 49), (std::array<int, 3>{20, 20, 30}));   // one row, not two
    EXPECT_EQ(rgb(16, 50), (std::array<int, 3>{250, 10, 10}));  // the wave over line and mark
    // Above the wave the mark over the background: 50 + (1 − 100/255) × 20.
    EXPECT_EQ(rgb(16, 5), (std::array<int, 3>{62, 62, 68}));
    EXPECT_EQ(rgb(15, 5), (std::array<int, 3>{20, 20, 30}));
    EXPECT_EQ(rgb(40, 8), (std::array<int, 3>{200, 200, 200}));  // the tick
    EXPECT_EQ(rgb(40, 9), (std::array<int, 3>{20, 20, 30}));
}

TEST(WaveStretch, AWidePictureIsPaintedAsANarrowOneWhereTheyShowTheSameColumns) {
    // A picture 2,400 columns wide is composed a few rows at a time, one
    // 60 wide all at once: the rows where one part ends and the next
    // begins, under translucent quads (the outline's faded body, a mark
    // from top to bottom) and opaque ones, come out the same.
    ks_test::UiFixture imgui;
    Stretch s(WaveStyle::Outline, Colour::rgb(200, 100, 0));
    s.look.centre_line = Colour::rgb(60, 60, 60);
    const std::vector<ui::StripMark> marks{{0.55, 0.0f, 100.0f, Colour{50, 50, 50, 100}, "1"},
                                           {2.5, 3.0f, 97.0f, Colour::rgb(200, 200, 200), {}}};
    const ui::RgbaImage narrow = ui::paint_wave_stretch(s.wave, s.look, marks, -1.0, 60);
    const ui::RgbaImage wide = ui::paint_wave_stretch(s.wave, s.look, marks, -1.0, 2400);
    ASSERT_EQ(wide.width, 2400u);
    ASSERT_EQ(wide.height, 100u);
    int shown = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 60; ++x) {
            const std::uint8_t* a = px(narrow, x, y);
            const std::uint8_t* b = px(wide, x, y);
            ASSERT_EQ(std::vector<int>(a, a + 4), std::vector<int>(b, b + 4)) << x << ", " << y;
            shown += a[3] != 0;
        }
    EXPECT_GT(shown, 1000);  // the wave and its marks are there
    EXPECT_EQ(px(wide, 2399, 20)[3], 0);  // past the end, off the centre line
}

namespace {

// The stretch as strip_quads lays it, quad after quad over the whole
// picture: each quad fills the pixel columns and rows whose centre lies
// from its top left edge to just before its bottom right one, composed over
// what lies under it in premultiplied floats; then stored straight, each
// value × 255 to the nearest byte.
ui::RgbaImage laid_quad_by_quad(const std::vector<ui::WaveLevels>& wave, const ui::WaveStretchLook& look,
                                const std::vector<ui::StripMark>& marks, double origin, int width) {
    ks_platform::gui::Mesh mesh;
    ui::strip_quads(mesh, wave, look, marks, origin, 0, width, {0.0f, 0.0f});
    const int height = look.height;
    std::vector<std::array<float, 4>> acc(static_cast<std::size_t>(width) * height, {0, 0, 0, 0});
    const auto pixel = [](float v) { return static_cast<int>(std::ceil(v - 0.5f)); };
    for (std::size_t q = 0; q + 3 < mesh.vertices.size(); q += 4) {
        const auto& a = mesh.vertices[q];
        const auto& d = mesh.vertices[q + 3];
        const Colour c = a.colour;
        const float alpha = c.a / 255.0f;
        const std::array<float, 4> colour{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, alpha};
        for (int y = std::max(0, pixel(std::min(a.pos.y, d.pos.y)));
             y < std::min(height, pixel(std::max(a.pos.y, d.pos.y))); ++y)
            for (int x = std::max(0, pixel(std::min(a.pos.x, d.pos.x)));
                 x < std::min(width, pixel(std::max(a.pos.x, d.pos.x))); ++x) {
                auto& v = acc[static_cast<std::size_t>(y) * width + x];
                for (int ch = 0; ch < 4; ++ch) v[ch] = alpha == 1.0f ? colour[ch] : colour[ch] + v[ch] * (1.0f - alpha);
            }
    }
    ui::RgbaImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    for (const auto& v : acc) {
        for (int ch = 0; ch < 4; ++ch) {
            const float straight = !(v[3] > 0.0f) ? 0.0f : ch == 3 ? v[3] : v[ch] / v[3];
            image.pixels.push_back(static_cast<std::uint8_t>(std::lround(std::clamp(straight, 0.0f, 1.0f) * 255.0f)));
        }
        if (!(v[3] > 0.0f)) std::fill(image.pixels.end() - 4, image.pixels.end(), 0);
    }
    return image;
}

}  // namespace

TEST(WaveStretch, EachPictureHoldsWhatLayingTheStripsQuadsOneByOneGives) {
    ks_test::UiFixture imgui;
    // A wave of every level, the track's start and end inside the stretch.
    std::vector<ui::WaveLevels> wave;
    for (int i = 0; i < 200; ++i)
        wave.push_back({static_cast<std::uint8_t>(i * 37 % 256), static_cast<std::uint8_t>(i * 91 % 256),
                        static_cast<std::uint8_t>(i * 13 % 256)});
    // Translucent and opaque lines, some on one column, one past the end,
    // one from bottom to top, one with nothing to show.
    const std::vector<ui::StripMark> marks{
        {0.55, 0.0f, 80.0f, Colour{50, 50, 50, 100}, "1"},  {0.55, 2.0f, 9.0f, Colour::rgb(200, 200, 200), {}},
        {0.55, 70.0f, 79.5f, Colour{220, 20, 20, 180}, {}}, {3.05, 78.0f, 1.0f, Colour::rgb(90, 90, 90), {}},
        {4.0, 10.0f, 20.0f, Colour{0, 0, 0, 0}, {}},        {40.0, 0.0f, 80.0f, Colour::rgb(1, 2, 3), {}}};
    const struct {
        WaveStyle style;
        Colour background;
        Colour centre_line;
        double origin;
        double pps;
        float centre_y;
    } cases[] = {
        {WaveStyle::Bands, Colour::rgb(20, 20, 30), Colour::rgb(60, 60, 60), -0.7, 10.0, 40.0f},
        {WaveStyle::Bars, Colour::rgb(20, 20, 30), Colour{200, 200, 200, 90}, 0.13, 23.0, 40.5f},
        {WaveStyle::Outline, Colour::rgb(20, 20, 30), Colour::rgb(60, 60, 60), -0.05, 31.7, 39.25f},
        {WaveStyle::Rgb, Colour{0, 0, 0, 0}, Colour{0, 0, 0, 0}, 0.0, 10.0, 40.0f},
        {WaveStyle::Solid, Colour{30, 40, 50, 128}, Colour::rgb(60, 60, 60), 1.3, 7.5, 41.7f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << static_cast<int>(c.style) << " from " << c.origin);
        ui::WaveStretchLook look;
        look.waveform = wave.data();
        look.columns = wave.size();
        look.resolution = 10.0;
        look.pps = c.pps;
        look.length = 20.0;
        look.height = 80;
        look.centre_y = c.centre_y;
        look.scale = 37.0f;
        look.style = c.style;
        look.colours = {Colour::rgb(0, 0, 200), Colour{0, 200, 0, 160}, Colour::rgb(230, 120, 10)};
        look.background = c.background;
        look.centre_line = c.centre_line;
        ui::WaveStretchLook played = look;
        played.colours = {Colour::rgb(0, 0, 90), Colour{0, 90, 0, 200}, Colour::rgb(100, 60, 5)};
        const int width = 190;
        const ui::RgbaImage expected_ahead = laid_quad_by_quad(wave, look, marks, c.origin, width);
        const ui::RgbaImage expected_past = laid_quad_by_quad(wave, played, marks, c.origin, width);
        EXPECT_EQ(ui::paint_wave_stretch(wave, look, marks, c.origin, width).pixels, expected_ahead.pixels);
        // Both at once, into pictures that held a larger stretch before.
        ui::RgbaImage ahead = ui::paint_wave_stretch(wave, look, marks, c.origin, 2 * width);
        ui::RgbaImage past = ahead;
        ui::paint_wave_stretches(wave, look, played.colours, marks, c.origin, width, ahead, past);
        EXPECT_EQ(ahead.width, static_cast<std::uint32_t>(width));
        EXPECT_EQ(ahead.height, 80u);
        EXPECT_EQ(ahead.pixels, expected_ahead.pixels);
        EXPECT_EQ(past.pixels, expected_past.pixels);
        EXPECT_NE(past.pixels, ahead.pixels);
    }
    // Nothing to paint: no pictures.
    ui::RgbaImage ahead = ui::paint_wave_stretch(wave, Stretch(WaveStyle::Bands, Colour::rgb(1, 1, 1)).look, 0.0, 10);
    ui::RgbaImage past = ahead;
    ui::paint_wave_stretches(wave, Stretch(WaveStyle::Bands, Colour::rgb(1, 1, 1)).look, {}, {}, 0.0, 0, ahead, past);
    EXPECT_EQ(ahead.width, 0u);
    EXPECT_TRUE(ahead.pixels.empty());
    EXPECT_TRUE(past.pixels.empty());
}

TEST(WaveStretch, APaintedStretchFitsWhileTheStripStaysInsideIt) {
    const Stretch s(WaveStyle::Solid, Colour::rgb(250, 10, 10));
    const std::array<Colour, 3> played{Colour::rgb(1, 1, 1), Colour::rgb(2, 2, 2), Colour::rgb(3, 3, 3)};
    // A strip from x 0 to 400 with its playhead at 200, at 1.0 s.
    ui::WaveStretch stretch;
    stretch.played = reinterpret_cast<void*>(1);
    stretch.ahead = reinterpret_cast<void*>(2);
    stretch.look = s.look;
    stretch.played_colours = played;
    std::tie(stretch.origin, stretch.width) = ui::stretch_span(1.0, 200.0f, 0.0f, 400.0f, s.look.pps);
    EXPECT_GE(stretch.width, 2 * 400);
    EXPECT_LE(stretch.width, 4096);
    // Its first column lies on a whole pixel left of the strip.
    const float left = ui::stretch_left(stretch.origin, 1.0, 200.0f, s.look.pps);
    EXPECT_EQ(left, std::floor(left));
    EXPECT_LT(left, 0.0f);
    EXPECT_TRUE(ui::stretch_fits(stretch, s.look, played, 1.0, 200.0f, 0.0f, 400.0f));
    // Played on: it fits until its end comes inside the strip's right edge.
    const double last = 1.0 + (stretch.width + left - 400.0f) / s.look.pps;
    EXPECT_TRUE(ui::stretch_fits(stretch, s.look, played, last - 0.05, 200.0f, 0.0f, 400.0f));
    EXPECT_FALSE(ui::stretch_fits(stretch, s.look, played, last + 0.2, 200.0f, 0.0f, 400.0f));
    // Two seconds back (20 columns, more than it starts before the strip)
    // it no longer fits either.
    EXPECT_TRUE(ui::stretch_fits(stretch, s.look, played, 0.0, 200.0f, 0.0f, 400.0f));
    EXPECT_FALSE(ui::stretch_fits(stretch, s.look, played, -1.0, 200.0f, 0.0f, 400.0f));
    // Anything else it shows: painted again.
    ui::WaveStretchLook zoomed = s.look;
    zoomed.pps = 20.0;
    EXPECT_FALSE(ui::stretch_fits(stretch, zoomed, played, 1.0, 200.0f, 0.0f, 400.0f));
    ui::WaveStretchLook taller = s.look;
    taller.height = 101;
    EXPECT_FALSE(ui::stretch_fits(stretch, taller, played, 1.0, 200.0f, 0.0f, 400.0f));
    std::array<Colour, 3> other = played;
    other[2] = Colour::rgb(9, 9, 9);
    EXPECT_FALSE(ui::stretch_fits(stretch, s.look, other, 1.0, 200.0f, 0.0f, 400.0f));
    stretch.ahead = nullptr;
    EXPECT_FALSE(ui::stretch_fits(stretch, s.look, played, 1.0, 200.0f, 0.0f, 400.0f));
}

// The overview's columns are not a whole number of pixels wide: each pixel
// column shows the column whose quad covers its centre, as the rasterizer
// fills the quads, so the picture shows what the columns drawn one by one
// showed, with no gaps and no doubled columns.
// Loud and silent columns in turns, 1.3 pixels wide from x = 10.35 (no
// pixel centre falls on an edge).
struct OverviewStripes {
    std::vector<ui::WaveLevels> cols;
    ui::OverviewLook look;

    OverviewStripes() {
        for (int i = 0; i < 40; ++i)
            cols.push_back(i % 2 == 0 ? ui::WaveLevels{0, 0, 255} : ui::WaveLevels{0, 0, 0});
        look.x0 = 10.35f;
        look.step = 1.3f;
        look.left = ui::overview_pixel(look.x0);
        look.width = ui::overview_pixel(look.x0 + 40 * look.step) - look.left;
        look.height = 20;
        look.centre_y = 10.0f;
        look.scale = 8.0f;
        look.style = WaveStyle::Solid;
        look.colours = {Colour::rgb(0, 0, 200), Colour::rgb(0, 200, 0), Colour::rgb(200, 0, 0)};
    }
};

// The rows of a stretch's two pictures as runs: plain where both hold one
// opaque colour across the whole row, the others as they come.
TEST(WaveStretch, RowsOfOneOpaqueColourInBothPicturesArePlainBands) {
    const Colour bg = Colour::rgb(24, 26, 31);
    const Colour line = Colour::rgb(50, 54, 62);
    const auto picture = [&](int odd_row, std::uint8_t alpha_row) {
        ui::RgbaImage img;
        img.width = 5;
        img.height = 7;
        for (std::uint32_t y = 0; y < img.height; ++y)
            for (std::uint32_t x = 0; x < img.width; ++x) {
                Colour c = y == 3 ? line : bg;
                if (static_cast<int>(y) == odd_row && x == 4) c = Colour::rgb(200, 60, 60);
                if (y == 6) c.a = alpha_row;
                img.pixels.insert(img.pixels.end(), {c.r, c.g, c.b, c.a});
            }
        return img;
    };
    // Row 2 differs in the played picture only, row 6 is translucent.
    const ui::RgbaImage played = picture(2, 128);
    const ui::RgbaImage ahead = picture(-1, 128);
    const std::vector<ui::StripBand> want = {
        {0, 2, bg}, {2, 3, std::nullopt}, {3, 4, line}, {4, 6, bg}, {6, 7, std::nullopt}};
    EXPECT_EQ(ui::strip_bands(played, ahead), want);
    EXPECT_EQ(ui::strip_bands(ahead, ahead),
              (std::vector<ui::StripBand>{{0, 3, bg}, {3, 4, line}, {4, 6, bg}, {6, 7, std::nullopt}}));
    // Pictures of other sizes have no bands.
    ui::RgbaImage narrow = picture(-1, 255);
    narrow.width = 4;
    narrow.pixels.resize(4 * 4 * 7);
    EXPECT_TRUE(ui::strip_bands(played, narrow).empty());
}

TEST(OverviewPicture, EachPixelColumnShowsTheColumnCoveringItsCentre) {
    ks_test::UiFixture imgui;  // the columns take the atlas's white pixel
    const OverviewStripes stripes;
    const auto& cols = stripes.cols;
    const ui::OverviewLook& look = stripes.look;
    EXPECT_EQ(look.left, 10);   // the centre 10.5 is right of 10.35
    EXPECT_EQ(look.width, 52);  // to 62.35: the last centre inside is 61.5
    const ui::RgbaImage image = ui::paint_overview(cols, look);
    ASSERT_EQ(image.width, 52u);
    for (int p = 0; p < look.width; ++p) {
        const double centre = look.left + p + 0.5;
        const int column = static_cast<int>(std::floor((centre - look.x0) / look.step));
        const bool loud = column % 2 == 0;
        EXPECT_EQ(px(image, p, 10)[3], loud ? 255 : 0) << "pixel column " << p;
        if (loud) {
            EXPECT_EQ(px(image, p, 10)[0], 200);
        }
        // Rows: 8 either side of the centre line, as the quad covers them.
        EXPECT_EQ(px(image, p, 2)[3], loud ? 255 : 0);
        EXPECT_EQ(px(image, p, 1)[3], 0);
        EXPECT_EQ(px(image, p, 17)[3], loud ? 255 : 0);
        EXPECT_EQ(px(image, p, 18)[3], 0);
    }
}

// With a background every pixel is opaque: the background where the
// columns leave it, the columns over it.
TEST(OverviewPicture, ABackgroundMakesThePictureOpaqueUnderTheColumns) {
    ks_test::UiFixture imgui;
    OverviewStripes stripes;
    stripes.look.background = Colour::rgb(17, 18, 19);
    const ui::RgbaImage image = ui::paint_overview(stripes.cols, stripes.look);
    ASSERT_EQ(image.width, 52u);
    ASSERT_EQ(image.height, 20u);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 52; ++x) ASSERT_EQ(px(image, x, y)[3], 255) << x << "," << y;
    // Pixel column 0 (centre 10.5) shows loud column 0, pixel column 2
    // (centre 12.5) silent column 1.
    EXPECT_EQ(px(image, 0, 10)[0], 200);
    EXPECT_EQ(px(image, 2, 10)[0], 17);
    EXPECT_EQ(px(image, 2, 10)[2], 19);
    EXPECT_EQ(px(image, 0, 0)[0], 17);  // above the loud column's quad
}

TEST(OverviewPicture, PlayedColumnsEndAtTheFirstColumnThePlayheadHasNotPassed) {
    const struct {
        float playhead;
        int split;
    } cases[] = {
        {0.0f, 10},    // nothing played: the split at the first column's first pixel
        {11.5f, 10},   // inside the first column (10.35 to 11.65)
        {11.7f, 12},   // past it: the second, from 11.65, starts at pixel 12 (centre 12.5)
        {30.0f, 30},   // fifteen passed; the sixteenth from 29.85
        {500.0f, 62},  // all played: the split at the end
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::overview_split(40, 10.35f, 1.3f, c.playhead), c.split) << c.playhead;
}
