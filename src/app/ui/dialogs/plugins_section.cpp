/*
 * Shows where plugins are looked for, how a scan is going and what it found, and carries out what
 * the user asks for there. In each frame plugins_section takes a PluginsView from the catalog, and
 * plugins_groups draws from that view and notes clicks in a PluginsRequests. Only after drawing
 * are the requests acted on, so the catalog and the folder list do not change under the rows being
 * drawn. A newly picked folder arrives later, through on_plugin_folder_chosen.
 */
#include "app/ui/dialogs/plugins_section.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/wrap_text.hpp"

#include <imgui.h>

#include <algorithm>
#include <memory>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/fx_ports.hpp"
#include "app/i18n/i18n.hpp"
#include "app/ui/dialogs/settings_body.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/views.hpp"
#include "core/text_case.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::dialogs {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
using ks_core::text::tr;

// The folders looked in come first, in their order, then the user's folders that are not among
// them. With A and B looked in and B and C from the user, the result is A, B, C. Folders are
// matched with same_folder rather than by plain text, as elsewhere in this section.
std::vector<std::string> shown_folders(std::span<const fs::path> looked_in,
                                       std::span<const std::string> user_folders) {
    std::vector<std::string> out;
    for (const fs::path& f : looked_in) out.push_back(f.string());
    for (const std::string& u : user_folders) {
        const bool listed = std::any_of(looked_in.begin(), looked_in.end(),
                                        [&](const fs::path& f) { return same_folder(f.string(), u); });
        if (!listed) out.push_back(u);
    }
    return out;
}

// `done` counts finished plugins, so the one being opened is the next: with 0 done of 5 the text
// says "1 of 5".
std::string scan_progress_text(const fx::ScanProgress& scan) {
    return tr("Opening {plugin} ({done} of {total})",
              {{"plugin", scan.current}, {"done", scan.done + 1}, {"total", scan.total}});
}

// Without a catalog the view keeps its defaults, so the section can still be drawn and the user's
// folders edited.
PluginsView plugins_view(const fx::PluginCatalog* catalog) {
    PluginsView view;
    if (!catalog) return view;
    view.looked_in = catalog->folders();
    // `files` stays empty until the catalog has a list, which is not the same as a list with no
    // files: plugins_groups says "not found" about a folder only once there is a list.
    if (const auto& files = catalog->files()) view.files = files->size();
    view.found = catalog->entries();
    // A failed entry without a recorded reason gets an empty text.
    for (const fx::CacheEntry* entry : catalog->failed())
        view.failed.push_back({entry->path, entry->error.value_or("")});
    view.unscanned = catalog->not_scanned();
    view.scan = catalog->progress();
    view.can_scan = true;
    return view;
}

float scan_fraction(const fx::ScanProgress& scan) {
    // With nothing to scan the division would be 0 by 0, which gives NaN for the progress bar.
    // Otherwise 3 of 12 gives 0.25, and the result is capped at 1.
    if (scan.total == 0) return 0.0f;
    return std::min(1.0f, static_cast<float>(scan.done) / static_cast<float>(scan.total));
}

