#pragma once
// The piano roll panel: a toolbar row (part, snap, follow, quantize,
// delete, undo, new and remove part, export) and a drawing area with the
// keyboard, the bar ruler, the note grid over the track's beats and the
// velocity lane; the Piano roll window around it.

#include <optional>
#include <string>

#include "app/piano_roll/roll_model.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/geometry.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::piano_roll {

using kestruneplayer::piano_roll::RollState;

inline constexpr float KEYS_WIDTH = 46.0f;
inline constexpr float RULER_HEIGHT = 20.0f;
inline constexpr float LANE_HEIGHT = 60.0f;
inline constexpr float LANE_GAP = 4.0f;

// The parts of the drawing area.
struct RollLayout {
    ks_platform::gui::Rect keys, ruler, grid, lane;
};
RollLayout roll_layout(ks_platform::gui::Rect r);

// "C4" for key 60, "C-1" for key 0.
std::string key_name(int key);
bool black_key(int key);
// Lines between beats: round(1 / snap), at least 1 (4 with snap off);
// none while one is narrower than 8 points.
int subdivisions(double snap_step);
bool subdivisions_shown(double snap_step, double beat_length, float px_per_sec);
// Keeps the playhead in view: past 90 % of the visible time, or left of
// it, the view jumps so that it sits at 10 %.
void follow(RollState& roll, double playhead, float visible_width);
// Whether following moves the view this frame: while playing, and once
// after the playhead moved while paused (a seek); notes the playhead.
bool follows_now(RollState& roll, bool playing, double playhead);

// The keyboard, ruler, grid and velocity lane in `area`, with their input.
void note_grid(App& app, ks_platform::gui::Ui& ui, ks_platform::gui::Rect area);
// The roll's window has the pointer or the keyboard, with no text being
// edited: Delete and Ctrl+Z are then the roll's alone.
bool takes_keys(const App& app);
// The panel (toolbar, gap, the drawing area at least 200 high).
void show_piano_roll(App& app, ks_platform::gui::Ui& ui);
// The Piano roll window, while the roll is open.
void show_piano_roll_window(App& app, ks_platform::gui::Context& ctx);

}  // namespace kestruneplayer::ui::piano_roll
