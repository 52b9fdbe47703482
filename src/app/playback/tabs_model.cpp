// The open tabs: making, closing and renaming them, the selection, the undo
// stack, and the saved session.

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

#include "app/playback/playlists.hpp"
#include "core/logging.hpp"
#include "core/settings/settings.hpp"
#include "core/text.hpp"
#include "core/text_helpers.hpp"
#include "core/white_space.hpp"
#include "library/db/db.hpp"

namespace kestruneplayer::playback {

namespace {

using ks_core::text::tr;
using ks_library::EntryData;
using ks_library::playlist::Playlist;
using tabs::PlaylistTab;

const auto& log() {
    return ks_core::logging::module<"kestruneplayer::playback">();
}

// How the writer's delete of a closed tab's playlist went.
constexpr int DELETE_WAITING = 0;
constexpr int DELETE_DONE = 1;
// The only outcome undo() tests for: DELETE_WAITING and DELETE_DONE both lead it to
// restore_playlist, this one to put_playlist.
constexpr int DELETE_FAILED = 2;

// save_session() writes these three keys and restore_session() reads them back, so changing one
// makes an already stored value unreachable.
constexpr std::string_view SESSION_ACTIVE_TAB = "session.active_tab";
constexpr std::string_view SESSION_CURRENT = "session.current";
constexpr std::string_view SESSION_POSITION = "session.position";

// Copies the entries in playlist order but leaves their row ids out. That is why the saved session
// names the playing row by its index and not by its id.
std::vector<EntryData> contents_of(const Playlist& playlist) {
    std::vector<EntryData> out;
    out.reserve(playlist.entries.size());
    for (const auto& e : playlist.entries) out.push_back(e.data);
    return out;
}

// A whole decimal number, nothing else; unsigned forms take no sign.
// `row` alone selected, the cursor on it and brought into view.
void select_only(PlaylistTab& t, std::uint64_t row) {
    t.selected.clear();
    t.selected.insert(row);
    // The anchor moves too, so the next select_range() in this tab starts from this row.
    t.anchor = t.cursor = t.scroll_to = row;
}

}  // namespace

// Indices shift whenever a tab opens or closes. The writer callbacks below therefore hold a
// playlist id and look the index up here when they run; an empty result means the tab is no longer
// open.
std::optional<std::size_t> Playlists::tab_of(std::int64_t playlist_id) const {
    for (std::size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i].playlist.id == playlist_id) return i;
    return std::nullopt;
}

// Returns nothing on success and the error text on failure. On failure build_tabs() is not
// reached, so `loading` keeps its value and, while it is set, new tabs and saves stay refused.
std::optional<std::string> Playlists::load_tabs() {
    auto stored = s_.library.load_playlists();
    if (!stored) return stored.error().display();
    build_tabs(std::move(*stored));
    return std::nullopt;
}

void Playlists::build_tabs(std::vector<ks_library::db::StoredPlaylist> stored) {
    // Must come before the new_tab() call below, which refuses to make a tab while this is set.
    loading = false;
    tabs.clear();
    for (auto& p : stored) {
        // Keeps the counter above every stored id: with playlists 3 and 8 loaded, the next new tab
        // gets at least 9.
        next_playlist_id = std::max(next_playlist_id, p.id + 1);
        Playlist playlist;
        playlist.name = std::move(p.name);
        playlist.id = p.id;
        playlist.insert_entries(0, std::move(p.entries));
        tabs.push_back(tabs::new_playlist_tab(std::move(playlist)));
    }
    active_tab = 0;
    if (!tabs.empty()) return;
    // The first tab of an empty library: without it there is nothing to show.
    new_tab(tr("Playlist {n}", {{"n", 1}}));
    active_tab = 0;
}

// Takes back a tab that new_tab() had already shown when the writer reports that it could not
// create the playlist.
void Playlists::drop_unstored_tab(std::int64_t playlist_id) {
    const auto index = tab_of(playlist_id);
    // The window always shows a tab: the last one stays, unstored.
    if (!index || tabs.size() < 2) return;
    tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(*index));
    // Keeps the same tab active when one left of it goes: with tab 2 active, dropping tab 0 makes
    // it tab 1. If the active tab itself goes, its right neighbour takes its index, or the new
    // last tab if there is none.
    if (*index < active_tab || active_tab >= tabs.size()) active_tab = active_tab > 0 ? active_tab - 1 : 0;
}

