#pragma once
// The pieces the settings' sections are built from: the description
// paragraph under a control or group, the on/off switch, and the card that
// frames one group with its heading. Every text comes already translated.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gui/context.hpp"
#include "platform/gui/geometry.hpp"

namespace kestruneplayer::ui::dialogs {

// A paragraph at 12.5 points in the dim text colour, wrapped at the
// available width.
void hint(std::string_view text);
// The same in the palette's danger colour: what is wrong with the field
// above it.
void problem_hint(std::string_view text);

// A 38 × 20 switch, then the label (which does not react to clicks). True in
// the frame in which a click flipped `value`.
bool toggle(bool& value, std::string_view label);

// Text or a knob on a fill in `accent`: white on a dark accent, #111111 on
// a light one (luma 299 R + 587 G + 114 B at 141000 or above).
ks_platform::gui::Colour text_on_accent(ks_platform::gui::Colour accent);
// The colour of the switch's knob when on.
inline ks_platform::gui::Colour toggle_knob_colour(ks_platform::gui::Colour accent) {
    return text_on_accent(accent);
}
// A button filled with the accent, its text in text_on_accent, in
// semibold 13 points, at least `min` large.
bool accent_button(std::string_view label, ks_platform::gui::Vec2 min, bool enabled = true);

// One group in its card (the window's background, a 1-point line border,
// 8-point corners, 14 points inside left and right, 12 top and bottom) as
// wide as the space left: the heading in semibold at 13.5 points and 6
// points of space when there is one, then `content`.
void group_card(std::string_view heading, const std::function<void()>& content);
// Inside a card's content: the width left from the cursor to the card's
// inner right edge (outside a card, the width left in the window).
float card_room();
// A horizontal line across the card's inner width.
void card_separator();
// While one lives, cards are at most `width` points wide.
class CardWidth {
  public:
    explicit CardWidth(float width);
    ~CardWidth();
    CardWidth(const CardWidth&) = delete;
    CardWidth& operator=(const CardWidth&) = delete;

  private:
    float saved_;
};

// A labelled settings row: the label in the dim text colour in a column
// exactly 150 points wide (a long label wraps there and makes the row
// taller; an empty one leaves the column empty so that controls line up),
// then `control` in the rest of the row.
void row(std::string_view label, const std::function<void()>& control);
inline constexpr float ROW_LABEL_WIDTH = 150.0f;

// --- small helpers every section uses ----------------------------------------

// Two folders compared component by component: a doubled separator or a
// trailing one makes no difference, letter case does.
bool same_folder(std::string_view a, std::string_view b);

// The English text looked up in the active language.
std::string tx(std::string_view english);
// `height` points of space below the last item, whatever the item spacing.
void space(float height);
// Whether the items drawn now are inside ImGui's disabled block.
bool in_disabled_block();
// Records ImGui's last item in the frame's record of widgets (not enabled
// inside a disabled block).
void describe_last(ks_platform::gui::WidgetKind kind, std::string_view label, bool enabled = true,
                   std::optional<bool> selected = std::nullopt);
// A plain button under its own id, greyed out and not clickable unless
// `enabled`; true when clicked.
bool button(std::string_view label, bool enabled = true, std::string_view hover = {});
// A selectable label, shown chosen while `selected`; true when clicked.
bool choice(std::string_view label, bool selected, std::string_view id = {});
// A label in a palette colour.
void coloured_text(std::string_view text, ks_platform::gui::Colour colour);
// A path on one line, cut with "…" to the space left, in `colour`; the
// whole path shows on hover.
void path_text(std::string_view path, ks_platform::gui::Colour colour);
// Whole mouse-wheel steps over ImGui's last item in this frame (up is
// positive); 0 when the pointer is not over it.
int item_wheel_steps();
// A combo box `width` points wide under `id` whose closed face shows
// `shown`; `items` draws its list while it is open.
void combo(std::string_view id, std::string_view shown, float width,
           const std::function<void()>& items);

}  // namespace kestruneplayer::ui::dialogs
