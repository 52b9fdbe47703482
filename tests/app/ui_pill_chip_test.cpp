// Pills, chip buttons and the shortening of labels: colour choices, the
// ring of a selected pill, clicks, tooltips and fit_text's cuts.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/i18n/i18n.hpp"
#include "app/ui/chip_button.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/theme/pill.hpp"
#include "common/ui_fixture.hpp"
#include "ui_draw_probe.hpp"

namespace gui = ks_platform::gui;
namespace ui = kestruneplayer::ui;
namespace theme = kestruneplayer::ui::theme;
using gui::Colour;
using gui::Rect;

namespace {

// The five colours differ from one another and from SELECTED, so a colour found by the probe
// points to one role, and a colour that should be absent can be tested for.
const theme::PillColours COLOURS{Colour::hex(0x101010), Colour::hex(0x202020),
                                 Colour::hex(0x303030), Colour::hex(0x404040),
                                 Colour::hex(0x505050), false};
const Colour SELECTED = Colour::hex(0xA0A000);
const Rect PILL = Rect::from_min_size({50, 50}, {60, 20});

// A pill as a callable, to be handed to frame(), frames() or click(); its fields can be changed
// between frames. The probe is borrowed and may be null, in which case the drawing is simply not
// reported. Because it is held by pointer, copies of the callable report to the same probe.
struct PillDraw {
    bool selected = false;
    bool ring = false;
    // A view, not a copy: the text has to outlive the draws, which the literals used here do.
    std::optional<std::string_view> tooltip;
    ks_test::DrawProbe* probe = nullptr;
    gui::Response operator()(gui::Ui& u) {
        ks_test::DrawProbe p;
        theme::PillColours c = COLOURS;
        c.ring = ring;
        const gui::Response r = theme::pill(u, PILL, "DRY", selected, SELECTED, tooltip, c);
        // Overwrites the caller's probe on each draw, so after several frames it holds the last
        // one only.
        if (probe) *probe = p;
        return r;
    }
};

}  // namespace

TEST(Pill, FillOutlineAndTextFollowSelectionAndHover) {
    struct Case {
        const char* what;
        bool selected;
        bool hovered;
        Colour fill, stroke, text;
    };
    const Case cases[] = {
        {"plain", false, false, COLOURS.fill, COLOURS.stroke, COLOURS.text},
        {"hovered", false, true, COLOURS.hover_fill, COLOURS.stroke, COLOURS.text},
        {"selected", true, false, SELECTED, SELECTED, COLOURS.selected_text},
        {"selected and hovered", true, true, SELECTED, SELECTED, COLOURS.selected_text},
    };
    for (const Case& c : cases) {
        ks_test::UiFixture ui;
        ks_test::DrawProbe probe;
        PillDraw draw{c.selected, false, std::nullopt, &probe};
        if (c.hovered) ui.move_to(PILL.center());
        // Two frames run before the one that is checked, so the colours are those of a pointer at
        // rest and not of the frame in which it arrives.
        ui.frames(2, draw);
        ui.frame([&](gui::Ui& u) {
            draw(u);
            EXPECT_TRUE(probe.uses(c.fill)) << c.what;
            EXPECT_TRUE(probe.uses(c.stroke)) << c.what;
            EXPECT_TRUE(probe.uses(c.text)) << c.what;
            // The colours that do not belong to the state must be absent too. This is what shows
            // that a selected pill ignores hover_fill: the selected rows expect SELECTED for both
            // fill and outline, with or without the pointer.
            for (Colour other : {COLOURS.fill, COLOURS.hover_fill, COLOURS.stroke, COLOURS.text,
                                 COLOURS.selected_text, SELECTED})
                if (other != c.fill && other != c.stroke && other != c.text) {
                    EXPECT_FALSE(probe.uses(other)) << c.what;
                }
        });
    }
}

