/*
 * Draws the menu for one lane's instrument: the instrument now in the chain, a button to the
 * effects behind it, and a filtered plugin list to pick from. The chain and catalog are read from
 * the app on each call, and picks are handed to app functions. The return value tells the caller
 * to close the menu.
 */
#include "app/ui/parts/lane_instrument.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/app/app.hpp"
#include "app/app/fx_ports.hpp"
#include "app/fx/chain_ops.hpp"
#include "app/i18n/i18n.hpp"
#include "app/ui/chain/adding.hpp"
#include "app/ui/chain/chain_editor.hpp"
#include "app/ui/chain/plugin_list.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui::parts {

namespace gui = ks_platform::gui;

bool lane_instrument_menu(App& app, gui::Ui& ui, std::uint8_t lane) {
    // A lane above 7 is treated as 7, so the chain index stays within 0 to 7. Later calls use
    // chain.index, not the raw lane.
    const fx::ChainId chain = fx::ChainId::part(std::min<std::uint8_t>(lane, 7));
    bool close = false;
    ImGui::PushID("lane-instrument-menu");
    ImGui::BeginGroup();
    // An item with no height holds the group at least 360 points wide, however short the texts
    // are.
    ImGui::Dummy({360.0f, 0.0f});
    app::refresh_plugin_files(app, false);
    fx::Chain& ch = fx::chain_of(app.fx.chains, chain);
    const std::optional<std::size_t> instrument = fx::lane_instrument(ch);
    if (instrument) {
        hosted::Hosted& h = ch.slots[*instrument].plugin;
        close = chain::instrument_row(ui, h.name(), app, chain, *instrument, h.is_device() || h.has_editor());
    } else {
        gui::FontScope font({gui::SEMIBOLD, 13.5f});
        const std::string none(ks_core::text::translate("No instrument yet"));
        ImGui::TextUnformatted(none.c_str());
        describe_last_item(ui.ctx(), gui::WidgetKind::Label, none);
    }
    const std::size_t occupied = ch.occupied_slots().size();
    // The instrument takes one of the occupied slots itself: three occupied slots with an
    // instrument mean two effects.
    const std::size_t effects = instrument ? occupied - 1 : occupied;
    const std::string effects_text =
        effects == 0 ? ks_core::text::tr("Effects after it\u2026")
                     : i18n::translate_plural(effects, "{n} effect after it\u2026", "{n} effects after it\u2026");
    if (ImGui::Button(effects_text.c_str())) {
        chain::toggle_plugin_browser(app, 2, chain.index);
        close = true;
    }
    describe_last_item(ui.ctx(), gui::WidgetKind::Button, effects_text);
    if (ImGui::IsItemHovered())
        show_hover_text(std::string(ks_core::text::translate(
                                    "The part's plugin chain: effects after the instrument, in order")));
    ImGui::Dummy({0.0f, 4.0f});
    // The rows are a copy, so dropping the effects leaves the catalog as it is. Without a catalog
    // the list is empty.
    std::vector<fx::PluginRow> rows;
    if (app.fx.catalog) rows = app.fx.catalog->entries();
    std::erase_if(rows, [](const fx::PluginRow& r) { return r.kind == fx::RowKind::Effect; });
    gui::Ui list(ui.ctx());
    const fx::DevicesState& d = app.fx.devices;
    // The note appears just in the menu of the lane the file was picked for.
    if (d.listing && d.listing->lane == chain.index) {
        // A file being looked into apart; its instrument follows the answer.
        const std::string text =
            ks_core::text::tr("Looking into {file}\u2026", {{"file", fx::file_label(d.listing->path)}});
        ImGui::TextUnformatted(text.c_str());
        describe_last_item(ui.ctx(), gui::WidgetKind::Label, text);
    }
    // A pick does not set close, so the menu stays open and can show the note above while a file
    // is looked into.
    if (auto picked = chain::plugin_list(list, rows, chain::browser_search(), false, 280.0f))
        app::add_lane_instrument(app, chain.index, *picked);
    if (chain::show_plugin_folder_footer(app, ui)) {
        chain::open_plugin_settings(app);
        close = true;
    }
    ImGui::EndGroup();
    ImGui::PopID();
    return close;
}

}  // namespace kestruneplayer::ui::parts
