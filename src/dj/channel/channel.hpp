#pragma once
// A DJ mixer channel: input gain, a three-band equalizer with kills, a
// one-knob low-pass / high-pass filter, beat repeat, beat gate, compressor,
// look-ahead limiter, channel fader, crossfader and peak meter. The mixer
// runs it in two halves a sub-block: `process` (gain through compressor),
// then, after the channel's insert effects and the headphone tap, `output`.
// Audio thread only; everything is allocated by the constructor.

#include "dj/deck/deck.hpp"
#include "dj/dj_shared.hpp"
#include "engine/dsp/channel_filter.hpp"
#include "engine/dsp/limiter.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ks_dj::channel {

// Repeat lengths and gate periods in beats, by index.
inline constexpr std::array<double, 6> REPEAT_BEATS = {0.125, 0.25, 0.5, 1.0, 2.0, 4.0};
inline constexpr std::array<double, 5> GATE_BEATS = {1.0, 0.5, 0.25, 0.125, 0.0625};

// The control's table index: truncated after clamping below at 0, at most
// `last`.
std::size_t table_index(float control, std::size_t last);

// The frames of a strip's beat-repeat buffer at `sample_rate` (4 s and one
// frame; a rate that is not positive and finite counts as 48000).
std::size_t repeat_frames(float sample_rate);

// The input gain for a knob value: -24 dB at 0, 0 dB at 0.5, +12 dB at 1.
float input_gain(float knob);
// A band's gain for its knob (0 silent, 0.5 unity, 1 +6 dB), 0 when killed.
float band_gain(float knob, bool kill);
// Cutoffs of the two filter paths for a smoothed knob value.
double low_cutoff(double knob);
double high_cutoff(double knob);

// A second-order section in transposed direct form II.
struct Biquad {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float s1l = 0, s2l = 0, s1r = 0, s2r = 0;

    void run(float* left, float* right, std::size_t n) noexcept;
};

class ChannelStrip {
  public:
    // Everything but the beat-repeat buffer, which comes with
    // take_repeat_buffer (without it the repeat stays off).
    explicit ChannelStrip(float sample_rate);

    // Takes `samples` by move when the strip has no buffer and it holds
    // 2 x repeat_frames values; else leaves it as it was.
    void take_repeat_buffer(std::unique_ptr<std::vector<float>>& samples) noexcept {
        if (!repeat_.buffer && samples && samples->size() == 2 * repeat_.capacity)
            repeat_.buffer = std::move(samples);
    }
    bool has_repeat_buffer() const noexcept { return repeat_.buffer != nullptr; }

    void process(const ChannelControls& controls, const deck::BlockReport& report,
                 std::span<float> left, std::span<float> right) noexcept;
    void output(ChannelControls& controls, float crossfader, std::span<float> left,
                std::span<float> right) noexcept;

    enum class RepeatState : std::uint8_t { Idle, Waiting, Capturing, Repeating };
    RepeatState repeat_state() const noexcept { return repeat_.state; }
    std::size_t repeat_length() const noexcept { return repeat_.length; }
    float gain_reduction_db() const noexcept { return comp_.reduction; }
    std::size_t limiter_delay() const noexcept { return limiter_.lookahead(); }

  private:
    struct LinearFade {
        float current = 0.0f, target = 0.0f, step = 1.0f;
        float next() noexcept {
            if (current < target)
                current = current + step >= target ? target : current + step;
            else if (current > target)
                current = current - step <= target ? target : current - step;
            return current;
        }
    };

    void equalize(float* left, float* right, std::size_t n) noexcept;
    void filter_block(float* left, float* right, std::size_t n) noexcept;
    void repeat_block(const ChannelControls& controls, const deck::BlockReport& report, float* left,
                      float* right, std::size_t n) noexcept;
    void gate_block(const ChannelControls& controls, const deck::BlockReport& report, float* left,
                    float* right, std::size_t n) noexcept;
    void compress(float* left, float* right, std::size_t n) noexcept;

    float sr_;
    static float one_pole(float sr, double seconds);
    static float linear_step(float sr, double seconds);

    // Input gain
    float gain_ = 1.0f, gain_target_ = 1.0f, gain_coef_;

    // Equalizer: low = all-pass(LP250(LP250(x))); mid and high share HP250 twice.
    Biquad lp250a_, lp250b_, allpass_, hp250a_, hp250b_, lp2800a_, lp2800b_, hp2800a_, hp2800b_;
    std::array<float, 3> band_{1.0f, 1.0f, 1.0f};
    std::array<float, 3> band_target_{1.0f, 1.0f, 1.0f};
    float band_coef_;

    // Filter
    float knob_ = 0.0f, res_ = 0.0f, knob_target_ = 0.5f, res_target_ = 0.25f;
    float knob_seen_, res_seen_;
    float cutoff_knob_ = -1.0f;  // the knob the cutoffs below were worked out for
    float low_hz_ = 20.0f, high_hz_ = 20.0f;
    float filter_coef_;
    struct Path {
        LinearFade fade;
        ks_engine::render::ChannelFilter filter;
    };
    Path low_path_, high_path_;

    // Beat repeat
    struct Repeat {
        RepeatState state = RepeatState::Idle;
        double slot = 0.0;
        std::unique_ptr<std::vector<float>> buffer;  // interleaved stereo, capacity frames
        std::size_t capacity = 0;   // frames
        std::size_t length = 0;
        std::size_t write = 0, read = 0;
        std::size_t size_index = 3;
        float mix = 1.0f, mix_coef = 0.0f;
        double phase = 0.0;
        LinearFade fade;
        bool active = false;
    } repeat_;

    // Beat gate
    struct Gate {
        float gain = 1.0f, coef = 0.0f;
        double phase = 0.0;
        LinearFade fade;
    } gate_;

    // Compressor
    struct Compressor {
        float makeup = 0.0f, makeup_coef = 0.0f, makeup_target = 0.0f;
        float threshold = -18.0f, ratio = 4.0f;
        float attack = 0.0f, release = 0.0f, decay = 0.0f;
        float envelope = 0.0f;
        float reduction = 0.0f;
        LinearFade fade;
        float on_seen, threshold_seen, ratio_seen, makeup_seen;
    } comp_;

    // Limiter
    float limit_on_seen_ = 1.0f;
    float limit_db_seen_;
    ks_engine::dsp::limiter::Limiter limiter_;

    // Fader and crossfader
    float fader_ = 0.0f, xfade_ = 1.0f, fader_coef_;
};

}  // namespace ks_dj::channel
