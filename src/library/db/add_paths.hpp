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
};

// Stamps each regular file, adds or refreshes them in one transaction and reads
// the rows back. Never fails as a whole: failures are in the result.
AddedTracks add_paths_to_library(db::Library& library, std::span<const std::filesystem::path> paths);

// The tempo range of each of these tracks that has a usable tempo map.
db::Result<std::vector<TempoRange>> load_tempo_ranges(db::Library& library, std::span<const std::int64_t> ids);

// Slowest and fastest tempo over windows of min(n - 1, 4) beat intervals.
std::pair<double, double> bpm_range(std::span<const double> beats);

}  // namespace ks_library
