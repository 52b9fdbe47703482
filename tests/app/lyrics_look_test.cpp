// The look page of the lyrics in headless frames: the timing buttons, the
// highlight swatches, follow greying out the anchor, and the reset; every
// change marks the settings and makes the view scroll to the sung line again.

#include <gtest/gtest.h>

#include <string>

#include "app/ui/lyrics/lyrics_look.hpp"
#include "common/ui_fixture.hpp"
#include "library/lyrics/lyrics_store.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace view = kestruneplayer::ui::lyrics;
using ks_core::settings::LyricsColor;
using ks_core::settings::LyricsLook;

// Each test sets `look` directly or clicks a widget by its label, then reads back `look`,
// `changed` and `state`, which the page receives anew in every frame. Widgets are found through
// the descriptions left by the last frame drawn, so a frame has to come before any lookup.
struct LookRig : ::testing::Test {
    ks_test::UiFixture ui{{500.0f, 800.0f}};
    LyricsLook look;
    bool changed = false;
    ks_library::lyrics::LyricsState state;

    void draw() {
        ui.frame([&](gui::Ui& u) { view::show_look_page(u, look, changed, state); });
    }
    const gui::WidgetInfo* find(const std::string& label) {
        for (const auto& w : ui.ctx().described())
            if (w.label == label) return &w;
        return nullptr;
    }
    // Draws first so that the rectangle belongs to the current layout. A missing label ends only
    // this helper, and the calling test goes on.
    void click(const std::string& label) {
        draw();
        const gui::WidgetInfo* w = find(label);
        ASSERT_TRUE(w) << label;
        ui.click(w->rect.center(),
                 [&](gui::Ui& u) { view::show_look_page(u, look, changed, state); });
    }
    // Clears the marks the test looks at.
    void settle() {
        changed = false;
        state.followed = 4;
    }
};

TEST_F(LookRig, TheDefaultsShowAsTheyComeAndTheTimingStepsStopAtTenSeconds) {
    draw();
    EXPECT_TRUE(find("0.0 s"));
    EXPECT_EQ(find("The theme's colour")->selected, true);
    EXPECT_EQ(find("Left")->selected, true);
    EXPECT_EQ(find("Sans")->selected, true);
    EXPECT_EQ(find("In the middle")->selected, true);
    EXPECT_EQ(find("Light up as sung")->selected, true);
    EXPECT_EQ(find("ALL CAPS")->selected, false);

    settle();
    // Three steps of -100 ms take 0 to -300. The button's label has U+2212 as its minus, while the
    // readout "-0.3 s" has a plain hyphen, and lookup needs an exact match.
    for (int i = 0; i < 3; ++i) click("\u22120.1 s");
    EXPECT_EQ(look.offset_ms, -300);
    EXPECT_TRUE(find("-0.3 s"));
    EXPECT_TRUE(changed);
    EXPECT_FALSE(state.followed) << "the view follows the sung line again";
    click("-0.3 s");
    EXPECT_EQ(look.offset_ms, 0);

    // One more step would give 10100, so both the value and `changed` must stay as they are.
    look.offset_ms = 10000;
    settle();
    click("+0.1 s");
    EXPECT_EQ(look.offset_ms, 10000);
    EXPECT_FALSE(changed) << "already at the end";
}

TEST_F(LookRig, SwatchesChooseTheHighlightAndFollowOffGreysTheAnchor) {
    settle();
    click("Pink");
    EXPECT_EQ(look.color, LyricsColor::Pink);
    EXPECT_TRUE(changed);

    settle();
    click("lyrics-follow");
    EXPECT_FALSE(look.follow);
    draw();
    EXPECT_FALSE(find("Near the top")->enabled);
    // The greyed choice is still described, so the click reaches its place and must leave the
    // default 0.5.
    click("Near the top");
    EXPECT_EQ(look.anchor, 0.5f) << "inactive while follow is off";
    EXPECT_EQ(find("In the middle")->selected, true) << "the anchor is kept";
}

TEST_F(LookRig, BackToHowItWasRestoresEveryDefaultAtOnce) {
    look.zoom = 2.0f;
    look.uppercase = true;
    look.color = LyricsColor::Cyan;
    look.context = 4;  // not among the page's choices: kept and shown
    look.offset_ms = -700;
    draw();
    EXPECT_TRUE(find("lyrics-context"));
    // Cleared after the draw, so the marks checked below can come only from the reset click.
    settle();
    click("Back to how it was");
    EXPECT_EQ(look, LyricsLook{});
    EXPECT_TRUE(changed);
    EXPECT_FALSE(state.followed);
}

}  // namespace
