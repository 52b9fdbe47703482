#pragma once
// The stem tools on the UI thread: the job queue run one job at a time, the
// stem tools' channel (install reports, job events, the scanned index), the
// tool state, the stem-set index and what a finished job files.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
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
using StemMessage = std::variant<InstallReport, JobMessage, StemIndex>;

// The stem tools' state, owned by the UI thread.
struct StemsSide {
    StemsSide();
    StemsSide(const StemsSide&) = delete;
    StemsSide& operator=(const StemsSide&) = delete;
    // Cancels the running job and waits (within a bound) for the threads.
    ~StemsSide();

    StemToolState tool = ToolMissing{};
    bool install_worker = false;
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
    StemWaveCache waves;
    // "ks-demucs", "ks-stems-scan" and the "stem-wave" workers.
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
};

// Claims a folder for the track when it has no readable manifest: the
// folder's stems.json names the track, with no stems yet. A failure is left
// to the next writer.
void claim_folder(const std::filesystem::path& folder, const std::filesystem::path& track);
// The folders of the queued and running jobs of tracks other than `track`.
std::vector<std::filesystem::path> held_folders(const StemsSide& side, const std::filesystem::path& track);

// Adds a Queued job for a track; its id.
std::uint64_t add_job(StemsSide& side, std::string title, std::filesystem::path track, std::filesystem::path folder,
                      const ks_core::settings::StemSettings& settings, StemJobKind kind);
// Asks the running job to stop (its thread ends it Cancelled).
void cancel_job(StemsSide& side, std::uint64_t id);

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
