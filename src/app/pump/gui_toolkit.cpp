#include "app/pump/gui_toolkit.hpp"

#include <imgui.h>

#include <algorithm>

#include "platform/gui/context.hpp"
#include "platform/window/window.hpp"

namespace kestruneplayer::app {

double GuiToolkit::input_time() const {
    return ImGui::GetTime();
}

// The expected length of the next frame: one refresh of the display. ImGui's
// own DeltaTime is the time since the last frame, which after a quiet minute
// is a minute: the frame that a worker's wake-up brings would then put off
// the next one (and a batch of second-start messages with it) until input.
float GuiToolkit::predicted_frame_time() const {
    return PREDICTED_FRAME_TIME;
}

bool GuiToolkit::any_pointer_button_down() const {
    const ImGuiIO& io = ImGui::GetIO();
    return std::any_of(std::begin(io.MouseDown), std::end(io.MouseDown),
                       [](bool down) { return down; });
}

bool GuiToolkit::acted() const {
    const ImGuiIO& io = ImGui::GetIO();
    if (io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f) return true;
    for (int b = 0; b < IM_ARRAYSIZE(io.MouseDown); ++b)
        if (io.MouseClicked[b] || io.MouseReleased[b]) return true;
    for (int k = 0; k < IM_ARRAYSIZE(io.KeysDown); ++k) {
        const bool pressed = io.KeysDown[k] && io.KeysDownDuration[k] == 0.0f;
        const bool released = !io.KeysDown[k] && io.KeysDownDurationPrev[k] >= 0.0f;
        if (pressed || released) return true;
    }
    return false;
}

void GuiToolkit::request_repaint_after(std::chrono::nanoseconds delay) {
    ctx_.request_repaint_after(std::chrono::duration<double>(delay).count());
}

std::optional<bool> GuiToolkit::window_minimized() const {
    if (!window_) return std::nullopt;
    return window_->minimized();
}

bool GuiToolkit::window_focused() const {
    return !window_ || window_->focused();
}

void GuiToolkit::set_window_visible(bool visible) {
    if (window_) window_->set_visible(visible);
}

void GuiToolkit::restore_and_focus_window() {
    if (window_) window_->restore_and_focus();
}

void GuiToolkit::close_window() {
    if (window_) window_->request_close();
}

ks_platform::gui::TextureId GuiToolkit::make_texture(std::uint32_t width, std::uint32_t height,
                                                     std::span<const std::uint8_t> rgba) {
    return window_ ? window_->make_texture(width, height, rgba) : nullptr;
}

void GuiToolkit::free_texture(ks_platform::gui::TextureId texture) {
    if (window_) window_->free_texture(texture);
}

}  // namespace kestruneplayer::app
