#pragma once
// The file dialogs of playlist files: importing a playlist file (into the
// active tab, or as new tabs), exporting one tab or every tab as a Traktor
// NML file. Each one opens only when no other dialog is pending; its answer
// comes back through the pump to the handlers of playlist_files.hpp.

#include <cstddef>
#include <optional>

#include "app/file_dialogs/file_dialog.hpp"
#include "app/ports/tasks.hpp"

namespace kestruneplayer::playback {
class Playlists;
class NoticeSink;
}  // namespace kestruneplayer::playback

namespace kestruneplayer::playlist_files {

// What the playlist files' dialogs use of the rest of the program, read at
// the moment of each call.
struct PlaylistFilePorts {
    // The tabs, once the library has loaded them.
    std::optional<playback::Playlists>& playlists;
    // Where an export's notice goes.
    playback::NoticeSink& notices;
    file_dialogs::OpenDialog open_dialog;
    // Reads and writes of playlist files run among the application's tasks.
    app::TaskPort tasks;
};

// "Import a playlist into this tab" (`into_this_tab`) or "Open a playlist":
// one file of the playlist kinds.
void ask_import_file(const PlaylistFilePorts& ports, bool into_this_tab);

// "Export the playlist" for the tab: a save dialog proposing the tab's name
// made safe for a file name, with ".nml". The tab's name and playlist id as
// they are now go with it. Nothing for an index past the last tab.
void ask_export_file(const PlaylistFilePorts& ports, std::size_t tab);

// "Export all tabs for Traktor": a save dialog proposing
// "KestrunePlayer playlists.nml" in every language.
void ask_export_all_tabs(const PlaylistFilePorts& ports);

}  // namespace kestruneplayer::playlist_files
