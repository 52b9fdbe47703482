#pragma once
// How a drawn frame reaches the window: the window's picture whole (a
// buffer swap), or only the areas that changed (copied from the back
// buffer, where the driver can). Parts go only while the window is quiet (no
// input for a moment: what input changes, a hover highlight say, always
// goes whole), only for frames that changed a small part of the window, and
// never for long: the whole picture goes again at least once a second of
// parts, also when nothing has changed since, so that a part a loaded X
// server lost is shown again soon after.

#include <optional>
#include <span>
#include <vector>

#include "platform/gui/damage.hpp"

namespace ks_platform::window {

// How long after input the window sends its pictures whole (seconds).
inline constexpr double QUIET_AFTER_INPUT = 0.5;
// The longest the window goes on sending parts before the whole picture goes
// again (seconds).
inline constexpr double WHOLE_AT_LEAST_EVERY = 1.0;
// Parts go only where they cover at most this share of the window.
inline constexpr double PARTS_AT_MOST = 0.5;

enum class Delivery { whole, parts };

// A full frame comes at least this often (seconds) while live frames paint
// only the areas that move: what changes without waking the window (the
// state another thread shares, a text's new translation) still shows soon.
inline constexpr double FULL_FRAME_AT_LEAST_EVERY = 0.25;

// What decides whether a frame builds the whole interface or only paints
// the live areas again (Context::live_area).
struct LiveFrameCheck {
    bool allowed = false;  // the last full frame allowed live frames after it
    bool input = false;    // an event came, or input waits to be handed on
    // Something besides the frame's own timer woke the window: a repaint
    // asked for (a worker's news), the drawing thread, the work between
    // frames, a frame wanted at once.
    bool woken = false;
    bool timer_due = false;   // the delay the last frame asked for has passed
    bool screenshot = false;  // a screenshot waits for the frame
    bool resized = false;     // the framebuffer's size is not the last full frame's
    double since_full = 0.0;  // seconds since the last full frame
};
// A live frame only for the frame's own timer alone, after a full frame
// that allowed it and not longer ago than FULL_FRAME_AT_LEAST_EVERY.
bool live_frame_due(const LiveFrameCheck& check);

class PresentRule {
  public:
    // Input reached the window at `now` (seconds on the window's clock).
    void input_at(double now);
    // How a frame drawn at `now` goes: `whole_frame` when it was drawn
    // whole, `changed` the share of the window its areas cover (0 to 1),
    // `parts_possible` whether the driver can copy parts.
    Delivery choose(double now, bool whole_frame, double changed, bool parts_possible);
    // When the whole picture must go again though nothing changed, if parts
    // went since it last went whole.
    std::optional<double> whole_due() const;

  private:
    std::optional<double> last_input_;
    std::optional<double> parts_since_;  // the first parts since the last whole picture
};

// What showing a frame's areas costs, client and X server together, as
// measured with Mesa's software renderer on an X server of its own: each
// area is a request the driver waits for the server to answer (a shared
// memory put and a round trip, about 20 µs of the program's time and some
// of the server's), and each pixel shown is one the server copies. An area
// is worth joining to another when the unchanged pixels the union adds cost
// the server less than the request saved.
inline constexpr long long SHOW_COST_IN_PIXELS = 128 * 1024;

// `areas` (rows from the top; none empty) as the rectangles to show them
// with at the least cost: the cheapest union first while one lowers the
// cost, where a union takes in whatever other area it then meets (those
// pixels go once). For the few areas a frame has: more than 64 go as they
// are.
std::vector<gui::PixelRect> joined_for_show(std::span<const gui::PixelRect> areas,
                                            long long show_cost = SHOW_COST_IN_PIXELS);
// The same into `out` (what it held replaced), its memory kept.
void joined_for_show(std::span<const gui::PixelRect> areas, std::vector<gui::PixelRect>& out,
                     long long show_cost = SHOW_COST_IN_PIXELS);

// A picture's texels copied to the window's picture: `rect` there from
// `rect` moved by `dx`, `dy` in the picture.
struct PictureCopy {
    const void* picture = nullptr;
    gui::PixelRect rect;
    int dx = 0;
    int dy = 0;
    bool operator==(const PictureCopy&) const = default;
};

// `copies` (each of its own piece of the frame, none sharing a pixel) with
// each two from one picture at one offset made one copy of the smallest
// rectangle that holds both, until no two can be: each copy costs the
// driver far more than the rows it moves. Two join where that rectangle
// holds nothing but pieces of their picture at their offset and pixels of
// `drawn_over` (drawn again whole after the copies, which may spread over
// them first), and meets no piece copied from elsewhere.
void join_copies(std::vector<PictureCopy>& copies, std::span<const gui::PixelRect> drawn_over = {});

}  // namespace ks_platform::window
