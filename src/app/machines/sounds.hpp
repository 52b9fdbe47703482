#pragma once
// The files a note machine's sound names (wavetables A and B, the sample
// of oscillator C) and sound files: asked of the rack's loader when the
// wanted path changes, applied by the frame update while still wanted; and
// the handlers of the file choosers for them.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "app/machines/note_patterns.hpp"

namespace kestruneplayer::sounds {

using machines::RackContext;
using note_machines::NoteMachineKey;

// Makes `values` and `meta` machine m's current sound (brought to the
// length of its defaults) and asks for its files; the current slot stays.
void apply_sound(RackContext& ctx, NoteMachineKey m, std::vector<float> values,
                 ks_core::settings::SoundMeta meta);

// Asks for each file of machine m's sound whose path differs from the one
// last asked for; an empty path removes the table or sample at once.
void load_sound_assets(RackContext& ctx, NoteMachineKey m);

// Sends what the rack should hold of machine m's asset slot (0, 1 tables, 2
// the sample); kept for the next frame when the ring refuses it.
void send_asset(RackContext& ctx, std::size_t machine, std::size_t slot);

// Applies a loaded file: only while its path is still the one asked for
// (else dropped without a word); a failure is the notice "Could not load
// {file}: {error}".
void apply_asset_result(RackContext& ctx, machines::SoundAssetResult result);

// The chooser of oscillator C's sample: the last path becomes the sample,
// "C MODE" goes to "SAMPLE" when it was off.
void choose_sample(RackContext& ctx, NoteMachineKey m, const std::vector<std::filesystem::path>& paths);
// The chooser of wavetable t (0 A, 1 B): "A WT" or "B WT" becomes "USER".
void choose_wavetable(RackContext& ctx, NoteMachineKey m, std::size_t table,
                      const std::vector<std::filesystem::path>& paths);
// The sound browser's chooser: the last file is read off the UI thread and
// becomes machine m's sound, or gives "Could not open the sound: {error}".
void open_sound_file(RackContext& ctx, NoteMachineKey m, const std::vector<std::filesystem::path>& paths);
// A sound file read for machine m, applied.
void apply_sound_file(RackContext& ctx, machines::SoundFileRead read);

}  // namespace kestruneplayer::sounds
