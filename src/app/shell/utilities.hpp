#pragma once
// Small free functions of the application: a MIDI template's file name, the
// display of a duration, per-key JSON file names and the time in
// milliseconds.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/midi_templates/template_names.hpp"

namespace kestruneplayer {

// "m:ss" below an hour, else "h:mm:ss", of the seconds rounded to the
// nearest whole one (halves up); negative and NaN count as 0.
std::string format_duration(double seconds);

// The file for `key` in `folder`: the 64-bit FNV-1a hash of the key's bytes
// (letter case counts) as 16 lower-case hexadecimal digits, then ".json".
std::filesystem::path hashed_json_path(const std::filesystem::path& folder, std::string_view key);

// Milliseconds since 1970-01-01 UTC, truncated; 0 for a clock set before.
std::uint64_t unix_millis();

}  // namespace kestruneplayer
