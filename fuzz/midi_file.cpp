// Fuzz target: Standard MIDI File parsing, then pairing every part's events
// into notes and writing the parts back out.

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/midi.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = ks_core::midi::parse_midi_file(std::span(data, size));
    if (!parts) return 0;
    for (const auto& part : *parts) (void)ks_core::midi::notes_from_events(part);
    const auto bytes = ks_core::midi::write_midi_file(*parts, 120.0);
    // What we write must read back.
    if (!ks_core::midi::parse_midi_file(bytes)) __builtin_trap();
    return 0;
}
