// Whether a FLAC file's last frame ends where its stream header says the
// audio ends, read from the file's last bytes alone: a whole file is known
// whole without decoding it.
#pragma once

#include <cstdint>
#include <span>

namespace ks_library::tags {

// True when `tail` (the file's last bytes) holds the frame that ends the
// stream at `total_samples`; false when the last frame found ends before
// it or no frame header can be made out (the caller decodes to know).
bool flac_tail_ends_at(std::span<const std::uint8_t> tail, std::uint64_t total_samples);

}  // namespace ks_library::tags
