// The playlist toolbar in its four layouts, the search field with a search
// and "Original order", and the drop zone of an empty tab, drawn in a real
// window (a private X server, Mesa's software OpenGL) with the program's
// fonts and the Midnight palette. The screenshot is kept as
// playlist_bar.png in the tests' build folder; the test checks that every
// chip, button and text left ink where it was laid out.

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/playlist/drop_zone.hpp"
#include "app/ui/playlist/search_field.hpp"
#include "app/ui/playlist/toolbar.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/palette.hpp"
#include "app_fixture.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/ui.hpp"
#include "platform/window/window.hpp"
#include "render_window.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace win = ks_platform::window;
namespace pl = kestruneplayer::ui::playlist;
namespace theme = kestruneplayer::ui::theme;
using gui::Rect;

constexpr int WIDTH = 1200;
constexpr int HEIGHT = 640;

// Pixels of `r` that differ clearly from `ground`.
int ink_in(const win::Image& image, Rect r, float scale, gui::Colour ground) {
    int n = 0;
    const int x0 = std::max(0, static_cast<int>(r.min.x * scale));
    const int y0 = std::max(0, static_cast<int>(r.min.y * scale));
    const int x1 = std::min(image.width, static_cast<int>(std::ceil(r.max.x * scale)));
    const int y1 = std::min(image.height, static_cast<int>(std::ceil(r.max.y * scale)));
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* q = image.pixel(x, y);
            if (std::abs(q[0] - ground.r) + std::abs(q[1] - ground.g) + std::abs(q[2] - ground.b) > 40)
                ++n;
        }
    return n;
}

}  // namespace

TEST(PlaylistBarRender, ToolbarLayoutsSearchAndDropZoneLeaveInkInARealWindow) {
    ks_test::Xvfb x(1400, 900);
    ASSERT_TRUE(x.ok()) << x.error();
    ks_test::app::AppWorld world;
    auto& p = *world.app->playlists;
    p.tabs[p.active_tab].search = "monday";
    p.tabs[p.active_tab].sort_direction = kestruneplayer::tabs::SortDirection::Ascending;

    gui::Context ctx;
    auto window = ks_test::app::midnight_window(ctx, "ks playlist bar", WIDTH, HEIGHT);
    ASSERT_TRUE(window) << window.error();
    const theme::Palette& m = theme::midnight();

    // Four strips: wide, then as narrow as the short summary, the folded
    // buttons and the last layout allow.
    const float widths[] = {1180.0f, 700.0f, 520.0f, 330.0f};
    std::vector<std::pair<std::string, Rect>> drawn;
    bool clicked = false;
    auto frame = [&](gui::Context& c) {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
        ImGui::Begin("##bars", nullptr, ImGuiWindowFlags_NoDecoration);
        gui::Ui u;
        u.painter().rect_filled(Rect::from_min_size({0, 0}, {WIDTH, HEIGHT}), 0.0f, m.panel);
        pl::ToolbarInputs in;
        in.counts = {12, 2823, 3, 611};
        in.modes.repeat = true;
        in.playing = true;
        float y = 12.0f;
        for (float w : widths) {
            const Rect strip{{10.0f, y}, {10.0f + w, y + 36.0f}};
            u.painter().rect_filled(strip, 0.0f, theme::well_colour(m));
            pl::toolbar_row(u, strip, in);
            y += 48.0f;
        }
        pl::show_search_field(*world.app, u, {{500.0f, y}, {1190.0f, y + 28.0f}});
        y += 44.0f;
        const Rect box{{300.0f, y}, {860.0f, y + 200.0f}};
        u.painter().rect_filled(box, 10.0f, m.bg);
        pl::drop_zone(u, box.shrink(24.0f), clicked);
        drawn = {};
        for (const auto& wi : c.described()) drawn.emplace_back(wi.label, wi.rect);
        ImGui::End();
        ImGui::PopStyleVar();
    };
    ks_test::run_drawn(*(*window), frame);
    std::optional<win::Image> shot;
    (*window)->request_screenshot([&](win::Image image) { shot = std::move(image); });
    ks_test::run_drawn(*(*window), frame);
    ASSERT_TRUE(shot);
    ASSERT_TRUE(win::write_png(*shot, ks_test::binary_dir() / "playlist_bar.png"));

    const float scale = static_cast<float>(shot->width) / static_cast<float>(WIDTH);
    ASSERT_GT(drawn.size(), 30u);
    for (const auto& [label, rect] : drawn) {
        if (!(rect.width() > 0.0f)) continue;
        // Text inside a field or chip stands out from its own fill.
        EXPECT_GT(ink_in(*shot, rect, scale, m.panel) + ink_in(*shot, rect, scale, m.panel_hi), 20)
            << label;
    }
}
