// The dim caption and the lyrics' line-position choice.

#include <gtest/gtest.h>

#include <imgui.h>

#include "app/ui/small_widgets.hpp"
#include "app/ui/theme/colours.hpp"
#include "common/ui_fixture.hpp"
#include "ui_draw_probe.hpp"

namespace gui = ks_platform::gui;
namespace ui = kestruneplayer::ui;

TEST(SmallWidgets, DimCaptionIsTheCapitalisedTextInTheDimColour) {
    ks_test::UiFixture fixture;
    fixture.frame([&](gui::Ui& u) {
        const ks_test::DrawProbe probe;
        ui::dim_caption(u, "stra\u00dfe");
        EXPECT_TRUE(probe.uses(ui::theme::text_dim()));
        // The painted text is as wide as the capitals ("STRASSE", full case
        // mapping), not as the given text.
        const auto painted = probe.bounds(ui::theme::text_dim());
        ASSERT_TRUE(painted.has_value());
        const float caps = gui::Painter::text_size({gui::SEMIBOLD, 10.5f}, "STRASSE").x;
        const float given = gui::Painter::text_size({gui::SEMIBOLD, 10.5f}, "stra\u00dfe").x;
        ASSERT_GT(caps, given + 2.0f);
        EXPECT_GT(painted->width(), given + 1.0f);
        EXPECT_LE(painted->width(), caps + 1.0f);
    });
}

namespace {

// Draws the choice and remembers the rectangle of its last item ("In the
// middle"); the one above is "Near the top".
struct Choice {
    float position = 0.25f;
    bool changed = false;
    gui::Rect middle{};
    void operator()(gui::Ui& u) {
        changed = ui::lyrics::line_position_choice(u, position);
        middle = {{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y},
                  {ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y}};
    }
    gui::Pos2 middle_point() const { return middle.center(); }
    gui::Pos2 top_point() const {
        return {middle.center().x,
                middle.center().y - middle.height() - ImGui::GetStyle().ItemSpacing.y};
    }
};

}  // namespace

TEST(SmallWidgets, LinePositionChoiceSetsTheValueAndReportsAChange) {
    ks_test::UiFixture fixture;
    Choice c;
    fixture.frame(c);
    fixture.click(c.middle_point(), c);
    EXPECT_EQ(c.position, 0.5f);
    EXPECT_TRUE(c.changed);
    // Choosing what is already set changes nothing.
    fixture.click(c.middle_point(), c);
    EXPECT_EQ(c.position, 0.5f);
    EXPECT_FALSE(c.changed);
    fixture.click(c.top_point(), c);
    EXPECT_EQ(c.position, 0.25f);
    EXPECT_TRUE(c.changed);
}
