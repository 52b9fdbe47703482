// Edits of a tab's rows: inserting, removing, copying, pasting, dragging to
// another tab, and taking in files added to the library. Each pushes an undo
// step first and ends with the rows-changed step.

#include <algorithm>
#include <string>

#include "app/playback/pasted_paths.hpp"
#include "app/playback/playlists.hpp"
#include "app/playback/texts.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"
#include "library/utf8.hpp"

namespace kestruneplayer::playback {

namespace {

using ks_core::text::tr;
using ks_library::EntryData;
using tabs::PlaylistTab;

const auto& log() {
    return ks_core::logging::module<"kestruneplayer::playback">();
}

// Skipped files named in the notice. With 5 skipped, it lists three names and ends in " …"; with
// exactly 3 there is no ellipsis.
constexpr std::size_t NAMED_FAILURES = 3;
// Skipped files logged by name; the rest are logged as one count.
constexpr std::size_t LOGGED_FAILURES = 20;

}  // namespace

// Inserts library tracks as new rows and returns the row ids. The selection is left alone, unlike
// in insert_entries_selected. Empty ids or an unknown tab return before push_undo, so no empty
// undo step is left behind.
std::vector<std::uint64_t> Playlists::insert_tracks(std::size_t index, std::size_t position,
                                                    const std::vector<std::int64_t>& ids) {
    if (ids.empty() || index >= tabs.size()) return {};
    push_undo(index);
    std::vector<EntryData> contents;
    contents.reserve(ids.size());
    for (const auto id : ids) contents.push_back(EntryData::track(id));
    auto rows = tabs[index].playlist.insert_entries(position, std::move(contents));
    rows_changed(index);
    return rows;
}

// Adds a note to the tab and marks it unsaved. This pushes no undo step, so the note isn't a step
// of its own.
void Playlists::keep_import_note(std::size_t index, std::optional<std::string> note) {
    if (!note || index >= tabs.size()) return;
    tabs[index].import_notes.push_back(std::move(*note));
    tabs[index].unsaved = true;
}

// Inserts entries of any kind and makes them the whole selection, with the anchor on the first and
// the cursor on the last. The check for empty contents matters beyond the undo step: front and
// back below need at least one new row.
std::vector<std::uint64_t> Playlists::insert_entries_selected(std::size_t index,
                                                              std::size_t position,
                                                              std::vector<EntryData> contents) {
    if (contents.empty() || index >= tabs.size()) return {};
    push_undo(index);
    PlaylistTab& t = tabs[index];
    auto rows = t.playlist.insert_entries(position, std::move(contents));
    t.selected.clear();
    t.selected.insert(rows.begin(), rows.end());
    t.anchor = rows.front();
    t.cursor = rows.back();
    t.scroll_to = rows.front();
    rows_changed(index);
    return rows;
}

void Playlists::remove_selected_rows() {
    PlaylistTab* t = active();
    if (!t || t->selected.empty()) return;
    push_undo(active_tab);
    const std::size_t n = t->playlist.remove_rows(t->selected);
    // Selection, anchor and cursor hold ids of rows that may just have been removed, so they are
    // cleared before rows_changed runs.
    t->selected.clear();
    t->anchor.reset();
    t->cursor.reset();
    rows_changed(active_tab);
    s_.notices.plain(
        count_text(n, "Removed {n} row · Ctrl+Z to undo", "Removed {n} rows · Ctrl+Z to undo"));
}

// Copies the selected rows twice: as entries for pasting inside the application, and as a text of
// file paths for the clipboard. The result counts entries, not paths. With three rows selected,
// one of them without a loaded track, the text has two lines and the result is 3.
std::size_t Playlists::copy_selected_rows() {
    if (active_tab >= tabs.size()) return 0;
    auto contents = selected_entries(active_tab, tabs[active_tab].selected);
    if (contents.empty()) return 0;
    std::string text;
    for (const auto& c : contents) {
        const auto* row = std::get_if<EntryData::LibraryTrack>(&c.value);
        if (!row) continue;
        const ks_library::Track* track = s_.tracks.get(row->track_id);
        if (!track) continue;
        // The break goes before each path but the first, so the text has no trailing line break.
        if (!text.empty()) text += "\r\n";
        text += ks_library::lossy_path(track->path);
    }
    s_.neighbours.set_clipboard(text);
    const std::size_t n = contents.size();
    // Entries and text are replaced together, because paste_rows compares the clipboard with
    // copied_text to decide whether copied_rows is what was meant.
    copied_rows = std::move(contents);
    copied_text = std::move(text);
    return n;
}

// Pastes either the rows copied here or files named in the text. Without text, with blank text, or
// with the very text the last copy produced, the copied rows are used, which also brings back
// entries that have no path. Other text is searched for audio paths.
void Playlists::paste_rows(std::optional<std::string_view> text) {
    PlaylistTab* t = active();
    if (!t) return;
    std::size_t position = t->playlist.entries.size();
    // Only an unsorted tab without a search shows rows in playlist order, so only there does
    // "after the selection" make sense. Otherwise the paste goes to the end.
    if (t->sort_direction == tabs::SortDirection::Unsorted &&
        ks_core::trim_white_space(t->search).empty()) {
        const auto& entries = t->playlist.entries;
        // Walks back to the last selected row. With 6 rows and those at 1 and 3 selected, it stops
        // at 3 and the position becomes 4. The decrement inside the test keeps the unsigned index
        // from wrapping and skips an empty playlist.
        for (std::size_t i = entries.size(); i-- > 0;)
            if (t->selected.contains(entries[i].row_id)) {
                position = i + 1;
                break;
            }
    }
    if (!text || ks_core::trim_white_space(*text).empty() || *text == copied_text) {
        const std::size_t n = copied_rows.size();
        // Passed as a copy, so the same rows can be pasted again.
        insert_entries_selected(active_tab, position, copied_rows);
        if (n > 0)
            s_.notices.plain(
                count_text(n, "Pasted {n} row · Ctrl+Z to undo", "Pasted {n} rows · Ctrl+Z to undo"));
        return;
    }
    // Pasted paths of files: the background jobs add them, and they go
    // where the paste was when they come back (paste_tracks).
    auto paths = pasted_audio_paths(*text);
    if (paths.empty()) return;
    jobs::ImportTarget target;
    target.use = jobs::ImportTarget::Use::Paste;
    // The target is kept by playlist id, since a tab's index may have changed by the time the
    // files have been added.
    target.playlist_id = t->playlist.id;
    target.position = position;
    std::vector<jobs::AddFilesJob> batch;
    batch.push_back({std::move(target), std::move(paths)});
    s_.neighbours.add_files(std::move(batch));
}

void Playlists::paste_tracks(std::size_t index, std::size_t position, const std::vector<std::int64_t>& ids,
                             std::optional<std::string> note) {
    if (index >= tabs.size()) return;
    // The playlist may have shrunk while the files were being added, so the position is capped: 8
    // becomes 5 when five rows are left.
    const auto rows = insert_tracks(index, std::min(position, tabs[index].playlist.entries.size()), ids);
    keep_import_note(index, std::move(note));
    PlaylistTab& target = tabs[index];
    // The old selection goes even when no track came back; the note above is kept in that case
    // too.
    target.selected.clear();
    target.selected.insert(rows.begin(), rows.end());
    target.anchor.reset();
    target.cursor.reset();
    if (!rows.empty()) target.scroll_to = rows.front();
    if (!rows.empty())
        s_.notices.plain(count_text(rows.size(), "Pasted {n} row · Ctrl+Z to undo",
                                    "Pasted {n} rows · Ctrl+Z to undo"));
}

// Copies or moves rows to another tab. Dragging a selected row takes the whole selection,
// otherwise just that row. A drop on the source tab itself is refused here.
void Playlists::copy_rows_to_tab(std::int64_t source_playlist, std::uint64_t dragged,
                                 std::size_t target, std::optional<std::size_t> position,
                                 bool move) {
    const auto source = tab_of(source_playlist);
    if (!source || *source == target || target >= tabs.size()) return;
    std::unordered_set<std::uint64_t> rows;
    if (tabs[*source].selected.contains(dragged))
        rows = tabs[*source].selected;
    else
        rows.insert(dragged);
    auto contents = selected_entries(*source, rows);
    const std::size_t n = contents.size();
    const auto added = insert_entries_selected(
        target, position.value_or(tabs[target].playlist.entries.size()), std::move(contents));
    // Rows leave the source only after the target has taken them, so a failed insert loses
    // nothing.
    if (added.empty()) return;
    const std::string name = tabs[target].playlist.name;
    if (move) {
        // A move pushes two undo steps, one for the target inside insert_entries_selected and this
        // one for the source.
        push_undo(*source);
        PlaylistTab& from = tabs[*source];
        from.playlist.remove_rows(rows);
        from.selected.clear();
        from.anchor.reset();
        from.cursor.reset();
        rows_changed(*source);
        s_.notices.plain(
            count_text(n, "Moved {n} row to {name}", "Moved {n} rows to {name}", {{"name", name}}));
    } else {
        s_.notices.plain(count_text(n, "Copied {n} row to {name} · hold Shift to move instead",
                                    "Copied {n} rows to {name} · hold Shift to move instead",
                                    {{"name", name}}));
    }
}

// Takes the outcome of adding files into the loaded state and returns the ids of the added tracks.
// Skipped files go to left_out when the caller gave one, otherwise into a notice, and are logged
// either way. This comes before the error check, so they are reported even when the whole step
// failed.
std::vector<std::int64_t> Playlists::finish_add_files(ks_library::AddedTracks result,
                                                     ks_library::scan::LeftOut* left_out) {
    const std::size_t f = result.skipped.size();
    if (f > 0 && left_out != nullptr) {
        for (const std::filesystem::path& path : result.skipped)
            left_out->note(path, ks_library::scan::LeftOutWhy::Unreadable);
    } else if (f > 0) {
        std::string names;
        for (std::size_t i = 0; i < std::min(f, NAMED_FAILURES); ++i) {
            if (i > 0) names += ", ";
            names += ks_library::path_label(result.skipped[i]);
        }
        if (f > NAMED_FAILURES) names += " …";
        s_.notices.error(count_text(f,
                                    "Couldn't add {n} file (it can't be read, or its name has "
                                    "characters the library can't keep): {files}",
                                    "Couldn't add {n} files (they can't be read, or their names "
                                    "have characters the library can't keep): "
                                    "{files}",
                                    {{"files", names}}));
    }
    // The first few by name, the rest as one count: a flood of paths does
    // not flood the log.
    for (std::size_t i = 0; i < std::min(f, LOGGED_FAILURES); ++i)
        log().warn("could not add {}", ks_library::lossy_path(result.skipped[i]));
    // With 25 skipped files, 20 are logged by name and this line says 5 more.
    if (f > LOGGED_FAILURES) log().warn("could not add {} more files", f - LOGGED_FAILURES);
    if (result.error) {
        s_.notices.error(tr("Could not add the files: {why}", {{"why", *result.error}}));
        return {};
    }
    std::vector<std::pair<std::int64_t, std::filesystem::path>> to_read;
    std::vector<std::int64_t> to_analyse;
    for (auto& track : result.tracks) {
        // Id, path and analysis state have to be read before the track is moved into the map
        // below.
        if (track.meta_state == 0) to_read.emplace_back(track.id, track.path);
        if (!track.analysis) to_analyse.push_back(track.id);
        s_.tracks.insert(std::move(track));
    }
    for (const auto& range : result.tempo_ranges)
        s_.tempo_ranges[range.track_id] = {range.lowest, range.highest};
    // Requested after the loop, so the tracks are already in the map when tag reading and analysis
    // start.
    if (!to_read.empty()) s_.neighbours.read_tags(to_read);
    if (!to_analyse.empty()) s_.neighbours.analyse(to_analyse);
    return std::move(result.ids);
}

}  // namespace kestruneplayer::playback
