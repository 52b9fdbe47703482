/*
 * Turns parameters and transport into a gain per sample for two channels. Each block is cleaned of
 * non-finite samples, its parameters are read once, and then one of two paths runs. The rhythmic
 * path derives open or closed from the beat position, while the threshold path follows the input
 * level and delays the audio through two rings. Both smooth their gain in envelope_, so a mode
 * change carries on from the current gain.
 */
#include "devices/gate.hpp"

#include <algorithm>
#include <cmath>

#include "devices/dsp.hpp"

namespace ks_devices::gate {

namespace {

// Steps 1 to 16 of the fixed patterns, bit 15 = step 1.
constexpr uint16_t PATTERNS[] = {
    0,                   // Custom (from the step parameters)
    0b1111111111111111,  // Straight
    0b0101010101010101,  // Offbeat
    0b1010111010101110,  // Trance 1
    0b1101101011011011,  // Trance 2
    0b1001001001001010,  // Dotted
    0b1011101110111011,  // Gallop
    0b1111000011001010,  // Stutter
    0b1011011011011011,  // Triplet
};
constexpr std::size_t CUSTOM = 0;
// One past the last entry of PATTERNS, so pattern_level has to test for it before indexing the
// table.
constexpr std::size_t RANDOM = 9;

// Beats per step, in the order of the Rate choices: index 4, "1/16", is 0.25 beats.
constexpr double RATES[] = {2.0, 1.0, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125};

inline std::size_t step_of(int64_t n) noexcept {
    // The remainder of a negative number is negative in C++, so 16 is added: step -1 gives -1,
    // then 15.
    return static_cast<std::size_t>(((n % 16) + 16) % 16);
}

float coefficient(float ms, float rate) noexcept {
    const float t = ms / 1000.0f;
    // A coefficient of 1 makes the envelope reach its target in one sample, and avoids a time
    // constant of zero.
    return t > 0.0f ? dsp::one_pole_coef(t, rate) : 1.0f;
}

}  // namespace

double rate_beats(std::size_t rate) noexcept {
    return RATES[std::min(rate, std::size(RATES) - 1)];
}

float pattern_level(std::size_t pattern, int64_t step, const float* custom_steps) noexcept {
    const std::size_t s = step_of(step);
    if (pattern == CUSTOM) return custom_steps[s];
    // The hash takes the unwrapped step number, so the random pattern is not tied to a 16-step
    // cycle.
    if (pattern >= RANDOM) return dsp::step_chance(step, RANDOM_SALT) < 0.55 ? 1.0f : 0.0f;
    // For Offbeat, step 0 reads bit 15, which is 0, and step 1 reads bit 14, which is 1.
    return (PATTERNS[pattern] >> (15 - s)) & 1u ? 1.0f : 0.0f;
}

Gate::Gate(SharedParams params, float sample_rate)
    : Device(std::move(params)),
      ring_size_(dsp::to_count(0.012 * sample_rate) + 4),
      rate_(sample_rate),
      detector_attack_(dsp::one_pole_coef(0.0005f, sample_rate)),
      detector_release_(dsp::one_pole_coef(0.02f, sample_rate)) {
    // The rings start zeroed, so look-ahead first plays silence. Their 12 ms and 4 spare samples
    // cover the parameter's 10 ms maximum: about 580 samples at 48000 Hz.
    for (auto& ring : rings_) ring = std::make_unique<float[]>(ring_size_);
}

void Gate::process(std::span<float> left, std::span<float> right,
                   const ks_plugins::Transport& transport) noexcept {
    std::array<float, PARAM_COUNT> p{};
    read_params(*params_, p);
    const std::size_t frames = std::min(left.size(), right.size());
    // The detector feeds on its own last value, so a single NaN sample would stay in it for good.
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = dsp::finite_or_zero(left[i]);
        right[i] = dsp::finite_or_zero(right[i]);
    }
    if (static_cast<Mode>(std::min<std::size_t>(choice_index(p[MODE]), 2)) == Mode::Threshold)
        threshold(p.data(), left.data(), right.data(), frames);
    else
        rhythmic(p.data(), left.data(), right.data(), frames, transport);
}

