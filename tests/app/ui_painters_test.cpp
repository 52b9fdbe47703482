// Painters and small buttons: icon proportions, button colours by state,
// chip sizes, the rating star, the title-bar colour and the microphone.

#include <gtest/gtest.h>

#include <cmath>

#include "app/ui/painters.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "common/ui_fixture.hpp"
#include "ui_draw_probe.hpp"

namespace gui = ks_platform::gui;
namespace ui = kestruneplayer::ui;
namespace theme = kestruneplayer::ui::theme;
using gui::Colour;
using gui::Rect;
using ui::TransportIcon;

namespace {

// Icons are painted in this colour and then measured by asking the probe for the bounds of the
// same colour, so both steps have to share the constant.
const Colour INK = Colour::hex(0xABCDEF);

// Puts a palette in force for one test.
struct PaletteGuard {
    // Guards do not nest: the destructor puts midnight in force, not the palette found here. Tests
    // that take their expected colours from theme::midnight() rely on that.
    explicit PaletteGuard(const theme::Palette& p) { theme::ACTIVE_PALETTE.replace(p); }
    ~PaletteGuard() { theme::ACTIVE_PALETTE.replace(theme::midnight()); }
};

// Paints one icon in a frame of its own and returns the box of what was drawn in INK, copied out
// because the probe ends with the lambda. With nothing drawn in INK a default Rect comes back,
// left for the caller's comparison to catch.
Rect icon_bounds(TransportIcon icon, Rect rect) {
    ks_test::UiFixture ui;
    Rect out;
    ui.frame([&](gui::Ui& u) {
        // Made before the paint call, since a probe covers what is drawn after its construction;
        // RatingStar counts on this with three probes in one frame.
        ks_test::DrawProbe probe;
        ui::paint_transport_icon(u.painter(), rect, icon, INK);
        out = probe.bounds(INK).value_or(Rect{});
    });
    return out;
}

void expect_near(const Rect& got, const Rect& want, float tolerance, const char* what) {
    EXPECT_NEAR(got.min.x, want.min.x, tolerance) << what;
    EXPECT_NEAR(got.min.y, want.min.y, tolerance) << what;
    EXPECT_NEAR(got.max.x, want.max.x, tolerance) << what;
    EXPECT_NEAR(got.max.y, want.max.y, tolerance) << what;
}

}  // namespace

TEST(Painters, TransportIconsScaleWithTheSmallerSideOrStretch) {
    const Rect square = Rect::from_min_size({0, 0}, {40, 40});
    // Five times as wide but no taller: the smaller side is 40 in both, so the centred icons keep
    // their size and only move from (20, 20) to (100, 20).
    const Rect wide = Rect::from_min_size({0, 0}, {200, 40});
    // u = 0.24 × 40 = 9.6 in both.
    const float u = 9.6f;
    struct Case {
        const char* what;
        TransportIcon icon;
        gui::Vec2 half_left, half_right;  // extents left/up and right/down of the centre
    };
    // Play reaches 0.7 × 9.6 = 6.72 left of the centre and 9.6 right of it, so in the wide button
    // x runs from 93.28 to 109.6.
    const Case cases[] = {
        {"play", TransportIcon::Play, {0.7f * u, u}, {u, u}},
        {"pause", TransportIcon::Pause, {0.775f * u, u}, {0.775f * u, u}},
        {"previous", TransportIcon::Previous, {1.175f * u, 0.9f * u}, {u, 0.9f * u}},
        {"next", TransportIcon::Next, {u, 0.9f * u}, {1.175f * u, 0.9f * u}},
    };
    for (const Case& c : cases) {
        for (const Rect& r : {square, wide}) {
            const gui::Pos2 m = r.center();
            // The tolerance of 1.1 is smaller than the difference between left and right reach,
            // 2.88 for play and 1.68 for previous and next, so a mirrored icon still fails.
            expect_near(icon_bounds(c.icon, r),
                        {{m.x - c.half_left.x, m.y - c.half_left.y},
                         {m.x + c.half_right.x, m.y + c.half_right.y}},
                        1.1f, c.what);
        }
    }
    // Window and Keyboard stretch with the button.
    expect_near(icon_bounds(TransportIcon::Window, wide), {{44, 10}, {156, 30}}, 0.6f, "window");
    expect_near(icon_bounds(TransportIcon::Keyboard, wide), {{40, 9}, {160, 31}}, 0.6f, "keyboard");
    // The sides are inset by a fifth of the width, 0.2 × 200 = 40 above and 0.2 × 40 = 8 here; the
    // equal height leaves y at 9 to 31.
    expect_near(icon_bounds(TransportIcon::Keyboard, square), {{8, 9}, {32, 31}}, 0.6f, "keyboard");
}

