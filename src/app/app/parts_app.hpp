#pragma once
// The application's side of the MIDI parts: the pump's step that follows
// the player's track, hands the lanes to the parts player and saves edits
// 1.5 s after the last one; the edits of the parts list; the parts menu's
// dialogs (a MIDI file added to the track, an export of every part).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/parts/parts_store.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::parts {

// Hands a new parts player to the engine and keeps its handle.
void start_parts(App& app);

// The pump's step: answers of "ks-parts", a load when the player's track
// changed or a reload was asked for, the lanes' values, the lane map sent
// when it changed, the save when due, the lane meters (`dt` the frame's
// time) and what the audio side handed back.
void keep_parts(App& app, float dt);

// Adds "Part {n}" with no notes to the loaded track (saved at once); its
// index, or none when no track's parts are loaded.
std::optional<std::size_t> new_empty_part(App& app);
// Takes the part out of the track (saved at once); nothing past the end.
void remove_part(App& app, std::size_t index);
// The part's notes replaced; saved once the editing pauses.
void set_part_notes(App& app, std::size_t index, std::span<const PartNote> notes);
// Hands the parts of the loaded track to "ks-parts" to be written.
void save_parts(App& app);
// The edits not yet written, written (at exit).
void save_parts_at_exit(App& app);
// The next frame loads the current track's parts again.
void request_reload(App& app);

// The player's current track's tempo in BPM, 0 when it has none.
double track_tempo(const App& app);
// The track's stems folder, none when it has none (or is not loaded).
std::optional<std::filesystem::path> track_stems_folder(const App& app, std::int64_t track);
std::string lane_name(const App& app, std::size_t lane);
// The loaded parts are the player's current track's.
bool parts_are_current(const App& app);
// A part lane is soloed (the stems that are not soloed fall silent).
bool part_lane_soloed(const App& app);

// The parts menu's dialogs and what happens when they return.
void choose_midi_file(App& app, std::int64_t track);
void add_midi_file(App& app, std::int64_t track, std::vector<std::filesystem::path> paths);
void export_parts_dialog(App& app);
void export_parts(App& app, std::vector<std::filesystem::path> paths);

// The parts store of the application.
PartsStore& store(App& app);
const PartsStore& store(const App& app);

}  // namespace kestruneplayer::parts
