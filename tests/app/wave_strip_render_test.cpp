// The player's strip in a real window (a private X server, Mesa's software
// OpenGL): shown from its two opaque pictures it is, pixel for pixel, the
// strip drawn as its quads (background, centre line, grid lines and the
// wave's columns), at several places in the track and zooms, translucent
// lines included; the outline style's faded body within one step of 255.

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <memory>
#include <optional>
#include <vector>

#include "app/ui/player/wave_strip.hpp"
#include "common/test_window.hpp"
#include "common/xvfb.hpp"
#include "core/settings/records/ui_settings.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/ui.hpp"
#include "platform/window/window.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace win = ks_platform::window;
namespace ui = kestruneplayer::ui;
using ks_core::settings::WaveStyle;

constexpr float CORNER = 4.0f;
const gui::Rect STRIP{{20.0f, 40.0f}, {780.0f, 190.0f}};
const gui::Colour BACKGROUND = gui::Colour::rgb(24, 26, 31);
// What lies behind the strip's rounded background.
const gui::Colour BEHIND = gui::Colour::rgb(44, 46, 52);
const ui::RoundedBackground UNDER{STRIP, CORNER, BACKGROUND, BEHIND};

// Thirty seconds at 150 columns a second, every band moving at its own pace.
std::vector<ui::WaveLevels> waveform() {
    std::vector<ui::WaveLevels> wave;
    for (int i = 0; i < 30 * 150; ++i) {
        const auto level = [&](double period, double phase) {
            return static_cast<std::uint8_t>(127.5 + 127.5 * std::sin(i / period + phase));
        };
        wave.push_back({level(37.0, 0.0), level(11.0, 1.0), level(5.3, 2.0)});
    }
    return wave;
}

// The strip's looks over `wave` at `pps` points a second: the rest's colours
// and the played part's.
struct StripLooks {
    ui::WaveStretchLook ahead;
    ui::WaveStretchLook played;
};
StripLooks strip_looks(const std::vector<ui::WaveLevels>& wave, double pps, WaveStyle style) {
    ui::WaveStretchLook look;
    look.waveform = wave.data();
    look.columns = wave.size();
    look.resolution = 150.0;
    look.pps = pps;
    look.length = 30.0;
    look.height = static_cast<int>(STRIP.height());
    look.centre_y = look.height / 2.0f;
    look.scale = look.height / 2.0f - 3.0f;
    look.style = style;
    look.colours = {gui::Colour::rgb(40, 90, 200), gui::Colour::rgb(60, 190, 110),
                    gui::Colour::rgb(230, 230, 230)};
    look.background = BACKGROUND;
    look.centre_line = gui::Colour::rgb(50, 54, 62);
    ui::WaveStretchLook played = look;
    played.colours = {gui::Colour::rgb(20, 45, 100), gui::Colour::rgb(30, 95, 55),
                      gui::Colour::rgb(115, 115, 115)};
    return {look, played};
}

// Beat lines every 0.47 s, translucent through the strip, with opaque ticks
// at its edges; every fourth labelled.
std::vector<ui::StripMark> marks(double from, double to, float height) {
    std::vector<ui::StripMark> out;
    for (int beat = static_cast<int>(std::floor(from / 0.47)); beat * 0.47 <= to; ++beat) {
        const double t = beat * 0.47;
        out.push_back({t, 0.0f, height, gui::Colour{40, 40, 40, 60}, beat % 4 == 0 ? "1" : ""});
        out.push_back({t, 0.0f, beat % 4 == 0 ? 9.0f : 5.0f, gui::Colour::rgb(120, 120, 130), {}});
        out.push_back({t, height - 5.0f, height, gui::Colour::rgb(120, 120, 130), {}});
    }
    return out;
}

