#pragma once
// A person at a real program with the radio: its window on an X server of
// its own, the main bar's Radio menu opened and its entries found by the
// bands that light up under the pointer, clicks and screenshots.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/radio/radio_side.hpp"
#include "app/ui/icon_button.hpp"
#include "app/ui/status_bar.hpp"
#include "app/ui/theme/fonts.hpp"
#include "common/test_paths.hpp"
#include "common/ui_fixture.hpp"
#include "core/text.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "program_look.hpp"
#include "radio_server_process.hpp"
#include "stream/radio/radio.hpp"
#include "common/wait_until.hpp"

namespace ks_test::program {

namespace radio_seat_detail {
namespace gui = ks_platform::gui;
using ks_platform::window::Image;
using namespace std::chrono_literals;
// The centres of the main bar's Radio button, right to left from About:
// the buttons' widths as the program measures them, with its fonts (those
// of the script `font_hint` names too) and its labels in the language
// this process has active.
inline float radio_button_x(int width, std::optional<std::string_view> font_hint = std::nullopt) {
    ks_test::UiFixture fixture;
    kestruneplayer::ui::theme::install_fonts(fixture.ctx(), font_hint, false);
    float radio = 0, settings = 0;
    fixture.frame([&](gui::Ui&) {
        settings = kestruneplayer::ui::icon_button_width(std::string(ks_core::text::translate("Settings")));
        radio = kestruneplayer::ui::icon_button_width(std::string(ks_core::text::translate("Radio")));
    });
    return static_cast<float>(width) - kestruneplayer::ui::ICON_BUTTON_WIDTH - 4.0f - settings -
           4.0f - radio / 2.0f;
}

// The box of what differs between two pictures in the lower right corner
// above the main bar, where the Radio menu opens (the player's readouts,
// meters and playing row above it move while a track plays).
inline std::optional<gui::Rect> changed_box(const Image& before, const Image& now, int bottom) {
    if (now.rgba.empty() || now.width != before.width || now.height != before.height)
        return std::nullopt;
    int lx = now.width, ly = bottom, hx = -1, hy = -1;
    for (int y = now.height * 11 / 20; y < std::min(bottom, now.height); ++y)
        for (int x = std::max(0, now.width - 520); x < now.width; ++x) {
            const std::uint8_t* a = before.pixel(x, y);
            const std::uint8_t* b = now.pixel(x, y);
            if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) continue;
            lx = std::min(lx, x), ly = std::min(ly, y), hx = std::max(hx, x), hy = std::max(hy, y);
        }
    if (hx < 0) return std::nullopt;
    return gui::Rect{{static_cast<float>(lx), static_cast<float>(ly)},
                     {static_cast<float>(hx + 1), static_cast<float>(hy + 1)}};
}

inline void keep(const Image& shot, const char* name) {
    ASSERT_TRUE(ks_platform::window::write_png(shot, ks_test::binary_dir() / name));
}

// One program with its window, as a person at it.
struct Seat {
    Running& run;
    std::string display;  // xdotool reaches this program's X server
    int width = 0;
    int height = 0;
    std::string w;
    // The script of the program's language, when its fonts hold one.
    std::optional<std::string> font_hint;
    Seat(Running& r, std::string d) : run(r), display(std::move(d)), w(std::to_string(r.w)) {
        width = r.first.width;
        height = r.first.height;
    }
    void here() const { ::setenv("DISPLAY", display.c_str(), 1); }
    void move(float x, float y) {
        here();
        EXPECT_EQ(xdotool({"mousemove", "--window", w, std::to_string(static_cast<int>(x)),
                           std::to_string(static_cast<int>(y))}),
                  0);
        std::this_thread::sleep_for(60ms);
    }
    void click(float x, float y) {
        move(x, y);
        here();
        EXPECT_EQ(xdotool({"mousedown", "1"}), 0);
        std::this_thread::sleep_for(120ms);
        EXPECT_EQ(xdotool({"mouseup", "1"}), 0);
        std::this_thread::sleep_for(120ms);
    }
    Image picture() { return run.d.picture(run.w); }
    int bar_top() const { return height - static_cast<int>(kestruneplayer::ui::MAIN_BAR_HEIGHT); }

    // Opens the Radio menu; its box.
    std::optional<gui::Rect> open_menu() {
        here();
        EXPECT_EQ(xdotool({"windowfocus", "--sync", w}), 0);
        move(static_cast<float>(width) / 2, static_cast<float>(height) / 2);
        const Image before = picture();
        click(radio_button_x(width, font_hint),
              static_cast<float>(height) - kestruneplayer::ui::MAIN_BAR_HEIGHT / 2);
        std::optional<gui::Rect> box;
        ks_test::wait_until(
            [&] {
                box = changed_box(before, picture(), bar_top() - 1);
                return box && box->height() > 60.0f;
            },
            PATIENCE);
        return box;
    }

