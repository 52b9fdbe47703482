/*
 * Turns what the playlist table asked for while drawing into changes of the playlists, the loaded
 * tracks and the neighbouring parts of the application. apply_row_actions takes over the queued
 * list and hands each action to apply_one, which branches on its type. Rows are named by id and
 * resolved when the action is applied, not when it was queued. Edited fields and kept file tags
 * show in memory at once, and the library write follows. Both record the change in track_writes
 * with sent before the write and settled after it, which is how a failed write can get the old
 * value back.
 */
#include "app/playback/row_actions.hpp"

#include <string>

#include "app/playback/texts.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"
#include "library/db/db.hpp"

namespace kestruneplayer::playback {

namespace {

using ks_core::text::tr;
using ks_library::EntryData;
using ks_library::Track;
using tabs::PlaylistTab;

const auto& tagging_log() {
    return ks_core::logging::module<"kestruneplayer::tagging">();
}

// The track of a row of the tab, when the row is there and holds one.
std::optional<std::int64_t> row_track(const PlaylistTab& tab, std::uint64_t row) {
    // The position is looked up afresh on each call, because earlier actions in the same list may
    // have inserted, moved or removed rows.
    const auto at = tabs::row_index(tab, row);
    if (!at) return std::nullopt;
    if (const auto* t = std::get_if<EntryData::LibraryTrack>(&tab.playlist.entries[*at].data.value))
        return t->track_id;
    return std::nullopt;
}

// The file's own BPM and key stay: the track's tag state says so, in memory
// at once and through the writer.
void keep_file_tags(Playlists& p, std::int64_t id) {
    auto& s = p.services();
    const Track* track = s.tracks.get(id);
    if (!track) return;
    const ks_library::TagState kept = ks_library::TagState::file_kept();
    auto& pending = s.track_writes.tag_state;
    // The old state has to be read here, before the map takes the new one. The record also has to
    // exist before the write starts, so that the callback's settled call has something to close.
    pending.sent(id, track->tag_state, kept);
    s.tracks.set_tag_state(id, kept);
    p.drop_all_views();
    const bool sent = s.writer.write(
        [id, kept](ks_library::db::Library& library) { return library.set_tag_state(id, kept); },
        [&p, id](const writes::WriteError* error) {
            // The callback holds p by reference, so p must still exist when the answer comes. The
            // track is looked up again by id, and if it has left the map the notice shows the bare
            // id instead of a title.
            auto& s = p.services();
            const auto back = s.track_writes.tag_state.settled(id, error == nullptr);
            if (!error) return;
            const Track* t = s.tracks.get(id);
            s.notices.error(tr("Could not save the change to “{title}”: {why}",
                               {{"title", t ? t->display_title() : std::to_string(id)}, {"why", error->display()}}));
            // When settled hands nothing back, the loaded state is left as it is, even though this
            // write failed.
            if (back) {
                s.tracks.set_tag_state(id, *back);
                p.drop_all_views();
            }
        });
    // A write that was not taken is settled as a success, so the kept state stays in memory and no
    // notice appears.
    if (!sent) (void)pending.settled(id, true);
}

// Applies one action by its type. The branches are chosen at compile time, so each may use fields
// that only its own type has, such as a.deck. The chain has no final else: a type added to
// RowAction::Value without a branch here still compiles and does nothing.
void apply_one(Playlists& p, std::size_t active, RowAction& action) {
    using R = RowAction;
    PlaylistTab* tab = p.tab(active);
    if (!tab) return;
    auto& s = p.services();
    auto& hooks = s.neighbours;
    // Null when the row is gone, when it holds no library track, or when that track isn't in the
    // map.
    auto loaded = [&](std::uint64_t row) -> const Track* {
        const auto id = row_track(*tab, row);
        return id ? s.tracks.get(*id) : nullptr;
    };
    // A return inside a branch ends only this visit; the remaining actions in the list still run.
    std::visit(
        [&](auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, R::DropRows>) {
                p.copy_rows_to_tab(a.source_playlist, a.dragged, active, a.index, a.move);
            } else if constexpr (std::is_same_v<T, R::CopyRows>) {
                p.copy_selected_rows();
            } else if constexpr (std::is_same_v<T, R::CutRows>) {
                // Copying comes first because the removal clears the selection it reads. When
                // nothing was copied, nothing is removed.
                if (p.copy_selected_rows() > 0) p.remove_selected_rows();
            } else if constexpr (std::is_same_v<T, R::PasteRows>) {
                p.paste_rows(std::nullopt);
            } else if constexpr (std::is_same_v<T, R::WriteTags>) {
                if (const auto id = row_track(*tab, a.row)) hooks.queue_tag_write(*id, true);
            } else if constexpr (std::is_same_v<T, R::ReadAgain>) {
                const auto id = row_track(*tab, a.row);
                const Track* track = id ? s.tracks.get(*id) : nullptr;
                // Only a track marked unreadable is read again, so a second request for the same
                // row stops here once the state below is 0.
                if (!track || track->meta_state != ks_library::META_UNREADABLE) return;
                // The path is copied out before the map is changed, so the request below doesn't
                // lean on the track pointer.
                const std::filesystem::path path = track->path;
                s.tracks.set_meta_state(*id, 0);  // "Reading tags" until the loader answers
                p.drop_all_views();
                hooks.read_again(*id, path);
            } else if constexpr (std::is_same_v<T, R::KeepFileTags>) {
                const auto id = row_track(*tab, a.row);
                if (!id) return;
                keep_file_tags(p, *id);  // redone on the next change
            } else if constexpr (std::is_same_v<T, R::Click>) {
                if (!tabs::row_index(*tab, a.row)) return;
                if (a.shift) {
                    // The range runs over the rows as shown, so sorting and searching decide what
                    // lies between its ends. Anchor and cursor are left to select_range.
                    const auto view = tabs::visible_row_ids(*tab, s.tracks);
                    p.select_range(active, a.row, view);
                    return;
                }
                if (a.ctrl) {
                    // Ctrl toggles: erase returns 0 when the row wasn't selected, and then it is
                    // added. With rows 4 and 7 selected, a click on 7 leaves 4, and a click on 9
                    // gives 4, 7 and 9.
                    if (!tab->selected.erase(a.row)) tab->selected.insert(a.row);
                } else {
                    tab->selected.clear();
                    tab->selected.insert(a.row);
                }
                // The clicked row becomes anchor and cursor even when Ctrl has just taken it out
                // of the selection.
                tab->anchor = tab->cursor = a.row;
            } else if constexpr (std::is_same_v<T, R::Activate>) {
                if (!tabs::row_index(*tab, a.row)) return;
                if (hooks.dj_mode()) {
                    const auto deck = hooks.first_free_deck();
                    const auto id = row_track(*tab, a.row);
                    // Without a free deck, or on a row without a library track, DJ mode does
                    // nothing; it doesn't fall back to playing the row.
                    if (deck && id) hooks.load_into_deck(*deck, *id);
                    return;
                }
                p.play_row(active, a.row, true, 0.0);
            } else if constexpr (std::is_same_v<T, R::RemoveRows>) {
                if (!tabs::row_index(*tab, a.row)) return;
                // A row outside the selection replaces it, so only that row goes. A row inside it
                // takes the whole selection along.
                if (!tab->selected.contains(a.row)) {
                    tab->selected.clear();
                    tab->selected.insert(a.row);
                    tab->anchor = tab->cursor = a.row;
                }
                p.remove_selected_rows();
            } else if constexpr (std::is_same_v<T, R::ShowInExplorer>) {
                if (const Track* t = loaded(a.row)) hooks.reveal_in_file_manager(t->path);
            } else if constexpr (std::is_same_v<T, R::MoveRows>) {
                if (!tabs::row_index(*tab, a.dragged)) return;
                std::unordered_set<std::uint64_t> rows;
                // Dragging a selected row moves the whole selection; dragging an unselected one
                // moves just that row and leaves the selection alone.
                if (tab->selected.contains(a.dragged))
                    rows = tab->selected;
                else
                    rows.insert(a.dragged);
                p.push_undo(active);
                tab->playlist.move_rows(rows, a.index.value_or(tab->playlist.entries.size()));
                p.rows_changed(active);
            } else if constexpr (std::is_same_v<T, R::RefreshStemTools> ||
                                 std::is_same_v<T, R::RecheckStemTools>) {
                hooks.refresh_stem_tools();
            } else if constexpr (std::is_same_v<T, R::AddMidiFile>) {
                if (const auto id = row_track(*tab, a.row)) hooks.choose_midi_file(*id);
            } else if constexpr (std::is_same_v<T, R::OpenStems>) {
                hooks.refresh_stem_tools();
                hooks.open_stems_window();
            } else if constexpr (std::is_same_v<T, R::PlayStems>) {
                // In DJ mode the row went to a deck, which has no stems.
                if (!hooks.dj_mode()) hooks.play_current_stems();
            } else if constexpr (std::is_same_v<T, R::QueueStems>) {
                hooks.refresh_stem_tools();
                // The true stands where SetRating passes to_selection, so stem jobs ask for the
                // selection without a choice by the caller.
                hooks.queue_stem_jobs(p.action_targets(active, a.row, true));
            } else if constexpr (std::is_same_v<T, R::StemsToMidi>) {
                hooks.refresh_stem_tools();
                hooks.convert_stems_to_midi(p.action_targets(active, a.row, true));
            } else if constexpr (std::is_same_v<T, R::SetRating>) {
                const auto targets = p.action_targets(active, a.row, a.to_selection);
                if (targets.empty()) return;
                hooks.set_rating(targets, a.stars);
                // A single track gets no notice; the count is announced from two tracks on.
                if (targets.size() >= 2)
                    s.notices.plain(count_text(targets.size(), "Rating set on {n} track",
                                               "Rating set on {n} tracks"));
            } else if constexpr (std::is_same_v<T, R::SetIntensity>) {
                const auto targets = p.action_targets(active, a.row, a.to_selection);
                if (targets.empty()) return;
                hooks.set_intensity(targets, a.level);
                if (targets.size() >= 2)
                    s.notices.plain(count_text(targets.size(), "Intensity set on {n} track",
                                               "Intensity set on {n} tracks"));
            } else if constexpr (std::is_same_v<T, R::LoadIntoDeck>) {
                if (const auto id = row_track(*tab, a.row)) hooks.load_into_deck(a.deck, *id);
            } else if constexpr (std::is_same_v<T, R::CueOnHeadphones>) {
                if (const auto id = row_track(*tab, a.row)) hooks.cue_on_headphones(*id);
            } else if constexpr (std::is_same_v<T, R::ShareWithListeners>) {
                if (const Track* t = loaded(a.row)) hooks.share_file(t->path, a.share);
            }
        },
        action.value);
}

}  // namespace

