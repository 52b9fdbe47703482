#pragma once
// The playlist side's state and its operations: the open tabs over the
// library's playlists with their undo stack and saved session, the play
// order and the loading of rows into the engine's player (the row playing
// and the one handed to the engine as the next), and the edits of a tab's
// rows with the row clipboard. It lives on the UI thread; everything it
// needs of the rest of the application comes through Services.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "app/playback/services.hpp"
#include "app/player/player_state.hpp"
#include "app/tabs/tab.hpp"
#include "app/writes/library_writes.hpp"
#include "core/settings/records/audio_settings.hpp"
#include "library/db/add_paths.hpp"
#include "library/db/track.hpp"
#include "library/files/scan.hpp"

namespace ks_core::settings {
struct Settings;
}
namespace ks_library::db {
class Library;
}
namespace ks_engine::engine {
struct EngineEvent;
}

namespace kestruneplayer::playback {

inline constexpr const char* LOG_TARGET = "kestruneplayer::playback";
inline constexpr std::size_t UNDO_STEPS = 30;
// The moves of the first-row and last-row actions.
inline constexpr std::int64_t FIRST_ROW = -(std::int64_t{1} << 62);
inline constexpr std::int64_t LAST_ROW = (std::int64_t{1} << 62) - 1;
// How often unsaved rows go to the persistence writer, and the session while playing.
inline constexpr std::chrono::milliseconds ROWS_FLUSH_EVERY{500};
inline constexpr std::chrono::seconds SESSION_SAVE_EVERY{5};

// A row of a playlist: the playlist by id (tabs move, and may close), the row
// by row id, and the track it holds.
struct RowRef {
    std::int64_t playlist_id = 0;
    std::uint64_t row_id = 0;
    std::int64_t track_id = 0;
    bool operator==(const RowRef&) const = default;
};

// One undo step: a tab's rows before an edit, or a whole closed tab.
struct TabSnapshot {
    struct Rows {
        std::int64_t playlist_id = 0;
        std::vector<ks_library::playlist::PlaylistEntry> entries;
        std::uint64_t next_row_id = 1;
    };
    struct ClosedTab {
        ks_library::playlist::Playlist playlist;
        std::size_t index = 0;
        // How deleting its playlist went, as the writer ran it: the undo
        // that follows (sent after it) puts back a deleted row, or keeps the
        // row a failed delete left. Null: it went.
        std::shared_ptr<std::atomic<int>> deleted;
    };
    std::variant<Rows, ClosedTab> value;
};

enum class PlaySwitch : std::uint8_t { StopAfter, Repeat, Random };

// Lowest and highest BPM of each loaded track that has a tempo map.
using TempoRanges = std::unordered_map<std::int64_t, std::pair<float, float>>;

struct Services {
    ks_library::db::Library& library;  // the UI thread's connection
    ks_library::TrackMap& tracks;
    TempoRanges& tempo_ranges;
    ks_core::settings::Settings& settings;
    bool& settings_changed;
    EnginePort& engine;
    NoticeSink& notices;
    RowStore& rows;
    Clock& clock;
    Neighbours& neighbours;
    // The application's one record of the main player: the engine's report
    // is read from it, and the current row's track is kept in it.
    PlayerState& player;
    // Where every write to the library goes (the UI thread's connection
    // above only reads), and the values of loaded tracks whose writes are on
    // their way.
    writes::LibraryWriter& writer;
    writes::TrackWrites& track_writes;
};

class Playlists {
  public:
    explicit Playlists(Services services) : player(services.player), s_(services) {}
    Playlists(const Playlists&) = delete;
    Playlists& operator=(const Playlists&) = delete;

