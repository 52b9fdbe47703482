#pragma once
// Small painters and buttons of the program's own look: transport and
// editor icons with their square buttons, on/off icon buttons, the rating
// star, toggle chips for switches and menus, the microphone glyph, and the
// colour of the chat panel's title bar.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/gui/geometry.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::theme {
struct Palette;
}

namespace kestruneplayer::ui {

enum class TransportIcon : std::uint8_t { Play, Pause, Previous, Next, Window, Keyboard };
enum class ToggleIcon : std::uint8_t { Midi, Norm };

// Draws `icon` inside `rect` in `colour`. Play, Pause, Previous and Next
// scale with the smaller side; Window and Keyboard stretch with the rect.
void paint_transport_icon(const ks_platform::gui::Painter& painter, ks_platform::gui::Rect rect,
                          TransportIcon icon, ks_platform::gui::Colour colour);

// A square icon button in `rect` (clickable when enabled). `highlight`
// tints it with the first deck colour.
ks_platform::gui::Response transport_icon_button(ks_platform::gui::Ui& ui,
                                                 ks_platform::gui::Rect rect, TransportIcon icon,
                                                 std::string_view tooltip, bool highlight,
                                                 bool enabled);

// An on/off icon button in `rect`; the caller flips its state on a click.
ks_platform::gui::Response icon_toggle_button(ks_platform::gui::Ui& ui,
                                              ks_platform::gui::Rect rect, ToggleIcon icon,
                                              bool on, std::string_view label,
                                              std::string_view tooltip);

// A five-pointed star of outer radius `radius`, filled when `fill` is given,
// outlined 1 point wide unless `outline` is transparent.
void rating_star(const ks_platform::gui::Painter& painter, ks_platform::gui::Pos2 centre,
                 float radius, std::optional<ks_platform::gui::Colour> fill,
                 ks_platform::gui::Colour outline);

// A chip 24 points high sized to its label, reserved in the layout; `arrow`
// adds a small down-pointing triangle for chips that open a menu.
// `label_width`, when the caller has it, is the label's width in the
// chip's font (semibold, 11.5 points); the chip measures it otherwise.
ks_platform::gui::Response toggle_chip(ks_platform::gui::Ui& ui, std::string_view label, bool on,
                                       bool enabled, bool arrow,
                                       std::optional<std::string_view> tooltip,
                                       std::optional<float> label_width = std::nullopt);

// The width a toggle chip takes for a label `label_width` points wide.
float toggle_chip_width(float label_width, bool arrow);

// Halfway between the palette's panel and background colours, truncated.
ks_platform::gui::Colour mix_theme_colours();
ks_platform::gui::Colour mix_theme_colours(const theme::Palette& pal);

// The microphone glyph centred on `point`.
void draw_icon(const ks_platform::gui::Painter& painter, ks_platform::gui::Pos2 point,
               ks_platform::gui::Colour colour);

}  // namespace kestruneplayer::ui