void Gate::rhythmic(const float* p, float* left, float* right, std::size_t frames,
                    const ks_plugins::Transport& t) noexcept {
    const float depth = p[DEPTH];
    const float mix = p[MIX];
    const float attack = coefficient(p[ATTACK], rate_);
    const float release = coefficient(p[RELEASE], rate_);

    double tempo, rate, start;
    if (t.playing && t.tempo > 0.0) {
        tempo = t.tempo;
        rate = t.sample_rate > 1.0 ? t.sample_rate : 1.0;
        // While playing, the position comes from the transport, so the steps stay locked to the
        // song after a jump.
        start = t.beat;
    } else {
        tempo = 120.0;
        rate = rate_;
        start = free_beat_;
        // Advances after start is taken, so blocks join without a gap. At 120 BPM a second is 2
        // beats: 480 frames at 48000 Hz add 0.02.
        free_beat_ += static_cast<double>(frames) * 2.0 / rate_;
    }

    const bool rate_mode = choice_index(p[MODE]) == 1;
    const double step_beats = rate_beats(choice_index(p[RATE]));
    // Rate mode uses pattern 1, where all steps are open, leaving Length, Swing and Chance to
    // shape the chop.
    const std::size_t pattern =
        rate_mode ? 1 : std::min<std::size_t>(choice_index(p[PATTERN]), RANDOM);
    const double length = p[LENGTH];
    const double swing = p[SWING];
    const double chance = p[CHANCE];
    const std::size_t stereo = choice_index(p[STEREO]);
    // The right channel reads the pattern a whole step ahead for Ping-pong and half a step ahead
    // for Offset.
    const double offset = stereo == 1 ? step_beats : stereo == 2 ? step_beats / 2.0 : 0.0;
    const double per_frame = tempo / 60.0 / rate;

    const auto level = [&](double position, int64_t& n) {
        const double s = position / step_beats;
        n = dsp::floor_to_int(s);
        // Swing delays odd steps by a fraction of a step. With 0.25-beat steps, position 0.3 is
        // step 1 at phase 0.2; a swing of 0.3 makes that -0.1, so the step is still closed.
        const double phase = s - static_cast<double>(n) - ((n & 1) != 0 ? swing : 0.0);
        if (!(phase >= 0.0 && phase < length)) return 0.0f;
        // Hashing the step number gives all samples of a step the same verdict; a chance of 1
        // skips the test.
        if (chance < 1.0 && !(dsp::step_chance(n, CHANCE_SALT) < chance)) return 0.0f;
        return pattern_level(pattern, n, p + STEP_1);
    };
    const auto step_envelope = [&](float& env, float target) {
        env += (target - env) * (env < target ? attack : release);
        return env;
    };

    int64_t last_step = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double position = start + static_cast<double>(i) * per_frame;
        int64_t n = 0;
        const float dl = level(position, n);
        last_step = n;
        // Depth sets how far a closed step falls: level 0 at depth 0.8 gives a gain of 0.2.
        const float el = step_envelope(envelope_[0], 1.0f - (1.0f - dl) * depth);
        left[i] = left[i] * (1.0f - mix) + el * left[i] * mix;

        int64_t nr = 0;
        const float dr = offset == 0.0 ? dl : level(position + offset, nr);
        const float er = step_envelope(envelope_[1], 1.0f - (1.0f - dr) * depth);
        right[i] = right[i] * (1.0f - mix) + er * right[i] * mix;
    }
    // A non-finite envelope would feed itself in later blocks, so it restarts fully open.
    for (float& env : envelope_)
        if (!std::isfinite(env)) env = 1.0f;
    params_->set_status(0, frames == 0 ? 0.0f : static_cast<float>(step_of(last_step)));
}

void Gate::threshold(const float* p, float* left, float* right, std::size_t frames) noexcept {
    const float depth = p[DEPTH];
    const float mix = p[MIX];
    const float attack = coefficient(p[ATTACK], rate_);
    const float release = coefficient(p[RELEASE], rate_);
    const float open_level = std::pow(10.0f, p[THRESHOLD] / 20.0f);
    // Closing below a lower level than opening stops chatter: -40 dB opens at 0.01, and 4 dB of
    // hysteresis closes at about 0.0063.
    const float close_level = open_level * std::pow(10.0f, -p[HYSTERESIS] / 20.0f);
    const float hold = rate_ * p[HOLD] / 1000.0f;
    // Stopping at ring_size_ - 2 keeps the interpolation's older neighbour, at k + 1, inside the
    // ring.
    const float lookahead = std::min(std::max(0.0f, p[LOOKAHEAD] / 1000.0f * rate_),
                                     static_cast<float>(ring_size_ - 2));
    const auto k = static_cast<std::size_t>(lookahead);
    const float phi = lookahead - static_cast<float>(k);
    const std::size_t size = ring_size_;

    float* data[2] = {left, right};
    for (std::size_t i = 0; i < frames; ++i) {
        // The louder channel of the undelayed input drives one gate for both, which keeps the
        // stereo balance and lets the gate open before the delayed sound arrives.
        const float level = std::max(std::fabs(left[i]), std::fabs(right[i]));
        detector_ +=
            (level - detector_) * (level > detector_ ? detector_attack_ : detector_release_);
        // Hold is refilled while the detector is above the opening level and counts down below the
        // closing level. Between the two, both the state and the count stay as they are.
        if (detector_ > open_level) {
            open_ = true;
            hold_ = hold;
        } else if (detector_ < close_level) {
            if (hold_ > 0.0f)
                hold_ -= 1.0f;
            else
                open_ = false;
        }
        const float target = open_ ? 1.0f : 1.0f - depth;
        float& env = envelope_[0];
        env += (target - env) * (env < target ? attack : release);
        for (std::size_t c = 0; c < 2; ++c) {
            float* ring = rings_[c].get();
            std::size_t& w = write_[c];
            if (++w == size) w = 0;
            ring[w] = data[c][i];
            // Writing comes first, so a delay of 0 reads the newest sample. Adding size before
            // subtracting keeps the unsigned index from wrapping.
            const std::size_t a = (w + size - k) % size;
            const std::size_t b = (w + 2 * size - k - 1) % size;
            // Blends two neighbours for a fractional delay: 2.5 samples gives k 2 and phi 0.5,
            // halfway between delays 2 and 3. The dry part uses the same delayed sample, so the
            // mix does not comb.
            const float y = ring[a] + phi * (ring[b] - ring[a]);
            data[c][i] = y * (1.0f - mix) + env * y * mix;
        }
    }
    if (!std::isfinite(envelope_[0])) envelope_[0] = 1.0f;
}

}  // namespace ks_devices::gate
