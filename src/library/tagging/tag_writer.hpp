#pragma once
// The tag writer: the thread "ks-tags" that carries marks, the analysed BPM
// and key, and edited fields from the library into the audio files, and the
// UI thread's side of it (the jobs it queues and how it stores each result).
//
// A file the player or a deck holds is never written: its jobs wait and are
// tried again at least every 2 s. A newer marks job of a track replaces a
// waiting one, a newer edit of a field replaces a waiting edit of that field.
// BPM and key go only into empty tag items unless the job is forced.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "library/db/db.hpp"
#include "library/db/track.hpp"
#include "library/tags/tags.hpp"

namespace ks_core::settings {
enum class KeyNotation : std::uint8_t;
struct TagSettings;
}  // namespace ks_core::settings

namespace ks_library::tagging {

using marks::Marks;
using meta::TagField;

// Write the analysed BPM (when `write_bpm`) and key (when present).
struct WriteAnalysis {
    bool write_bpm = false;
    double bpm = 0;
    std::filesystem::path path;
    std::int64_t track = 0;
    std::optional<std::uint8_t> key;  // 0-11 major, 12-23 minor
    bool force = false;
    ks_core::settings::KeyNotation notation{};
};

struct WriteMarks {
    std::filesystem::path path;
    std::int64_t track = 0;
    Marks marks;
};

struct WriteField {
    std::filesystem::path path;
    std::string text;
    std::int64_t track = 0;
    TagField field = TagField::Title;
};

using TagJob = std::variant<WriteAnalysis, WriteMarks, WriteField>;

// What a write leaves behind: the file's size and modification time (whole
// seconds since 1970; a time before it is 0).
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// Written (with the stamp, when it could be read) or failed (the error text).
struct Outcome {
    bool written = false;
    std::optional<FileStamp> stamp;
    std::string error;
    bool operator==(const Outcome&) const = default;
};

struct AnalysisDone {
    std::int64_t track = 0;
    TagState state;  // Written, FileDiffers or Failed
    std::optional<FileStamp> stamp;
    bool operator==(const AnalysisDone&) const = default;
};

struct MarksDone {
    std::int64_t track = 0;
    Marks marks;
    Outcome outcome;
    bool operator==(const MarksDone&) const = default;
};

struct FieldDone {
    std::int64_t track = 0;
    TagField field = TagField::Title;
    std::string text;
    Outcome outcome;
    bool operator==(const FieldDone&) const = default;
};

using TagResult = std::variant<AnalysisDone, MarksDone, FieldDone>;

// The tag routines the worker calls (the library's own, or a fake in tests).
class TagRoutines {
  public:
    virtual ~TagRoutines() = default;
    virtual tags::TagResult<tags::BpmKey> read_bpm_key(const std::filesystem::path& path) = 0;
    virtual tags::TagResult<void> write_bpm_key(const std::filesystem::path& path, bool write_bpm, double bpm,
                                                const std::optional<std::string>& key) = 0;
    virtual tags::TagResult<void> write_marks(const std::filesystem::path& path, const Marks& marks) = 0;
    virtual tags::TagResult<void> write_field(const std::filesystem::path& path, TagField field,
                                              const std::string& text) = 0;
    virtual std::optional<FileStamp> stamp(const std::filesystem::path& path) = 0;
};

// The library's routines: every write through a verified copy.
class FileTagRoutines final : public TagRoutines {
  public:
    tags::TagResult<tags::BpmKey> read_bpm_key(const std::filesystem::path& path) override;
    tags::TagResult<void> write_bpm_key(const std::filesystem::path& path, bool write_bpm, double bpm,
                                        const std::optional<std::string>& key) override;
    tags::TagResult<void> write_marks(const std::filesystem::path& path, const Marks& marks) override;
    tags::TagResult<void> write_field(const std::filesystem::path& path, TagField field,
                                      const std::string& text) override;
    std::optional<FileStamp> stamp(const std::filesystem::path& path) override;
};

// The worker's waiting jobs in order, with the replacement rules; each
// replacement finds the job it replaces through an index, so a backlog of
// any size is taken in linear time.
class PendingJobs {
  public:
    void push(TagJob job);
    // Takes out, in order, every job whose file is not in `in_use` (paths
    // compared component by component); the others stay.
    std::vector<TagJob> take_runnable(const std::set<std::filesystem::path>& in_use);
    std::size_t size() const { return jobs_.size(); }
    // The tracks of the jobs still waiting.
    std::set<std::int64_t> tracks() const;

