#pragma once
// Setting the rating or the intensity of a list of tracks: the loaded tracks
// take the new marks at once (waiting to be written into their files), and
// the changes made are handed back for the library (one transaction for all
// of them) and, once it holds them, the tag writer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "core/channel.hpp"
#include "library/db/db.hpp"
#include "library/tagging/tag_writer.hpp"

namespace ks_library::tagging {

// One loaded track's marks changed: what they were, with whether they then
// waited to be written into the file, and what they are now.
struct MarkChange {
    std::int64_t id = 0;
    std::filesystem::path path;
    Marks before;
    bool dirty_before = false;
    Marks after;
    bool operator==(const MarkChange&) const = default;
};

// The changes of every loaded, listed track whose mark changes (none: the
// caller has nothing to rebuild or store).
std::vector<MarkChange> set_rating(TrackMap& tracks, std::span<const std::int64_t> ids,
                                   std::optional<std::uint8_t> rating);
std::vector<MarkChange> set_intensity(TrackMap& tracks, std::span<const std::int64_t> ids,
                                      std::optional<std::int8_t> intensity);

// Stores the new marks of the changes, waiting to be written into the
// files, in one transaction.
db::Result<void> store_mark_changes(db::Library& library, std::span<const MarkChange> changes);

// The marks job of each change.
void queue_mark_writes(std::span<const MarkChange> changes, ks_core::Sender<TagJob>& jobs);

// The marks jobs of the start-up list of tracks whose marks still wait.
void queue_unwritten_marks(std::span<const db::MarksRow> rows, ks_core::Sender<TagJob>& jobs);

}  // namespace ks_library::tagging
