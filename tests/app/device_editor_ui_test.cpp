// The own devices' editor driven headless with the pointer: gate steps
// painted (a drag stays with its cell), the repeat pad held and
// Shift-clicked (and a repeat switched on by MIDI left alone), a choice
// picked from its menu, a knob reset by a double-click, the looper's
// buttons beside or under its display, and what is offered to MIDI learn.

#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

#include "app/ui/devices/device_editor.hpp"
#include "common/ui_fixture.hpp"

namespace gui = ks_platform::gui;
namespace dev = kestruneplayer::ui::devices;
using ks_core::settings::LanePart;
using ks_core::settings::LanePartKind;
using ks_core::settings::MidiTargetKind;
using ks_devices::DeviceKind;

namespace {

// The editor of one device whose changes are applied the way a chain slot
// applies them: into the shared block, after drawing.
struct Editor {
    explicit Editor(DeviceKind k) : kind(k), shared(ks_devices::default_values(k)) {}
    DeviceKind kind;
    ks_devices::SharedParams shared;
    float width = 600.0f;
    std::vector<dev::ParamChange> all;
    std::vector<dev::LearnableControl> learnable;
    std::vector<gui::WidgetInfo> widgets;

    void operator()(gui::Ui& ui) {
        std::vector<dev::ParamChange> changes;
        learnable.clear();
        dev::EditorContext context{learnable, width, LanePart{LanePartKind::Master, 0}, 2};
        dev::show_device_editor(ui, kind, *shared, changes, context);
        for (const auto& c : changes) {
            shared->set_value(c.param, c.value);
            all.push_back(c);
        }
        widgets = ui.ctx().described();
    }

    std::optional<gui::Rect> rect_of(std::string_view label) const {
        for (const auto& w : widgets)
            if (w.label == label) return w.rect;
        return std::nullopt;
    }
    std::vector<dev::ParamChange> changes_of(std::uint32_t param) const {
        std::vector<dev::ParamChange> out;
        for (const auto& c : all)
            if (c.param == param) out.push_back(c);
        return out;
    }
};

gui::Pos2 at_height(gui::Rect cell, float share) {
    return {cell.center().x, cell.max.y - share * cell.height()};
}

}  // namespace

TEST(DeviceEditorUi, PaintedGateStepsStayWithTheCellTheDragStartedIn) {
    ks_test::UiFixture ui({900.0f, 700.0f});
    Editor e(DeviceKind::Gate);
    auto draw = [&](gui::Ui& u) { e(u); };
    ui.frame(draw);
    const auto step3 = e.rect_of("Step 3");
    const auto step5 = e.rect_of("Step 5");
    ASSERT_TRUE(step3 && step5);
    EXPECT_FLOAT_EQ(step3->height(), 60.0f);
    EXPECT_FLOAT_EQ(step3->width(), (600.0f - 24.0f) / 16.0f - 4.0f);

    ui.press_and_carry(at_height(*step3, 0.75f), at_height(*step5, 0.25f), draw);
    ui.release();
    ui.frame(draw);
    for (const auto& c : e.all) EXPECT_EQ(c.param, 15u + 2u) << "only step 3 changes";
    ASSERT_FALSE(e.all.empty());
    EXPECT_NEAR(e.all.front().value, 0.75f, 0.02f);
    EXPECT_NEAR(e.shared->value(17), 0.25f, 0.02f);

    // A click low in its cell (under 8 %) empties step 6.
    e.all.clear();
    ui.click(at_height(*e.rect_of("Step 6"), 0.05f), draw);
    ASSERT_FALSE(e.changes_of(20).empty());
    EXPECT_FLOAT_EQ(e.shared->value(20), 0.0f);

    // Every step and section control is offered to MIDI learn as a parameter.
    std::size_t steps = 0;
    for (const auto& l : e.learnable)
        if (l.target.kind == MidiTargetKind::Param && l.target.value >= 15) ++steps;
    EXPECT_EQ(steps, 16u);
}

TEST(DeviceEditorUi, TheRepeatPadHoldsLatchesAndLeavesAMidiRepeatAlone) {
    ks_test::UiFixture ui({900.0f, 700.0f});
    Editor e(DeviceKind::Repeat);
    auto draw = [&](gui::Ui& u) { e(u); };
    ui.frame(draw);
    const auto pad = e.rect_of("REPEAT");
    ASSERT_TRUE(pad);
    EXPECT_FLOAT_EQ(pad->height(), 50.0f);
    EXPECT_FLOAT_EQ(pad->width(), 180.0f);

    ui.pause(draw);
    ui.move_to(pad->center());
    ui.frame(draw);
    ui.press();
    ui.frames(10, draw);
    ASSERT_EQ(e.changes_of(0).size(), 1u);
    EXPECT_FLOAT_EQ(e.shared->value(0), 1.0f);
    ui.release();
    ui.frames(3, draw);
    ASSERT_EQ(e.changes_of(0).size(), 2u);
    EXPECT_FLOAT_EQ(e.shared->value(0), 0.0f);

    // Shift-click latches: it stays on after the release and through a
    // plain click, and the next Shift-click turns it off.
    e.all.clear();
    ui.shift(true);
    ui.click(pad->center(), draw);
    ui.shift(false);
    ui.frames(3, draw);
    EXPECT_FLOAT_EQ(e.shared->value(0), 1.0f);
    ui.click(pad->center(), draw);
    EXPECT_FLOAT_EQ(e.shared->value(0), 1.0f);
    EXPECT_EQ(e.changes_of(0).size(), 1u);
    ui.shift(true);
    ui.click(pad->center(), draw);
    ui.shift(false);
    EXPECT_FLOAT_EQ(e.shared->value(0), 0.0f);

    // A repeat started by a MIDI control stays on while the panel is open,
    // with the pointer away or resting over the pad.
    e.all.clear();
    e.shared->set_value(0, 1.0f);
    ui.leave();
    ui.frames(5, draw);
    ui.move_to(pad->center());
    ui.frames(5, draw);
    EXPECT_TRUE(e.all.empty());
    EXPECT_FLOAT_EQ(e.shared->value(0), 1.0f);

    bool pad_learns = false;
    for (const auto& l : e.learnable)
        pad_learns |= l.target.kind == MidiTargetKind::ParamPress && l.target.value == 0 &&
                      l.target.index == 2;
    EXPECT_TRUE(pad_learns);
}