class WaveStripRender : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(x_.ok()) << x_.error();
        auto w = ks_test::open_test_window(ctx_, "ks strip test", 800, 240);
        ASSERT_TRUE(w) << w.error();
        window_ = std::move(*w);
    }
    void TearDown() override { window_.reset(); }

    // What the next frame, drawn by `draw` into a full-window area, reads
    // back.
    template <typename F>
    std::optional<win::Image> shot(F&& draw) {
        std::optional<win::Image> image;
        window_->request_screenshot([&](win::Image i) { image = std::move(i); });
        ks_test::run_drawn(*window_, [&](gui::Context&) {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
            ImGui::Begin("##area", nullptr, ImGuiWindowFlags_NoDecoration);
            gui::Ui u;
            const ImVec2 size = ImGui::GetIO().DisplaySize;
            u.painter().rect_filled({{0.0f, 0.0f}, {size.x, size.y}}, 0.0f, BEHIND);
            const gui::Painter p = u.painter().with_clip_rect(STRIP);
            p.rect_filled(STRIP, CORNER, BACKGROUND);
            draw(p);
            ImGui::End();
            ImGui::PopStyleVar();
        });
        return image;
    }

    ks_test::Xvfb x_{800, 240};
    gui::Context ctx_;
    std::unique_ptr<win::Window> window_;
};

}  // namespace

TEST_F(WaveStripRender, ThePicturesShowWhatTheStripsQuadsDraw) {
    const std::vector<ui::WaveLevels> wave = waveform();
    const float centre = std::round((STRIP.min.x + STRIP.max.x) / 2.0f);
    // The rounded background alone: what the corners show over the pictures.
    const auto bare = shot([](const gui::Painter&) {});
    ASSERT_TRUE(bare);
    const std::uint8_t* corner_pixel =
        bare->pixel(static_cast<int>(STRIP.min.x), static_cast<int>(STRIP.min.y));
    EXPECT_NE(corner_pixel[0], BACKGROUND.r) << "the rounding shows";
    const struct {
        double position;
        double pps;
        WaveStyle style;
    } cases[] = {
        {10.0, 60.0, WaveStyle::Bands},      // 12.7 s across the strip
        {10.37, 60.0, WaveStyle::Bands},     // between two pixels
        {3.3113, 150.0, WaveStyle::Outline}, // zoomed in; the body faded
        {1.5, 25.0, WaveStyle::Solid},       // the track's start inside the strip
        {29.2, 90.0, WaveStyle::Bars},       // and its end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.position << " s, " << c.pps << " points a second");
        const auto [look, played] = strip_looks(wave, c.pps, c.style);
        const auto [origin, width] = ui::stretch_span(c.position, centre, STRIP.min.x, STRIP.max.x, c.pps);
        const std::vector<ui::StripMark> lines = marks(origin, origin + width / c.pps, STRIP.height());
        const float x0 = ui::stretch_left(origin, c.position, centre, c.pps);
        ASSERT_LE(x0, STRIP.min.x);
        ASSERT_GE(x0 + static_cast<float>(width), STRIP.max.x);

        const ui::RgbaImage past = ui::paint_wave_stretch(wave, played, lines, origin, width);
        const ui::RgbaImage ahead = ui::paint_wave_stretch(wave, look, lines, origin, width);
        EXPECT_TRUE(win::opaque_picture(past.width, past.height, past.pixels));
        EXPECT_TRUE(win::opaque_picture(ahead.width, ahead.height, ahead.pixels));
        // As the program makes them: taking the nearest texel.
        gui::TextureId played_picture =
            window_->make_texture(past.width, past.height, past.pixels, win::TextureFilter::nearest);
        gui::TextureId ahead_picture =
            window_->make_texture(ahead.width, ahead.height, ahead.pixels, win::TextureFilter::nearest);
        ASSERT_TRUE(played_picture && ahead_picture);

        const auto pictures = shot([&](const gui::Painter& p) {
            ui::show_pictures_rounded(p, played_picture, ahead_picture, x0, static_cast<float>(width),
                                      STRIP.min.y, STRIP.max.y, STRIP.min.x, centre, STRIP.max.x, UNDER);
        });
        const auto quads = shot([&](const gui::Painter& p) {
            gui::Mesh mesh;
            const int first = static_cast<int>(STRIP.min.x - x0);
            const int split = static_cast<int>(centre - x0);
            const int end = static_cast<int>(STRIP.max.x - x0);
            ui::strip_quads(mesh, wave, played, lines, origin, first, split, {x0, STRIP.min.y});
            ui::strip_quads(mesh, wave, look, lines, origin, split, end, {x0, STRIP.min.y});
            p.mesh(mesh);
        });
        window_->free_texture(played_picture);
        window_->free_texture(ahead_picture);
        ASSERT_TRUE(pictures && quads);

        // Everywhere but the rounded corners, which show the background.
        int compared = 0;
        int differing = 0;
        int corners_differing = 0;
        int most = 0;
        for (int y = static_cast<int>(STRIP.min.y); y < static_cast<int>(STRIP.max.y); ++y)
            for (int x = static_cast<int>(STRIP.min.x); x < static_cast<int>(STRIP.max.x); ++x) {
                const bool near_x = x < STRIP.min.x + CORNER || x >= STRIP.max.x - CORNER;
                const bool near_y = y < STRIP.min.y + CORNER || y >= STRIP.max.y - CORNER;
                if (near_x && near_y) {
                    corners_differing +=
                        std::memcmp(pictures->pixel(x, y), bare->pixel(x, y), 3) == 0 ? 0 : 1;
                    continue;
                }
                ++compared;
                const std::uint8_t* a = pictures->pixel(x, y);
                const std::uint8_t* b = quads->pixel(x, y);
                bool same = true;
                for (int ch = 0; ch < 3; ++ch) {
                    most = std::max(most, std::abs(a[ch] - b[ch]));
                    same = same && a[ch] == b[ch];
                }
                differing += same ? 0 : 1;
            }
        EXPECT_EQ(compared, 760 * 150 - 4 * 16);
        // The corners as the rounded background shows them, though the
        // pictures lie under them too.
        EXPECT_EQ(corners_differing, 0);
        // The outline style's faded body is composed in the picture without
        // the rounding of each layer to 8 bits that the GPU's blending has:
        // within one step there; elsewhere exact.
        EXPECT_LE(most, 1);
        if (c.style != WaveStyle::Outline) {
            EXPECT_EQ(differing, 0) << "largest difference " << most;
        }
        // Not the same picture of nothing: the wave's columns and the lines
        // are there.
        int wave_pixels = 0;
        for (int x = static_cast<int>(STRIP.min.x); x < static_cast<int>(STRIP.max.x); ++x) {
            const std::uint8_t* m = quads->pixel(x, static_cast<int>(STRIP.min.y) + 60);
            wave_pixels += m[0] != BACKGROUND.r || m[1] != BACKGROUND.g ? 1 : 0;
        }
        EXPECT_GT(wave_pixels, 100);
    }
}

