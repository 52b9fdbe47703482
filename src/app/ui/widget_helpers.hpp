#pragma once
// Helpers that keep the same controls alike across panels: a text width
// in the header font, a titled panel box, a text field with a hint, a knob
// over any range, an on/off chip bound to a float and a one-line elided
// text.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gui/context.hpp"
#include "platform/gui/geometry.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui {

// Width of `text` on one line in "semibold" 10.5 (the panel title font).
float text_width_semibold(const ks_platform::gui::Context& ctx, std::string_view text);

// Paints a panel box with `title` at its top and returns the rectangle its
// contents go into.
ks_platform::gui::Rect panel_header(const ks_platform::gui::Painter& painter,
                                    ks_platform::gui::Rect rect, std::string_view title);

// A text edit `rows` rows high across the available width, showing `hint`
// while empty. Returns whether the text changed this frame.
bool text_field(ks_platform::gui::Ui& ui, std::string& text, int rows, std::string_view hint);

// A standard knob over [lo, hi]: the knob works on the normalised value and
// writes value = lo + (hi − lo) · t back when it changes (and the result is
// a number).
void range_knob(ks_platform::gui::Ui& ui, float& value, float lo, float hi, float default_value,
                std::string_view label, std::string value_text);

// A chip showing on while `value` ≥ 0.5; a click sets it to 0 or 1.
ks_platform::gui::Response toggle_float(ks_platform::gui::Ui& ui, ks_platform::gui::Rect rect,
                                        float& value, std::string_view label,
                                        std::string_view hover_text);

// A drop-down menu of `button` with the id `menu`, below the button (or
// above it): a click on the button opens it, a click on the button while it
// is open only closes it, Escape closes it, and `items` draws its entries
// while it is open. Returns whether it is open this frame.
bool drop_down_menu(ks_platform::gui::Ui& ui, const ks_platform::gui::Response& button,
                    ks_platform::gui::Id menu, bool above, const std::function<void()>& items);

// Records ImGui's last item (a button, check box or selectable drawn by
// ImGui itself) in the frame's record of widgets, with its rectangle.
void describe_last_item(ks_platform::gui::Context& ctx, ks_platform::gui::WidgetKind kind,
                        std::string_view label, bool enabled = true,
                        std::optional<bool> selected = std::nullopt);

// A selectable row showing `text` as it stands (a name from a file may
// hold "##", which ImGui would read as the start of an id) under the id
// `id`, recorded in the frame's widgets. Returns whether it was clicked.
bool verbatim_selectable(ks_platform::gui::Context& ctx, std::string_view text, int id, bool selected);

// A combo box `id` whose face shows `face` as it stands, closed or open;
// true while it is open (then EndCombo closes it, as for ImGui::BeginCombo).
bool verbatim_combo(const char* id, std::string_view face);

// A colour swatch under the id `id` whose click opens a picker of `rgb`
// (red, green and blue from 0 to 1) with `title` (in the language) above
// it; the picker has no words of ImGui's own (no "Current" and "Original"
// previews, no options menu). True when the colour changed.
bool colour_swatch(const char* id, std::string_view title, float rgb[3]);

// Right after ImGui::Begin of a window named by an id alone ("###..."):
// paints `title` as it stands in its title bar, left of the close button.
void verbatim_title(std::string_view title);

// Paints `text` on one line with its top-left corner at `pos`, cut with "…"
// to fit max(max_width, 10) points; cut, its whole text is its hover text.
void paint_elided_text(const ks_platform::gui::Painter& painter, ks_platform::gui::Pos2 pos,
                       std::string_view text, ks_platform::gui::FontId font,
                       ks_platform::gui::Colour colour, float max_width);

// ImGui's slider `width` wide over [lo, hi] (kept inside), its value
// written as `value_text` to its right instead of over the grab, which
// would cover a digit. Returns whether the value changed; the slider is
// ImGui's last item after it.
bool value_slider(const char* id, float& value, float lo, float hi, std::string_view value_text, float width);

// The text paint_elided_text paints.
std::string elide_text(const ks_platform::gui::Context& ctx, std::string_view text,
                       ks_platform::gui::FontId font, float max_width);
// The same in ImGui's current font and size (for ImGui's own widgets).
std::string elide_for_imgui(std::string_view text, float max_width);

}  // namespace kestruneplayer::ui