TEST(DeviceEditorUi, AChoiceIsPickedFromItsMenu) {
    ks_test::UiFixture ui({900.0f, 700.0f});
    Editor e(DeviceKind::Distortion);
    auto draw = [&](gui::Ui& u) { e(u); };
    ui.frame(draw);
    const auto type = e.rect_of("Type");
    ASSERT_TRUE(type);
    EXPECT_FLOAT_EQ(type->height(), 24.0f);
    ui.click(type->center(), draw);
    ui.frame(draw);
    const auto fuzz = e.rect_of("Fuzz");
    ASSERT_TRUE(fuzz) << "the menu lists the choices";
    ui.click(fuzz->center(), draw);
    ui.frame(draw);
    ASSERT_EQ(e.changes_of(1).size(), 1u);
    EXPECT_FLOAT_EQ(e.changes_of(1)[0].value, 2.0f / 7.0f);
    EXPECT_FALSE(e.rect_of("Fuzz")) << "the pick closes the menu";
}

TEST(DeviceEditorUi, ADoubleClickResetsAKnobToItsDefault) {
    ks_test::UiFixture ui({900.0f, 700.0f});
    Editor e(DeviceKind::Distortion);
    e.shared->set_value(2, 0.9f);
    auto draw = [&](gui::Ui& u) { e(u); };
    ui.frame(draw);
    const auto tight = e.rect_of("TIGHT");
    ASSERT_TRUE(tight);
    ui.pause(draw);
    ui.move_to(tight->center());
    ui.frame(draw);
    for (int i = 0; i < 2; ++i) {
        ui.press();
        ui.frame(draw);
        ui.release();
        ui.frame(draw);
    }
    EXPECT_NEAR(e.shared->value(2), 0.3845f, 1e-4f);
}

TEST(DeviceEditorUi, TheLooperButtonsGoBesideTheDisplayFrom620Points) {
    for (const float width : {619.0f, 620.0f}) {
        ks_test::UiFixture ui({1000.0f, 800.0f});
        Editor e(DeviceKind::Voice);
        e.width = width;
        auto draw = [&](gui::Ui& u) { e(u); };
        ui.frame(draw);
        const auto rec = e.rect_of("REC");
        const auto stop = e.rect_of("STOP");
        ASSERT_TRUE(rec && stop) << width;
        EXPECT_FLOAT_EQ(rec->width(), 120.0f);
        EXPECT_FLOAT_EQ(stop->width(), 86.0f);
        if (width < 620.0f) {
            EXPECT_LT(rec->min.x, 20.0f) << "under the display";
        } else {
            EXPECT_FLOAT_EQ(rec->min.x, 12.0f + 250.0f + 40.0f) << "right of the display";
        }
        // A click on REC records 1 for Rec / Play.
        ui.click(rec->center(), draw);
        ASSERT_EQ(e.changes_of(0).size(), 1u);
        EXPECT_FLOAT_EQ(e.changes_of(0)[0].value, 1.0f);
    }
}

// Colours reach the painter premultiplied: the gate's steps between the
// beats draw its cyan at three quarters, not pure cyan, and a repeat held
// on by MIDI draws the pad's amber at half.
TEST(DeviceEditorUi, DimmedStepsAndTheHeldPadDrawTheirOwnColourSeeThrough) {
    ks_test::UiFixture ui({900.0f, 700.0f});
    Editor gate(DeviceKind::Gate);
    const auto specs = ks_devices::param_specs(DeviceKind::Gate);
    std::size_t first = 0;
    while (first < specs.size() && specs[first].group != "STEPS") ++first;
    ASSERT_LT(first, specs.size());
    for (std::size_t i = 0; i < 16; ++i) gate.shared->set_value(static_cast<std::uint32_t>(first + i), 1.0f);
    ui.frame([&](gui::Ui& u) { gate(u); });
    EXPECT_GT(ui.vertices_in_colour(IM_COL32(0, 204, 255, 191)), 0);
    EXPECT_EQ(ui.vertices_in_colour(IM_COL32(0, 255, 255, 191)), 0);

    Editor repeat(DeviceKind::Repeat);
    repeat.shared->set_value(0, 1.0f);
    ui.frame([&](gui::Ui& u) { repeat(u); });
    EXPECT_GT(ui.vertices_in_colour(IM_COL32(255, 193, 78, 128)), 0);
    EXPECT_EQ(ui.vertices_in_colour(IM_COL32(255, 255, 154, 128)), 0);
}
