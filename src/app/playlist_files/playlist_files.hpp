#pragma once
// Playlist files in and out of the tabs: importing a playlist file (each of
// its playlists as a new tab, or all into the active tab), exporting one tab
// or all tabs as a Traktor NML file, the entries a tab gives for an export,
// and the notices that report the outcome. The file dialogs that lead here
// hand over the chosen paths (empty when cancelled).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/playback/playlists.hpp"
#include "library/files/playlist_file_entry.hpp"
#include "library/files/playlist_io.hpp"
#include "library/io_error.hpp"

namespace kestruneplayer::playlist_files {

// The tab's loaded track rows in stored order as playlist-file entries
// (labels and tracks not loaded left out); empty for an index past the last
// tab. Looks at no file: the file sizes are left at 0.
std::vector<ks_library::PlaylistFileEntry> export_items(playback::Playlists& playlists,
                                                        std::size_t tab);

// A playlist file read for an import: its playlists, each holding only the
// files that are there (links followed, folders not taken), and how many it
// named that are not.
struct ImportRead {
    std::expected<std::vector<ks_library::playlist_io::ImportedPlaylist>,
                  ks_library::playlist_io::ImportError>
        playlists;
    std::size_t not_found = 0;
};

// Reads the last chosen file and looks for every file it names: blocking,
// for a task off the UI thread. None when nothing was chosen.
std::optional<ImportRead> read_import(const std::vector<std::filesystem::path>& chosen);

// Places what read_import read: each playlist becomes a new tab, or with
// `into_this_tab` all go to the end of the active tab. The files go to the
// background jobs; the notice comes when the last playlist's files are in,
// counting the tracks added and the files not found.
void apply_import(playback::Playlists& playlists, bool into_this_tab, ImportRead read);

// A Traktor NML file to write: the playlists as the tabs held them when the
// export was asked for, and the tracks in all of them.
struct NmlExport {
    std::filesystem::path file;
    std::vector<ks_library::playlist_io::NmlPlaylist> lists;
    std::size_t tracks = 0;
};

// The tab holding `playlist_id` under the name it had when the dialog opened,
// to the last chosen file; none when nothing was chosen or the tab has closed.
std::optional<NmlExport> tab_export(playback::Playlists& playlists, const std::string& name,
                                    std::int64_t playlist_id,
                                    const std::vector<std::filesystem::path>& chosen);

// Every tab, in tab order, as one file; none when nothing was chosen.
std::optional<NmlExport> all_tabs_export(playback::Playlists& playlists,
                                         const std::vector<std::filesystem::path>& chosen);

// Sets each entry's file size from its file (0 when it cannot be read).
void read_file_sizes(NmlExport& job);

// Writes the file, with the sizes read_file_sizes finds. It looks at every
// track's file: run it off the UI thread.
std::expected<void, ks_library::IoError> write_export(NmlExport job);

// "Exported {n} tracks to {file}" with the path as its second part, or the error.
void report_export(playback::NoticeSink& notices,
                   const std::expected<void, ks_library::IoError>& result,
                   const std::filesystem::path& written, std::size_t n);

}  // namespace kestruneplayer::playlist_files
