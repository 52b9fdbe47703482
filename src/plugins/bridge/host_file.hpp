#pragma once
// The plug-in host program as plugins are started from: a copy of the
// build's own host program, written into a folder of this user's (mode
// 0700) under a name that changes with every build. A copy is trusted only
// while its bytes are the build's: it is compared by SHA-256 before every
// use and written again when it differs.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ks_plugins::bridge {

// The folders a copy may go to, in order: the data folder's "bin", then
// "KestrunePlayer/bin" under $XDG_DATA_HOME (default ~/.local/share).
std::vector<std::filesystem::path> plugin_host_folders(
    const std::optional<std::filesystem::path>& data_folder);

// "kestruneplayer-plughost-" + version + "-" + the build tag: the high 48
// bits of the 64-bit FNV-1a of the bytes, as 12 lowercase hex digits.
std::string plugin_host_file_name(std::string_view version, std::span<const uint8_t> bytes);

// Writes `source` (the build's host program) into the first folder that
// takes it and removes the copies of other builds there; the full path, or,
// when no folder took it, the reason (also logged as a warning): every
// folder's own, or that there was no folder for it.
std::expected<std::filesystem::path, std::string> write_plugin_host(
    const std::filesystem::path& source, std::span<const std::filesystem::path> folders,
    std::string_view version);

// Before a start: `copy` when its bytes are still those of `source`;
// otherwise it is written again from `source`, or the reason it cannot be.
std::expected<std::filesystem::path, std::string> checked_plugin_host(
    const std::filesystem::path& source, const std::filesystem::path& copy);

}  // namespace ks_plugins::bridge
