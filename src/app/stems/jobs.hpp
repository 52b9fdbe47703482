#pragma once
// The stem tools on the UI thread: the job queue run one job at a time, the
// stem tools' channel (install reports, job events, the scanned index), the
// tool state, the stem-set index and what a finished job files.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/stems/mix.hpp"
#include "app/stems/run.hpp"
#include "app/stems/sets.hpp"
#include "app/stems/tools.hpp"
#include "app/stems/waves.hpp"
#include "core/channel.hpp"
#include "core/settings/records/ui_settings.hpp"
#include "platform/threads/thread_set.hpp"

namespace ks_platform::process {
class Children;
}

namespace kestruneplayer::stems {

namespace job_state {
struct Queued {
    bool operator==(const Queued&) const = default;
};
struct Running {
    std::string text;
    std::string detail;  // the device the runner reported
    bool has_progress = false;
    float progress = 0.0f;
    bool operator==(const Running&) const = default;
};
struct Done {
    StemJobOutput output;
    bool operator==(const Done&) const = default;
};
struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
};
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
}  // namespace job_state
using StemJobState =
    std::variant<job_state::Queued, job_state::Running, job_state::Done, job_state::Failed, job_state::Cancelled>;

struct StemJob {
    std::string title;
    std::filesystem::path track;
    // The library track the job is for (none for a file outside it): the
    // way back to its result.
    std::optional<std::int64_t> track_id;
    std::filesystem::path folder;  // the track's stems folder
    ks_core::settings::StemSettings settings;
    StemJobState state = job_state::Queued{};
    float seconds = 0.0f;
    std::optional<std::chrono::steady_clock::time_point> started;
    std::uint64_t id = 0;
    StemJobKind kind = StemJobKind::Separate;
};

struct JobMessage {
    std::uint64_t id = 0;
    StemJobEvent event;
};

// A track to make a job for, as the UI thread knows it.
struct TrackToQueue {
    std::optional<std::int64_t> id;
    std::string title;
    std::filesystem::path path;
};

// Tracks to queue, with the settings as they were when asked; their stems
// folders are claimed under `base` (the stems root) on a worker.
struct QueueRequest {
    std::vector<TrackToQueue> tracks;
    ks_core::settings::StemSettings settings;
    StemJobKind kind = StemJobKind::Separate;
    std::filesystem::path base;
};

// What the worker of one request found: each track's folder, made and
// claimed for it, and the texts of the tracks it could give none.
struct Claimed {
    struct Claim {
        TrackToQueue track;
        std::filesystem::path folder;
    };
    std::vector<Claim> claims;
    std::vector<std::string> errors;
    ks_core::settings::StemSettings settings;
    StemJobKind kind = StemJobKind::Separate;
};

// The tool state as a look at the tool folder found it.
struct Refreshed {
    StemToolState state;
};

using StemMessage = std::variant<InstallReport, JobMessage, StemIndex, Claimed, Refreshed>;

// The stem tools' state, owned by the UI thread.
struct StemsSide {
    StemsSide();
    StemsSide(const StemsSide&) = delete;
    StemsSide& operator=(const StemsSide&) = delete;
    // Cancels the running job and waits (within a bound) for the threads.
    ~StemsSide();

    StemToolState tool = ToolMissing{};
    bool install_worker = false;
    // The Stems window is shown.
    bool window_open = false;
    // A look at the tool folder is on its way (no job starts meanwhile),
    // and another is wanted after it.
    bool refreshing = false;
    bool refresh_again = false;
    // Queue requests waiting for their folders, the first one's worker at
    // work: one at a time, so that each knows the folders the jobs before
    // it hold.
    std::deque<QueueRequest> queue_requests;
    bool claiming = false;
    // Jobs were queued: once the tool state is known, a notice says when
    // they wait for tools that are missing.
    bool tell_if_missing = false;
    std::vector<StemJob> jobs;
    std::uint64_t next_id = 1;
    // The running job: a job runs exactly while its cancel flag is held.
    std::optional<std::uint64_t> running_id;
    std::shared_ptr<std::atomic<bool>> running_cancel;
    ks_core::Sender<StemMessage> sender;
    ks_core::Receiver<StemMessage> receiver;
    StemIndex index;
    // Marks for the pump: reload the current track's MIDI parts and lyrics.
    bool reload_parts = false;
    bool reload_lyrics = false;
    // The player's stems and their mix.
    PlayerStems player;
    // Asked for at start (KS_DEV_OPEN "stems-play"): the current track is to
    // play as its stems once the engine plays it and its whole set is known.
    bool play_request = false;
    StemWaveCache waves;
    // "ks-demucs", "ks-stems-scan", "ks-stems-claim", "ks-stems-check" and
    // the "stem-wave" workers.
    ks_platform::threads::ThreadSet threads;
};

