#pragma once
// The notification-area icon: when the window is minimized and the user
// wants it (`minimize_to_tray`), the window hides and an icon stands in for
// it, its tooltip naming the playing track; a click brings the window back,
// and its menu offers show, play or pause, next, previous and quit. The
// icon's clicks and choices come to the pump as tray commands on a channel,
// with a wake-up so that the pump runs at once.
//
// On this desktop the icon is a StatusNotifierItem, shown where a
// StatusNotifierWatcher answers on the session bus; without one there is
// no icon, and the window stays minimized as it is.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.hpp"

namespace ks_platform::dbus {
class StatusNotifier;
struct TrayMenuItem;
}  // namespace ks_platform::dbus
namespace ks_platform::threads {
class ThreadSet;
}

namespace ks_library {
struct Track;
}
namespace kestruneplayer::app {
class Toolkit;
}
namespace kestruneplayer::playback {
struct PlayerAction;
}

namespace kestruneplayer::tray {

// One click or menu choice: the chosen item's id minus 1.
enum class TrayCommand : std::uint8_t { Show = 0, PlayPause = 1, Next = 2, Previous = 3, Quit = 4 };

// A minimized window whose icon could not be made tries again at the first
// frame this long after the failed try (not at every frame: each try starts
// a thread and opens a connection to the session bus). Each try that fails
// again doubles the pause, up to RETRY_LONGEST, so that a desktop without a
// notification area is not asked every second for as long as the window
// stays minimized; the window shown again starts the pauses anew.
inline constexpr std::chrono::seconds RETRY_AFTER{1};
inline constexpr std::chrono::seconds RETRY_LONGEST{60};

// A try to show the icon, on a thread of its own (tray.cpp).
struct IconTry;

// The icon's state, made the first time the window hides into the tray and
// kept from then on; the icon itself comes and goes.
struct TrayState {
    ks_core::Sender<TrayCommand> sender;
    std::function<void()> wake;
    std::string tooltip;
    bool playing = false;  // the menu offers "Pause" rather than "Play"
    // The icon while it is shown.
    std::shared_ptr<ks_platform::dbus::StatusNotifier> icon;
    // The last try to make the icon failed (its warning is logged once
    // while the tries go on failing).
    bool failing = false;
    // Since the last failed try: no new one before this time.
    std::optional<std::chrono::steady_clock::time_point> retry_at{};
    // The pause after the next failed try.
    std::chrono::milliseconds retry_pause{RETRY_AFTER};
    // The try under way, and the thread it runs on.
    std::shared_ptr<IconTry> trying{};
    std::shared_ptr<ks_platform::threads::ThreadSet> threads{};
    bool added() const { return icon != nullptr; }
};

// The application's end of the icon: the channel its commands arrive on
// and, once made, the icon's state.
struct TraySide {
    TraySide();
    ks_core::Sender<TrayCommand> sender;
    ks_core::Receiver<TrayCommand> commands;
    std::optional<TrayState> state;
};

// What the tray uses of the rest of the program, read and changed at the
// moment of each call.
struct TrayPorts {
    TraySide& side;
    // The window is hidden, the icon standing in for it.
    bool& hidden;
    // The setting that hides a minimized window into the tray.
    bool minimize_to_tray = false;
    // The player plays, and its track when it is loaded.
    bool playing = false;
    const ks_library::Track* track = nullptr;
    // Wakes the window from the icon's thread.
    std::function<void()> wake;
    // Carries out a player action (play or pause, next, previous).
    std::function<void(const playback::PlayerAction&)> run;
};

// The tooltip: for the player's track (when it is loaded), "artist – title"
// (or the title alone without an artist), a line break and "KestrunePlayer";
// otherwise "KestrunePlayer".
std::string update_tooltip(const ks_library::Track* track);

// The menu, its texts translated: Show KestrunePlayer, Pause or Play, Next
// track, Previous track, a separator, Quit (ids 1 to 5, the separator 6).
std::vector<ks_platform::dbus::TrayMenuItem> menu_items(bool playing);

// Brings the window back: when it is hidden in the tray, shows it and takes
// the icon away; in every case un-minimizes and focuses it.
void remove_icon(const TrayPorts& ports, app::Toolkit& toolkit);

// The pump's step: the waiting commands in order (show, play or pause,
// next, previous, quit), then the icon's upkeep: while hidden, the tooltip
// and menu follow the player (or the window comes back when the setting was
// switched off); otherwise a minimized window hides into the tray when the
// setting is on and the icon could be shown. The icon is made and shown on
// a thread of its own: the window hides at the first step after it is shown
// (the wake-up runs one at once), and an icon shown after the window came
// back or the setting went off is taken away again.
void keep_tray(const TrayPorts& ports, app::Toolkit& toolkit);

// Why the tray option cannot work on this desktop (no session bus, or
// nothing on it shows tray icons), for the settings to show beside it; none
// when it can.
std::optional<std::string> unavailable_note();

}  // namespace kestruneplayer::tray
