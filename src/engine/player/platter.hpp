#pragma once
// The scratch platter: turns timed jog-wheel events into a playback
// position and speed. While a hand is on it, the position follows the hand
// through a critically damped spring, extrapolating the hand's recent
// movement for a short while; when it is let go, the speed runs toward the
// free-running rate with a limited step per output frame (spin-up, brake).
// Owned by the audio thread; nothing here allocates.

#include "engine/player/jog_queue.hpp"

#include <array>
#include <cstddef>

namespace ks_engine::scratch {

class Platter {
  public:
    static constexpr std::size_t HISTORY = 16;

    // What follow() gives: the new velocity, and the hand's target while
    // touched or the new position while free.
    struct Step {
        double velocity = 0.0;
        double position = 0.0;
    };

    // Makes the platter ready when scratching starts: `position` in source
    // frames, `velocity` in source frames per output frame. The scale is the
    // source rate (event values are seconds of audio), the largest speed
    // 16 x source rate / output rate. The platter starts free.
    void enter(double position, double velocity, double output_rate, double source_rate) noexcept;

    // Takes one event at `now` (output frames); returns whether the hand's
    // speed could be estimated.
    bool on_event(const JogEvent& event, double now) noexcept;

    // Advances one output frame at `now`. `free_rate` is the velocity the
    // platter runs toward when no hand holds it; `spin_up` the largest change
    // per frame toward a moving target, `brake` the same toward 0.
    Step follow(double now, double free_rate, double spin_up, double brake) noexcept;

    bool touched() const noexcept { return touched_; }
    bool implicit_touch() const noexcept { return implicit_; }
    double hand() const noexcept { return hand_; }
    double hand_speed() const noexcept { return hand_speed_; }
    bool speed_valid() const noexcept { return speed_valid_; }
    std::size_t history_count() const noexcept { return count_; }

    // The playback position and velocity; the owner may clamp them.
    double position = 0.0;
    double velocity = 0.0;
    double rate = 48000.0;  // output frames per second
    double scale = 1.0;     // source frames per unit of an event value
    double max_speed = 16.0;

  private:
    void reset(double now) noexcept;
    void append(double time, double hand) noexcept;
    void fit(double t, double b) noexcept;

    std::array<double, HISTORY> times_{};
    std::array<double, HISTORY> hands_{};
    double hand_ = 0.0;
    double last_event_ = 0.0;
    double fitted_ = 0.0;
    double hand_speed_ = 0.0;
    double interval_ = 0.0;
    double last_jump_ = 0.0;
    std::size_t count_ = 0;
    std::size_t index_ = 0;
    bool has_event_ = false;
    bool speed_valid_ = false;
    bool touched_ = false;
    bool implicit_ = false;
};

}  // namespace ks_engine::scratch
