#pragma once
// Pills: small rounded clickable labels for tabs, modes and options; and
// the shortening of a label with an ellipsis.

#include <optional>
#include <string>
#include <string_view>

#include "platform/gui/geometry.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::theme {

struct PillColours {
    ks_platform::gui::Colour fill;
    ks_platform::gui::Colour hover_fill;
    ks_platform::gui::Colour stroke;
    ks_platform::gui::Colour text;
    ks_platform::gui::Colour selected_text;
    // A selected pill gets a faint ring around it.
    bool ring = false;
};

// A pill in `rect`: filled with `selected_fill` (and outlined in it) when
// selected, else in the colours given; the text centred in "semibold" 10.5.
ks_platform::gui::Response pill(ks_platform::gui::Ui& ui, ks_platform::gui::Rect rect,
                                std::string_view text, bool selected,
                                ks_platform::gui::Colour selected_fill,
                                std::optional<std::string_view> tooltip,
                                const PillColours& colours);

// A pill in the palette's colours (no ring).
ks_platform::gui::Response theme_pill(ks_platform::gui::Ui& ui, ks_platform::gui::Rect rect,
                                      std::string_view text, bool selected,
                                      ks_platform::gui::Colour selected_fill,
                                      std::optional<std::string_view> tooltip);

// The palette's pill colours.
PillColours theme_pill_colours();

// `text` when it fits in `max_width` points in "semibold" 12 on one line;
// else its longest beginning that fits with "…" after it; else "…".
std::string fit_text(const ks_platform::gui::Context& ctx, std::string_view text,
                     float max_width);

}  // namespace kestruneplayer::ui::theme