// Shows the tab at once under an id chosen here and lets the writer create the playlist
// afterwards. Returns the new index, or nothing while the tabs are loading or when the tab has
// already been dropped again.
std::optional<std::size_t> Playlists::new_tab(std::string_view name) {
    if (loading) return std::nullopt;
    const std::int64_t id = next_playlist_id++;
    const auto position = static_cast<std::int64_t>(tabs.size());
    Playlist playlist;
    playlist.name = std::string(name);
    playlist.id = id;
    tabs.push_back(tabs::new_playlist_tab(std::move(playlist)));
    active_tab = tabs.size() - 1;
    // Kept separately because the failure callback may change active_tab before write() returns.
    const std::size_t made = active_tab;
    s_.writer.write(
        [id, name = std::string(name), position](ks_library::db::Library& library) {
            return library.create_playlist_as(id, name, position);
        },
        [this, id](const writes::WriteError* error) {
            if (!error) return;
            s_.notices.error(tr("Could not create a tab: {why}", {{"why", error->display()}}));
            drop_unstored_tab(id);
        });
    save_tab_order();
    // Gone already when the writer answered at once that it cannot store it.
    return tab_of(id) == made ? std::optional(made) : std::nullopt;
}

// Removes the tab at once and keeps its playlist on the undo stack, then asks the writer to delete
// it. If the delete fails, the callback takes the playlist off the stack and reopens the tab.
void Playlists::close_tab(std::size_t index) {
    if (index >= tabs.size()) return;
    const std::int64_t id = tabs[index].playlist.id;
    Playlist playlist = std::move(tabs[index].playlist);
    tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(index));
    // Shared by the delete job, which sets it, and the undo snapshot, whose restore job reads it
    // later. The shared_ptr keeps it alive whichever of the two goes first.
    auto deleted = std::make_shared<std::atomic<int>>(DELETE_WAITING);
    // Pushed before the delete is sent, because the failure callback searches the stack for this
    // snapshot.
    undo_stack.push_back({TabSnapshot::ClosedTab{std::move(playlist), index, deleted}});
    // The stack holds at most UNDO_STEPS snapshots; the oldest one is dropped first.
    if (undo_stack.size() > UNDO_STEPS) undo_stack.erase(undo_stack.begin());
    // The tab that was active stays active when a tab left of it closes.
    if (index < active_tab) --active_tab;
    if (tabs.empty()) new_tab(tr("Playlist {n}", {{"n", 1}}));
    // Covers closing the last tab while it is active: with three tabs and index 2 active, two
    // remain and index 1 becomes active.
    active_tab = tabs.empty() ? 0 : std::min(active_tab, tabs.size() - 1);
    s_.notices.plain(tr("Tab closed · Ctrl+Z to undo"));
    s_.writer.write(
        [id, deleted](ks_library::db::Library& library) {
            auto done = library.delete_playlist(id);
            deleted->store(done ? DELETE_DONE : DELETE_FAILED);
            return done;
        },
        [this, id](const writes::WriteError* error) {
            if (!error) return;
            s_.notices.error(tr("Could not close the tab: {why}", {{"why", error->display()}}));
            // Still in the library: back where it was, unless the user has
            // brought it back already.
            if (tab_of(id)) return;
            // Searched from the top of the stack, so the most recent closing of this playlist is
            // the one found. The snapshot may also have been pushed out by newer steps, and then
            // there is nothing to bring back.
            const auto closed = std::find_if(undo_stack.rbegin(), undo_stack.rend(), [id](const TabSnapshot& s) {
                const auto* c = std::get_if<TabSnapshot::ClosedTab>(&s.value);
                return c && c->playlist.id == id;
            });
            if (closed == undo_stack.rend()) return;
            auto tab = std::get<TabSnapshot::ClosedTab>(std::move(closed->value));
            // erase() needs a forward iterator, and base() of a reverse iterator points one
            // element past the one it refers to. Stepping on by one first makes it land on the
            // snapshot itself.
            undo_stack.erase(std::next(closed).base());
            // Other tabs may have closed in the meantime, so the old index is limited to the end
            // of the list.
            const std::size_t at = std::min(tab.index, tabs.size());
            tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(at), tabs::new_playlist_tab(std::move(tab.playlist)));
            // The insertion pushed the active tab one place right, so the index follows it: with
            // tab 1 active, reinserting at 0 makes it tab 2.
            if (at <= active_tab && active_tab + 1 < tabs.size()) ++active_tab;
            rows_changed(at);
            save_tab_order();
        });
    save_tab_order();
}

