#pragma once
// What one frame's logic sees of the window toolkit (its clock, the measured
// frame time, the pointer buttons) and what it asks of it (the next frame),
// behind a small interface so that the pump and the repaint rule run in tests
// with a fake clock and no window.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ks_platform::gui {
// The painter's texture handle.
using TextureId = void*;
}  // namespace ks_platform::gui

namespace kestruneplayer::app {

using MonoClock = std::chrono::steady_clock;
using MonoTime = MonoClock::time_point;

class Toolkit {
  public:
    virtual ~Toolkit() = default;
    // The toolkit's input time in seconds (the meters' clock).
    virtual double input_time() const = 0;
    // The expected duration of the next frame in seconds.
    virtual float predicted_frame_time() const = 0;
    // Whether any pointer button (primary, secondary, middle, the two extra
    // ones) is held.
    virtual bool any_pointer_button_down() const = 0;
    // The monotonic clock of budgets and due times.
    virtual MonoTime now() const = 0;
    // Whether a pointer button or a key went down or up, or the wheel
    // turned, in this frame.
    virtual bool acted() const { return false; }
    // Asks for a frame after `delay` at the latest (0: at once).
    virtual void request_repaint_after(std::chrono::nanoseconds delay) = 0;

    // The window itself; without one (tests of the logic alone) it is never
    // minimized and the requests do nothing.
    // Whether the window is minimized; none when there is no window.
    virtual std::optional<bool> window_minimized() const { return std::nullopt; }
    // Whether the window has the keyboard focus (as the toolkit last heard).
    virtual bool window_focused() const { return true; }
    // Shows or hides the window (a hidden window has no task-bar entry).
    virtual void set_window_visible(bool) {}
    // Un-minimizes the window and gives it the focus.
    virtual void restore_and_focus_window() {}
    // Asks the window to close, as when the user closes it.
    virtual void close_window() {}
    // A texture of an RGBA picture for the views, and its end; none
    // without a window.
    virtual ks_platform::gui::TextureId make_texture(std::uint32_t /*width*/,
                                                     std::uint32_t /*height*/,
                                                     std::span<const std::uint8_t> /*rgba*/) {
        return nullptr;
    }
    virtual void free_texture(ks_platform::gui::TextureId /*texture*/) {}
};

// The times at which the steps of this frame want another frame, whatever
// else happens: a timed repaint ("in 100 ms while a scan runs") or a due time
// (a pending save). Collected during the pump and read by the repaint rule.
class PendingTimers {
  public:
    void at(MonoTime due) { due_.push_back(due); }
    std::optional<MonoTime> earliest() const;
    bool empty() const { return due_.empty(); }
    void clear() { due_.clear(); }

  private:
    std::vector<MonoTime> due_;
};

// One frame of the logic step: the toolkit, the instant the frame began, and
// the wake-up times its steps asked for.
class Frame {
  public:
    explicit Frame(Toolkit& toolkit) : toolkit_(toolkit), start_(toolkit.now()) {}

    Toolkit& toolkit() { return toolkit_; }
    const Toolkit& toolkit() const { return toolkit_; }
    double input_time() const { return toolkit_.input_time(); }
    MonoTime start() const { return start_; }
    MonoTime now() const { return toolkit_.now(); }

    // Another frame `delay` after this one began (0: the next frame at once).
    void repaint_after(std::chrono::nanoseconds delay) { timers_.at(start_ + delay); }
    // Another frame at `due` on the monotonic clock (at once when it is past).
    void repaint_at(MonoTime due) { timers_.at(due); }
    const PendingTimers& timers() const { return timers_; }

  private:
    Toolkit& toolkit_;
    MonoTime start_;
    PendingTimers timers_;
};

// A step's time budget per frame, measured from the step's start on the
// frame's clock. Tested after each item, so every step handles at least one.
class StepBudget {
  public:
    static constexpr std::chrono::nanoseconds LIMIT{12'000'000};

    explicit StepBudget(const Frame& frame) : frame_(frame), start_(frame.now()) {}
    // More than LIMIT has passed since the step began.
    bool spent() const { return frame_.now() - start_ > LIMIT; }

  private:
    const Frame& frame_;
    MonoTime start_;
};

}  // namespace kestruneplayer::app
