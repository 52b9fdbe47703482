/*
 * Keeps plug-in entries in a map keyed by path and tells by last-write time whether one still fits
 * its file. When cached() gives null, entry_from_description can build a fresh entry from a
 * describing process's output for put() to store; load() and save() carry the whole set from and
 * to plugins.json.
 */
#include "formats/plugins/plugin_catalog.hpp"

#include <sys/stat.h>

namespace ks_formats::plugins {

std::uint64_t modified_seconds(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

Entry entry_from_description(const std::filesystem::path& file, std::uint64_t modified,
                             std::string_view output, int exit_code) {
    Entry e;
    e.path = file;
    e.modified = modified;
    auto d = read_description(output);
    // The output counts before the exit code: a process that listed its classes and then ended
    // with code 1 still gives an entry with classes.
    if (d && d->classes) {
        e.classes = std::move(*d->classes);
    } else if (d && d->error) {
        e.error = std::move(d->error);
    } else {
        // Kept in English in the cache, like the plug-in layer's texts;
        // the browser translates what it shows.
        // i18n: "It crashed while being opened." "It did not say what it holds."
        e.error =
            exit_code != 0 ? "It crashed while being opened." : "It did not say what it holds.";
    }
    return e;
}

void PluginCatalog::load(const std::filesystem::path& data_dir) {
    for (Entry& e : load_plugin_cache(data_dir)) put(std::move(e));
}

void PluginCatalog::put(Entry entry) {
    // The key is a copy because `entry` itself is moved into the map and must keep its path.
    auto path = entry.path;
    entries_.insert_or_assign(std::move(path), std::move(entry));
}

const Entry* PluginCatalog::cached(const std::filesystem::path& file) const {
    return cached(file, modified_seconds(file));
}

const Entry* PluginCatalog::cached(const std::filesystem::path& file, std::uint64_t modified) const {
    const Entry* e = find(file);
    // Equality, not order: an entry made at 200 is also stale for a file restored with time 100.
    return e != nullptr && e->modified == modified ? e : nullptr;
}

const Entry* PluginCatalog::find(const std::filesystem::path& file) const {
    const auto it = entries_.find(file);
    return it == entries_.end() ? nullptr : &it->second;
}

std::vector<Entry> PluginCatalog::entries() const {
    std::vector<Entry> out;
    out.reserve(entries_.size());
    for (const auto& [path, e] : entries_) out.push_back(e);
    return out;
}

std::vector<std::filesystem::path> PluginCatalog::save(const std::filesystem::path& data_dir) const {
    return save_plugin_cache(data_dir, entries());
}

}  // namespace ks_formats::plugins