// What the tool pump reaches of the rest of the program.
struct StemsPorts {
    StemsSide& side;
    std::filesystem::path tool;  // the tool folder
    ks_platform::process::Children& children;
    std::function<void(std::string)> toast;
    std::function<void()> repaint;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    // Starts the job's thread; false when it cannot start (tests give their own).
    std::function<bool(std::move_only_function<void()>)> spawn;
    // Error notices (the queue's folders that could not be found).
    std::function<void(std::string)> error_toast = [](std::string) {};
};

// Claims a folder for the track when it has no readable manifest: the
// folder's stems.json names the track, with no stems yet. A failure is left
// to the next writer.
void claim_folder(const std::filesystem::path& folder, const std::filesystem::path& track);

// Adds a Queued job for a track; its id.
std::uint64_t add_job(StemsSide& side, std::string title, std::filesystem::path track, std::filesystem::path folder,
                      const ks_core::settings::StemSettings& settings, StemJobKind kind,
                      std::optional<std::int64_t> track_id = std::nullopt);

// Queues jobs for the request's tracks: their folders are looked for,
// made and claimed on a worker ("ks-stems-claim", one request at a time),
// and the jobs join the queue when the tool pump takes its answer. Nothing
// here touches the disk.
void queue_jobs(StemsPorts& ports, QueueRequest request);
// The folders the worker gives the tracks of a request, each one made and
// claimed: `held` are the folders of the jobs queued or running, with their
// tracks (another track's folder is never given out).
Claimed claim_folders(QueueRequest request,
                      std::vector<std::pair<std::filesystem::path, std::filesystem::path>> held);

// Reads the tool state again from the tool folder on a worker
// ("ks-stems-check"), after writing runner.py there for the set-up's
// check; the tool pump takes the answer. Nothing while an install runs;
// no job starts until the answer is in.
void request_refresh(StemsPorts& ports);
// Asks the running job to stop (its thread ends it Cancelled); a job that
// waits (for its turn or for the tools) becomes Cancelled at once and never
// starts.
void cancel_job(StemsSide& side, std::uint64_t id);
// Takes a job that waits, or that has ended, out of the list; a running job
// stays (it is stopped first). True when it was taken out.
bool remove_job(StemsSide& side, std::uint64_t id);

// The tool pump: every waiting message handled in arrival order, then the
// next Queued job started when none runs and the tools are ready. `first`
// is a message taken from the side's receiver before, handled first.
void run_stem_tools(StemsPorts& ports, std::optional<StemMessage> first = std::nullopt);
// Whether the tool pump would start no job now: one runs, the tools are
// not ready, or no job is queued.
bool no_job_to_start(const StemsSide& side);

// One job event applied; a finished job files its results and frees the
// running slot (the tool pump then starts the next job).
void apply_job_event(StemsPorts& ports, std::uint64_t id, StemJobEvent event);

// The MIDI files of a stems folder gathered into its parts file
// ("<folder> - MIDI parts.mid"), the parts file's own first.
std::expected<std::filesystem::path, std::string> gather_midi(const std::filesystem::path& folder);

// Starts "ks-stems-scan" over the stems root; its index arrives as a Sets
// message; false when the thread could not start.
bool start_stems_scan(StemsSide& side, const std::filesystem::path& root, std::function<void()> repaint);

}  // namespace kestruneplayer::stems
