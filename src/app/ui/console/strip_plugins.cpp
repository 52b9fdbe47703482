// A console strip's plugin rows: the FX caption with the button of the
// plugins window, a chip per plugin (its on/off dot and its name, which
// opens its window or, with a right-click, its menu), and free rows that
// add a plugin or say how many more there are.

#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app/app.hpp"
#include "app/app/fx_ports.hpp"
#include "app/fx/chain_ops.hpp"
#include "app/fx/chains.hpp"
#include "app/ui/chain/adding.hpp"
#include "app/ui/chain/chain_editor.hpp"
#include "app/ui/console/console.hpp"
#include "app/ui/dj/dj_learn.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/text.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::console {

namespace gui = ks_platform::gui;
using ks_core::settings::LanePart;
using ks_core::settings::LanePartKind;
using ks_core::settings::MidiTarget;
using ks_core::text::tr;
using ks_core::text::translate;

namespace {

// A copy of what one chip needs, taken before drawing. `slot` is the plugin's place in the chain,
// not its row: with slots 0 and 3 occupied the chips are numbered 1 and 2, while their commands
// carry 0 and 3.
struct Entry {
    std::string name;
    std::size_t slot = 0;
    bool bypass = false;
};

constexpr ImGuiWindowFlags PLUGIN_MENU_FLAGS = ImGuiWindowFlags_AlwaysAutoResize |
                                               ImGuiWindowFlags_NoTitleBar |
                                               ImGuiWindowFlags_NoSavedSettings;

}  // namespace

