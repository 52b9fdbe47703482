#pragma once
// Setting the rating or the intensity of a list of tracks: the loaded track,
// the library row (its marks waiting to be written) and a marks job for the
// tag writer, for every loaded track whose mark changes.

#include <cstdint>
#include <optional>
#include <span>

#include "core/channel.hpp"
#include "library/tagging/tag_writer.hpp"

namespace ks_library::tagging {

// Both give whether any track changed (the caller then rebuilds the rows
// that show marks). A failure to store the marks is logged; the loaded
// track and the job keep the new marks all the same.
bool set_rating(TrackMap& tracks, db::Library& library, ks_core::Sender<TagJob>& jobs,
                std::span<const std::int64_t> ids, std::optional<std::uint8_t> rating);
bool set_intensity(TrackMap& tracks, db::Library& library, ks_core::Sender<TagJob>& jobs,
                   std::span<const std::int64_t> ids, std::optional<std::int8_t> intensity);

// The marks jobs of the start-up list of tracks whose marks still wait.
void queue_unwritten_marks(std::span<const db::MarksRow> rows, ks_core::Sender<TagJob>& jobs);

}  // namespace ks_library::tagging
