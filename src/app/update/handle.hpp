#pragma once
// The update worker as the application holds it: the thread "ks-update"
// with its command channel and the status slot it publishes to, and the
// notices the per-frame pump makes of that status.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/update/check.hpp"
#include "core/worker.hpp"

namespace kestruneplayer::update {

struct UpdateHandle {
    ks_core::Worker<UpdateCommand> worker;
    std::shared_ptr<StatusSlot> slot;
    // The program's path as found at start-up: an installed update replaces
    // that file, after which the running process's own link to it no longer
    // names it.
    std::filesystem::path program;

    // Never blocks; commands wait in order while a check runs.
    void send(UpdateCommand command) { worker.send(std::move(command)); }
    UpdateStatus status() const { return slot->read(); }
};

// Starts the worker with the settings' copy, the program's path and the
// UI's repaint request; the error names what failed.
std::expected<UpdateHandle, std::string> start_update_worker(
    const ks_core::settings::UpdateSettings& settings, const std::filesystem::path& program,
    std::function<void()> repaint);

struct UpdateNotice {
    std::string key;   // the version, then "true" (installed) or "false" (available)
    std::string text;  // the notice's words
};

// The notice a status gives when its key differs from the last notice's:
// one notice per version found available and one per version installed.
std::optional<UpdateNotice> update_notice(const UpdateStatus& status,
                                          const std::optional<std::string>& last_key);

}  // namespace kestruneplayer::update
