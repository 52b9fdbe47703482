#pragma once
// Saving the settings: the UI thread hands a copy of the whole record to
// the settings writer "ks-settings", which writes only the newest copy it
// holds and sends the text of a reported failure back. Without a writer (it
// did not start, or its thread has ended) the UI thread writes the file
// itself.

#include <atomic>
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

// One copy of the settings on its way to the file.
struct SaveRequest {
    Settings settings;
    std::filesystem::path path;
};

// Writes the settings file; ks_core::settings::save unless a test gives
// its own.
using SaveFn = std::function<std::expected<void, SettingsError>(const Settings&,
                                                                const std::filesystem::path&)>;

// The writer's handle: snapshots in, failure texts out, and the flag that
// marks a Locked failure as already reported (shared with the thread).
using SettingsWriter = WorkerThread<SaveRequest, std::string>;

inline constexpr const char* LOG_TARGET = "kestruneplayer::settings_save";

// Whether a failed save is reported: a Locked failure only the first time in
// the run (whichever thread meets it first), the others every time. Logs a
// warning for each one it reports and gives its text.
std::optional<std::string> report_error(const SettingsError& error,
                                        std::atomic<bool>& locked_reported);

// The body of "ks-settings": for each snapshot, takes every further one
// already queued, writes the newest and reports its failure; returns once
// the channel is closed and empty.
void run_writer(ks_core::Receiver<SaveRequest>& requests, ks_core::Sender<std::string>& results,
                std::atomic<bool>& locked_reported, const SaveFn& save);

// Starts "ks-settings". When its thread cannot be started the warning
// "could not start the settings writer; settings are written on the UI
// thread" is logged and the handle has no writer.
SettingsWriter start_writer(SaveFn save = {});

// Hands one snapshot to the writer, or writes it here when there is no
// writer or the writer's thread has ended. Gives the text of a failure to
// show at once (the writer's own failures come through its results).
std::optional<std::string> save_snapshot(const Settings& settings,
                                         const std::filesystem::path& path, SettingsWriter& writer,
                                         const SaveFn& save = {});

// The notice text of a failure text (the application's save_settings shows
// it).
std::string error_notice(const std::string& error);

}  // namespace kestruneplayer::settings_save
