// The notice stack drawn in a real window (a private X server, Mesa's
// software OpenGL) with the program's fonts and palette: three notices in
// the bottom-right corner, the newest nearest it, the rest of the window
// untouched. The screenshot is kept as notice_stack.png in the tests'
// build folder.

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/app/app.hpp"
#include "app/ui/notices.hpp"
#include "app/ui/playlist/panel.hpp"
#include "app/ui/status_bar.hpp"
#include "app/ui/theme/fonts.hpp"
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
namespace theme = kestruneplayer::ui::theme;

// Rows of the picture (from the top) that hold a pixel differing from the
// background in the columns [x0, x1).
std::vector<int> inked_rows(const win::Image& image, int x0, int x1) {
    const std::uint8_t* bg = image.pixel(1, 1);
    std::vector<int> rows;
    for (int y = 0; y < image.height; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            if (std::abs(p[0] - bg[0]) + std::abs(p[1] - bg[1]) + std::abs(p[2] - bg[2]) > 30) {
                rows.push_back(y);
                break;
            }
        }
    return rows;
}

TEST(NoticeStack, DrawsInTheBottomRightCorner) {
    ks_test::Xvfb x(1024, 600);
    ASSERT_TRUE(x.ok()) << x.error();
    ks_test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "data");
    gui::Context ctx;
    auto window = ks_test::app::midnight_window(ctx, "ks notice test", 800, 400);
    ASSERT_TRUE(window) << window.error();

    kestruneplayer::App app{ks_core::AppDirs(dir.path())};
    kestruneplayer::push_toast(app, "Exported 12 tracks to “Friday set”");
    kestruneplayer::push_error_toast(app, "Can't play “Intro.flac”: the file is not there");
    kestruneplayer::Toast& saved = app.toast_list.emplace_back();
    saved.text = "Loop saved as loop-128bpm.wav";
    saved.path = dir.path() / "loop-128bpm.wav";

    std::optional<win::Image> shot;
    const auto frame = [&](gui::Context& c) { kestruneplayer::ui::dock::show_toasts(app, c); };
    // The stack sizes itself over the first frames.
    for (int i = 0; i < 3; ++i) ks_test::run_drawn(*(*window), frame);
    (*window)->request_screenshot([&](win::Image image) { shot = std::move(image); });
    ks_test::run_drawn(*(*window), frame);
    ASSERT_TRUE(shot);
    ASSERT_TRUE(win::write_png(*shot, ks_test::binary_dir() / "notice_stack.png"));
    ASSERT_EQ(app.toast_list.size(), 3u);

    // Ink in the right half, ending above the main bar and the playlist's
    // toolbar strip (less the space after the last notice), so that no
    // notice covers their buttons; none in the left half of the window.
    const auto right = inked_rows(*shot, shot->width / 2, shot->width - 12);
    ASSERT_FALSE(right.empty());
    const float above = kestruneplayer::ui::MAIN_BAR_HEIGHT +
                        kestruneplayer::ui::playlist::TOOLBAR_BAR_HEIGHT + kestruneplayer::ui::NOTICES_GAP;
    EXPECT_NEAR(right.back(), shot->height - static_cast<int>(above) - 4 - 1, 2);
    EXPECT_GT(right.back() - right.front(), 3 * 20);  // three notices, one above the other
    EXPECT_TRUE(inked_rows(*shot, 0, shot->width / 2).empty());
}

}  // namespace
