// The real program under a private X server, driven with xdotool as a
// person would: F1 opens the keyboard shortcuts list, Escape closes it; a
// click on the main bar's About button opens the About window. The
// screenshots are kept beside the test binary for a look.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include "common/dbus_session.hpp"
#include "common/test_env.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "platform/process/spawn.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "common/wait_until.hpp"
#include "x_windows.hpp"

namespace {

namespace fs = std::filesystem;
using ks_platform::window::Image;

using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::xdotool;
using ks_test::program::PROGRAM;
using ks_test::program::Running;

// The share of pixels in the middle of the window (where the modal sits)
// that differ from the same pixels of `before`.
double changed_middle(const Image& before, const Image& now) {
    if (now.rgba.empty() || now.width != before.width || now.height != before.height) return 0.0;
    std::size_t changed = 0;
    std::size_t all = 0;
    for (int y = now.height / 2 - 150; y < now.height / 2 + 150; ++y)
        for (int x = now.width / 2 - 200; x < now.width / 2 + 200; ++x) {
            const std::uint8_t* a = before.pixel(x, y);
            const std::uint8_t* b = now.pixel(x, y);
            ++all;
            if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) ++changed;
        }
    return static_cast<double>(changed) / static_cast<double>(all);
}

// The darkened backdrop of a modal window: the four corners of the panels
// above the main bar are darker than in `before`.
bool darkened(const Image& before, const Image& now) {
    if (now.rgba.empty() || now.width != before.width || now.height != before.height) return false;
    const int points[4][2] = {{8, 8}, {now.width - 8, 8}, {8, now.height - 40},
                              {now.width - 8, now.height - 40}};
    for (const auto& [x, y] : points) {
        const std::uint8_t* a = before.pixel(x, y);
        const std::uint8_t* b = now.pixel(x, y);
        if (!(5 * (b[0] + b[1] + b[2]) < 4 * (a[0] + a[1] + a[2]))) return false;
    }
    return true;
}

// Rows of the picture with at least `least` pixels in the columns [x0, x1)
// that stand out from the row's pixel in column `ground_x` (text, lines,
// pictures over a plain ground).
int inked_rows(const Image& image, int x0, int x1, int ground_x, int least) {
    int rows = 0;
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* g = image.pixel(ground_x, y);
        int ink = 0;
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            if (std::abs(p[0] - g[0]) + std::abs(p[1] - g[1]) + std::abs(p[2] - g[2]) > 60) ++ink;
        }
        if (ink >= least) ++rows;
    }
    return rows;
}

void save(const Image& shot, const char* name) {
    ASSERT_TRUE(ks_platform::window::write_png(shot, ks_test::binary_dir() / name));
}

TEST(ProgramDialogs, F1ShowsTheShortcutsListAndEscapeClosesIt) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    Running app(x.display());
    ASSERT_TRUE(app.ok());
    // The window as it is before any key.
    const Image before = app.first;
    const ks_test::XDisplay& d = app.d;
    const unsigned long w = app.w;
    Image shot;

    ASSERT_EQ(xdotool({"windowfocus", "--sync", std::to_string(w)}), 0);
    ASSERT_EQ(xdotool({"key", "F1"}), 0);
    // The list over its darkened backdrop.
    EXPECT_TRUE(ks_test::wait_until([&] { return darkened(before, shot = d.picture(w)); }, PATIENCE));
    EXPECT_GT(changed_middle(before, shot), 0.1);
    save(shot, "program_shortcuts_open.png");

    // The last rows, scrolled into view with the wheel over the list.
    ASSERT_EQ(xdotool({"mousemove", "--window", std::to_string(w), std::to_string(shot.width / 2),
                       std::to_string(shot.height / 2)}),
              0);
    ASSERT_EQ(xdotool({"click", "--repeat", "15", "5"}), 0);
    const Image top = shot;
    EXPECT_TRUE(ks_test::wait_until(
        [&] { return changed_middle(top, shot = d.picture(w)) > 0.01; }, PATIENCE));
    save(shot, "program_shortcuts_scrolled.png");

    ASSERT_EQ(xdotool({"key", "Escape"}), 0);
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            shot = d.picture(w);
            return !shot.rgba.empty() && changed_middle(before, shot) < 0.01;
        },
        PATIENCE));
    save(shot, "program_shortcuts_closed.png");

    EXPECT_TRUE(app.close());
}

TEST(ProgramDialogs, TheAboutButtonOpensTheAboutWindow) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    Running app(x.display());
    ASSERT_TRUE(app.ok());
    const Image before = app.first;
    save(before, "program_main_window.png");

    // The main bar along the bottom: its buttons at the right end stand out
    // from its ground; the window above it is the panels' plain ground.
    EXPECT_GT(inked_rows(before, before.width - 120, before.width - 4, before.width / 2, 2), 8);

    // The About button is the bar's rightmost.
    ASSERT_EQ(xdotool({"mousemove", "--window", std::to_string(app.w),
                       std::to_string(before.width - 16), std::to_string(before.height - 13)}),
              0);
    ASSERT_EQ(xdotool({"click", "1"}), 0);
    Image shot;
    EXPECT_TRUE(ks_test::wait_until([&] { return darkened(before, shot = app.d.picture(app.w)); },
                                    PATIENCE));
    save(shot, "program_about.png");

    // Over the darkened backdrop, the window in the middle holds the picture
    // and the text lines down its 460 points.
    EXPECT_GT(inked_rows(shot, shot.width / 2 - 226, shot.width / 2 + 226, shot.width / 2 - 234, 3),
              200);

    ASSERT_EQ(xdotool({"key", "Escape"}), 0);
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            shot = app.d.picture(app.w);
            return !shot.rgba.empty() && changed_middle(before, shot) < 0.01;
        },
        PATIENCE));
    EXPECT_TRUE(app.close());
}

}  // namespace

// Ctrl+, opens the settings' Updates page: the running version, the
// automatic-update switches and the source field over a darkened backdrop;
// Escape closes it.
TEST(ProgramDialogs, CtrlCommaOpensTheUpdatesSettings) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    Running app(x.display());
    ASSERT_TRUE(app.ok());
    const Image before = app.first;
    const ks_test::XDisplay& d = app.d;
    const unsigned long w = app.w;
    Image shot;

    ASSERT_EQ(xdotool({"windowfocus", "--sync", std::to_string(w)}), 0);
    ASSERT_EQ(xdotool({"key", "ctrl+comma"}), 0);
    EXPECT_TRUE(ks_test::wait_until([&] { return darkened(before, shot = d.picture(w)); }, PATIENCE));
    EXPECT_GT(changed_middle(before, shot), 0.1);
    save(shot, "program_updates_settings.png");

    ASSERT_EQ(xdotool({"key", "Escape"}), 0);
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            shot = d.picture(w);
            return !shot.rgba.empty() && changed_middle(before, shot) < 0.01;
        },
        PATIENCE));
    EXPECT_TRUE(app.close());
}
