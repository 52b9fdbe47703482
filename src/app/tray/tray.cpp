#include "app/tray/tray.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include "app/playback/actions.hpp"
#include "app/ports/frame.hpp"
#include "app/workers/take_waiting.hpp"
#include "app/desktop/window_icon.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/worker.hpp"
#include "library/db/track.hpp"
#include "platform/gui/one_line.hpp"
#include "platform/dbus/status_notifier.hpp"
#include "platform/threads/thread_set.hpp"

namespace kestruneplayer::tray {

// Making the icon takes a connection to the session bus, and showing it
// waits for the notification area's answer (up to two seconds when it is
// slow or silent), which a frame must never wait for.
struct IconTry {
    std::mutex mutex;
    bool done = false;
    // The icon, shown; none when the try failed (`error` says why when the
    // icon could not even be made).
    std::shared_ptr<ks_platform::dbus::StatusNotifier> icon;
    std::optional<std::string> error;
};

namespace {

namespace dbus = ks_platform::dbus;

// How long showing the icon may wait for the notification area's answer.
constexpr std::chrono::milliseconds SHOW_WAIT{2000};
constexpr std::chrono::milliseconds OWNER_WAIT{2000};
constexpr int ICON_SIZE = 32;

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::tray">();
}

// The program's icon as the notification area takes it: ARGB, alpha first.
dbus::TrayPixmap make_icon_pixmap() {
    const auto image = desktop::window_icon(ICON_SIZE);
    dbus::TrayPixmap pixmap{image.width, image.height, {}};
    pixmap.argb.reserve(image.rgba.size());
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        pixmap.argb.push_back(image.rgba[i + 3]);
        pixmap.argb.push_back(image.rgba[i]);
        pixmap.argb.push_back(image.rgba[i + 1]);
        pixmap.argb.push_back(image.rgba[i + 2]);
    }
    return pixmap;
}

// Painted once: a window that stays minimized tries again now and then.
const dbus::TrayPixmap& icon_pixmap() {
    static const dbus::TrayPixmap pixmap = make_icon_pixmap();
    return pixmap;
}

// Starts a try to show the icon for `state` on a thread of its own. False
// when no thread could be started.
bool start_icon_try(TrayState& state) {
    dbus::TrayIconOptions options;
    options.icon_name = "kestruneplayer";
    options.pixmap = icon_pixmap();
    // The item's thread sends; the state's sender and wake-up are copied
    // for it, so it never reaches into the application object.
    auto sender = state.sender;
    auto wake = state.wake;
    dbus::TrayHandlers handlers;
    handlers.activate = [sender, wake]() mutable {
        (void)sender.send(TrayCommand::Show);
        if (wake) wake();
    };
    handlers.chosen = [sender, wake](std::int32_t id) mutable {
        if (id < 1 || id > 5) return;
        (void)sender.send(static_cast<TrayCommand>(id - 1));
        if (wake) wake();
    };
    if (!state.threads)
        state.threads = std::make_shared<ks_platform::threads::ThreadSet>(
            ks_core::logged_thread_set("kestruneplayer::tray"));
    auto attempt = std::make_shared<IconTry>();
    auto started = state.threads->spawn(
        "ks-tray-icon", [attempt, options = std::move(options), handlers = std::move(handlers),
                         tooltip = state.tooltip, menu = menu_items(state.playing),
                         wake = state.wake]() mutable {
            std::shared_ptr<dbus::StatusNotifier> shown;
            std::optional<std::string> error;
            auto icon = dbus::StatusNotifier::start(std::move(options), std::move(handlers));
            if (icon) {
                (*icon)->set_tooltip(std::move(tooltip));
                (*icon)->set_menu(std::move(menu));
                if ((*icon)->show(SHOW_WAIT)) shown = std::move(*icon);
            } else {
                error = icon.error().message;
            }
            {
                std::lock_guard lock(attempt->mutex);
                attempt->icon = std::move(shown);
                attempt->error = std::move(error);
                attempt->done = true;
            }
            if (wake) wake();
        });
    if (!started) {
        log().warn("could not start the notification area icon's thread: {}", started.error().what());
        return false;
    }
    state.trying = std::move(attempt);
    return true;
}

// The try under way once it has ended (and the state no longer waits for
// it): its icon, none when it failed. Nothing while it runs.
std::optional<std::shared_ptr<dbus::StatusNotifier>> take_finished_try(TrayState& state) {
    if (!state.trying) return std::nullopt;
    std::shared_ptr<dbus::StatusNotifier> icon;
    std::optional<std::string> error;
    {
        std::lock_guard lock(state.trying->mutex);
        if (!state.trying->done) return std::nullopt;
        icon = std::move(state.trying->icon);
        error = std::move(state.trying->error);
    }
    state.trying.reset();
    if (error) {
        if (!std::exchange(state.failing, true))
            log().warn("the notification area icon could not be made: {}", *error);
    } else {
        state.failing = false;
    }
    return icon;
}

// A try failed at `now`: the next waits, longer each time.
void pause_tries(TrayState& state, app::MonoTime now) {
    state.retry_at = now + state.retry_pause;
    state.retry_pause = std::min<std::chrono::milliseconds>(state.retry_pause * 2, RETRY_LONGEST);
}

