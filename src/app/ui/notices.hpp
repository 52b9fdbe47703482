#pragma once
// The notice stack at the bottom-right corner of the main window. A notice
// lives 4 s, or 8 s when it reports an error or names a file, counted from
// the first frame that draws it.

#include <vector>

namespace ks_platform::gui {
class Context;
}

namespace kestruneplayer {
struct App;
struct Toast;
}  // namespace kestruneplayer

namespace kestruneplayer::ui {

inline constexpr double NOTICE_SECONDS = 4.0;
// The room left between the stack and the playlist's toolbar strip, which
// sits on the main bar at the window's bottom.
inline constexpr float NOTICES_GAP = 10.0f;
inline constexpr double LONG_NOTICE_SECONDS = 8.0;

// Gives every notice not yet shown its time to go (`now` plus its life
// span) and removes those whose time has come (until ≤ now); the others
// keep their order.
void age_toasts(std::vector<Toast>& toasts, double now);

}  // namespace kestruneplayer::ui

namespace kestruneplayer::ui::dock {

// Once a frame, last: ages the notices by the toolkit's input time and
// draws those left, oldest at the top, newest nearest the corner.
void show_toasts(App& app, ks_platform::gui::Context& ctx);

}  // namespace kestruneplayer::ui::dock
