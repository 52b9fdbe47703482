#pragma once
// Saving the settings: the UI thread hands a copy of the whole record to
// the settings writer "ks-settings", which writes only the newest copy it
// holds and sends back what became of it. Without a writer (it did not
// start, or its thread has ended) the UI thread writes the file itself. The
// UI thread follows the outcomes (SaveState): a save that failed stays due
// and is tried again, and Apply in the settings window says how its save went.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/workers/worker_thread.hpp"
#include "core/channel.hpp"
#include "core/settings/settings.hpp"
#include "core/settings/storage/storage.hpp"

namespace kestruneplayer::settings_save {

using ks_core::settings::Settings;
using ks_core::settings::SettingsError;

using Clock = std::chrono::steady_clock;

// A failed save that a later try may get past (a full disk) is tried again
// this long after it failed, until one goes through.
inline constexpr std::chrono::seconds RETRY_EVERY{10};

// Which copy a save is: its number in the run, and whether it is the retry
// of a save that failed rather than the save of a change.
struct SaveMark {
    std::uint64_t serial = 0;
    bool again = false;
};

// One copy of the settings on its way to the file.
struct SaveRequest {
    Settings settings;
    std::filesystem::path path;
    SaveMark mark;
};

// What became of a write: the mark of the copy written (the newest of those
// queued), and the failure's text when it failed.
struct SaveOutcome {
    SaveMark mark;
    std::optional<std::string> failure;
    // The failure is to be shown (a Locked file is shown once a run).
    bool report = false;
    // A later try may get past the failure: every failure but a Locked file,
    // which stays as it is until the next start.
    bool retry = false;
};

// The record as the settings file keeps it: what the program brings back
// by itself when it starts left out (the rack made compact, the bot's
// unchanged system text as a blank). Reading the file gives the same
// program back.
void for_file(Settings& settings);

// Writes the settings file (for_file, then ks_core::settings::save) unless a
// test gives its own.
using SaveFn = std::function<std::expected<void, SettingsError>(const Settings&,
                                                                const std::filesystem::path&)>;

// The writer's handle: snapshots in, outcomes out, and the flag that marks a
// Locked failure as already reported (shared with the thread).
using SettingsWriter = WorkerThread<SaveRequest, SaveOutcome>;

inline constexpr const char* LOG_TARGET = "kestruneplayer::settings_save";

// Whether a failed save is reported: a Locked failure only the first time in
// the run (whichever thread meets it first), the others every time. Logs a
// warning for each one it reports and gives its text.
std::optional<std::string> report_error(const SettingsError& error,
                                        std::atomic<bool>& locked_reported);

// The body of "ks-settings": for each snapshot, takes every further one
// already queued, writes the newest, sends what became of it and calls
// `wake` (when given); returns once the channel is closed and empty.
void run_writer(ks_core::Receiver<SaveRequest>& requests, ks_core::Sender<SaveOutcome>& results,
                std::atomic<bool>& locked_reported, const SaveFn& save,
                const std::function<void()>& wake = {});

// Starts "ks-settings", which wakes the window through `wake` after each
// outcome it sends. When its thread cannot be started the warning "could not
// start the settings writer; settings are written on the UI thread" is
// logged and the handle has no writer.
SettingsWriter start_writer(SaveFn save = {}, std::function<void()> wake = {});

// Hands one snapshot to the writer (none: its outcome comes through the
// writer's results), or writes it here when there is no writer or the
// writer's thread has ended and gives what became of it.
std::optional<SaveOutcome> save_snapshot(const Settings& settings,
                                         const std::filesystem::path& path, SettingsWriter& writer,
                                         const SaveFn& save = {}, SaveMark mark = {});

// The notice text of a failure text (the application's save_settings shows
// it).
std::string error_notice(const std::string& error);

// The saves as the UI thread follows them.
struct SaveState {
    // The serial of the newest copy handed on.
    std::uint64_t sent = 0;
    // The last copy written failed in a way a later try may get past: the
    // settings stay due and are tried again at `retry_at`.
    bool failed = false;
    std::optional<Clock::time_point> retry_at;
    // The failure last met since a save went through; its text is shown once,
    // not again for each retry that fails the same way.
    std::optional<std::string> failure;
    // Apply in the settings window: it says how it went once the copy of
    // this serial (or a newer one) is written.
    std::optional<std::uint64_t> apply;
};

struct SaveNotice {
    std::string text;
    bool error = false;
};

// Takes one outcome at `now`: a failure a later try may get past keeps the
// save due (and sets its retry), a written copy or a failure no try gets
// past clears that. Gives the notice
// to show, if any: "Settings applied" or "The settings were applied but could
// not be saved: {error}" for the copy Apply waits for, else the failure
// notice (not for a retry that fails as the save before it did).
std::optional<SaveNotice> take_outcome(SaveState& state, const SaveOutcome& outcome,
                                       Clock::time_point now);

}  // namespace kestruneplayer::settings_save
