#pragma once
// How the real program looks with the settings it starts with: the palette
// of a built-in theme and where the player view lies in the window, as the
// frame and the view lay it out. Tests of the program find what they look
// for in its pictures from these.

#include <algorithm>
#include <optional>
#include <string_view>

#include "app/ui/frame/frame.hpp"
#include "app/ui/player/view_layout.hpp"
#include "app/ui/status_bar.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/settings/settings.hpp"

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

}  // namespace ks_test::program
