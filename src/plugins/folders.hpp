#pragma once
// Where plugins are installed on Linux, the walk that finds plugin files
// there, and the module file inside a VST3 bundle.

#include <filesystem>
#include <string>
#include <vector>

#include "plugins/plugin_ref.hpp"

namespace ks_plugins {

// One plugin file or VST3 bundle found by the walk.
struct PluginFile {
    std::filesystem::path path;
    std::string name;  // the file stem
    PluginFormat format = PluginFormat::Vst2;
};

// The environment the folder list reads (the process's own by default).
struct FolderEnvironment {
    std::string home;       // $HOME
    std::string vst_path;   // $VST_PATH, folders separated by ':'
    std::string vst3_path;  // $VST3_PATH
    static FolderEnvironment from_process();
};

// The existing folders among: the program folder's "plugins"; the
// $VST3_PATH folders, ~/.vst3, /usr/local/lib/vst3, /usr/lib/vst3; the
// $VST_PATH folders, ~/.vst, ~/.lxvst, /usr/local/lib/vst,
// /usr/local/lib/lxvst, /usr/lib/vst, /usr/lib/lxvst. In that order, each
// folder once.
std::vector<std::filesystem::path> plugin_folders(const std::filesystem::path& app_folder,
                                                  const FolderEnvironment& env);
std::vector<std::filesystem::path> plugin_folders(const std::filesystem::path& app_folder);

// Walks `folder` at `depth` (the listed folders are walked at 0): a file
// with the extension "so" is a VST2 plugin, a file or folder with the
// extension "vst3" a VST3 plugin (a bundle is never entered), any other
// folder is walked while the depth is at most 3. Extensions in any case.
void scan_folder(const std::filesystem::path& folder, int depth, std::vector<PluginFile>& out);

// Every folder walked in order, sorted stably by lower-case name, each path
// once when its copies end up side by side.
std::vector<PluginFile> scan_plugin_files(const std::vector<std::filesystem::path>& folders);

namespace vst3 {
// The file to load for a VST3 path: for a bundle folder its
// Contents/x86_64-linux/<bundle stem>.so, else the first ".so" file there;
// the path itself for anything else.
std::filesystem::path bundle_module_path(const std::filesystem::path& path);
}  // namespace vst3

}  // namespace ks_plugins
