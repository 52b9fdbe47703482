#pragma once
// Pictures of the real program once it holds still, and a click as a hand
// makes it, for tests that look at a window after each step; and where the
// settings window's list of sections has each row.

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "app/ui/dialogs/settings_window.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "program_look.hpp"
#include "common/wait_until.hpp"

namespace ks_test::program {

// The pixels that differ between two pictures; all of them when the sizes
// differ.
inline long long all_differing(const ks_platform::window::Image& a, const ks_platform::window::Image& b) {
    if (a.rgba.empty() || a.width != b.width || a.height != b.height) return static_cast<long long>(b.width) * b.height + 1;
    return differing(a, b, 0, 0, a.width, a.height);
}

// The picture once the window holds still: the same over a quarter of a
// second.
inline ks_platform::window::Image still_picture(const Running& app) {
    ks_platform::window::Image last = app.d.picture(app.w);
    ks_platform::window::Image now;
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            now = app.d.picture(app.w);
            const bool still = all_differing(last, now) == 0;
            last = now;
            return still;
        },
        PATIENCE));
    return now;
}

// The pointer goes to (x, y) and rests there (whatever its hovering shows),
// then clicks; returns once the window has answered (it changed), for a
// caller that waits for the picture it wants in its own way.
inline void click_and_see_change(const Running& app, int x, int y) {
    // The pointer comes over from the middle of the window in a few steps,
    // as a hand moves it.
    const int from_x = app.first.width / 2;
    const int from_y = app.first.height / 2;
    for (int step = 0; step <= 4; ++step) {
        EXPECT_EQ(xdotool({"mousemove", "--window", std::to_string(app.w),
                           std::to_string(from_x + (x - from_x) * step / 4),
                           std::to_string(from_y + (y - from_y) * step / 4)}),
                  0);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    const ks_platform::window::Image before = still_picture(app);
    // The button is held a moment, as a hand does: a frame sees it down.
    EXPECT_EQ(xdotool({"mousedown", "1"}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(xdotool({"mouseup", "1"}), 0);
    EXPECT_TRUE(ks_test::wait_until([&] { return all_differing(before, app.d.picture(app.w)) > 0; }, PATIENCE))
        << "nothing changed after a click at " << x << ", " << y;
}

// A click as click_and_see_change makes it; the picture once the window
// holds still after it.
inline ks_platform::window::Image click_and_wait(const Running& app, int x, int y) {
    click_and_see_change(app, x, y);
    return still_picture(app);
}

// The middle of the settings window's row of `section` in a window of
// `width` × `height`.
inline std::pair<int, int> section_row(kestruneplayer::ui::dialogs::SettingsSection section, int width, int height) {
    namespace dlg = kestruneplayer::ui::dialogs;
    const dlg::SettingsLayout l = dlg::settings_layout(static_cast<float>(height));
    const float y = l.rows_top + static_cast<float>(section) * l.row_step + l.row_height / 2;
    return {(width - 860) / 2 + 10 + 89, static_cast<int>(y)};
}

}  // namespace ks_test::program
