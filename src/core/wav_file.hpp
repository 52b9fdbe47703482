#pragma once
// The bytes of a 32-bit float stereo WAV file (WAVE_FORMAT_IEEE_FLOAT with a
// fact chunk), as the command-line render tools write them.

#include <cstdint>
#include <span>
#include <string>

namespace ks_core::wav {

// `interleaved` holds left, right, left, right ...; at most 2^32 - 1 bytes
// of data fit a WAV file, which the caller checks.
std::string float_stereo_bytes(std::span<const float> interleaved, std::uint32_t rate);

}  // namespace ks_core::wav
