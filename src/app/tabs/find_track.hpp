#pragma once
// Finding a loaded track in the playlist tabs by a piece of its path (the
// developer switch that starts a stem separation names its track so).

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "app/tabs/tab.hpp"
#include "library/db/track.hpp"

namespace kestruneplayer {

// A row of a tab.
struct TabRow {
    std::size_t tab = 0;
    std::size_t row = 0;
    bool operator==(const TabRow&) const = default;
};

// The first row, tabs and rows in order, whose library track is loaded and
// whose path, lower-cased, contains `lower_text` (given in lower case); label
// rows and tracks that are not loaded are passed over. None when no row has it.
std::optional<TabRow> find_track_by_path_text(std::string_view lower_text,
                                              const ks_library::TrackMap& tracks,
                                              std::span<const tabs::PlaylistTab> tabs);

}  // namespace kestruneplayer