// Sends the complete list of ids in their present order, taken now and not when the job runs. Call
// it after the tabs have been changed.
void Playlists::save_tab_order() {
    if (loading) return;
    std::vector<std::int64_t> ids;
    ids.reserve(tabs.size());
    for (const auto& t : tabs) ids.push_back(t.playlist.id);
    s_.writer.write(
        [ids = std::move(ids)](ks_library::db::Library& library) { return library.save_playlist_order(ids); },
        [this](const writes::WriteError* error) {
            if (!error) return;
            log().warn("saving the tab order failed: {}", error->display());
            s_.notices.error(tr("Could not save the order of the tabs: {why}", {{"why", error->display()}}));
        });
}

// Shows the new name at once and undoes that if the writer fails. A blank or unchanged name just
// ends the editing, with nothing written.
void Playlists::commit_rename(std::size_t index, std::string_view text) {
    PlaylistTab* t = tab(index);
    if (!t) return;
    t->rename.reset();
    const std::string name(ks_core::trim_white_space(text));
    if (name.empty() || name == t->playlist.name) return;
    const std::int64_t id = t->playlist.id;
    // Has to run before the next line overwrites the old name, which it passes along.
    pending_names.sent(id, t->playlist.name, name);
    t->playlist.name = name;
    const bool sent = s_.writer.write(
        [id, name](ks_library::db::Library& library) { return library.rename_playlist(id, name); },
        [this, id](const writes::WriteError* error) {
            // Settled on success as well as on failure; after a failure, a name returned here is
            // the one the tab goes back to.
            const auto back = pending_names.settled(id, error == nullptr);
            if (!error) return;
            s_.notices.error(tr("Could not rename the tab: {why}", {{"why", error->display()}}));
            if (const auto index = tab_of(id); index && back) tabs[*index].playlist.name = *back;
        });
    if (!sent) (void)pending_names.settled(id, true);
}

// Selects everything between the anchor and the clicked row, in the order of `view` and in either
// direction. With view 10, 11, 12, 13, anchor 13 and a click on 11, rows 11 to 13 are selected.
// The anchor stays at 13, so another click measures from there again.
void Playlists::select_range(std::size_t index, std::uint64_t clicked,
                             std::span<const std::uint64_t> view) {
    PlaylistTab* t = tab(index);
    if (!t) return;
    const std::uint64_t start = t->anchor.value_or(clicked);
    const auto a = std::find(view.begin(), view.end(), start);
    const auto b = std::find(view.begin(), view.end(), clicked);
    if (a != view.end() && b != view.end()) {
        const auto [lo, hi] = std::minmax(a, b);
        t->selected.clear();
        t->selected.insert(lo, hi + 1);
        t->cursor = clicked;
        return;
    }
    // The anchor or the clicked row is not in the view, for instance because a filter hides it, so
    // no range exists. The clicked row is selected alone and becomes the new anchor.
    t->selected.clear();
    t->selected.insert(clicked);
    t->anchor = clicked;
    t->cursor = clicked;
}

// Moves by `delta` visible rows and stops at either end. Values at or beyond FIRST_ROW and
// LAST_ROW are jumps to the ends, not distances.
void Playlists::move_cursor(std::int64_t delta) {
    PlaylistTab* t = active();
    if (!t) return;
    const auto view = tabs::visible_row_ids(*t, s_.tracks);
    if (view.empty()) return;
    const auto last = static_cast<std::int64_t>(view.size() - 1);
    std::int64_t target = 0;
    // A cursor on a row outside the view counts as no cursor.
    const auto found = t->cursor ? std::find(view.begin(), view.end(), *t->cursor) : view.end();
    if (delta <= FIRST_ROW) {
        target = 0;  // the first row, with or without a cursor
    } else if (delta >= LAST_ROW) {
        target = last;
    } else if (found != view.end()) {
        const auto i = static_cast<std::int64_t>(found - view.begin());
        // |delta| < 2^62 and i < 2^62: the sum cannot overflow.
        target = std::clamp(i + delta, std::int64_t{0}, last);
    } else {
        // Without a usable cursor, moving up enters the list at its last row and moving down at
        // its first.
        target = delta < 0 ? last : 0;
    }
    select_only(*t, view[static_cast<std::size_t>(target)]);
}