// The return value speaks only for `bridge_default`, the one setting written here. Everything else
// the user asks for goes into `requests`, which the caller must act on in the same frame because
// it starts with a fresh one each time.
bool plugins_groups(const PluginsView& view, std::span<const std::string> user_folders,
                    bool& bridge_default, PluginsRequests& requests) {
    const theme::Palette pal = theme::active_palette();
    // Decides by folder, not by where the row came from: a folder both looked in and on the user's
    // list appears once, with the "×" rather than "usual".
    const auto is_user = [&](const std::string& folder) {
        return std::any_of(user_folders.begin(), user_folders.end(),
                           [&](const std::string& u) { return same_folder(u, folder); });
    };
    group_card(tx("Folders"), [&] {
        const std::vector<std::string> folders = shown_folders(view.looked_in, user_folders);
        // Only existing folders are looked in: the others are the user's
        // folders that are missing or are not folders.
        const auto looked_in = [&](const std::string& folder) {
            return std::any_of(view.looked_in.begin(), view.looked_in.end(),
                               [&](const fs::path& f) { return same_folder(f.string(), folder); });
        };
        for (std::size_t i = 0; i < folders.size(); ++i) {
            const std::string& folder = folders[i];
            // The "×" buttons all have the same label, so the row number is what tells ImGui which
            // one was clicked.
            ImGui::PushID(static_cast<int>(i));
            if (is_user(folder)) {
                // Only the folder's name is noted; the caller removes it after drawing, while
                // `user_folders` is still being read here.
                if (button("×", true, tx("Stop looking in this folder"))) requests.remove = folder;
            } else {
                gui::FontScope font({gui::PROPORTIONAL, 11.5f});
                ImGui::AlignTextToFramePadding();
                coloured_text(tx("usual"), theme::muted_text(pal));
            }
            ImGui::SameLine();
            // Waits for the first file list. Before that `looked_in` may not be filled yet, and
            // the user's folders would be called missing without having been checked.
            if (view.files && !looked_in(folder)) {
                gui::FontScope font({gui::PROPORTIONAL, 11.5f});
                ImGui::AlignTextToFramePadding();
                coloured_text(tx("not found"), pal.danger);
                ImGui::SameLine();
            }
            ImGui::AlignTextToFramePadding();
            path_text(folder, is_user(folder) ? pal.text : pal.text_dim);
            ImGui::PopID();
        }
        space(4.0f);
        if (button(tx("Add folder…"))) requests.add_folder = true;
        ImGui::SameLine();
        if (button(tx("Look again"), true, tx("List the plugin files in these folders again")))
            requests.look_again = true;
        hint(tx("The app's own plugins folder and the usual VST3 and VST2 folders are always looked in."));
    });
    space(GROUP_GAP);
    bool changed = false;
    group_card(tx("Own process"), [&] {
        // The toggle works on a copy, and the setting is written only when it reports a change.
        bool own = bridge_default;
        if (toggle(own, tx("Run new plugins in their own process"))) {
            bridge_default = own;
            changed = true;
        }
        hint(tx("A plugin that crashes then can't take the app or the stream down with it; each costs "
                "a little more CPU. Right-click a plugin's module to choose for that one."));
    });
    space(GROUP_GAP);
    group_card(tx("Scan"), [&] {
        // Either the progress with "Stop" or the totals with the scan buttons is shown, so a
        // second scan cannot be started from here while one is running.
        if (view.scan) {
            const std::string text = scan_progress_text(*view.scan);
            ImGui::ProgressBar(scan_fraction(*view.scan), {card_room(), 0.0f},
                               text.c_str());
            describe_last(gui::WidgetKind::Label, text);
            if (button(tx("Stop"))) requests.stop = true;
        } else {
            // No list yet counts as 0 files, which also greys out "Scan all again" below.
            const std::size_t files = view.files.value_or(0);
            const std::string found = i18n::translate_plural(files, "{n} plugin file found.",
                                                             "{n} plugin files found.");
            ImGui::TextUnformatted(found.c_str());
            describe_last(gui::WidgetKind::Label, found);
            // Counted from the rows found. A row not scanned yet goes into neither total; that
            // number and the failed one come from the view.
            std::size_t instruments = 0;
            std::size_t effects = 0;
            for (const fx::PluginRow& r : view.found) {
                if (r.kind == fx::RowKind::Instrument) ++instruments;
                if (r.kind == fx::RowKind::Effect) ++effects;
            }
            coloured_text(tr("Instruments: {instruments} · effects: {effects} · not scanned yet: "
                             "{unscanned} · could not be opened: {failed}",
                             {{"instruments", instruments},
                              {"effects", effects},
                              {"unscanned", view.unscanned},
                              {"failed", view.failed.size()}}),
                          pal.text_dim);
            if (view.can_scan) {
                space(4.0f);
                // `scan_all` has three states: unset means no scan was asked for, false asks for
                // the new files only, true for all of them again. Assigning false is therefore a
                // request too, and readers must test whether it has a value first.
                if (accent_button(tx("Scan new plugins"), {0.0f, 0.0f})) requests.scan_all = false;
                ImGui::SameLine();
                if (button(tx("Scan all again"), files > 0)) requests.scan_all = true;
            }
        }
        hint(tx("Each plugin is opened apart from the player, to learn whether it is an instrument or an "
                "effect and who made it: one that crashes is only noted. Later scans open only new or "
                "changed files."));
    });
    // The card is left out altogether when nothing failed, together with the gap above it.
    if (!view.failed.empty()) {
        space(GROUP_GAP);
        group_card(i18n::translate_plural(view.failed.size(), "{n} could not be opened",
                                          "{n} could not be opened"),
                   [&] {
                       for (const FailedPlugin& f : view.failed) {
                           {
                               // The inner braces end this font before the smaller one for the
                               // reason begins; that one lasts to the end of the loop step.
                               gui::FontScope font({gui::SEMIBOLD, 12.5f});
                               const std::string name = f.path.filename().string();
                               ImGui::TextUnformatted(name.c_str());
                               describe_last(gui::WidgetKind::Label, name);
                               if (ImGui::IsItemHovered())
                                   show_hover_text(f.path.string());
                           }
                           ImGui::SameLine();
                           gui::FontScope font({gui::PROPORTIONAL, 12.0f});
                           ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(pal.text_dim));
                           // The cache keeps why in English; the scan's own reasons are
                           // looked up here.
                           const std::string why(ks_core::text::translate(f.error));
                           kestruneplayer::ui::text_wrapped(why);
                           ImGui::PopStyleColor();
                           describe_last(gui::WidgetKind::Label, why);
                       }
                   });
    }
    if (!view.found.empty()) {
        space(GROUP_GAP);
        group_card(tx("Found"), [&] {
            // Pushed before the table and popped after it, even if BeginTable returns false and no
            // row is drawn.
            ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {7.0f, 2.0f});
            if (ImGui::BeginTable("plugins-found", 4, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
                for (const fx::PluginRow& r : view.found) {
                    ImGui::TableNextRow();
                    ImGui::TableNextColumn();
                    {
                        gui::FontScope font({gui::SEMIBOLD, 12.5f});
                        ImGui::TextUnformatted(r.name.c_str());
                        describe_last(gui::WidgetKind::Label, r.name);
                        if (ImGui::IsItemHovered()) show_hover_text(r.path.string());
                    }
                    // Applies to the cells from here on. The monospace font further down is
                    // stacked on top of it, and at the end of the row the two are undone in
                    // reverse order, as ImGui's font stack needs.
                    gui::FontScope font({gui::PROPORTIONAL, 12.0f});
                    ImGui::TableNextColumn();
                    coloured_text(r.vendor, pal.text_dim);
                    ImGui::TableNextColumn();
                    switch (r.kind) {
                        case fx::RowKind::Instrument: coloured_text(tx("Instrument"), pal.accent); break;
                        case fx::RowKind::Effect: coloured_text(tx("Effect"), pal.text); break;
                        case fx::RowKind::NotScanned:
                            coloured_text(tx("Not scanned yet"), theme::muted_text(pal));
                            break;
                    }
                    ImGui::TableNextColumn();
                    gui::FontScope mono({gui::MONOSPACE, 10.5f});
                    coloured_text(fx::format_label(r.format), pal.text_dim);
                }
                ImGui::EndTable();
            }
            ImGui::PopStyleVar();
        });
    }
    return changed;
}

