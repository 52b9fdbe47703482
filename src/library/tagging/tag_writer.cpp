/*
 * Carries queued tag jobs into audio files on a worker loop and turns the results into records for
 * the library. Jobs arrive over a channel and gather in PendingJobs; those whose file is not in
 * use go through run_job, which picks a run_ function by the job's type, and that function reaches
 * the file through TagRoutines. Results travel back over a second channel to apply_tag_result,
 * which updates the loaded tracks, and store_tag_records then saves what remains. FilesInUse and
 * HeldBack are shared between the two threads, each behind its own mutex, while PendingJobs
 * belongs to the loop alone.
 */
#include "library/tagging/tag_writer.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "core/analysis.hpp"
#include "core/logging.hpp"
#include "core/read_journal.hpp"
#include "core/settings/records/ui_settings.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"
#include "library/db/db.hpp"

namespace ks_library::tagging {

namespace {

namespace fs = std::filesystem;

ks_core::logging::Logger tag_log() { return ks_core::logging::logger("kestruneplayer::tagging"); }

std::string_view field_name(TagField field) {
    // The field's value is the index, so the names must stand in the order of TagField.
    static constexpr std::string_view NAMES[] = {"Title",    "Artist",  "Album",    "AlbumArtist",
                                                 "Genre",    "Composer", "Remixer", "Label",
                                                 "Grouping", "Comment", "Year",     "TrackNo"};
    const auto i = static_cast<std::size_t>(field);
    return i < std::size(NAMES) ? NAMES[i] : "?";
}

enum class Judged : std::uint8_t { Absent, Same, Differs };

// A blank key item counts as Absent, so it may be filled. The file's text is parsed before the
// comparison, so what counts is the key it stands for, not its spelling. file_text is set only for
// Differs, for the note run_analysis builds.
Judged judge_key(const std::optional<std::string>& file_key, std::uint8_t key, std::string& file_text) {
    const std::string_view t = file_key ? ks_core::trim_white_space(*file_key) : std::string_view();
    if (t.empty()) return Judged::Absent;
    if (tags::parse_key_text(t) == key) return Judged::Same;
    file_text = std::string(t);
    return Judged::Differs;
}

Outcome outcome_of(const tags::TagResult<void>& written, TagRoutines& routines, const fs::path& path) {
    if (!written) return Outcome{false, std::nullopt, written.error().display()};
    return Outcome{true, routines.stamp(path), {}};
}

// Reads the file first and judges BPM and key apart, so one can be filled while the other is left
// alone. Suppose the file's BPM text is 120, judged to differ from the job's 128, and its key is
// empty: without force the key is written, the BPM stays, and the state is file_differs with a
// note naming 120. A read that fails ends the job before anything is written.
TagResult run_analysis(const WriteAnalysis& job, TagRoutines& routines) {
    const auto file = routines.read_bpm_key(job.path);
    if (!file) return AnalysisDone{job.track, TagState::failed(file.error().display()), std::nullopt};

    tags::BpmCompare bpm;
    if (job.write_bpm) bpm = tags::bpm_differs(file->bpm, job.bpm);
    Judged key = Judged::Absent;
    std::string file_key;
    if (job.key) key = judge_key(file->key, *job.key, file_key);

    const bool write_bpm = job.write_bpm && (bpm.kind == tags::BpmCompare::Kind::Absent || job.force);
    std::optional<std::string> key_text;
    if (job.key && (key == Judged::Absent || job.force))
        key_text = std::string(ks_core::analysis::key_name(*job.key, job.notation));

    std::optional<FileStamp> stamp;
    // With nothing to write, stamp stays empty and store_tag_records leaves the stored one as it
    // is.
    if (write_bpm || key_text) {
        const auto written = routines.write_bpm_key(job.path, write_bpm, job.bpm, key_text);
        if (!written) {
            const std::string why = written.error().display();
            tag_log().warn("could not write tags to {}: {}", job.path.string(), why);
            return AnalysisDone{job.track, TagState::failed(why), std::nullopt};
        }
        stamp = routines.stamp(job.path);
    }

    std::string note;
    if (!job.force) {
        if (job.write_bpm && bpm.kind == tags::BpmCompare::Kind::Differs)
            note = ks_core::text::tr("BPM {bpm}", {{"bpm", bpm.file_text}});
        if (job.key && key == Judged::Differs) {
            if (!note.empty()) note += ", ";
            note += ks_core::text::tr("key {key}", {{"key", file_key}});
        }
    }
    return AnalysisDone{job.track, note.empty() ? TagState::written() : TagState::file_differs(std::move(note)), stamp};
}

// The result carries the job's marks, so apply_tag_result can tell whether the track still has
// them or was changed in the meantime.
TagResult run_marks(const WriteMarks& job, TagRoutines& routines) {
    const auto written = routines.write_marks(job.path, job.marks);
    if (!written)
        tag_log().warn("could not write the rating and intensity to {}: {}", job.path.string(), written.error().display());
    return MarksDone{job.track, job.marks, outcome_of(written, routines, job.path)};
}

TagResult run_field(const WriteField& job, TagRoutines& routines) {
    const auto written = routines.write_field(job.path, job.field, job.text);
    if (!written)
        tag_log().warn("could not write {} to {}: {}", field_name(job.field), job.path.string(), written.error().display());
    return FieldDone{job.track, job.field, job.text, outcome_of(written, routines, job.path)};
}

const fs::path& path_of(const TagJob& job) {
    // The return type must be spelled out: without it the lambda would return a copy of the path
    // and the reference handed back would dangle.
    return std::visit([](const auto& j) -> const fs::path& { return j.path; }, job);
}

}  // namespace

// ---------------------------------------------------------------- routines

std::optional<FileStamp> file_stamp(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{static_cast<std::int64_t>(st.st_size), std::max<std::int64_t>(st.st_mtim.tv_sec, 0)};
}

namespace {

// Every read and write of a file goes through the read journal: TagLib
// reads the file first.
tags::TagError left_out_error() {
    return tags::TagError::tag(ks_core::text::tr(std::string(ks_core::read_journal::LEFT_OUT)));
}

}  // namespace

tags::TagResult<tags::BpmKey> FileTagRoutines::read_bpm_key(const fs::path& path) {
    // The note is a named local so that it lives until the return, spanning the whole read; the
    // refusal is checked before the file's tags are read. The three write methods below keep the
    // same order.
    const ks_core::read_journal::Note note(path);
    if (note.refused()) return std::unexpected(left_out_error());
    return tags::read_bpm_key(path);
}

tags::TagResult<void> FileTagRoutines::write_bpm_key(const fs::path& path, bool write_bpm, double bpm,
                                                     const std::optional<std::string>& key) {
    const ks_core::read_journal::Note note(path);
    if (note.refused()) return std::unexpected(left_out_error());
    return tags::save_bpm_key(path, write_bpm, bpm, key);
}

tags::TagResult<void> FileTagRoutines::write_marks(const fs::path& path, const Marks& marks) {
    const ks_core::read_journal::Note note(path);
    if (note.refused()) return std::unexpected(left_out_error());
    return marks::save_marks(path, marks);
}

tags::TagResult<void> FileTagRoutines::write_field(const fs::path& path, TagField field, const std::string& text) {
    const ks_core::read_journal::Note note(path);
    if (note.refused()) return std::unexpected(left_out_error());
    return tags::save_field(path, field, text);
}

std::optional<FileStamp> FileTagRoutines::stamp(const fs::path& path) { return file_stamp(path); }

// ---------------------------------------------------------------- pending jobs

std::size_t PendingJobs::KeyHash::operator()(const Key& k) const noexcept {
    return std::hash<std::int64_t>()(k.track) * 31 + static_cast<std::size_t>(k.field + 1);
}

// Keeps at most one marks job for a track and one job for each of its fields. The newer job goes
// to the end of the list rather than into the old one's place, so it stands behind jobs queued in
// between. Analysis jobs get no key and are never replaced.
void PendingJobs::push(TagJob job) {
    std::optional<Key> key;
    if (const auto* m = std::get_if<WriteMarks>(&job)) key = Key{m->track, -1};
    if (const auto* f = std::get_if<WriteField>(&job)) key = Key{f->track, static_cast<int>(f->field)};
    jobs_.push_back(std::move(job));
    if (!key) return;
    const auto added = std::prev(jobs_.end());
    auto [it, inserted] = index_.try_emplace(*key, added);
    // The old job is erased through its stored iterator, which stays valid because a std::list
    // doesn't move its nodes; the entry is then pointed at the new job.
    if (!inserted) {
        jobs_.erase(it->second);
        it->second = added;
    }
}

std::vector<TagJob> PendingJobs::take_runnable(const std::set<fs::path>& in_use) {
    std::vector<TagJob> out;
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        if (in_use.contains(path_of(*it))) {
            ++it;
            continue;
        }
        // The key must be built as in push, and its index entry has to go with the job: a later
        // push with the same key would otherwise erase through an iterator to a node that no
        // longer exists.
        std::optional<Key> key;
        if (const auto* m = std::get_if<WriteMarks>(&*it)) key = Key{m->track, -1};
        if (const auto* f = std::get_if<WriteField>(&*it)) key = Key{f->track, static_cast<int>(f->field)};
        if (key) index_.erase(*key);
        out.push_back(std::move(*it));
        it = jobs_.erase(it);
    }
    return out;
}

