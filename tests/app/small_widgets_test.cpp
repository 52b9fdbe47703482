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

// Draws the choice; its two items are found by their labels in the frame's
// record of widgets.
struct Choice {
    ks_test::UiFixture& fixture;
    float position = 0.25f;
    bool changed = false;
    bool disabled = false;
    void operator()(gui::Ui& u) {
        ImGui::BeginDisabled(disabled);
        changed = ui::lyrics::line_position_choice(u, position);
        ImGui::EndDisabled();
    }
    const gui::WidgetInfo& item(const std::string& label) const {
        for (const auto& w : fixture.ctx().described())
            if (w.label == label) return w;
        ADD_FAILURE() << label;
        static const gui::WidgetInfo none{};
        return none;
    }
    gui::Pos2 at(const std::string& label) const { return item(label).rect.center(); }
};

}  // namespace

TEST(SmallWidgets, LinePositionChoiceSetsTheValueAndReportsAChange) {
    ks_test::UiFixture fixture;
    Choice c{fixture};
    fixture.frame(c);
    EXPECT_EQ(c.item("Near the top").selected, true);
    EXPECT_EQ(c.item("In the middle").selected, false);
    EXPECT_LE(c.item("Near the top").rect.max.x, c.item("In the middle").rect.min.x) << "side by side";
    fixture.click(c.at("In the middle"), c);
    EXPECT_EQ(c.position, 0.5f);
    EXPECT_TRUE(c.changed);
    // Choosing what is already set changes nothing.
    fixture.click(c.at("In the middle"), c);
    EXPECT_EQ(c.position, 0.5f);
    EXPECT_FALSE(c.changed);
    fixture.click(c.at("Near the top"), c);
    EXPECT_EQ(c.position, 0.25f);
    EXPECT_TRUE(c.changed);
    // Greyed out, a click chooses nothing.
    c.disabled = true;
    fixture.frame(c);
    EXPECT_FALSE(c.item("In the middle").enabled);
    fixture.click(c.at("In the middle"), c);
    EXPECT_EQ(c.position, 0.25f);
    EXPECT_FALSE(c.changed);
}
