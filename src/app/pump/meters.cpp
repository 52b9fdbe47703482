/*
 * Turns linear levels into dB and moves the meters on by the elapsed time: peaks and gain
 * reductions rise at once and fall gradually, while RMS levels are shown as read.
 */
#include "app/pump/meters.hpp"

#include <algorithm>
#include <cmath>

namespace kestruneplayer::app {

namespace {

constexpr float FLOOR_DB = -48.0f;

// One side's peak level and its hold.
void follow_peak(float& level, float& hold, double& hold_until, float peak_db, float decay,
                 double now) {
    level = level <= peak_db ? peak_db : std::max(level - decay, peak_db);
    if (peak_db >= hold) {
        hold = peak_db;
        hold_until = now + METER_HOLD_S;
    } else if (now >= hold_until) {
        // The hold time is not renewed here, so the hold follows the falling level each frame
        // until a peak reaches it again.
        hold = level;
    }
}

}  // namespace

float level_db(float linear) {
    // The negated comparison also sends NaN to the floor.
    if (!(linear > 0.000001f)) return FLOOR_DB;
    return std::max(20.0f * std::log10(linear), FLOOR_DB);
}

void update_meters(MasterMeters& m, const MeterReadings& r, double now) {
    // The first update counts as 1/60 s, a clock that went back as 0; after a 2 s pause, levels
    // fall at most 2.6 dB.
    const double dt =
        std::clamp(m.last_update ? now - *m.last_update : 1.0 / 60.0, 0.0, METER_MAX_DT_S);
    m.last_update = now;
    const auto decay = static_cast<float>(METER_DECAY_DB_PER_S * dt);
    follow_peak(m.left, m.left_hold, m.left_hold_until, level_db(r.peak_left), decay, now);
    m.left_rms = level_db(r.rms_left);
    follow_peak(m.right, m.right_hold, m.right_hold_until, level_db(r.peak_right), decay, now);
    m.right_rms = level_db(r.rms_right);
    if (r.gain_reduction_2 > LIGHT_ABOVE_DB) m.light_until = now + LIGHT_HOLD_S;
    const auto fall = static_cast<float>(REDUCTION_FALL_DB_PER_S * dt);
    m.gain_reduction_1 = std::max(r.gain_reduction_1, m.gain_reduction_1 - fall);
    m.gain_reduction_2 = std::max(r.gain_reduction_2, m.gain_reduction_2 - fall);
}

}  // namespace kestruneplayer::app
