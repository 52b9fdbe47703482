#include "library/db/add_paths.hpp"

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "core/ui_thread.hpp"
#include "library/db/import_notes.hpp"
#include "library/utf8.hpp"

namespace ks_library {

std::pair<double, double> bpm_range(std::span<const double> t) {
    double lowest = std::numeric_limits<double>::infinity();
    double highest = 0.0;
    const std::size_t n = t.size();
    if (n < 2) return {lowest, highest};
    const std::size_t w = std::min<std::size_t>(n - 1, 4);
    for (std::size_t i = 0; i + w < n; ++i) {
        const double bpm = 60.0 * static_cast<double>(w) / (t[i + w] - t[i]);
        if (std::isnan(bpm)) continue;
        lowest = std::min(lowest, bpm);
        highest = std::max(highest, bpm);
    }
    return {lowest, highest};
}

db::Result<std::vector<TempoRange>> load_tempo_ranges(db::Library& library, std::span<const std::int64_t> ids) {
    auto with_maps = library.tracks_with_tempo_maps(ids);
    if (!with_maps) return std::unexpected(with_maps.error());
    std::vector<TempoRange> out;
    for (std::int64_t id : *with_maps) {
        auto map = library.tempo_map(id);
        if (!map) return std::unexpected(map.error());
        if (!*map) continue;
        const auto [lo, hi] = bpm_range((*map)->beats());
        out.push_back({id, static_cast<float>(lo), static_cast<float>(hi)});
    }
    return out;
}

AddedTracks add_paths_to_library(db::Library& library, std::span<const std::filesystem::path> paths,
                                 const std::optional<ImportPlace>& place) {
    AddedTracks out;
    // A stat of every file and a write transaction: never on the UI thread,
    // which hands its files to the background jobs.
    if (ks_core::ui_thread::is_ui_thread() &&
        ks_core::ui_thread::refuse("files were added to the library on the UI thread")) {
        out.error = "files are added in the background only";
        return out;
    }
    std::vector<db::FileStamp> candidates;
    candidates.reserve(paths.size());
    for (const auto& path : paths) {
        struct stat st{};
        // Following links. Only regular files become tracks: a FIFO or a device
        // would block or be read by the tag reader and the decoder.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            out.skipped.push_back(path);
            continue;
        }
        const std::int64_t mtime = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
        candidates.push_back({path.native(), static_cast<std::int64_t>(st.st_size), mtime});
    }
    if (candidates.empty()) return out;

    std::optional<std::string> note;
    const auto leave_note = [&](std::span<const std::int64_t> added) -> db::Result<void> {
        note = import_note_key();
        const ImportNote text{place->playlist_id, place->position, place->group_label,
                              std::vector<std::int64_t>(added.begin(), added.end())};
        return library.set_app_state(*note, import_note_text(text));
    };
    auto ids =
        place ? library.upsert_tracks(candidates, leave_note) : library.upsert_tracks(candidates);
    if (!ids) {
        out.error = ids.error().display();
        return out;
    }
    // The rows must come back with their ids: a caller placing ids it has no
    // track for would show rows it cannot play, so a failed read is an error.
    auto tracks = library.tracks_by_ids(*ids);
    if (!tracks) {
        out.error = tracks.error().display();
        return out;
    }
    std::unordered_set<std::int64_t> loaded;
    for (const Track& t : *tracks) loaded.insert(t.id);
    for (std::int64_t id : *ids)
        if (loaded.contains(id)) out.ids.push_back(id);
    out.tracks = std::move(*tracks);
    out.note = std::move(note);
    if (auto ranges = load_tempo_ranges(library, out.ids)) out.tempo_ranges = std::move(*ranges);
    return out;
}

}  // namespace ks_library