std::set<std::int64_t> PendingJobs::tracks() const {
    std::set<std::int64_t> out;
    for (const TagJob& job : jobs_) std::visit([&out](const auto& j) { out.insert(j.track); }, job);
    return out;
}

// ---------------------------------------------------------------- files in use

std::set<fs::path> FilesInUse::copy() const {
    std::lock_guard lock(mutex_);
    return paths_;
}

// last is the caller's own copy, so an unchanged set is noticed without taking the lock that
// copy() needs.
bool FilesInUse::publish(std::set<fs::path> now, std::set<fs::path>& last) {
    if (now == last) return false;
    last = now;
    std::lock_guard lock(mutex_);
    paths_ = std::move(now);
    return true;
}

std::set<std::int64_t> HeldBack::copy() const {
    std::lock_guard lock(mutex_);
    return tracks_;
}

bool HeldBack::publish(std::set<std::int64_t> now) {
    std::lock_guard lock(mutex_);
    if (now == tracks_) return false;
    tracks_ = std::move(now);
    // Raised after the set is replaced and while the lock is held; the release pairs with the
    // acquire in changes(), so a reader that sees the new count gets this set or a later one from
    // copy().
    changes_.fetch_add(1, std::memory_order_release);
    return true;
}

// ---------------------------------------------------------------- the worker

