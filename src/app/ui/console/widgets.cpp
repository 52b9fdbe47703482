// The console's small widgets: the strip card, the round M and C buttons,
// the level readout, the section card and the output fader.

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/app/app.hpp"
#include "app/ui/console/console.hpp"
#include "app/ui/dj/dj_learn.hpp"
#include "app/ui/fader.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/theme/pill.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::console {

namespace gui = ks_platform::gui;

// Paints the card and, inside its border, a coloured band 3 points tall along the top. The band is
// inset by 1 point so the outline stays visible, and its corner radius of 5 is the card's 6 less
// that inset.
void paint_strip_card(const gui::Painter& painter, gui::Rect rect, gui::Colour colour) {
    const theme::Palette pal = theme::active_palette();
    painter.rect(rect, 6.0f, pal.panel, {1.0f, pal.line});
    const gui::Rect band{{rect.min.x + 1.0f, rect.min.y + 1.0f},
                         {rect.max.x - 1.0f, rect.min.y + 4.0f}};
    painter.draw_list()->AddRectFilled({band.min.x, band.min.y}, {band.max.x, band.max.y},
                                       gui::to_imgui_colour(colour), 5.0f,
                                       ImDrawFlags_RoundCornersTop);
}

// Keeps no state: the caller passes `on` and acts on the returned response. The id comes from the
// label, so two buttons with the same label need different ids around them, for instance one per
// strip.
gui::Response round_toggle(gui::Ui& ui, gui::Pos2 centre, std::string_view label, bool on,
                           gui::Colour colour, std::string_view hover) {
    const theme::Palette pal = theme::active_palette();
    const gui::Rect area = gui::Rect::from_center_size(centre, {22.0f, 22.0f});
    gui::Response r = ui.interact(area, ui.make_id(label), gui::Sense::click_only());
    ui.ctx().describe(
        {r.id, gui::WidgetKind::Button, std::string(label), true, on, std::nullopt, area});
    // Being on wins over hovering, so a lit button keeps its colour under the pointer.
    const gui::Colour fill = on ? colour : r.hovered ? theme::hover_fill(pal) : pal.panel_hi;
    const gui::Painter p = ui.painter();
    p.circle_filled(centre, 10.5f, fill);
    p.circle_stroke(centre, 10.5f, {1.0f, on ? colour : pal.line});
    const auto& a = pal.accent;
    // Weighs the accent's brightness as the eye sees it. The weights add up to 1000, so the limit
    // lies at a grey of 141. Pure blue gives 114 * 255 = 29070 and gets white text, yellow gives
    // 886 * 255 = 225930 and gets near-black text.
    const bool dark_accent = 299 * a.r + 587 * a.g + 114 * a.b < 141000;
    const gui::Colour text =
        on ? (dark_accent ? gui::Colour::white() : gui::Colour::hex(0x111111)) : pal.text;
    p.text(centre, gui::Align2::center_center(), label, {gui::SEMIBOLD, 10.5f}, text);
    r.on_hover_text(hover);
    return r;
}

gui::Response console_pill(gui::Ui& ui, gui::Rect rect, std::string_view label, bool lit,
                           gui::Colour colour, std::string_view hover) {
    const gui::Response r = theme::theme_pill(ui, rect, label, lit, colour, hover);
    // Adds the lit state for the accessibility layer under the pill's own id.
    ui.ctx().describe(
        {r.id, gui::WidgetKind::Button, std::string(label), true, lit, std::nullopt, rect});
    return r;
}

// Returns the height the wrapped text takes, so that a caller can place what follows below it. The
// height is that of the whole text even where `clip` cuts it off, and 0 when the font is not
// available.
float paint_wrapped(gui::Ui& ui, gui::Pos2 pos, std::string_view text, gui::FontId font,
                    gui::Colour colour, float wrap, gui::Rect clip) {
    const gui::FontChoice f = ui.ctx().font(font);
    if (f.font == nullptr) return 0.0f;
    const ImVec4 c{clip.min.x, clip.min.y, clip.max.x, clip.max.y};
    const char* begin = text.data();
    // A string_view need not end in a zero byte, so the end is handed to ImGui explicitly.
    const char* end = text.data() + text.size();
    ui.painter().draw_list()->AddText(f.font, f.size, {pos.x, pos.y}, gui::to_imgui_colour(colour),
                                      begin, end, wrap, &c);
    return f.font->CalcTextSizeA(f.size, FLT_MAX, wrap, begin, end).y;
}

