#pragma once
// Plugin code modules: loading one by its absolute path, finding its entry
// points, and the process-wide working-folder lock under which plugin code
// runs with its own folder as the current folder.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ks_plugins {

// A failure of plugin hosting, in the words the user reads.
struct PluginError {
    std::string text;
    std::string display() const { return text; }
};

// A loaded code module; unloaded when the last holder lets go.
class Library {
  public:
    explicit Library(void* handle) noexcept : handle_(handle) {}
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    void* handle() const noexcept { return handle_; }

  private:
    void* handle_;
};
using SharedLibrary = std::shared_ptr<Library>;

// Loads the module at `path`, made absolute first so that the system's
// library search never decides which file runs. "could not load {plugin}:
// the file was not found" for a path that is not an existing file, "could
// not load {plugin}: {why}" when the system refuses it.
std::expected<SharedLibrary, PluginError> load_library(const std::filesystem::path& path);

// A plugin's path as it enters the plugin layer, made absolute (lexically
// normal) against the program's working folder: the one it had before an
// editor's activation lent the current folder to a plugin, so that a path
// given relative names the same file however the folder is switched later.
std::filesystem::path absolute_plugin_path(const std::filesystem::path& path);

// The exported function `name`, or null.
void* find_symbol(const Library& library, const char* name);

// Runs `step` holding the working-folder lock with `folder` as the current
// folder, then puts the previous current folder back. A folder that cannot
// be made current (an empty one) is passed over; a current folder that
// cannot be read is not put back.
void with_plugin_folder(const std::filesystem::path& folder, const std::function<void()>& step);

// Runs `step` holding the working-folder lock, without changing folders.
void with_working_folder_lock(const std::function<void()>& step);

// An editor window of a plugin became active: when the working-folder lock
// is free at once, the plugin's folder becomes current (the first time, the
// folder current before is kept as the saved working folder) and the
// restore flag is raised. Never waits.
void editor_activated(const std::filesystem::path& plugin_folder);

namespace bridge {
// Once per frame on the UI thread: after an editor activation, puts the
// saved working folder back as soon as the working-folder lock is free at
// once; never waits.
void restore_working_dir();
// True while an editor activation waits to be undone (for tests).
bool working_dir_restore_pending();
}  // namespace bridge

}  // namespace ks_plugins
