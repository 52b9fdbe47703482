#pragma once
// The settings' Plugins section: where VST3 and VST2 plugin files are
// looked for (the usual folders and the user's own), whether new plugins
// run in their own process, and what the scan cache knows of each file:
// the files that could not be opened and the instruments and effects found.
//
// The section draws from a plain record of the plugins (PluginsView) and
// hands back what was asked for (PluginsRequests), so that whatever keeps
// the plugin catalogue can feed it. Until the plug-in scanner is part of
// the program, the section lists the files itself (off the UI thread, at
// most every 5 seconds while shown) and reads the cache the scanner
// writes; the scan's buttons and progress come with the scanner.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/file_dialogs/file_dialog.hpp"
#include "formats/plugins/plugin_cache.hpp"
#include "plugins/folders.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::dialogs {

enum class PluginKind : std::uint8_t { Instrument, Effect, NotScanned };

struct PluginRow {
    std::string name;
    std::string vendor;
    std::filesystem::path path;
    ks_plugins::PluginFormat format = ks_plugins::PluginFormat::Vst3;
    PluginKind kind = PluginKind::NotScanned;
    bool operator==(const PluginRow&) const = default;
};

struct FailedPlugin {
    std::filesystem::path path;
    std::string error;
    bool operator==(const FailedPlugin&) const = default;
};

// A scan in progress.
struct ScanProgress {
    std::string opening;  // the file being opened; empty at the start
    std::size_t done = 0;
    std::size_t total = 0;
};

struct PluginsView {
    std::vector<std::filesystem::path> looked_in;  // the folders looked in
    std::optional<std::size_t> files;              // none before the first listing
    std::vector<PluginRow> found;
    std::vector<FailedPlugin> failed;
    std::size_t unscanned = 0;
    std::optional<ScanProgress> scan;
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

// What the cache knows of the files, in the files' order: one row per class
// of a file whose entry still describes it (an instrument when the first
// "|"-part of its categories is "Instrument" in any case), one "not
// scanned yet" row for a file without such an entry; files whose entry
// holds an error, or no class, give none. Sorted by lower-cased name,
// byte by byte, stably.
using CachedEntry = std::function<const ks_formats::plugins::Entry*(const std::filesystem::path&)>;
std::vector<PluginRow> plugin_rows(std::span<const ks_plugins::PluginFile> files,
                                   const CachedEntry& cached);
std::vector<FailedPlugin> failed_plugins(std::span<const ks_plugins::PluginFile> files,
                                         const CachedEntry& cached);
std::size_t unscanned_plugins(std::span<const ks_plugins::PluginFile> files, const CachedEntry& cached);

// The folder list the section shows: the folders looked in, then each of
// the user's folders that is not one of them (missing, or not a folder).
std::vector<std::string> shown_folders(std::span<const std::filesystem::path> looked_in,
                                       std::span<const std::string> user_folders);
// "Opening {plugin} ({done} of {total})" and the bar's fill.
std::string scan_progress_text(const ScanProgress& scan);
float scan_fraction(const ScanProgress& scan);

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
