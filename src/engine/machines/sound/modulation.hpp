#pragma once
// Envelopes and LFOs of a sound: their plans (what the knobs mean), the
// running state of an envelope and of an LFO, the curve shaping they and
// the modulation matrix share, and the points of the editor's plots.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ks_engine::machines::sound {

// Curve shaping of a progress t in 0..1: t itself when |c| < 0.001, else
// (1 - e^(-6 c t)) / (1 - e^(-6 c)). A positive curve rises fast and
// flattens, a negative one starts slowly.
inline float shape_curve(float t, float c) noexcept {
    if (!(std::fabs(c) >= 0.001f)) return t;
    const float k = -6.0f * c;
    return (1.0f - std::exp(k * t)) / (1.0f - std::exp(k));
}

// One envelope's times (seconds), sustain level and curves.
struct EnvPlan {
    float delay = 0.0f;
    float attack = 0.0005f;
    float hold = 0.0f;
    float decay = 0.002f;
    float sustain = 0.0f;
    float release = 0.002f;
    float attack_curve = 0.0f;
    float decay_curve = 0.0f;
    float release_curve = 0.0f;
};

// One point of a PATH shape.
struct PathPoint {
    float x = 0.0f;
    float y = 0.0f;
    float bend = 0.0f;
};

enum class LfoShape : std::uint8_t { Sin, Tri, Up, Down, Sqr, SampleHold, Steps, Path };
enum class LfoMode : std::uint8_t { Free, Retrig, Env };

// One LFO's settings.
struct LfoPlan {
    std::array<float, 16> steps{};
    std::array<PathPoint, 16> points{};  // sorted by x
    double period = 0.0;                 // beats a cycle; 0 runs free at `rate`
    std::uint32_t step_count = 16;       // 2..16
    std::uint32_t point_count = 1;       // 1..16
    float rate = 1.0f;                   // Hz
    float phase = 0.0f;                  // 0..1
    float fade = 0.0f;                   // fade-in seconds
    float smooth = 0.0f;                 // 0..1
    LfoShape shape = LfoShape::Sin;
    LfoMode mode = LfoMode::Free;
};

// The value of a PATH shape at t (0..1): segments from each point to the
// next, the last one running round to the first point one cycle later,
// each bent by its first point's bend. No point gives 0, one point its y.
float path_value(std::span<const PathPoint> points, float t) noexcept;

// The value of an LFO's waveform at phase p (0..1) with the held S&H value.
float lfo_shape_value(const LfoPlan& plan, float p, float held) noexcept;

// An xorshift state never starts at 0, which would stay 0.
constexpr std::uint32_t nonzero_seed(std::uint32_t seed) noexcept {
    return seed == 0 ? 1u : seed;
}

// One step of the 32-bit xorshift generator, as a number in [0, 1).
inline float xorshift_unit(std::uint32_t& state) noexcept {
    std::uint32_t x = state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state = x;
    return static_cast<float>(x) * 2.3283064365386963e-10f;
}

namespace modulation {

// The running state of one LFO.
struct Lfo {
    double phase = 0.0;      // 0 to below 1
    float held = 0.0f;       // the S&H value, -1..1
    std::uint32_t seed = 1;  // never 0
    float smoothed = 0.0f;
    float elapsed = 0.0f;  // seconds since the last restart
    float out = 0.0f;      // the value the modulation matrix reads

    Lfo() noexcept = default;
    explicit Lfo(std::uint32_t s) noexcept : seed(nonzero_seed(s)) {}

    // Advances by dt seconds and `beats` beats; `beat` is the transport's
    // position, followed exactly by a FREE LFO with a period while the
    // transport runs.
    void tick(const LfoPlan& plan, float dt, double beats, double beat, bool running) noexcept;

    // A new S&H value from the LFO's own generator, -1..1.
    float draw() noexcept { return xorshift_unit(seed) * 2.0f - 1.0f; }

    // A voice's LFO at its note's start: the fade starts again; a FREE LFO
    // takes the phase and held value of the machine's LFO `free` of the same
    // number; RETRIG and ENV restart at phase 0 with a new held value.
    void restart(const LfoPlan& plan, const Lfo& free) noexcept;
};

// Screen point k (0..160) of an LFO's two-cycle plot: x = left + width k/160,
// y = y_mid - value x half_height. S&H shows a fixed pattern of five levels,
// a new one every half cycle.
struct Point {
    float x = 0.0f;
    float y = 0.0f;
};
Point lfo_value(const LfoPlan& plan, float left, float width, float y_mid, float half_height,
                std::size_t k) noexcept;

// Screen point j (0..200) of a PATH shape over one cycle.
Point shape_value(std::span<const PathPoint> points, float left, float width, float y_mid,
                  float half_height, std::size_t j) noexcept;

}  // namespace modulation

// The state of one envelope. Stages: 0 idle, 1 delay, 2 attack, 3 hold,
// 4 decay, 5 sustain, 6 release.
struct EnvelopeState {
    float level = 0.0f;
    float progress = 0.0f;
    float start = 0.0f;  // the level the attack or release starts from
    std::uint8_t stage = 0;

    // One sample at `rate`: the new level.
    float tick(const EnvPlan& plan, float rate) noexcept;

    // A note starts: from the present level, at the delay stage.
    void trigger() noexcept {
        start = level;
        progress = 0.0f;
        stage = 1;
    }
    // The key is let go: from the present level, in stages 1 to 5.
    void release() noexcept {
        if (stage >= 1 && stage <= 5) {
            start = level;
            progress = 0.0f;
            stage = 6;
        }
    }
    bool idle() const noexcept { return stage == 0; }
    // Delay to sustain: a key holds it.
    bool held() const noexcept { return stage >= 1 && stage <= 5; }
};

inline float EnvelopeState::tick(const EnvPlan& plan, float rate) noexcept {
    const auto step = [rate](float seconds) { return 1.0f / (std::max(seconds, 0.0001f) * rate); };
    switch (stage) {
        case 1:
            if (plan.delay > 0.0f) {
                progress += step(plan.delay);
                if (progress < 1.0f) return level;
            }
            stage = 2;
            progress = 0.0f;
            [[fallthrough]];
        case 2:
            progress += step(plan.attack);
            if (progress >= 1.0f) {
                level = 1.0f;
                progress = 0.0f;
                stage = plan.hold > 0.0f ? 3 : 4;
            } else {
                level = start + (1.0f - start) * shape_curve(progress, plan.attack_curve);
            }
            return level;
        case 3:
            progress += step(plan.hold);
            level = 1.0f;
            if (progress >= 1.0f) {
                progress = 0.0f;
                stage = 4;
            }
            return level;
        case 4:
            progress += step(plan.decay);
            if (progress >= 1.0f) {
                level = plan.sustain;
                progress = 0.0f;
                stage = 5;
            } else {
                level = plan.sustain +
                        (1.0f - plan.sustain) * (1.0f - shape_curve(progress, plan.decay_curve));
            }
            return level;
        case 5:
            level = plan.sustain;
            return level;
        case 6:
            progress += step(plan.release);
            if (progress >= 1.0f) {
                level = 0.0f;
                progress = 0.0f;
                stage = 0;
            } else {
                level = start * (1.0f - shape_curve(progress, plan.release_curve));
            }
            return level;
        default:
            level = 0.0f;
            return level;
    }
}

}  // namespace ks_engine::machines::sound
