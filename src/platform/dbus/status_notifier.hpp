#pragma once
// An icon in the desktop's notification area (a StatusNotifierItem with its
// menu as a com.canonical.dbusmenu object), shown by registering it with the
// desktop's org.kde.StatusNotifierWatcher. Clicks and menu choices arrive
// on the item's own thread and go to its handlers; the setters may be
// called from any thread. Destroying the item takes the icon away (its name
// leaves the bus).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dbus/file_manager.hpp"

namespace ks_platform::dbus {

// The bus name of the watcher that shows the items.
inline constexpr const char* STATUS_NOTIFIER_WATCHER = "org.kde.StatusNotifierWatcher";

// Whether `name` has an owner on the session bus (an error when there is no
// bus or no answer within `timeout`).
std::expected<bool, DbusError> name_has_owner(const std::string& name, std::chrono::milliseconds timeout);

struct TrayMenuItem {
    std::int32_t id = 0;  // above 0; what a choice reports
    std::string label;    // empty with `separator`
    bool separator = false;
};

// An icon picture: width × height pixels, 4 bytes each in ARGB order
// (alpha first), rows from the top.
struct TrayPixmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> argb;
};

struct TrayIconOptions {
    std::string id = "kestruneplayer";
    std::string title = "KestrunePlayer";
    // An icon of the desktop's icon theme; the pixmap stands in where the
    // theme has none.
    std::string icon_name;
    TrayPixmap pixmap;
    std::string thread_name = "ks-tray";
};

struct TrayHandlers {
    // A click on the icon.
    std::function<void()> activate;
    // A menu item chosen, by id.
    std::function<void(std::int32_t)> chosen;
};

class StatusNotifier {
  public:
    // Puts the item and its menu on the session bus, not yet shown.
    static std::expected<std::unique_ptr<StatusNotifier>, DbusError> start(TrayIconOptions options,
                                                                           TrayHandlers handlers);
    ~StatusNotifier();
    StatusNotifier(const StatusNotifier&) = delete;
    StatusNotifier& operator=(const StatusNotifier&) = delete;

    // Registers the item with the watcher and waits for its answer, at most
    // `timeout`. From then on, a watcher that starts again gets the item
    // again.
    std::expected<void, DbusError> show(std::chrono::milliseconds timeout);

    // The tooltip under the title (may hold a line break).
    void set_tooltip(std::string text);
    // The menu's items, in order.
    void set_menu(std::vector<TrayMenuItem> items);

    const std::string& bus_name() const;

  private:
    struct Impl;
    explicit StatusNotifier(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ks_platform::dbus
