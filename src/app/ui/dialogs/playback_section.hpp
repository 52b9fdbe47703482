#pragma once
// The settings' Playback section (what happens between tracks, loudness,
// the filter slope, the time signature: pending until Apply; scratching and
// the jog wheels: at once) and Keys & tags section (the analysis' tempo
// range and the key notations: pending; the intensity steps: at once).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/records/audio_settings.hpp"
#include "core/settings/records/ui_settings.hpp"
#include "core/time_sig.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::dialogs {
struct PendingValues;
}

namespace kestruneplayer::ui::dialogs::playback {

using ks_core::settings::IntensityLevel;
using ks_core::settings::JogSettings;
using ks_core::settings::ScratchSettings;

// --- Playback -----------------------------------------------------------------

// The first group, over the pending values.
void show_playback_group(PendingValues& pending);
// The LUFS target after `steps` wheel steps (one LUFS each), within −30 … −5.
float lufs_after_wheel(float target, int steps);
// "45 rpm" above 40, else "33⅓ rpm".
std::string rpm_text(float rpm);
// The deck list as four entries: cut to the first four or filled with
// defaults.
void four_deck_jogs(std::vector<JogSettings>& jogs);
// "Scratching and jog wheels": edits the settings in place; true when any
// value differs from what it was before the group.
bool show_jog_group(ScratchSettings& player_scratch, JogSettings& player_jog,
                    ScratchSettings& deck_scratch, std::vector<JogSettings>& deck_jogs);

// --- Keys & tags --------------------------------------------------------------

void show_tempo_range_group(std::uint8_t& bpm_range);
void show_key_display_group(ks_core::settings::KeyNotation& notation);
void show_file_tags_group(bool& write, ks_core::settings::KeyNotation& notation);

// The intensity steps as the editor works on them: the stored list, or the
// fourteen built-in steps when it is empty, the built-in steps' names in
// the language shown.
std::vector<IntensityLevel> working_levels(const std::vector<IntensityLevel>& stored);
std::vector<IntensityLevel> builtin_levels();
// Same length, and per step the same number, name and own colour.
bool same_levels(const std::vector<IntensityLevel>& a, const std::vector<IntensityLevel>& b);
// What is stored for an edited list: a built-in step's name shown in the
// language as its English, and nothing at all when the list is the built-ins.
std::vector<IntensityLevel> stored_levels(const std::vector<IntensityLevel>& edited);
// "Add a step": a new unnamed step at the top, one above the highest
// number (at most 99; 0 for an empty list).
void add_step(std::vector<IntensityLevel>& levels);
// How many steps have `code`.
std::size_t steps_with(const std::vector<IntensityLevel>& levels, std::int8_t code);
// "(10) Hard", or "(10)" for an empty name.
std::string step_preview(const IntensityLevel& level);

// The "Intensities" group over the working list; `remove` is set to the
// index of a step whose "×" was clicked.
void show_intensity_group(std::vector<IntensityLevel>& levels, std::optional<std::size_t>& remove);

// The two sections with their follow-ups.
void show_playback_section(App& app, PendingValues& pending);
void show_keys_section(App& app, PendingValues& pending);

}  // namespace kestruneplayer::ui::dialogs::playback
