/*
 * Runs a stereo mixer channel in two steps. process applies input gain, a three-band equalizer, a
 * knob-driven filter, a beat repeat, a gate and a compressor in place; output then applies the
 * limiter, the channel fader and the crossfader. Controls are read from atomics at the start of a
 * stage as targets, and smoothed values or linear fades move towards them frame by frame, so that
 * changes don't click. Where nothing moves, several stages take a shorter path with constant
 * values. Repeat and gate follow the deck's beat when it has one and is moving, and otherwise a
 * clock of their own.
 */
#include "dj/channel/channel.hpp"

#include "engine/rt/shared.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace ks_dj::channel {

namespace {

// Serves as the "last seen" value of controls: it equals nothing, so the first block always takes
// its settings over.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

float load(const std::atomic<float>& v) {
    // Relaxed order gives no order between controls, so a block may see a new value of one and an
    // old value of another; the code must not rely on pairs changing together.
    return v.load(std::memory_order_relaxed);
}

enum class Kind { LowPass, HighPass, AllPass };

// A Butterworth section (Q = 1/sqrt 2) after the audio-EQ cookbook, computed
// in double precision and stored as f32.
Biquad section(Kind kind, double f, double sr) {
    const double w = 2.0 * std::numbers::pi * f / sr;
    const double c = std::cos(w);
    const double alpha = std::sin(w) / std::numbers::sqrt2;
    // All coefficients are divided by a0 here, which is why Biquad has no a0 and run doesn't
    // divide.
    const double a0 = 1.0 + alpha;
    const double a1 = -2.0 * c / a0;
    const double a2 = (1.0 - alpha) / a0;
    double b0 = 0, b1 = 0, b2 = 0;
    switch (kind) {
        case Kind::LowPass:
            b0 = (1.0 - c) / 2.0 / a0;
            b1 = (1.0 - c) / a0;
            b2 = b0;
            break;
        case Kind::HighPass:
            b0 = (1.0 + c) / 2.0 / a0;
            b1 = -(1.0 + c) / a0;
            b2 = b0;
            break;
        case Kind::AllPass:
            // The numerator is the denominator in reverse order, which leaves each frequency's
            // level alone and turns only its phase.
            b0 = a2;
            b1 = a1;
            b2 = 1.0;
            break;
    }
    Biquad q;
    q.b0 = static_cast<float>(b0);
    q.b1 = static_cast<float>(b1);
    q.b2 = static_cast<float>(b2);
    q.a1 = static_cast<float>(a1);
    q.a2 = static_cast<float>(a2);
    return q;
}

float clamp01(float v) {
    // Anything not finite becomes 0, plus infinity included, as clamp alone would let NaN through.
    return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

}  // namespace

std::size_t table_index(float control, std::size_t last) {
    // Written as a negated test so that NaN takes this way too, along with zero and negative
    // values.
    if (!(control > 0.0f)) return 0;
    const float t = std::trunc(control);
    // Compared as floats before the cast, so huge or infinite values never reach it. With a last
    // index of 5, control 2.9 gives 2 and 7.0 gives 5.
    if (t >= static_cast<float>(last)) return last;
    return static_cast<std::size_t>(t);
}

float input_gain(float x) {
    if (!std::isfinite(x)) x = 0.5f;
    // Two straight lines in dB that meet at 0 dB in the middle: 0 gives -24 dB, 0.25 gives -12 dB
    // and 1 gives +12 dB.
    const float db = x < 0.5f ? -24.0f * (1.0f - 2.0f * x) : 12.0f * (2.0f * x - 1.0f);
    return std::pow(10.0f, db / 20.0f);
}

float band_gain(float knob, bool kill) {
    if (kill) return 0.0f;
    const float x = std::isfinite(knob) ? std::clamp(knob, 0.0f, 1.0f) : 0.5f;
    // The lower half falls all the way to silence: 0.25 gives 0.5^1.6, about 0.33, and 0 gives 0
    // like the kill switch. The upper half rises to +6 dB, and both give 1 at 0.5.
    if (x < 0.5f) return std::pow(2.0f * x, 1.6f);
    return std::pow(10.0f, (2.0f * x - 1.0f) * 6.0f / 20.0f);
}

double low_cutoff(double k) {
    // An exponential sweep from 20 Hz at 0 to 15,000 Hz at 0.5, where it stays. Knob 0.25 gives
    // about 548 Hz.
    return 20.0 * std::pow(750.0, std::min(2.0 * k, 1.0));
}

double high_cutoff(double k) {
    // Stays at 20 Hz up to the middle, then climbs by the same curve to 15,000 Hz at 1; knob 0.75
    // gives about 548 Hz.
    return 20.0 * std::pow(750.0, std::clamp(2.0 * (k - 0.5), 0.0, 1.0));
}

// Filters both channels in place with two state values each. The states are kept in locals during
// the loop and written back at the end, so consecutive blocks join without a seam.
void Biquad::run(float* left, float* right, std::size_t n) noexcept {
    float l1 = s1l, l2 = s2l, r1 = s1r, r2 = s2r;
    for (std::size_t i = 0; i < n; ++i) {
        const float xl = left[i];
        const float xr = right[i];
        const float yl = b0 * xl + l1;
        const float yr = b0 * xr + r1;
        // The first state needs the second one's old value, so l1 and r1 are updated before l2 and
        // r2.
        l1 = b1 * xl - a1 * yl + l2;
        r1 = b1 * xr - a1 * yr + r2;
        l2 = b2 * xl - a2 * yl;
        r2 = b2 * xr - a2 * yr;
        left[i] = yl;
        right[i] = yr;
    }
    // Keeps the states out of denormal numbers once the input is silent.
    auto flush = [](float v) { return std::fabs(v) < 1e-25f ? 0.0f : v; };
    s1l = flush(l1);
    s2l = flush(l2);
    s1r = flush(r1);
    s2r = flush(r2);
}

namespace {

// Two sections side by side, four lanes: the left and right of the first,
// then of the second. Lane by lane the same arithmetic as Biquad::run, so
// the equalizer sounds the same sample for sample.
using V4 = float __attribute__((vector_size(16)));
using V4i = std::int32_t __attribute__((vector_size(16)));

// Holds copies of the coefficients and states of two sections, so nothing reaches the sections
// until store is called.
struct SectionPair {
    V4 b0, b1, b2, a1, a2, s1, s2;

