#pragma once
// The drum machine's built-in kits, synthesized in memory: five kits
// ("KESTRUNE", "808", "909", "ELECTRO", "LO-FI") of ten one-shot voices in
// channel order ("KICK", "SNARE", "CLAP", "RIM", "TOM LO", "TOM HI", "PERC",
// "HAT CL", "HAT OP", "CYMBAL"), each at 48000 Hz with left equal to right,
// a 1 ms fade-in, a 20 ms fade-out and its peak at 0.9. The noise is seeded
// per voice, so a kit is the same to the bit every time. Allocates: never
// on the audio thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/machines/sample.hpp"

namespace ks_engine::machines::drums {

inline constexpr std::size_t KIT_VOICES = 10;
inline constexpr std::size_t KITS = 5;
inline constexpr std::uint32_t KIT_RATE = 48000;

inline constexpr std::array<std::string_view, KITS> KIT_NAMES = {"KESTRUNE", "808", "909",
                                                                 "ELECTRO", "LO-FI"};
inline constexpr std::array<std::string_view, KIT_VOICES> VOICE_NAMES = {
    "KICK", "SNARE", "CLAP", "RIM", "TOM LO", "TOM HI", "PERC", "HAT CL", "HAT OP", "CYMBAL"};
inline constexpr std::size_t HAT_CLOSED = 7;
inline constexpr std::size_t HAT_OPEN = 8;

// The ten samples of kit `kit` (above 4: kit 0).
std::array<sample::Sample, KIT_VOICES> synth_kit(std::size_t kit);

}  // namespace ks_engine::machines::drums
