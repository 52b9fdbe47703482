#pragma once
// How the real program looks with the settings it starts with: the palette
// of a built-in theme and where the player view lies in the window, as the
// frame and the view lay it out, and counts of pixels in its pictures. Tests
// of the program find what they look for in its pictures from these.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "app/ui/frame/frame.hpp"
#include "app/ui/player/view_layout.hpp"
#include "app/ui/status_bar.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/settings/settings.hpp"
#include "platform/window/window.hpp"

namespace ks_test::program {

// The palette of the built-in theme of that name; none for a name that no
// built-in theme has.
inline std::optional<kestruneplayer::ui::theme::Palette> palette_of(std::string_view name) {
    namespace theme = kestruneplayer::ui::theme;
    const auto found = std::ranges::find(theme::BUILT_IN_THEMES, name, &theme::BuiltInTheme::name);
    if (found == theme::BUILT_IN_THEMES.end()) return std::nullopt;
    return found->palette;
}

// The palette of the theme the settings start with.
inline std::optional<kestruneplayer::ui::theme::Palette> default_palette() {
    return palette_of(ks_core::settings::Settings{}.ui.theme);
}

// The player view in a window of `width` × `height` points with the
// default blocks: the player panel at the top, above the main bar, inside
// its margins of 10.
inline kestruneplayer::ui::player_layout::ViewLayout player_view_in(int width, int height) {
    const float w = static_cast<float>(width);
    const float area = static_cast<float>(height) - kestruneplayer::ui::MAIN_BAR_HEIGHT;
    const ks_core::settings::Blocks blocks;
    const float panel = kestruneplayer::ui::frame::player_heights(blocks, w - 20.0f, area, 0.0f).initial;
    return kestruneplayer::ui::player_layout::view_layout(
        {{10.0f, 10.0f}, {w - 10.0f, panel - 10.0f}}, blocks, 0.0f);
}

// Pixels of exactly `colour` in `r`.
inline int exactly(const ks_platform::window::Image& image, ks_platform::gui::Rect r,
                   ks_platform::gui::Colour colour) {
    int n = 0;
    for (int y = static_cast<int>(r.min.y); y < static_cast<int>(r.max.y); ++y)
        for (int x = static_cast<int>(r.min.x); x < static_cast<int>(r.max.x); ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            n += p[0] == colour.r && p[1] == colour.g && p[2] == colour.b;
        }
    return n;
}

// Pixels in `r` that differ clearly from `ground`.
inline int inked(const ks_platform::window::Image& image, ks_platform::gui::Rect r,
                 ks_platform::gui::Colour ground) {
    int n = 0;
    for (int y = static_cast<int>(r.min.y); y < static_cast<int>(r.max.y); ++y)
        for (int x = static_cast<int>(r.min.x); x < static_cast<int>(r.max.x); ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            n += std::abs(p[0] - ground.r) + std::abs(p[1] - ground.g) + std::abs(p[2] - ground.b) >
                 40;
        }
    return n;
}

}  // namespace ks_test::program