    SectionPair(const Biquad& p, const Biquad& q)
        : b0{p.b0, p.b0, q.b0, q.b0},
          b1{p.b1, p.b1, q.b1, q.b1},
          b2{p.b2, p.b2, q.b2, q.b2},
          a1{p.a1, p.a1, q.a1, q.a1},
          a2{p.a2, p.a2, q.a2, q.a2},
          s1{p.s1l, p.s1r, q.s1l, q.s1r},
          s2{p.s2l, p.s2r, q.s2l, q.s2r} {}

    V4 run(V4 x) noexcept {
        const V4 y = b0 * x + s1;
        // s1 takes in s2 from the frame before and therefore has to be updated first.
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    // Back into the sections, out of denormal numbers as Biquad::run leaves
    // its states.
    void store(Biquad& p, Biquad& q) const noexcept {
        auto flush = [](float v) { return std::fabs(v) < 1e-25f ? 0.0f : v; };
        p.s1l = flush(s1[0]);
        p.s1r = flush(s1[1]);
        q.s1l = flush(s1[2]);
        q.s1r = flush(s1[3]);
        p.s2l = flush(s2[0]);
        p.s2r = flush(s2[1]);
        q.s2l = flush(s2[2]);
        q.s2r = flush(s2[3]);
    }
};

// True when `x += (target - x) * coef` leaves x as it is: the smoothing has
// settled, and frames can use x as it stands.
bool settled(float x, float target, float coef) {
    // Compares with the result of the step and not with the target: float rounding can stop x
    // slightly short of the target for good, and an equality test with the target would then never
    // succeed. With NaN it is false.
    return x + (target - x) * coef == x;
}

}  // namespace

float ChannelStrip::one_pole(float sr, double seconds) {
    // The share of the remaining distance covered per frame, about 63 % of the whole after
    // `seconds`. For 10 ms at 48,000 Hz it is about 0.00208.
    return static_cast<float>(1.0 - std::exp(-1.0 / (seconds * static_cast<double>(sr))));
}

float ChannelStrip::linear_step(float sr, double seconds) {
    // The step that takes a fade from 0 to 1 in `seconds`: 20 ms at 48,000 Hz gives 1/960. The max
    // keeps a very short time from stepping by more than 1.
    return static_cast<float>(1.0 / std::max(seconds * static_cast<double>(sr), 1.0));
}

// Frames of repeat capacity: four seconds and one frame, thus 192,001 at 48,000 Hz. The buffer is
// interleaved, so it needs twice as many floats. The fallback rate must match the constructor's,
// which takes its capacity from here.
std::size_t repeat_frames(float sample_rate) {
    const float sr = sample_rate > 0.0f && std::isfinite(sample_rate) ? sample_rate : 48000.0f;
    return static_cast<std::size_t>(4.0f * sr) + 1;
}

// The other initializers use sr_, and members are initialized in the order of their declaration,
// so sr_ has to be declared before them.
ChannelStrip::ChannelStrip(float sample_rate)
    : sr_(sample_rate > 0.0f && std::isfinite(sample_rate) ? sample_rate : 48000.0f),
      gain_coef_(one_pole(sr_, 0.010)),
      band_coef_(one_pole(sr_, 0.008)),
      knob_seen_(NaN),
      res_seen_(NaN),
      filter_coef_(one_pole(sr_, 0.010)),
      limit_db_seen_(NaN),
      limiter_(sr_, 0.0f),
      fader_coef_(one_pole(sr_, 0.010)) {
    const double sr = static_cast<double>(sr_);
    // Each split uses the same section twice in a row. Two Butterworth sections in series form a
    // Linkwitz-Riley filter, whose low and high outputs are in phase with each other and add up to
    // a flat level.
    lp250a_ = lp250b_ = section(Kind::LowPass, 250.0, sr);
    hp250a_ = hp250b_ = section(Kind::HighPass, 250.0, sr);
    lp2800a_ = lp2800b_ = section(Kind::LowPass, 2800.0, sr);
    hp2800a_ = hp2800b_ = section(Kind::HighPass, 2800.0, sr);
    // Mid and high get their phase turned by the 2,800 Hz split, which the low band doesn't pass.
    // This section gives the low band the same turn, so the three bands add up without dips.
    allpass_ = section(Kind::AllPass, 2800.0, sr);

    low_path_.filter.type = ks_engine::render::FilterType::LowPass;
    high_path_.filter.type = ks_engine::render::FilterType::HighPass;
    low_path_.fade.step = high_path_.fade.step = linear_step(sr_, 0.020);
    // A new strip decides its paths from its knob target (0.5: both out).
    low_path_.fade.target = knob_target_ < 0.48f ? 1.0f : 0.0f;
    high_path_.fade.target = knob_target_ > 0.52f ? 1.0f : 0.0f;

    repeat_.capacity = repeat_frames(sr_);
    repeat_.mix_coef = one_pole(sr_, 0.010);
    repeat_.fade.step = linear_step(sr_, 0.004);

    gate_.coef = one_pole(sr_, 0.0015);
    gate_.fade.step = linear_step(sr_, 0.010);

    comp_.makeup_coef = one_pole(sr_, 0.020);
    comp_.attack = one_pole(sr_, 0.010);
    comp_.release = one_pole(sr_, 0.150);
    // A factor to multiply by on each frame, unlike the one-pole shares above: 50 ms at 48,000 Hz
    // gives about 0.99958.
    comp_.decay = static_cast<float>(std::exp(-1.0 / (0.05 * sr)));
    comp_.fade.step = linear_step(sr_, 0.020);
    comp_.on_seen = comp_.threshold_seen = comp_.ratio_seen = comp_.makeup_seen = NaN;
}

// --- process ---

void ChannelStrip::process(const ChannelControls& controls, const deck::BlockReport& report,
                           std::span<float> left_span, std::span<float> right_span) noexcept {
    // No more than deck::BLOCK frames are handled, and samples beyond that or beyond the shorter
    // span are left untouched.
    const std::size_t n = std::min({left_span.size(), right_span.size(), deck::BLOCK});
    float* left = left_span.data();
    float* right = right_span.data();

    gain_target_ = input_gain(load(controls.gain));
    for (std::size_t b = 0; b < 3; ++b) {
        band_target_[b] = band_gain(load(controls.eq[b]), switch_on(load(controls.kill[b])));
    }
    const float knob = clamp01(load(controls.filter));
    const float res = clamp01(load(controls.resonance));
    if (knob != knob_seen_ || res != res_seen_) {
        knob_seen_ = knob;
        res_seen_ = res;
        knob_target_ = knob;
        res_target_ = res;
        // Between 0.48 and 0.52 both paths fade out, which gives the knob a dead zone round its
        // middle; below it the low-pass comes in, above it the high-pass.
        low_path_.fade.target = knob < 0.48f ? 1.0f : 0.0f;
        high_path_.fade.target = knob > 0.52f ? 1.0f : 0.0f;
    }
    const float on = switch_on(load(controls.comp)) ? 1.0f : 0.0f;
    const float threshold = load(controls.comp_threshold);
    const float ratio = load(controls.comp_ratio);
    const float makeup = load(controls.comp_gain);
    // Unlike a plain comparison of differences, this also counts NaN as changed, so the NaN start
    // values trigger the first update.
    auto differs = [](float a, float b) { return !(a == b); };
    if (differs(on, comp_.on_seen) || differs(threshold, comp_.threshold_seen) ||
        differs(ratio, comp_.ratio_seen) || differs(makeup, comp_.makeup_seen)) {
        comp_.on_seen = on;
        comp_.threshold_seen = threshold;
        comp_.ratio_seen = ratio;
        comp_.makeup_seen = makeup;
        // A value that isn't finite falls back to a default, as clamp would pass NaN on into the
        // envelope arithmetic.
        comp_.threshold = std::isfinite(threshold) ? std::clamp(threshold, -48.0f, 0.0f) : -18.0f;
        comp_.ratio = std::isfinite(ratio) ? std::clamp(ratio, 1.0f, 20.0f) : 4.0f;
        comp_.makeup_target = std::isfinite(makeup) ? std::clamp(makeup, 0.0f, 24.0f) : 0.0f;
        comp_.fade.target = on;
    }

    // Input gain; at a settled gain of 1 it leaves every sample as it is.
    if (!settled(gain_, gain_target_, gain_coef_)) {
        for (std::size_t i = 0; i < n; ++i) {
            gain_ += (gain_target_ - gain_) * gain_coef_;
            left[i] *= gain_;
            right[i] *= gain_;
        }
    } else if (gain_ != 1.0f) {
        // The gain is settled but not 1, so one constant factor does for the whole block.
        const float g = gain_;
        for (std::size_t i = 0; i < n; ++i) {
            left[i] *= g;
            right[i] *= g;
        }
    }
    equalize(left, right, n);
    filter_block(left, right, n);

    // The order matters for the sound: the repeat captures what the equalizer and filter have
    // made, and the gate then chops the repeated sound as well.
    repeat_block(controls, report, left, right, n);
    gate_block(controls, report, left, right, n);
    compress(left, right, n);
}

// Works in one of two ways: with knob, resonance and both fades at rest the coefficients are set
// once per block, otherwise everything moves on frame by frame.
void ChannelStrip::filter_block(float* left, float* right, std::size_t n) noexcept {
    const bool knob_settled = settled(knob_, knob_target_, filter_coef_) &&
                              settled(res_, res_target_, filter_coef_);
    const bool low_steady = low_path_.fade.current == low_path_.fade.target;
    const bool high_steady = high_path_.fade.current == high_path_.fade.target;
    if (knob_settled && low_steady && high_steady) {
        // Nothing moves in this block: both paths out leave the sound as it
        // is, and a path in needs its coefficients set once.
        const float lf = low_path_.fade.current;
        const float hf = high_path_.fade.current;
        if (!(lf > 0.0f) && !(hf > 0.0f)) {
            // A path that is out has its state cleared, so it doesn't bring back old sound when it
            // fades in again.
            low_path_.filter.clear();
            high_path_.filter.clear();
            return;
        }
        // The cutoffs need a pow each and depend on the knob alone, so they are kept together with
        // the knob value they were made from.
        if ((lf > 0.0f || hf > 0.0f) && knob_ != cutoff_knob_) {
            cutoff_knob_ = knob_;
            low_hz_ = static_cast<float>(low_cutoff(knob_));
            high_hz_ = static_cast<float>(high_cutoff(knob_));
        }
        if (lf > 0.0f)
            low_path_.filter.set(sr_, low_hz_, res_, true);
        else
            low_path_.filter.clear();
        if (hf > 0.0f)
            high_path_.filter.set(sr_, high_hz_, res_, true);
        else
            high_path_.filter.clear();
        for (std::size_t i = 0; i < n; ++i) {
            float l = left[i];
            float r = right[i];
            if (lf > 0.0f) {
                const auto [fl, fr] = low_path_.filter.process(l, r, true);
                // Fades between dry and filtered: at lf = 0.25 a quarter of the filtered signal is
                // mixed with three quarters of the dry one.
                l += lf * (fl - l);
                r += lf * (fr - r);
            }
            if (hf > 0.0f) {
                // Takes the output of the low path. While the knob crosses from one side to the
                // other, both paths can be partly in and then run in series.
                const auto [fl, fr] = high_path_.filter.process(l, r, true);
                l += hf * (fl - l);
                r += hf * (fr - r);
            }
            left[i] = l;
            right[i] = r;
        }
        return;
    }
    // The cutoffs are worked out again only while the knob moves.
    for (std::size_t i = 0; i < n; ++i) {
        // Knob, resonance and fades step once per frame whether or not a path is in, so they keep
        // their timing and are in place when one comes in.
        knob_ += (knob_target_ - knob_) * filter_coef_;
        res_ += (res_target_ - res_) * filter_coef_;
        const float lf = low_path_.fade.next();
        const float hf = high_path_.fade.next();
        float l = left[i];
        float r = right[i];
        if ((lf > 0.0f || hf > 0.0f) && knob_ != cutoff_knob_) {
            cutoff_knob_ = knob_;
            low_hz_ = static_cast<float>(low_cutoff(knob_));
            high_hz_ = static_cast<float>(high_cutoff(knob_));
        }
        if (lf > 0.0f) {
            low_path_.filter.set(sr_, low_hz_, res_, true);
            const auto [fl, fr] = low_path_.filter.process(l, r, true);
            l += lf * (fl - l);
            r += lf * (fr - r);
        } else {
            low_path_.filter.clear();
        }
        if (hf > 0.0f) {
            high_path_.filter.set(sr_, high_hz_, res_, true);
            const auto [fl, fr] = high_path_.filter.process(l, r, true);
            l += hf * (fl - l);
            r += hf * (fr - r);
        } else {
            high_path_.filter.clear();
        }
        left[i] = l;
        right[i] = r;
    }
}

void ChannelStrip::equalize(float* left, float* right, std::size_t n) noexcept {
    // The nine sections run side by side, one frame at a time: the low band
    // is all-pass(LP250(LP250(x))), the mid LP2800(LP2800(m)) and the high
    // HP2800(HP2800(m)) with m = HP250(HP250(x)).
    SectionPair first(lp250a_, hp250a_), second(lp250b_, hp250b_);
    SectionPair third(lp2800a_, hp2800a_), fourth(lp2800b_, hp2800b_);
    // Only two lanes are needed for the all-pass. The other two have zero coefficients, and their
    // result isn't used.
    SectionPair all(allpass_, Biquad{0, 0, 0, 0, 0});
    const bool steady = settled(band_[0], band_target_[0], band_coef_) &&
                        settled(band_[1], band_target_[1], band_coef_) &&
                        settled(band_[2], band_target_[2], band_coef_);
    for (std::size_t i = 0; i < n; ++i) {
        const V4 x{left[i], right[i], left[i], right[i]};
        const V4 split = second.run(first.run(x));  // LP250² and HP250² of x
        // Copies the high-passed left and right from lanes 2 and 3 into both halves, so the mid
        // and high sections get the same input.
        const V4 m = __builtin_shuffle(split, V4i{2, 3, 2, 3});
        const V4 bands = fourth.run(third.run(m));  // mid, high
        // Only lanes 0 and 1, the low band, matter in this result.
        const V4 low = all.run(split);
        if (!steady) {
            for (std::size_t b = 0; b < 3; ++b)
                band_[b] += (band_target_[b] - band_[b]) * band_coef_;
        }
        left[i] = low[0] * band_[0] + bands[0] * band_[1] + bands[2] * band_[2];
        right[i] = low[1] * band_[0] + bands[1] * band_[1] + bands[3] * band_[2];
    }
    // The pairs worked on copies; without these calls the next block would start from this block's
    // old states and click.
    first.store(lp250a_, hp250a_);
    second.store(lp250b_, hp250b_);
    third.store(lp2800a_, hp2800a_);
    fourth.store(lp2800b_, hp2800b_);
    Biquad unused;
    all.store(allpass_, unused);
}

void ChannelStrip::repeat_block(const ChannelControls& controls, const deck::BlockReport& report,
                                float* left, float* right, std::size_t n) noexcept {
    // Without its buffer the repeat stays off, as a strip with one whose
    // repeat was never switched on.
    const bool on = switch_on(load(controls.repeat)) && repeat_.buffer;
    const std::size_t size = table_index(load(controls.repeat_size), REPEAT_BEATS.size() - 1);
    // The deck's beat counts only while the deck moves. Otherwise the repeat's own phase runs on
    // from where it was, at 2 beats per second.
    const bool deck_beats = report.has_beats && report.moving && report.beats_per_frame > 0.0;
    const double start = deck_beats ? report.beat : repeat_.phase;
    const double per_frame = deck_beats ? report.beats_per_frame : 2.0 / static_cast<double>(sr_);
    const double beats = REPEAT_BEATS[size];
    // Turns beats into frames: without deck beats, half a beat at 48,000 Hz is 12,000 frames. The
    // lower limit of 129 leaves one frame at full level between the two 64-frame edges of the
    // playback window; the upper limit keeps writes within the buffer.
    auto length_of = [&](double l) {
        const double frames = report.has_beats && report.beats_per_frame > 0.0
                                  ? std::round(l / report.beats_per_frame)
                                  : std::round(l * static_cast<double>(sr_) / 2.0);
        return static_cast<std::size_t>(
            std::clamp(frames, 129.0, static_cast<double>(repeat_.capacity)));
    };

    if (on && !repeat_.active) {
        repeat_.active = true;
        repeat_.size_index = size;
        repeat_.length = length_of(beats);
        repeat_.write = repeat_.read = 0;
        // With a deck beat the capture waits for the next slot boundary: at size 0.5 and beat 10.3
        // the slot is 20, and capture starts when beat 10.5 opens slot 21. Without one it starts
        // at once.
        if (deck_beats) {
            repeat_.state = RepeatState::Waiting;
            repeat_.slot = std::floor(start / beats);
        } else {
            repeat_.state = RepeatState::Capturing;
        }
        repeat_.fade.target = 1.0f;
    } else if (on && repeat_.active && size != repeat_.size_index) {
        const std::size_t length = length_of(beats);
        // A shorter size can reuse the start of what is captured, with the read place folded into
        // it: at 6,000 frames, place 7,000 becomes 1,000. A longer size has to be captured again.
        if (repeat_.state == RepeatState::Repeating && length <= repeat_.length) {
            repeat_.read %= length;
        } else {
            repeat_.state = RepeatState::Capturing;
            repeat_.write = 0;
        }
        repeat_.length = length;
        repeat_.size_index = size;
    } else if (!on && repeat_.active) {
        repeat_.active = false;
        // Switching off only starts the fade. The state machine runs on until the end of the block
        // in which the fade reaches zero, so the repeat doesn't break off.
        repeat_.fade.target = 0.0f;
    }

    if (repeat_.state == RepeatState::Idle) {
        // The phase moves on even while idle, so the own clock carries on from the deck's last
        // beat when the deck stops.
        repeat_.phase = start + static_cast<double>(n) * per_frame;
        return;
    }
    const double slot_beats = REPEAT_BEATS[repeat_.size_index];
    const float mix_target = clamp01(load(controls.repeat_mix));
    float* buffer = repeat_.buffer->data();
    for (std::size_t i = 0; i < n; ++i) {
        const float xl = left[i];
        const float xr = right[i];
        // While waiting or capturing, y stays equal to the input, so the mix below changes nothing
        // even though the fade is already rising.
        float yl = xl, yr = xr;
        switch (repeat_.state) {
            case RepeatState::Waiting: {
                const double beat = start + static_cast<double>(i) * per_frame;
                // Tests for a different slot, not a later one, so a jump backwards on the deck
                // also starts the capture.
                if (std::floor(beat / slot_beats) != repeat_.slot) {
                    buffer[0] = xl;
                    buffer[1] = xr;
                    // The frame that crosses the boundary is itself frame 0 of the capture.
                    repeat_.write = 1;
                    repeat_.state = RepeatState::Capturing;
                }
                break;
            }
            case RepeatState::Capturing:
                buffer[2 * repeat_.write] = xl;
                buffer[2 * repeat_.write + 1] = xr;
                if (++repeat_.write >= repeat_.length) {
                    repeat_.state = RepeatState::Repeating;
                    repeat_.read = 0;
                }
                break;
            case RepeatState::Repeating: {
                const std::size_t p = repeat_.read;
                // Fades each pass in and out over 64 frames so that the seam doesn't click: frame
                // 0 has weight 0, frame 16 has 0.25, and from frame 64 the weight is 1 until the
                // end draws near.
                const float w =
                    static_cast<float>(std::min({p, repeat_.length - 1 - p, std::size_t{64}})) /
                    64.0f;
                yl = buffer[2 * p] * w;
                yr = buffer[2 * p + 1] * w;
                repeat_.read = (p + 1) % repeat_.length;
                break;
            }
            case RepeatState::Idle:
                break;
        }
        const float fade = repeat_.fade.next();
        repeat_.mix += (mix_target - repeat_.mix) * repeat_.mix_coef;
        const float k = repeat_.mix * fade;
        left[i] = xl + k * (yl - xl);
        right[i] = xr + k * (yr - xr);
    }
    repeat_.phase = start + static_cast<double>(n) * per_frame;
    if (!on && repeat_.fade.current <= 0.0f) repeat_.state = RepeatState::Idle;
}

void ChannelStrip::gate_block(const ChannelControls& controls, const deck::BlockReport& report,
                              float* left, float* right, std::size_t n) noexcept {
    const bool on = switch_on(load(controls.gate));
    // The gate works on after being switched off until its fade is down to zero; only then is the
    // block left untouched.
    if (!on && gate_.fade.current <= 0.0f) {
        gate_.fade.target = 0.0f;
        return;
    }
    gate_.fade.target = on ? 1.0f : 0.0f;
    const std::size_t index = table_index(load(controls.gate_rate), GATE_BEATS.size() - 1);
    const double period = GATE_BEATS[index];
    const float depth = clamp01(load(controls.gate_depth));
    const bool deck_beats = report.has_beats && report.moving && report.beats_per_frame > 0.0;
    const double start = deck_beats ? report.beat : gate_.phase;
    const double per_frame = deck_beats ? report.beats_per_frame : 2.0 / static_cast<double>(sr_);
    for (std::size_t i = 0; i < n; ++i) {
        const double beat = start + static_cast<double>(i) * per_frame;
        double ph = beat / period;
        ph -= std::floor(ph);
        // Open in the first half of each period, lowered by depth in the second. With period 0.5,
        // beat 10.3 gives 20.6 and a phase of 0.6, so depth 0.8 aims at 0.2.
        const float target = ph < 0.5 ? 1.0f : 1.0f - depth;
        const float fade = gate_.fade.next();
        gate_.gain += (target - gate_.gain) * gate_.coef;
        // The fade blends between no gating and the full gate: a gain of 0.2 at fade 0.5 gives
        // 0.6.
        const float g = (gate_.gain - 1.0f) * fade + 1.0f;
        left[i] *= g;
        right[i] *= g;
    }
    gate_.phase = start + static_cast<double>(n) * per_frame;
}

void ChannelStrip::compress(float* left, float* right, std::size_t n) noexcept {
    Compressor& c = comp_;
    // Fully off: the state is reset, so switching on starts without old reduction, and with the
    // makeup already at its target.
    if (c.fade.current <= 0.0f && c.fade.target <= 0.0f) {
        c.envelope = 0.0f;
        c.reduction = 0.0f;
        c.makeup = c.makeup_target;
        return;
    }
    // The knee reaches 3 dB to either side of the threshold. Below its lower edge there is no
    // reduction, so the logarithm can be skipped, which also keeps an envelope of 0 away from
    // log2.
    const float knee_floor = std::pow(10.0f, (c.threshold - 3.0f) / 20.0f);
    // Reduction in dB per dB over the threshold, zero or negative: ratio 4 gives -0.75.
    const float slope = 1.0f / c.ratio - 1.0f;
    // dB = 20 log10(x) = DB_PER_LOG2 x log2(x); 10^(dB / 20) = 2^(dB / DB_PER_LOG2).
    constexpr float DB_PER_LOG2 = 6.0205999f;
    for (std::size_t i = 0; i < n; ++i) {
        const float fade = c.fade.next();
        if (fade <= 0.0f) {
            c.envelope = 0.0f;
            c.reduction = 0.0f;
            c.makeup = c.makeup_target;
            continue;
        }
        const float peak = std::max(std::fabs(left[i]), std::fabs(right[i]));
        // Jumps up to a new peak at once and falls slowly, so the reduction doesn't follow the
        // single waves of the sound.
        c.envelope = peak > c.envelope ? peak : c.envelope * c.decay;
        float wanted = 0.0f;
        if (c.envelope >= knee_floor) {
            const float o = DB_PER_LOG2 * std::log2(c.envelope) - c.threshold;
            if (6.0f >= 2.0f * std::fabs(o))
                wanted = (o + 3.0f) * (o + 3.0f) * slope / 12.0f;
            else if (o > 0.0f)
                wanted = o * slope;
        }
        // Reduction is negative, so a smaller wanted value means more compression and takes the
        // faster attack.
        c.reduction += (wanted - c.reduction) * (wanted < c.reduction ? c.attack : c.release);
        c.makeup += (c.makeup_target - c.makeup) * c.makeup_coef;
        const float g = std::exp2((c.makeup + c.reduction) / DB_PER_LOG2);
        left[i] += fade * (g * left[i] - left[i]);
        right[i] += fade * (g * right[i] - right[i]);
    }
}

// --- output ---

void ChannelStrip::output(ChannelControls& controls, float crossfader, std::span<float> left_span,
                          std::span<float> right_span) noexcept {
    const std::size_t n = std::min({left_span.size(), right_span.size(), deck::BLOCK});
    float* left = left_span.data();
    float* right = right_span.data();

    const float on = switch_on(load(controls.limit)) ? 1.0f : 0.0f;
    float db = load(controls.limit_ceiling);
    db = std::isfinite(db) ? std::clamp(db, -24.0f, 0.0f) : -1.0f;
    if (!(on == limit_on_seen_) || !(db == limit_db_seen_)) {
        limit_on_seen_ = on;
        limit_db_seen_ = db;
        // The limiter runs even when switched off, with a ceiling of 16 (about +24 dB) that
        // ordinary levels don't reach, so switching changes only the ceiling and not the signal
        // path.
        limiter_.ceiling = on > 0.0f ? std::max(std::pow(10.0f, db / 20.0f), 0.001f) : 16.0f;
    }
    const float v = clamp01(load(controls.volume));
    // Squaring gives the fader a finer lower range: 0.5 becomes 0.25, about -12 dB.
    const float fader_target = v * v;
    const float x = std::isfinite(crossfader) ? std::clamp(crossfader, 0.0f, 1.0f) : 0.5f;
    const float side = load(controls.side);
    float xf_target = 1.0f;
    if (std::isfinite(side)) {
        const float s = std::round(side);
        // Side 1 is full up to the middle and then falls to 0 at the right end: x = 0.75 gives
        // 0.5. Side 2 mirrors this, and any other side ignores the crossfader.
        if (s == 1.0f) xf_target = std::min(2.0f * (1.0f - x), 1.0f);
        if (s == 2.0f) xf_target = std::min(2.0f * x, 1.0f);
    }
    float peak = 0.0f;
    if (settled(fader_, fader_target, fader_coef_) && settled(xfade_, xf_target, fader_coef_)) {
        const float g = fader_ * xfade_;
        for (std::size_t i = 0; i < n; ++i) {
            // The limiter works ahead of the faders, so their position doesn't change how hard it
            // limits.
            const auto [l, r] = limiter_.process(left[i], right[i]);
            left[i] = l * g;
            right[i] = r * g;
            // The peak is taken after both faders and so shows what the channel sends on.
            peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const auto [l, r] = limiter_.process(left[i], right[i]);
            fader_ += (fader_target - fader_) * fader_coef_;
            xfade_ += (xf_target - xfade_) * fader_coef_;
            const float g = fader_ * xfade_;
            left[i] = l * g;
            right[i] = r * g;
            peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        }
    }
    ks_engine::shared::raise_max(controls.peak, peak);
}

}  // namespace ks_dj::channel
