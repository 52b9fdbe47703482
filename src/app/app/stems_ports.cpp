/*
 * Joins the player's stems and the stem jobs to the engine, the library, the playlists, lyrics,
 * MIDI and toasts. Switching stems on stores the set in the player's stem state and sends the
 * engine a new Play with the stem files; engine events handled later set a loop again or drop a
 * set that could not play. Jobs go onto the list in StemsSide, which the tool pump works through
 * each frame and right after many of the requests. App::stems must be in place before these
 * functions run, while the engine may be absent.
 */
#include "app/app/stems_ports.hpp"

#include <algorithm>
#include <utility>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/parts_app.hpp"
#include "app/desktop/links.hpp"
#include "app/lyrics/lyrics_app.hpp"
#include "app/midi/midi_side.hpp"
#include "app/playback/normalization.hpp"
#include "app/stems/jobs.hpp"
#include "app/stems/stem_label.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"
#include "core/text_case.hpp"
#include "core/utf8.hpp"
#include "engine/engine.hpp"
#include "library/db/track.hpp"
#include "library/stems/stem_set.hpp"
#include "platform/process/children.hpp"

namespace kestruneplayer::stems {

// Deleting needs the complete type, so it happens here; code that knows only the forward
// declaration of StemsSide can still own one through this deleter.
void StemsSideEnd::operator()(StemsSide* side) const { delete side; }

// Built with new because std::make_unique would give the default deleter instead of StemsSideEnd.
std::unique_ptr<StemsSide, StemsSideEnd> make_stems_side() {
    return std::unique_ptr<StemsSide, StemsSideEnd>(new StemsSide());
}

}  // namespace kestruneplayer::stems