TEST(Pill, OnlyASelectedPillWithRingHasARingOutside) {
    struct Case {
        bool selected, ring, has_ring;
    };
    for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
        ks_test::UiFixture ui;
        ks_test::DrawProbe probe;
        PillDraw draw{c.selected, c.ring, std::nullopt, &probe};
        ui.frame([&](gui::Ui& u) {
            draw(u);
            // The ring is recognised by its own colour, SELECTED faded to 0.35, which keeps it
            // apart from the outline in plain SELECTED.
            const auto ring = probe.bounds(theme::fade(SELECTED, 0.35f));
            ASSERT_EQ(ring.has_value(), c.has_ring);
            // 1.5 plus half the line's width makes 2 points, so the ring reaches from x = 48 on
            // the left to y = 72 at the bottom.
            if (ring) {
                // A 1-point line just outside the rectangle grown by 1.5.
                EXPECT_NEAR(ring->min.x, PILL.min.x - 2.0f, 0.6f);
                EXPECT_NEAR(ring->max.y, PILL.max.y + 2.0f, 0.6f);
            } else {
                // Without a ring the pill may reach at most one point past its left side, to x =
                // 49, which leaves room for the outline's own edge.
                EXPECT_GE(probe.all_bounds().min.x, PILL.min.x - 1.0f);
            }
        });
    }
}

TEST(Pill, ClicksAndTooltips) {
    ks_test::UiFixture ui;
    // No probe is given; only the response matters here.
    PillDraw draw{false, false, "Play dry signal"};
    const gui::Response r = ui.click(PILL.center(), draw);
    EXPECT_TRUE(r.clicked);
    EXPECT_EQ(r.rect, PILL);
    EXPECT_EQ(r.hover_text, "Play dry signal");
    // The pointer is not moved away first, so the empty text in the next frame comes from the
    // missing tooltip and not from a lost hover.
    draw.tooltip.reset();
    EXPECT_EQ(ui.frame(draw).hover_text, "");
}

TEST(Pill, ThemePillTakesThePalettesColours) {
    const theme::Palette& m = theme::midnight();
    // Takes no palette and so reads the active one; the expectations hold only while midnight is
    // in force, which is why tests that replace it put it back.
    const theme::PillColours c = theme::theme_pill_colours();
    EXPECT_EQ(c.fill, m.panel_hi);
    EXPECT_EQ(c.hover_fill, theme::hover_fill(m));
    EXPECT_EQ(c.stroke, m.line);
    EXPECT_EQ(c.text, m.text);
    EXPECT_EQ(c.selected_text, theme::contrast_text(m.accent));
    // The ring is off unless a caller asks for it, as PillDraw does by setting the field on its
    // copy.
    EXPECT_FALSE(c.ring);
}

TEST(Chip, ColourChoices) {
    const theme::Palette& p = theme::midnight();
    const Colour deck1 = theme::deck_colour(p, 1);
    const theme::Tint t = theme::tinted_fill(p, deck1);
    struct Case {
        const char* what;
        bool on, enabled, hovered;
        std::int8_t index;
        ui::ChipColours expected;
    };
    const Colour lit_text = theme::contrast_text(p.accent);
    // The rows fix an order of precedence: on beats everything, even disabled; then disabled beats
    // hover and deck colour; then an index of 0 or more brings the deck tint; and -1 leaves the
    // plain look. So "off, disabled" gets the plain panel although it is hovered and has index 1.
    const Case cases[] = {
        {"on", true, true, false, -1, {p.accent, p.accent, lit_text}},
        {"on, deck colour", true, true, true, 1, {p.accent, p.accent, lit_text}},
        {"on, disabled", true, false, false, 1, {p.accent, p.accent, lit_text}},
        {"off, disabled", false, false, true, 1, {p.panel, p.line, theme::muted_text(p)}},
        {"off, deck colour", false, true, false, 1, {t.fill, t.stroke, p.text}},
        {"off, deck colour, hovered", false, true, true, 1, {t.hover, deck1, p.text}},
        {"off", false, true, false, -1, {p.panel_hi, p.line, p.text}},
        {"off, hovered", false, true, true, -1, {theme::hover_fill(p), p.text_dim, p.text}},
    };
    for (const Case& c : cases) {
        const ui::ChipColours got = ui::chip_colours(p, c.on, c.enabled, c.hovered, c.index);
        EXPECT_EQ(got.fill, c.expected.fill) << c.what;
        EXPECT_EQ(got.stroke, c.expected.stroke) << c.what;
        EXPECT_EQ(got.text, c.expected.text) << c.what;
    }
}

