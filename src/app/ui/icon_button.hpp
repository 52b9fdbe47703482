#pragma once
// The main bar's icon buttons: a small icon painted from lines and circles,
// an optional label, a hover highlight and a hover text. Also the player
// view's small caption painter.

#include <cstdint>
#include <string_view>

#include "platform/gui/painter.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui {

enum class TopIcon : std::uint8_t { Gear = 0, Info = 1, Window = 2, Radio = 3 };

// Width of an icon button: 26 points, plus 6 and the label's width when
// there is a label. Always 22 points high.
inline constexpr float ICON_BUTTON_WIDTH = 26.0f;
inline constexpr float ICON_BUTTON_HEIGHT = 22.0f;
float icon_button_width(std::string_view label);

// Allocates the button at the layout's cursor; the caller acts on a click.
ks_platform::gui::Response icon_button(ks_platform::gui::Ui& ui, TopIcon icon,
                                       std::string_view label, std::string_view hover_text);
// The same button in a rectangle the caller chose (rows place it).
ks_platform::gui::Response icon_button_in(ks_platform::gui::Ui& ui, ks_platform::gui::Rect rect,
                                          TopIcon icon, std::string_view label,
                                          std::string_view hover_text);

// Paints `icon` centred on `centre` in `colour`.
void paint_top_icon(const ks_platform::gui::Painter& painter, ks_platform::gui::Pos2 centre,
                    TopIcon icon, ks_platform::gui::Colour colour);

// A small caption: left edge at x, vertical middle at y, semibold 10 points
// in the dim text colour. Returns the rectangle it covers.
ks_platform::gui::Rect paint_caption(const ks_platform::gui::Painter& painter,
                                     ks_platform::gui::Pos2 at, std::string_view text);

}  // namespace kestruneplayer::ui