    // --- state ---------------------------------------------------------------
    std::vector<tabs::PlaylistTab> tabs;
    std::size_t active_tab = 0;
    // The row whose track the player holds; changed through set_current,
    // which keeps the player's current track with it.
    std::optional<RowRef> current;
    std::optional<RowRef> queued;         // the row handed to the engine as the next track
    std::vector<TabSnapshot> undo_stack;  // newest last
    std::chrono::steady_clock::time_point last_session_save{};
    std::chrono::steady_clock::time_point last_rows_flush{};
    // The id the next new tab's playlist gets: above every playlist's.
    std::int64_t next_playlist_id = 1;
    // Tab names whose writes are on their way.
    writes::Pending<std::int64_t, std::string> pending_names;
    // Tabs brought back whose playlist the writer has not put back yet:
    // their rows go to the writer once it has (under the id it got).
    std::unordered_set<std::int64_t> restoring;
    // The row clipboard: what the last copy took and put on the system clipboard.
    std::vector<ks_library::EntryData> copied_rows;
    std::string copied_text;
    bool last_autoplay = false;  // of the last play_row
    // Moves on with every change of a tab's rows (rows_changed).
    std::uint64_t rows_revision = 0;
    // The main player (the application's record, see Services::player).
    PlayerState& player;
    // The track the headphone preview was started for.
    std::optional<std::int64_t> cued_track;
    // The tabs wait for the library, which is still being opened: there are
    // none, none is made, and neither the tab order nor the session is
    // saved (what is stored stays as it is).
    bool loading = false;

    Services& services() { return s_; }
    tabs::PlaylistTab* tab(std::size_t index) {
        return index < tabs.size() ? &tabs[index] : nullptr;
    }
    tabs::PlaylistTab* active() { return tab(active_tab); }
    // The index of the tab holding this playlist.
    std::optional<std::size_t> tab_of(std::int64_t playlist_id) const;

    // --- tabs, selection, undo, session --------------------------------------
    // Builds the tabs from the stored playlists (a first "Playlist 1" when
    // there is none). A library failure leaves the tabs empty and is returned.
    std::optional<std::string> load_tabs();
    // The same from playlists already read; ends the wait for the library.
    void build_tabs(std::vector<ks_library::db::StoredPlaylist> stored);
    // A new tab at the end, made active, under a playlist id no playlist has
    // had. When the library cannot store it, an error notice says why and
    // the tab goes again (unless it is the only one).
    std::optional<std::size_t> new_tab(std::string_view name);
    // The tab closes at once (Ctrl+Z brings it back). When the library
    // cannot delete its playlist, an error notice says why and the tab comes
    // back.
    void close_tab(std::size_t index);
    void save_tab_order();
    // The tab's new name (trimmed; an empty name changes nothing). When the
    // library cannot store it, an error notice says why and the tab gets
    // its stored name back.
    void commit_rename(std::size_t index, std::string_view text);
    void select_range(std::size_t index, std::uint64_t clicked,
                      std::span<const std::uint64_t> view);
    void move_cursor(std::int64_t delta);
    // The active tab's visible row at `position` (0 the first, 1 the last,
    // rounded between) becomes its only selected row and its cursor.
    void select_visible_at(double position);
    void reveal_playing_row();
    std::vector<ks_library::EntryData> selected_entries(
        std::size_t index, const std::unordered_set<std::uint64_t>& rows) const;
    std::vector<std::int64_t> selected_track_ids() const;
    std::vector<std::int64_t> action_targets(std::size_t index, std::uint64_t row,
                                             bool use_selection) const;
    void push_undo(std::size_t index);
    void undo();
    // Marks the tab unsaved, drops its view and, when it holds the playing
    // row's playlist, hands the engine the next track again.
    void rows_changed(std::size_t index);
    void drop_all_views();
    void save_session();
    // Reads the saved session back (after load_tabs): the active tab, and the
    // playing row loaded paused at its position.
    void restore_session();
    // The per-frame part: unsaved rows after ROWS_FLUSH_EVERY, the session
    // every SESSION_SAVE_EVERY while playing.
    void pump();
    // Hands every unsaved tab's rows to the persistence writer now.
    void flush_unsaved();
    // The exit step: the session, then every unsaved tab.
    void on_exit();

