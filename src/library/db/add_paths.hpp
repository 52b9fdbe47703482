#pragma once
// Turning outside paths into library tracks in one go.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "library/db/db.hpp"

namespace ks_library {

struct TempoRange {
    std::int64_t track_id = 0;
    float lowest = 0.0f;   // beats per minute
    float highest = 0.0f;
    bool operator==(const TempoRange&) const = default;
};

struct AddedTracks {
    std::vector<std::int64_t> ids;  // per added path, in input order (a repeated path repeats its id)
    std::vector<Track> tracks;      // the rows of `ids`
    std::vector<std::filesystem::path> skipped;
    std::vector<TempoRange> tempo_ranges;
    std::optional<std::string> error;  // the library error's text when nothing could be added
    // The key of the import note written with the tracks (import_notes.hpp),
    // which the snapshot of the tab holding them removes.
    std::optional<std::string> note;
};

// Where the tracks of an import go: a place in a playlist, or (no position)
// its end after a label row.
struct ImportPlace {
    std::int64_t playlist_id = 0;
    std::optional<std::size_t> position;
    std::string group_label;
};

// Stamps each regular file, adds or refreshes them in one transaction and reads
// the rows back. Never fails as a whole: failures are in the result. With a
// place, the same transaction leaves the import's note. Not for the UI
// thread (see core/ui_thread.hpp): there it is logged and, under strict
// checks, refused with an error.
AddedTracks add_paths_to_library(db::Library& library, std::span<const std::filesystem::path> paths,
                                 const std::optional<ImportPlace>& place = std::nullopt);

// The tempo range of each of these tracks that has a usable tempo map.
db::Result<std::vector<TempoRange>> load_tempo_ranges(db::Library& library, std::span<const std::int64_t> ids);

// Slowest and fastest tempo over windows of min(n - 1, 4) beat intervals.
std::pair<double, double> bpm_range(std::span<const double> beats);

}  // namespace ks_library
