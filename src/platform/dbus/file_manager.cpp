/*
 * Turns paths into file URIs and asks the desktop's file manager to show them. file_uri makes
 * strings of the form show_items sends; show_items opens a new connection for each call and blocks
 * until the reply, an error or the timeout.
 */
#include "platform/dbus/file_manager.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <exception>
#include <system_error>
#include <vector>

namespace ks_platform::dbus {

namespace {

// Plain range tests, unlike isalnum, give the same answer in every locale. The slash is let
// through so that the path keeps its separators.
bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string file_uri(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // absolute() can fail, for instance when the current directory can't be read; the path is then
    // encoded as it was given.
    if (ec) absolute = path;
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (const char c : absolute.native()) {
        // char may be signed, and a negative value would index outside HEX below. A space (0x20)
        // becomes "%20", and a UTF-8 "é" (0xC3 0xA9) becomes "%C3%A9", one escape for each byte.
        const auto byte = static_cast<unsigned char>(c);
        if (unreserved(byte)) {
            out += c;
        } else {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 0xF];
        }
    }
    return out;
}

std::expected<void, DbusError> show_items(std::span<const std::string> uris,
                                          std::chrono::milliseconds timeout) {
    // sdbus-c++ reports every failure by throwing; nothing leaves here but
    // the error value.
    try {
        auto connection = sdbus::createSessionBusConnection();
        auto proxy = sdbus::createProxy(*connection, "org.freedesktop.FileManager1",
                                        "/org/freedesktop/FileManager1");
        const std::vector<std::string> items(uris.begin(), uris.end());
        // No result is stored, but the call still waits for its reply, so an absent service or a
        // timeout throws here.
        proxy->callMethod("ShowItems")
            .onInterface("org.freedesktop.FileManager1")
            .withTimeout(std::chrono::duration_cast<std::chrono::microseconds>(timeout))
            .withArguments(items, std::string{});
        return {};
    } catch (const sdbus::Error& e) {
        return std::unexpected(DbusError{e.getName(), e.getMessage()});
    } catch (const std::exception& e) {
        return std::unexpected(DbusError{"", e.what()});
    }
}

}  // namespace ks_platform::dbus
