#pragma once
// The plug-in catalogue's scan cache in memory: one entry per plug-in file,
// keyed by path (compared component by component), and whether an entry
// still describes the file as it is now.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string_view>
#include <vector>

#include "formats/plugins/plugin_cache.hpp"

namespace ks_formats::plugins {

// The file's last-write time in whole seconds since 1970-01-01 UTC; 0 when it
// cannot be read or lies before 1970.
std::uint64_t modified_seconds(const std::filesystem::path& file);

// The scanner's entry for a file it had described by a separate process:
// the process's whole standard output and exit code. Classes when the output
// lists them; else its error; else (also when the output is not a
// description) "It crashed while being opened." after a non-zero exit code
// and "It did not say what it holds." otherwise.
Entry entry_from_description(const std::filesystem::path& file, std::uint64_t modified,
                             std::string_view output, int exit_code);

class PluginCatalog {
  public:
    // Fills the map from the entries of plugins.json; a later entry with an
    // equal path replaces an earlier one.
    void load(const std::filesystem::path& data_dir);
    // Adds or replaces the entry of its path.
    void put(Entry entry);
    // The entry of `file` when it is there and its `modified` equals the
    // file's current last-write time to the second; else none, and the file
    // is described again at the next scan.
    const Entry* cached(const std::filesystem::path& file) const;
    // The same against a last-write time read before (a listing's).
    const Entry* cached(const std::filesystem::path& file, std::uint64_t modified) const;
    // The entry of `file`, whatever the file's time.
    const Entry* find(const std::filesystem::path& file) const;
    std::size_t size() const { return entries_.size(); }
    // Every entry, sorted by path.
    std::vector<Entry> entries() const;
    // save_plugin_cache: the paths left out are returned.
    std::vector<std::filesystem::path> save(const std::filesystem::path& data_dir) const;

  private:
    std::map<std::filesystem::path, Entry> entries_;
};

}  // namespace ks_formats::plugins