    // Goes on the air from the Radio menu's first entry (`menu_shot`: the
    // open menu kept under that name); the station's code once the radio
    // server lists a station named `name`, empty when it doesn't.
    std::string go_on_air(const std::string& server, const std::string& name, const char* menu_shot = nullptr) {
        const auto menu = open_menu();
        if (!menu) return {};
        if (menu_shot) keep(picture(), menu_shot);
        const auto rows = entries(*menu);
        // Go on the air, Listen by code, Look for stations.
        if (rows.size() < 3) return {};
        click(menu->min.x + 30.0f, rows[0]);
        std::string code;
        ks_test::wait_until(
            [&] {
                const auto listed = ks_stream::radio::list_stations(*kestruneplayer::radio::web_http(), server);
                if (!listed || listed->empty() || (*listed)[0].name != name) return false;
                code = (*listed)[0].code;
                return true;
            },
            PATIENCE, ks_test::ASK_SERVER_EVERY);
        return code;
    }

    // Types `code` into the Radio menu's field and presses Enter
    // (`typed_shot`: the typed code kept under that name); false when the
    // menu didn't show.
    bool listen_by_code(const std::string& code, const char* typed_shot = nullptr) {
        const auto menu = open_menu();
        if (!menu) return false;
        const auto rows = entries(*menu);
        if (rows.size() < 3) return false;
        // The code field lies between Go on the air and Listen by code, just
        // above the latter.
        click(menu->min.x + 60.0f, rows[1] - 24.0f);
        here();
        // Over what the field holds from before.
        if (xdotool({"key", "ctrl+a"}) != 0) return false;
        if (xdotool({"type", "--delay", "40", code}) != 0) return false;
        std::this_thread::sleep_for(200ms);
        if (typed_shot) keep(picture(), typed_shot);
        return xdotool({"key", "Return"}) == 0;
    }

    // The menu's entries that light up under the pointer: the middles of
    // the bands, top to bottom, from looks every 4 points. A look where
    // nothing lights up waits long (a busy machine may take a few frames to
    // show an entry), so the pointer goes down the menu every second look,
    // 8 points, which no entry is thin enough to fall between, and takes the
    // looks between only beside an entry it found, where its edges lie.
    std::vector<float> entries(const gui::Rect& menu) {
        const float x = menu.min.x + 30.0f;
        move(x, menu.min.y + 2.0f);
        std::this_thread::sleep_for(300ms);
        const Image rest = picture();
        const int needed = static_cast<int>((menu.width() - 8.0f) * 0.85f);
        std::vector<float> ys;
        for (float y = menu.min.y + 4.0f; y < menu.max.y - 2.0f; y += 4.0f) ys.push_back(y);
        enum class Look { None, Dark, Lit };
        std::vector<Look> looks(ys.size(), Look::None);
        const auto lit = [&](std::size_t k) {
            if (looks[k] != Look::None) return looks[k] == Look::Lit;
            const float y = ys[k];
            move(x, y);
            // An entry lights up across the menu's width (the code field's
            // frame only across its own 260 points).
            const auto lit_row = [&](const Image& now) {
                return differing(rest, now, static_cast<int>(menu.min.x + 4), static_cast<int>(y),
                                 static_cast<int>(menu.max.x - 4), static_cast<int>(y) + 1);
            };
            bool wide = false;
            for (int look = 0; look < 6 && !wide; ++look) {
                wide = lit_row(picture()) > needed;
                if (!wide) std::this_thread::sleep_for(40ms);
            }
            looks[k] = wide ? Look::Lit : Look::Dark;
            return wide;
        };
        for (std::size_t k = 0; k < ys.size(); k += 2) {
            if (!lit(k)) continue;
            if (k > 0) lit(k - 1);
            if (k + 1 < ys.size()) lit(k + 1);
        }
        std::vector<float> middles;
        float band_start = -1.0f;  // none yet
        float last_lit = 0.0f;
        for (std::size_t k = 0; k < ys.size(); ++k) {
            const bool wide = looks[k] == Look::Lit;
            if (wide && band_start < 0) band_start = ys[k];
            if (wide) last_lit = ys[k];
            if (!wide && band_start >= 0) {
                middles.push_back((band_start + last_lit) / 2.0f);
                band_start = -1.0f;
            }
        }
        return middles;
    }
};


}  // namespace radio_seat_detail

using radio_seat_detail::changed_box;
using radio_seat_detail::keep;
using radio_seat_detail::radio_button_x;
using radio_seat_detail::Seat;

}  // namespace ks_test::program
