#pragma once
// Saves when they are due, near the end of every frame: changed tabs go to
// the persistence writer, changed settings to the settings writer once the
// user has paused for 1.5 s with no control held (a knob dragged is saved
// once it is let go), or at the latest 10 s after the first unsaved change,
// the settings writer's failures become notices, and while the
// player plays the session is saved every 5 s.
//
// A pending save also names the instant it falls due (next_save_due), so the
// window asks for a frame then: an idle window never holds a save back.

#include <chrono>
#include <optional>

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

using TimePoint = std::chrono::steady_clock::time_point;

// How often the marks are looked at, and the settings' pause and limit.
inline constexpr std::chrono::milliseconds SAVE_CHECK_EVERY{500};
inline constexpr std::chrono::milliseconds SETTINGS_PAUSE{1500};
inline constexpr std::chrono::seconds SETTINGS_AT_THE_LATEST{10};

// The save step of the pump.
void save_when_due(App& app);

// The earliest instant at which save_when_due has something to save, or none
// when nothing is pending. It may lie in the past: the frame is due now.
std::optional<TimePoint> next_save_due(const App& app);

}  // namespace kestruneplayer::app