TEST(Painters, TransportButtonColoursAndClicks) {
    const theme::Palette& p = theme::midnight();
    const Rect rect = Rect::from_min_size({20, 20}, {24, 20});
    const Colour deck = theme::deck_colour(p, 0);
    const theme::Tint tint = theme::tinted_fill(p, deck);
    struct Case {
        const char* what;
        bool highlight, enabled, hovered;
        Colour fill, border, ink;
    };
    // Disabling changes the ink but not the reaction to the pointer: a disabled button still takes
    // panel_hi when hovered.
    const Case cases[] = {
        {"plain", false, true, false, p.panel, p.line, p.text},
        {"plain, hovered", false, true, true, p.panel_hi, p.line, p.text},
        {"disabled, hovered", false, false, true, p.panel_hi, p.line, theme::muted_text(p)},
        {"highlight", true, true, false, tint.fill, tint.stroke, p.text},
        {"highlight, hovered", true, true, true, tint.hover, deck, p.text},
    };
    for (const Case& c : cases) {
        ks_test::UiFixture ui;
        ks_test::DrawProbe probe;
        auto draw = [&](gui::Ui& u) {
            // A new probe for each call, so that after click(), however many frames it draws, the
            // checks see the last one alone.
            probe = ks_test::DrawProbe();
            return ui::transport_icon_button(u, rect, TransportIcon::Play, "Play / pause (Space)",
                                             c.highlight, c.enabled);
        };
        // (400, 400) lies outside the rectangle, which ends at (44, 40), so in the unhovered rows
        // the click must hit nothing.
        const gui::Response r = ui.click(c.hovered ? rect.center() : gui::Pos2{400, 400}, draw);
        EXPECT_EQ(r.clicked, c.hovered && c.enabled) << c.what;
        EXPECT_EQ(r.hover_text, r.hovered ? "Play / pause (Space)" : "") << c.what;
        EXPECT_EQ(r.hovered, c.hovered) << c.what;
        EXPECT_TRUE(probe.uses(c.fill)) << c.what;
        EXPECT_TRUE(probe.uses(c.border)) << c.what;
        EXPECT_TRUE(probe.uses(c.ink)) << c.what;
        // The pure deck colour is the border of the highlighted button under the pointer; without
        // hover the highlight has to make do with the tint.
        if (!c.hovered) {
            EXPECT_FALSE(probe.uses(deck)) << c.what;
        }
    }
}

TEST(Painters, IconToggleButton) {
    const theme::Palette& p = theme::midnight();
    const Rect rect = Rect::from_min_size({20, 20}, {34, 22});
    for (bool on : {false, true}) {
        ks_test::UiFixture ui;
        ks_test::DrawProbe probe;
        auto draw = [&](gui::Ui& u) {
            probe = ks_test::DrawProbe();
            return ui::icon_toggle_button(u, rect, ui::ToggleIcon::Norm, on, "NORM",
                                          "Loudness normalisation");
        };
        const gui::Response r = ui.click(rect.center(), draw);
        EXPECT_TRUE(r.clicked);
        EXPECT_EQ(r.hover_text, "Loudness normalisation");
        // The pointer still rests on the button after the click, so the off state shows its hover
        // fill.
        EXPECT_TRUE(probe.uses(on ? p.accent : theme::hover_fill(p)));
        EXPECT_TRUE(probe.uses(on ? theme::contrast_text(p.accent) : p.text));
        ui.frame([&](gui::Ui& u) {
            draw(u);
            // Exactly one entry, although click() has drawn the button before: descriptions must
            // not pile up over frames. The assertion also protects the [0] below.
            ASSERT_EQ(u.ctx().described().size(), 1u);
            EXPECT_EQ(u.ctx().described()[0].label, "NORM");
            EXPECT_EQ(u.ctx().described()[0].selected, on);
        });
    }
}

TEST(Painters, ToggleChipSizeAndLitText) {
    // The text width plus 18, or plus 32 with the flag set, rounded to whole points: 50.4 + 18 =
    // 68.4 gives 68.
    EXPECT_EQ(ui::toggle_chip_width(50.0f, false), 68.0f);
    EXPECT_EQ(ui::toggle_chip_width(50.0f, true), 82.0f);
    EXPECT_EQ(ui::toggle_chip_width(50.4f, false), 68.0f);

    struct Case {
        Colour accent;
        Colour text;
    };
    // The lit chip's text: #111111 on white, white on black; the switch is a
    // weighted luma of 141000.
    for (const Case c : {Case{Colour::white(), Colour::hex(0x111111)}, Case{Colour::black(), Colour::white()},
                         Case{Colour::rgb(141, 141, 141), Colour::hex(0x111111)},
                         Case{Colour::rgb(140, 141, 141), Colour::white()}}) {
        // Grey 141 sits exactly on the limit and gets dark text; one step less red, 140, falls
        // below it and gets white.
        theme::Palette pal = theme::midnight();
        pal.accent = c.accent;
        PaletteGuard guard(pal);
        ks_test::UiFixture ui;
        ui.frame([&](gui::Ui& u) {
            ks_test::DrawProbe probe;
            const gui::Response r = ui::toggle_chip(u, "REPEAT", true, true, true, std::nullopt);
            // Measured in the chip's own font, so the expected width follows the font in use
            // instead of a fixed number.
            const float w = gui::Painter::text_size({gui::SEMIBOLD, 11.5f}, "REPEAT").x;
            EXPECT_EQ(r.rect.size(), (gui::Vec2{std::round(w + 32.0f), 24.0f}));
            EXPECT_TRUE(probe.uses(c.text));
        });
    }
}

