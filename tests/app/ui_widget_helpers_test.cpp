// Widget helpers: the panel box, the range knob's mapping, the float
// toggle, the elided text and the text field's changed flag.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <optional>
#include <string>

#include "app/ui/widget_helpers.hpp"
#include "platform/gui/key_events.hpp"
#include "common/ui_fixture.hpp"

namespace gui = ks_platform::gui;
namespace ui = kestruneplayer::ui;
using gui::Rect;

TEST(WidgetHelpers, PanelHeaderInsetsItsContents) {
    ks_test::UiFixture fixture;
    fixture.frame([&](gui::Ui& u) {
        EXPECT_EQ(ui::panel_header(u.painter(), {{0, 0}, {200, 100}}, "Filter"),
                  Rect({8, 24}, {192, 94}));
        EXPECT_EQ(ui::panel_header(u.painter(), {{10, 20}, {110, 60}}, "Filter"),
                  Rect({18, 44}, {102, 54}));
    });
}

TEST(WidgetHelpers, TextWidthSemibold) {
    ks_test::UiFixture fixture;
    EXPECT_EQ(ui::text_width_semibold(fixture.ctx(), ""), 0.0f);
    const float one = ui::text_width_semibold(fixture.ctx(), "M");
    EXPECT_GT(one, 0.0f);
    EXPECT_FLOAT_EQ(ui::text_width_semibold(fixture.ctx(), "MMMM"),
                    gui::Painter::text_size({gui::SEMIBOLD, 10.5f}, "MMMM").x);
}

namespace {

struct RangeKnob {
    float value = 0.0f;
    float lo = -24.0f;
    float hi = 12.0f;
    float def = -6.0f;
    void operator()(gui::Ui& u) { ui::range_knob(u, value, lo, hi, def, "Gain", "0.0 dB"); }
};

double shown_fraction(ks_test::UiFixture& f, RangeKnob& k) {
    double shown = -1.0;
    f.frame([&](gui::Ui& u) {
        k(u);
        shown = u.ctx().described().at(0).value.value();
    });
    return shown;
}

}  // namespace

TEST(WidgetHelpers, RangeKnobWorksOnTheNormalisedValue) {
    ks_test::UiFixture f;
    RangeKnob k;
    EXPECT_NEAR(shown_fraction(f, k), 2.0 / 3.0, 1e-6);
    // A wheel step is 1 % of the normalised range: 0.36 here.
    f.move_to({28, 18});
    f.frame(k);
    f.wheel(1.0f);
    f.frame(k);
    EXPECT_NEAR(k.value, 0.36f, 1e-4f);
    // A double-click sets the default.
    f.click({28, 18}, k);
    f.press();
    f.frame(k);
    f.release();
    f.frame(k);
    EXPECT_NEAR(k.value, -6.0f, 1e-4f);

    // A value outside the range stays as it is until the knob moves it.
    RangeKnob outside{.value = 20.0f};
    ks_test::UiFixture g;
    g.move_to({28, 18});
    g.frames(3, outside);
    EXPECT_EQ(outside.value, 20.0f);
    g.wheel(-1.0f);
    g.frame(outside);
    EXPECT_NEAR(outside.value, 12.0f - 0.36f, 1e-4f);  // from the top of the range, one step down

    // An empty range never writes a value that is not a number.
    RangeKnob empty{.value = 3.0f, .lo = 3.0f, .hi = 3.0f, .def = 3.0f};
    g.wheel(1.0f);
    g.frames(2, empty);
    EXPECT_EQ(empty.value, 3.0f);
}

TEST(WidgetHelpers, ToggleFloatFlipsBetweenZeroAndOne) {
    struct Case {
        float before;
        bool shown_on;
        float after;
    };
    for (const Case c : {Case{0.49f, false, 1.0f}, Case{0.5f, true, 0.0f}, Case{0.0f, false, 1.0f},
                         Case{0.9f, true, 0.0f}}) {
        ks_test::UiFixture f;
        float value = c.before;
        const Rect rect = Rect::from_min_size({10, 10}, {60, 24});
        bool on = false;
        auto draw = [&](gui::Ui& u) {
            const gui::Response r = ui::toggle_float(u, rect, value, "LOOP", "Loop the part");
            on = u.ctx().described().at(0).selected.value();
            return r;
        };
        f.frame(draw);
        EXPECT_EQ(on, c.shown_on) << c.before;
        const gui::Response r = f.click(rect.center(), draw);
        EXPECT_TRUE(r.clicked);
        EXPECT_EQ(r.hover_text, "Loop the part");
        EXPECT_EQ(value, c.after) << c.before;
    }
}