// Works in three steps: copy the chain's plugins, draw `rows` rows from the copies, then carry out
// at most one command. The chip loop only notes what was asked, so the chain is not changed by a
// chip while the chips are still being drawn.
void strip_plugins(App& app, gui::Ui& ui, std::size_t strip, gui::Rect rect, std::size_t rows) {
    const theme::Palette pal = theme::active_palette();
    const gui::Painter p = ui.painter();
    const auto index = static_cast<std::uint8_t>(strip);
    const fx::ChainId chain_id = fx::ChainId::input(index);
    std::vector<Entry> entries;
    {
        const fx::Chain& chain = fx::chain_of(app.fx.chains, chain_id);
        for (const std::size_t k : chain.occupied_slots())
            entries.push_back({chain.slots[k].plugin.name(), k, chain.slots[k].bypass});
    }
    // Splits the plugins between the rows. The loops below index `entries` up to `shown` without a
    // check, and the rows left over tell of the `hidden` ones.
    const PluginRows fit = plugin_rows(entries.size(), rows);
    const float x = rect.min.x, y = rect.min.y, X = rect.max.x;

    p.text({x, y + 7.0f}, gui::Align2::left_center(), "FX", {gui::SEMIBOLD, 9.5f}, pal.text_dim);
    {
        const gui::Rect area{{X - 18.0f, y}, {X, y + 14.0f}};
        gui::Response r = ui.interact(area, ui.make_id("fx-window"), gui::Sense::click_only());
        ui.ctx().describe({r.id, gui::WidgetKind::Button, std::string(translate("Effects window")),
                           true, std::nullopt, std::nullopt, area});
        // Three short lines make the button's list glyph.
        for (const float ly : {y + 3.5f, y + 7.0f, y + 10.5f})
            p.line_segment({X - 14.0f, ly}, {X - 4.0f, ly},
                           {1.2f, r.hovered ? pal.accent : pal.text_dim});
        r.on_hover_text(translate("This strip's plugins in their window: add, order, remove"));
        if (r.clicked) chain::toggle_plugin_browser(app, 1, index);
    }

    // What the chips ask, carried out after drawing as the strip's plugin
    // menu's choices are: 0 switches on or off, 1 opens, 2 removes.
    std::optional<std::pair<int, std::size_t>> choice;
    // The caption's button ends at y + 14 and the first row starts at y + 16. Rows are 16 points
    // tall with a gap of 2, so four of them end at y + 86.
    float ty = y + 16.0f;
    for (std::size_t n = 0; n < fit.shown; ++n) {
        const Entry& e = entries[n];
        // Keyed by slot rather than by row, so a chip's ids, and with them its open menu, stay
        // with the plugin when one above it goes.
        ImGui::PushID(static_cast<int>(e.slot));
        const float yc = ty + 8.0f;
        const gui::Colour colour = plugin_colour(e.name);
        p.rect_filled({{x, ty}, {X, ty + 16.0f}}, 3.0f,
                      e.bypass ? pal.panel_hi : scaled_colour(colour, 0.35f));
        p.rect_filled({{x, ty}, {x + 3.0f, ty + 16.0f}}, 1.0f, colour);

        const gui::Pos2 dot{x + 11.0f, yc};
        // The dot's area runs from x + 4 to x + 18 and the name's starts at x + 20, so switching a
        // plugin and opening it stay separate clicks.
        gui::Response d = ui.interact(gui::Rect::from_center_size(dot, {14.0f, 14.0f}),
                                      ui.make_id("dot"), gui::Sense::click_only());
        // The checkbox reads as on when the plugin is working, the reverse of `bypass`.
        ui.ctx().describe(
            {d.id, gui::WidgetKind::Checkbox, e.name, true, !e.bypass, std::nullopt, d.rect});
        const gui::Stroke power{1.4f, e.bypass ? theme::muted_text(pal) : pal.ok};
        p.circle_stroke(dot, 4.0f, power);
        // The tick through the top of the ring turns it into a power symbol.
        p.line_segment({dot.x, yc - 5.5f}, {dot.x, yc - 1.0f}, power);
        d.on_hover_text(translate(e.bypass ? "Off: click to switch it on"
                                           : "On: click to switch it off (bypass)"));
        if (d.clicked) choice = std::pair{0, e.slot};
        dj::learnable(app, ui, d,
                      MidiTarget::fx_bypass(LanePart{LanePartKind::Input, index},
                                            static_cast<std::uint8_t>(e.slot)));

        const gui::Rect name_area{{x + 20.0f, ty}, {X, ty + 16.0f}};
        gui::Response r = ui.interact(name_area, ui.make_id("name"), gui::Sense::click_only());
        ui.ctx().describe(
            {r.id, gui::WidgetKind::Button, e.name, true, std::nullopt, std::nullopt, name_area});
        // The number shown is the chip's position in the list. The clip cuts a long name at the
        // chip's edge.
        p.with_clip_rect({{x + 21.0f, ty + 1.0f}, {X - 1.0f, ty + 15.0f}})
            .text({x + 20.0f, yc}, gui::Align2::left_center(), std::to_string(n + 1) + " " + e.name,
                  {gui::PROPORTIONAL, 10.5f}, e.bypass ? pal.text_dim : pal.text);
        r.on_hover_text(tr("{name}: click to open it; right-click for more", {{"name", e.name}}));
        if (r.clicked) choice = std::pair{1, e.slot};
        // Derived from the name's id, so each chip has a menu of its own; opening and beginning it
        // must use the same id.
        const gui::Id menu = gui::id_with(r.id, "menu");
        if (r.secondary_clicked) ImGui::OpenPopupEx(menu);
        if (ImGui::BeginPopupEx(menu, PLUGIN_MENU_FLAGS)) {
            // An empty answer means nothing was picked and must not wipe out a click noted earlier
            // in this frame. A pick replaces such a click.
            if (auto picked = chain::strip_plugin_menu(e.slot, e.bypass)) choice = picked;
            ImGui::EndPopup();
        }
        ImGui::PopID();
        ty += 18.0f;
    }

    // Fills the rows the chips left. With plugins hidden, a leftover row gives their number: 3
    // shown and 3 hidden in four rows make the last one read "+3 more…". Otherwise the first free
    // row has the "+" and the rest their row number: with one plugin in four rows they read "+",
    // "3" and "4".
    for (std::size_t r = fit.shown; r < rows; ++r) {
        // The 100 keeps these ids apart from the chips' ids above, which are plain slot numbers,
        // as long as slots stay below 100.
        ImGui::PushID(static_cast<int>(100 + r));
        const gui::Rect area{{x, ty}, {X, ty + 16.0f}};
        gui::Response resp = ui.interact(area, ui.make_id("free"), gui::Sense::click_only());
        const bool first = r == fit.shown;
        if (resp.hovered) p.rect_filled(area, 3.0f, theme::hover_fill(pal));
        p.rect_stroke(area, 3.0f, {1.0f, resp.hovered || first ? pal.line : pal.panel_hi});
        const float yc = ty + 8.0f;
        if (fit.hidden > 0)
            p.text({(x + X) / 2.0f, yc}, gui::Align2::center_center(),
                   tr("+{n} more\u2026", {{"n", fit.hidden}}), {gui::SEMIBOLD, 10.5f},
                   pal.text_dim);
        else if (first)
            p.text({(x + X) / 2.0f, yc}, gui::Align2::center_center(), "+", {gui::SEMIBOLD, 12.0f},
                   resp.hovered ? pal.accent : pal.text_dim);
        else
            p.text({x + 7.0f, yc}, gui::Align2::left_center(), std::to_string(r + 1),
                   {gui::MONOSPACE, 9.0f}, theme::muted_text(pal));
        resp.on_hover_text(
            translate(fit.hidden > 0 ? "All of this strip's plugins, in their window"
                                     : "Add a plugin (VST3 or VST2) to this strip: after its gain, "
                                       "before its EQ and fader"));
        // Only the first free row is described by a name; the others answer a click in the same
        // way but are described with an empty one.
        const std::string name =
            first ? std::string(translate(fit.hidden > 0 ? "All the plugins" : "Add a plugin"))
                  : std::string();
        ui.ctx().describe(
            {resp.id, gui::WidgetKind::Button, name, true, std::nullopt, std::nullopt, area});
        // The last argument is true when the row offers to add a plugin and false when it leads to
        // the full list.
        if (resp.clicked) chain::open_plugin_browser_for_strip(app, strip, fit.hidden == 0);
        ImGui::PopID();
        ty += 18.0f;
    }

    // One command per frame: where several were noted, the last one counts.
    if (choice) chain::apply_strip_plugin_choice(app, index, *choice);
}

}  // namespace kestruneplayer::ui::console