// A quiet track's stretch has plain rows above and below its wave and
// between its ticks: filled as rectangles, they show what the pictures show,
// pixel for pixel, the rounded corners included.
TEST_F(WaveStripRender, PlainRowsFilledShowWhatThePicturesShow) {
    std::vector<ui::WaveLevels> wave = waveform();
    for (ui::WaveLevels& w : wave)
        for (std::uint8_t& level : w) level = static_cast<std::uint8_t>(level / 4);
    const float centre = std::round((STRIP.min.x + STRIP.max.x) / 2.0f);
    const double position = 10.37;
    const double pps = 60.0;
    const auto [look, played] = strip_looks(wave, pps, WaveStyle::Bands);
    const auto [origin, width] = ui::stretch_span(position, centre, STRIP.min.x, STRIP.max.x, pps);
    // Ticks at the edges alone, as a time ruler draws them.
    std::vector<ui::StripMark> lines;
    for (double t = std::floor(origin); t <= origin + width / pps; t += 1.0) {
        lines.push_back({t, 0.0f, 6.0f, gui::Colour::rgb(120, 120, 130), {}});
        lines.push_back({t, STRIP.height() - 8.0f, STRIP.height(), gui::Colour::rgb(120, 120, 130), {}});
    }
    const float x0 = ui::stretch_left(origin, position, centre, pps);
    const ui::RgbaImage past = ui::paint_wave_stretch(wave, played, lines, origin, width);
    const ui::RgbaImage ahead = ui::paint_wave_stretch(wave, look, lines, origin, width);
    const std::vector<ui::StripBand> bands = ui::strip_bands(past, ahead);
    int plain_rows = 0;
    for (const ui::StripBand& b : bands) plain_rows += b.plain ? b.to - b.from : 0;
    EXPECT_GT(plain_rows, look.height / 3);
    EXPECT_LT(plain_rows, look.height);
    gui::TextureId played_picture =
        window_->make_texture(past.width, past.height, past.pixels, win::TextureFilter::nearest);
    gui::TextureId ahead_picture =
        window_->make_texture(ahead.width, ahead.height, ahead.pixels, win::TextureFilter::nearest);
    ASSERT_TRUE(played_picture && ahead_picture);
    const auto show = [&](std::span<const ui::StripBand> with) {
        return shot([&](const gui::Painter& p) {
            ui::show_pictures_rounded(p, played_picture, ahead_picture, x0, static_cast<float>(width),
                                      STRIP.min.y, STRIP.max.y, STRIP.min.x, centre, STRIP.max.x,
                                      UNDER, with);
        });
    };
    const auto pictures = show({});
    const auto filled = show(bands);
    window_->free_texture(played_picture);
    window_->free_texture(ahead_picture);
    ASSERT_TRUE(pictures && filled);
    int differing = 0;
    for (int y = static_cast<int>(STRIP.min.y); y < static_cast<int>(STRIP.max.y); ++y)
        for (int x = static_cast<int>(STRIP.min.x); x < static_cast<int>(STRIP.max.x); ++x)
            differing += std::memcmp(pictures->pixel(x, y), filled->pixel(x, y), 3) == 0 ? 0 : 1;
    EXPECT_EQ(differing, 0);
}

