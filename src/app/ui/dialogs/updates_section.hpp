#pragma once
// The settings' Updates section: what the update worker is doing with its
// buttons ("Check now", "Install", "Restart now"), the two automatic-update
// switches and the update source. It reads the worker's status every frame
// it is drawn and keeps nothing between frames; what its groups asked for is
// carried out after them, in order: new settings to the worker, then Check
// now, then Install, then the restart into the new version.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/update/check.hpp"
#include "app/update/restart.hpp"
#include "core/settings/records/ui_settings.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::dialogs {

enum class StatusTone : std::uint8_t { Text, Dim, Accent, Ok, Danger };

struct UpdateStatusLine {
    std::string text;
    StatusTone tone = StatusTone::Dim;
    bool operator==(const UpdateStatusLine&) const = default;
};

// The status line for the worker's status (none: no worker runs).
UpdateStatusLine update_status_line(const std::optional<update::UpdateStatus>& status,
                                    update::WallTime now);

// Whole percent of a download, rounded down, at most 100; 0 without a total.
unsigned download_percent(std::uint64_t received, std::uint64_t total);

// Which buttons the status group shows, and whether "Check now" is enabled.
struct UpdateButtons {
    bool check_enabled = false;
    bool install = false;
    bool restart = false;
    bool operator==(const UpdateButtons&) const = default;
};
UpdateButtons update_buttons(const std::optional<update::UpdateStatus>& status);

// The release notes shown under the buttons, trimmed; none when empty.
std::optional<std::string> update_notes(const std::optional<update::UpdateStatus>& status);

// What the groups asked for in one frame.
struct UpdateSectionFlags {
    bool changed = false;  // a switch or the source was edited
    bool check_now = false;
    bool install = false;
    bool restart = false;
};

// The group contents (each inside its card).
void updates_status_group(const std::optional<update::UpdateStatus>& status, update::WallTime now,
                          UpdateSectionFlags& flags);
void automatic_updates_group(ks_core::settings::UpdateSettings& settings, bool& changed);
void update_source_group(ks_core::settings::UpdateSettings& settings, bool& changed);

// The follow-up of the settings and the worker's commands: the source
// trimmed when it changed, and the commands to send in order (none without
// a worker). True in `mark_changed` when the settings are to be saved.
struct UpdateFollowUp {
    std::vector<update::UpdateCommand> commands;
    bool mark_changed = false;
};
UpdateFollowUp update_section_follow_up(ks_core::settings::UpdateSettings& settings,
                                        const UpdateSectionFlags& flags, bool has_worker);

// "Restart now": starts the installed program to wait for this process and
// asks the window to close, or adds the error notice.
void restart_into_new_version(App& app, const update::ProgramStarter& start);

// The whole section: the three groups in their cards, 10 points apart, then
// the follow-up steps.
void show_updates_section(App& app,
                          const update::ProgramStarter& start = update::detached_starter());

}  // namespace kestruneplayer::ui::dialogs
