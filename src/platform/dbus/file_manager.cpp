#include "platform/dbus/file_manager.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <exception>
#include <vector>

namespace ks_platform::dbus {

std::expected<void, DbusError> show_items(std::span<const std::string> uris,
                                          std::chrono::milliseconds timeout) {
    // sdbus-c++ reports every failure by throwing; nothing leaves here but
    // the error value.
    try {
        auto connection = sdbus::createSessionBusConnection();
        auto proxy = sdbus::createProxy(*connection, "org.freedesktop.FileManager1",
                                        "/org/freedesktop/FileManager1");
        const std::vector<std::string> items(uris.begin(), uris.end());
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