// Maps 0.0 to 1.0 onto the visible rows, first to last. With five rows, 0.6 gives 0.6 * 4 = 2.4,
// rounded to index 2, the third row. Values outside the range go to the nearest end.
void Playlists::select_visible_at(double position) {
    PlaylistTab* t = active();
    // NaN would pass through clamp and round, and converting it to an integer is undefined.
    if (!t || std::isnan(position)) return;
    const auto view = tabs::visible_row_ids(*t, s_.tracks);
    if (view.empty()) return;
    const double last = static_cast<double>(view.size() - 1);
    const auto index = static_cast<std::size_t>(std::round(std::clamp(position, 0.0, 1.0) * last));
    select_only(*t, view[std::min(index, view.size() - 1)]);
}

// Switches to the tab that holds the current row, and does nothing if that tab has been closed.
void Playlists::reveal_playing_row() {
    if (!current) return;
    const auto index = tab_of(current->playlist_id);
    if (!index) return;
    active_tab = *index;
    select_only(tabs[*index], current->row_id);
}

// The result follows playlist order, whatever order the rows were selected in. Row ids that the
// tab does not hold are ignored.
std::vector<EntryData> Playlists::selected_entries(
    std::size_t index, const std::unordered_set<std::uint64_t>& rows) const {
    std::vector<EntryData> out;
    if (index >= tabs.size()) return out;
    for (const auto& e : tabs[index].playlist.entries)
        if (rows.contains(e.row_id)) out.push_back(e.data);
    return out;
}

// Looks at the active tab only. Selected entries that are not library tracks are skipped, and a
// track selected in two rows appears twice.
std::vector<std::int64_t> Playlists::selected_track_ids() const {
    std::vector<std::int64_t> out;
    if (active_tab >= tabs.size()) return out;
    const PlaylistTab& t = tabs[active_tab];
    if (t.selected.empty()) return out;
    for (const auto& e : t.playlist.entries)
        if (const auto* row = std::get_if<EntryData::LibraryTrack>(&e.data.value);
            row && t.selected.contains(e.row_id))
            out.push_back(row->track_id);
    return out;
}

std::vector<std::int64_t> Playlists::action_targets(std::size_t index, std::uint64_t row,
                                                    bool use_selection) const {
    if (index >= tabs.size()) return {};
    const PlaylistTab& t = tabs[index];
    // The selection counts only if the row belongs to it; an action on a row outside it concerns
    // that row alone. The tab must be the active one because selected_track_ids() reads no other.
    if (use_selection && !t.selected.empty() && t.selected.contains(row) && index == active_tab)
        return selected_track_ids();
    const auto at = tabs::row_index(t, row);
    if (!at) return {};
    if (const auto* track =
            std::get_if<EntryData::LibraryTrack>(&t.playlist.entries[*at].data.value))
        return {track->track_id};
    return {};
}

// Copies the tab's rows as they are now, so it must be called before the change it is meant to
// undo.
void Playlists::push_undo(std::size_t index) {
    if (index >= tabs.size()) return;
    const Playlist& p = tabs[index].playlist;
    undo_stack.push_back({TabSnapshot::Rows{p.id, p.entries, p.next_row_id}});
    if (undo_stack.size() > UNDO_STEPS) undo_stack.erase(undo_stack.begin());
}