TEST(Chip, ADisabledChipReportsNoClick) {
    for (bool enabled : {true, false}) {
        ks_test::UiFixture ui;
        const Rect rect = Rect::from_min_size({10, 10}, {80, 26});
        ks_test::DrawProbe probe;
        auto draw = [&](gui::Ui& u) {
            probe = ks_test::DrawProbe();
            return ui::chip_button(u, rect, "SYNC", true, enabled, "Follow the master deck", 0);
        };
        const gui::Response r = ui.click(rect.center(), draw);
        EXPECT_EQ(r.clicked, enabled);
        // Disabling withholds the click alone; hover and tooltip go on working.
        EXPECT_TRUE(r.hovered);
        EXPECT_EQ(r.hover_text, "Follow the master deck");
        ui.frame([&](gui::Ui& u) {
            draw(u);
            // Lit either way.
            EXPECT_TRUE(probe.uses(theme::midnight().accent));
            ASSERT_EQ(u.ctx().described().size(), 1u);
            EXPECT_EQ(u.ctx().described()[0].label, "SYNC");
            // The description has to carry the enabled state, because a chip that is on has the
            // same colours whether enabled or not.
            EXPECT_EQ(u.ctx().described()[0].enabled, enabled);
        });
    }
}

// The chips keep their colours worked out per palette: a chip drawn after
// the palette changed, and after it changed back, takes the palette of its
// frame, in every look and for deck colours beyond the few kept.
TEST(Chip, TakesThePaletteOfEachFrame) {
    const theme::Palette& first = theme::midnight();
    const theme::Palette& second = theme::BUILT_IN_THEMES[5].palette;
    // With equal palettes the switches below would prove nothing. The assertion returns before the
    // first replace, so the active palette is still untouched if it fails.
    ASSERT_FALSE(first == second);
    struct Look {
        const char* what;
        bool on, enabled, hovered;
        std::int8_t index;
    };
    const Look looks[] = {
        {"off", false, true, false, -1},
        {"off, hovered", false, true, true, -1},
        {"on", true, true, false, 2},
        {"disabled", false, false, false, 2},
        {"deck colour", false, true, false, 1},
        {"deck colour, hovered", false, true, true, 1},
        {"deck colour 6", false, true, false, 6},
        {"deck colour 6, hovered", false, true, true, 6},
    };
    const Rect rect = Rect::from_min_size({10, 10}, {80, 26});
    ks_test::UiFixture ui;
    // Going back to the first palette catches colours left over from the second, which a single
    // change would not.
    for (const theme::Palette* pal : {&first, &second, &first}) {
        theme::ACTIVE_PALETTE.replace(*pal);
        for (const Look& l : looks) {
            // (500, 500) lies outside the chip, which ends at (90, 36).
            ui.move_to(l.hovered ? rect.center() : gui::Pos2{500, 500});
            // Both overloads are drawn, the one that is handed the palette and the one that is
            // not. They must agree, as the palette handed over is also the active one.
            for (bool palette_given : {false, true}) {
                ui.frame([&](gui::Ui& u) {
                    ks_test::DrawProbe probe;
                    if (palette_given)
                        ui::chip_button(u, *pal, rect, "SYNC", l.on, l.enabled, std::nullopt,
                                        l.index);
                    else
                        ui::chip_button(u, rect, "SYNC", l.on, l.enabled, std::nullopt, l.index);
                    const ui::ChipColours c =
                        ui::chip_colours(*pal, l.on, l.enabled, l.hovered, l.index);
                    EXPECT_TRUE(probe.uses(c.fill)) << l.what;
                    EXPECT_TRUE(probe.uses(c.stroke)) << l.what;
                    EXPECT_TRUE(probe.uses(c.text)) << l.what;
                });
            }
        }
    }
    // Reached even when a check in the loop fails, since those are EXPECTs; the tests that follow
    // expect midnight.
    theme::ACTIVE_PALETTE.replace(theme::midnight());
}

