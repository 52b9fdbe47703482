#pragma once
// Copies of mappings moved to another deck or MIDI channel, for duplicating
// a selection for the next deck or channel.

#include <cstdint>

#include "core/settings/records/midi_settings.hpp"

namespace kestruneplayer::midi_editor {

// The copy's channel becomes (channel + channel_offset) mod 16, and the deck
// (channel or effect unit) of a DJ deck, channel or effect-unit target
// becomes (deck + deck_offset) mod 4.
ks_core::settings::MidiMapping shifted_copy(ks_core::settings::MidiMapping mapping,
                                            std::uint8_t deck_offset, std::uint8_t channel_offset);
// The same for a feedback mapping, whose deck sources (beat, end warning,
// level, loaded) and deck texts (title, artist, BPM) move with the deck too.
ks_core::settings::MidiOutMapping shifted_copy(ks_core::settings::MidiOutMapping mapping,
                                               std::uint8_t deck_offset,
                                               std::uint8_t channel_offset);

}  // namespace kestruneplayer::midi_editor
