#pragma once
// What the application knows about installed plug-in files, in two JSON
// forms that share the class record:
//   - the description "--describe-plugin" prints: one compact line
//     {"classes":[...],"error":null} or {"classes":null,"error":"why"};
//   - the scan cache plugins.json in the data folder: every described file
//     with its last-write time, sorted by path, pretty-printed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/error.hpp"

namespace ks_formats::plugins {

// One plug-in class (an effect or an instrument inside a file).
struct Class {
    std::string name;
    std::string vendor;
    std::string cid;         // a VST3 class id as 32 upper-case hex digits; empty otherwise
    std::string categories;  // VST3 sub-categories joined by "|"; "Fx" or "Instrument" for VST2

    bool operator==(const Class&) const = default;
};

// The description of one plug-in file: its classes, or why listing them failed.
struct Described {
    std::optional<std::vector<Class>> classes;
    std::optional<std::string> error;

    bool operator==(const Described&) const = default;
};

// One plug-in file in the scan cache.
struct Entry {
    std::filesystem::path path;
    std::uint64_t modified = 0;  // last-write time in whole seconds since 1970, 0 unknown
    std::vector<Class> classes;
    std::optional<std::string> error;

    bool operator==(const Entry&) const = default;
};

// The line "--describe-plugin" prints (without its line break).
std::string write_description(const Described& d);
// The describing process's whole standard output: white space at both ends
// is dropped, then exactly one Described must follow.
std::expected<Described, ks_core::json::Error> read_description(std::string_view output);

// The text of plugins.json for these entries (sorted by path here). An entry
// whose path is not valid UTF-8 (JSON cannot carry it) is left out and its
// path added to `skipped`.
std::string plugin_cache_text(std::span<const Entry> entries,
                              std::vector<std::filesystem::path>* skipped = nullptr);
// The entries of a plugins.json text in file order.
std::expected<std::vector<Entry>, ks_core::json::Error> read_plugin_cache(std::string_view text);

// plugins.json's path in the data folder, and the temporary file a save
// writes first.
std::filesystem::path plugin_cache_path(const std::filesystem::path& data_dir);

// The entries of plugins.json; any failure (no file, unreadable, not the
// form) gives none, without a word: the next scan describes every file.
std::vector<Entry> load_plugin_cache(const std::filesystem::path& data_dir);
// Writes every entry, sorted by path, through "plugins.json.tmp" renamed over
// plugins.json. Entries whose path is not valid UTF-8 are left out; their
// paths are returned for the caller to report. A failed write leaves the old
// file and is not reported.
std::vector<std::filesystem::path> save_plugin_cache(const std::filesystem::path& data_dir,
                                                     std::span<const Entry> entries);

}  // namespace ks_formats::plugins

namespace ks_core::json {

template <>
struct Codec<ks_formats::plugins::Class> {
    static Status read(const Value& v, ks_formats::plugins::Class& out);
};
template <>
struct Codec<ks_formats::plugins::Entry> {
    static Status read(const Value& v, ks_formats::plugins::Entry& out);
};

}  // namespace ks_core::json
