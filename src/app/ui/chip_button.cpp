#include "app/ui/chip_button.hpp"

#include <string>

#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;

ChipColours chip_colours(const theme::Palette& pal, bool on, bool enabled, bool hovered,
                         std::int8_t colour_index) {
    if (on) return {pal.accent, pal.accent, theme::contrast_text(pal.accent)};
    if (!enabled) return {pal.panel, pal.line, theme::muted_text(pal)};
    if (colour_index >= 0) {
        const gui::Colour c = theme::deck_colour(pal, static_cast<std::size_t>(colour_index));
        const theme::Tint t = theme::tinted_fill(pal, c);
        return hovered ? ChipColours{t.hover, c, pal.text} : ChipColours{t.fill, t.stroke, pal.text};
    }
    return hovered ? ChipColours{theme::hover_fill(pal), pal.text_dim, pal.text}
                   : ChipColours{pal.panel_hi, pal.line, pal.text};
}

gui::Response chip_button(gui::Ui& ui, gui::Rect rect, std::string_view text, bool on,
                          bool enabled, std::optional<std::string_view> tooltip,
                          std::int8_t colour_index, std::optional<gui::Rect> text_area) {
    gui::Response r =
        ui.allocate_rect(rect, enabled ? gui::Sense::click_only() : gui::Sense::hover());
    ui.ctx().describe({r.id, gui::WidgetKind::Button, std::string(text), enabled, on, {}});
    const ChipColours c =
        chip_colours(theme::active_palette(), on, enabled, r.hovered, colour_index);
    const gui::Painter p = ui.painter();
    p.rect(rect, 4.0f, c.fill, {1.0f, c.stroke});
    p.text(text_area.value_or(rect).center(), gui::Align2::center_center(), text, {gui::SEMIBOLD, 12.0f}, c.text);
    if (tooltip) r.on_hover_text(*tooltip);
    return r;
}

}  // namespace kestruneplayer::ui
