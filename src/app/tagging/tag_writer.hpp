#pragma once
// The tag writer "ks-tags" as the application holds it: the job queue the
// marks, the analysis and the tag editing send on, the results the pump
// applies, and the set of files the player holds (which the writer never
// touches); then the pump's step and the operations that queue the jobs.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <system_error>

#include "app/playback/playlists.hpp"
#include "app/writes/library_writes.hpp"
#include "core/channel.hpp"
#include "core/worker.hpp"
#include "library/tagging/tag_writer.hpp"

namespace ks_core::settings {
struct TagSettings;
}

namespace kestruneplayer::tagging {

using ks_library::tagging::TagJob;
using ks_library::tagging::TagResult;

class TagWriter {
  public:
    // Starts "ks-tags" with `routines` (the library's own when none); the
    // system's error when the thread cannot be created.
    static std::expected<TagWriter, std::system_error> start(
        std::function<void()> repaint,
        std::unique_ptr<ks_library::tagging::TagRoutines> routines = nullptr);

    // Without a thread: jobs are dropped and no result comes.
    TagWriter();
    TagWriter(TagWriter&&) noexcept = default;
    TagWriter& operator=(TagWriter&& other) noexcept;
    ~TagWriter() { close(); }

    ks_core::Sender<TagJob>& jobs() { return jobs_; }
    ks_core::Receiver<TagResult>& results() { return results_; }
    const std::shared_ptr<ks_library::tagging::FilesInUse>& files_in_use() const { return files_; }
    // The files last handed to the writer.
    std::set<std::filesystem::path>& published() { return published_; }
    // The tracks whose jobs the writer holds back (the player holds their
    // files), as the pump last read them.
    const std::set<std::int64_t>& waiting() const { return waiting_; }
    // Reads what the writer holds back now; true when it changed.
    bool read_waiting();

    // Closes the queue and waits for the writer, which ends when it next
    // waits for a job (after the pass in hand). Jobs held back are dropped:
    // the next start queues their marks and tags again.
    void close();

  private:
    ks_core::Sender<TagJob> jobs_;
    ks_core::Receiver<TagResult> results_;
    std::shared_ptr<ks_library::tagging::FilesInUse> files_ =
        std::make_shared<ks_library::tagging::FilesInUse>();
    std::set<std::filesystem::path> published_;
    std::shared_ptr<ks_library::tagging::HeldBack> held_ =
        std::make_shared<ks_library::tagging::HeldBack>();
    std::set<std::int64_t> waiting_;
    // The held-back set's change count when it was last read.
    std::uint64_t held_seen_ = 0;
    ks_core::Worker<int> worker_;
};

// What the tag writer's steps and the marks use of the rest of the program,
// read and changed at the moment of each call.
struct TagPorts {
    TagWriter& writer;
    ks_library::TrackMap& tracks;
    // The loaded tracks' writes on their way to the library, and its writer.
    writes::TrackWrites& pending;
    writes::LibraryWriter& library;
    // The tabs, once the library has loaded them: the player's rows, and the
    // rows they cache.
    std::optional<playback::Playlists>& playlists;
    // The tracks loaded in the four DJ decks.
    std::array<std::optional<std::int64_t>, 4> deck_tracks{};
    // The tracks whose tempo map the library holds.
    const playback::TempoRanges& tempo_ranges;
    const ks_core::settings::TagSettings& settings;
    std::function<void(std::string)> error_notice;
};

// The files being played: the player's current and queued next track, and
// the tracks loaded in the DJ decks.
std::set<std::filesystem::path> files_in_use_now(
    const std::optional<playback::Playlists>& playlists, const ks_library::TrackMap& tracks,
    std::span<const std::optional<std::int64_t>> deck_tracks = {});

// The pump's step: hands the writer the files in use when they changed,
// then stores every waiting result (library, loaded track, failure notices)
// and rebuilds the tabs' rows when any came. The number of results applied.
std::size_t take_tag_results(const TagPorts& ports);

}  // namespace kestruneplayer::tagging

namespace kestruneplayer::marks {

// Set or clear the rating (1 to 5) or intensity of the listed tracks: the
// loaded track, the library and a write into the file for each that changes.
void set_rating(const tagging::TagPorts& ports, std::span<const std::int64_t> ids,
                std::optional<std::uint8_t> rating);
void set_intensity(const tagging::TagPorts& ports, std::span<const std::int64_t> ids,
                   std::optional<std::int8_t> intensity);

// The BPM-and-key write of an analysed, loaded track: unless forced, only
// when the tag settings write into files.
void queue_write(const tagging::TagPorts& ports, std::int64_t track, bool force);

// The configured intensity levels name the levels in every view (their
// colours are the UI's: ui::theme::set_intensity_colours).
void apply_intensity_levels(const tagging::TagPorts& ports);

}  // namespace kestruneplayer::marks
