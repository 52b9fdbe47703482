#include "app/playlist_files/dialogs.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/playlist_files/playlist_files.hpp"
#include "app/file_dialogs/file_dialog.hpp"
#include "core/text.hpp"
#include "library/files/compile.hpp"

namespace kestruneplayer::playlist_files {

namespace {

namespace fs = std::filesystem;
using ks_core::text::tr;
using file_dialogs::DialogKind;
using file_dialogs::DialogPaths;
using file_dialogs::DialogRequest;

// The file is written on a thread of the application's tasks (it looks at
// every track's file); the notice follows on the UI thread.
void write_in_background(const app::TaskPort& tasks, playback::NoticeSink& notices, NmlExport job) {
    app::run_in_background(tasks, "ks-export-nml", [job = std::move(job), &notices]() mutable -> app::UiStep {
        const fs::path file = job.file;
        const std::size_t n = job.tracks;
        auto written = write_export(std::move(job));
        return [written = std::move(written), file, n, &notices] { report_export(notices, written, file, n); };
    });
}

}  // namespace

void ask_import_file(App& app, bool into_this_tab) {
    DialogRequest request;
    request.title = tr(into_this_tab ? "Import a playlist into this tab" : "Open a playlist");
    request.filter(tr("Playlists (M3U, M3U8, PLS, Traktor NML)"), {"m3u", "m3u8", "pls", "nml"});
    file_dialogs::open_file_dialog(
        app, std::move(request), DialogKind::OpenFile, [into_this_tab](App& a, DialogPaths chosen) {
            if (chosen.empty()) return;
            // The file is read, and each file it names looked for, off the UI
            // thread; the tracks are placed on it.
            app::run_in_background(
                app::task_port(a), "ks-import-read",
                [&a, into_this_tab, chosen = std::move(chosen)]() -> app::UiStep {
                    std::optional<ImportRead> read = read_import(chosen);
                    if (!read) return {};
                    return [&a, into_this_tab, read = std::move(*read)]() mutable {
                        if (a.playlists) apply_import(*a.playlists, into_this_tab, std::move(read));
                    };
                });
        });
}

void ask_export_file(App& app, std::size_t tab) {
    if (!app.playlists || tab >= app.playlists->tabs.size()) return;
    const auto& playlist = app.playlists->tabs[tab].playlist;
    DialogRequest request;
    request.title = tr("Export the playlist");
    request.filter(tr("Traktor playlist (NML)"), {"nml"});
    request.file_name = ks_library::compile::safe_file_name(playlist.name) + ".nml";
    file_dialogs::open_file_dialog(
        app, std::move(request), DialogKind::SaveFile,
        [name = playlist.name, id = playlist.id](App& a, DialogPaths chosen) {
            if (!a.playlists) return;
            if (auto job = tab_export(*a.playlists, name, id, chosen))
                write_in_background(app::task_port(a), a.playlist_ports.notices, std::move(*job));
        });
}

void ask_export_all_tabs(App& app) {
    DialogRequest request;
    request.title = tr("Export all tabs for Traktor");
    request.filter(tr("Traktor playlists (NML)"), {"nml"});
    request.file_name = "KestrunePlayer playlists.nml";
    file_dialogs::open_file_dialog(app, std::move(request), DialogKind::SaveFile,
                                [](App& a, DialogPaths chosen) {
                                    if (!a.playlists) return;
                                    if (auto job = all_tabs_export(*a.playlists, chosen))
                                        write_in_background(app::task_port(a), a.playlist_ports.notices, std::move(*job));
                                });
}

}  // namespace kestruneplayer::playlist_files
