#pragma once
// Wakes the UI for the news of background work (an analysis result, a
// file's tags written, a library write's outcome) at most once per gap while
// the news keeps coming, and at once when it comes after a quiet spell.
//
// A worker calls `wake()` after it has handed its news over (sent it down
// its channel). The first wake after a quiet spell wakes the window at once;
// a frame that finds that wakes came since the last one opens a quiet spell
// of one gap, during which wakes do not wake the window, and asks for a
// frame when it ends, which takes all that came meanwhile. So a stream of
// news costs one frame per gap, and none waits longer than a gap.
//
// The frame's answer holds whatever the frames' order: every frame that
// starts inside a spell asks for one at its end, and a frame that starts at
// or after the end takes whatever was sent before it, since a wake held back
// read the clock after its news was sent and before the end.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ks_core {

class PacedWake {
  public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // Wakes nothing (a program without a window).
    PacedWake();
    // `wake` wakes the window (any thread; the context's repaint callback);
    // `now` reads the monotonic clock (any thread; tests give their own).
    PacedWake(std::function<void()> wake, Clock::duration gap, Now now = {});

    // Any thread, after handing the news over.
    void wake() const;
    // A function that calls wake() on this pacer's state: workers hold
    // copies, which stay callable after the pacer is gone.
    std::function<void()> callback() const;

    // The UI thread, once per frame after it has taken the workers' news,
    // with the frame's start: when the next frame must come (none: no need).
    std::optional<Clock::time_point> frame(Clock::time_point start) const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace ks_core
