#pragma once
// The settings' Plugins section: where VST3 and VST2 plugin files are
// looked for (the usual folders and the user's own), whether new plugins
// run in their own process, and what the scan cache knows of each file:
// the files that could not be opened and the instruments and effects found.
//
// The section draws from a plain record of the plugin catalog (PluginsView)
// and hands back what was asked for (PluginsRequests); the application's
// catalog lists the files (off the UI thread, at most every 5 seconds while
// the section is shown) and runs the scan.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/file_dialogs/file_dialog.hpp"
#include "app/fx/catalog.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::dialogs {

struct FailedPlugin {
    std::filesystem::path path;
    std::string error;
    bool operator==(const FailedPlugin&) const = default;
};

struct PluginsView {
    std::vector<std::filesystem::path> looked_in;  // the folders looked in
    std::optional<std::size_t> files;              // none before the first listing
    std::vector<fx::PluginRow> found;
    std::vector<FailedPlugin> failed;
    std::size_t unscanned = 0;
    std::optional<fx::ScanProgress> scan;
    // A scanner is there to start.
    bool can_scan = false;
};

struct PluginsRequests {
    bool look_again = false;
    bool add_folder = false;
    std::optional<std::string> remove;
    std::optional<bool> scan_all;  // a scan was asked for: of every file, or of the new ones
    bool stop = false;
};

// The folder list the section shows: the folders looked in, then each of
// the user's folders that is not one of them (missing, or not a folder).
std::vector<std::string> shown_folders(std::span<const std::filesystem::path> looked_in,
                                       std::span<const std::string> user_folders);
// "Opening {plugin} ({done} of {total})" and the bar's fill.
std::string scan_progress_text(const fx::ScanProgress& scan);
float scan_fraction(const fx::ScanProgress& scan);
// The record of the catalog the section draws (none: no catalog).
PluginsView plugins_view(const fx::PluginCatalog* catalog);

// The five groups over `view`; edits `folders` and `bridge_default` only
// through `requests` and the returned change mark.
bool plugins_groups(const PluginsView& view, std::span<const std::string> user_folders,
                    bool& bridge_default, PluginsRequests& requests);

// The "Folder with VST plugins" dialog's completion: the last folder
// chosen joins the user's folders unless it is one of them; the files are
// listed again either way.
void on_plugin_folder_chosen(App& app, file_dialogs::DialogPaths paths);

void plugins_section(App& app);

}  // namespace kestruneplayer::ui::dialogs
