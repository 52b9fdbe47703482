#pragma once
// One stem job's work, on its own thread ("ks-demucs"): the track decoded to
// a work WAV, the private Python started with the runner, the runner's lines
// read and turned into job events, its end turned into the job's result.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/settings/records/ui_settings.hpp"

namespace ks_platform::process {
class Children;
}

namespace kestruneplayer::stems {

enum class StemJobKind : std::uint8_t { Separate, ToMidi, ToLyrics };

// What a job made: the files in the order the runner reported them.
struct StemJobOutput {
    std::vector<std::filesystem::path> stems;
    std::vector<std::filesystem::path> midi;
    std::vector<std::filesystem::path> lyrics;
    bool operator==(const StemJobOutput&) const = default;
};

namespace job_event {
struct Stage {
    std::string text;
    bool operator==(const Stage&) const = default;
};
struct Device {
    std::string text;
    bool operator==(const Device&) const = default;
};
struct Progress {
    float fraction = 0.0f;
    bool operator==(const Progress&) const = default;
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
}  // namespace job_event

// Only Done, Failed and Cancelled end a job.
using StemJobEvent = std::variant<job_event::Stage, job_event::Device, job_event::Progress, job_event::Done,
                                  job_event::Failed, job_event::Cancelled>;

// Sends one event of the job to the UI thread and asks for a repaint.
using EventSink = std::function<void(StemJobEvent)>;

// How the private Python is started.
struct RunnerCommand {
    std::filesystem::path program;
    std::filesystem::path folder;  // working folder: the tool folder
    std::vector<std::string> env;
    std::filesystem::path script;  // runner.py
};

// What a job hands to its thread.
struct JobSpec {
    std::uint64_t id = 0;
    std::string title;
    std::filesystem::path track;
    std::filesystem::path folder;  // the track's stems folder
    ks_core::settings::StemSettings settings;
    StemJobKind kind = StemJobKind::Separate;
    std::string out_name;
    std::filesystem::path work_wav;
    RunnerCommand command;
};

// The safe base name of a job's files: the track's file name without its
// extension; a ToLyrics job on a stem file leaves its " (Stem)" part out.
std::string out_name(const std::filesystem::path& track, StemJobKind kind);

// The runner's arguments after the script's path.
std::vector<std::string> runner_arguments(const JobSpec& job);

// "Demucs stopped ({status})", with "exit code: N" (or 0x… for a negative
// code) or "signal: N" for a status of 128 plus a signal.
std::string stopped_text(int status);
// A runner stage text as the program shows it.
std::string stage_text(std::string_view text);

// One runner's lines: events become job events, other lines are kept
// (the last 30) for the failure text.
class LineHandler {
  public:
    // Files the runner reports are taken only directly inside `folder`.
    LineHandler(EventSink sink, std::filesystem::path folder) : sink_(std::move(sink)), folder_(std::move(folder)) {}
    void on_runner_line(std::string_view line, bool from_stderr);

    bool done() const { return done_; }
    const std::string& last_error() const { return last_error_; }
    const std::deque<std::string>& kept() const { return kept_; }
    StemJobOutput take_output() { return std::move(output_); }
    // The text of a failed run: the last error event, else the last kept
    // line that is not blank, else stopped_text.
    std::string failure_text(int status) const;

  private:
    EventSink sink_;
    std::filesystem::path folder_;
    std::uint32_t runs_ = 0;
    StemJobOutput output_;
    std::string last_error_;
    bool done_ = false;
    std::deque<std::string> kept_;
};

inline constexpr std::size_t KEPT_LINES = 30;
inline constexpr std::size_t DECODE_BLOCK = 65536;
// How often a job looks at its cancel flag while the runner works.
inline constexpr std::chrono::milliseconds CANCEL_CHECK{50};
// After a kill the runner's pipes and end are waited for this long at most.
inline constexpr std::chrono::milliseconds KILL_WAIT{5000};

// The work of one job: the output, or the job's failure text ("cancelled"
// when it was cancelled).
std::expected<StemJobOutput, std::string> run_job(const JobSpec& job, const std::atomic<bool>& cancel,
                                                  const EventSink& sink, ks_platform::process::Children& children);

// The body of "ks-demucs": the first stage, run_job, the work WAV removed,
// the last event.
void job_thread(const JobSpec& job, const std::shared_ptr<std::atomic<bool>>& cancel, const EventSink& sink,
                ks_platform::process::Children& children);

}  // namespace kestruneplayer::stems
