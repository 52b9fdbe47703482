/*
 * Keeps a playback position and velocity that either follow a hand on the jog wheel through a
 * spring or run toward a free rate. Time is counted in output frames and position in source
 * frames, so enter must set both rates before events arrive. on_event records each hand movement
 * and fits a line through the recent ones; follow then advances one frame, using that line to run
 * ahead of the hand until the next event.
 */
#include "engine/player/platter.hpp"

#include <algorithm>
#include <cmath>

namespace ks_engine::scratch {

namespace {
// The values ending in _S are seconds and are multiplied by the output rate before use: 0.0015 s
// at 48,000 Hz is 72 frames.
constexpr double RESET_LEAD_S = 0.0015;
constexpr double START_INTERVAL_S = 0.004;
constexpr double PAUSE_S = 0.04;
constexpr double MIN_INTERVAL_S = 0.0005;
constexpr double INTERVAL_SMOOTH = 0.3;
constexpr double FIT_SPAN_S = 0.012;
constexpr double IMPLICIT_HOLD_S = 0.06;
constexpr double WINDOW_MAX_S = 0.08;
constexpr double WINDOW_MIN_S = 0.006;
constexpr double TAU_MIN_S = 0.0015;
constexpr double TAU_MAX_S = 0.004;
constexpr double SETTLE = 1e-6;
constexpr double MIN_STEP = 1e-9;
}  // namespace

void Platter::enter(double start, double speed, double output_rate, double source_rate) noexcept {
    position = start;
    velocity = speed;
    rate = output_rate;
    scale = source_rate;
    // 44,100 Hz audio on a 48,000 Hz output gives a limit of 14.7 source frames per output frame.
    max_speed = output_rate > 0.0 ? 16.0 * source_rate / output_rate : 16.0;
    hand_ = start;
    fitted_ = start;
    last_event_ = 0.0;
    hand_speed_ = 0.0;
    interval_ = START_INTERVAL_S * rate;
    last_jump_ = 0.0;
    count_ = 0;
    index_ = 0;
    has_event_ = false;
    speed_valid_ = false;
    touched_ = false;
    implicit_ = false;
}

void Platter::reset(double now) noexcept {
    count_ = 0;
    index_ = 0;
    // The lead is the velocity times the time constant follow uses before the first movement, 72
    // frames at velocity 1 and 48,000 Hz. From that distance a critically damped spring coasts to
    // rest at the hand without overshooting.
    hand_ = position + velocity * RESET_LEAD_S * rate;
    fitted_ = hand_;
    last_event_ = now;
    hand_speed_ = 0.0;
    interval_ = START_INTERVAL_S * rate;
    last_jump_ = 0.0;
    has_event_ = false;
    speed_valid_ = false;
}

void Platter::append(double time, double hand) noexcept {
    times_[index_] = time;
    hands_[index_] = hand;
    index_ = (index_ + 1) % HISTORY;
    count_ = std::min(count_ + 1, HISTORY);
}

// Fits a least-squares line of hand position over time. For the points (0, 0), (100, 50) and (200,
// 130) the slope is 0.65 and the value at time 200 is 125, not 130, so jitter in the last event is
// damped. follow extrapolates from this fitted value.
void Platter::fit(double t, double b) noexcept {
    if (count_ < 2) {
        hand_speed_ = 0.0;
        fitted_ = b;
        speed_valid_ = false;
        return;
    }
    // Newest first: the newest two, the third when present, then older
    // points while they lie within the fit span of the newest.
    const double span = FIT_SPAN_S * rate;
    std::size_t used = 0;
    double st = 0.0, sb = 0.0;
    std::array<std::size_t, HISTORY> idx{};
    for (std::size_t k = 0; k < count_; ++k) {
        const std::size_t i = (index_ + HISTORY - 1 - k) % HISTORY;
        if (k >= 3 && t - times_[i] > span) break;
        idx[used++] = i;
        st += times_[i];
        sb += hands_[i];
    }
    const double mt = st / static_cast<double>(used);
    const double mb = sb / static_cast<double>(used);
    double sxy = 0.0, sxx = 0.0;
    for (std::size_t k = 0; k < used; ++k) {
        const double dt = times_[idx[k]] - mt;
        sxy += dt * (hands_[idx[k]] - mb);
        sxx += dt * dt;
    }
    hand_speed_ = sxx > 0.0 ? sxy / sxx : 0.0;
    fitted_ = mb + hand_speed_ * (t - mt);
    speed_valid_ = true;
}

bool Platter::on_event(const JogEvent& event, double now) noexcept {
    if (event.tag == 0) {
        if (!event.touch) {
            touched_ = false;
            implicit_ = false;
            return false;
        }
        if (!touched_) {
            reset(now);
            touched_ = true;
        }
        implicit_ = false;
        return false;
    }
    if (!touched_) {
        reset(now);
        touched_ = true;
        implicit_ = true;
    }
    const double previous = hand_;
    const double b = event.tag == 1 ? event.value * scale : previous + event.value * scale;
    double t = std::max(now, last_event_);
    if (std::isnan(t)) t = now;
    const double dt = t - last_event_;
    if (dt < PAUSE_S * rate) {
        // The place and time of the touch serve as a first point, so the first movement after it
        // already gives the two points a fit needs.
        if (count_ == 0) append(last_event_, previous);
        append(t, b);
        const double fresh = std::max(dt, MIN_INTERVAL_S * rate);
        interval_ = speed_valid_ ? interval_ + INTERVAL_SMOOTH * (fresh - interval_) : fresh;
    } else {
        // After a pause the old points say nothing about the new movement. One point gives no
        // speed, so follow aims at the hand itself until another event comes.
        count_ = 0;
        index_ = 0;
        append(t, b);
    }
    fit(t, b);
    last_jump_ = b - previous;
    hand_ = b;
    last_event_ = t;
    has_event_ = true;
    return speed_valid_;
}

Platter::Step Platter::follow(double now, double free_rate, double spin_up, double brake) noexcept {
    // A movement without a touch event has no release to end it, so silence does: 2,880 frames at
    // 48,000 Hz.
    if (implicit_ && now - last_event_ > IMPLICIT_HOLD_S * rate) {
        touched_ = false;
        implicit_ = false;
    }
    if (!touched_) {
        const double step = free_rate != 0.0 ? spin_up : brake;
        if (std::abs(free_rate - velocity) <= step) {
            velocity = free_rate;
        } else {
            velocity += free_rate > velocity ? step : -step;
        }
        position += velocity;
        return {velocity, position};
    }
    const double dt = std::max(0.0, now - last_event_);
    const double window =
        std::min(WINDOW_MAX_S * rate, std::max(WINDOW_MIN_S * rate, 4.0 * interval_));
    double target = hand_;
    double target_velocity = 0.0;
    if (dt < window && speed_valid_) {
        double m = std::max(std::abs(last_jump_), std::abs(hand_speed_) * interval_);
        if (std::isnan(m)) m = std::abs(last_jump_);
        m = std::max(m, MIN_STEP);
        const double d = std::abs(dt * hand_speed_);
        double travel = 0.0;
        double k = 0.0;
        // The hand is trusted to move on at full speed for a distance m, then eases out and stops
        // at 2m. At d = 2m the travel is 1.75m at half speed; both formulas meet their neighbours
        // at m and 3m.
        if (d <= m) {
            travel = d;
            k = 1.0;
        } else if (d < 3.0 * m) {
            travel = d - (d - m) * (d - m) / (4.0 * m);
            k = 1.0 - (d - m) / (2.0 * m);
        } else {
            travel = 2.0 * m;
            k = 0.0;
        }
        target = fitted_ + std::copysign(travel, hand_speed_);
        target_velocity = k * hand_speed_;
    }
    const double tau = has_event_
                           ? std::min(TAU_MAX_S * rate, std::max(TAU_MIN_S * rate, interval_ / 2.0))
                           : TAU_MIN_S * rate;
    velocity += (target - position) / (tau * tau) + 2.0 * (target_velocity - velocity) / tau;
    velocity = std::clamp(velocity, -max_speed, max_speed);
    position += velocity;
    // The spring only creeps toward a resting target, so the last tiny remainder is snapped away.
    if (target_velocity == 0.0 && std::abs(target - position) < SETTLE &&
        std::abs(velocity) < SETTLE) {
        position = target;
        velocity = 0.0;
    }
    return {velocity, target};
}

}  // namespace ks_engine::scratch