  private:
    struct Key {
        std::int64_t track = 0;
        int field = -1;  // -1: the marks
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept;
    };
    std::list<TagJob> jobs_;
    std::unordered_map<Key, std::list<TagJob>::iterator, KeyHash> index_;
};

// The files the player (playing or starting) and the decks hold, published
// by the UI thread and copied by the worker.
class FilesInUse {
  public:
    std::set<std::filesystem::path> copy() const;
    // Replaces the shared set when `now` differs from the one last
    // published (`last`, which then takes its value); true when it did.
    bool publish(std::set<std::filesystem::path> now, std::set<std::filesystem::path>& last);

  private:
    mutable std::mutex mutex_;
    std::set<std::filesystem::path> paths_;
};

// The tracks whose jobs the worker holds back because the player holds their
// files, published by the worker after each pass and read by the UI thread
// (which shows that they wait).
class HeldBack {
  public:
    std::set<std::int64_t> copy() const;
    // Replaces the set; true when it changed.
    bool publish(std::set<std::int64_t> now);
    // Counts the changes of the set: a reader that saw this count before
    // has nothing new to copy.
    std::uint64_t changes() const { return changes_.load(std::memory_order_acquire); }

  private:
    mutable std::mutex mutex_;
    std::set<std::int64_t> tracks_;
    std::atomic<std::uint64_t> changes_{0};
};

// Runs one job with the routines; failures are logged.
TagResult run_job(const TagJob& job, TagRoutines& routines);

// The body of "ks-tags": waits up to `retry` for jobs, takes every job
// waiting, runs those whose files are free and sends a result for each
// (asking for a repaint after each), then publishes the tracks of the jobs
// it holds back into `held` (asking for a repaint when they changed).
// Returns once every sender is gone; jobs still held back are dropped then.
void run_tag_writer(ks_core::Receiver<TagJob>& jobs, ks_core::Sender<TagResult> results,
                    std::shared_ptr<const FilesInUse> files_in_use, std::function<void()> repaint,
                    TagRoutines& routines, std::chrono::milliseconds retry = std::chrono::seconds(2),
                    std::shared_ptr<HeldBack> held = nullptr);

// ---- the UI thread's side

// The BPM-and-key job for a loaded, analysed track: nothing when writing is
// off (unless forced), when the analysis covers only a part of the file
// (even when forced), or there is nothing to write. The BPM is written
// when the track has one and a steady grid or a tempo map.
std::optional<WriteAnalysis> analysis_job(const Track& track, bool has_tempo_map, bool force,
                                          const ks_core::settings::TagSettings& settings);

// What a result leaves for the library: the file's new stamp, the track's
// tag state, its marks written (0) or failed (2).
struct TagRecord {
    std::int64_t track = 0;
    std::optional<FileStamp> stamp;
    std::optional<TagState> tag_state;
    std::optional<std::uint8_t> marks_dirty;
    bool operator==(const TagRecord&) const = default;
};

// A result applied to the loaded track: what is left to store (none when
// nothing is) and the error notice to show, if any.
struct AppliedTagResult {
    std::optional<TagRecord> record;
    std::optional<std::string> notice;
    bool operator==(const AppliedTagResult&) const = default;
};

// Applies a result to the loaded track (its tag state, its marks settled)
// and says what the library is to store of it.
AppliedTagResult apply_tag_result(const TagResult& result, TrackMap& tracks);

// Stores the records in the library in one transaction.
db::Result<void> store_tag_records(db::Library& library, std::span<const TagRecord> records);

}  // namespace ks_library::tagging
