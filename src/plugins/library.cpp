/*
 * Loads shared modules and manages the process-wide current folder, which is lent to plugins while
 * their code runs. A step run through with_plugin_folder switches and restores under one lock,
 * whereas an editor's activation switches, raises a flag and leaves the restoring to a later
 * restore_working_dir. absolute_plugin_path reads the same flag to choose the base for relative
 * paths.
 */
#include "plugins/library.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/text.hpp"

namespace ks_plugins {

namespace fs = std::filesystem;

namespace {

// The mutex is not recursive: a step run under it must not call with_plugin_folder or
// with_working_folder_lock again.
std::mutex& working_folder_lock() {
    static std::mutex lock;
    return lock;
}

std::optional<fs::path> current_folder() {
    std::error_code ec;
    fs::path p = fs::current_path(ec);
    if (ec) return std::nullopt;
    return p;
}

void change_folder(const fs::path& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    fs::current_path(folder, ec);
}

// Guards the two fields below. Where both locks are held, working_folder_lock is taken first and
// this one second.
std::mutex saved_folder_lock;
std::optional<fs::path> saved_folder;  // filled by the first editor activation
bool saved_folder_recorded = false;
std::atomic<bool> restore_flag{false};

}  // namespace

Library::~Library() {
    if (handle_ != nullptr) dlclose(handle_);
}

std::expected<SharedLibrary, PluginError> load_library(const fs::path& path) {
    const std::string shown = path.string();
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec || !fs::is_regular_file(absolute, ec))
        return std::unexpected(PluginError{ks_core::text::tr(
            "could not load {plugin}: the file was not found", {{"plugin", shown}})});
    // Clears any older error, so that the dlerror below speaks of this dlopen.
    dlerror();
    // RTLD_NOW makes an unresolved symbol fail here instead of in a later call; RTLD_LOCAL keeps
    // the module's symbols out of the lookups of modules loaded later.
    void* handle = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* raw = dlerror();
        std::string why = raw != nullptr ? raw : "unknown error";
        if (why.find("wrong ELF class") != std::string::npos)
            why = "it is not a 64-bit plugin";
        else if (why.find("cannot open shared object file") != std::string::npos)
            why = "a library it needs is missing";
        return std::unexpected(PluginError{ks_core::text::tr("could not load {plugin}: {why}",
                                                             {{"plugin", shown}, {"why", why}})});
    }
    return std::make_shared<Library>(handle);
}

fs::path absolute_plugin_path(const fs::path& path) {
    if (path.empty() || path.is_absolute()) return path;
    std::optional<fs::path> base;
    // While the flag is up the current folder may be a plugin's, so the saved one is the base:
    // with /opt/app saved, "plugins/a.so" becomes /opt/app/plugins/a.so.
    if (restore_flag.load()) {
        std::lock_guard saved(saved_folder_lock);
        base = saved_folder;
    }
    if (!base) base = current_folder();
    if (!base) return path;
    return (*base / path).lexically_normal();
}

void* find_symbol(const Library& library, const char* name) {
    if (library.handle() == nullptr) return nullptr;
    return dlsym(library.handle(), name);
}

void with_plugin_folder(const fs::path& folder, const std::function<void()>& step) {
    std::lock_guard hold(working_folder_lock());
    const auto before = current_folder();
    change_folder(folder);
    step();
    if (before) change_folder(*before);
}

void with_working_folder_lock(const std::function<void()>& step) {
    std::lock_guard hold(working_folder_lock());
    step();
}

void editor_activated(const fs::path& plugin_folder) {
    std::unique_lock hold(working_folder_lock(), std::try_to_lock);
    if (!hold.owns_lock()) return;
    {
        std::lock_guard saved(saved_folder_lock);
        // Recorded once only: a later activation may find another plugin's folder current, which
        // must not replace the saved one.
        if (!saved_folder_recorded) {
            saved_folder_recorded = true;
            saved_folder = current_folder();
        }
    }
    std::error_code ec;
    if (plugin_folder.empty()) return;
    fs::current_path(plugin_folder, ec);
    // A failed switch leaves the flag alone, as it gives nothing to undo.
    if (!ec) restore_flag.store(true);
}

namespace bridge {

void restore_working_dir() {
    if (!restore_flag.load()) return;
    std::unique_lock hold(working_folder_lock(), std::try_to_lock);
    // The flag stays up when the lock is busy, so the next call tries again.
    if (!hold.owns_lock()) return;
    {
        std::lock_guard saved(saved_folder_lock);
        if (saved_folder) change_folder(*saved_folder);
    }
    restore_flag.store(false);
}

bool working_dir_restore_pending() {
    return restore_flag.load();
}

}  // namespace bridge

}  // namespace ks_plugins
