// The whole frame drawn in a real window (a private X server, Mesa's
// software OpenGL) with the program's fonts and palette: the main bar, the
// player, the playlist's place and two side panels with stand-in contents;
// then, with the pointer button held down over the window by xdotool while
// a panel is dragged, the docking targets over the dock area. The
// screenshots are kept as frame_panels.png and frame_dock_targets.png in
// the tests' build folder.

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/test_window.hpp"
#include "app/app/app.hpp"
#include "app/chat/chat_side.hpp"
#include "app/ui/views.hpp"
#include "app/ui/frame/frame.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/palette.hpp"
#include "common/test_env.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "platform/gui/context.hpp"
#include "platform/process/spawn.hpp"
#include "platform/window/window.hpp"
#include "common/wait_until.hpp"
#include "x_windows.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace win = ks_platform::window;
namespace theme = kestruneplayer::ui::theme;
namespace frame = kestruneplayer::ui::frame;
namespace dock = kestruneplayer::ui::dock;
using kestruneplayer::App;

constexpr int WIDTH = 1280;
constexpr int HEIGHT = 800;
constexpr std::chrono::seconds PATIENCE{60};

// The share of pixels in `r` that differ from `c` by more than a faint tint.
double share_unlike(const win::Image& image, gui::Rect r, gui::Colour c) {
    std::size_t unlike = 0;
    std::size_t all = 0;
    for (int y = static_cast<int>(r.min.y); y < static_cast<int>(r.max.y); ++y)
        for (int x = static_cast<int>(r.min.x); x < static_cast<int>(r.max.x); ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            ++all;
            if (std::abs(p[0] - c.r) + std::abs(p[1] - c.g) + std::abs(p[2] - c.b) > 24) ++unlike;
        }
    return all == 0 ? 0.0 : static_cast<double>(unlike) / static_cast<double>(all);
}

// The share of pixels in `r` that changed between the two pictures.
double share_changed(const win::Image& a, const win::Image& b, gui::Rect r) {
    std::size_t changed = 0;
    std::size_t all = 0;
    for (int y = static_cast<int>(r.min.y); y < static_cast<int>(r.max.y); ++y)
        for (int x = static_cast<int>(r.min.x); x < static_cast<int>(r.max.x); ++x) {
            const std::uint8_t* p = a.pixel(x, y);
            const std::uint8_t* q = b.pixel(x, y);
            ++all;
            if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]) ++changed;
        }
    return all == 0 ? 0.0 : static_cast<double>(changed) / static_cast<double>(all);
}

int xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto status = ks_platform::process::run(argv, PATIENCE);
    return status ? *status : -1;
}

void lines(const std::vector<const char*>& texts) {
    for (const char* t : texts) ImGui::TextUnformatted(t);
}

