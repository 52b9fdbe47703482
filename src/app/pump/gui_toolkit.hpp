#pragma once
// The window's toolkit: what one frame's logic sees of ImGui and the GLFW
// window behind the Toolkit port.

#include "app/ports/frame.hpp"

namespace ks_platform::gui {
class Context;
}
namespace ks_platform::window {
class Window;
}

namespace kestruneplayer::app {

// One refresh of a 60 Hz display, the frame time the window predicts.
inline constexpr float PREDICTED_FRAME_TIME = 1.0f / 60.0f;

// The window's UI context as the toolkit: ImGui's time, its measured frame
// time, its mouse buttons, and the context's timed repaint.
class GuiToolkit final : public Toolkit {
  public:
    explicit GuiToolkit(ks_platform::gui::Context& ctx,
                        ks_platform::window::Window* window = nullptr)
        : ctx_(ctx), window_(window) {}
    double input_time() const override;
    float predicted_frame_time() const override;
    bool any_pointer_button_down() const override;
    MonoTime now() const override { return MonoClock::now(); }
    bool acted() const override;
    void request_repaint_after(std::chrono::nanoseconds delay) override;
    std::optional<bool> window_minimized() const override;
    bool window_focused() const override;
    void set_window_visible(bool visible) override;
    void restore_and_focus_window() override;
    void close_window() override;
    ks_platform::gui::TextureId make_texture(std::uint32_t width, std::uint32_t height,
                                             std::span<const std::uint8_t> rgba) override;
    void free_texture(ks_platform::gui::TextureId texture) override;

  private:
    ks_platform::gui::Context& ctx_;
    ks_platform::window::Window* window_;
};

}  // namespace kestruneplayer::app
