// The play order of a tab, loading rows into the engine's player, handing the
// engine the next track ahead of time, the normalisation gain, and the
// playing cycle driven by the engine's events.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "app/playback/normalization.hpp"
#include "app/playback/playlists.hpp"
#include "app/tabs/key_sort.hpp"
#include "core/settings/settings.hpp"
#include "core/text.hpp"
#include "engine/engine.hpp"
#include "library/db/db.hpp"

namespace kestruneplayer::playback {

namespace {

using ks_core::text::tr;
using ks_engine::engine::EngineCommand;
using ks_engine::engine::EngineEvent;
using ks_library::EntryData;
using ks_library::Track;
using tabs::PlaylistTab;

constexpr float DECK_GAIN_LIMIT_DB = 40.0f;

// Null when the row holds something other than a library track, which callers pass over. The
// position is not checked, so it must come from the tab's present entries.
const EntryData::LibraryTrack* track_row(const PlaylistTab& tab, std::size_t position) {
    return std::get_if<EntryData::LibraryTrack>(&tab.playlist.entries[position].data.value);
}

}  // namespace

std::uint64_t shuffle_seed(std::int64_t wall_nanos) {
    return wall_nanos < 0 ? 1 : static_cast<std::uint64_t>(wall_nanos);
}

// For one seed, different row ids give different keys, because each step can be undone modulo
// 2^64: multiplying by an odd number, xor with the seed, and xor with the value's own right shift.
// Changing a multiplier to an even number would break that.
std::uint64_t shuffle_key(std::uint64_t row_id, std::uint64_t seed) {
    std::uint64_t z = (row_id * 0x9E3779B97F4A7C15ULL) ^ seed;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// A playlist without modes of its own follows the present stop_after_each setting. Once
// toggle_play_mode has stored a set for it, that set is used whole and later changes of the
// setting no longer reach it.
ks_core::settings::PlayModes Playlists::play_modes(std::int64_t playlist_id) const {
    const auto& playback = s_.settings.playback;
    if (const auto it = playback.modes.find(std::to_string(playlist_id));
        it != playback.modes.end())
        return it->second;
    ks_core::settings::PlayModes modes;
    modes.stop_after = playback.stop_after_each;
    return modes;
}

std::optional<std::int64_t> Playlists::play_mode_playlist() const {
    if (current) return current->playlist_id;
    if (active_tab < tabs.size()) return tabs[active_tab].playlist.id;
    return std::nullopt;
}

void Playlists::toggle_play_mode(std::int64_t playlist_id, PlaySwitch which) {
    const auto before = play_modes(playlist_id);
    auto modes = before;
    switch (which) {
        case PlaySwitch::StopAfter:
            modes.stop_after = !modes.stop_after;
            break;
        case PlaySwitch::Repeat:
            modes.repeat = !modes.repeat;
            break;
        case PlaySwitch::Random:
            modes.random = !modes.random;
            // Switching random on draws a new seed and so a new order; switching it off leaves the
            // old seed stored.
            if (modes.random) modes.seed = shuffle_seed(s_.clock.wall_nanos());
            break;
    }
    const std::string key = std::to_string(playlist_id);
    const auto& stored = s_.settings.playback.modes;
    if (const auto it = stored.find(key); it != stored.end() && it->second == modes) return;
    s_.settings.playback.modes[key] = modes;
    s_.settings_changed = true;
    // The engine is told at once only about the playlist of the current row. Another playlist's
    // stop flag goes out when play_row loads one of its rows.
    if (current && current->playlist_id == playlist_id) {
        s_.engine.send(EngineCommand::StopAtEnd{static_cast<std::uint8_t>(modes.stop_after)});
        queued.reset();
        queue_next_track();
    }
}

// Returns positions in tab.playlist.entries, good only until the rows change. With random on, the
// positions are sorted again by shuffle_key; the same rows and seed give the same order on every
// call, so next_entry and previous_entry can each work it out afresh and still agree.
std::vector<std::size_t> Playlists::play_order(const PlaylistTab& tab) const {
    tabs::ViewSpec spec{std::string(), tab.sort_key, tab.sort_direction};
    std::vector<std::size_t> order = tabs::filter_and_sort(tab.playlist.entries, spec, s_.tracks);
    const auto modes = play_modes(tab.playlist.id);
    if (!modes.random) return order;
    std::vector<tabs::KeyedPosition> keyed;
    keyed.reserve(order.size());
    for (const std::size_t p : order)
        keyed.push_back({shuffle_key(tab.playlist.entries[p].row_id, modes.seed), p});
    // Keys of different row ids never tie: the key function is a bijection.
    tabs::sort_by_key(keyed);
    for (std::size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].position;
    return order;
}

// A track that is not in the map counts as playable. States 2 and 3, which forget_track_failure
// stores after a failed load, do not.
bool Playlists::playable(std::int64_t track) const {
    const Track* t = s_.tracks.get(track);
    return !t || t->meta_state < 2;
}

// Finds the current row by its row id, so moved rows do not confuse it, then takes the first
// playable track after it. With order A, B, C, current B and C unplayable, the result is none
// without repeat and A with it.
std::optional<RowRef> Playlists::next_entry() const {
    if (!current) return std::nullopt;
    const auto index = tab_of(current->playlist_id);
    if (!index) return std::nullopt;
    const PlaylistTab& tab = tabs[*index];
    const auto order = play_order(tab);
    auto pick = [&](std::size_t position) -> std::optional<RowRef> {
        const auto* row = track_row(tab, position);
        if (!row || !playable(row->track_id)) return std::nullopt;
        return RowRef{tab.playlist.id, tab.playlist.entries[position].row_id, row->track_id};
    };
    const auto here = std::find_if(order.begin(), order.end(), [&](std::size_t p) {
        return tab.playlist.entries[p].row_id == current->row_id;
    });
    if (here != order.end())
        for (auto it = here + 1; it != order.end(); ++it)
            if (auto next = pick(*it)) return next;
    if (!play_modes(tab.playlist.id).repeat) return std::nullopt;
    // The second pass starts at the top and includes the current row, so a playlist of one track
    // repeats itself. A current row that has left the tab also ends up here, as it has no place to
    // go on from.
    for (const std::size_t p : order)
        if (auto first = pick(p)) return first;
    return std::nullopt;
}

std::optional<RowRef> Playlists::previous_entry() const {
    if (!current) return std::nullopt;
    const auto index = tab_of(current->playlist_id);
    if (!index) return std::nullopt;
    const PlaylistTab& tab = tabs[*index];
    const auto order = play_order(tab);
    const auto here = std::find_if(order.begin(), order.end(), [&](std::size_t p) {
        return tab.playlist.entries[p].row_id == current->row_id;
    });
    if (here == order.end()) return std::nullopt;
    // A reverse iterator made from here points at the element before it, so the current row is not
    // offered again; on the first row the loop is empty. Unlike next_entry, this does not wrap
    // round with repeat on.
    for (auto it = std::make_reverse_iterator(here); it != order.rend(); ++it) {
        const auto* row = track_row(tab, *it);
        if (row && playable(row->track_id))
            return RowRef{tab.playlist.id, tab.playlist.entries[*it].row_id, row->track_id};
    }
    return std::nullopt;
}

void Playlists::play_row(std::size_t index, std::uint64_t row, bool autoplay, double start) {
    s_.neighbours.drop_player_stems();
    if (autoplay && s_.neighbours.listening_to_radio()) s_.neighbours.stop_radio();
    const PlaylistTab* t = tab(index);
    if (!t) return;
    const auto at = tabs::row_index(*t, row);
    if (!at) return;
    const auto* entry = track_row(*t, *at);
    if (!entry) return;
    const Track* track = s_.tracks.get(entry->track_id);
    if (!track) return;
    const auto engine_id = static_cast<std::uint64_t>(track->id);
    // Play and SourceGain carry the same track id, which is also the id that handle_engine_event
    // matches against current and queued.
    s_.engine.send(EngineCommand::Play{
        static_cast<std::uint8_t>(autoplay), start, track->path, {}, engine_id});
    s_.engine.send(EngineCommand::SourceGain{normalization_gain(track->id), engine_id});
    s_.engine.send(
        EngineCommand::StopAtEnd{static_cast<std::uint8_t>(play_modes(t->playlist.id).stop_after)});
    // This has to come before set_current, which would make the two ids equal and keep the old
    // track's cue point.
    if (!current || current->track_id != track->id) s_.neighbours.forget_cue_point();
    set_current(RowRef{t->playlist.id, row, track->id});
    last_autoplay = autoplay;
    // The following track is not chosen here: handle_engine_event does it when the engine reports
    // Started.
    queued.reset();
}

// Starts from the cursor, else from a selected row, else from the top, and plays the first
// playable track from there down. It goes by the tab's sorting, not the random order, and does not
// wrap: with five rows and the cursor on an unplayable fourth, only the fifth is left to try.
void Playlists::play_selected() {
    PlaylistTab* t = active();
    if (!t || t->playlist.entries.empty()) return;
    const tabs::ViewSpec spec{std::string(), t->sort_key, t->sort_direction};
    const auto order = tabs::filter_and_sort(t->playlist.entries, spec, s_.tracks);
    if (order.empty()) return;
    std::optional<std::uint64_t> start = t->cursor;
    if (!start && !t->selected.empty()) start = *t->selected.begin();
    auto from = order.begin();
    if (start) {
        const auto found = std::find_if(order.begin(), order.end(), [&](std::size_t p) {
            return t->playlist.entries[p].row_id == *start;
        });
        if (found != order.end()) from = found;
    }
    for (auto it = from; it != order.end(); ++it) {
        const auto* row = track_row(*t, *it);
        if (row && playable(row->track_id)) {
            play_row(active_tab, t->playlist.entries[*it].row_id, true, 0.0);
            return;
        }
    }
}

void Playlists::queue_next_track() {
    const auto next = next_entry();
    // The comparison covers playlist, row and track, so the same track in another row is handed
    // over again. A caller that needs an unchanged row sent once more resets queued first.
    if (next == queued) return;
    if (next) {
        const Track* track = s_.tracks.get(next->track_id);
        const auto engine_id = static_cast<std::uint64_t>(next->track_id);
        std::optional<std::filesystem::path> path;
        if (track) path = track->path;
        s_.engine.send(EngineCommand::Next{std::move(path), {}, engine_id});
        s_.engine.send(EngineCommand::SourceGain{normalization_gain(next->track_id), engine_id});
    } else if (queued) {
        s_.engine.send(EngineCommand::Next{std::nullopt, {}, 0});
    }
    queued = next;
}

float Playlists::normalization_gain(std::int64_t track_id) const {
    return playback::normalization_gain(s_.settings.playback, s_.tracks.get(track_id));
}

void Playlists::apply_normalization() {
    // The gain is sent for the queued track too, since it was worked out under the old settings
    // when the track was handed over.
    for (const auto& row : {current, queued})
        if (row)
            s_.engine.send(EngineCommand::SourceGain{normalization_gain(row->track_id),
                                                     static_cast<std::uint64_t>(row->track_id)});
    const auto decks = s_.neighbours.deck_tracks();
    for (std::size_t d = 0; d < decks.size(); ++d) {
        if (!decks[d]) continue;
        const float db =
            std::clamp(normalization_gain(*decks[d]), -DECK_GAIN_LIMIT_DB, DECK_GAIN_LIMIT_DB);
        // Decks take a linear factor instead of dB: 0 dB gives 1.0, and -6 dB gives about 0.5.
        s_.neighbours.set_deck_gain(d, std::pow(10.0f, db / 20.0f));
    }
}

void Playlists::set_current(std::optional<RowRef> row) {
    current = row;
    player.current_track = row ? std::optional(row->track_id) : std::nullopt;
}

bool Playlists::position_is_current() const {
    return current && player.engine_track == current->track_id;
}

// Changes the state in memory at once and notes the old value as pending, so the interface need
// not wait for the writer. The completion callback uses this, so the object must still exist when
// it runs.
void Playlists::store_meta_state(std::int64_t track_id, std::uint8_t state) {
    auto& pending = s_.track_writes.meta_state;
    if (const Track* track = s_.tracks.get(track_id)) {
        pending.sent(track_id, track->meta_state, state);
        s_.tracks.set_meta_state(track_id, state);
    }
    const bool sent = s_.writer.write(
        [track_id, state](ks_library::db::Library& library) { return library.set_meta_state(track_id, state); },
        [this, track_id](const writes::WriteError* error) {
            const auto back = s_.track_writes.meta_state.settled(track_id, error == nullptr);
            if (!error) return;
            // The track is looked up again because it may have left the map since the write was
            // sent; the notice then shows its id as the title.
            const Track* t = s_.tracks.get(track_id);
            s_.notices.error(tr("Could not save the change to “{title}”: {why}",
                                {{"title", t ? t->display_title() : std::to_string(track_id)},
                                 {"why", error->display()}}));
            // The old state returns only if settled gives one back and the track is still loaded.
            // The views are dropped because they may have been built from the state now undone.
            if (back && t) {
                s_.tracks.set_meta_state(track_id, *back);
                drop_all_views();
            }
        });
    // When the writer does not take the job, the pending entry is closed here and the state in
    // memory stays as set.
    if (!sent) (void)pending.settled(track_id, true);
}

// Clears an earlier failure once the engine has managed to play the track. Returning early below
// state 2 saves a library write on each ordinary start.
void Playlists::mark_track_readable(std::int64_t track_id) {
    const Track* track = s_.tracks.get(track_id);
    if (!track || track->meta_state < 2) return;
    store_meta_state(track_id, 1);
    drop_all_views();
}

void Playlists::forget_track_failure(std::int64_t track_id, bool missing, const std::string& why) {
    const std::uint8_t state = missing ? 3 : 2;
    std::string title = std::to_string(track_id);
    if (const Track* track = s_.tracks.get(track_id)) title = track->display_title();
    store_meta_state(track_id, state);
    drop_all_views();
    s_.notices.error(missing ? tr("Can't play “{title}”: the file is missing", {{"title", title}})
                             : tr("Can't play “{title}”: {why}", {{"title", title}, {"why", why}}));
}

// Keeps current and queued in step with the engine. Play leads to Started, which hands over the
// next track; Advanced makes that track the current one and hands over another. The ids in the
// events are track ids, not row ids.
void Playlists::handle_engine_event(const EngineEvent& event) {
    if (const auto* started = std::get_if<EngineEvent::Started>(&event.value)) {
        mark_track_readable(static_cast<std::int64_t>(started->id));
        queued.reset();
        queue_next_track();
    } else if (const auto* advanced = std::get_if<EngineEvent::Advanced>(&event.value)) {
        const auto id = static_cast<std::int64_t>(advanced->id);
        mark_track_readable(id);
        // The current row must move on before queue_next_track runs, since next_entry searches
        // from it. An id that does not match the queued track leaves the current row alone.
        if (queued && queued->track_id == id) set_current(queued);
        queued.reset();
        queue_next_track();
    } else if (std::holds_alternative<EngineEvent::Ended>(event.value)) {
        // With stop_after on, the next row is loaded without autoplay, ready for the next press of
        // play. Otherwise the end of a track changes nothing here.
        if (!current || !play_modes(current->playlist_id).stop_after) return;
        if (const auto next = next_entry())
            if (const auto index = tab_of(next->playlist_id))
                play_row(*index, next->row_id, false, 0.0);
    } else if (const auto* failed = std::get_if<EngineEvent::CannotPlay>(&event.value)) {
        const auto id = static_cast<std::int64_t>(failed->id);
        // The engine found out whether the file is there when it tried to
        // open it; nothing is looked at on this thread.
        forget_track_failure(id, failed->missing, failed->reason);
        // A loaded track that failed now has state 2 or 3, so next_entry passes over it; otherwise
        // a repeating playlist of one broken file would load it again without end. Passing
        // last_autoplay on keeps a row that was loaded paused from turning into playback.
        if (current && current->track_id == id) {
            const auto next = next_entry();
            const auto index = next ? tab_of(next->playlist_id) : std::nullopt;
            if (next && index)
                play_row(*index, next->row_id, last_autoplay, 0.0);
            else
                set_current(std::nullopt);
        }
        // Serves a queued track that failed while the current one plays on. If play_row has just
        // loaded a row above, queued is already empty and this is skipped.
        if (queued && queued->track_id == id) {
            queued.reset();
            queue_next_track();
        }
    }
}

}  // namespace kestruneplayer::playback
