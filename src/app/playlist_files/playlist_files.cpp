/*
 * Converts between tabs and playlist files, keeping work on the tabs apart from work on the disk.
 * An import goes through read_import, which reads and filters off the UI thread, then
 * apply_import, which makes the tabs and hands the paths to the background jobs. An export goes
 * through tab_export or all_tabs_export, which copy the entries out of the tabs, then
 * write_export, which needs no tab any more, then report_export.
 */
#include "app/playlist_files/playlist_files.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "app/jobs/jobs.hpp"
#include "app/playback/texts.hpp"
#include "core/text.hpp"
#include "library/files/playlist_io.hpp"
#include "library/utf8.hpp"

namespace kestruneplayer::playlist_files {

namespace {

namespace fs = std::filesystem;
using ks_core::text::tr;
using ks_library::EntryData;
using ks_library::PlaylistFileEntry;
using playback::count_text;

// An existing file that is not a folder, links followed; anything that
// cannot be examined is not found.
bool found(const fs::path& path) {
    // stat follows links, so a dangling link counts as not found, while a link to a file is
    // accepted.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::uint64_t size_of(const fs::path& path) {
    struct stat st {};
    // A negative size is treated like a failure, since the cast would turn it into a huge number.
    if (::stat(path.c_str(), &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// Missing artist, album and genre become empty strings. Key, grid and tempo are filled only when
// the track has been analysed.
PlaylistFileEntry entry_of(const ks_library::Track& track, const playback::TempoRanges& ranges) {
    PlaylistFileEntry e;
    e.path = track.path;
    e.title = track.display_title();
    e.artist = track.meta.artist.value_or(std::string());
    e.album = track.meta.album.value_or(std::string());
    e.genre = track.meta.genre.value_or(std::string());
    e.duration_secs = track.meta.duration_secs;
    e.rating = track.meta.rating;
    if (const auto& a = track.analysis) {
        e.musical_key = a->key;
        // A grid counts only when its second value is above 0; a stored grid with 0 there gives no
        // anchor and does not vouch for the tempo below.
        const bool grid = a->grid && a->grid->second > 0.0;
        if (grid) e.grid_anchor = a->grid->first;
        // The tempo needs backing from a usable grid or from an entry for the track in the tempo
        // ranges. A track analysed at 128 with neither is exported without a tempo, though its key
        // still goes out.
        if (a->bpm && (grid || ranges.contains(track.id))) e.bpm = a->bpm;
    }
    return e;
}

}  // namespace

std::vector<PlaylistFileEntry> export_items(playback::Playlists& p, std::size_t tab) {
    std::vector<PlaylistFileEntry> out;
    if (tab >= p.tabs.size()) return out;
    const auto& s = p.services();
    for (const auto& e : p.tabs[tab].playlist.entries) {
        const auto* row = std::get_if<EntryData::LibraryTrack>(&e.data.value);
        if (!row) continue;
        // A row whose track is not loaded is skipped, so the result can be shorter than the tab,
        // and its size is what the notices count.
        if (const ks_library::Track* track = s.tracks.get(row->track_id))
            out.push_back(entry_of(*track, s.tempo_ranges));
    }
    return out;
}

std::optional<ImportRead> read_import(const std::vector<fs::path>& chosen) {
    if (chosen.empty()) return std::nullopt;
    ImportRead out{ks_library::playlist_io::read_playlists(chosen.back())};
    // A failed read is returned with its error, unlike the empty optional for a cancelled dialog,
    // so that the user is told.
    if (!out.playlists) return out;
    for (auto& playlist : *out.playlists) {
        // remove_if keeps the order of the paths that stay. The count must be taken before the
        // erase, which invalidates both iterators: with 5 paths of which 2 are missing, 3 stay and
        // not_found grows by 2.
        const auto gone = std::remove_if(playlist.paths.begin(), playlist.paths.end(),
                                         [](const fs::path& path) { return !found(path); });
        out.not_found += static_cast<std::size_t>(playlist.paths.end() - gone);
        playlist.paths.erase(gone, playlist.paths.end());
    }
    return out;
}

void apply_import(playback::Playlists& p, bool into_this_tab, ImportRead import) {
    auto& notices = p.services().notices;
    auto& read = import.playlists;
    if (!read) {
        notices.error(
            tr("Could not read the playlist: {error}", {{"error", read.error().display()}}));
        return;
    }
    if (read->empty()) {
        notices.plain(tr("That file has no playlists in it."));
        return;
    }
    // Each playlist is one batch for the background jobs, which leave out
    // the files that are gone by then; the import's last batch reports.
    std::vector<jobs::AddFilesJob> batches;
    std::size_t tabs_created = 0;
    for (auto& playlist : *read) {
        jobs::ImportTarget target;
        target.use = jobs::ImportTarget::Use::Import;
        target.position = jobs::AT_THE_END;
        if (into_this_tab) {
            if (const auto* t = p.tab(p.active_tab)) target.playlist_id = t->playlist.id;
        } else {
            // The new tab is known by its index only here; the target stores the playlist's id,
            // which stays right when tabs move. If no tab could be made, this playlist is left out
            // and the others go on.
            const auto made = p.new_tab(playlist.name);
            if (!made) continue;
            ++tabs_created;
            target.playlist_id = p.tabs[*made].playlist.id;
        }
        batches.push_back({std::move(target), std::move(playlist.paths)});
    }
    // A second pass, because the total is known only after the loop: with three new tabs every
    // batch carries 3, not 1, 2 and 3. Importing into the active tab leaves it at 0.
    for (auto& batch : batches) batch.target.tabs_created = tabs_created;
    // The files the read found missing count with those the jobs find gone.
    if (!batches.empty()) batches.front().target.not_found = import.not_found;
    p.services().neighbours.add_files(std::move(batches));
}

std::optional<NmlExport> tab_export(playback::Playlists& p, const std::string& name,
                                   std::int64_t playlist_id, const std::vector<fs::path>& chosen) {
    if (chosen.empty()) return std::nullopt;
    // Looked up by id because the index may have changed while the dialog was open. The entries
    // are those the tab holds now, under the name passed in.
    const auto index = p.tab_of(playlist_id);
    if (!index) return std::nullopt;
    NmlExport job;
    job.file = chosen.back();
    job.lists.resize(1);
    job.lists[0].name = name;
    job.lists[0].entries = export_items(p, *index);
    job.tracks = job.lists[0].entries.size();
    return job;
}

std::optional<NmlExport> all_tabs_export(playback::Playlists& p,
                                         const std::vector<fs::path>& chosen) {
    if (chosen.empty()) return std::nullopt;
    NmlExport job;
    job.file = chosen.back();
    for (std::size_t i = 0; i < p.tabs.size(); ++i) {
        // A tab without exportable tracks still gives a list, with no entries. The total adds up
        // the lists, so 10 and 5 entries make 15, and a track present in two tabs counts twice.
        job.lists.push_back({p.tabs[i].playlist.name, export_items(p, i)});
        job.tracks += job.lists.back().entries.size();
    }
    return job;
}

void read_file_sizes(NmlExport& job) {
    for (auto& list : job.lists)
        for (auto& entry : list.entries) entry.file_size = size_of(entry.path);
}

std::expected<void, ks_library::IoError> write_export(NmlExport job) {
    // The sizes must be filled in before the lists are written, as export_items leaves them unset.
    // The job is taken by value, so this changes no list of the caller.
    read_file_sizes(job);
    return ks_library::playlist_io::export_nml(job.file, job.lists);
}

void report_export(playback::NoticeSink& notices,
                   const std::expected<void, ks_library::IoError>& result, const fs::path& written,
                   std::size_t n) {
    if (!result) {
        // Two texts are nested here: the system's reason goes into the "file error" text, and that
        // into the export message.
        notices.error(
            tr("Could not export: {error}",
               {{"error", tr("file error: {why}", {{"why", result.error().display()}})}}));
        return;
    }
    // A path without a last part, such as one ending in a slash, gives an empty name in the text;
    // the full path still goes along as the second part.
    const std::string file =
        written.has_filename() ? ks_library::lossy_utf8(written.filename().native()) : "";
    notices.push({count_text(n, "Exported {n} track to {file}", "Exported {n} tracks to {file}",
                             {{"file", file}}),
                  ks_library::lossy_path(written), false});
}

}  // namespace kestruneplayer::playlist_files
