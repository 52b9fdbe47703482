/*
 * Paints text through the painter it is given and keeps no state between calls. The shorter
 * `paint_readout` looks up the palette and hands over to the longer one, whose result is the right
 * edge for the next readout.
 */
#include "app/ui/player/text_painters.hpp"

#include "app/ui/theme/palette.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;

float paint_readout(const gui::Painter& painter, float top_y, float right_x, float width,
                    std::string_view caption, std::string_view value, gui::Colour value_colour) {
    return paint_readout(painter, top_y, right_x, width, caption, value, value_colour,
                         theme::active_palette().text_dim);
}

float paint_readout(const gui::Painter& painter, float top_y, float right_x, float width,
                    std::string_view caption, std::string_view value, gui::Colour value_colour,
                    gui::Colour caption_colour) {
    painter.text({right_x, top_y + 2.0f}, gui::Align2::right_top(), caption, {gui::SEMIBOLD, 10.0f},
                 caption_colour);
    painter.text({right_x, top_y + 15.0f}, gui::Align2::right_top(), value,
                 {gui::MONOSPACE, 26.0f}, value_colour);
    // With right_x 500 and width 80 the next readout ends at 398, which leaves a gap of 22.
    return right_x - width - 22.0f;
}

LabelIfFits::LabelIfFits(const gui::Painter& painter, float limit, gui::Rect rect)
    : painter_(painter), limit_(limit), rect_(rect), colour_(theme::active_palette().text_dim) {}

bool LabelIfFits::operator()(float x, std::string_view text) const {
    const gui::FontId font{gui::MONOSPACE, 10.0f};
    const float width = gui::Painter::text_size(font, text).x;
    // The comparison is strict and negated: a label ending exactly at the limit is left out, and
    // so is one whose x is NaN.
    if (!(x + 3.0f + width < limit_)) return false;
    painter_.text({x + 3.0f, rect_.min.y + 1.0f}, gui::Align2::left_top(), text, font, colour_);
    return true;
}

}  // namespace kestruneplayer::ui
