#pragma once
// Two small text painters of the player view: the big readouts of the
// now-playing panel (a caption over a value, right-aligned) and the labels
// along the waveform strip's ruler that are left out when they would run
// past the strip's right limit.

#include <string_view>

#include "platform/gui/geometry.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui {

// A 10-point semibold caption in the dim text colour with its top-right
// corner at (right_x, top_y + 2) over a 26-point monospace value in
// `value_colour` at (right_x, top_y + 15). Returns the right edge of the
// next readout to the left: right_x − width − 22.
float paint_readout(const ks_platform::gui::Painter& painter, float top_y, float right_x,
                    float width, std::string_view caption, std::string_view value,
                    ks_platform::gui::Colour value_colour);
// The same with the caption in `caption_colour` (the palette's dim text,
// taken once by a caller that paints several).
float paint_readout(const ks_platform::gui::Painter& painter, float top_y, float right_x,
                    float width, std::string_view caption, std::string_view value,
                    ks_platform::gui::Colour value_colour, ks_platform::gui::Colour caption_colour);

// Paints labels of 10-point monospace in the dim text colour just under the
// top of `rect`, 3 points right of an x, only when they end left of `limit`.
class LabelIfFits {
  public:
    LabelIfFits(const ks_platform::gui::Painter& painter, float limit, ks_platform::gui::Rect rect);
    // True when the label was painted.
    bool operator()(float x, std::string_view text) const;

  private:
    const ks_platform::gui::Painter& painter_;
    float limit_;
    ks_platform::gui::Rect rect_;
    ks_platform::gui::Colour colour_;
};

// The painter of the strip's labels for this frame.
inline LabelIfFits label_if_fits(const ks_platform::gui::Painter& painter, float limit,
                                 ks_platform::gui::Rect rect) {
    return LabelIfFits(painter, limit, rect);
}

}  // namespace kestruneplayer::ui
