#pragma once
// A window for a test on a private X server: the title the test finds it
// by, its size, and the usual smallest size.

#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "platform/gui/context.hpp"
#include "platform/window/window.hpp"

namespace ks_test {

inline std::expected<std::unique_ptr<ks_platform::window::Window>, std::string> open_test_window(
    ks_platform::gui::Context& ctx, std::string title, int width, int height) {
    ks_platform::window::WindowOptions options;
    options.title = std::move(title);
    options.width = width;
    options.height = height;
    options.min_width = 320;
    options.min_height = 200;
    return ks_platform::window::Window::open(ctx, options);
}

}  // namespace ks_test