TagResult run_job(const TagJob& job, TagRoutines& routines) {
    return std::visit(
        [&](const auto& j) -> TagResult {
            using J = std::decay_t<decltype(j)>;
            if constexpr (std::is_same_v<J, WriteAnalysis>)
                return run_analysis(j, routines);
            else if constexpr (std::is_same_v<J, WriteMarks>)
                return run_marks(j, routines);
            else
                return run_field(j, routines);
        },
        job);
}

void run_tag_writer(ks_core::Receiver<TagJob>& jobs, ks_core::Sender<TagResult> results,
                    std::shared_ptr<const FilesInUse> files_in_use, std::function<void()> repaint,
                    TagRoutines& routines, std::chrono::milliseconds retry,
                    std::shared_ptr<HeldBack> held) {
    PendingJobs pending;
    for (;;) {
        std::optional<TagJob> job;
        const ks_core::RecvStatus first = jobs.recv_for(job, retry);
        // A timeout is not an end: the pass goes on with no new job, and that is how held-back
        // jobs get their next try.
        if (first == ks_core::RecvStatus::Closed) return;
        if (job) pending.push(std::move(*job));
        // Everything already waiting, so that the replacement rules see the whole backlog.
        for (;;) {
            job.reset();
            const ks_core::RecvStatus more = jobs.try_recv(job);
            // A channel found closed here only ends the gathering; the jobs collected so far still
            // get their pass before the next recv_for.
            if (more != ks_core::RecvStatus::Message) break;
            pending.push(std::move(*job));
        }
        const std::set<fs::path> in_use = files_in_use ? files_in_use->copy() : std::set<fs::path>{};
        for (const TagJob& runnable : pending.take_runnable(in_use)) {
            results.send(run_job(runnable, routines));
            if (repaint) repaint();
        }
        // publish stands before the last test of repaint, so the set is updated even when there is
        // no repaint callback.
        if (held && held->publish(pending.tracks()) && repaint) repaint();
    }
}

