/*
 * Asks for a path and turns the answer into file work off the UI thread. The dialog callbacks run
 * later than the request, so they hold a copy of the ports and check the tabs again before using
 * them. An import reads on a task, and the UI step it returns places the tracks. An export
 * collects its entries from the tabs in the callback, writes them on a task and reports in the UI
 * step.
 */
#include "app/playlist_files/dialogs.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "app/playlist_files/playlist_files.hpp"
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
        // The path and the count are copied out first, because the next call moves the job away
        // and the notice still needs both.
        const fs::path file = job.file;
        const std::size_t n = job.tracks;
        auto written = write_export(std::move(job));
        return [written = std::move(written), file, n, &notices] { report_export(notices, written, file, n); };
    });
}

}  // namespace

void ask_import_file(const PlaylistFilePorts& ports, bool into_this_tab) {
    DialogRequest request;
    request.title = tr(into_this_tab ? "Import a playlist into this tab" : "Open a playlist");
    request.place = "playlists";
    request.filter(tr("Playlists (M3U, M3U8, PLS, Traktor NML)"), {"m3u", "m3u8", "pls", "nml"});
    ports.open_dialog(
        std::move(request), DialogKind::OpenFile, [ports, into_this_tab](DialogPaths chosen) {
            if (chosen.empty()) return;
            // The file is read, and each file it names looked for, off the UI
            // thread; the tracks are placed on it.
            app::run_in_background(
                ports.tasks, "ks-import-read",
                [&playlists = ports.playlists, into_this_tab,
                 chosen = std::move(chosen)]() -> app::UiStep {
                    std::optional<ImportRead> read = read_import(chosen);
                    // An empty step means there is nothing to do on the UI thread. A file that
                    // could not be read still comes back as a value, with its error inside, so
                    // that apply_import can report it.
                    if (!read) return {};
                    return [&playlists, into_this_tab, read = std::move(*read)]() mutable {
                        // Tested here and not before the read: the tabs belong to the UI thread,
                        // and they may not be loaded.
                        if (playlists) apply_import(*playlists, into_this_tab, std::move(read));
                    };
                });
        });
}

void ask_export_file(const PlaylistFilePorts& ports, std::size_t tab) {
    if (!ports.playlists || tab >= ports.playlists->tabs.size()) return;
    const auto& playlist = ports.playlists->tabs[tab].playlist;
    DialogRequest request;
    request.title = tr("Export the playlist");
    request.place = "playlists";
    request.filter(tr("Traktor playlist (NML)"), {"nml"});
    request.file_name = ks_library::compile::safe_file_name(playlist.name) + ".nml";
    ports.open_dialog(std::move(request), DialogKind::SaveFile,
                      [ports, name = playlist.name, id = playlist.id](DialogPaths chosen) {
                          // The copied ports still refer to the program's own slot, so this sees
                          // whether the tabs exist now.
                          if (!ports.playlists) return;
                          if (auto job = tab_export(*ports.playlists, name, id, chosen))
                              write_in_background(ports.tasks, ports.notices, std::move(*job));
                      });
}

void ask_export_all_tabs(const PlaylistFilePorts& ports) {
    DialogRequest request;
    request.title = tr("Export all tabs for Traktor");
    request.place = "playlists";
    request.filter(tr("Traktor playlists (NML)"), {"nml"});
    request.file_name = "KestrunePlayer playlists.nml";
    ports.open_dialog(std::move(request), DialogKind::SaveFile, [ports](DialogPaths chosen) {
        // The dialog opens without looking at the tabs, so this is the one check that they are
        // loaded. The tabs exported are those present when the answer comes.
        if (!ports.playlists) return;
        if (auto job = all_tabs_export(*ports.playlists, chosen))
            write_in_background(ports.tasks, ports.notices, std::move(*job));
    });
}

}  // namespace kestruneplayer::playlist_files
