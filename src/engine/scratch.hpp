#pragma once
// The scratch platter: a record under the hand of a jog wheel. Jog events
// move the hand; the platter follows it under speed and acceleration
// limits, and spins up or brakes toward a target speed when let go.

#include "engine/jog_queue.hpp"

#include <array>
#include <cstdint>

namespace ks_engine::scratch {

struct FollowLimits {
    double target_velocity = 0.0;  // source frames per output frame
    double speed_up_change = 0.0;  // largest velocity change per frame toward a moving target
    double stop_change = 0.0;      // the same when the target is 0
};

class Platter {
  public:
    static constexpr std::size_t HISTORY = 16;

    // Starts the platter at `position` (source frames) moving at `velocity`
    // (source frames per output frame).
    void start(double position, double velocity, double output_rate, double source_rate) noexcept;

    // Feeds one jog event at `time` (output frames); true when a hand-speed
    // estimate exists.
    bool on_event(const JogEvent& event, double time) noexcept;

    // One output frame: returns nothing, updates velocity and position.
    void follow(double time, const FollowLimits& limits) noexcept;

    double position = 0.0;
    double velocity = 0.0;
    double rate = 48000.0;         // output frames per second
    double scale = 44100.0;        // source frames per second of audio
    double max_velocity = 16.0;    // source frames per output frame
    double hand = 0.0;
    double last_event_time = 0.0;
    bool touched = false;
    bool grabbed_by_move = false;
    bool has_estimate = false;
    double hand_speed = 0.0;       // source frames per output frame

  private:
    void record(double time) noexcept;
    std::array<double, HISTORY> times_{};
    std::array<double, HISTORY> hands_{};
    std::size_t count_ = 0;
    std::size_t next_ = 0;
};

}  // namespace ks_engine::scratch
