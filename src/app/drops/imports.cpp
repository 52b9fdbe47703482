#include "app/drops/imports.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <utility>

#include "app/playback/playlists.hpp"
#include "app/playback/texts.hpp"

namespace kestruneplayer::drops {

using playback::count_text;

std::string added_text(std::size_t added, const ks_library::scan::LeftOut& left_out) {
    std::string text = count_text(added, "Added {n} track", "Added {n} tracks");
    if (left_out.count == 0) return text;
    // Why, reason by reason, in one list.
    std::vector<std::string> why;
    if (left_out.of_kind > 0) {
        std::string kinds;
        for (const std::string& kind : left_out.kinds) {
            if (!kinds.empty()) kinds += ", ";
            kinds += kind.empty() ? std::string(ks_core::text::translate("no extension")) : kind;
        }
        if (left_out.more_kinds) kinds += " …";
        why.push_back(count_text(left_out.of_kind, "{n} file of a kind it doesn't play ({kinds})",
                                 "{n} files of a kind it doesn't play ({kinds})", {{"kinds", kinds}}));
    }
    if (left_out.links > 0)
        why.push_back(count_text(left_out.links, "{n} link it doesn't follow", "{n} links it doesn't follow"));
    if (left_out.hidden > 0)
        why.push_back(count_text(left_out.hidden, "{n} hidden file", "{n} hidden files"));
    if (left_out.unreadable > 0)
        why.push_back(count_text(left_out.unreadable, "{n} file it can't read", "{n} files it can't read"));
    std::string reasons;
    for (const std::string& part : why) {
        if (!reasons.empty()) reasons += ", ";
        reasons += part;
    }
    text += " · " + ks_core::text::tr("left out {reasons}", {{"reasons", reasons}});
    if (left_out.names.empty()) return text;
    std::string names;
    for (const std::string& name : left_out.names) {
        if (!names.empty()) names += ", ";
        names += name;
    }
    if (left_out.count > left_out.names.size()) names += " …";
    return text + ": " + names;
}

void toast_added(const DropPorts& ports, std::size_t added, const ks_library::scan::LeftOut& left_out) {
    if (added == 0)
        ports.error_notice(added_text(added, left_out));
    else
        ports.notice(added_text(added, left_out));
}

void queue_import(const DropPorts& ports, jobs::ImportTarget target,
                  std::vector<std::filesystem::path> files) {
    if (files.empty() && target.use != jobs::ImportTarget::Use::Import) {
        apply_import_result(ports, target, {});
        return;
    }
    if (jobs::queue_add_files(ports.add_files, target, std::move(files))) return;
    ks_library::AddedTracks failed;
    failed.error = jobs::NOT_RUNNING;
    apply_import_result(ports, target, std::move(failed));
}

void queue_file_import(const DropPorts& ports, std::vector<jobs::AddFilesJob> batches) {
    if (batches.empty()) return;
    const std::uint64_t id = ports.next_import++;
    ports.file_imports[id] = {};
    for (auto& batch : batches) batch.target.import_id = id;
    batches.back().target.last_batch = true;
    for (auto& batch : batches)
        queue_import(ports, std::move(batch.target), std::move(batch.paths));
}

namespace {

// The tab of a batch of files, selected and played from its first new row
// when the target asks for it; files opened again from outside bring their
// rows forward instead (ImportTarget::bring_forward). The import's note
// goes with the tab's rows.
void place_rows(const DropPorts& ports, const jobs::ImportTarget& target,
                const std::vector<std::int64_t>& ids, std::optional<std::string> note,
                const ks_library::scan::LeftOut& left_out) {
    playback::Playlists& model = *ports.playlists;
    const auto index = model.tab_of(target.playlist_id);
    if (!index) {
        toast_added(ports, 0, left_out);
        return;
    }
    // Tracks opened again from outside keep the row they have.
    std::vector<std::int64_t> fresh;
    std::vector<std::pair<std::int64_t, std::uint64_t>> known;  // track, its row
    if (target.bring_forward) {
        const auto& entries = model.tabs[*index].playlist.entries;
        for (const std::int64_t id : ids) {
            const auto row = std::find_if(entries.begin(), entries.end(), [id](const auto& e) {
                const auto* t = std::get_if<ks_library::EntryData::LibraryTrack>(&e.data.value);
                return t != nullptr && t->track_id == id;
            });
            if (row != entries.end())
                known.emplace_back(id, row->row_id);
            else if (std::find(fresh.begin(), fresh.end(), id) == fresh.end())
                fresh.push_back(id);
        }
    }
    const std::vector<std::int64_t>& adding = target.bring_forward ? fresh : ids;
    const std::size_t size = model.tabs[*index].playlist.entries.size();
    const auto rows = adding.empty() ? std::vector<std::uint64_t>{}
                                     : model.insert_tracks(*index, std::min(target.position, size), adding);
    model.keep_import_note(*index, std::move(note));
    // The row of the first file: the one it had, else its new one.
    std::optional<std::uint64_t> first;
    if (!known.empty() && known.front().first == ids.front())
        first = known.front().second;
    else if (!rows.empty())
        first = rows.front();
    if (first && (target.play_first || !known.empty())) {
        model.active_tab = *index;
        auto& tab = model.tabs[*index];
        tab.selected.clear();
        if (target.play_first) {
            tab.selected.insert(*first);
        } else {
            for (const auto& k : known) tab.selected.insert(k.second);
            tab.selected.insert(rows.begin(), rows.end());
        }
        tab.anchor = tab.cursor = tab.scroll_to = *first;
        if (target.play_first) model.play_row(*index, *first, true, 0.0);
    }
    // Rows brought forward are no news: a batch that added nothing and
    // left nothing out says nothing.
    if (rows.empty() && !known.empty() && left_out.count == 0) return;
    toast_added(ports, rows.size(), left_out);
}

// A folder group of a scan: a label row with its name, then its tracks, at
// the end of the tab. The import's note goes with the tab's rows. The last
// group's notice tells what all of them added and left out.
void place_group(const DropPorts& ports, const jobs::ImportTarget& target,
                 const std::vector<std::int64_t>& ids, std::optional<std::string> note,
                 const ks_library::scan::LeftOut& library_left_out) {
    playback::Playlists& model = *ports.playlists;
    auto& counts = ports.scan_counts;
    const auto index = model.tab_of(target.playlist_id);
    if (!index) {
        if (target.last_batch) counts.erase(target.playlist_id);
        return;
    }
    std::vector<ks_library::EntryData> contents;
    contents.reserve(ids.size() + 1);
    contents.push_back(ks_library::EntryData::label(target.group_label.value_or(std::string())));
    for (const auto id : ids) contents.push_back(ks_library::EntryData::track(id));
    auto& playlist = model.tabs[*index].playlist;
    const auto rows = playlist.insert_entries(playlist.entries.size(), std::move(contents));
    model.rows_changed(*index);
    model.keep_import_note(*index, std::move(note));
    jobs::ScanCount& count = counts[target.playlist_id];
    count.added += ids.size();
    count.left_out.add(library_left_out);
    if (target.play_first && rows.size() > 1) model.play_row(*index, rows[1], true, 0.0);
    if (target.last_batch) {
        ks_library::scan::LeftOut left_out = target.left_out;
        left_out.add(count.left_out);
        const std::size_t added = count.added;
        counts.erase(target.playlist_id);
        toast_added(ports, added, left_out);
    }
}

// A batch of a playlist file's import: its tracks at the end of their tab,
// its counts added to the import's; the last batch reports them all.
void place_imported(const DropPorts& ports, const jobs::ImportTarget& target,
                    const std::vector<std::int64_t>& ids, std::size_t not_found,
                    std::optional<std::string> note) {
    playback::Playlists& model = *ports.playlists;
    auto& imports = ports.file_imports;
    auto& counts = imports[target.import_id];
    // Files the playlist's read found missing come with the first batch.
    counts.not_found += not_found + target.not_found;
    if (const auto index = model.tab_of(target.playlist_id)) {
        const std::size_t size = model.tabs[*index].playlist.entries.size();
        counts.added += model.insert_tracks(*index, std::min(target.position, size), ids).size();
        model.keep_import_note(*index, std::move(note));
    }
    if (!target.last_batch) return;
    const jobs::FileImport done = counts;
    imports.erase(target.import_id);
    std::string text = target.tabs_created >= 2
                           ? playback::count_text(done.added, "Added {n} track in {tabs} tabs",
                                                  "Added {n} tracks in {tabs} tabs", {{"tabs", target.tabs_created}})
                           : playback::count_text(done.added, "Added {n} track", "Added {n} tracks");
    if (done.not_found == 0) {
        ports.notice(std::move(text));
        return;
    }
    text += " · ";
    text += playback::count_text(done.not_found, "{n} not found", "{n} not found");
    ports.error_notice(std::move(text));
}

}  // namespace

void apply_import_result(const DropPorts& ports, const jobs::ImportTarget& target,
                         ks_library::AddedTracks added, std::size_t not_found) {
    if (!ports.playlists) return;
    std::optional<std::string> note = std::move(added.note);
    using Use = jobs::ImportTarget::Use;
    // Placed files say what the library left out in the notice that says
    // what was added.
    ks_library::scan::LeftOut library_left_out;
    const auto ids = ports.playlists->finish_add_files(std::move(added),
                                                       target.use == Use::Place ? &library_left_out : nullptr);
    switch (target.use) {
        case Use::Place:
            if (target.group_label) {
                place_group(ports, target, ids, std::move(note), library_left_out);
            } else {
                ks_library::scan::LeftOut left_out = target.left_out;
                left_out.add(library_left_out);
                place_rows(ports, target, ids, std::move(note), left_out);
            }
            return;
        case Use::Paste:
            if (const auto index = ports.playlists->tab_of(target.playlist_id))
                ports.playlists->paste_tracks(*index, target.position, ids, std::move(note));
            return;
        case Use::Import:
            place_imported(ports, target, ids, not_found, std::move(note));
            return;
        case Use::Cue:
            if (ids.empty())
                toast_added(ports, 0, target.left_out);
            else
                ports.playlists->services().neighbours.cue_on_headphones(ids.front());
            return;
        case Use::Deck:
            if (ids.empty()) {
                toast_added(ports, 0, target.left_out);
                return;
            }
            // The DJ mixer has four decks: any other number loads nothing,
            // and the file stays added.
            if (target.deck > 3) return;
            ports.load_deck(target.deck, ids.front());
            return;
    }
}

}  // namespace kestruneplayer::drops
