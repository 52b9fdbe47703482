#pragma once
// The application's one-shot threads: the library backup "ks-backup", the
// clean-up of the program file an update replaced "ks-update-clean", the
// removal of what a killed run's unfinished jobs left "ks-leftovers", the
// start-up queues and the theme files' reader "ks-themes". Each runs once per
// start and ends by itself.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/worker.hpp"

namespace kestruneplayer::app {

// A thread that runs its body once (its channel is not used).
using OneShot = ks_core::Worker<std::monostate>;

// Starts thread `name` running `body` once; none when the thread cannot be
// created.
std::optional<OneShot> spawn_once(std::string name, std::string log_target,
                                  std::function<void()> body);

// The one-shot threads start-up started. The backup is waited for at exit
// (within a bound); the others are left to finish on their own.
struct BackgroundJobs {
    std::optional<OneShot> backup;
    std::optional<OneShot> update_clean;
    std::optional<OneShot> leftovers;
    std::optional<OneShot> startup_queues;
    std::optional<OneShot> themes;
};

enum class BackupOutcome { Written, Skipped, Failed };

// The body of "ks-backup": keeps three generations of copies of the library
// (library.db.bak1 the newest) and brings the waveform backup up to date.
// A library that holds nothing never rotates out a backup generation that
// holds something (or that cannot be read): then nothing is rotated, copied
// or synchronised.
// With `check_first` off the file is not checked again (this run has just
// opened and checked it).
BackupOutcome run_backup(const std::filesystem::path& library, bool check_first = true);

// The body of "ks-update-clean": deletes `file`, trying `attempts` times
// with `pause` between two tries, and stops early once the file is gone.
// True when it is gone.
bool run_update_clean(const std::filesystem::path& file, int attempts = 30,
                      const std::function<void(std::chrono::milliseconds)>& pause = {});

}  // namespace kestruneplayer::app
