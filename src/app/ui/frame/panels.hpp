#pragma once
// The frame's panels: fixed areas of the main window (a bar along an edge,
// a side panel, the central area), each an undecorated ImGui window placed
// at its rectangle with its fill, outline and inner margin.

#include <optional>
#include <string_view>

#include "platform/gui/geometry.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::frame {

struct Margin {
    float left = 0.0f;
    float right = 0.0f;
    float top = 0.0f;
    float bottom = 0.0f;
    static constexpr Margin all(float m) { return {m, m, m, m}; }
};

struct PanelFrame {
    ks_platform::gui::Colour fill;
    Margin margin;
    std::optional<ks_platform::gui::Stroke> stroke;
};

// The area left for the panels still to come; panels take their part off
// an edge.
class PanelArea {
  public:
    explicit PanelArea(ks_platform::gui::Rect rect) : rect_(rect) {}
    ks_platform::gui::Rect rect() const { return rect_; }
    ks_platform::gui::Rect take_bottom(float height);
    ks_platform::gui::Rect take_top(float height);
    ks_platform::gui::Rect take_right(float width);
    ks_platform::gui::Rect take_all();

  private:
    ks_platform::gui::Rect rect_;
};

// Draws a panel: `draw` gets the Ui of its inner area (the rectangle less
// the margins).
template <typename F>
void panel(std::string_view id, ks_platform::gui::Rect rect, const PanelFrame& frame, F&& draw);

// ImGui::BeginChild(str_id, size, false, flags) (close it with
// ImGui::EndChild) for a child drawn each frame: the same window under the
// same name, without formatting that name anew each frame.
bool begin_child(const char* str_id, ks_platform::gui::Vec2 size, int flags);

// Begin/end of a panel's window (panel() wraps them).
void begin_panel(std::string_view id, ks_platform::gui::Rect rect, const PanelFrame& frame);
void end_panel();

template <typename F>
void panel(std::string_view id, ks_platform::gui::Rect rect, const PanelFrame& frame, F&& draw) {
    begin_panel(id, rect, frame);
    ks_platform::gui::Ui ui;
    draw(ui);
    end_panel();
}

}  // namespace kestruneplayer::ui::frame
