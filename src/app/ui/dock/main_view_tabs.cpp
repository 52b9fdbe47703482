/*
 * Draws a row of tabs and reports which view was clicked, keeping no state between frames. Each
 * code passes through tab_text for its wording and through tab_view for the view handed back. The
 * caller stores that view and passes its code as `current` on a later call, which is when the mark
 * moves. view_tab gives the code for a stored view.
 */
#include "app/ui/dock/main_view_tabs.hpp"

#include <imgui.h>

#include <cmath>
#include <vector>

#include "app/ui/text_metrics.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/text.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::dock {

namespace gui = ks_platform::gui;
using ks_core::settings::PanelKey;

std::string_view tab_label(std::uint8_t code) {
    switch (code) {
        case PLAYLIST_TAB:
            return "PLAYLIST";
        case RACK_TAB:
            return "RACK";
        case DRUM_TAB:
            return "KESTRUNEDRUM";
        case LOOPER_TAB:
            return "KESTRUNELOOPER";
        case BASS_TAB:
            return "KESTRUNEBASS";
        case SYNTH_TAB:
            return "KESTRUNESYNTH";
        case SEQ_TAB:
            return "KESTRUNESEQUENCER";
        case DEVICES_TAB:
            return "DEVICES";
        default:
            return {};
    }
}

// The machines' names stay as they are; the other tabs are looked up:
// i18n: "PLAYLIST" "RACK" "DEVICES"
std::string tab_text(std::uint8_t code) {
    const std::string_view label = tab_label(code);
    // An unknown code has an empty label and skips the lookup, so its text is empty too.
    if (code == PLAYLIST_TAB || code == RACK_TAB || code == DEVICES_TAB)
        return std::string(ks_core::text::translate(label));
    return std::string(label);
}

PanelKey tab_view(std::uint8_t code) {
    switch (code) {
        case RACK_TAB:
            return PanelKey::Rack;
        case DRUM_TAB:
            return PanelKey::Drum;
        case LOOPER_TAB:
            return PanelKey::Looper;
        case BASS_TAB:
            return PanelKey::Bass;
        case SYNTH_TAB:
            return PanelKey::Synth;
        case SEQ_TAB:
            return PanelKey::Seq;
        case DEVICES_TAB:
            return PanelKey::Devices;
        default:
            // PLAYLIST_TAB lands here along with unknown codes.
            return PanelKey::Playlist;
    }
}

// Must stay the inverse of tab_view for each view listed here; otherwise the tab marked after a
// click could differ from the one clicked.
std::uint8_t view_tab(PanelKey view) {
    switch (view) {
        case PanelKey::Playlist:
            return PLAYLIST_TAB;
        case PanelKey::Rack:
            return RACK_TAB;
        case PanelKey::Devices:
            return DEVICES_TAB;
        case PanelKey::Drum:
            return DRUM_TAB;
        case PanelKey::Looper:
            return LOOPER_TAB;
        case PanelKey::Bass:
            return BASS_TAB;
        case PanelKey::Synth:
            return SYNTH_TAB;
        case PanelKey::Seq:
            return SEQ_TAB;
    }
    return PLAYLIST_TAB;
}

std::optional<PanelKey> main_view_tabs(gui::Ui& ui, gui::Rect bar, std::span<const std::uint8_t> tabs,
                                       bool playlist_first, std::uint8_t current) {
    const theme::Palette pal = theme::active_palette();
    const gui::Painter p = ui.painter();
    // Drawn before the tabs so that the selected one can paint over its stretch of the line.
    p.line_segment({bar.min.x, bar.max.y - 0.5f}, {bar.max.x, bar.max.y - 0.5f}, {1.0f, pal.line});
    std::vector<std::uint8_t> shown;
    if (playlist_first) shown.push_back(PLAYLIST_TAB);
    shown.insert(shown.end(), tabs.begin(), tabs.end());

    const gui::FontId font{gui::SEMIBOLD, 11.0f};
    std::optional<PanelKey> clicked;
    float x = bar.min.x + 8.0f;
    ImDrawList* list = p.draw_list();
    for (const std::uint8_t code : shown) {
        const std::string text = tab_text(code);
        // The text gets 14 points on each side. With the bar at x 0, a text 60.4 wide gives a tab
        // of 88, from 8 to 96, and the next one starts at 98.
        const float w = std::round(text_width(ui, text, font) + 28.0f);
        const gui::Rect r{{x, bar.min.y + 4.0f}, {x + w, bar.max.y}};
        // The id comes from the code, not the position, so a tab keeps it when others appear or
        // go. Codes in the strip must therefore be unique.
        const gui::Id id = gui::id_with(ui.make_id("main-view-tab"), static_cast<std::int64_t>(code));
        const gui::Response resp = ui.interact(r, id, gui::Sense::click_only());
        const bool selected = code == current;
        if (selected) {
            list->AddRectFilled({r.min.x, r.min.y}, {r.max.x, r.max.y}, gui::to_imgui_colour(pal.panel), 5.0f,
                                ImDrawFlags_RoundCornersTop);
            // Covers the base line in the panel colour, so the selected tab opens into the view
            // below it.
            p.line_segment({r.min.x, bar.max.y - 0.5f}, {r.max.x, bar.max.y - 0.5f}, {1.0f, pal.panel});
            p.line_segment({r.min.x + 8.0f, r.min.y + 1.0f}, {r.max.x - 8.0f, r.min.y + 1.0f}, {2.0f, pal.accent});
        } else if (resp.hovered) {
            list->AddRectFilled({r.min.x, r.min.y}, {r.max.x, r.max.y}, gui::to_imgui_colour(theme::hover_fill(pal)),
                                5.0f, ImDrawFlags_RoundCornersTop);
        }
        p.text(r.center(), gui::Align2::center_center(), text, font, selected ? pal.text : pal.text_dim);
        ui.ctx().describe({id, gui::WidgetKind::Label, text, true, selected, std::nullopt, r});
        // The loop carries on after a click, so the remaining tabs are still drawn and described
        // this frame.
        if (resp.clicked) clicked = tab_view(code);
        x = r.max.x + 2.0f;
    }
    return clicked;
}

}  // namespace kestruneplayer::ui::dock
