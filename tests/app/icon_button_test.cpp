// The main bar's icon buttons: their size, what they tell the
// accessibility layer, their hover colours and their clicks.

#include <gtest/gtest.h>

#include "app/ui/icon_button.hpp"
#include "app/ui/theme/palette.hpp"
#include "common/ui_fixture.hpp"
#include "ui_draw_probe.hpp"

namespace ui = kestruneplayer::ui;
namespace gui = ks_platform::gui;

// An empty label gives each icon the same fixed 26 by 22 box. A label makes the button wider and
// leaves the height at 22.
TEST(IconButton, SizeAndDescription) {
    ks_test::UiFixture f;
    for (ui::TopIcon icon : {ui::TopIcon::Gear, ui::TopIcon::Info, ui::TopIcon::Window,
                             ui::TopIcon::Radio}) {
        f.frame([&](gui::Ui& u) {
            const gui::Response r = ui::icon_button(u, icon, "", "hover");
            EXPECT_EQ(r.rect.size(), (gui::Vec2{26.0f, 22.0f}));
            ASSERT_EQ(u.ctx().described().size(), 1u);
            EXPECT_EQ(u.ctx().described()[0].label, "About");
            EXPECT_EQ(u.ctx().described()[0].kind, gui::WidgetKind::Button);
        });
    }
    f.frame([&](gui::Ui& u) {
        const gui::Response r = ui::icon_button(u, ui::TopIcon::Gear, "Settings", "");
        // The expected width comes from measuring the text in the same font, so the check follows
        // the font's metrics: the text's width plus 32 points.
        const float label = gui::Painter::text_size({gui::PROPORTIONAL, 12.5f}, "Settings").x;
        EXPECT_FLOAT_EQ(r.rect.width(), label + 32.0f);
        EXPECT_EQ(r.rect.height(), 22.0f);
        EXPECT_EQ(u.ctx().described()[0].label, "Settings");
    });
}

TEST(IconButton, HoverBrightensTheIconNotTheLabel) {
    ks_test::UiFixture f;
    const auto pal = ui::theme::active_palette();
    auto draw = [&](ks_test::DrawProbe& probe) {
        return [&](gui::Ui& u) {
            // The probe is replaced at the start of each drawing, so a frame's colours never mix
            // with those of the frame before it.
            probe = ks_test::DrawProbe{};
            ui::icon_button(u, ui::TopIcon::Window, "View", "");
        };
    };
    ks_test::DrawProbe idle;
    f.frame(draw(idle));
    EXPECT_TRUE(idle.uses(pal.text_dim));
    EXPECT_TRUE(idle.uses(pal.text));  // the label
    EXPECT_FALSE(idle.uses(pal.panel_hi));
    f.move_to({13, 11});
    // This first frame after the move goes unchecked, so the test also holds if the button learns
    // of the hover one frame late.
    f.frame(draw(idle));
    ks_test::DrawProbe hovered;
    f.frame(draw(hovered));
    EXPECT_TRUE(hovered.uses(pal.panel_hi));
    EXPECT_FALSE(hovered.uses(pal.text_dim));
    // The icon sits in the button's first 26 points.
    const auto ink = hovered.bounds(pal.text);
    ASSERT_TRUE(ink);
    // The label is drawn in this colour too, so finding the colour proves nothing about the icon.
    // Only ink starting within 6.5 points of the left edge does.
    EXPECT_LE(ink->min.x, 6.5f);
}

TEST(IconButton, ClicksAreReported) {
    ks_test::UiFixture f;
    int clicks = 0;
    auto draw = [&](gui::Ui& u) {
        if (ui::icon_button(u, ui::TopIcon::Info, "", "About KestrunePlayer").clicked) ++clicks;
    };
    // (13, 11) is the middle of the 26 by 22 button; x = 60 below lies past its right edge.
    f.click({13, 11}, draw);
    EXPECT_EQ(clicks, 1);
    f.click({60, 11}, draw);  // beside it
    EXPECT_EQ(clicks, 1);
}
