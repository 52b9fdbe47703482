#pragma once
// The rating stars, the intensity badge and the intensity picker: small
// widgets that show a track's marks and give back what the user picked;
// the caller applies the pick.

#include <cstdint>
#include <optional>

#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui {

// What a click on the stars asks for: a rating of 1 to 5, or clearing it.
struct RatingPick {
    std::optional<std::uint8_t> stars;  // none clears
    bool operator==(const RatingPick&) const = default;
};

// Which star (1 to 5) the pointer at `x` is over, for stars of size s
// starting at `left`.
std::uint8_t hovered_star(float x, float left, float size);

// What a click on star `star` does to `rating`: the same star again clears.
RatingPick rating_click(std::optional<std::uint8_t> rating, std::uint8_t star);

// Five stars of `size` points in `rect` (placed at its left, centred
// vertically); a click gives the pick.
std::optional<RatingPick> rating_stars(ks_platform::gui::Ui& ui, ks_platform::gui::Rect rect,
                                       std::optional<std::uint8_t> rating, float size);
// The width the stars take.
float rating_stars_width(float size);

// The intensity badge at the left of `rect`, centred vertically: the
// level's label in its colour, or "—" when there is none.
ks_platform::gui::Response intensity_badge(ks_platform::gui::Ui& ui, ks_platform::gui::Rect rect,
                                           std::optional<std::int8_t> intensity);

// The picker's lines (drawn inside an open menu): a level, clearing, or
// nothing picked this frame.
struct IntensityPick {
    std::optional<std::int8_t> level;  // none clears
    bool operator==(const IntensityPick&) const = default;
};
std::optional<IntensityPick> intensity_menu(std::optional<std::int8_t> intensity);

}  // namespace kestruneplayer::ui