// The list is moved into a local one first, so an action queued while these run lands in the
// emptied list and can't disturb the loop.
void apply_row_actions(Playlists& p, std::size_t active, std::vector<RowAction>& actions) {
    std::vector<RowAction> taken = std::move(actions);
    actions.clear();
    for (auto& a : taken) apply_one(p, active, a);
}

void apply_field_edit(Playlists& p, std::size_t active, std::uint64_t row,
                      ks_library::meta::TagField field, std::string_view text) {
    PlaylistTab* tab = p.tab(active);
    if (!tab) return;
    auto& s = p.services();
    const auto id = row_track(*tab, row);
    if (!id) return;
    const Track* track = s.tracks.get(*id);
    if (!track) return;
    ks_library::meta::TrackMeta meta = track->meta;
    const std::string value(ks_core::trim_white_space(text));
    // The comparison uses the trimmed text: typing " 128 " over "128" ends here, with no library
    // write and no file write.
    if (meta.field_text(field) == value) return;
    // set_field returns true when it refuses the value. It worked on a copy, so the loaded track
    // is still unchanged.
    if (meta.set_field(field, value)) {
        s.notices.error(tr("“{value}” isn't a number", {{"value", value}}));
        return;
    }
    // The loaded track shows the value at once; the file gets it once the
    // library holds it.
    const writes::FieldKey key{*id, field};
    auto& pending = s.track_writes.fields;
    // Keyed by track and field, so edits to two fields of one track are settled apart. The old
    // text must be read before apply_meta replaces it.
    pending.sent(key, track->meta.field_text(field), value);
    const std::filesystem::path path = track->path;
    s.tracks.apply_meta(*id, meta);
    p.drop_all_views();
    const bool sent = s.writer.write(
        [id = *id, meta](ks_library::db::Library& library) { return library.store_meta(id, meta); },
        [&p, key, path, value](const writes::WriteError* error) {
            auto& s = p.services();
            const auto back = s.track_writes.fields.settled(key, error == nullptr);
            if (!error) {
                s.neighbours.write_tag_field(TagFieldJob{path, value, key.track, key.field});
                return;
            }
            tagging_log().warn("storing the tags failed: {}", error->display());
            s.notices.error(tr("Could not save the tags: {why}", {{"why", error->display()}}));
            if (!back) return;
            // The loaded track gets back the value the library holds.
            if (const Track* t = s.tracks.get(key.track)) {
                // Starts from the track's present tags and resets one field, so an artist changed
                // while a title write was failing is kept.
                ks_library::meta::TrackMeta stored = t->meta;
                (void)stored.set_field(key.field, *back);
                s.tracks.apply_meta(key.track, std::move(stored));
                p.drop_all_views();
            }
        });
    // When the write isn't taken, no library answer is waited for: the edit is settled as a
    // success and goes straight to the file.
    if (!sent) {
        (void)pending.settled(key, true);
        s.neighbours.write_tag_field(TagFieldJob{path, value, *id, field});
    }
}

}  // namespace kestruneplayer::playback
