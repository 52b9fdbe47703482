#pragma once
// The chip button: a larger rounded toggle, filled in the accent when on,
// optionally tinted with a deck colour when off.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/gui/geometry.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::theme {
struct Palette;
}

namespace kestruneplayer::ui {

// A chip in `rect` with `text` centred in "semibold" 12 (in `text_area`
// when given, for a chip that draws a mark of its own beside its text).
// `colour_index` is −1 for none, else the index of the deck colour that
// tints it while off. A disabled chip only reports hovering.
ks_platform::gui::Response chip_button(ks_platform::gui::Ui& ui, ks_platform::gui::Rect rect,
                                       std::string_view text, bool on, bool enabled,
                                       std::optional<std::string_view> tooltip,
                                       std::int8_t colour_index,
                                       std::optional<ks_platform::gui::Rect> text_area = std::nullopt);

// The same chip in the palette `pal`, for a block that draws many chips
// and reads the palette once. Its hover text is attached only while it is
// hovered (when it shows): the response's hover_text stays empty otherwise.
ks_platform::gui::Response chip_button(
    ks_platform::gui::Ui& ui, const theme::Palette& pal, ks_platform::gui::Rect rect,
    std::string_view text, bool on, bool enabled, std::optional<std::string_view> tooltip,
    std::int8_t colour_index, std::optional<ks_platform::gui::Rect> text_area = std::nullopt);

// Whether a control's hover text, made anew each frame, has to be made this
// frame: while it is hovered, and always while untranslated texts are
// recorded (each lookup is seen then). A control whose hover text needs
// formatting attaches it only then, with Response::on_hover_text.
bool hover_text_wanted(const ks_platform::gui::Response& r);

struct ChipColours {
    ks_platform::gui::Colour fill;
    ks_platform::gui::Colour stroke;
    ks_platform::gui::Colour text;
};

// A chip's fill, outline and text in the palette `pal`.
ChipColours chip_colours(const theme::Palette& pal, bool on, bool enabled, bool hovered,
                         std::int8_t colour_index);

}  // namespace kestruneplayer::ui
