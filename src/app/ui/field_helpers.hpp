#pragma once
// Small controls shared by panels: an LED, a one-line edit field with
// commit and cancel, coloured labels, the labels of table values, and the
// colour of a stem.

#include <optional>
#include <string>
#include <string_view>

#include "platform/gui/geometry.hpp"
#include "platform/gui/painter.hpp"

namespace ks_platform::gui {
class Ui;
}

namespace kestruneplayer {

// The colour of a stem by its exact name (bass, drums, other, piano, vocals,
// guitar); any other name gets the default colour.
ks_platform::gui::Colour stem_colour(std::string_view name);

}  // namespace kestruneplayer

namespace kestruneplayer::ui {

// A dark disc of radius r and, when level > 0.01, a lit disc and a glow in
// `colour` at min(level, 1) (the glow at 0.18 of it).
void led(const ks_platform::gui::Painter& painter, ks_platform::gui::Pos2 centre, float r,
         ks_platform::gui::Colour colour, float level);

// The lit part's colour at `strength`: each channel premultiplied, rounded,
// clamped to 0-255.
ks_platform::gui::Colour led_colour(ks_platform::gui::Colour colour, float strength);

struct EditState {
    std::string text;    // being edited
    std::string before;  // the text before editing
    bool request_focus = false;
    bool had_focus = false;  // the field's focus in the previous frame
};

enum class EditResult : std::uint8_t { Editing, Commit, Cancel };

// A single-line field across the available width: Cancel when Escape was
// pressed this frame, Commit in the frame the field loses the keyboard,
// Editing otherwise (and in the frame that gives it the focus asked for).
EditResult edit_field(EditState& state);
// The same field `width` points wide (negative: up to that far from the
// area's right edge).
EditResult edit_field(EditState& state, float width);

// A 12-point label in `colour`, in a group of its own.
void nested_caption(std::string_view text, ks_platform::gui::Colour colour);
// A label in `colour`.
void colour_label(std::string_view text, ks_platform::gui::Colour colour);

// A value as one label at the layout's cursor: the monospace face at 12
// points in `colour`, nothing else styled.
void mono_value_label(ks_platform::gui::Ui& ui, std::string_view text, ks_platform::gui::Colour colour);
// mono_value_label in a right-to-left row over `row`, centred in its
// height, so that the label ends at the row's right edge (a longer text
// runs out to the left).
void right_value_label(ks_platform::gui::Ui& ui, ks_platform::gui::Rect row, std::string_view text,
                       ks_platform::gui::Colour colour);

}  // namespace kestruneplayer::ui
