#pragma once
// The stem tools' ports over the application, their start-up and their
// per-frame steps, and the player's stems switch.

#include <cstdint>
#include <memory>
#include <vector>

#include "app/ports/frame.hpp"
#include "app/stems/mix.hpp"
#include "control/midi/dispatch.hpp"
#include "core/settings/records/midi_settings.hpp"

namespace kestruneplayer {
struct App;
}

namespace ks_engine::engine {
struct EngineEvent;
}

namespace kestruneplayer::stems {
struct StemsSide;
struct StemsPorts;
}  // namespace kestruneplayer::stems

namespace kestruneplayer::app {

// The tool state from the tool folder, and "ks-stems-scan" over the stems
// root (unless `scan` is off); false when the scan could not start.
bool start_stem_tools(App& app, bool scan = true);
// The pump's step: the tool pump (install reports, job events, the scanned
// index, the next job) and the marks a finished job left.
void keep_stem_tools(App& app, Frame& frame);
// The pump's step: the stems asked for at start switched on once they can
// be (take_stems_play_request), the player's stem set kept with its track
// and the gains sent when they changed; a loop set again over a file played
// again.
void keep_player_stems(App& app);
// The stems asked for at start: once the engine plays the current track and
// the index holds its whole set, the track goes on as its stems where and as
// it plays, and the request ends (it ends too when they already play).
// Until then it waits, for a track started later as well.
void take_stems_play_request(App& app);
// Whether a MIDI part lane of the current track is soloed.
bool part_soloed(const App& app);
// Sends the player's stem gains to the engine (nothing without one).
stems::SendGains gains_to_engine(App& app);
// A loop that ran before the player's stems were switched is set again
// once the engine reports the track started.
void take_stems_reload(App& app, const ks_engine::engine::EngineEvent& event);
// Stems the engine could not play (it plays the track's own file in their
// place): the player's stem set goes and a notice says why; the track itself
// keeps its state.
void take_stems_failure(App& app, const ks_engine::engine::EngineEvent& event);
// The player's stems switch: the playing track's stems on, with their mix,
// when it has a complete set; back to its own file when they play; else the
// notice that the stems are missing.
void toggle_player_stems(App& app);
// Carries out a mapped control of the player's stems (the stems switch, a
// stem's mute, solo and volume); false for any other target.
bool carry_stem_target(App& app, const ks_core::settings::MidiMapping& mapping, ks_control::midi::MidiValue value);
// Another track starts: the player's stem set goes (its mix stays until
// the next reset).
void drop_player_stems(App& app);
// The tool state read again from the tool folder, on a worker (the pump
// takes the answer).
void refresh_stem_tools(App& app);
// The Stems window shown, then the tool pump; open_stems_window reads the
// tool state again first.
void show_stems_window(App& app);
void open_stems_window(App& app);
// Separation jobs for the tracks, each into its own stems folder, found and
// claimed for it on a worker before the job joins the queue, with the stems
// settings as they are now; the Stems window shown, then the tool pump.
void queue_stem_jobs(App& app, const std::vector<std::int64_t>& tracks);
// A finished job's way back to its result: its track played from the start
// from its row (the current one, else the active tab's first, else another
// tab's) as its stems; a notice when no tab holds it.
void play_job_stems(App& app, std::uint64_t job_id);
// The job's first file shown in its folder in the file manager (the folder
// when it made none).
void show_job_folder(App& app, std::uint64_t job_id);
// Stops the running stem job; with `waiting` the queued jobs too (they
// end cancelled, their tracks not separated).
void stop_stem_jobs(App& app, bool waiting);
// The current track, just started from its row, plays as its stems from its
// start when it has a complete set and they do not play yet.
void play_current_stems(App& app);
// Whether the stems index holds a complete set for the track (no disk read).
bool has_indexed_stems(const App& app, std::int64_t track);
// Whether the stems index names the track, by its path or by the name its
// folder would have: what the playlist's STEMS badge shows, once a row and
// frame, so it looks at nothing but the index (the index keeps only sets
// whose files were there when it was made).
bool stems_indexed(const App& app, std::int64_t track);
// The row menu's "Convert the stems to MIDI": for each track with a whole
// stem set, an audio-to-MIDI job per stem but the drums (as a separation
// with MIDI makes them), each writing its MIDI beside the stems; a stem
// already waiting or being converted is left as it is. The Stems window
// shown, then the tool pump (which fails the jobs with its words when
// Basic Pitch is missing).
void convert_stems_to_midi(App& app, const std::vector<std::int64_t>& tracks);
// The lyrics panel's "Write down the lyrics": the tools are looked at
// again; without Whisper the Stems window shows how to add it; else a
// lyrics job is queued for the track, on its vocals stem when it has a
// whole stem set, otherwise a separation that writes the lyrics too.
void write_down_lyrics(App& app, std::int64_t track);
// The Stems window's "Uninstall…", once its question was answered: the
// tool folder (Python, Demucs and its models) is removed on a task, then
// looked at again; "Could not remove {folder}: {error}" when it stays.
// Nothing while a job runs or an install works.
void uninstall_stem_tools(App& app);
// The stem tools' ports for the logic.
stems::StemsPorts stems_ports(App& app);

}  // namespace kestruneplayer::app
