#pragma once
// The MIDI-learn targets of the DJ effect units, in the catalogue's order.

#include <cstdint>
#include <vector>

#include "core/settings/records/midi_target.hpp"

namespace kestruneplayer::learn {

// Per unit 0 to n - 1 in turn: on, learn, mix, send, inserts 0 to 4, knobs
// 0 to 7 (17 targets a unit).
std::vector<ks_core::settings::MidiTarget> dj_unit_targets(std::uint8_t units);

}  // namespace kestruneplayer::learn
