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

// One frame of `window`, drawn and shown by the time it returns, and what the
// drawing reported (screenshots, counts) delivered: what a test reads back
// after it is that frame's.
inline void run_drawn(ks_platform::window::Window& window,
                      const ks_platform::window::Window::Frame& frame) {
    window.run_frame(frame);
    window.finish_drawing();
}

}  // namespace ks_test