    // --- play order and loading ----------------------------------------------
    ks_core::settings::PlayModes play_modes(std::int64_t playlist_id) const;
    // The playlist whose play modes a controller's switches show and change:
    // the playing one while a track is loaded, else the active tab's.
    std::optional<std::int64_t> play_mode_playlist() const;
    void toggle_play_mode(std::int64_t playlist_id, PlaySwitch which);
    std::vector<std::size_t> play_order(const tabs::PlaylistTab& tab) const;
    std::optional<RowRef> next_entry() const;
    std::optional<RowRef> previous_entry() const;
    void play_row(std::size_t index, std::uint64_t row, bool autoplay, double start);
    void play_selected();
    void queue_next_track();
    float normalization_gain(std::int64_t track) const;
    void apply_normalization();
    void mark_track_readable(std::int64_t track);
    void set_current(std::optional<RowRef> row);
    // The player's reported position belongs to the current row's track
    // (not to a track before it).
    bool position_is_current() const;
    // The playing cycle: the player started, went on into the queued track,
    // ended, or could not play a track. Other events are not the playlist's.
    void handle_engine_event(const ks_engine::engine::EngineEvent& event);

    // --- row edits -------------------------------------------------------------
    std::vector<std::uint64_t> insert_tracks(std::size_t index, std::size_t position,
                                             const std::vector<std::int64_t>& ids);
    std::vector<std::uint64_t> insert_entries_selected(std::size_t index, std::size_t position,
                                                       std::vector<ks_library::EntryData> contents);
    void remove_selected_rows();
    std::size_t copy_selected_rows();
    void paste_rows(std::optional<std::string_view> text);
    void copy_rows_to_tab(std::int64_t source_playlist, std::uint64_t dragged, std::size_t target,
                          std::optional<std::size_t> position, bool move);
    // The added tracks taken in (their tags and analysis asked for), their
    // ids in the order given. The files the library could not take are
    // logged and named in a notice of their own, or, given `left_out`,
    // noted there for the caller's notice.
    std::vector<std::int64_t> finish_add_files(ks_library::AddedTracks result,
                                               ks_library::scan::LeftOut* left_out = nullptr);
    // The tab's rows now hold the tracks of the import that left `note`: the
    // note goes with the tab's next save (which this makes due).
    void keep_import_note(std::size_t index, std::optional<std::string> note);
    // The tracks of pasted paths, back from the background jobs with the
    // note of their import: they go in at the paste's place (as far as the
    // tab still reaches), selected, as one undo step, with the paste notice.
    void paste_tracks(std::size_t index, std::size_t position, const std::vector<std::int64_t>& ids,
                      std::optional<std::string> note = std::nullopt);

  private:
    bool playable(std::int64_t track) const;
    void forget_track_failure(std::int64_t track, bool missing, const std::string& why);
    // The track's meta_state in memory at once and through the writer.
    void store_meta_state(std::int64_t track, std::uint8_t state);
    // A tab whose playlist the library did not take goes (not the last one).
    void drop_unstored_tab(std::int64_t playlist_id);
    Services s_;
};

// Seed of a newly switched-on random order: the wall clock in nanoseconds
// since 1970; 1 before that.
std::uint64_t shuffle_seed(std::int64_t wall_nanos);
// The row's place in the random order of `seed` (SplitMix64 of the row id).
std::uint64_t shuffle_key(std::uint64_t row_id, std::uint64_t seed);

// The session values as stored: "12.500"; "12:7:345".
std::string session_position_text(double seconds);
// The three numbers of a "playlist:row index:track" value, or none.
std::optional<std::tuple<std::int64_t, std::uint64_t, std::int64_t>> parse_session_current(
    std::string_view text);
// The "session.position" value in seconds: 0 when it is missing, is not a
// number, or is not a finite number of seconds at or after the start.
double parse_session_position(std::string_view text);

}  // namespace kestruneplayer::playback
