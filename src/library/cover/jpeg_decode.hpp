#pragma once
// JPEG pictures through libjpeg-turbo, which lets a decode stop part-way: a
// progressive picture with more scans than any encoder writes (a "JPEG
// bomb" repeats one scan thousands of times, each pass over every block) is
// refused once it passes the cap, a decode whose answer no longer matters
// stops at its next row of blocks, and the decoder's memory is capped.
// The picture is decoded already reduced (1/2, 1/4 or 1/8) when that still
// leaves at least the size asked for.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace ks_library::cover::jpeg {

struct Limits {
    std::uint32_t max_side = 0;
    std::uint64_t max_pixels = 0;
    int max_scans = 0;
    std::size_t max_memory = 0;
};

struct Decoded {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// The picture as 8-bit RGBA at least `want_width` × `want_height` (or its
// own size when smaller), or none: not a JPEG the library reads, beyond the
// limits, or stopped because `cancelled` said so (asked between rows of
// blocks; may be empty).
std::optional<Decoded> decode(std::span<const std::uint8_t> bytes, std::uint32_t want_width,
                              std::uint32_t want_height, const Limits& limits,
                              const std::function<bool()>& cancelled);

}  // namespace ks_library::cover::jpeg
