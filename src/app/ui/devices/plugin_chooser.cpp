/*
 * Draws the plugin browser and turns a choice made in it into an add. plugin_chooser() draws the
 * frame with its file button, then either the list of plugins or, while a file with several
 * plugins waits for an answer, the choice among them. A row or class that is clicked goes to
 * app::add_plugin() when its class is known, and to app::add_plugin_file() when there is just a
 * file. A file picked in the dialog comes back through plugin_file_chosen() and takes the second
 * way.
 */
#include "app/ui/devices/plugin_chooser.hpp"
#include "app/ui/wrap_text.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/fx_ports.hpp"
#include "app/ui/chain/adding.hpp"
#include "app/ui/chain/plugin_list.hpp"
#include "app/ui/chain/slot_module.hpp"
#include "app/ui/theme/pill.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"
#include "core/text_case.hpp"

namespace kestruneplayer::ui::devices {

namespace gui = ks_platform::gui;
using gui::Colour;
using gui::Rect;
using namespace chain::colours;

namespace {

void classes_view(App& app, gui::Ui& ui) {
    fx::DevicesState& d = app.fx.devices;
    // Copied, so that the loop below keeps its classes even if an add clears the pending choice.
    // It must be set on entry, which plugin_chooser() checks.
    const fx::PendingClasses pending = *d.pending_classes;
    const fx::AddTarget target = app::current_target(app);
    // A part's chain can take instruments as well as effects, so the heading speaks of plugins
    // there. A chosen unit outranks the chain's kind.
    const bool part = !target.unit && target.chain.kind == fx::ChainKind::Part;
    const std::string file = chain::file_label(pending.path);
    const std::string heading =
        ks_core::text::tr(part ? "{file} holds several plugins:" : "{file} holds several effects:", {{"file", file}});
    {
        gui::FontScope font({gui::SEMIBOLD, 13.0f});
        kestruneplayer::ui::text_wrapped(heading);
    }
    describe_last_item(ui.ctx(), gui::WidgetKind::Label, heading);
    const std::string separator = "  \u00b7  ";
    for (std::size_t i = 0; i < pending.classes.size(); ++i) {
        const ks_plugins::PluginClass& cls = pending.classes[i];
        std::string label = cls.name;
        if (!cls.vendor.empty()) label += separator + cls.vendor;
        if (ks_plugins::vst3::is_instrument_category(cls))
            label += separator + std::string(ks_core::text::translate("instrument"));
        // Two classes may have the same name and vendor, so the index keeps their buttons apart.
        ImGui::PushID(static_cast<int>(i));
        // A width of -FLT_MIN makes ImGui stretch the button to the right edge.
        if (ImGui::Button(label.c_str(), {-FLT_MIN, 0.0f}))
            app::add_plugin(app, {pending.path, cls.class_id, ks_plugins::PluginFormat::Vst3});
        describe_last_item(ui.ctx(), gui::WidgetKind::Button, label);
        ImGui::PopID();
    }
    const std::string back(ks_core::text::translate("Back to the list"));
    if (ImGui::Button(back.c_str())) d.pending_classes.reset();
    describe_last_item(ui.ctx(), gui::WidgetKind::Button, back);
}

void list_view(App& app, gui::Ui& ui) {
    app::refresh_plugin_files(app, false);
    const fx::DevicesState& d = app.fx.devices;
    bool instruments = false;
    bool effects_first = true;
    if (!d.unit && d.chain.kind == fx::ChainKind::Part) {
        instruments = true;
        // An empty part chain lists the instruments first, since it needs one to play the notes.
        // Once something is in it, the effects lead.
        effects_first = !fx::chain_of(app.fx.chains, d.chain).occupied_slots().empty();
    }
    // The program's own devices lead the effects, in their own order.
    std::vector<fx::PluginRow> rows = fx::own_device_rows();
    if (app.fx.catalog)
        for (fx::PluginRow& row : app.fx.catalog->entries()) rows.push_back(std::move(row));
    // Runs after both sources are joined, so it filters the program's own devices as well as the
    // catalogue. Instruments remain just for a part's chain.
    if (!instruments) std::erase_if(rows, [](const fx::PluginRow& r) { return r.kind == fx::RowKind::Instrument; });
    if (d.listing && !d.listing->lane) {
        // A file being looked into apart; the add follows its answer.
        const std::string text =
            ks_core::text::tr("Looking into {file}\u2026", {{"file", fx::file_label(d.listing->path)}});
        kestruneplayer::ui::text_wrapped(text);
        describe_last_item(ui.ctx(), gui::WidgetKind::Label, text);
    }
    if (auto clicked = chain::plugin_list(ui, rows, chain::browser_search(), effects_first, 260.0f)) {
        // A row without a class ID stands for a file whose plugins are still to be found out, so
        // the whole file is handed on.
        if (clicked->class_id)
            app::add_plugin(app, {clicked->path, clicked->class_id, clicked->format});
        else
            app::add_plugin_file(app, clicked->path, clicked->format);
    }
    if (chain::show_plugin_folder_footer(app, ui)) chain::open_plugin_settings(app);
}

}  // namespace

// Finds the bundle that a chosen file lies in. "/p/Foo.vst3/Contents/x86_64-linux/Foo.so" gives
// "/p/Foo.vst3", while "/p/Bar.so" has no such folder above it and comes back unchanged.
std::filesystem::path plugin_path_of(const std::filesystem::path& chosen) {
    std::filesystem::path walked;
    std::filesystem::path bundle;
    for (const auto& part : chosen) {
        walked /= part;
        // The test for an empty bundle keeps the outermost match when names further down end in
        // the same extension.
        if (bundle.empty() && ks_core::has_extension(walked, {"vst3"})) bundle = walked;
    }
    return bundle.empty() ? chosen : bundle;
}

void plugin_file_chosen(App& app, file_dialogs::DialogPaths paths) {
    if (paths.empty()) return;
    // Of several paths the last one counts. The format is guessed from the bundle's path, not from
    // the file inside it, whose ".so" ending says nothing about the bundle.
    const std::filesystem::path path = plugin_path_of(paths.back());
    app::add_plugin_file(app, path, ks_plugins::guess_format(path));
}

void plugin_chooser(App& app, gui::Ui& ui, Rect area) {
    // Cleared at each drawing, so that adds made from the chooser go to what the panel shows and
    // not to a target set earlier.
    app.fx.devices.browser_target.reset();
    const Rect inner = area.shrink(8.0f);
    ImGui::SetCursorScreenPos({inner.min.x, inner.min.y});
    ImGui::BeginChild("plugin-chooser", {inner.width(), inner.height()}, false);
    gui::Ui body(ui.ctx());
    const gui::Pos2 at = body.cursor();
    const float width = body.available_size().x;
    body.painter().text({at.x, at.y + 11.0f}, gui::Align2::left_center(), ks_core::text::translate("BROWSER"),
                        {gui::SEMIBOLD, 10.5f}, DIM);
    const Rect pill{{at.x + width - 92.0f, at.y}, {at.x + width, at.y + 22.0f}};
    const theme::PillColours colours{SURFACE, HOVERED, LINE, BRIGHT, Colour::rgb(17, 17, 17), false};
    const std::string tip(ks_core::text::translate("Choose a VST3 or VST2 plugin"));
    if (theme::pill(body, pill, ks_core::text::translate("PLUGIN FILE\u2026"), false, ACCENT, tip, colours).clicked) {
        file_dialogs::DialogRequest request;
        request.title = tip;
        request.place = "plugin-file";
        request.filter(std::string(ks_core::text::translate("Plugins")), {"vst3", "so"});
        file_dialogs::open_file_dialog(app, std::move(request), file_dialogs::DialogKind::OpenFile,
                                       &plugin_file_chosen);
    }
    describe_last_item(body.ctx(), gui::WidgetKind::Button, "PLUGIN FILE\u2026");
    // The pill is drawn at a fixed rectangle, so the cursor is moved past the row by hand.
    // Otherwise the list would start on top of it.
    body.advance_cursor_after_rect({at, {at.x + width, at.y + 22.0f}});
    ImGui::Dummy({0.0f, 4.0f});
    if (app.fx.devices.pending_classes)
        classes_view(app, body);
    else
        list_view(app, body);
    ImGui::EndChild();
}

}  // namespace kestruneplayer::ui::devices