TEST(Painters, ToggleChipStates) {
    const theme::Palette& p = theme::midnight();
    for (bool enabled : {true, false}) {
        ks_test::UiFixture ui;
        ks_test::DrawProbe probe;
        auto draw = [&](gui::Ui& u) {
            probe = ks_test::DrawProbe();
            return ui::toggle_chip(u, "RANDOM", false, enabled, false, "Play in random order");
        };
        // The chip is given no rectangle, so the click aims at where the layout should put it, at
        // the origin and 24 high.
        const gui::Response r = ui.click({10, 12}, draw);
        EXPECT_EQ(r.clicked, enabled);
        EXPECT_EQ(r.hover_text, "Play in random order");
        EXPECT_EQ(r.rect.min, (gui::Pos2{0, 0}));  // reserved at the layout's cursor
        // Unlike the transport button, a disabled chip shows no hover fill even with the pointer
        // on it.
        EXPECT_TRUE(probe.uses(enabled ? theme::hover_fill(p) : p.panel));
        EXPECT_TRUE(probe.uses(enabled ? p.text : theme::muted_text(p)));
    }
}

TEST(Painters, RatingStar) {
    ks_test::UiFixture ui;
    const Colour gold = Colour::hex(0xF5A524);
    const Colour edge = Colour::hex(0x909090);
    ui.frame([&](gui::Ui& u) {
        {
            ks_test::DrawProbe probe;
            ui::rating_star(u.painter(), {50, 50}, 10.0f, std::nullopt, Colour::transparent());
            EXPECT_EQ(probe.vertex_count(), 0);
        }
        {
            ks_test::DrawProbe probe;
            ui::rating_star(u.painter(), {50, 50}, 10.0f, gold, Colour::transparent());
            EXPECT_EQ(probe.vertex_count(), 11);  // the centre and the ten points
            const auto b = probe.bounds(gold);
            ASSERT_TRUE(b);
            EXPECT_FLOAT_EQ(b->min.y, 40.0f);  // the top point
            // 0.31415927 is 18°, one fifth of a turn from the top point: 50 + 10 × cos 18° ≈
            // 59.51.
            EXPECT_NEAR(b->max.x, 50.0f + 10.0f * std::cos(0.31415927f), 1e-4f);
        }
        {
            ks_test::DrawProbe probe;
            ui::rating_star(u.painter(), {50, 50}, 10.0f, std::nullopt, edge);
            EXPECT_TRUE(probe.uses(edge));
            EXPECT_FALSE(probe.uses(gold));
        }
    });
}

TEST(Painters, MixThemeColoursTruncates) {
    theme::Palette p = theme::midnight();
    // The halves fall both ways round: (0x0F + 0x10) / 2 = 15.5 gives 0x0F, and (0xFF + 0xFE) / 2
    // = 254.5 gives 0xFE, whose sum of 509 would not fit in eight bits.
    p.panel = Colour::rgb(0x0F, 0x20, 0xFF);
    p.bg = Colour::rgb(0x10, 0x21, 0xFE);
    EXPECT_EQ(ui::mix_theme_colours(p), Colour::rgb(0x0F, 0x20, 0xFE));
    EXPECT_EQ(ui::mix_theme_colours(theme::midnight()), Colour::rgb(0x15, 0x15, 0x15));
}

TEST(Painters, MicrophoneGlyph) {
    ks_test::UiFixture ui;
    ui.frame([&](gui::Ui& u) {
        {
            ks_test::DrawProbe probe;
            ui::draw_icon(u.painter(), {50, 50}, Colour::transparent());
            EXPECT_EQ(probe.vertex_count(), 0);
        }
        ks_test::DrawProbe probe;
        ui::draw_icon(u.painter(), {50, 50}, INK);
        const auto b = probe.bounds(INK);
        ASSERT_TRUE(b);
        // Holder 3.2 either side; capsule top at −3.7; stand down to +4.2.
        EXPECT_NEAR(b->min.x, 50.0f - 3.2f, 0.7f);
        EXPECT_NEAR(b->max.x, 50.0f + 3.2f, 0.7f);
        // The glyph is not centred vertically: it runs from 46.3 to 54.2 around y = 50.
        EXPECT_NEAR(b->min.y, 50.0f - 3.7f, 0.7f);
        EXPECT_NEAR(b->max.y, 50.0f + 4.2f, 0.7f);
    });
}
