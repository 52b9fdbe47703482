/*
 * Draws clickable rounded labels and shortens text to a given width. A pill claims its rectangle
 * first, because the hover state in the response chooses the fill; box, ring and text are then
 * painted in that order. theme_pill runs the same drawing with colours taken from the palette in
 * force at each call. fit_text draws nothing and only measures with the context's font.
 */
#include "app/ui/theme/pill.hpp"

#include <imgui.h>

#include <cfloat>
#include <vector>

#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"

namespace kestruneplayer::ui::theme {

namespace gui = ks_platform::gui;

namespace {

constexpr std::string_view ELLIPSIS = "\u2026";

float width_of(const gui::Context& ctx, gui::FontId font, std::string_view text) {
    const gui::FontChoice f = ctx.font(font);
    // Without a font the width is 0, so fit_text then returns its text whole for any max_width
    // from 0 up.
    if (f.font == nullptr || text.empty()) return 0.0f;
    return f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

// Byte offsets where each UTF-8 character of `text` starts.
std::vector<std::size_t> char_starts(std::string_view text) {
    std::vector<std::size_t> starts;
    // UTF-8 continuation bytes have the form 10xxxxxx and are passed over: "aé" is the bytes 61 C3
    // A9 and gives the offsets 0 and 1.
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    return starts;
}

}  // namespace

gui::Response pill(gui::Ui& ui, gui::Rect rect, std::string_view text, bool selected,
                   gui::Colour selected_fill, std::optional<std::string_view> tooltip,
                   const PillColours& c) {
    gui::Response r = ui.allocate_rect(rect, gui::Sense::click_only());
    const gui::Painter p = ui.painter();
    const gui::Colour fill = selected ? selected_fill : r.hovered ? c.hover_fill : c.fill;
    p.rect(rect, 3.0f, fill, {1.0f, selected ? selected_fill : c.stroke});
    if (selected && c.ring)
        p.rect_stroke(rect.expand(1.5f), 4.0f, {1.0f, fade(selected_fill, 0.35f)},
                      gui::StrokeKind::Outside);
    p.text(rect.center(), gui::Align2::center_center(), text, {gui::SEMIBOLD, 10.5f},
           selected ? c.selected_text : c.text);
    if (tooltip) r.on_hover_text(*tooltip);
    return r;
}

PillColours theme_pill_colours() {
    const Palette pal = active_palette();
    // The values are positional and must keep the field order of PillColours.
    return {pal.panel_hi, hover_fill(pal), pal.line, pal.text, contrast_text(pal.accent), false};
}

gui::Response theme_pill(gui::Ui& ui, gui::Rect rect, std::string_view text, bool selected,
                         gui::Colour selected_fill, std::optional<std::string_view> tooltip) {
    return pill(ui, rect, text, selected, selected_fill, tooltip, theme_pill_colours());
}

std::string fit_text(const gui::Context& ctx, std::string_view text, float max_width) {
    const gui::FontId font{gui::SEMIBOLD, 12.0f};
    if (width_of(ctx, font, text) <= max_width) return std::string(text);
    const std::vector<std::size_t> starts = char_starts(text);
    std::string candidate;
    if (starts.size() < 2) return std::string(ELLIPSIS);
    // n is the number of characters kept, and starts[n] is the offset just after them, so a cut
    // never splits a character. The longest beginning is tried first: "abc" tries "ab…", then
    // "a…".
    for (std::size_t n = starts.size() - 1; n >= 1; --n) {
        candidate.assign(text.substr(0, starts[n]));
        candidate += ELLIPSIS;
        if (width_of(ctx, font, candidate) <= max_width) return candidate;
    }
    return std::string(ELLIPSIS);
}

}  // namespace kestruneplayer::ui::theme