TEST(WidgetHelpers, ElidedTextEndsWithAnEllipsisWhenCut) {
    ks_test::UiFixture f;
    const gui::FontId font{gui::PROPORTIONAL, 13.0f};
    auto width = [&](std::string_view s) { return gui::Painter::text_size(font, s).x; };
    auto elide = [&](std::string_view s, float w) { return ui::elide_text(f.ctx(), s, font, w); };
    EXPECT_EQ(elide("Kick drum", 500.0f), "Kick drum");
    EXPECT_EQ(elide("Kick drum", width("Kick drum")), "Kick drum");
    EXPECT_EQ(elide("Kick drum", width("Kick…")), "Kick…");
    EXPECT_EQ(elide("Kick drum", width("Kick…") + 0.5f), "Kick…");
    // Below 10 points it still lays out at 10: one narrow letter fits there.
    ASSERT_LE(width("i"), 10.0f);
    EXPECT_EQ(elide("i", 4.0f), "i");
    // One line only: a line break is a space.
    EXPECT_EQ(elide("one\ntwo", 500.0f), "one two");
    EXPECT_EQ(elide("one\ntwo", width("one t…")), "one t…");
    f.frame([&](gui::Ui& u) {
        const int before = ImGui::GetWindowDrawList()->VtxBuffer.Size;
        ui::paint_elided_text(u.painter(), {0, 0}, "", font, gui::Colour::white(), 100.0f);
        EXPECT_EQ(ImGui::GetWindowDrawList()->VtxBuffer.Size, before);
    });
}

TEST(WidgetHelpers, TextFieldReportsChangesOnly) {
    ks_test::UiFixture f;
    std::string text;
    auto draw = [&](gui::Ui& u) { return ui::text_field(u, text, 3, "One name per line"); };
    // Focusing it is not a change.
    f.pause(draw);
    f.move_to({100, 10});
    EXPECT_FALSE(f.frame(draw));
    f.press();
    EXPECT_FALSE(f.frame(draw));
    f.release();
    EXPECT_FALSE(f.frame(draw));
    EXPECT_FALSE(f.frame(draw));
    f.type("Kick");
    EXPECT_TRUE(f.frame(draw));
    EXPECT_EQ(text, "Kick");
    EXPECT_FALSE(f.frame(draw));
    // Grows past the small-string buffer.
    f.type(" and snare and hats and more");
    EXPECT_TRUE(f.frame(draw));
    EXPECT_EQ(text, "Kick and snare and hats and more");
}

// A menu of a button in a bottom bar, opened downward, and one at the right
// edge: each shows whole inside the window, above its button.
TEST(DropDownMenu, OpensAboveOrLeftwardWhenTheWindowHasNoRoomBelow) {
    ks_test::UiFixture ui({400.0f, 300.0f});
    for (const Rect button : {Rect{{20, 270}, {80, 294}}, Rect{{360, 270}, {398, 294}}}) {
        const gui::Id menu = gui::id_with(static_cast<gui::Id>(button.min.x), "menu");
        std::optional<Rect> shown;
        auto draw = [&](gui::Ui& u) {
            const gui::Response r = u.interact(button, gui::id_with(menu, "button"), gui::Sense::click_only());
            ui::drop_down_menu(u, r, menu, false, [&] {
                for (const char* entry : {"Export this tab with its music…", "Export this tab (.nml)…",
                                          "Export all tabs (.nml)…"})
                    ImGui::Selectable(entry);
                shown = Rect{{ImGui::GetWindowPos().x, ImGui::GetWindowPos().y},
                             {ImGui::GetWindowPos().x + ImGui::GetWindowSize().x,
                              ImGui::GetWindowPos().y + ImGui::GetWindowSize().y}};
            });
        };
        ui.click(button.center(), draw);
        ui.frame(draw);
        ui.frame(draw);
        ASSERT_TRUE(shown);
        EXPECT_GE(shown->min.x, 0.0f);
        EXPECT_GE(shown->min.y, 0.0f);
        EXPECT_LE(shown->max.x, 400.0f);
        EXPECT_LE(shown->max.y, button.min.y + 0.5f) << "above the button";
        ui.click({200, 20}, draw);  // closes it
    }
}

