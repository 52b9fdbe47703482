#pragma once
// Looking at another program's windows on an X server, as a desktop would:
// find a window by its title, read its size, class, size limits and icon,
// take its picture, ask it to close, and minimize it or bring it back.
// (Xlib's own header stays in the .cpp: its macros clash with other headers.)

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/window/window.hpp"

namespace ks_test {

struct XWindowFacts {
    int width = 0;
    int height = 0;
    std::string class_name;
    int min_width = 0;
    int min_height = 0;
    // The icon's size as the window gives it to the desktop (0 without one).
    int icon_width = 0;
    int icon_height = 0;
    std::size_t icon_pixels = 0;
};

class XDisplay {
  public:
    explicit XDisplay(const std::string& display);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;
    bool ok() const { return display_ != nullptr; }

    // The viewable top-level window with this title, or 0 (also one a
    // window manager has put in a frame of its own).
    unsigned long find_window(const std::string& title) const;
    // Where the window's top left corner is on the screen.
    std::optional<std::pair<int, int>> screen_position(unsigned long window) const;
    // The height of the title bar a window manager put above the window
    // (the top of its _NET_FRAME_EXTENTS), when it has one.
    std::optional<int> title_bar_height(unsigned long window) const;
    // A window manager runs on the display (_NET_SUPPORTING_WM_CHECK).
    bool window_manager_running() const;
    std::optional<XWindowFacts> facts(unsigned long window) const;
    // What the window shows now (empty when it cannot be read).
    ks_platform::window::Image picture(unsigned long window) const;
    // What a desktop's close button sends: WM_DELETE_WINDOW.
    void ask_to_close(unsigned long window) const;
    // What a desktop tells a window it minimizes or brings back: its
    // WM_STATE, IconicState or NormalState.
    void set_minimized(unsigned long window, bool minimized) const;

  private:
    void* display_ = nullptr;
};

}  // namespace ks_test