// Takes back the latest step: either a tab's former rows or a closed tab. The step leaves the
// stack first, so it is used up even if its tab is no longer open.
void Playlists::undo() {
    if (undo_stack.empty()) {
        s_.notices.plain(tr("Nothing to undo"));
        return;
    }
    TabSnapshot snapshot = std::move(undo_stack.back());
    undo_stack.pop_back();
    if (auto* rows = std::get_if<TabSnapshot::Rows>(&snapshot.value)) {
        const auto index = tab_of(rows->playlist_id);
        if (!index) return;
        Playlist& p = tabs[*index].playlist;
        p.entries = std::move(rows->entries);
        // Never set back, so that ids given out since the snapshot are not handed to other rows.
        p.next_row_id = std::max(p.next_row_id, rows->next_row_id);
        active_tab = *index;
        rows_changed(*index);
        return;
    }
    auto& closed = std::get<TabSnapshot::ClosedTab>(snapshot.value);
    const std::size_t position = std::min(tabs.size(), closed.index);
    // Id and name are copied here because the playlist is moved into the new tab below.
    const std::int64_t id = closed.playlist.id;
    // A tab closed twice over (its closing failed and it came back) is open.
    if (tab_of(id)) return;
    const std::string name = closed.playlist.name;
    tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(position),
                tabs::new_playlist_tab(std::move(closed.playlist)));
    active_tab = position;
    rows_changed(position);
    // The id the writer puts it back under: its own, or a new one when a
    // playlist the application does not know holds it now (never replaced).
    // Its rows wait until then.
    auto got = std::make_shared<std::int64_t>(id);
    // While the id is in this set, flush_unsaved() passes the tab over and leaves it marked as
    // unsaved.
    restoring.insert(id);
    s_.writer.write(
        [id, name, position, deleted = closed.deleted,
         got](ks_library::db::Library& library) -> ks_library::db::Result<void> {
            const auto at = static_cast<std::int64_t>(position);
            // Its delete failed: the row is still there, and stays.
            if (deleted && deleted->load() == DELETE_FAILED) return library.put_playlist(id, name, at);
            auto restored = library.restore_playlist(id, name, at);
            if (!restored) return std::unexpected(restored.error());
            *got = *restored;
            return {};
        },
        [this, id, got](const writes::WriteError* error) {
            restoring.erase(id);
            const auto index = tab_of(id);
            if (!error) {
                // The user may have closed the tab again while the restore was under way.
                if (!index) return;
                // Its rows go to the writer now, under the id it got.
                tabs[*index].playlist.id = *got;
                rows_changed(*index);
                // The order sent at the end of undo() still named the old id, so it is sent again
                // with the new one.
                if (*got != id) save_tab_order();
                return;
            }
            s_.notices.error(tr("Could not restore the tab: {why}", {{"why", error->display()}}));
            if (!index || tabs.size() < 2) return;
            // Ctrl+Z can try again.
            Playlist playlist = std::move(tabs[*index].playlist);
            tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(*index));
            // No delete outcome goes with this snapshot, so the next try takes the
            // restore_playlist path.
            undo_stack.push_back({TabSnapshot::ClosedTab{std::move(playlist), *index, nullptr}});
            if (undo_stack.size() > UNDO_STEPS) undo_stack.erase(undo_stack.begin());
            if (*index < active_tab || active_tab >= tabs.size()) active_tab = active_tab > 0 ? active_tab - 1 : 0;
        });
    save_tab_order();
}

// To be called after each change to a tab's rows. It marks them for the next flush, discards the
// cached view and search index built from the old rows, and picks the next track anew if the
// current row is in this tab.
void Playlists::rows_changed(std::size_t index) {
    PlaylistTab* t = tab(index);
    if (!t) return;
    ++rows_revision;
    t->unsaved = true;
    t->view.reset();
    t->search_index.reset();
    if (current && current->playlist_id == t->playlist.id) queue_next_track();
}

void Playlists::drop_all_views() {
    // The search index stays, since the rows themselves have not changed here.
    for (auto& t : tabs) t.view.reset();
}

std::string session_position_text(double seconds) {
    // Milliseconds are enough detail: 12.3456 becomes "12.346", which parse_session_position()
    // reads back.
    return fmt::format("{:.3f}", seconds);
}

// Reads the "playlist:index:track" text of save_session(), for instance "7:3:42". The middle
// number is a position in the playlist, not a row id.
std::optional<std::tuple<std::int64_t, std::uint64_t, std::int64_t>> parse_session_current(
    std::string_view text) {
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
        const auto colon = text.find(':');
        // The first two parts must end in a colon and the third must not, so both "7:3" and
        // "7:3:42:1" are refused, as is an empty text.
        if ((i < 2) != (colon != std::string_view::npos)) return std::nullopt;
        parts[i] = text.substr(0, colon);
        text = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    }
    const auto playlist = ks_core::parse_whole<std::uint64_t>(parts[0]);
    const auto row = ks_core::parse_whole<std::uint64_t>(parts[1]);
    const auto track = ks_core::parse_whole<std::uint64_t>(parts[2]);
    // Playlist and track ids are signed in the rest of the code, so larger values are refused
    // before the cast.
    constexpr auto MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!playlist || !row || !track || *playlist > MAX || *track > MAX) return std::nullopt;
    return std::tuple{static_cast<std::int64_t>(*playlist), *row,
                      static_cast<std::int64_t>(*track)};
}