// A chip given the palette attaches its hover text only while hovered; a
// hover text made anew each frame is wanted while hovered, and on every
// frame while untranslated texts are recorded.
TEST(Chip, HoverTextsWhileTheyShow) {
    ks_test::UiFixture ui;
    const Rect rect = Rect::from_min_size({10, 10}, {80, 26});
    const auto draw = [&](gui::Ui& u) {
        return ui::chip_button(u, theme::midnight(), rect, "SYNC", false, true,
                               "Follow the master deck", -1);
    };
    ui.move_to({500, 500});
    gui::Response r = ui.frame(draw);
    EXPECT_EQ(r.hover_text, "");
    EXPECT_FALSE(ui::hover_text_wanted(r));
    kestruneplayer::i18n::record_untranslated(true);
    // Asked of the same response as before, so the changed answer comes from the recording switch
    // alone. The switch outlasts this test and is turned off again at once; left on, it would also
    // make the last check pass without any hover.
    EXPECT_TRUE(ui::hover_text_wanted(r));
    kestruneplayer::i18n::record_untranslated(false);
    ui.move_to(rect.center());
    r = ui.frame(draw);
    EXPECT_EQ(r.hover_text, "Follow the master deck");
    EXPECT_TRUE(ui::hover_text_wanted(r));
}

TEST(FitText, CutsWholeCharactersAndEndsWithAnEllipsis) {
    ks_test::UiFixture ui;
    // fit_text is not told a font, so the limits below are exact only as long as this is the one
    // it measures with.
    const gui::FontId font{gui::SEMIBOLD, 12.0f};
    auto width = [&](std::string_view s) { return gui::Painter::text_size(font, s).x; };
    const std::string text = "Hello world";
    // Fits: unchanged, no ellipsis.
    EXPECT_EQ(theme::fit_text(ui.ctx(), text, width(text)), text);
    EXPECT_EQ(theme::fit_text(ui.ctx(), text, 1000.0f), text);
    // An empty text fits into a width of zero and gets no ellipsis.
    EXPECT_EQ(theme::fit_text(ui.ctx(), "", 0.0f), "");
    // One point short: the longest beginning that fits with "…".
    EXPECT_EQ(theme::fit_text(ui.ctx(), text, width(text) - 0.01f).substr(0, 9), "Hello wor");
    // Just too narrow for "Hello worl…", so one more character has to go.
    EXPECT_EQ(theme::fit_text(ui.ctx(), text, width("Hello worl…") - 0.01f), "Hello wor…");
    // A width that matches exactly counts as fitting; 0.01 less, in the next line, costs the "o".
    EXPECT_EQ(theme::fit_text(ui.ctx(), text, width("Hello…")), "Hello…");
    EXPECT_EQ(theme::fit_text(ui.ctx(), text, width("Hello…") - 0.01f), "Hell…");
    EXPECT_EQ(theme::fit_text(ui.ctx(), text, width("H…")), "H…");
    // Nothing fits: the ellipsis alone; so also for a single character.
    EXPECT_EQ(theme::fit_text(ui.ctx(), text, 1.0f), "…");
    // The ellipsis is returned even where it is wider than the limit, so a text that was cut never
    // comes back empty; a negative width is treated the same way.
    EXPECT_EQ(theme::fit_text(ui.ctx(), "W", 1.0f), "…");
    EXPECT_EQ(theme::fit_text(ui.ctx(), "W", -5.0f), "…");
    // Multi-byte characters are never split.
    const std::string umlauts = "Ärger über Öl";
    // "Ä" and "ü" take two bytes each in UTF-8. The cut falls right behind the "ü", where counting
    // bytes as characters could leave half of it.
    EXPECT_EQ(theme::fit_text(ui.ctx(), umlauts, width("Ärger ü…")), "Ärger ü…");
}
