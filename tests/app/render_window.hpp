#pragma once
// A real window on the test's private X server, drawn in the Midnight theme
// with the program's fonts, for the tests that draw a view and read back
// what it drew.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/palette.hpp"
#include "common/test_window.hpp"
#include "platform/gui/context.hpp"
#include "platform/window/window.hpp"

namespace ks_test::app {

inline std::expected<std::unique_ptr<ks_platform::window::Window>, std::string> midnight_window(
    ks_platform::gui::Context& ctx, std::string title, int width, int height) {
    auto window = ks_test::open_test_window(ctx, std::move(title), width, height);
    if (!window) return window;
    kestruneplayer::ui::theme::install_palette(ctx, kestruneplayer::ui::theme::midnight());
    kestruneplayer::ui::theme::install_fonts(ctx, std::nullopt, false);
    return window;
}

}  // namespace ks_test::app
