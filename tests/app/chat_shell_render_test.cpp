// The whole chat panel drawn in a real window (a private X server, Mesa's
// software OpenGL) with the program's fonts and palette: the age check of a
// listener, then the host's chat wide (people at the side, a private tab,
// the shares button) and narrow, and a private conversation. The
// screenshots are kept as chat_panel_*.png in the tests' build folder; the
// checks look for the panel's own parts where they must be.

#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

#include "app/app/app.hpp"
#include "app/chat/chat_side.hpp"
#include "app/ui/chat/chat_panel.hpp"
#include "app/ui/theme/palette.hpp"
#include "common/test_env.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "platform/gui/context.hpp"
#include "platform/window/window.hpp"
#include "render_window.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace win = ks_platform::window;
namespace kc = kestruneplayer::chat;
namespace uc = kestruneplayer::ui::chat;
using kestruneplayer::App;
using ks_stream::chat::Person;

// Frames of the panel in a `width` × 600 area at the window's left, the
// last one kept.
std::optional<win::Image> shoot(win::Window& window, App& app, float width) {
    std::optional<win::Image> shot;
    const auto frame = [&](gui::Context&) {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({width, 600.0f});
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
        ImGui::Begin("##chat-panel-test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::PopStyleVar();
        gui::Ui ui;
        uc::chat_panel(app, ui);
        ImGui::End();
    };
    for (int i = 0; i < 5; ++i) ks_test::run_drawn(window, frame);
    window.request_screenshot([&](win::Image image) { shot = std::move(image); });
    ks_test::run_drawn(window, frame);
    return shot;
}

// How many pixels of a row differ from the panel's background.
int inked(const win::Image& shot, int y, int x0, int x1) {
    const auto* bg = shot.pixel(x1 - 2, 300);
    int n = 0;
    for (int x = x0; x < x1; ++x) {
        const auto* p = shot.pixel(x, y);
        n += p[0] != bg[0] || p[1] != bg[1] || p[2] != bg[2];
    }
    return n;
}

int accent_pixels(const win::Image& shot, gui::Rect box) {
    const gui::Colour a = kestruneplayer::ui::theme::midnight().accent;
    int n = 0;
    for (int y = static_cast<int>(box.min.y); y < static_cast<int>(box.max.y); ++y)
        for (int x = static_cast<int>(box.min.x); x < static_cast<int>(box.max.x); ++x) {
            const auto* p = shot.pixel(x, y);
            n += std::abs(p[0] - a.r) < 6 && std::abs(p[1] - a.g) < 6 && std::abs(p[2] - a.b) < 6;
        }
    return n;
}

TEST(ChatShellRender, TheAgeCheckThenTheHostsChatWideAndNarrow) {
    ks_test::Xvfb x(1024, 768);
    ASSERT_TRUE(x.ok()) << x.error();
    gui::Context ctx;
    auto window = ks_test::app::midnight_window(ctx, "ks chat panel test", 900, 640);
    ASSERT_TRUE(window) << window.error();
    win::Window* w = window->get();
    ks_test::TempDir dir;

    {
        App app{ks_core::AppDirs(dir.path())};
        app.chat->shown.emplace(true, "http://radio.example/radio/?c=A", 5, std::vector<kc::ChatEntry>{});
        const auto shot = shoot(*w, app, 420.0f);
        ASSERT_TRUE(shot);
        ASSERT_TRUE(win::write_png(*shot, ks_test::binary_dir() / "chat_panel_age.png"));
        // The badge at the bar's left, in the accent.
        EXPECT_GT(accent_pixels(*shot, {{8, 6}, {60, 32}}), 100) << "the Chat badge";
        // The heading, the paragraphs, the three drop-downs and Continue.
        int rows = 0;
        for (int y = 50; y < 320; ++y) rows += inked(*shot, y, 12, 400) > 3;
        EXPECT_GT(rows, 90) << "the age check's lines";
        EXPECT_GT(accent_pixels(*shot, {{12, 150}, {200, 330}}), 2000) << "the accent Continue button";
    }

    App app{ks_core::AppDirs(dir.path())};
    app.settings.radio.chat_age = ks_core::settings::ChatAge::Adult;
    app.settings.ui.chat_people = true;
    app.chat->shown.emplace(false, "http://radio.example/radio/?c=B", 0, std::vector<kc::ChatEntry>{});
    kc::Chat& chat = *app.chat->shown;
    chat.host_person = Person{0, "Night Owl FM", 12, chat.keyring.public_key_text(), false, false};
    chat.people = {Person{4, "ana", 3, {}, false, false}, Person{9, "bo", 30, {}, true, false}};
    kc::ChatEntry said;
    said.id = 1;
    said.from = 4;
    said.nick = "ana";
    said.text = "Hello everyone! What a set tonight.";
    said.at = 1'750'000'000'000;
    chat.push_entry(said, true);
    kc::ChatEntry priv = said;
    priv.id.reset();
    priv.text = "psst";
    priv.with.emplace(9, "bo");
    chat.push_entry(priv, true);
    const auto wide = shoot(*w, app, 620.0f);
    ASSERT_TRUE(wide);
    ASSERT_TRUE(win::write_png(*wide, ks_test::binary_dir() / "chat_panel_wide.png"));
    // The people at the side: the 180-point panel holds ink, and so does
    // the centre's message.
    int side_rows = 0;
    for (int y = 50; y < 200; ++y) side_rows += inked(*wide, y, 620 - 172, 612) > 3;
    EXPECT_GT(side_rows, 20) << "the people list at the side";
    int centre_rows = 0;
    for (int y = 40; y < 120; ++y) centre_rows += inked(*wide, y, 8, 420) > 3;
    EXPECT_GT(centre_rows, 10) << "the message";

    const auto narrow = shoot(*w, app, 420.0f);
    ASSERT_TRUE(narrow);
    ASSERT_TRUE(win::write_png(*narrow, ks_test::binary_dir() / "chat_panel_narrow.png"));

    chat.switch_conversation(9);
    const auto pm = shoot(*w, app, 620.0f);
    ASSERT_TRUE(pm);
    ASSERT_TRUE(win::write_png(*pm, ks_test::binary_dir() / "chat_panel_private.png"));
}

}  // namespace
