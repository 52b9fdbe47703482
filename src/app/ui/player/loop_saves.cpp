/*
 * Turns the player's loop into an export job, runs it and reports how it ended. save_loop builds
 * the job and hands it to spawn, at once or from the dialog's callback. The export's callback only
 * sends its result into the channel held by LoopSaves; take_loop_saves empties that channel and
 * pushes the notices, so they appear only once it is called.
 */
#include "app/ui/player/loop_saves.hpp"
#include "app/ui/views.hpp"

#include <imgui.h>

#include <string>
#include <utility>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/file_dialogs/file_dialog.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;
using ks_core::text::translate;

LoopSaves::LoopSaves() {
    auto [tx, rx] = ks_core::make_channel<playback::LoopExportResult>();
    sender = std::move(tx);
    results = std::move(rx);
}

namespace {

void spawn(App& app, playback::LoopExportJob job) {
    LoopSaves& saves = views(app).player_view.loop_saves;
    saves.exports.spawn(
        std::move(job),
        [sender = saves.sender](playback::LoopExportResult result) mutable {
            sender.send(std::move(result));
        },
        app.repaint);
}

}  // namespace

void save_loop(App& app, playback::PlayerContext& player, bool save_as) {
    const std::filesystem::path loops = app.dirs.loops_dir();
    std::optional<playback::LoopExportJob> job = playback::loop_export_job(player, loops);
    if (!job) return;
    if (!save_as) {
        spawn(app, std::move(*job));
        return;
    }
    file_dialogs::DialogRequest request;
    request.title = std::string(translate("Save the loop as"));
    request.directory = loops;
    request.file_name = playback::proposed_file_name(*job);
    request.filter("WAV", {"wav"});
    // The answer arrives through a callback, which therefore holds copies of the job and the
    // folder instead of references to this call's locals; the app comes in as an argument.
    file_dialogs::open_file_dialog(
        app, std::move(request), file_dialogs::DialogKind::SaveFile,
        [job = *job, loops](App& a, file_dialogs::DialogPaths paths) mutable {
            job.folder = loops;
            auto chosen = playback::chosen_loop_file(std::move(job), paths);
            if (!chosen) return;
            // The loop library lists the loops written there too.
            auto& folders = a.settings.rack.looper.folders;
            // Has to run before the job is moved into spawn below, as it reads the chosen folder.
            // Settings are marked changed only when a folder was added.
            if (playback::joins_loop_folders(chosen->folder, loops, folders)) {
                folders.push_back(ks_core::path_text(chosen->folder));
                a.settings_changed = true;
            }
            spawn(a, std::move(*chosen));
        });
}

void loop_save_menu(App& app, playback::PlayerContext& player) {
    const std::string into(translate("Save into the Loops library"));
    const std::string as(translate("Save the loop as…"));
    const bool into_clicked = ImGui::MenuItem(into.c_str());
    describe_last_item(gui::Context::current(), gui::WidgetKind::Button, into);
    const bool as_clicked = ImGui::MenuItem(as.c_str());
    describe_last_item(gui::Context::current(), gui::WidgetKind::Button, as);
    // Acted on after both items are drawn and described, so a click doesn't cut the menu short.
    if (into_clicked) save_loop(app, player, false);
    if (as_clicked) save_loop(app, player, true);
}

void take_loop_saves(App& app) {
    std::optional<playback::LoopExportResult> result;
    // Takes all waiting results in one call, so two exports that finished together give two
    // notices; a status other than Message ends the loop.
    while (views(app).player_view.loop_saves.results.try_recv(result) == ks_core::RecvStatus::Message) {
        const playback::LoopExportNotice n = playback::loop_export_notice(*result);
        std::optional<std::string> detail;
        if (n.path) detail = n.path->string();
        app.playlist_ports.notices.push({n.notice.text, std::move(detail), n.notice.error});
    }
}

}  // namespace kestruneplayer::ui
