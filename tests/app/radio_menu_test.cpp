// The main bar's Radio menu in headless frames: it opens above its button
// left of Settings, says what the station would be, and its entries act
// (without a radio server: the hint to name one, the refusal of a text
// that isn't a code).

#include <gtest/gtest.h>

#include <optional>

#include "app/app/app.hpp"
#include "app/radio/radio_side.hpp"
#include "app/ui/icon_button.hpp"
#include "app/ui/status_bar.hpp"
#include "common/test_env.hpp"
#include "common/ui_fixture.hpp"
#include "stream/radio/radio.hpp"

namespace {

namespace gui = ks_platform::gui;
using kestruneplayer::App;

struct BarRig {
    ks_test::TempDir dir;
    App app{ks_core::AppDirs(dir.path())};
    ks_test::UiFixture f{{1000.0f, 600.0f}};
    void draw(gui::Ui& u) {
        ImGui::SetCursorScreenPos({0.0f, 574.0f});
        ImGui::BeginChild("bar", {1000.0f, 26.0f});
        gui::Ui bar(u.ctx());
        (void)kestruneplayer::ui::show_status_bar(app, bar);
        ImGui::EndChild();
    }
    auto drawer() {
        return [this](gui::Ui& u) { draw(u); };
    }
    std::optional<gui::WidgetInfo> widget(std::string_view label) {
        for (const auto& w : f.ctx().described())
            if (w.label == label) return w;
        return std::nullopt;
    }
    void open_menu() {
        const float settings_w = kestruneplayer::ui::icon_button_width("Settings");
        const float radio_w = kestruneplayer::ui::icon_button_width("Radio");
        f.click({1000 - 26 - 4 - settings_w - 4 - radio_w / 2, 587}, drawer());
        f.frame(drawer());
    }
};

TEST(RadioMenu, OpensAboveItsButtonAndWithoutAServerHintsAtTheSettings) {
    BarRig rig;
    rig.app.settings.radio.name = "Attic FM";
    rig.open_menu();
    const auto on_air = rig.widget("Go on the air");
    ASSERT_TRUE(on_air) << "the menu offers to go on the air";
    EXPECT_LT(on_air->rect.max.y, 574.0f) << "the menu opens above the bar";
    ASSERT_TRUE(rig.widget("Listen by code"));
    ASSERT_TRUE(rig.widget("Look for stations"));
    EXPECT_FALSE(rig.widget("Stop listening"));

    rig.f.click(on_air->rect.center(), rig.drawer());
    EXPECT_FALSE(kestruneplayer::radio::on_the_air(*rig.app.radio));
    ASSERT_FALSE(rig.app.toast_list.empty());
    EXPECT_EQ(rig.app.toast_list.back().text,
              "Name a radio server in Settings → Radio to go on the air.");
    EXPECT_TRUE(rig.app.toast_list.back().error);
    EXPECT_TRUE(rig.app.settings.radio.code.empty());

    // A text that isn't a code is refused where it was typed.
    rig.open_menu();
    rig.app.radio->typed_code = "hello";
    const auto listen = rig.widget("Listen by code");
    ASSERT_TRUE(listen);
    rig.f.click(listen->rect.center(), rig.drawer());
    EXPECT_EQ(rig.app.toast_list.back().text,
              "That isn't a station code: it looks like G3F8X-1IA8G.");
    EXPECT_FALSE(rig.app.radio->listener);
    EXPECT_EQ(rig.app.radio->typed_code, "hello");
}

TEST(RadioMenu, LookForStationsKeepsTheMenuOpenForTheList) {
    BarRig rig;
    rig.open_menu();
    const auto look = rig.widget("Look for stations");
    ASSERT_TRUE(look);
    rig.f.click(look->rect.center(), rig.drawer());
    rig.f.frame(rig.drawer());
    EXPECT_TRUE(rig.widget("Listen by code")) << "the menu is still open where the list shows";
}

TEST(RadioMenu, AStationsLongTitleIsCutToOneLineAndTheMenuKeepsItsWidth) {
    BarRig rig;
    ks_stream::radio::StationInfo listed;
    listed.code = "G3F8X-1IA8G";
    listed.name = "Attic FM";
    listed.now = {"A title that goes on " + std::string(400, 'o') + "n", "Band"};
    listed.listeners = 3;
    ks_stream::radio::StationInfo plain;
    plain.code = "AAAAA-BBBBB";
    plain.name = "Short";
    rig.app.radio->stations = {listed, plain};
    rig.open_menu();
    std::optional<gui::WidgetInfo> entry;
    float widest = 0.0f;
    for (const auto& w : rig.f.ctx().described()) {
        if (w.label.starts_with("Attic FM")) entry = w;
        widest = std::max(widest, w.rect.width());
    }
    ASSERT_TRUE(entry) << "the station's entry";
    EXPECT_NE(entry->label.find("A title that goes on"), std::string::npos);
    EXPECT_NE(entry->label.find("\u2026 (3 listening)"), std::string::npos) << entry->label;
    EXPECT_LT(entry->rect.width(), 400.0f);
    EXPECT_LT(widest, 400.0f) << "no entry of the menu is wider than its texts";
    ASSERT_TRUE(rig.widget("Short (0 listening)")) << "a short one as it is";
}

TEST(RadioMenu, TheStatusItemShowsTheRadioOnlyWhileItRuns) {
    BarRig rig;
    EXPECT_FALSE(kestruneplayer::ui::status_inputs(rig.app).radio_text);
}

}  // namespace
