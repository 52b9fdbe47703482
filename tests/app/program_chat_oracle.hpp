#pragma once
// The chat panel of a real program found as a person finds it: where its
// "Chat" badge shows on the screen, and where its widgets lie, worked out by
// drawing the same panel headless with the program's fonts in a window of
// the real one's size (the oracle). Also the program's chat history on disk.

#include <imgui.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app/app.hpp"
#include "app/chat/chat_side.hpp"
#include "app/ui/chat/chat_panel.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/palette.hpp"
#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "common/ui_fixture.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"

namespace ks_test::program {

namespace chat_oracle_detail {
namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
namespace kc = kestruneplayer::chat;
using ks_platform::window::Image;

// The top left corner of the chat badge: in the right 420 pixels (the
// panel is 400 wide), a box of the accent 24 to 40 pixels wide and at
// least 12 high (the player's accent buttons are wider).
inline std::optional<gui::Pos2> badge_corner(const Image& shot) {
    const gui::Colour a = kestruneplayer::ui::theme::midnight().accent;
    const auto accent = [&](int x, int y) {
        const std::uint8_t* p = shot.pixel(x, y);
        return std::abs(p[0] - a.r) < 8 && std::abs(p[1] - a.g) < 8 && std::abs(p[2] - a.b) < 8;
    };
    const auto run_at = [&](int x, int y) {
        int end = x;
        while (end < shot.width && accent(end, y)) ++end;
        return end - x;
    };
    for (int y = 0; y + 12 < shot.height; ++y)
        for (int x = std::max(1, shot.width - 420); x < shot.width; ++x) {
            if (!accent(x, y) || accent(x - 1, y)) continue;
            const int run = run_at(x, y);
            if (run < 20 || run > 40) {
                x += run;
                continue;
            }
            // The same box 10 rows down (its corners are rounded).
            int below = 0;
            for (int xx = x - 3; xx <= x + 3 && !below; ++xx)
                if (accent(xx, y + 10) && !accent(xx - 1, y + 10)) below = run_at(xx, y + 10);
            if (below >= 24 && below <= 44) return gui::Pos2{static_cast<float>(x - 2), static_cast<float>(y)};
            x += run;
        }
    return std::nullopt;
}

// The panel drawn headless in a window of the real one's size: where its
// widgets lie for a state of the chat.
struct Oracle {
    ks_test::TempDir dir{"ks-chat-oracle"};
    kestruneplayer::App app{ks_core::AppDirs(dir.path())};
    ks_test::UiFixture f;
    gui::Rect panel;

    Oracle(int width, int height) : f({static_cast<float>(width), static_cast<float>(height)}) {
        kestruneplayer::ui::theme::install_palette(f.ctx(), kestruneplayer::ui::theme::midnight());
        kestruneplayer::ui::theme::install_fonts(f.ctx(), std::nullopt, false);
        f.build_fonts();
        app.chat->shown.emplace(true, "http://127.0.0.1/radio/?c=X", 5, std::vector<kc::ChatEntry>{});
    }
    void draw(gui::Ui& u) {
        ImGui::SetCursorScreenPos({panel.min.x, panel.min.y});
        ImGui::BeginChild("panel", {panel.width(), panel.height()});
        // The panel's popups and drop-down lists are framed as the
        // program's are: the test area's own padding of 0 stays outside.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImGuiStyle().WindowPadding);
        gui::Ui p(u.ctx());
        kestruneplayer::ui::chat::chat_panel(app, p);
        ImGui::PopStyleVar();
        ImGui::EndChild();
    }
    auto drawer() {
        return [this](gui::Ui& u) { draw(u); };
    }
    std::optional<gui::WidgetInfo> widget(std::string_view label) {
        f.frames(3, drawer());
        for (const auto& w : f.ctx().described())
            if (w.label == label) return w;
        return std::nullopt;
    }
    // Places the panel so that its badge lies at `corner`, `bottom` its
    // lower edge.
    bool place(gui::Pos2 corner, float right, float bottom) {
        panel = {{0, 0}, {right, bottom}};
        const auto badge = widget("Chat");
        if (!badge) return false;
        panel = {{corner.x - badge->rect.min.x, corner.y - badge->rect.min.y}, {right, bottom}};
        return true;
    }
    void click(gui::Pos2 p) { f.click(p, drawer()); }
};

// A program's chat history files on disk, one after the other.
inline std::string history_text(const Folder& f) {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(f.data() / "chat", ec)) all += ks_test::read_file(e.path());
    return all;
}

// The box of the pixels of one colour (a picture in the chat), within
// `tolerance` a channel; left of `right` only, when given.
inline std::optional<gui::Rect> colour_box(const Image& shot, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                           int right = 1 << 20, int tolerance = 6) {
    int lx = shot.width, ly = shot.height, hx = -1, hy = -1;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < std::min(shot.width, right); ++x) {
            const std::uint8_t* p = shot.pixel(x, y);
            if (std::abs(p[0] - r) > tolerance || std::abs(p[1] - g) > tolerance || std::abs(p[2] - b) > tolerance)
                continue;
            lx = std::min(lx, x), ly = std::min(ly, y), hx = std::max(hx, x), hy = std::max(hy, y);
        }
    if (hx < 0) return std::nullopt;
    return gui::Rect{{static_cast<float>(lx), static_cast<float>(ly)},
                     {static_cast<float>(hx + 1), static_cast<float>(hy + 1)}};
}

// A picture of one colour, to show in the chat.
inline Image solid_picture(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Image out;
    out.width = width;
    out.height = height;
    out.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
        out.rgba[i] = r;
        out.rgba[i + 1] = g;
        out.rgba[i + 2] = b;
        out.rgba[i + 3] = 255;
    }
    return out;
}

}  // namespace chat_oracle_detail

using chat_oracle_detail::badge_corner;
using chat_oracle_detail::colour_box;
using chat_oracle_detail::solid_picture;
using chat_oracle_detail::history_text;
using chat_oracle_detail::Oracle;

}  // namespace ks_test::program