double parse_session_position(std::string_view text) {
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be a number: "12.5s" gives 0, not 12.5.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0.0;
    // A position the player cannot seek to starts the row at its beginning.
    if (!std::isfinite(value) || value <= 0.0) return 0.0;
    return value;
}

// Writes all three values each time. With nothing playing, the empty text replaces the former row,
// and restore_session() then starts none.
void Playlists::save_session() {
    if (loading) return;
    std::string active;
    if (active_tab < tabs.size()) active = std::to_string(tabs[active_tab].playlist.id);
    std::string playing;
    if (current) {
        if (const auto index = tab_of(current->playlist_id)) {
            if (const auto at = tabs::row_index(tabs[*index], current->row_id))
                playing = fmt::format("{}:{}:{}", current->playlist_id, *at, current->track_id);
        }
    }
    s_.rows.store_value(std::string(SESSION_ACTIVE_TAB), std::move(active));
    s_.rows.store_value(std::string(SESSION_CURRENT), std::move(playing));
    s_.rows.store_value(std::string(SESSION_POSITION), session_position_text(player.position));
    last_session_save = s_.clock.now();
}

// Needs the tabs to be loaded already, as it looks the saved ids up among them. Any value that is
// absent, unreadable or out of date is passed over.
void Playlists::restore_session() {
    auto value = [&](std::string_view key) -> std::string {
        auto v = s_.library.app_state_value(key);
        if (!v) {
            log().warn("reading {} failed: {}", key, v.error().display());
            return {};
        }
        return v->value_or(std::string());
    };
    // A signed decimal: a leading "+" is taken as well as a "-".
    const std::string active = value(SESSION_ACTIVE_TAB);
    std::string_view active_text = active;
    // The second character is checked so that "+-5" does not turn into "-5".
    if (active_text.size() > 1 && active_text[0] == '+' && active_text[1] != '-') active_text.remove_prefix(1);
    if (const auto id = ks_core::parse_whole<std::int64_t>(active_text))
        if (const auto index = tab_of(*id)) active_tab = *index;

    const auto saved = parse_session_current(value(SESSION_CURRENT));
    if (!saved) return;
    const auto [playlist_id, row_index, track_id] = *saved;
    const auto index = tab_of(playlist_id);
    if (!index) return;
    PlaylistTab& t = tabs[*index];
    // The index comes from storage and the playlist may have become shorter, so it is checked
    // before use.
    if (row_index >= t.playlist.entries.size()) return;
    const auto& entry = t.playlist.entries[row_index];
    const auto* track = std::get_if<EntryData::LibraryTrack>(&entry.data.value);
    // If another track now stands at that index, nothing is started.
    if (!track || track->track_id != track_id) return;
    const std::uint64_t row = entry.row_id;
    play_row(*index, row, false, parse_session_position(value(SESSION_POSITION)));
    t.scroll_to = row;
}

void Playlists::flush_unsaved() {
    if (loading) return;
    for (auto& t : tabs) {
        // A skipped tab keeps its unsaved mark, so a later flush stores it once its restore has
        // been settled.
        if (!t.unsaved || restoring.contains(t.playlist.id)) continue;
        s_.rows.store_rows(t.playlist.id, contents_of(t.playlist),
                           std::exchange(t.import_notes, {}));
        t.unsaved = false;
    }
    last_rows_flush = s_.clock.now();
}

// Meant to be called repeatedly. Rows are flushed when one tab is unsaved and ROWS_FLUSH_EVERY has
// passed since the last flush, which groups quick edits into one write. The session is saved at
// its own interval, and only during playback.
void Playlists::pump() {
    const auto now = s_.clock.now();
    if (now - last_rows_flush > ROWS_FLUSH_EVERY &&
        std::any_of(tabs.begin(), tabs.end(), [](const PlaylistTab& t) { return t.unsaved; }))
        flush_unsaved();
    if (player.playing && now - last_session_save > SESSION_SAVE_EVERY) save_session();
}

// Goes by neither interval, so changes made since the last timed save are handed over as well.
void Playlists::on_exit() {
    save_session();
    flush_unsaved();
}

}  // namespace kestruneplayer::playback
