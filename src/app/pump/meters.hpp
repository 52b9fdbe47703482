#pragma once
// The master meters as the main bar shows them: peak levels that fall
// 26 dB per second with a 1.5 s peak hold, RMS levels, the limiter light and
// two gain-reduction readings that fall 20 dB per second. The engine keeps
// the largest values since the last read; each frame takes them and moves
// the readings on by the time since the previous frame.

#include <optional>

namespace kestruneplayer::app {

struct MasterMeters {
    std::optional<double> last_update;  // the toolkit's input time, s
    float left = -48.0f;
    float left_hold = -48.0f;
    double left_hold_until = 0.0;
    float right = -48.0f;
    float right_hold = -48.0f;
    double right_hold_until = 0.0;
    float left_rms = -48.0f;
    float right_rms = -48.0f;
    double light_until = 0.0;
    float gain_reduction_1 = 0.0f;  // dB, 0 = none
    float gain_reduction_2 = 0.0f;
};

// What the engine reported for one frame: linear peaks and RMS levels, the
// two largest gain reductions in dB.
struct MeterReadings {
    float peak_left = 0.0f;
    float peak_right = 0.0f;
    float rms_left = 0.0f;
    float rms_right = 0.0f;
    float gain_reduction_1 = 0.0f;
    float gain_reduction_2 = 0.0f;
};

inline constexpr double METER_DECAY_DB_PER_S = 26.0;
inline constexpr double METER_HOLD_S = 1.5;
inline constexpr double METER_MAX_DT_S = 0.1;
inline constexpr double LIGHT_HOLD_S = 0.3;
inline constexpr float LIGHT_ABOVE_DB = 0.5f;
inline constexpr double REDUCTION_FALL_DB_PER_S = 20.0;

// A linear level in dB, never below −48 dB (at most 0.000001 gives −48 dB).
float level_db(float linear);

// Moves the meters on to `now` (the toolkit's input time) with this frame's
// readings.
void update_meters(MasterMeters& meters, const MeterReadings& readings, double now);

}  // namespace kestruneplayer::app
