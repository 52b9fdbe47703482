#include "app/tabs/find_track.hpp"

#include <string>
#include <variant>

#include "core/text_case.hpp"
#include "core/utf8.hpp"

namespace kestruneplayer {

std::optional<TabRow> find_track_by_path_text(std::string_view lower_text,
                                              const ks_library::TrackMap& tracks,
                                              std::span<const tabs::PlaylistTab> tabs) {
    for (std::size_t t = 0; t < tabs.size(); ++t) {
        const auto& entries = tabs[t].playlist.entries;
        for (std::size_t r = 0; r < entries.size(); ++r) {
            const auto* ref =
                std::get_if<ks_library::EntryData::LibraryTrack>(&entries[r].data.value);
            if (ref == nullptr) continue;
            const ks_library::Track* track = tracks.get(ref->track_id);
            if (track == nullptr) continue;
            // A search by a piece of the name, not a comparison of paths:
            // letter case is set aside as the switch's text has none.
            const std::string text = ks_core::lower_case(ks_core::lossy_utf8(track->path.native()));
            if (text.find(lower_text) != std::string::npos) return TabRow{t, r};
        }
    }
    return std::nullopt;
}

}  // namespace kestruneplayer