// ---------------------------------------------------------------- UI side

std::optional<WriteAnalysis> analysis_job(const Track& track, bool has_tempo_map, bool force,
                                          const ks_core::settings::TagSettings& settings) {
    if (!force && !settings.write) return std::nullopt;
    if (!track.analysis) return std::nullopt;
    // The analysis of a file whose audio ends early is not the song's.
    if (track.tag_state.kind == TagState::Kind::Partial) return std::nullopt;
    const TrackAnalysis& a = *track.analysis;
    const bool steady_grid = a.grid && a.grid->second > 0;
    const bool write_bpm = a.bpm && (steady_grid || has_tempo_map);
    if (!write_bpm && !a.key) return std::nullopt;
    // A track with a key but no BPM gets write_bpm false and 0.0 as a filler, which run_analysis
    // never compares with the file.
    return WriteAnalysis{write_bpm, a.bpm.value_or(0.0), track.path, track.id, a.key, force, settings.notation};
}

AppliedTagResult apply_tag_result(const TagResult& result, TrackMap& tracks) {
    auto title = [&](std::int64_t id) {
        const Track* t = tracks.get(id);
        return t ? t->display_title() : std::string();
    };

    if (const auto* done = std::get_if<AnalysisDone>(&result)) {
        tracks.set_tag_state(done->track, done->state);
        return {TagRecord{done->track, done->stamp, done->state, std::nullopt}, std::nullopt};
    }
    if (const auto* done = std::get_if<MarksDone>(&result)) {
        const Track* t = tracks.get(done->track);
        // True while the track still has the marks this job carried. If the rating went from 3 to
        // 4 while the 3 was being written, the file's new stamp is stored but marks_dirty is left
        // for the job that carries the 4.
        const bool unchanged =
            t && t->meta.rating == done->marks.rating && t->meta.intensity == done->marks.intensity;
        if (done->outcome.written) {
            TagRecord record{done->track, done->outcome.stamp, std::nullopt, std::nullopt};
            if (unchanged) {
                record.marks_dirty = 0;
                Track settled = *t;
                settled.marks_dirty = false;
                tracks.insert(std::move(settled));
            }
            if (!record.stamp && !record.marks_dirty) return {};
            return {record, std::nullopt};
        }
        if (!unchanged) return {};  // a newer job settles them
        return {TagRecord{done->track, std::nullopt, std::nullopt, std::uint8_t{2}},
                ks_core::text::tr("Couldn't write the rating and intensity into “{title}”: {why}. KestrunePlayer "
                                  "keeps them in its library.",
                                  {{"title", title(done->track)}, {"why", done->outcome.error}})};
    }
    const auto& done = std::get<FieldDone>(result);
    if (done.outcome.written) {
        if (!done.outcome.stamp) return {};
        return {TagRecord{done.track, done.outcome.stamp, std::nullopt, std::nullopt}, std::nullopt};
    }
    const Track* t = tracks.get(done.track);
    // A notice about text that has since been replaced, or about a track no longer loaded, would
    // be out of date, so neither gets one.
    if (!t || t->meta.field_text(done.field) != done.text) return {};
    return {std::nullopt,
            ks_core::text::tr("Couldn't write the change into “{title}”: {why}. KestrunePlayer keeps it in its library.",
                              {{"title", title(done.track)}, {"why", done.outcome.error}})};
}

db::Result<void> store_tag_records(db::Library& library, std::span<const TagRecord> records) {
    return library.transaction([&]() -> db::Result<void> {
        for (const TagRecord& r : records) {
            // An empty optional leaves that value in the library as it is. The first call that
            // fails ends the loop, and its error goes to transaction.
            if (r.stamp)
                if (auto done = library.set_file_stamp(r.track, r.stamp->size, r.stamp->mtime); !done) return done;
            if (r.tag_state)
                if (auto done = library.set_tag_state(r.track, *r.tag_state); !done) return done;
            if (r.marks_dirty) {
                auto done = *r.marks_dirty == 0 ? library.set_marks_written(r.track)
                                                : library.set_marks_write_failed(r.track);
                if (!done) return done;
            }
        }
        return {};
    });
}

}  // namespace ks_library::tagging
