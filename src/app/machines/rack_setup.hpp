#pragma once
// The rack's settings brought into the shape the rack plays, once, on the
// first frame: ten drum channels, forty patterns of ten rows of 128 digits
// (the two factory patterns when there are none), the looper's 32 slots in
// rows of eight with their eight column values. Pure functions over the
// settings.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/settings/records/midi_settings.hpp"
#include "core/settings/records/rack_settings.hpp"
#include "core/settings/settings.hpp"

namespace kestruneplayer::machines {

inline constexpr std::size_t ROW_STEPS = 128;

// 128 "0" characters with the character at each listed step replaced by
// the digit of its level.
std::string pattern_row(std::initializer_list<std::pair<std::size_t, std::uint8_t>> hits);

// A row of any text as the rack plays it: its ASCII digits in order (other
// characters dropped), at most 128 of them, filled with "0" to 128.
std::string clean_row(const std::string& row);

// The two factory patterns followed by 38 empty ones.
std::vector<ks_core::settings::PatternSettings> factory_patterns();

// The drum machine's patterns as the file keeps them, which normalize_rack
// brings back to the same: none when they are the factory patterns, else
// each row without the "0" at its end, and without the empty rows and
// patterns at the ends (a list that was empty stays so).
void compact_drums(ks_core::settings::DrumSettings& drum);

// The looper as the file keeps it, which normalize_rack brings back to the
// same: without the empty slots after the last loop and the column values
// at their usual level, unmuted and not soloed at the ends of their lists
// (a looper whose slots are not yet laid out in rows of eight stays as it
// is).
void compact_looper(ks_core::settings::LooperSettings& looper);

// The rack's settings as settings.toml keeps them: what the rack brings
// back by itself when it starts (the factory patterns, the empty steps and
// patterns it fills in, the drum channels and looper slots it adds, the
// factory sounds in their preset slots, the knobs at the default sound's
// values) left out (compact_drums, compact_looper, and compact_machine for
// each note machine), so that the file holds what the user made. Reading the result and bringing the rack
// into shape gives back the rack as it was.
void compact_rack_for_file(ks_core::settings::Settings& settings);

// The slots of a looper laid out in rows of `cols` (0 counts as 1) moved to
// rows of eight: old slot i goes to 8 x (i div c) + (i mod c) when that is
// one of the 32 places; a loop that falls outside goes to the first place
// without a loop (and stays in the list after the 32 when every place holds
// one). Exactly 32 slots, or more when loops are kept after them.
std::vector<ks_core::settings::LoopSlotSettings> relayout_slots(
    std::uint64_t cols, std::vector<ks_core::settings::LoopSlotSettings> slots);

// The first frame's shaping of the drum machine and the looper (its steps
// 1 to 7): channels, patterns, rows, the current pattern, the looper's
// layout with its presets and the MIDI mappings of its slots, its slots and
// column lists.
void normalize_rack(ks_core::settings::RackSettings& rack,
                    std::vector<ks_core::settings::MidiMapping>& mappings);

}  // namespace kestruneplayer::machines
