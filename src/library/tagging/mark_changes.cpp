#include "library/tagging/mark_changes.hpp"

#include "core/logging.hpp"
#include "library/db/db.hpp"

namespace ks_library::tagging {

namespace {

// Changes one mark of each listed track with `change`, which gives the new
// marks or none when the track's mark already has the value.
template <class Change>
bool change_marks(TrackMap& tracks, db::Library& library, ks_core::Sender<TagJob>& jobs,
                  std::span<const std::int64_t> ids, Change change) {
    bool changed = false;
    for (const std::int64_t id : ids) {
        const Track* track = tracks.get(id);
        if (!track) continue;
        const std::optional<Marks> marks = change(Marks{track->meta.rating, track->meta.intensity});
        if (!marks) continue;
        const std::filesystem::path path = track->path;
        Track changed_track = *track;
        changed_track.meta.rating = marks->rating;
        changed_track.meta.intensity = marks->intensity;
        changed_track.marks_dirty = true;
        tracks.insert(std::move(changed_track));
        if (auto stored = library.set_marks(id, marks->rating, marks->intensity); !stored)
            ks_core::logging::logger("kestruneplayer::marks").warn("storing the marks failed: {}", stored.error().display());
        (void)jobs.send(WriteMarks{path, id, *marks});
        changed = true;
    }
    return changed;
}

}  // namespace

bool set_rating(TrackMap& tracks, db::Library& library, ks_core::Sender<TagJob>& jobs,
                std::span<const std::int64_t> ids, std::optional<std::uint8_t> rating) {
    return change_marks(tracks, library, jobs, ids, [&](Marks m) -> std::optional<Marks> {
        if (m.rating == rating) return std::nullopt;
        m.rating = rating;
        return m;
    });
}

bool set_intensity(TrackMap& tracks, db::Library& library, ks_core::Sender<TagJob>& jobs,
                   std::span<const std::int64_t> ids, std::optional<std::int8_t> intensity) {
    return change_marks(tracks, library, jobs, ids, [&](Marks m) -> std::optional<Marks> {
        if (m.intensity == intensity) return std::nullopt;
        m.intensity = intensity;
        return m;
    });
}

void queue_unwritten_marks(std::span<const db::MarksRow> rows, ks_core::Sender<TagJob>& jobs) {
    for (const db::MarksRow& row : rows) (void)jobs.send(WriteMarks{row.path, row.id, Marks{row.rating, row.intensity}});
}

}  // namespace ks_library::tagging
