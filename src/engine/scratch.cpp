/*
 * Moves a position frame by frame, either chasing a hand driven by jog events or easing toward a
 * target speed. An accepted event updates the hand and touch flags and refits the hand speed from
 * a short history; follow then turns that state into a new velocity and adds it to the position.
 * Event and follow times must share one output-frame clock, because timeouts are measured between
 * them.
 */
#include "engine/scratch.hpp"

#include <algorithm>
#include <cmath>

namespace ks_engine::scratch {

void Platter::start(double pos, double vel, double output_rate, double source_rate) noexcept {
    position = pos;
    velocity = vel;
    rate = output_rate > 0.0 ? output_rate : 48000.0;
    scale = source_rate > 0.0 ? source_rate : 44100.0;
    // Sixteen times normal speed: 16 * 44100 / 48000 is 14.7 source frames per output frame.
    max_velocity = 16.0 * scale / rate;
    hand = pos;
    last_event_time = 0.0;
    touched = false;
    grabbed_by_move = false;
    has_estimate = false;
    hand_speed = 0.0;
    count_ = 0;
    next_ = 0;
}

void Platter::record(double time) noexcept {
    times_[next_] = time;
    hands_[next_] = hand;
    next_ = (next_ + 1) % HISTORY;
    count_ = std::min(count_ + 1, HISTORY);
    // Least-squares slope of hand over time across the recent entries.
    const double window = 0.012 * rate;
    double st = 0.0, sh = 0.0, stt = 0.0, sth = 0.0;
    std::size_t n = 0;
    for (std::size_t k = 0; k < count_; ++k) {
        const std::size_t i = (next_ + HISTORY - 1 - k) % HISTORY;
        // Entries run from newest to oldest, so the first one that is too old ends the scan. At
        // 48000 Hz the window is 576 frames.
        if (time - times_[i] > window) break;
        const double t = times_[i] - time;
        const double h = hands_[i] - hand;
        st += t;
        sh += h;
        stt += t * t;
        sth += t * h;
        ++n;
    }
    // Zero when the times coincide, which would leave no slope. Entries 100 frames apart with the
    // hand 50 further on give 10000 and a speed of 0.5.
    const double denominator = static_cast<double>(n) * stt - st * st;
    if (n >= 2 && denominator > 1e-9) {
        hand_speed = (static_cast<double>(n) * sth - st * sh) / denominator;
        has_estimate = true;
    } else {
        hand_speed = 0.0;
        has_estimate = false;
    }
}

bool Platter::on_event(const JogEvent& event, double time) noexcept {
    if (!std::isfinite(event.value) && event.tag != 0) return has_estimate;
    switch (event.tag) {
        case 0:
            if (event.touch) {
                // A repeated touch keeps the hand and its history; a new one starts at the
                // platter, so there is no jump.
                if (!touched) {
                    hand = position;
                    count_ = 0;
                    next_ = 0;
                }
                touched = true;
                grabbed_by_move = false;
            } else {
                touched = false;
                grabbed_by_move = false;
            }
            break;
        case 1:
        case 2:
            if (!touched) {
                hand = position;
                count_ = 0;
                next_ = 0;
                touched = true;
                grabbed_by_move = true;
            }
            if (event.tag == 1)
                hand = event.value * scale;
            else
                hand += event.value * scale;
            break;
        default:
            return has_estimate;
    }
    last_event_time = time;
    record(time);
    return has_estimate;
}

void Platter::follow(double time, const FollowLimits& limits) noexcept {
    // A grab made by movement has no release event to wait for, so 60 ms without events (2880
    // frames at 48000 Hz) lets go.
    if (touched && grabbed_by_move && time - last_event_time > 0.06 * rate) {
        touched = false;
        grabbed_by_move = false;
    }
    if (touched) {
        // Head for the hand: its own speed plus a correction that closes the
        // distance over about 6 ms, eased in near the hand, and limited in
        // speed and in acceleration.
        const double distance = hand - position;
        const double still = time - last_event_time > 0.08 * rate;
        const double hand_v = still ? 0.0 : hand_speed;
        double wanted = hand_v + distance / (0.006 * rate);
        const double ease = std::min(1.0, std::fabs(distance) / (0.004 * rate * scale / rate + 1e-9));
        wanted = hand_v + (wanted - hand_v) * ease;
        wanted = std::clamp(wanted, -max_velocity, max_velocity);
        // Reaching full speed from rest takes 1.5 ms, or 72 frames at 48000 Hz.
        const double accel = max_velocity / (0.0015 * rate);
        velocity += std::clamp(wanted - velocity, -accel, accel);
        position += velocity;
        return;
    }
    const double target = limits.target_velocity;
    const double change = target == 0.0 ? limits.stop_change : limits.speed_up_change;
    const double diff = target - velocity;
    velocity += std::clamp(diff, -change, change);
    position += velocity;
}

}  // namespace ks_engine::scratch