namespace {

// Escape closes an open menu; while a field in it has the keys, Escape
// leaves the field and the menu stays.
TEST(DropDownMenu, EscapeClosesItUnlessAFieldInItHasTheKeys) {
    ks_test::UiFixture ui({400.0f, 300.0f});
    const Rect button{{20, 270}, {80, 294}};
    const gui::Id menu = gui::id_with(gui::Id{7}, "menu");
    std::string text;
    std::optional<Rect> field;
    bool open = false;
    auto draw = [&](gui::Ui& u) {
        const gui::Response r = u.interact(button, gui::id_with(menu, "button"), gui::Sense::click_only());
        field.reset();
        open = ui::drop_down_menu(u, r, menu, true, [&] {
            ImGui::Selectable("Full screen (F11)");
            ImGui::InputText("##name", &text);
            field = Rect{{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y},
                         {ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y}};
        });
    };
    const auto escape = [&] {
        gui::push_key_event(ui.ctx(), {.key = gui::KEY_ESCAPE, .physical = gui::KEY_ESCAPE});
        ui.frame(draw);
        ui.frame(draw);
    };
    ui.click(button.center(), draw);
    ui.frame(draw);
    ASSERT_TRUE(open);
    escape();
    EXPECT_FALSE(open) << "Escape closes the menu";

    ui.pause(draw);
    ui.click(button.center(), draw);
    ui.frame(draw);
    ASSERT_TRUE(open);
    ASSERT_TRUE(field);
    ui.click(field->center(), draw);
    ui.frame(draw);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    ui.key(ImGuiKey_Escape, true);
    escape();
    ui.key(ImGuiKey_Escape, false);
    ui.frame(draw);
    EXPECT_TRUE(open) << "the first Escape leaves the field";
    EXPECT_FALSE(ImGui::GetIO().WantTextInput);
    escape();
    EXPECT_FALSE(open);
}

// The bounds of the vertices of the text colour written since vertex `first`.
std::optional<Rect> text_bounds(int first) {
    const ImDrawList* list = ImGui::GetWindowDrawList();
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    std::optional<Rect> r;
    for (int i = first; i < list->VtxBuffer.Size; ++i) {
        const ImDrawVert& v = list->VtxBuffer[i];
        if (v.col != text) continue;
        if (!r) r = Rect({v.pos.x, v.pos.y}, {v.pos.x, v.pos.y});
        r->min.x = std::min(r->min.x, v.pos.x);
        r->min.y = std::min(r->min.y, v.pos.y);
        r->max.x = std::max(r->max.x, v.pos.x);
        r->max.y = std::max(r->max.y, v.pos.y);
    }
    return r;
}

}  // namespace

// A name shown as it stands sits where ImGui's own Selectable puts its
// label, not where its wider box begins (half the item spacing further
// left, past the edge of a combo's list), and keeps what follows "##".
TEST(WidgetHelpers, AVerbatimRowPaintsItsTextWhereASelectablesLabelStands) {
    ks_test::UiFixture fixture;
    fixture.frame([&](gui::Ui& u) {
        ImGui::SetCursorScreenPos({40.0f, 30.0f});
        int first = ImGui::GetWindowDrawList()->VtxBuffer.Size;
        ImGui::Selectable("Lead", false);
        const auto own = text_bounds(first);
        ImGui::SetCursorScreenPos({40.0f, 30.0f});
        first = ImGui::GetWindowDrawList()->VtxBuffer.Size;
        ui::verbatim_selectable(u.ctx(), "Lead", 1, false);
        const auto verbatim = text_bounds(first);
        ASSERT_TRUE(own && verbatim);
        EXPECT_FLOAT_EQ(verbatim->min.x, own->min.x);
        EXPECT_FLOAT_EQ(verbatim->min.y, own->min.y);
        ImGui::SetCursorScreenPos({40.0f, 30.0f});
        first = ImGui::GetWindowDrawList()->VtxBuffer.Size;
        ui::verbatim_selectable(u.ctx(), "Lead##2", 2, false);
        const auto hashes = text_bounds(first);
        ASSERT_TRUE(hashes);
        EXPECT_GT(hashes->max.x, verbatim->max.x + 10.0f) << "\"##2\" painted too";
    });
}