// While hidden: the tooltip and the menu follow the player.
void refresh(const TrayPorts& ports, TrayState& state) {
    const bool playing = ports.playing;
    if (playing != state.playing) {
        state.playing = playing;
        if (state.icon) state.icon->set_menu(menu_items(playing));
    }
    std::string tooltip = update_tooltip(ports.track);
    if (tooltip == state.tooltip) return;
    state.tooltip = std::move(tooltip);
    if (state.icon) state.icon->set_tooltip(state.tooltip);
}

void hide_to_tray(const TrayPorts& ports, app::Toolkit& toolkit) {
    const auto minimized = toolkit.window_minimized();
    const bool wanted = minimized && *minimized && ports.minimize_to_tray;
    auto& side = ports.side;
    const auto now = toolkit.now();
    if (side.state && side.state->trying) {
        TrayState& state = *side.state;
        auto finished = take_finished_try(state);
        if (!finished) return;  // still waiting for the notification area
        if (!*finished) {
            // No notification area: the window stays minimized on the task
            // bar, and a step a while later tries again.
            pause_tries(state, now);
            return;
        }
        state.retry_at.reset();
        state.retry_pause = RETRY_AFTER;
        // The window came back (or the setting went off) while the icon was
        // on its way: it goes again.
        if (!wanted) return;
        // What changed while it was shown follows at the next step.
        state.icon = std::move(*finished);
        toolkit.set_window_visible(false);
        ports.hidden = true;
        return;
    }
    if (!wanted) {
        // The window shown again (or the setting off): the next minimize
        // tries at once.
        if (side.state) {
            side.state->retry_at.reset();
            side.state->retry_pause = RETRY_AFTER;
        }
        return;
    }
    if (!side.state) side.state = TrayState{side.sender, ports.wake, {}, false, nullptr};
    TrayState& state = *side.state;
    if (state.added()) {
        toolkit.set_window_visible(false);
        ports.hidden = true;
        return;
    }
    if (state.retry_at && now < *state.retry_at) return;
    state.tooltip = update_tooltip(ports.track);
    state.playing = ports.playing;
    if (!start_icon_try(state)) pause_tries(state, now);
}

}  // namespace

TraySide::TraySide() {
    auto [s, r] = ks_core::make_channel<TrayCommand>();
    sender = std::move(s);
    commands = std::move(r);
}

std::string update_tooltip(const ks_library::Track* track) {
    if (track == nullptr) return "KestrunePlayer";
    // The track on the first line, whatever line breaks its tags hold.
    const auto& artist = track->meta.artist;
    const std::string title = ks_platform::gui::one_line(track->display_title());
    if (artist && !artist->empty())
        return ks_platform::gui::one_line(*artist) + " \u2013 " + title + "\nKestrunePlayer";
    return title + "\nKestrunePlayer";
}

std::vector<dbus::TrayMenuItem> menu_items(bool playing) {
    using ks_core::text::tr;
    return {
        {1, tr("Show KestrunePlayer"), false},
        {2, tr(playing ? "Pause" : "Play"), false},
        {3, tr("Next track"), false},
        {4, tr("Previous track"), false},
        {6, "", true},
        {5, tr("Quit"), false},
    };
}

void remove_icon(const TrayPorts& ports, app::Toolkit& toolkit) {
    if (ports.hidden) {
        ports.hidden = false;
        toolkit.set_window_visible(true);
        // The icon leaves the notification area with its name on the bus.
        if (ports.side.state) ports.side.state->icon.reset();
    }
    toolkit.restore_and_focus_window();
}

void keep_tray(const TrayPorts& ports, app::Toolkit& toolkit) {
    const auto run = [&](const playback::PlayerAction& action) {
        if (ports.run) ports.run(action);
    };
    for (const TrayCommand command : take_waiting(ports.side.commands, 8)) {
        switch (command) {
            case TrayCommand::Show:
                remove_icon(ports, toolkit);
                break;
            case TrayCommand::PlayPause:
                run(playback::PlayerAction::PlayPause{});
                break;
            case TrayCommand::Next:
                run(playback::PlayerAction::NextTrack{});
                break;
            case TrayCommand::Previous:
                run(playback::PlayerAction::PreviousTrack{});
                break;
            case TrayCommand::Quit:
                toolkit.close_window();
                break;
        }
    }
    if (ports.hidden) {
        if (!ports.minimize_to_tray)
            remove_icon(ports, toolkit);
        else if (ports.side.state)
            refresh(ports, *ports.side.state);
        return;
    }
    hide_to_tray(ports, toolkit);
}

std::optional<std::string> unavailable_note() {
    const auto owned = dbus::name_has_owner(dbus::STATUS_NOTIFIER_WATCHER, OWNER_WAIT);
    if (owned && *owned) return std::nullopt;
    if (!owned) log().info("no session bus for the notification area: {}", owned.error().message);
    return ks_core::text::tr("Not available: this desktop shows no notification area icons.");
}

}  // namespace kestruneplayer::tray
