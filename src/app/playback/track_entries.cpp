/*
 * Walks the rows once and stops at the limit, so label rows use up none of it and a limit of 0
 * gives an empty result.
 */
#include "app/playback/track_entries.hpp"

#include <variant>

namespace kestruneplayer {

std::vector<std::int64_t> collect_track_entries(
    std::size_t limit, std::span<const ks_library::playlist::PlaylistEntry> entries) {
    std::vector<std::int64_t> ids;
    for (const auto& entry : entries) {
        if (ids.size() >= limit) break;
        if (const auto* track = std::get_if<ks_library::EntryData::LibraryTrack>(&entry.data.value))
            ids.push_back(track->track_id);
    }
    return ids;
}

}  // namespace kestruneplayer