// The rounded background drawn again inside as one plain rectangle shows
// what the rounded one alone shows, pixel for pixel, its edges on whole
// pixels or between them.
TEST_F(WaveStripRender, ARoundedBackgroundFilledAgainInsideShowsTheSamePixels) {
    const struct {
        gui::Rect rect;
        float rounding;
    } cases[] = {
        {{{100.0f, 60.0f}, {112.0f, 170.0f}}, 2.0f},    // a meter's bar
        {{{200.4f, 55.3f}, {260.7f, 181.6f}}, 5.0f},    // edges between pixels
        {{{300.0f, 50.0f}, {700.0f, 140.0f}}, 4.0f},    // a strip
        {{{720.5f, 100.5f}, {760.5f, 180.5f}}, 3.0f},   // on pixel centres
    };
    const gui::Colour fill = gui::Colour::rgb(90, 140, 60);
    const auto rounded = shot([&](const gui::Painter& p) {
        for (const auto& c : cases) p.rect_filled(c.rect, c.rounding, fill);
    });
    const auto twice = shot([&](const gui::Painter& p) {
        for (const auto& c : cases) ui::fill_rounded_background(p, c.rect, c.rounding, fill);
    });
    ASSERT_TRUE(rounded && twice);
    int differing = 0;
    int filled = 0;
    for (int y = static_cast<int>(STRIP.min.y); y < static_cast<int>(STRIP.max.y); ++y)
        for (int x = static_cast<int>(STRIP.min.x); x < static_cast<int>(STRIP.max.x); ++x) {
            differing += std::memcmp(rounded->pixel(x, y), twice->pixel(x, y), 3) == 0 ? 0 : 1;
            filled += rounded->pixel(x, y)[1] == fill.g ? 1 : 0;
        }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(filled, 12 * 100 + 400 * 80);
}

namespace {

// An overview's pair of pictures as the program shows them, on whole pixels:
// the played one left of `split`, and what the draw list got for them (each
// quad's left, top, right and bottom).
struct ShownPair {
    std::optional<win::Image> image;
    std::vector<std::array<float, 4>> quads;
};

}  // namespace

