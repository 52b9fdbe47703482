#pragma once
// The update check: a worker that looks at the user's update source on its
// own schedule (15 s after start, then every 6 h) and on the settings
// window's commands, trusts update.json only with its signature, and
// reports or installs a newer build. It publishes what it does as one
// status value that the UI thread copies; it never touches the application.
//
// A version installed by this worker is remembered: later checks compare
// the source's version with it too, so the same build is never fetched
// again while the program runs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/settings/records/ui_settings.hpp"
#include "core/text.hpp"
#include "core/web/web.hpp"
#include "formats/update/manifest.hpp"

namespace kestruneplayer::update {

using WallTime = std::chrono::system_clock::time_point;
using Moment = std::chrono::steady_clock::time_point;

struct NotChecked {
    bool operator==(const NotChecked&) const = default;
};
struct Checking {
    bool operator==(const Checking&) const = default;
};
struct UpToDate {
    WallTime checked_at;
    bool operator==(const UpToDate&) const = default;
};
struct Available {
    std::string version;
    std::optional<std::string> notes;
    bool operator==(const Available&) const = default;
};
struct Downloading {
    std::string version;
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    bool operator==(const Downloading&) const = default;
};
struct Installed {
    std::string version;
    std::optional<std::string> notes;
    bool operator==(const Installed&) const = default;
};
struct Failed {
    WallTime at;
    // Why, made again in the language shown whenever it is shown.
    ks_core::text::Sentence error;
    bool operator==(const Failed&) const = default;
};
using UpdateStatus =
    std::variant<NotChecked, Checking, UpToDate, Available, Downloading, Installed, Failed>;

struct CheckNow {};
struct Install {};
struct NewSettings {
    ks_core::settings::UpdateSettings settings;
};
using UpdateCommand = std::variant<CheckNow, Install, NewSettings>;

// The status between the worker (the only writer) and the UI thread.
class StatusSlot {
  public:
    explicit StatusSlot(std::function<void()> repaint = {}) : repaint_(std::move(repaint)) {}
    // Replaces the value, then asks the UI for a frame.
    void put(UpdateStatus status);
    UpdateStatus read() const;

  private:
    mutable std::mutex mutex_;
    UpdateStatus value_ = NotChecked{};
    std::function<void()> repaint_;
};

struct Version {
    std::vector<std::uint64_t> numbers;
    bool pre_release = false;
    bool operator==(const Version&) const = default;
};

// "v1.15.2-rc1" → 1, 15, 2, pre-release.
Version parse_version(std::string_view text);
// Whether `candidate` is newer than `running`.
bool is_newer(const Version& candidate, const Version& running);

// "checked just now", "checked 3 minutes ago", "checked 30 hours ago".
std::string checked_ago_text(WallTime at, WallTime now);

// A program inside a build tree (its folder holds CMakeCache.txt) only
// reports newer versions, never replaces itself.
bool runs_from_build_folder(const std::filesystem::path& program);

struct UpdaterSetup {
    ks_core::settings::UpdateSettings settings;
    std::filesystem::path program;
    std::string running_version;
    std::string key_text;                        // the public update key's text
    const ks_core::web::Options* web = nullptr;  // none: the program's defaults
    std::function<WallTime()> wall_clock;        // none: the system clock
};

// The worker's rules without its thread: the schedule, the commands, one
// check and what follows a newer version. Times come from the caller.
class Updater {
  public:
    static constexpr std::chrono::seconds FIRST_CHECK{15};
    static constexpr std::chrono::seconds SETTINGS_CHECK{2};
    static constexpr std::chrono::seconds PERIOD{21'600};

    Updater(UpdaterSetup setup, StatusSlot& slot, Moment now);

    // When the next scheduled check is due, if one is.
    std::optional<Moment> due() const { return due_; }
    void command(const UpdateCommand& command, Moment now);
    // The due time has passed with no command.
    void on_due(Moment now);

  private:
    void check(bool install_asked, bool scheduled, Moment now);
    void newer_found(bool install_asked);
    WallTime wall_now() const;

    UpdaterSetup setup_;
    StatusSlot& slot_;
    std::optional<Moment> due_;
    std::optional<ks_formats::update::Manifest> remembered_;
    std::string remembered_address_;
    std::optional<std::string> installed_version_;
    std::optional<std::string> installed_notes_;
};

// The thread's body: waits for commands until the next due time and hands
// everything to the updater; returns when the channel closes.
void check_loop(Updater& updater, ks_core::Receiver<UpdateCommand>& commands);

}  // namespace kestruneplayer::update
