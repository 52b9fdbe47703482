/*
 * Carries out the player's actions and the changes to the master controls. do_action picks a
 * branch by the action's type and passes the work to the playlists, to the engine as a command, or
 * to the neighbours' hooks. The master setters first bring a value into range where they limit it,
 * then store it in the settings and send it to the engine, so that both hold the same value.
 * Changed settings are only marked through settings_changed here, and focusing the search or
 * switching full screen is likewise left as a flag in MasterControls.
 */
#include "app/playback/actions.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/analysis.hpp"
#include "core/settings/settings.hpp"
#include "core/text.hpp"
#include "engine/engine.hpp"

namespace kestruneplayer::playback {

namespace {

using ks_core::settings::FilterSlope;
using ks_engine::engine::EngineCommand;

constexpr double RESTART_AFTER_SECONDS = 3.0;
constexpr double JUMP_SECONDS_PER_BAR = 5.0;
constexpr double JUMP_SECONDS_MAX = 30.0;
constexpr float VOLUME_MIN_DB = -60.0f;
constexpr float VOLUME_MAX_DB = 0.0f;

// Kind and slope of the filter into the playback settings, when they differ.
void keep_filter_kind(Playlists& p, const ks_engine::render::FilterSetting& filter) {
    // Only kind and slope are kept; the filter's on state is not stored here. The early return
    // keeps a plain on/off toggle from marking the settings as changed.
    auto& playback = p.services().settings.playback;
    const FilterSlope slope = filter.steep ? FilterSlope::Db24 : FilterSlope::Db12;
    if (playback.filter_type == filter.kind && playback.filter_slope == slope) return;
    playback.filter_type = filter.kind;
    playback.filter_slope = slope;
    p.services().settings_changed = true;
}

// The seconds to seek for a jump of `bars` along the current track's beats,
// when it has a beat grid or the player holds a tempo map for it.
std::optional<double> jump_along_beats(Playlists& p, std::int32_t bars) {
    if (!p.current) return std::nullopt;
    const ks_library::Track* track = p.services().tracks.get(p.current->track_id);
    if (!track || !track->analysis) return std::nullopt;
    const auto* map = p.services().neighbours.player_tempo_map(track->id);
    const auto& grid = track->analysis->grid;
    // A grid whose beat length is 0 or less doesn't count; without a tempo map the jump then falls
    // back to fixed seconds.
    const bool fixed = grid && grid->second > 0.0;
    if (!map && !fixed) return std::nullopt;
    // A position that isn't the current track's is replaced by its start. This matters only with a
    // tempo map, where the length of a jump depends on where it begins.
    const double position = p.position_is_current() ? p.player.position : 0.0;
    // The track's own time signature goes before the one in the settings.
    const int bar =
        track->time_sig ? track->time_sig->beats : p.services().settings.playback.time_sig.beats;
    // A bar counts as at least one beat, so a zero can't turn the jump into no movement.
    const double beats = static_cast<double>(bars) * std::max(bar, 1);
    // The map gives the target's time, and subtracting the position makes it the relative distance
    // SeekBy takes. On a fixed grid, 4 bars of 4 beats at 0.5 s are simply 8 s.
    if (map) return map->time_at(map->beat_at(position) + beats) - position;
    return beats * grid->second;
}

void previous_track(Playlists& p) {
    auto& engine = p.services().engine;
    // Past three seconds the track restarts; at exactly 3.0 or earlier the previous entry is
    // played.
    if (p.player.position > RESTART_AFTER_SECONDS) {
        engine.send(EngineCommand::Seek{0.0});
        return;
    }
    // An entry whose playlist has no tab is treated like no entry at all, and the current track
    // starts again.
    if (const auto previous = p.previous_entry())
        if (const auto index = p.tab_of(previous->playlist_id)) {
            p.play_row(*index, previous->row_id, true, 0.0);
            return;
        }
    engine.send(EngineCommand::Seek{0.0});
}

}  // namespace

// Five seconds a bar up to 30, with the sign of the bars: 2 gives 10, 8 gives 30 and -2 gives -10.
double jump_seconds_without_grid(std::int32_t bars) {
    // Converted to double before abs, because the lowest 32-bit integer has no positive
    // counterpart.
    const double step =
        std::min(JUMP_SECONDS_PER_BAR * std::abs(static_cast<double>(bars)), JUMP_SECONDS_MAX);
    return bars < 0 ? -step : step;
}

// NaN keeps the present level, since std::clamp would let it through. The result goes to the
// controls, the settings and the engine alike.
void set_master_volume(Playlists& p, MasterControls& master, float db) {
    const float level =
        std::isnan(db) ? master.volume_db : std::clamp(db, VOLUME_MIN_DB, VOLUME_MAX_DB);
    master.volume_db = level;
    p.services().settings.playback.volume_db = level;
    p.services().engine.send(EngineCommand::MasterVolume{level});
    p.services().settings_changed = true;
}

void set_master_filter(Playlists& p, MasterControls& master,
                       const ks_engine::render::FilterSetting& filter) {
    // The controls and the engine get the whole filter, while the settings take only what
    // keep_filter_kind copies.
    master.filter = filter;
    p.services().engine.send(EngineCommand::Filter{filter});
    keep_filter_kind(p, filter);
}

// Takes its own copy because sanitize works in place; the settings and the engine then both get
// the sanitized values.
void set_master_eq(Playlists& p, ks_core::settings::EqSettings eq) {
    eq.sanitize();
    p.services().settings.eq = eq;
    p.services().settings_changed = true;
    p.services().engine.send(EngineCommand::Equalizer{eq});
}

void set_dynamics(Playlists& p, const ks_core::settings::Dynamics& dynamics) {
    // clamp returns the limited values and leaves the argument alone, so the result must be what
    // is stored and sent.
    const ks_core::settings::Dynamics kept = dynamics.clamp();
    p.services().settings.dynamics = kept;
    p.services().settings_changed = true;
    p.services().engine.send(EngineCommand::Dynamics(kept));
}

// The branch is chosen at compile time for each action type. There is no final else, so a new type
// without a branch compiles and does nothing. A return inside a branch leaves only the visitor.
void do_action(Playlists& p, MasterControls& master, const PlayerAction& action) {
    using A = PlayerAction;
    auto& s = p.services();
    auto& hooks = s.neighbours;
    std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, A::PlayPause>) {
                // The radio goes first: it is stopped, and a paused track resumes. The toggle is
                // sent only when the player isn't playing, as it would otherwise pause the track.
                if (hooks.listening_to_radio()) {
                    hooks.stop_radio();
                    if (p.current && !p.player.playing) s.engine.send(EngineCommand::TogglePlay{});
                } else if (!p.current) {
                    p.play_selected();
                } else {
                    s.engine.send(EngineCommand::TogglePlay{});
                }
            } else if constexpr (std::is_same_v<T, A::PlaySelected>) {
                p.play_selected();
            } else if constexpr (std::is_same_v<T, A::NextTrack>) {
                // Does nothing when there is no next entry or its playlist has no tab.
                if (const auto next = p.next_entry())
                    if (const auto index = p.tab_of(next->playlist_id))
                        p.play_row(*index, next->row_id, true, 0.0);
            } else if constexpr (std::is_same_v<T, A::PreviousTrack>) {
                previous_track(p);
            } else if constexpr (std::is_same_v<T, A::Jump>) {
                // Beats are preferred; the fixed seconds are used only when the track has neither
                // a usable grid nor a tempo map.
                const auto along = jump_along_beats(p, a.bars);
                s.engine.send(
                    EngineCommand::SeekBy{along ? *along : jump_seconds_without_grid(a.bars)});
            } else if constexpr (std::is_same_v<T, A::MoveSelection>) {
                p.move_cursor(a.rows);
            } else if constexpr (std::is_same_v<T, A::SelectFirst>) {
                p.move_cursor(FIRST_ROW);
            } else if constexpr (std::is_same_v<T, A::SelectLast>) {
                p.move_cursor(LAST_ROW);
            } else if constexpr (std::is_same_v<T, A::ToggleFilter>) {
                master.filter.on = !master.filter.on;
                s.engine.send(EngineCommand::Filter{master.filter});
                keep_filter_kind(p, master.filter);
            } else if constexpr (std::is_same_v<T, A::VolumeStep>) {
                // Goes through the setter, so repeated steps stop at -60 and 0 dB.
                set_master_volume(p, master, master.volume_db + a.db);
            } else if constexpr (std::is_same_v<T, A::FocusSearch>) {
                master.focus_search = true;
            } else if constexpr (std::is_same_v<T, A::NewTab>) {
                // The number is the count of open tabs plus one: with three tabs the new one is
                // "Playlist 4".
                p.new_tab(ks_core::text::tr("Playlist {n}", {{"n", p.tabs.size() + 1}}));
            } else if constexpr (std::is_same_v<T, A::CloseTab>) {
                p.close_tab(p.active_tab);
            } else if constexpr (std::is_same_v<T, A::RenameTab>) {
                if (auto* t = p.active()) t->rename = t->playlist.name;
            } else if constexpr (std::is_same_v<T, A::RemoveRows>) {
                p.remove_selected_rows();
            } else if constexpr (std::is_same_v<T, A::Undo>) {
                p.undo();
            } else if constexpr (std::is_same_v<T, A::OpenSettings>) {
                hooks.open_settings();
            } else if constexpr (std::is_same_v<T, A::ShowHelp>) {
                hooks.show_help();
            } else if constexpr (std::is_same_v<T, A::BeatLoop>) {
                hooks.beat_loop(a.beats);
            } else if constexpr (std::is_same_v<T, A::TimeLoop>) {
                hooks.time_loop(a.milliseconds);
            } else if constexpr (std::is_same_v<T, A::ToggleLoop>) {
                hooks.toggle_loop();
            } else if constexpr (std::is_same_v<T, A::HalveLoop>) {
                hooks.resize_loop(0.5);
            } else if constexpr (std::is_same_v<T, A::DoubleLoop>) {
                hooks.resize_loop(2.0);
            } else if constexpr (std::is_same_v<T, A::MoveLoop>) {
                // Only a running loop can be moved; its bounds also give the length that the
                // distance is counted in.
                if (!p.player.running_loop) return;
                const auto [start, end] = *p.player.running_loop;
                // A loop from 10 to 14 moved by -1 length goes 4 s back, to 6 to 10.
                const double delta = (end - start) * a.lengths;
                // A move that would begin before 0 is dropped whole rather than shortened: 2 to 6
                // stays put at -1.
                if (start + delta < 0.0) return;
                s.engine.send(EngineCommand::MoveLoop{delta});
                // The engine gets the distance, while the remembered loop needs the new bounds.
                hooks.remember_loop(start + delta, end + delta);
            } else if constexpr (std::is_same_v<T, A::LoopIn>) {
                if (p.current) hooks.loop_in();
            } else if constexpr (std::is_same_v<T, A::LoopOut>) {
                hooks.loop_out();
            } else if constexpr (std::is_same_v<T, A::ToggleSnap>) {
                s.settings.ui.snap = !s.settings.ui.snap;
                s.settings_changed = true;
            } else if constexpr (std::is_same_v<T, A::ExportLoop>) {
                hooks.export_loop();
            } else if constexpr (std::is_same_v<T, A::TapTempo>) {
                hooks.tap_tempo();
            } else if constexpr (std::is_same_v<T, A::Rate>) {
                // The selected tracks are rated; the current track is used only when nothing is
                // selected.
                auto targets = p.selected_track_ids();
                if (targets.empty() && p.current) targets.push_back(p.current->track_id);
                if (targets.empty()) return;
                // Zero stars passes an empty rating, and more than 5 are stored as 5.
                std::optional<std::uint8_t> rating;
                if (a.stars != 0) rating = std::min<std::uint8_t>(a.stars, 5);
                hooks.set_rating(targets, rating);
            } else if constexpr (std::is_same_v<T, A::CueSelected>) {
                const auto targets = p.selected_track_ids();
                if (targets.empty()) return;
                // With several tracks selected, only the first is cued.
                const std::int64_t track = targets.front();
                // Cueing the track that is already previewing stops it. Both tests are needed:
                // after a preview has ended, cued_track may still name the track, and the action
                // should then start it again.
                if (p.cued_track == track && p.player.preview_playing) {
                    s.engine.send(EngineCommand::PreviewStop{});
                    p.cued_track.reset();
                    return;
                }
                hooks.cue_on_headphones(track);
                p.cued_track = track;
            } else if constexpr (std::is_same_v<T, A::ToggleFullScreen>) {
                master.toggle_full_screen = true;
            }
        },
        action.value);
}

}  // namespace kestruneplayer::playback
