/*
 * Changes marks in the loaded tracks and carries the result on to the library and the tag writer.
 * The setters return a record of each real change; that list is then stored, and after that queued
 * as jobs. Rating and intensity travel together at every step, so changing one carries the other
 * along as it was.
 */
#include "library/tagging/mark_changes.hpp"

namespace ks_library::tagging {

namespace {

// Changes one mark of each listed track with `change`, which gives the new
// marks or none when the track's mark already has the value.
template <class Change>
std::vector<MarkChange> change_marks(TrackMap& tracks, std::span<const std::int64_t> ids, Change change) {
    std::vector<MarkChange> changes;
    for (const std::int64_t id : ids) {
        const Track* track = tracks.get(id);
        // Ids that are not loaded are passed over. An id listed twice gives one change, as the
        // second pass finds the value already set.
        if (!track) continue;
        const Marks before{track->meta.rating, track->meta.intensity};
        const std::optional<Marks> marks = change(before);
        if (!marks) continue;
        // Recorded before the insert below, while `track` still shows the old marks and the old
        // waiting flag.
        changes.push_back(MarkChange{id, track->path, before, track->marks_dirty, *marks});
        // The map's tracks are read through a const pointer, so the change is made on a copy that
        // is then inserted.
        Track changed_track = *track;
        changed_track.meta.rating = marks->rating;
        changed_track.meta.intensity = marks->intensity;
        changed_track.marks_dirty = true;
        tracks.insert(std::move(changed_track));
    }
    return changes;
}

}  // namespace

std::vector<MarkChange> set_rating(TrackMap& tracks, std::span<const std::int64_t> ids,
                                   std::optional<std::uint8_t> rating) {
    return change_marks(tracks, ids, [&](Marks m) -> std::optional<Marks> {
        // No rating equals no rating, so clearing an unrated track changes nothing; a rating of 0
        // is a value and differs from none.
        if (m.rating == rating) return std::nullopt;
        m.rating = rating;
        return m;
    });
}

std::vector<MarkChange> set_intensity(TrackMap& tracks, std::span<const std::int64_t> ids,
                                      std::optional<std::int8_t> intensity) {
    return change_marks(tracks, ids, [&](Marks m) -> std::optional<Marks> {
        if (m.intensity == intensity) return std::nullopt;
        m.intensity = intensity;
        return m;
    });
}

db::Result<void> store_mark_changes(db::Library& library, std::span<const MarkChange> changes) {
    std::vector<db::MarksChange> rows;
    rows.reserve(changes.size());
    for (const MarkChange& c : changes) rows.push_back({c.id, c.after.rating, c.after.intensity});
    return library.set_marks_of(rows);
}

void queue_mark_writes(std::span<const MarkChange> changes, ks_core::Sender<TagJob>& jobs) {
    // A failed send is ignored: the library holds the marks as waiting, and the start-up list
    // queues them again.
    for (const MarkChange& c : changes) (void)jobs.send(WriteMarks{c.path, c.id, c.after});
}

void queue_unwritten_marks(std::span<const db::MarksRow> rows, ks_core::Sender<TagJob>& jobs) {
    for (const db::MarksRow& row : rows) (void)jobs.send(WriteMarks{row.path, row.id, Marks{row.rating, row.intensity}});
}

}  // namespace ks_library::tagging
