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

namespace ks_platform::window {

// How long after input the window sends its pictures whole (seconds).
inline constexpr double QUIET_AFTER_INPUT = 0.5;
// The longest the window goes on sending parts before the whole picture goes
// again (seconds).
inline constexpr double WHOLE_AT_LEAST_EVERY = 1.0;
// Parts go only where they cover at most this share of the window.
inline constexpr double PARTS_AT_MOST = 0.5;

enum class Delivery { whole, parts };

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

}  // namespace ks_platform::window
