#include "app/pump/saves.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "app/app/app.hpp"
#include "app/app/parts_app.hpp"
#include "app/settings_save/settings_save.hpp"

namespace kestruneplayer::app {

namespace {

// One nanosecond: the checks wait for strictly more than their period.
constexpr std::chrono::nanoseconds JUST_AFTER{1};

// The time passed since `then`; an instant after `now` counts as none.
std::chrono::nanoseconds since(TimePoint then, TimePoint now) {
    return now > then ? now - then : std::chrono::nanoseconds(0);
}

bool any_tab_unsaved(const App& app) {
    if (!app.playlists) return false;
    return std::any_of(app.playlists->tabs.begin(), app.playlists->tabs.end(),
                       [](const auto& tab) { return tab.unsaved; });
}

// When the settings' pause or their limit ends, once a change is pending.
std::optional<TimePoint> settings_due(const App& app) {
    std::optional<TimePoint> due;
    // While a control is held its release brings the next frame.
    if (app.settings_last_change && !app.control_held)
        due = *app.settings_last_change + SETTINGS_PAUSE;
    if (app.settings_first_change) {
        const TimePoint limit = *app.settings_first_change + SETTINGS_AT_THE_LATEST;
        due = due ? std::min(*due, limit) : limit;
    }
    return due;
}

}  // namespace

void save_when_due(App& app) {
    // Tabs after half a second, the session every 5 s while playing.
    if (app.playlists) app.playlists->pump();
    const TimePoint now = app.clock->now();
    if (since(app.save_check_at, now) > SAVE_CHECK_EVERY) {
        if (std::exchange(app.settings_changed, false)) {
            if (!app.settings_first_change) app.settings_first_change = now;
            app.settings_last_change = now;
        }
        // A knob dragged slowly pauses often: its changes are saved once it
        // is let go (or at the latest 10 s after the first).
        const bool paused = app.settings_last_change && !app.control_held &&
                            since(*app.settings_last_change, now) >= SETTINGS_PAUSE;
        const bool at_the_latest = app.settings_first_change &&
                                   since(*app.settings_first_change, now) >= SETTINGS_AT_THE_LATEST;
        // A save that failed (a full disk) stays due: it is tried again until
        // one goes through.
        if (paused || at_the_latest)
            save_settings(app);
        else if (app.settings_saves.retry_at && now >= *app.settings_saves.retry_at)
            retry_settings_save(app);
        app.save_check_at = now;
    }
    // What the writer did, every frame (it wakes the window when it is done):
    // Apply says how it went as soon as the file is written.
    std::optional<settings_save::SaveOutcome> outcome;
    while (app.settings_writer.results().try_recv(outcome) == ks_core::RecvStatus::Message) {
        take_save_outcome(app, *outcome);
        outcome.reset();
    }
}

std::optional<TimePoint> next_save_due(const App& app) {
    std::optional<TimePoint> due;
    const auto keep = [&due](TimePoint t) { due = due ? std::min(*due, t) : t; };
    if (app.playlists) {
        const playback::Playlists& model = *app.playlists;
        if (any_tab_unsaved(app))
            keep(model.last_rows_flush + playback::ROWS_FLUSH_EVERY + JUST_AFTER);
        if (model.player.playing)
            keep(model.last_session_save + playback::SESSION_SAVE_EVERY + JUST_AFTER);
    }
    // The settings' mark becomes a change time at the next check, and a save
    // waits for a check too.
    const TimePoint next_check = app.save_check_at + SAVE_CHECK_EVERY + JUST_AFTER;
    if (app.settings_changed) keep(next_check);
    if (const auto settings = settings_due(app)) keep(std::max(*settings, next_check));
    if (app.settings_saves.retry_at) keep(std::max(*app.settings_saves.retry_at, next_check));
    // The MIDI parts: 1.5 s after the last edit, and a failed save's retry.
    const kestruneplayer::parts::PartsStore& parts = kestruneplayer::parts::store(app);
    if (parts.pending_save) keep(*parts.pending_save + kestruneplayer::parts::SAVE_DELAY + JUST_AFTER);
    if (const auto retry = kestruneplayer::parts::next_retry(parts.failed_saves)) keep(*retry + JUST_AFTER);
    return due;
}

}  // namespace kestruneplayer::app
