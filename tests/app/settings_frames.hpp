#pragma once
// Headless frames of the settings window over an application object without
// a window: the device hosts it asks have no device, widgets are found by
// the label they describe and clicked with the pointer, and the theme the
// tests installed goes back to Midnight.

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "app/app/app.hpp"
#include "app/ui/dialog_slot.hpp"
#include "app/ui/dialog_windows.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/views.hpp"
#include "app_fixture.hpp"
#include "common/ui_fixture.hpp"
#include "platform/fake_audio_host.hpp"

namespace ks_test::settings_frames {

namespace gui = ks_platform::gui;
namespace dlg = kestruneplayer::ui::dialogs;

class SettingsFrames : public ::testing::Test {
  protected:
    SettingsFrames() {
        // The device hosts the window asks: none has a device.
        auto& hosts = kestruneplayer::ui::views(*world_.app).device_hosts;
        hosts.shared = std::make_shared<ks_platform::audio::FakeHost>("fake");
        hosts.multi = std::make_shared<ks_platform::audio::FakeHost>("multi");
    }

    kestruneplayer::App& app() { return *world_.app; }
    void draw() { kestruneplayer::ui::show_dialog(app(), ui_.ctx()); }
    void frame() {
        ui_.frame([&](gui::Ui&) { draw(); });
    }
    // The first widget of the frame with this label.
    const gui::WidgetInfo* find(std::string_view label) {
        for (const auto& w : ui_.ctx().described())
            if (w.label == label) return &w;
        return nullptr;
    }
    void click(std::string_view label) {
        frame();
        frame();
        const gui::WidgetInfo* w = find(label);
        ASSERT_TRUE(w) << label;
        ui_.click({(w->rect.min.x + w->rect.max.x) / 2, (w->rect.min.y + w->rect.max.y) / 2},
                  [&](gui::Ui&) { draw(); });
    }
    dlg::SettingsWindow* window() { return dlg::open_settings_window(app()); }
    void open(dlg::SettingsSection section) {
        dlg::open_settings_at(app(), section);
        frame();
        frame();
    }
    // The widget of this kind with this label.
    const gui::WidgetInfo* find_kind(gui::WidgetKind kind, std::string_view label) {
        for (const auto& w : ui_.ctx().described())
            if (w.kind == kind && w.label == label) return &w;
        return nullptr;
    }
    static gui::Pos2 centre(const gui::WidgetInfo& w) {
        return {(w.rect.min.x + w.rect.max.x) / 2, (w.rect.min.y + w.rect.max.y) / 2};
    }
    // Scrolls the page until `label` stands well inside it, then clicks it.
    void click_below(std::string_view label) {
        for (float offset = 0.0f; offset < 4000.0f; offset += 80.0f) {
            window()->scroll_to = offset;
            frame();
            frame();
            const gui::WidgetInfo* w = find(label);
            if (!w) continue;
            const float y = (w->rect.min.y + w->rect.max.y) / 2;
            if (y > 230.0f && y < 660.0f) break;
        }
        click(label);
    }

    // Scrolls the page to its end (its height is known from the frame
    // before the one that scrolls).
    void scroll_to_end() {
        window()->scroll_to = 100000.0f;
        frame();
        frame();
    }

    ~SettingsFrames() override {
        kestruneplayer::ui::theme::install_palette(ui_.ctx(), kestruneplayer::ui::theme::midnight());
    }

    ks_test::app::AppWorld world_;
    ks_test::UiFixture ui_{{1440.0f, 880.0f}};
};

}  // namespace ks_test::settings_frames