void level_readout(const gui::Painter& painter, gui::Rect rect, float db) {
    const theme::Palette pal = theme::active_palette();
    painter.rect(rect, 3.0f, pal.bg, {1.0f, pal.line});
    painter.with_clip_rect(rect).text(rect.center(), gui::Align2::center_center(), readout_text(db),
                                      {gui::MONOSPACE, 10.5f}, pal.text);
}

gui::Rect section_card(gui::Ui& ui, gui::Rect rect, std::string_view title, gui::Colour colour) {
    const gui::Painter p = ui.painter();
    paint_strip_card(p, rect, colour);
    p.with_clip_rect(rect).text({rect.min.x + 9.0f, rect.min.y + 16.0f}, gui::Align2::left_center(),
                                title, {gui::SEMIBOLD, 12.0f}, theme::active_palette().text);
    // The area left for the section's content, below its title. A card from (0, 0) to (200, 100)
    // gives (6, 31) to (194, 94); a card has to be taller than 37 points to leave any height.
    return {{rect.min.x + 6.0f, rect.min.y + 31.0f}, {rect.max.x - 6.0f, rect.max.y - 6.0f}};
}

// Returns a level in dB only in a frame in which the user moved the fader, otherwise nothing.
// Storing it is up to the caller, which passes the level back in the next frame.
std::optional<float> output_fader(App& app, gui::Ui& ui, gui::Rect rect, float level, float top,
                                  std::optional<OutputMeter> meter,
                                  const ks_core::settings::MidiTarget& target,
                                  std::string_view hover) {
    // Every output's fader has an identity of its own, made from its target.
    const auto& t = target;
    // Kind and index both go into the id, since either alone could be shared by two outputs and
    // their remembered positions would mix.
    const gui::Id id = gui::id_with(
        gui::id_with(gui::id_with(ui.id(), "out-fader"), static_cast<std::int64_t>(t.kind)),
        static_cast<std::int64_t>(t.index));
    gui::Memory& memory = ui.ctx().memory();
    // A remembered position exists only while the pointer holds or hovers over the fader; at other
    // times the knob follows `level`.
    float position = memory.get_float(id).value_or(fader_position_of_db(level));
    // The highest position allowed, from the limit in dB: 0 dB gives 0.8, -12 dB about 0.505, and
    // +6 dB about 1.007, which is cut to 1.
    const float p_top =
        top <= -90.0f ? 0.0f : std::clamp(0.8f * std::pow(10.0f, top / 60.0f), 0.0f, 1.0f);
    // A reset goes to 0 dB, which is at 0.8, or to the limit where that lies lower.
    const float reset = std::min(p_top, 0.8f);
    std::optional<float> result;
    // The bottom 24 points are kept for the readout, 18 tall with a gap of 6.
    const gui::Rect travel{rect.min, {rect.max.x, rect.max.y - 24.0f}};
    // With 64 points of height or less there is no fader, only the readout, and the result stays
    // empty.
    if (travel.height() > 40.0f) {
        const FaderKind kind = meter ? FaderKind{FaderKind::ChannelMeter{meter->left, meter->right}}
                                     : FaderKind{FaderKind::Channel{}};
        const gui::Response r = fader(ui, {.rect = travel,
                                           .name = hover,
                                           .id = id,
                                           .value = position,
                                           .max = p_top,
                                           .reset = reset,
                                           .kind = kind});
        if (r.changed) {
            const float db = fader_db(position);
            // A position without a finite level counts as -60 dB. The upper bound is raised to at
            // least -60 because std::clamp needs its bounds in order: a limit of -90 gives -60 for
            // both.
            result = std::clamp(std::isfinite(db) ? db : -60.0f, -60.0f, std::max(top, -60.0f));
        }
        // While the pointer is on it the fader keeps its own position, so
        // that a drag stays under the pointer whatever the caller stores.
        if (r.hovered || r.dragged)
            memory.set_float(id, position);
        else
            memory.remove(id);
        dj::learnable(app, ui, r, target);
    }
    // Shows the level just set, without waiting for the caller to store it.
    level_readout(ui.painter(),
                  {{rect.min.x + 8.0f, rect.max.y - 18.0f}, {rect.max.x - 8.0f, rect.max.y}},
                  result.value_or(level));
    return result;
}

}  // namespace kestruneplayer::ui::console
