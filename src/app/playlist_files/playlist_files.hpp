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
// (labels and tracks not loaded left out); empty for an index past the last tab.
std::vector<ks_library::PlaylistFileEntry> export_items(playback::Playlists& playlists,
                                                        std::size_t tab);

// Reads the last chosen file: each playlist becomes a new tab, or with
// `into_this_tab` all go to the end of the active tab.
void apply_import(playback::Playlists& playlists, bool into_this_tab,
                  const std::vector<std::filesystem::path>& chosen);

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

// Writes the file. It looks at every track's file: run it off the UI thread.
std::expected<void, ks_library::IoError> write_export(const NmlExport& job);

// "Exported {n} tracks to {file}" with the path as its second part, or the error.
void report_export(playback::NoticeSink& notices,
                   const std::expected<void, ks_library::IoError>& result,
                   const std::filesystem::path& written, std::size_t n);

}  // namespace kestruneplayer::playlist_files
