/*
 * Draws a chip and picks its colours from its state, keeping the worked-out colours of one palette
 * per thread. A chip button claims its rectangle first, because the hover state that comes back
 * decides the look; looks_of then answers from the kept set and falls back to chip_colours, which
 * holds the actual rules. Both follow the same order, on before disabled before tint, and have to
 * be changed together.
 */
#include "app/ui/chip_button.hpp"

#include <array>
#include <cstring>
#include <string>

#include "app/i18n/i18n.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;

namespace {

// The colours of the chips drawn in one palette, worked out once: a player
// view draws some forty chips a frame in the same few looks.
struct ChipLooks {
    static constexpr std::size_t TINTS = 4;  // deck colours 0..3 kept; others worked out each time

    theme::Palette pal;
    bool made = false;
    ChipColours on{};
    ChipColours disabled{};
    ChipColours plain{};
    ChipColours plain_hovered{};
    std::array<ChipColours, TINTS> tinted{};
    std::array<ChipColours, TINTS> tinted_hovered{};

    // Compared and kept byte for byte: equal bytes are an equal palette.
    bool made_for(const theme::Palette& p) const {
        // `made` keeps the first call from matching a palette that was never filled in.
        return made && std::memcmp(&pal, &p, sizeof p) == 0;
    }

    void make(const theme::Palette& p) {
        // Copies padding bytes too, which plain assignment need not do; otherwise memcmp could
        // find a difference each time and rebuild the set for each chip. This needs a palette that
        // can be copied as raw bytes.
        std::memcpy(&pal, &p, sizeof p);
        // Hovering and the tint have no effect on a chip that is on or disabled, so one look is
        // enough for each of the two.
        on = chip_colours(p, true, true, false, -1);
        disabled = chip_colours(p, false, false, false, -1);
        plain = chip_colours(p, false, true, false, -1);
        plain_hovered = chip_colours(p, false, true, true, -1);
        for (std::size_t i = 0; i < TINTS; ++i) {
            tinted[i] = chip_colours(p, false, true, false, static_cast<std::int8_t>(i));
            tinted_hovered[i] = chip_colours(p, false, true, true, static_cast<std::int8_t>(i));
        }
        made = true;
    }
};

ChipColours looks_of(const theme::Palette& pal, bool on, bool enabled, bool hovered,
                     std::int8_t colour_index) {
    // One set per thread needs no lock. It holds a single palette, so drawing with two in turn
    // stays correct but redoes all twelve looks at each change.
    thread_local ChipLooks looks;
    if (!looks.made_for(pal)) looks.make(pal);
    if (on) return looks.on;
    if (!enabled) return looks.disabled;
    if (colour_index < 0) return hovered ? looks.plain_hovered : looks.plain;
    // Negative indexes have returned by now; cast to size_t, −1 would become a huge number.
    // Indexes 0 to 3 are read from the arrays, while 4 and up are worked out on the spot.
    const auto i = static_cast<std::size_t>(colour_index);
    if (i >= ChipLooks::TINTS) return chip_colours(pal, on, enabled, hovered, colour_index);
    return hovered ? looks.tinted_hovered[i] : looks.tinted[i];
}

}  // namespace

ChipColours chip_colours(const theme::Palette& pal, bool on, bool enabled, bool hovered,
                         std::int8_t colour_index) {
    if (on) return {pal.accent, pal.accent, theme::contrast_text(pal.accent)};
    if (!enabled) return {pal.panel, pal.line, theme::muted_text(pal)};
    if (colour_index >= 0) {
        const gui::Colour c = theme::deck_colour(pal, static_cast<std::size_t>(colour_index));
        const theme::Tint t = theme::tinted_fill(pal, c);
        // Hovering changes the outline as well as the fill: it goes from the tint's stroke to the
        // deck colour itself.
        return hovered ? ChipColours{t.hover, c, pal.text} : ChipColours{t.fill, t.stroke, pal.text};
    }
    return hovered ? ChipColours{theme::hover_fill(pal), pal.text_dim, pal.text}
                   : ChipColours{pal.panel_hi, pal.line, pal.text};
}

gui::Response chip_button(gui::Ui& ui, const theme::Palette& pal, gui::Rect rect,
                          std::string_view text, bool on, bool enabled,
                          std::optional<std::string_view> tooltip, std::int8_t colour_index,
                          std::optional<gui::Rect> text_area) {
    gui::Response r =
        ui.allocate_rect(rect, enabled ? gui::Sense::click_only() : gui::Sense::hover());
    ui.ctx().describe({r.id, gui::WidgetKind::Button, std::string(text), enabled, on, {}});
    const ChipColours c = looks_of(pal, on, enabled, r.hovered, colour_index);
    const gui::Painter p = ui.painter();
    p.labelled_rect(rect, 4.0f, c.fill, {1.0f, c.stroke}, gui::StrokeKind::Inside,
                    text_area.value_or(rect).center(), gui::Align2::center_center(), text,
                    {gui::SEMIBOLD, 12.0f}, c.text);
    if (tooltip && r.hovered) r.on_hover_text(*tooltip);
    return r;
}

gui::Response chip_button(gui::Ui& ui, gui::Rect rect, std::string_view text, bool on, bool enabled,
                          std::optional<std::string_view> tooltip, std::int8_t colour_index,
                          std::optional<gui::Rect> text_area) {
    // The tooltip is held back from the inner call and attached here whether or not the chip is
    // hovered, so the response carries it in either case.
    gui::Response r = chip_button(ui, theme::active_palette(), rect, text, on, enabled,
                                  std::nullopt, colour_index, text_area);
    if (tooltip) r.on_hover_text(*tooltip);
    return r;
}

bool hover_text_wanted(const gui::Response& r) {
    // While recording, the answer is true for controls that aren't hovered too, so callers may do
    // the formatting for each of them in that mode.
    return r.hovered || i18n::recording_untranslated();
}

}  // namespace kestruneplayer::ui
