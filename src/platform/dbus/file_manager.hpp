#pragma once
// The desktop's file manager over the session bus
// (org.freedesktop.FileManager1).

#include <chrono>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace ks_platform::dbus {

struct DbusError {
    std::string name;  // the D-Bus error name, such as "org.freedesktop.DBus.Error.ServiceUnknown"
    std::string message;
};

// The error name of a call that got no answer in time.
inline constexpr std::string_view NO_REPLY = "org.freedesktop.DBus.Error.NoReply";

// The file:// URI of a path, made absolute: every byte outside the
// unreserved characters and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

// Asks the file manager to open the folders of `uris` (file:// URIs) with
// those items selected. Fails when there is no session bus, no file manager
// on it, or no answer within `timeout`.
std::expected<void, DbusError> show_items(std::span<const std::string> uris,
                                          std::chrono::milliseconds timeout);

}  // namespace ks_platform::dbus
