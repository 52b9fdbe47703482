#pragma once
// Loading and saving settings.toml, and reading defaults.toml.
//
// settings.toml and defaults.toml are never merged: defaults.toml is read
// only when settings.toml does not exist. load() never fails: a damaged file
// is cut back to what can be read, kept aside under a copy name, and the
// user is told what happened.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings/read_error.hpp"
#include "core/settings/settings.hpp"
#include "core/settings/toml/toml_value.hpp"
#include "core/settings/toml/toml_writer.hpp"

namespace ks_core::settings {

struct LoadResult {
    Settings settings;
    // One or more user texts, translated and filled, joined by "\n".
    std::optional<std::string> message;
};

class SettingsError {
public:
    enum class Kind { Write, Encode, Locked };
    SettingsError(Kind k, std::string why) : kind_(k), why_(std::move(why)) {}
    Kind kind() const { return kind_; }
    const std::string& why() const { return why_; }
    std::string display() const;

private:
    Kind kind_;
    std::string why_;
};

// settings.toml: always a complete, sanitized record.
LoadResult load(const std::filesystem::path& path);
// The interface language the file names (`ui.language`), read as far as the
// file can be read and nothing written: what load() will find there, for
// the words of its notice; none when the file names none or can't be read.
std::optional<std::string> language_in(const std::filesystem::path& path);
// defaults.toml: a sanitized record, or nothing when it can't be read (logged).
std::optional<Settings> load_defaults(const std::filesystem::path& path);
// Writes through path + ".tmp" (mode 0600), fsync, rename, fsync of the folder.
// A path that is a symbolic link is written through: the file it leads to is
// replaced. Fails with Encode, writing nothing, when a secret can't be sealed.
std::expected<void, SettingsError> save(const Settings& settings,
                                        const std::filesystem::path& path);

// The reader in its two routes.
std::expected<Settings, ReadError> deserialize_value(const toml::Value& table);
std::expected<Settings, ReadError> deserialize_document(const toml::Value& root);
// The whole settings text as save() writes it.
std::expected<std::string, WriteError> serialize_settings(const Settings& settings);

// The first free copy name beside `path`: "<name>.<tag>-<unix seconds>", then
// "-1", "-2" ... when taken.
std::filesystem::path keep_broken_copy(const std::filesystem::path& path, std::string_view tag);
// The reader's text cut before ", expected", trimmed, at most 200 characters
// (then "…").
std::string short_reason(std::string_view display_text);
// The short reason of a reading error's message, followed by the key path
// of the value that failed ("invalid value: integer `-1` in `audio.x`").
std::string short_reason(const ReadError& error);
// Cuts a table down to the part that `accepts` takes (the readable part).
std::optional<toml::Value> cut_readable(const toml::Value& root);

}  // namespace ks_core::settings
