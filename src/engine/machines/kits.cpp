/*
 * Renders drum kits as stereo samples from decaying sines, square waves and seeded noise, so a kit
 * number gives the same sound on each call. synth_kit picks a parameter row, make_kit hands its
 * numbers to the voice functions, and each voice gives make a function of time to run frame by
 * frame. Many of those functions carry a phase, noise or filter state, so they must be called once
 * per frame, in order from frame 0. The last kit is the first one degraded by lo_fi.
 */
#include "engine/machines/kits.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace ks_engine::machines::drums {

namespace {

constexpr double RATE = 48000.0;
constexpr double TWO_PI = 2.0 * std::numbers::pi;

// Xorshift noise in the range -1 to 1. The seed must not be zero: zero shifts to zero, and the
// output would stay at -1.
struct Noise {
    std::uint32_t x;
    double next() noexcept {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return static_cast<double>(x) * 0x1p-32 * 2.0 - 1.0;
    }
};

// One-pole high-pass: a constant input dies away and changes pass. A higher corner gives a smaller
// c, about 0.864 at 1200 Hz and 0.522 at 7000 Hz.
struct HighPass {
    double c;
    double y = 0.0;
    double x_prev = 0.0;
    static HighPass at(double hz) {
        const double rc = 1.0 / (TWO_PI * hz);
        return {rc / (rc + 1.0 / RATE)};
    }
    double run(double x) noexcept {
        y = c * (y + x - x_prev);
        x_prev = x;
        return y;
    }
};

double sq(double hz, double t) {
    const double s = std::sin(TWO_PI * hz * t);
    return s > 0.0 ? 1.0 : (s < 0.0 ? -1.0 : 0.0);
}

std::size_t frames_of(double seconds) {
    return static_cast<std::size_t>(std::llround(seconds * RATE));
}

// Runs `value(t)` over the frames with the fades, scales the peak to 0.9
// and makes the stereo sample.
template <typename F>
sample::Sample make(std::size_t n, F&& value) {
    std::vector<double> mono(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / RATE;
        // Rises over 48 frames (1 ms) from exactly zero; the fall below takes the last 960 frames
        // (20 ms), so a voice cut before it has decayed ends without a click.
        const double fade_in = std::min(1.0, static_cast<double>(i) / 48.0);
        const double fade_out = std::min(1.0, static_cast<double>(n - i) / 960.0);
        mono[i] = value(t) * fade_in * fade_out;
    }
    double peak = 0.0;
    for (double v : mono) peak = std::max(peak, std::fabs(v));
    // A constant gain around a whole voice is cancelled here; only the balance inside the voice is
    // heard. A silent voice gets 0 instead of a division by zero.
    const double scale = peak > 0.0 ? 0.9 / peak : 0.0;
    sample::Sample s;
    s.rate = KIT_RATE;
    s.samples.resize(2 * n);
    for (std::size_t i = 0; i < n; ++i) s.samples[2 * i] = s.samples[2 * i + 1] =
        static_cast<float>(mono[i] * scale);
    return s;
}

// The phase is summed frame by frame because the pitch moves: with 48, 110 and 0.045 it starts at
// 158 Hz, is near 88 Hz after 45 ms and settles at 48 Hz. The click is a 4 ms ramp down to zero,
// added to the sine.
sample::Sample kick(double f0, double sweep, double sweep_time, double d, double click, double len) {
    double phase = 0.0;
    return make(frames_of(len), [=](double t) mutable {
        const double c = t < 0.004 ? click * (1.0 - t / 0.004) : 0.0;
        const double v = 0.95 * (std::exp(-t / d) * std::sin(phase) + c);
        phase += TWO_PI * (f0 + sweep * std::exp(-t / sweep_time)) / RATE;
        return v;
    });
}

sample::Sample snare(double f, double a, double h, double b, std::uint32_t seed) {
    Noise noise{seed};
    HighPass hp = HighPass::at(h);
    return make(frames_of(0.35 + b), [=](double t) mutable {
        const double tone = std::exp(-t / a) * 0.55 *
                            (0.7 * std::sin(TWO_PI * f * t) + 0.3 * std::sin(TWO_PI * 1.6 * f * t));
        const double n = hp.run(noise.next()) * 0.75 * std::exp(-t / b);
        return 0.9 * (n + tone);
    });
}

sample::Sample clap(double g, double b, std::uint32_t seed) {
    Noise noise{seed};
    HighPass hp{0.89460665};
    return make(frames_of(0.25 + b), [=](double t) mutable {
        double env = 0.0;
        // Three bursts, at 0, 11 and 22 ms for g = 0.011. Taking the maximum instead of the sum
        // keeps the envelope at 1 or below; the longer tail starts with the third burst at 0.6 and
        // overtakes it about 3 ms later.
        for (double start : {0.0, g, 2.0 * g})
            if (t >= start) env = std::max(env, std::exp(-(t - start) / 0.006));
        if (t >= 2.0 * g) env = std::max(env, 0.6 * std::exp(-(t - 2.0 * g) / b));
        return 0.9 * env * hp.run(noise.next());
    });
}

sample::Sample rim(double f1, double f2, double d) {
    return make(5760, [=](double t) {
        return 0.8 * std::exp(-t / d) *
               (0.6 * std::sin(TWO_PI * f1 * t) + 0.4 * std::sin(TWO_PI * f2 * t));
    });
}

// Starts at 1.6 times f and settles to f with a 50 ms time constant, so 98 begins near 157 Hz.
sample::Sample tom(double f, double d) {
    double phase = 0.0;
    return make(frames_of(2.0 * d + 0.3), [=](double t) mutable {
        const double v = 0.85 * std::exp(-t / d) * std::sin(phase);
        phase += TWO_PI * f * (1.0 + 0.6 * std::exp(-t / 0.05)) / RATE;
        return v;
    });
}

sample::Sample perc(double f1, double f2, double d) {
    return make(frames_of(3.0 * d + 0.15), [=](double t) {
        // The quieter, four times slower decay takes over after about 1.85 d, or 148 ms for d =
        // 0.08.
        return 0.5 * std::max(std::exp(-t / d), 0.25 * std::exp(-t / (4.0 * d))) *
               (0.5 * sq(f2, t) + 0.5 * sq(f1, t));
    });
}

// The seed stands third here, while the table rows run d, len, h, m, so make_kit reorders them.
sample::Sample hat(double d, double len, std::uint32_t seed, double h, double m) {
    // Already in radians per second, so they are multiplied by t without TWO_PI.
    static constexpr double OMEGA[6] = {12125.417, 17978.453, 21829.293,
                                        30871.678, 31893.45,  47249.55};
    Noise noise{seed};
    HighPass hp1 = HighPass::at(h);
    HighPass hp2 = HighPass::at(h);
    return make(frames_of(len), [=](double t) mutable {
        double metal = 0.0;
        for (double w : OMEGA) {
            const double s = std::sin(w * t);
            metal += s > 0.0 ? 1.0 : (s < 0.0 ? -1.0 : 0.0);
        }
        metal /= 6.0;
        const double source = m * metal + (1.0 - m) * noise.next();
        // Two equal filters in series cut the lows more steeply than one; each needs its own
        // state.
        return 0.8 * std::exp(-t / d) * hp2.run(hp1.run(source));
    });
}

sample::Sample cymbal(double d, std::uint32_t seed) {
    Noise noise{seed};
    HighPass hp{0.6293074};
    return make(frames_of(2.5 * d + 0.4), [=](double t) mutable {
        double tones = 0.0;
        for (double f : {2400.0, 3330.0, 5120.0, 6870.0}) tones += std::sin(TWO_PI * f * t);
        const double source = 0.8 * noise.next() + 0.05 * tones;
        return 0.6 * std::exp(-t / d) * hp.run(source);
    });
}

// Apart from the hats, each array holds its voice function's arguments in order, with seeds kept
// separately.
struct KitParams {
    double kick[6];
    double snare[4];
    double clap[2];
    double rim[3];
    double tom_lo[2];
    double tom_hi[2];
    double perc[3];
    double hat_cl[4];  // d, L, h, m
    double hat_op[4];
    double cymbal;
    std::uint32_t seeds[5];  // snare, clap, hat cl, hat op, cymbal
};

constexpr KitParams KITS_TABLE[4] = {
    {{48, 110, 0.045, 0.22, 0.4, 0.6}, {185, 0.05, 1200, 0.11}, {0.011, 0.12}, {1700, 820, 0.018},
     {98, 0.2}, {147, 0.2}, {540, 800, 0.08}, {0.035, 0.25, 7000, 0.3}, {0.32, 0.9, 7000, 0.3},
     0.55, {0x12345678u, 0x0BADCAFEu, 0x01234567u, 0x76543210u, 0x5EEDBEEFu}},
    {{45, 70, 0.03, 0.55, 0, 1.4}, {240, 0.09, 1800, 0.13}, {0.01, 0.16}, {2500, 1200, 0.012},
     {110, 0.35}, {165, 0.3}, {540, 800, 0.09}, {0.03, 0.2, 8000, 0.7}, {0.45, 1.2, 8000, 0.7},
     0.9, {0x80800001u, 0x80800002u, 0x80800003u, 0x80800004u, 0x80800005u}},
    {{52, 140, 0.03, 0.3, 0.7, 0.7}, {200, 0.04, 2500, 0.16}, {0.008, 0.1}, {1800, 900, 0.015},
     {120, 0.22}, {180, 0.2}, {700, 1100, 0.06}, {0.025, 0.2, 9000, 0.25}, {0.25, 0.9, 9000, 0.25},
     1.2, {0x09090001u, 0x09090002u, 0x09090003u, 0x09090004u, 0x09090005u}},
    {{60, 200, 0.015, 0.18, 0.8, 0.4}, {330, 0.03, 3000, 0.07}, {0.006, 0.07}, {3000, 1500, 0.008},
     {160, 0.12}, {240, 0.1}, {1200, 1800, 0.03}, {0.015, 0.12, 10000, 0.5},
     {0.15, 0.5, 10000, 0.5}, 0.4,
     {0xE1EC0001u, 0xE1EC0002u, 0xE1EC0003u, 0xE1EC0004u, 0xE1EC0005u}},
};

std::array<sample::Sample, KIT_VOICES> make_kit(const KitParams& p) {
    return {kick(p.kick[0], p.kick[1], p.kick[2], p.kick[3], p.kick[4], p.kick[5]),
            snare(p.snare[0], p.snare[1], p.snare[2], p.snare[3], p.seeds[0]),
            clap(p.clap[0], p.clap[1], p.seeds[1]),
            rim(p.rim[0], p.rim[1], p.rim[2]),
            tom(p.tom_lo[0], p.tom_lo[1]),
            tom(p.tom_hi[0], p.tom_hi[1]),
            perc(p.perc[0], p.perc[1], p.perc[2]),
            hat(p.hat_cl[0], p.hat_cl[1], p.seeds[2], p.hat_cl[2], p.hat_cl[3]),
            hat(p.hat_op[0], p.hat_op[1], p.seeds[3], p.hat_op[2], p.hat_op[3]),
            cymbal(p.cymbal, p.seeds[4])};
}

// Kit 0 through the lo-fi reduction: a value held for 8 interleaved values,
// rounded to 1/32, smoothed by one running one-pole; then scaled to the
// same 0.9 peak as every kit voice.
void lo_fi(sample::Sample& s) {
    float held = 0.0f;
    float y = 0.0f;
    for (std::size_t i = 0; i < s.samples.size(); ++i) {
        // Eight interleaved values are four stereo frames, so one left value serves both channels;
        // this works because make writes them equal. For example, 0.4 becomes 13/32 = 0.40625.
        if (i % 8 == 0) held = std::round(s.samples[i] * 32.0f) / 32.0f;
        // The state runs across left and right alike, so the right channel is one smoothing step
        // ahead: a step to 0.5 gives 0.175, then 0.28875.
        y = y + (held - y) * 0.35f;
        s.samples[i] = y;
    }
    float peak = 0.0f;
    for (float v : s.samples) peak = std::max(peak, std::fabs(v));
    if (peak > 0.0f)
        for (float& v : s.samples) v *= 0.9f / peak;
}

}  // namespace

// Renders the whole kit anew on each call. A number out of range gives kit 0.
std::array<sample::Sample, KIT_VOICES> synth_kit(std::size_t kit) {
    if (kit >= KITS) kit = 0;
    if (kit < 4) return make_kit(KITS_TABLE[kit]);
    auto samples = make_kit(KITS_TABLE[0]);
    for (auto& s : samples) lo_fi(s);
    return samples;
}

}  // namespace ks_engine::machines::drums
