// The player's own pictures: trimmed to what shows, tinted for light
// themes (grey and white take the text colour, coloured parts stay), and
// made into textures once per picture and colour; and the player view's two
// text painters.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/ui/player/pictures.hpp"
#include "app/ui/player/text_painters.hpp"
#include "app/ui/theme/palette.hpp"
#include "common/ui_fixture.hpp"
#include "ui_draw_probe.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace ui = kestruneplayer::ui;
using ui::RgbaImage;

RgbaImage image(std::uint32_t w, std::uint32_t h) {
    return {w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 0)};
}
void set(RgbaImage& img, std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g,
         std::uint8_t b, std::uint8_t a) {
    std::uint8_t* p = img.pixels.data() + 4 * (static_cast<std::size_t>(y) * img.width + x);
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
}

TEST(PlayerPictures, TrimKeepsThePixelsOfAlphaNineOrMore) {
    RgbaImage img = image(10, 8);
    set(img, 2, 3, 255, 255, 255, 9);
    set(img, 6, 5, 255, 0, 0, 255);
    set(img, 9, 7, 255, 255, 255, 8);  // too faint to count
    const RgbaImage t = ui::trim_picture(img);
    EXPECT_EQ(t.width, 5u);
    EXPECT_EQ(t.height, 3u);
    EXPECT_EQ(t.at(0, 0)[3], 9);
    EXPECT_EQ(t.at(4, 2)[0], 255);
    // Nothing visible: the image stays whole.
    EXPECT_EQ(ui::trim_picture(image(4, 4)).width, 4u);
}

TEST(PlayerPictures, TintGivesGreysTheTextColourAndKeepsColours) {
    RgbaImage img = image(4, 1);
    set(img, 0, 0, 255, 255, 255, 200);  // white: the text colour, alpha as it was
    set(img, 1, 0, 128, 128, 128, 255);  // grey: alpha scaled by its brightness
    set(img, 2, 0, 0, 0, 0, 255);        // black: transparent
    set(img, 3, 0, 230, 40, 60, 255);    // red: kept
    ui::tint_picture(img, gui::Colour::rgb(0, 0, 0));
    EXPECT_EQ(std::vector<std::uint8_t>(img.pixels.begin(), img.pixels.end()),
              (std::vector<std::uint8_t>{0, 0, 0, 200, 0, 0, 0, 128, 0, 0, 0, 0, 230, 40, 60, 255}));
}

TEST(PlayerPictures, TheLogoIsTrimmedAndBothPicturesHaveTheirSizes) {
    const RgbaImage mark = ui::draw_picture(0);
    EXPECT_EQ(mark.width, 91u);
    EXPECT_EQ(mark.height, 121u);
    const RgbaImage logo = ui::draw_picture(1);
    EXPECT_EQ(logo.width, 512u);
    EXPECT_EQ(logo.height, 256u);
    const RgbaImage trimmed = ui::trim_picture(logo);
    EXPECT_LT(trimmed.width, 512u);
    EXPECT_LT(trimmed.height, 256u);
    // The first word is red to pink, the rest white.
    bool red = false;
    bool white = false;
    for (std::size_t i = 0; i < logo.pixels.size(); i += 4) {
        const auto* p = logo.pixels.data() + i;
        if (p[3] < 255) continue;
        red = red || (p[0] > 200 && p[1] < 140);
        white = white || (p[0] == 255 && p[1] == 255 && p[2] == 255);
    }
    EXPECT_TRUE(red);
    EXPECT_TRUE(white);
}

TEST(PlayerPictures, TexturesAreMadeOncePerPictureAndTintColour) {
    ui::PictureCache cache;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> made;
    std::vector<gui::TextureId> freed;
    std::uintptr_t next = 1;
    cache.textures.make = [&](std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t>) {
        made.emplace_back(w, h);
        return reinterpret_cast<gui::TextureId>(next++);
    };
    cache.textures.free = [&](gui::TextureId t) { freed.push_back(t); };

    const auto dark = ui::embedded_picture_texture(cache, 1, gui::Colour::white(), true);
    ASSERT_TRUE(dark);
    EXPECT_EQ(ui::embedded_picture_texture(cache, 1, gui::Colour::white(), true)->texture,
              dark->texture);
    EXPECT_EQ(made.size(), 1u);
    // A light theme: a tinted logo replaces the untinted one.
    const auto light = ui::embedded_picture_texture(cache, 1, gui::Colour::black(), false);
    EXPECT_NE(light->texture, dark->texture);
    EXPECT_EQ(freed, std::vector<gui::TextureId>{dark->texture});
    EXPECT_EQ(ui::embedded_picture_texture(cache, 1, gui::Colour::black(), false)->texture,
              light->texture);
    // Another text colour makes it again.
    ui::embedded_picture_texture(cache, 1, gui::Colour::rgb(20, 20, 20), false);
    EXPECT_EQ(made.size(), 3u);
    // The wave mark is never tinted.
    ui::embedded_picture_texture(cache, 0, gui::Colour::black(), false);
    EXPECT_EQ(cache.entries.size(), 2u);
    // Without a window there are no textures.
    ui::PictureCache none;
    EXPECT_FALSE(ui::embedded_picture_texture(none, 0));
}

TEST(PlayerReadouts, AReadoutTellsWhereTheNextOneEndsWhateverItsTexts) {
    ks_test::UiFixture f;
    f.frame([&](gui::Ui& u) {
        const gui::Painter p = u.painter();
        EXPECT_EQ(ui::paint_readout(p, 10.0f, 500.0f, 60.0f, "TIME", "1:23", gui::Colour::white()),
                  418.0f);
        EXPECT_EQ(ui::paint_readout(p, 10.0f, 500.0f, 60.0f, "A LONGER CAPTION",
                                    "123:45:67.8", gui::Colour::white()),
                  418.0f);
    });
}

TEST(PlayerReadouts, ALabelThatWouldReachTheLimitIsLeftOut) {
    ks_test::UiFixture f;
    f.frame([&](gui::Ui& u) {
        const gui::Painter p = u.painter();
        const float width = gui::Painter::text_size({gui::MONOSPACE, 10.0f}, "12").x;
        const gui::Rect strip{{0.0f, 40.0f}, {400.0f, 100.0f}};
        const float limit = 100.0f + 3.0f + width;
        EXPECT_FALSE(ui::label_if_fits(p, limit, strip)(100.0f, "12"));
        ks_test::DrawProbe probe;
        EXPECT_TRUE(ui::label_if_fits(p, limit + 0.5f, strip)(100.0f, "12"));
        EXPECT_GT(probe.vertex_count(), 0);
        EXPECT_GE(probe.all_bounds().min.x, 103.0f - 1.0f);
        EXPECT_GE(probe.all_bounds().min.y, 41.0f - 1.0f);
    });
}

}  // namespace
