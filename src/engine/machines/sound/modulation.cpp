/*
 * Computes LFO waveforms, advances an LFO's running state and places the points of the plotted
 * curves. lfo_shape_value is the shared waveform source: Lfo::tick feeds it the running phase,
 * lfo_value a plot position, and it hands PATH shapes on to path_value. tick moves the phase,
 * draws a new held value at a wrap, then smooths and fades the result into out.
 */
#include "engine/machines/sound/modulation.hpp"

#include <algorithm>
#include <numbers>

namespace ks_engine::machines::sound {

namespace {

constexpr float TWO_PI = 2.0f * std::numbers::pi_v<float>;

// Rounding can make x - floor(x) exactly 1 for a tiny negative x such as -1e-20. That becomes 0,
// as does NaN, so the result stays below 1.
double fraction(double x) noexcept {
    const double f = x - std::floor(x);
    return f < 1.0 ? f : 0.0;
}

float fractionf(float x) noexcept {
    const float f = x - std::floor(x);
    return f < 1.0f ? f : 0.0f;
}

}  // namespace

float path_value(std::span<const PathPoint> points, float t) noexcept {
    const std::size_t n = points.size();
    if (n == 0) return 0.0f;
    if (n == 1) return points[0].y;
    // The last point at or before t; before the first point the path is in
    // the segment from the last point, one cycle on.
    std::size_t i = n - 1;
    bool wrapped = true;
    for (std::size_t k = n; k-- > 0;) {
        if (points[k].x <= t) {
            i = k;
            wrapped = false;
            break;
        }
    }
    // With points at x 0.2 and 0.8, t = 0.1 becomes 1.1 in the segment 0.8..1.2, so u is 0.75.
    if (wrapped) t += 1.0f;
    const PathPoint& a = points[i];
    const PathPoint b =
        i + 1 < n ? points[i + 1] : PathPoint{points[0].x + 1.0f, points[0].y, 0.0f};
    // The floor keeps the division defined when the last point is at 1 and the first at 0, which
    // leaves a closing segment of no width.
    const float u = std::clamp((t - a.x) / std::max(b.x - a.x, 1e-6f), 0.0f, 1.0f);
    return a.y + (b.y - a.y) * shape_curve(u, a.bend);
}

float lfo_shape_value(const LfoPlan& plan, float p, float held) noexcept {
    switch (plan.shape) {
        case LfoShape::Sin:
            return std::sin(TWO_PI * p);
        case LfoShape::Tri:
            return 1.0f - 4.0f * std::fabs(fractionf(p + 0.25f) - 0.5f);
        case LfoShape::Up:
            return 2.0f * p - 1.0f;
        case LfoShape::Down:
            return 1.0f - 2.0f * p;
        case LfoShape::Sqr:
            return p < 0.5f ? 1.0f : -1.0f;
        case LfoShape::SampleHold:
            return held;
        case LfoShape::Steps: {
            const std::uint32_t count = std::clamp<std::uint32_t>(plan.step_count, 1, 16);
            // With 4 steps, p = 0.6 gives 2.4 and picks step 2; the min below keeps p = 1 on the
            // last step.
            const float f = std::floor(p * static_cast<float>(count));
            const std::uint32_t k = f > 0.0f ? static_cast<std::uint32_t>(f) : 0u;
            return plan.steps[std::min(count - 1, k)];
        }
        case LfoShape::Path:
            return path_value(
                std::span(plan.points).first(std::min<std::size_t>(plan.point_count, 16)), p);
    }
    return 0.0f;
}

namespace modulation {

void Lfo::tick(const LfoPlan& plan, float dt, double beats, double beat, bool running) noexcept {
    elapsed += dt;
    const double before = phase;
    if (plan.period > 0.0) {
        // Locked to the transport: beat 6 with a period of 4 gives phase 0.5.
        if (running && plan.mode == LfoMode::Free)
            phase = fraction(beat / plan.period);
        else
            phase += beats / plan.period;
    } else {
        phase += static_cast<double>(plan.rate) * static_cast<double>(dt);
    }
    if (!std::isfinite(phase)) phase = 0.0;
    // ENV stops just below 1, because fraction() would turn 1 into 0 and jump to the cycle's
    // start.
    if (plan.mode == LfoMode::Env) {
        // One cycle, then the last value holds until the next note.
        if (phase >= 1.0) phase = 0.999999;
        if (phase < 0.0) phase = fraction(phase);
    } else if (phase >= 1.0 || phase < before) {
        // A locked phase arrives already wrapped, so a fall below the previous phase also counts
        // as a new cycle.
        phase = fraction(phase);
        held = draw();
    }
    const float p = static_cast<float>(fraction(phase + static_cast<double>(plan.phase)));
    float value = lfo_shape_value(plan, p, held);
    if (plan.smooth > 0.0f) {
        // One-pole smoothing with a time constant of smooth squared over 2, in seconds: 1 gives
        // 0.5 s, 0.1 gives 5 ms.
        const float a = std::exp(-dt / std::max(plan.smooth * plan.smooth * 0.5f, 0.0001f));
        value = smoothed + (value - smoothed) * (1.0f - a);
        if (!std::isfinite(value)) value = 0.0f;
    }
    // Stored before the fade, and without smoothing too, so smoothing switched on later starts
    // from the present value.
    smoothed = value;
    out = plan.fade > 0.0f ? value * std::min(elapsed / plan.fade, 1.0f) : value;
}

// Leaves smoothed and out alone: smoothing glides on from the last value, and out changes at the
// next tick.
void Lfo::restart(const LfoPlan& plan, const Lfo& free) noexcept {
    elapsed = 0.0f;
    if (plan.mode == LfoMode::Free) {
        phase = free.phase;
        held = free.held;
    } else {
        phase = 0.0;
        held = draw();
    }
}

Point lfo_value(const LfoPlan& plan, float left, float width, float y_mid, float half_height,
                std::size_t k) noexcept {
    static constexpr float SAMPLE_HOLD[5] = {0.6f, -0.3f, 0.9f, -0.8f, 0.2f};
    const float c = static_cast<float>(k) / 160.0f;
    const float b = plan.phase + 2.0f * c;
    const float g = fractionf(b);
    float value = 0.0f;
    if (plan.shape == LfoShape::SampleHold) {
        // At plan phase 0, k = 80 gives b = 1, half cycle 2 and level 0.9.
        const auto half_cycles = static_cast<std::size_t>(std::max(std::floor(2.0f * b), 0.0f));
        value = SAMPLE_HOLD[half_cycles % 5];
    } else {
        value = lfo_shape_value(plan, g, 0.0f);
    }
    return Point{left + width * c, y_mid - value * half_height};
}

Point shape_value(std::span<const PathPoint> points, float left, float width, float y_mid,
                  float half_height, std::size_t j) noexcept {
    const float c = static_cast<float>(j) / 200.0f;
    const float value = path_value(points, std::min(c, 0.9999f));
    return Point{left + width * c, y_mid - value * half_height};
}

}  // namespace modulation

}  // namespace ks_engine::machines::sound
