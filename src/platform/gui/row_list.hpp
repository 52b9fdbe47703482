#pragma once
// A vertically scrolling area of equally high rows of which only the rows
// in view are drawn (ImGui's list clipper), with a one-frame request to
// bring a row into view.

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/gui/geometry.hpp"
#include "platform/gui/ui.hpp"

namespace ks_platform::gui {

class RowList {
  public:
    // Opens the area at the layout's cursor, `size` big, for `count` rows
    // `pitch` points apart; scrolls the least that shows row `reveal` whole
    // (held to the last row).
    RowList(std::string_view id, Vec2 size, std::size_t count, float pitch,
            std::optional<std::size_t> reveal = std::nullopt);
    ~RowList();
    RowList(const RowList&) = delete;
    RowList& operator=(const RowList&) = delete;

    // The next run of rows in view: false when there is none left.
    bool step();
    std::size_t first() const { return first_; }
    std::size_t end() const { return end_; }
    // Row i's band, `pitch` high, across the area's inner width.
    Rect row_rect(std::size_t i) const;
    // The area's rectangle on screen and its width inside the scroll bar.
    Rect outer_rect() const { return outer_; }
    float inner_width() const { return inner_width_; }
    Ui& ui() { return ui_; }

  private:
    Ui ui_;
    Rect outer_;
    Pos2 origin_;
    float inner_width_ = 0.0f;
    float pitch_;
    std::size_t count_;
    std::size_t first_ = 0;
    std::size_t end_ = 0;
    void* clipper_ = nullptr;  // ImGuiListClipper
    bool open_ = false;
};

}  // namespace ks_platform::gui