// A split kept within its column shows what one cut at the split shows,
// pixel for pixel, wherever the split stands (on a column's edge, just past
// it, inside it, and with the pictures between pixels, where nothing is
// kept); and as the split moves inside its column, every quad outside that
// column stays as it was, so the window draws only the column again.
TEST_F(WaveStripRender, AnOverviewsSplitKeptInItsColumnShowsTheSamePixels) {
    std::vector<ui::WaveLevels> wave = waveform();
    const auto [look, played] = strip_looks(wave, 50.0, WaveStyle::Bands);
    const auto [origin, width] = ui::stretch_span(5.0, 400.0f, STRIP.min.x, STRIP.max.x, 50.0);
    const ui::RgbaImage past = ui::paint_wave_stretch(wave, played, {}, origin, width);
    const ui::RgbaImage ahead = ui::paint_wave_stretch(wave, look, {}, origin, width);
    gui::TextureId played_picture =
        window_->make_texture(past.width, past.height, past.pixels, win::TextureFilter::nearest);
    gui::TextureId ahead_picture =
        window_->make_texture(ahead.width, ahead.height, ahead.pixels, win::TextureFilter::nearest);
    ASSERT_TRUE(played_picture && ahead_picture);
    const ui::RoundedBackground square{STRIP, 0.0f, BACKGROUND, BEHIND};
    const float steady = ui::OVERVIEW_STEADY_COLUMN;
    const auto show = [&](float x0, float split, float keep) {
        ShownPair out;
        out.image = shot([&](const gui::Painter& p) {
            ImDrawList* list = p.draw_list();
            const int first = list->VtxBuffer.Size;
            ui::show_pictures_rounded(p, played_picture, ahead_picture, x0, static_cast<float>(width),
                                      STRIP.min.y, STRIP.max.y, STRIP.min.x, split, STRIP.max.x, square,
                                      {}, keep);
            for (int v = first; v + 3 < list->VtxBuffer.Size; v += 4)
                out.quads.push_back({list->VtxBuffer[v].pos.x, list->VtxBuffer[v].pos.y,
                                     list->VtxBuffer[v + 2].pos.x, list->VtxBuffer[v + 2].pos.y});
        });
        return out;
    };
    const float x0 = std::floor(ui::stretch_left(origin, 5.0, 400.0f, 50.0));
    ASSERT_LE(x0, STRIP.min.x);
    const float column = x0 + std::ceil((400.0f - x0) / steady) * steady;  // a column's left edge
    const struct {
        float x0;
        float split;
    } cases[] = {
        {x0, column},           // on a column's edge
        {x0, column + 1.0f},    // just past it
        {x0, column + 37.0f},   // inside it
        {x0, column - 1.0f},    // the column before's last pixel
        {x0 + 0.5f, column + 9.0f},  // the pictures between pixels: cut at the split alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "split at " << c.split << ", pictures from " << c.x0);
        const ShownPair plain = show(c.x0, c.split, 0.0f);
        const ShownPair kept = show(c.x0, c.split, steady);
        ASSERT_TRUE(plain.image && kept.image);
        int differing = 0;
        for (int y = static_cast<int>(STRIP.min.y); y < static_cast<int>(STRIP.max.y); ++y)
            for (int x = static_cast<int>(STRIP.min.x); x < static_cast<int>(STRIP.max.x); ++x)
                differing += std::memcmp(plain.image->pixel(x, y), kept.image->pixel(x, y), 3) == 0 ? 0 : 1;
        EXPECT_EQ(differing, 0);
    }

    // The split moved by a pixel inside its column.
    const ShownPair before = show(x0, column + 10.0f, steady);
    const ShownPair after = show(x0, column + 11.0f, steady);
    window_->free_texture(played_picture);
    window_->free_texture(ahead_picture);
    const auto outside = [&](const std::array<float, 4>& q) {
        return q[2] <= column || q[0] >= column + steady;
    };
    int kept_wide = 0;
    for (const auto& q : before.quads) {
        if (!outside(q)) continue;
        EXPECT_NE(std::find(after.quads.begin(), after.quads.end(), q), after.quads.end())
            << "a quad from " << q[0] << " to " << q[2] << " changed";
        kept_wide += q[2] - q[0] > 200.0f ? 1 : 0;
    }
    EXPECT_EQ(kept_wide, 2);  // the played stretch before the column, the rest after it
    for (const auto& q : after.quads) {
        if (!outside(q)) {
            EXPECT_LE(q[2] - q[0], steady);
        }
    }
}
