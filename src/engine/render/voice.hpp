#pragma once
// The player's and the preview's voices as the renderer holds them, and the
// small sample helpers the render files share.

#include "engine/dsp/equalizer.hpp"
#include "engine/player/stream_read.hpp"
#include "engine/rt/pool.hpp"
#include "engine/rt/rt_command.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace ks_engine::render::detail {

constexpr double NAN_F64 = std::numeric_limits<double>::quiet_NaN();

inline double one_pole(double seconds, double rate) {
    return 1.0 - std::exp(-1.0 / (seconds * rate));
}

inline std::pair<float, float> sanitise(float l, float r) {
    if (!std::isfinite(l) || !std::isfinite(r)) return {0.0f, 0.0f};
    return {std::clamp(l, -64.0f, 64.0f), std::clamp(r, -64.0f, 64.0f)};
}

inline float clamp1(float v) {
    return std::clamp(v, -1.0f, 1.0f);
}

inline float finite_clamp(float v, float lo, float hi, float fallback) {
    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

inline void atomic_max(std::atomic<float>& meter, float value) {
    if (!std::isfinite(value)) return;
    float seen = meter.load(std::memory_order_relaxed);
    while (value > seen && !meter.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// A voice in one of the player's slots: the frame reader's voice plus the
// ids, rate and gain the command carried.
struct Voice {
    StreamVoice sv;
    std::uint64_t id = 0;
    std::uint64_t source_id = 0;
    std::uint32_t source_rate = 44100;
    float gain = 1.0f;
};

Voice voice_of(engine::TrackVoice&& tv, std::uint32_t output_rate);

// The end of a voice's stream, when the reader has found it.
std::optional<double> known_end(const pool::PoolSet& pools, const Voice& v);

// Makes `v` the heard voice at `position`: while sound is playing the old
// voice fades out as the new one fades in; in silence it simply starts.
void hand_over(std::optional<Voice>& current, std::optional<Voice>& fade_out, Voice&& v,
               double position, double step, float level);

}  // namespace ks_engine::render::detail
