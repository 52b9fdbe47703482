/*
 * Acts on what the export window asked for in a frame and starts the export. The dialog slot is
 * settled here: putting the state back keeps the window open, and Dialog::None ends it.
 * start_export moves the plan into a worker and keeps the receiving end of its channel in
 * app.export_job, which also blocks a second start.
 */
#include "app/ui/dialogs/export_dialog.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui::dialogs {

namespace fs = std::filesystem;

void settle_export_window(App& app, playlist_files::ExportWithMusicState state,
                          const fs::path& destination, const playlist::ExportRequests& requests,
                          bool closed) {
    // The ZIP and numbering choices are saved with the settings.
    app.settings_changed = true;
    // Does not return, so the window's state still reaches the slot below while the folder dialog
    // is open.
    if (requests.change_folder) {
        file_dialogs::DialogRequest request;
        request.title = std::string(ks_core::text::translate("Where to save exports"));
        request.directory = destination;
        file_dialogs::open_file_dialog(app, std::move(request), file_dialogs::DialogKind::PickFolder,
                                [](App& a, file_dialogs::DialogPaths chosen) { set_export_folder(a, chosen); });
    }
    // Tested before closed, so a frame with both requests still exports.
    if (requests.export_now) {
        start_export(app, std::move(state));
        app.dialog = Dialog::None{};
        return;
    }
    if (closed) {
        app.dialog = Dialog::None{};
        return;
    }
    app.dialog = Dialog::Export{std::move(state)};
}

void set_export_folder(App& app, const file_dialogs::DialogPaths& chosen) {
    // Also needed because back() on an empty list is undefined.
    if (chosen.empty()) return;
    app.settings.export_.folder = chosen.back().string();
    app.settings_changed = true;
}

bool start_export(App& app, playlist_files::ExportWithMusicState state) {
    if (app.export_job) return false;
    const std::uint64_t files = state.files_to_copy();
    // At least 1, so an empty plan does not give a total of zero.
    const std::uint64_t total = std::max<std::uint64_t>(state.plan.total_bytes, 1);
    ks_library::compile::ExportJob job;
    // Worked out while the state is whole; the plan is moved out below.
    job.destination = playlist_files::default_folder(app, state);
    job.zip = app.settings.export_.zip;
    job.name = state.name;
    job.plan = std::move(state.plan);
    job.repaint = app.repaint;
    auto [sender, receiver] = ks_core::make_channel<playlist_files::ExportOutcome>();
    auto worker = playlist_files::ExportWorker::start(std::move(job), std::move(sender));
    if (!worker) {
        push_error_toast(app, ks_core::text::tr("Could not export: {error}",
                                                {{"error", worker.error().code().message()}}));
        // export_job is still empty here, so another try is possible.
        return false;
    }
    app.export_job.emplace(playlist_files::RunningExport{std::move(state.name), files,
                                                         std::move(*worker), std::move(receiver),
                                                         total});
    return true;
}

}  // namespace kestruneplayer::ui::dialogs