// Runs when the folder dialog is done, not during plugins_section, so it works on the settings as
// they are by then. An empty list of paths means nothing was chosen and leaves everything as it
// was.
void on_plugin_folder_chosen(App& app, file_dialogs::DialogPaths paths) {
    if (paths.empty()) return;
    const std::string chosen = paths.back().string();
    auto& folders = app.settings.fx.folders;
    // A folder already on the list under a matching path is not added twice, and the settings are
    // then not marked as changed.
    if (std::none_of(folders.begin(), folders.end(),
                     [&](const std::string& f) { return same_folder(f, chosen); })) {
        folders.push_back(chosen);
        app.settings_changed = true;
    }
    // Done for a known folder as well, since its contents may have changed since the last listing.
    app::refresh_plugin_files(app, true);
}

// Order matters: the file list is refreshed before the view is taken, and the requests are handled
// after drawing. What they change therefore shows up in the view of a later frame.
void plugins_section(App& app) {
    app::refresh_plugin_files(app, false);
    // The catalog may not exist yet; plugins_view takes a null pointer for that.
    const PluginsView view = plugins_view(app.fx.catalog ? &*app.fx.catalog : nullptr);
    auto& fx = app.settings.fx;
    PluginsRequests requests;
    const std::vector<std::string> user = fx.folders;
    if (plugins_groups(view, user, fx.bridge_default, requests)) app.settings_changed = true;
    if (requests.remove) {
        // Drops each entry that matches, so a folder listed under two spellings that same_folder
        // treats as equal goes with one click.
        std::erase_if(fx.folders, [&](const std::string& f) { return same_folder(f, *requests.remove); });
        app.settings_changed = true;
        // Has to be set before the test below, so that the files are listed again without the
        // removed folder in this same frame.
        requests.look_again = true;
    }
    if (requests.look_again) app::refresh_plugin_files(app, true);
    // The outer test asks whether a scan was requested at all, the dereferenced value which kind.
    // Testing the value alone would lose "Scan new plugins", which is stored as false.
    if (requests.scan_all) app::start_plugin_scan(app, *requests.scan_all);
    if (requests.stop && app.fx.catalog) app.fx.catalog->stop_scan();
    // Opening the dialog gives no folder back here; the choice is handed to
    // on_plugin_folder_chosen, which adds it and refreshes the files itself.
    if (requests.add_folder) {
        file_dialogs::DialogRequest request;
        request.title = tx("Folder with VST plugins");
        request.place = "plugin-folder";
        file_dialogs::open_file_dialog(app, std::move(request),
                                       file_dialogs::DialogKind::PickFolder, &on_plugin_folder_chosen);
    }
    // The progress moves on without input.
    if (view.scan) gui::Context::current().request_repaint_after(0.1);
}

}  // namespace kestruneplayer::ui::dialogs
