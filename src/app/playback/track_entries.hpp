#pragma once
// The library tracks of a playlist's rows.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "library/db/track.hpp"

namespace kestruneplayer {

// The track ids of the first `limit` rows that are library tracks, in row
// order; label rows are passed over.
std::vector<std::int64_t> collect_track_entries(
    std::size_t limit, std::span<const ks_library::playlist::PlaylistEntry> entries);

}  // namespace kestruneplayer