TEST(FrameRender, SidePanelsAndDockingTargets) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    ks_test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "data");
    gui::Context ctx;
    win::WindowOptions options;
    options.title = "ks frame test";
    options.width = WIDTH;
    options.height = HEIGHT;
    options.min_width = 960;
    options.min_height = 600;
    auto window = win::Window::open(ctx, options);
    ASSERT_TRUE(window) << window.error();
    const theme::Palette pal = theme::midnight();
    theme::install_palette(ctx, pal);
    theme::install_fonts(ctx, std::nullopt, false);

    App app{ks_core::AppDirs(dir.path())};
    app.settings.ui.chat_panel = true;
    app.settings.ui.chat_width = 300;
    app.chat->shown.emplace(false, "k", 0, std::vector<kestruneplayer::chat::ChatEntry>{});
    app.settings.ui.lyrics_panel = true;
    app.settings.ui.lyrics_width = 260;
    // Stand-ins for the views the frame places.
    frame::FrameContents contents;
    contents.player = [](App&, gui::Ui&) { lines({"Player", "Intro.flac  ·  124 BPM"}); };
    contents.dock.playlist = [](App&, gui::Ui&) {
        lines({"#  Title", "1  Intro", "2  Sunrise", "3  Late walk"});
    };
    contents.dock.chat = [](App&, gui::Ui&) {
        lines({"Chat", "ana: next one is great", "bo: ok"});
    };
    contents.dock.lyrics = [](App&, gui::Ui&) { lines({"Lyrics", "first line", "second line"}); };

    bool button_down = false;
    const auto draw = [&](gui::Context& c) {
        button_down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
        (void)frame::draw_frame(app, c, {.viewport = {.inner = {WIDTH, HEIGHT}}}, contents);
    };
    const auto shoot = [&] {
        std::optional<win::Image> shot;
        (*window)->request_screenshot([&](win::Image image) { shot = std::move(image); });
        ks_test::run_drawn(*(*window), draw);
        return shot;
    };
    for (int i = 0; i < 3; ++i) ks_test::run_drawn(*(*window), draw);
    const std::optional<win::Image> panels = shoot();
    ASSERT_TRUE(panels);
    ASSERT_TRUE(win::write_png(*panels, ks_test::binary_dir() / "frame_panels.png"));
    ASSERT_EQ(panels->width, WIDTH);

    // Below the player, the chat panel at the right edge, the lyrics inside
    // it, both with their text; the bar along the bottom with its buttons.
    const float bar_top = HEIGHT - 26.0f;
    const gui::Rect area = kestruneplayer::ui::views(app).frame_state.dock_area;
    EXPECT_EQ(area.max.y, bar_top);
    EXPECT_GT(area.min.y, 200.0f);
    const gui::Rect chat{{WIDTH - 300.0f, area.min.y}, {WIDTH, bar_top}};
    const gui::Rect lyrics{{WIDTH - 560.0f, area.min.y}, {WIDTH - 300.0f, bar_top}};
    EXPECT_GT(share_unlike(*panels, chat.shrink(8.0f), pal.panel), 0.005);
    EXPECT_LT(share_unlike(*panels, chat.shrink(8.0f), pal.panel), 0.1);
    EXPECT_GT(share_unlike(*panels, lyrics.shrink(12.0f), pal.panel), 0.005);
    EXPECT_GT(
        share_unlike(*panels, {{WIDTH - 200.0f, bar_top + 2.0f}, {WIDTH, HEIGHT - 2.0f}}, pal.bg),
        0.02);
    EXPECT_EQ(kestruneplayer::ui::views(app).frame_state.central_rect.max.x, WIDTH - 560.0f);

    // A panel is dragged: the pointer button goes down over the playlist's
    // place and stays down while the targets show.
    ks_test::XDisplay d(x.display());
    ASSERT_TRUE(d.ok());
    const unsigned long w = d.find_window("ks frame test");
    ASSERT_NE(w, 0u);
    ASSERT_EQ(xdotool({"mousemove", "--window", std::to_string(w), "300", "500"}), 0);
    ASSERT_EQ(xdotool({"mousedown", "1"}), 0);
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            ks_test::run_drawn(*(*window), draw);
            return button_down;
        },
        PATIENCE));
    kestruneplayer::ui::views(app).frame_state.dragged_panel = dock::DockPanel::Devices;
    ks_test::run_drawn(*(*window), draw);
    const std::optional<win::Image> targets = shoot();
    ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
    ASSERT_TRUE(targets);
    ASSERT_TRUE(
        win::write_png(*targets, ks_test::binary_dir() / "frame_dock_targets.png"));

    // Both targets tint the dock area they cover; the bar stays as it was.
    const float side = area.max.x - std::min(area.width() * 0.5f, 380.0f);
    const float top = area.min.y + 20.0f;
    const float bottom = area.max.y - 20.0f;
    EXPECT_GT(share_changed(*panels, *targets, {{area.min.x + 20.0f, top}, {side - 30.0f, bottom}}),
              0.8);
    EXPECT_GT(share_changed(*panels, *targets, {{side + 20.0f, top}, {area.max.x - 20.0f, bottom}}),
              0.8);
    EXPECT_EQ(share_changed(*panels, *targets, {{0, bar_top + 1}, {WIDTH, HEIGHT}}), 0.0);

    // The button let go, the drag ends and the targets go.
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            ks_test::run_drawn(*(*window), draw);
            return !kestruneplayer::ui::views(app).frame_state.dragged_panel;
        },
        PATIENCE));
}

}  // namespace