namespace kestruneplayer::app {

namespace fs = std::filesystem;
using ks_engine::engine::EngineCommand;

// The function returned holds App by reference and must not outlive it. It looks for the engine at
// each call, so an engine that comes or goes later is taken into account.
stems::SendGains gains_to_engine(App& app) {
    return [&app](const stems::Gains& gains) {
        if (app.engine) app.engine->send(EngineCommand::StemGains{gains});
    };
}

namespace {

// The complete stem set of a track: the index's, else its stems folder's.
std::optional<stems::StemSet> usable_set_of(App& app, const ks_library::Track& track) {
    const auto& index = app.stems->index;
    // An index entry that is not usable does not end the search: it falls through to the folder
    // lookup, as a track missing from the index does.
    if (auto it = index.find(stems::index_key(track.path)); it != index.end() && stems::usable_set(it->second))
        return it->second;
    if (auto folder = ks_library::stems::find_stems_folder(lyrics::stems_base(app), track.path))
        if (auto set = ks_library::stems::load_stem_set(*folder); set && stems::usable_set(*set)) return *set;
    return std::nullopt;
}

// Where and how the track plays on: playing or paused, from a position.
struct PlayFrom {
    bool playing = false;
    double position = 0.0;
};

// Plays the track's own file, or its stems (slot 0 first), from `from`, else
// from the player's position with its play state; a running loop is set
// again once the engine reports the track started.
void play_again(App& app, const ks_library::Track& track, std::vector<fs::path> stems,
                std::optional<PlayFrom> from = std::nullopt) {
    stems::PlayerStems& player = app.stems->player;
    // Recorded before Play is sent, so take_stems_reload finds it when Started arrives. A loop
    // from 12.0 to 20.0 on track 7 gives {true, 7, 12.0, 20.0}; without a running loop the first
    // field is false, which also cancels an older pending one.
    player.reload = {app.player.running_loop.has_value(), track.id,
                     app.player.running_loop ? app.player.running_loop->start : 0.0,
                     app.player.running_loop ? app.player.running_loop->end : 0.0};
    if (!app.engine) return;
    // The player's position belongs to the track the engine reports. If it reports track 4 at 95.0
    // and track 7 is to play, 95.0 means nothing for track 7, which starts at 0.0.
    const bool here = app.player.engine_track == track.id;
    if (!from) from = PlayFrom{app.player.playing, here ? app.player.position : 0.0};
    const auto id = static_cast<std::uint64_t>(track.id);
    app.engine->send(EngineCommand::Play{static_cast<std::uint8_t>(from->playing), from->position, track.path,
                                         std::move(stems), id});
    // Sent after the Play and under the same id. The gain is worked out from the track and the
    // settings, not from the files played, so it is the same for the stems and for the track's own
    // file.
    app.engine->send(EngineCommand::SourceGain{playback::normalization_gain(app.settings.playback, &track), id});
}

}  // namespace

// The callbacks hold App by reference, so the ports must not outlive it. Callers here make them
// anew for each use.
stems::StemsPorts stems_ports(App& app) {
    return stems::StemsPorts{*app.stems,
                             stems::tool_folder(app.dirs.root()),
                             ks_platform::process::program_children(),
                             [&app](std::string text) { push_toast(app, std::move(text)); },
                             app.repaint,
                             [&app] { return app.clock->now(); },
                             {},
                             [&app](std::string text) { push_error_toast(app, std::move(text)); }};
}

// The installed state is refreshed whether or not a scan is wanted. A false result means either
// that no scan was asked for or that it could not start.
bool start_stem_tools(App& app, bool scan) {
    stems::refresh_installed(app.stems->tool, stems::tool_folder(app.dirs.root()), false);
    if (!scan) return false;
    return stems::start_stems_scan(*app.stems, lyrics::stems_base(app), app.repaint);
}

void keep_stem_tools(App& app, Frame&) {
    // No message and no job to start: the ports (the tool folder's path
    // among them) are not made.
    std::optional<stems::StemMessage> first;
    // try_recv stands first so that it runs each frame. A message it returns has already left the
    // channel and would be lost if it were not handed on to run_stem_tools; without one the pump
    // runs only when a job can start.
    if (app.stems->receiver.try_recv(first) == ks_core::RecvStatus::Message || !stems::no_job_to_start(*app.stems)) {
        auto ports = stems_ports(app);
        stems::run_stem_tools(ports, std::move(first));
    }
    // A finished job's lyrics are read again for the playing track, and its
    // parts when it wrote some.
    if (std::exchange(app.stems->reload_lyrics, false)) app.lyrics.reload = true;
    if (std::exchange(app.stems->reload_parts, false)) parts::request_reload(app);
}

bool part_soloed(const App& app) { return parts::part_lane_soloed(app); }

void keep_player_stems(App& app) {
    // The request comes first so that stems switched on here already have their set and an empty
    // `sent` when keep_stem_gains looks at them in the same frame.
    take_stems_play_request(app);
    stems::keep_stem_gains(app.stems->player, app.player.current_track, part_soloed(app), gains_to_engine(app));
}

void take_stems_reload(App& app, const ks_engine::engine::EngineEvent& event) {
    auto& reload = app.stems->player.reload;
    const auto* started = std::get_if<ks_engine::engine::EngineEvent::Started>(&event.value);
    // Only the start of the track the loop was saved for counts: with a loop pending for track 7,
    // a Started with id 4 leaves it pending.
    if (!started || !reload.pending || started->id != static_cast<std::uint64_t>(reload.track)) return;
    reload.pending = false;
    if (app.engine) app.engine->send(EngineCommand::SetLoop{reload.start, reload.end});
}

void take_stems_failure(App& app, const ks_engine::engine::EngineEvent& event) {
    const auto* failed = std::get_if<ks_engine::engine::EngineEvent::StemsCannotPlay>(&event.value);
    if (!failed) return;
    const auto id = static_cast<std::int64_t>(failed->id);
    stems::PlayerStems& player = app.stems->player;
    // The failure may concern a track the player has since left. Its notice is still shown, but
    // the set of another track is not touched.
    if (player.set && player.track == id) {
        stems::drop_player_set(player);
        // `sent` holds the gains last given to the engine, so it is set to the same default gains
        // as the command that follows; the two must stay in step.
        player.sent = stems::Gains{};
        if (app.engine) app.engine->send(EngineCommand::StemGains{stems::Gains{}});
    }
    if (failed->missing) {
        push_error_toast(app, std::string(ks_core::text::translate("The stems of this track are missing; separate it again.")));
        return;
    }
    // Without a library entry the notice names the track by its number, such as 42.
    std::string title = std::to_string(id);
    if (const ks_library::Track* track = app.track_map.get(id)) title = track->display_title();
    push_error_toast(app, ks_core::text::tr("The stems of “{title}” can't be played ({why}); the track plays without them.",
                                            {{"title", title}, {"why", failed->reason}}));
}

namespace {

// The current track's stems on, with a fresh mix, when it has a complete
// set (from `from`, else where and as it plays); else the notice that they
// are missing.
void stems_on(App& app, const ks_library::Track& track, std::optional<PlayFrom> from) {
    stems::PlayerStems& player = app.stems->player;
    // Looked up before anything changes: when no set is found, the player's stems, its mix and the
    // playing track stay as they were.
    auto set = usable_set_of(app, track);
    if (!set) {
        push_error_toast(app, std::string(ks_core::text::translate("The stems of this track are missing; separate it again.")));
        return;
    }
    // Copied out before the set is moved into the player. The order of the set is kept, since the
    // position in this list is the stem's slot.
    std::vector<fs::path> files;
    for (const auto& stem : set->stems) files.push_back(stem.path);
    player.mix = {};
    // Left empty rather than set to default gains as when stems go off: nothing has been sent for
    // this set yet.
    player.sent.reset();
    player.set = std::move(*set);
    player.track = track.id;
    play_again(app, track, std::move(files), from);
    push_toast(app, std::string(ks_core::text::translate("Stems on")));
}

}  // namespace

void toggle_player_stems(App& app) {
    if (!app.player.current_track) return;
    const ks_library::Track* track = app.track_map.get(*app.player.current_track);
    if (!track) return;
    stems::PlayerStems& player = app.stems->player;
    // Switching off undoes the set and the gains before the track's own file is played, which the
    // empty stem list stands for. Position, play state and loop carry over in play_again: a track
    // paused at 63.5 stays paused at 63.5.
    if (player.plays(app.player.current_track)) {
        stems::drop_player_set(player);
        player.sent = stems::Gains{};
        if (app.engine) app.engine->send(EngineCommand::StemGains{stems::Gains{}});
        play_again(app, *track, {});
        return;
    }
    stems_on(app, *track, std::nullopt);
}

void take_stems_play_request(App& app) {
    stems::StemsSide& side = *app.stems;
    if (!side.play_request) return;
    const auto current = app.player.current_track;
    // Stems that already play, for instance switched on by hand, fulfil the request; starting them
    // again would reset the mix.
    if (side.player.plays(current)) {
        side.play_request = false;
        return;
    }
    // Returning with the request still set means another try next frame. Waiting for the index
    // also keeps stems_on from reporting the stems as missing while the scan has not delivered
    // them yet.
    if (!current || app.player.engine_track != current || !has_indexed_stems(app, *current)) return;
    const ks_library::Track* track = app.track_map.get(*current);
    if (!track) return;
    // Cleared before the switch, so the request is acted on once.
    side.play_request = false;
    stems_on(app, *track, std::nullopt);
}

// Clears the state only and sends the engine nothing, unlike toggle_player_stems, which has to
// bring the same track back to its own file.
void drop_player_stems(App& app) {
    app.stems->player.set.reset();
    app.stems->player.sent.reset();
}

void refresh_stem_tools(App& app) {
    auto ports = stems_ports(app);
    stems::request_refresh(ports);
}

void show_stems_window(App& app) {
    app.stems->window_open = true;
    auto ports = stems_ports(app);
    stems::run_stem_tools(ports);
}

void open_stems_window(App& app) {
    refresh_stem_tools(app);
    show_stems_window(app);
}

// With jobs A and B queued and none running, `waiting` false cancels A alone; `waiting` true
// cancels both first, and the last loop then finds nothing. A running job goes through cancel_job
// instead of having its state overwritten here, and in that case the last loop is not reached.
void stop_stem_jobs(App& app, bool waiting) {
    stems::StemsSide& side = *app.stems;
    if (waiting)
        for (stems::StemJob& job : side.jobs)
            if (std::holds_alternative<stems::job_state::Queued>(job.state)) job.state = stems::job_state::Cancelled{};
    if (side.running_id) {
        stems::cancel_job(side, *side.running_id);
        return;
    }
    // None runs: the job stopped is the first one waiting.
    for (stems::StemJob& job : side.jobs)
        if (std::holds_alternative<stems::job_state::Queued>(job.state)) {
            job.state = stems::job_state::Cancelled{};
            break;
        }
}

void play_current_stems(App& app) {
    // Stems that play already are left alone, as stems_on would send them back to the start with a
    // fresh mix.
    if (!app.player.current_track || app.stems->player.plays(app.player.current_track)) return;
    const ks_library::Track* track = app.track_map.get(*app.player.current_track);
    // Its row has just started it: the engine has not said so yet, so the
    // player's report still holds what played before.
    if (track) stems_on(app, *track, PlayFrom{true, 0.0});
}

namespace {

// The whole stem set the index holds for the track's file; none without.
const stems::StemSet* indexed_set(const App& app, const ks_library::Track& track) {
    // The pointer returned leads into the index itself, so it holds only until that entry is
    // changed or removed; usable_set_of hands out a copy instead.
    const auto& index = app.stems->index;
    const auto it = index.find(stems::index_key(track.path));
    return it != index.end() && stems::usable_set(it->second) ? &it->second : nullptr;
}

}  // namespace

bool has_indexed_stems(const App& app, std::int64_t id) {
    const ks_library::Track* track = app.track_map.get(id);
    return track && indexed_set(app, *track);
}

// A key in the index is enough here. has_indexed_stems also asks usable_set, so a track can be
// named by the index and still not have a set that plays.
bool stems_indexed(const App& app, std::int64_t id) {
    const ks_library::Track* track = app.track_map.get(id);
    const auto& index = app.stems->index;
    if (!track || index.empty()) return false;
    if (index.contains(stems::index_key(track->path))) return true;
    // The index also holds keys made of "name:" and a folder name. For a file Song.flac the stem
    // is Song, and the key is "name:" followed by what file_name_from_title makes of it.
    const std::string stem = ks_core::lossy_utf8(track->path.stem().native());
    return index.contains("name:" + ks_library::stems::file_name_from_title(stem));
}

void write_down_lyrics(App& app, std::int64_t id) {
    refresh_stem_tools(app);
    // The refresh is answered through the pump, so this test goes by the tool state as it stands
    // now. A state other than ToolReady counts as lacking the lyrics tool.
    const auto* ready = std::get_if<stems::ToolReady>(&app.stems->tool);
    if (!ready || !ready->installed.lyrics) {
        show_stems_window(app);
        return;
    }
    const ks_library::Track* track = app.track_map.get(id);
    if (!track) return;
    if (const stems::StemSet* indexed = indexed_set(app, *track)) {
        const auto& set = indexed->stems;
        // Compared in lower case, so a stem named "Vocals" is found too.
        const auto vocals = std::find_if(set.begin(), set.end(), [](const stems::StemFile& s) {
            return ks_core::lower_case(s.name) == "vocals";
        });
        if (vocals != set.end()) {
            // The lyrics land in the set's folder, under the track's name.
            stems::add_job(*app.stems, track->display_title(), vocals->path, vocals->path.parent_path(),
                           app.settings.stems, stems::StemJobKind::ToLyrics, id);
            show_stems_window(app);
            return;
        }
    }
    // Reached without a whole set, and also with a set that has no vocals stem: the track must be
    // separated first.
    app.stems->window_open = true;
    stems::QueueRequest request;
    request.tracks.push_back({id, track->display_title(), track->path});
    request.settings = app.settings.stems;
    // Turned on in the request's copy only; the user's stems settings keep their value.
    request.settings.lyrics = true;
    request.base = lyrics::stems_base(app);
    auto ports = stems_ports(app);
    stems::queue_jobs(ports, std::move(request));
    stems::run_stem_tools(ports);
}

void convert_stems_to_midi(App& app, const std::vector<std::int64_t>& tracks) {
    stems::StemsSide& side = *app.stems;
    // Queued and running jobs count, finished and cancelled ones do not, so a stem can be
    // converted again later. The job list is searched anew for each stem, not once at the start.
    const auto busy = [&side](const fs::path& file) {
        return std::any_of(side.jobs.begin(), side.jobs.end(), [&](const stems::StemJob& job) {
            return job.kind == stems::StemJobKind::ToMidi && job.track == file &&
                   (std::holds_alternative<stems::job_state::Queued>(job.state) ||
                    std::holds_alternative<stems::job_state::Running>(job.state));
        });
    };
    for (const std::int64_t id : tracks) {
        const ks_library::Track* track = app.track_map.get(id);
        if (!track) continue;
        // Points into the index, so the loop below must not change the index while it adds jobs.
        const stems::StemSet* set = indexed_set(app, *track);
        if (!set) continue;
        for (const stems::StemFile& stem : set->stems) {
            // A set of vocals, drums, bass and other gives three jobs when none of them is busy.
            if (ks_core::lower_case(stem.name) == "drums" || busy(stem.path)) continue;
            // Each job is told apart by its stem, in the list and in its "MIDI ready".
            stems::add_job(side, track->display_title() + " (" + stems::stem_label(stem.name) + ")", stem.path,
                           stem.path.parent_path(), app.settings.stems, stems::StemJobKind::ToMidi, id);
        }
    }
    show_stems_window(app);
}

void uninstall_stem_tools(App& app) {
    stems::StemsSide& side = *app.stems;
    // A running job or an install may be using the folder, so the removal does not start beside
    // them.
    if (side.running_id || side.install_worker || std::holds_alternative<stems::ToolInstalling>(side.tool)) return;
    const fs::path tool = stems::tool_folder(app.dirs.root());
    // Stays set while the folder is being removed; the step that follows the removal clears it
    // before asking for a new look at the tools.
    side.refreshing = true;
    app::run_in_background(task_port(app), "ks-stems-remove", [tool, &app] {
        // With an error_code, remove_all reports a file it cannot delete instead of throwing, and
        // a folder that does not exist is no error. The task works on its own copy of the path and
        // leaves App to the step it returns.
        std::error_code error;
        std::filesystem::remove_all(tool, error);
        return app::UiStep([tool, error, &a = app] {
            a.stems->refreshing = false;
            if (error)
                push_error_toast(a, ks_core::text::tr("Could not remove {folder}: {error}",
                                                      {{"folder", ks_core::path_text(tool)}, {"error", error.message()}}));
            // Asked for after a failure too, since part of the folder may be gone by then.
            refresh_stem_tools(a);
        });
    });
}

void queue_stem_jobs(App& app, const std::vector<std::int64_t>& tracks) {
    app.stems->window_open = true;
    stems::QueueRequest request;
    // Ids the library no longer knows are skipped. If none is left, the window is open all the
    // same and only the notice follows.
    for (const std::int64_t id : tracks)
        if (const ks_library::Track* track = app.track_map.get(id))
            request.tracks.push_back({id, track->display_title(), track->path});
    if (request.tracks.empty()) {
        push_toast(app, std::string(ks_core::text::translate("Nothing to separate yet")));
        return;
    }
    // The stems settings as they are now; the folders are looked for on a
    // worker (up to 999 candidates a track).
    request.settings = app.settings.stems;
    request.base = lyrics::stems_base(app);
    auto ports = stems_ports(app);
    stems::queue_jobs(ports, std::move(request));
    stems::run_stem_tools(ports);
}

namespace {

// The pointer leads into the job list, so it must not be kept across a change to that list.
const stems::StemJob* job_of(const App& app, std::uint64_t id) {
    for (const stems::StemJob& job : app.stems->jobs)
        if (job.id == id) return &job;
    return nullptr;
}

}  // namespace

void play_job_stems(App& app, std::uint64_t job_id) {
    const stems::StemJob* job = job_of(app, job_id);
    // A job without a track id cannot be traced back to a row, so nothing happens.
    if (!job || !job->track_id || !app.playlists) return;
    const std::int64_t track = *job->track_id;
    playback::Playlists& lists = *app.playlists;
    // As the row menu's "Play stems": the track played from its row, the
    // current one when it is this track's, else its first in the active
    // tab, else in the other tabs in their order.
    std::optional<std::pair<std::size_t, std::uint64_t>> found;
    if (lists.current && lists.current->track_id == track)
        if (const auto tab = lists.tab_of(lists.current->playlist_id)) found.emplace(*tab, lists.current->row_id);
    // Gives the row of the first entry that is this library track; entries of other kinds are
    // passed over.
    auto row_in = [&](std::size_t index) -> std::optional<std::uint64_t> {
        for (const auto& entry : lists.tabs[index].playlist.entries)
            if (const auto* t = std::get_if<ks_library::EntryData::LibraryTrack>(&entry.data.value);
                t && t->track_id == track)
                return entry.row_id;
        return std::nullopt;
    };
    if (!found && lists.active_tab < lists.tabs.size())
        if (const auto row = row_in(lists.active_tab)) found.emplace(lists.active_tab, *row);
    // Goes through the active tab once more, which is harmless since it had no match. With the
    // track in tabs 0 and 2 and tab 2 active, the step above has already chosen tab 2.
    for (std::size_t i = 0; i < lists.tabs.size() && !found; ++i)
        if (const auto row = row_in(i)) found.emplace(i, *row);
    if (!found) {
        push_error_toast(app, ks_core::text::tr("“{title}” is in no playlist: add it to one to play its stems",
                                                {{"title", job->title}}));
        return;
    }
    // The row has to start first, because play_current_stems works on the player's current track.
    // If the set is gone by now, the track plays on from its own file and the notice says so.
    lists.play_row(found->first, found->second, true, 0.0);
    play_current_stems(app);
}

void show_job_folder(App& app, std::uint64_t job_id) {
    const stems::StemJob* job = job_of(app, job_id);
    if (!job || job->folder.empty()) return;
    // The first file the job made, shown in its folder; else the folder.
    fs::path item = job->folder;
    // Stems come before MIDI and MIDI before lyrics, so a separation that wrote all three shows
    // its first stem. A job in another state has no output to point at and opens its folder.
    if (const auto* done = std::get_if<stems::job_state::Done>(&job->state)) {
        const auto& out = done->output;
        if (!out.stems.empty())
            item = out.stems.front();
        else if (!out.midi.empty())
            item = out.midi.front();
        else if (!out.lyrics.empty())
            item = out.lyrics.front();
    }
    reveal_in_explorer(item.string(), notice_from_thread(app));
}

bool carry_stem_target(App& app, const ks_core::settings::MidiMapping& mapping, ks_control::midi::MidiValue value) {
    using K = ks_core::settings::MidiTargetKind;
    using ks_control::midi::Carry;
    const auto& t = mapping.target;
    stems::PlayerStems& player = app.stems->player;
    const bool part = part_soloed(app);
    switch (t.kind) {
        case K::StemsOn:
            // Only the press acts, yet the release returns true as well: the target is one of the
            // stems', and false is kept for targets that are not.
            if (value.pressed()) toggle_player_stems(app);
            return true;
        case K::StemMute:
            if (value.pressed()) stems::toggle_stem_mute(player, t.index, part, gains_to_engine(app));
            return true;
        case K::StemSolo:
            if (value.pressed()) stems::toggle_stem_solo(player, t.index, part, gains_to_engine(app));
            return true;
        case K::StemVolume: {
            // A slot the mix does not have is taken as handled; the check must precede the use of
            // player.mix[t.index] below.
            if (t.index >= stems::STEM_SLOTS) return true;
            auto& carry = app.midi->carry;
            std::optional<float> last;
            for (const auto& [k, v] : carry.last_set)
                if (k == t) last = v;
            // Gets both the last value set from MIDI for this target, if there is one, and the
            // volume as it is now; the two differ when something else has moved the volume since.
            const Carry c = ks_control::midi::carry(mapping, value, last, player.mix[t.index].volume);
            // Without a value to set, the volume and the remembered one both stay as they are.
            if (c.kind != Carry::Kind::Value) return true;
            stems::set_stem_volume(player, t.index, c.value, part, gains_to_engine(app));
            // Keeps one remembered value per target: the first move of a fader adds an entry, and
            // later moves overwrite it.
            bool found = false;
            for (auto& [k, v] : carry.last_set)
                if (k == t) {
                    v = c.value;
                    found = true;
                }
            if (!found) carry.last_set.emplace_back(t, c.value);
            return true;
        }
        default: return false;
    }
}

}  // namespace kestruneplayer::app
