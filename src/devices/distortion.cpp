/*
 * Runs a stereo distortion in place: each block's parameters become filter coefficients, smoothed
 * gains and a choice of shaper. The block is cut into chunks; for each chunk the gate, drive, wet
 * and dry gains are worked out once per frame, then applied to the left and right channels in
 * turn. A channel passes through input filters, drive and bias, the shaper, a DC blocker and the
 * amp and cabinet sections, and is then mixed with a delayed copy of its input. Filter, smoother
 * and detector states carry over from chunk to chunk and block to block, while the scratch buffers
 * are shared by both channels, which therefore run one after the other.
 */
#include "devices/distortion.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "devices/vector_math.hpp"

namespace ks_devices::distortion {

namespace {

using dsp::BiquadKind;

// The first two fields set the voicing peak; the third is added to the drive parameter before the
// drive and make-up gains are derived from it.
struct AmpVoice {
    float frequency, gain_db, added_drive_db;
};
// Indexed by the amp choice. Row 0 has no gain and no added drive, and choosing it also leaves the
// tone controls out of the chain.
constexpr AmpVoice AMPS[] = {
    {1000.0f, 0.0f, 0.0f},   // Off
    {400.0f, -2.0f, 0.0f},   // Clean
    {800.0f, 3.0f, 6.0f},    // Crunch
    {1000.0f, 4.5f, 12.0f},  // Lead
    {120.0f, 4.0f, 4.0f},    // Bass
};

// With unity set, the other fields are not read.
struct Section {
    bool unity;
    BiquadKind kind;
    float frequency, q, gain_db;
};
constexpr Section U{true, BiquadKind::Peak, 0, 0, 0};
constexpr Section HP(float f, float q) {
    return {false, BiquadKind::HighPass, f, q, 0};
}
constexpr Section LP(float f, float q) {
    return {false, BiquadKind::LowPass, f, q, 0};
}
constexpr Section PK(float f, float q, float g) {
    return {false, BiquadKind::Peak, f, q, g};
}

// Each row needs four entries because update_filters sets all four cabinet slots of a channel; U
// fills a slot that has nothing to do.
constexpr Section CABINETS[][4] = {
    {U, U, U, U},                                                          // Off
    {HP(70, 0.7f), PK(110, 1.2f, 3), LP(5500, 0.7f), PK(2500, 1.5f, -3)},  // 1x12 open
    {HP(80, 0.7f), PK(120, 1.2f, 4), LP(4800, 0.8f), PK(1800, 1.0f, 2)},   // 2x12
    {HP(85, 0.7f), PK(100, 1.4f, 5), LP(4000, 0.9f), PK(3200, 1.2f, -4)},  // 4x12 closed
    {HP(40, 0.7f), PK(80, 1.0f, 4), LP(2800, 0.7f), PK(1200, 1.0f, -2)},   // 1x15 bass
    {HP(400, 0.7f), LP(3500, 0.7f), PK(1500, 0.8f, 6), U},                 // Radio
};

// The shaper f of each type (the antiderivatives are in vector_math.hpp;
// Fold's is -cos u).
template <Shaper S>
struct Shape;

// Each f must be the derivative of the F that integrals computes for the same shaper, because
// shape switches between the two from sample to sample.
template <>
struct Shape<Shaper::Overdrive> {
    static float f(float u) noexcept { return vector_math::tanh(u); }
};
// The curve is Overdrive's; Tube differs in the larger bias factor that process gives it.
template <>
struct Shape<Shaper::Tube> : Shape<Shaper::Overdrive> {};
template <>
struct Shape<Shaper::Distortion> {
    static float f(float u) noexcept { return std::clamp(u, -1.0f, 1.0f); }
};
template <>
struct Shape<Shaper::Fuzz> {
    static float f(float u) noexcept { return std::copysign(1.0f - std::exp(-std::fabs(u)), u); }
};
template <>
struct Shape<Shaper::Fold> {
    static float f(float u) noexcept { return std::sin(u); }
    static float F(float u) noexcept { return -std::cos(u); }
};
template <>
struct Shape<Shaper::Tape> {
    static float f(float u) noexcept { return u / (1.0f + std::fabs(u)); }
};
// An even function: both signs of the input come out positive, and the DC blocker after the shaper
// takes the resulting offset away.
template <>
struct Shape<Shaper::Rectify> {
    static float f(float u) noexcept { return vector_math::tanh(std::fabs(u)); }
};

}  // namespace

// Delay of the dry signal in frames, to line it up with the wet one. Without oversampling it is
// half a frame: for a straight line f(u) = u the anti-aliased shaper gives (v + p) / 2, the mean
// of two neighbouring samples. The larger values go with one and two resampling stages; Crush has
// neither stage nor averaging.
float dry_delay(Shaper shaper, std::size_t oversampling) noexcept {
    if (shaper == Shaper::Crush) return 0.0f;
    return oversampling == 0 ? 0.5f : oversampling == 1 ? 15.5f : 23.0f;
}

Distortion::Distortion(SharedParams params, float sample_rate)
    : Device(std::move(params)), rate_(sample_rate) {
    (void)dsp::halfband_kaiser();  // built here so that no audio thread builds it
    for (Channel& ch : channels_) ch.dc = dsp::DcBlocker::for_rate(sample_rate);
    gate_gain_ = {1.0f, dsp::one_pole_coef(0.003f, sample_rate)};
    const float c20 = dsp::one_pole_coef(0.02f, sample_rate);
    drive_gain_ = {1.0f, c20};
    output_gain_ = {1.0f, c20};
    mix_ = {1.0f, c20};
    detector_attack_ = dsp::one_pole_coef(0.001f, sample_rate);
    detector_release_ = dsp::one_pole_coef(0.05f, sample_rate);
}

// Sets the coefficients of both channels alike. The tone controls are set even when the amp is
// off, since run_channel decides whether they are used.
void Distortion::update_filters(const Settings& s) noexcept {
    const AmpVoice& amp = AMPS[s.amp];
    for (Channel& ch : channels_) {
        ch.tight.set(BiquadKind::HighPass, 0.0f, s.tight, 0.7f, rate_);
        // The two shelves tilt the sound in opposite directions: a color of 0.5 gives -3 dB below
        // 500 Hz and +3 dB above 1500 Hz.
        ch.color_low.set(BiquadKind::LowShelf, -6.0f * s.color, 500.0f, 0.7f, rate_);
        ch.color_high.set(BiquadKind::HighShelf, 6.0f * s.color, 1500.0f, 0.7f, rate_);
        ch.voicing.set(BiquadKind::Peak, amp.gain_db, amp.frequency, 0.9f, rate_);
        ch.bass.set(BiquadKind::LowShelf, s.bass, 120.0f, 0.7f, rate_);
        ch.mid.set(BiquadKind::Peak, s.mid, 700.0f, 0.8f, rate_);
        ch.treble.set(BiquadKind::HighShelf, s.treble, 3000.0f, 0.7f, rate_);
        // A presence of 0 gives -3 dB, one third gives 0 dB and 1 gives +6 dB.
        ch.presence.set(BiquadKind::HighShelf, 9.0f * s.presence - 3.0f, 5500.0f, 0.7f, rate_);
        for (std::size_t i = 0; i < 4; ++i) {
            const Section& sec = CABINETS[s.cabinet][i];
            if (sec.unity)
                ch.cabinet[i].set_unity();
            else
                ch.cabinet[i].set(sec.kind, sec.gain_db, sec.frequency, sec.q, rate_);
        }
    }
}

void Distortion::process(std::span<float> left, std::span<float> right,
                         const ks_plugins::Transport&) noexcept {
    std::array<float, PARAM_COUNT> p{};
    read_params(*params_, p);
    // The values are converted with the table of the block's own kind, which need not be this
    // device's, so the upper limits here keep the cast to Shaper and the table look-ups in range.
    const auto type = std::min<std::size_t>(choice_index(p[TYPE]), 7);
    const auto amp = std::min<std::size_t>(choice_index(p[AMP]), std::size(AMPS) - 1);
    const auto cabinet = std::min<std::size_t>(choice_index(p[CABINET]), std::size(CABINETS) - 1);
    const auto oversampling = std::min<std::size_t>(choice_index(p[OVERSAMPLING]), 2);

    const Settings settings{p[BASS], p[MID],  p[TREBLE], p[PRESENCE],
                            amp,     cabinet, p[TIGHT],  p[COLOR]};
    // The cache is empty before the first block, so the filters are set then; later they are
    // recomputed only when one of these settings changes.
    if (!cached_ || !(*cached_ == settings)) {
        update_filters(settings);
        cached_ = settings;
    }

    const auto shaper = static_cast<Shaper>(type);
    const float drive_db = p[DRIVE] + AMPS[amp].added_drive_db;
    const float drive_target = std::pow(10.0f, drive_db / 20.0f);
    // The make-up gain takes back half of the drive in dB, then doubles. A drive of 14 dB on
    // Crunch makes 20 dB: drive gain 10, make-up 2 * 10^-0.5 = 0.63. The floor of 0.06 takes over
    // above about 49 dB.
    const float makeup = 2.0f * std::max(std::pow(10.0f, -drive_db / 40.0f), 0.06f);
    const float output_target = std::pow(10.0f, p[OUTPUT] / 20.0f);
    const float mix_target = p[MIX];
    // A threshold at or below -89.5 dB turns the gate off.
    const bool gate_on = p[GATE] > -89.5f;
    const float threshold = std::pow(10.0f, p[GATE] / 20.0f);
    const float bias_factor = shaper == Shaper::Tube ? 0.9f : 0.5f;

    // The crush step is the number of levels per unit of amplitude: 8 bits give 2^7 = 128. A
    // downsample of at least 1 keeps run_channel's counter from growing without end.
    const Block block{shaper,
                      oversampling,
                      amp != 0,
                      p[BIAS] * bias_factor,
                      std::exp2(p[BITS] - 1.0f),
                      std::max(p[DOWNSAMPLE], 1.0f),
                      dry_delay(shaper, oversampling)};

    const std::size_t frames = std::min(left.size(), right.size());
    // The gain and work buffers are reused for each chunk, so a chunk must be finished on both
    // channels before the next begins.
    for (std::size_t start = 0; start < frames; start += CHUNK) {
        const std::size_t n = std::min(CHUNK, frames - start);
        float* l = left.data() + start;
        float* r = right.data() + start;
        // Local copies keep the states in registers (the arrays written
        // here could otherwise alias them).
        dsp::Smoother drive_gain = drive_gain_, output_gain = output_gain_, mix = mix_;
        dsp::Smoother gate_gain = gate_gain_;
        float detector = detector_;
        for (std::size_t i = 0; i < n; ++i) {
            // A NaN or an infinity let in here would stay in the detector and the recursive
            // filters long after the bad sample.
            l[i] = dsp::finite_or_zero(l[i]);
            r[i] = dsp::finite_or_zero(r[i]);
            const float drive = drive_gain.step(drive_target);
            const float out = output_gain.step(output_target);
            const float m = mix.step(mix_target);
            // One detector follows the louder channel, so the gate opens and closes both together.
            const float peak = std::max(std::fabs(l[i]), std::fabs(r[i]));
            detector +=
                (peak - detector) * (peak > detector ? detector_attack_ : detector_release_);
            float gate_target;
            // Hysteresis: with a threshold of 0.01 the gate opens above 0.01 and closes below
            // 0.005. In between it keeps to the side it is nearer, so at 0.007 a gate more than
            // half open stays open and one less than half open falls shut. This avoids chatter
            // around the threshold.
            if (!gate_on || detector > threshold)
                gate_target = 1.0f;
            else if (detector < 0.5f * threshold)
                gate_target = 0.0f;
            else
                gate_target = gate_gain.value >= 0.5f ? 1.0f : 0.0f;
            gains_.gate[i] = gate_gain.step(gate_target);
            gains_.drive[i] = drive;
            // Make-up belongs to the wet share alone; the output gain scales both shares.
            gains_.wet[i] = makeup * m * out;
            gains_.dry[i] = (1.0f - m) * out;
        }
        drive_gain_ = drive_gain, output_gain_ = output_gain, mix_ = mix;
        gate_gain_ = gate_gain;
        detector_ = detector;
        run_channel(channels_[0], block, l, n);
        run_channel(channels_[1], block, r, n);
    }
}

namespace {

// Rounds half away from zero without a library call (|v| <= 2^15 here;
// the sum is exact in double precision).
inline float round_half_away(float v) noexcept {
    // In float, 0.49999997 + 0.5 would round up to 1 and give the wrong integer. -2.5 becomes
    // -3.0, and the cast drops the fraction toward zero.
    const double d = v;
    return static_cast<float>(static_cast<int64_t>(d + (d >= 0.0 ? 0.5 : -0.5)));
}

// A section whose coefficients pass the signal unchanged (b0 = 1, b1 = a1,
// b2 = a2: unity, a 0 dB peak or shelf) and whose states are zero gives
// out exactly its input and keeps its states at zero, so it is skipped.
bool passes_through(const dsp::Biquad& f) noexcept {
    // The states are tested too, so that a section just set to 0 dB still plays out what it holds
    // instead of being cut off.
    return f.b0 == 1.0f && f.b1 == f.a1 && f.b2 == f.a2 && f.z1 == 0.0f && f.z2 == 0.0f;
}

// Runs a section over a stretch in place; sections in series give the same
// result stretch by stretch as frame by frame.
void filter(dsp::Biquad& f, float* x, std::size_t n) noexcept {
    if (passes_through(f)) return;
    dsp::Biquad local = f;  // in registers
    for (std::size_t i = 0; i < n; ++i) x[i] = local.process(x[i]);
    f = local;
}

// N sections in series over a stretch, sample by sample with the sections
// in registers: their recursions overlap.
template <std::size_t N>
void cascade(dsp::Biquad* const* fs, float* x, std::size_t n) noexcept {
    // The pointers must name different sections: each is copied and written back, so a repeated
    // one would lose a state.
    std::array<dsp::Biquad, N> local;
    for (std::size_t k = 0; k < N; ++k) local[k] = *fs[k];
    for (std::size_t i = 0; i < n; ++i) {
        float v = x[i];
        for (std::size_t k = 0; k < N; ++k) v = local[k].process(v);
        x[i] = v;
    }
    for (std::size_t k = 0; k < N; ++k) *fs[k] = local[k];
}

// The antiderivative F of shaper S over n values (rounded up to whole
// vectors; the buffers have the room).
template <Shaper S>
void integrals(const float* v, float* out, std::size_t n) noexcept {
    namespace sm = vector_math;
    // Five values are handled as eight, so v must be readable and out writable up to the next
    // multiple of four.
    for (std::size_t i = 0; i < n; i += 4) {
        sm::V4 u;
        std::memcpy(&u, v + i, sizeof u);
        const sm::V4 a = sm::vabs(u);
        sm::V4 F;
        if constexpr (S == Shaper::Overdrive || S == Shaper::Tube) {
            // An odd f has an even F, so the absolute value is enough. Rectify's f is even, so its
            // F takes the sign of u back.
            F = sm::log_cosh(a);
        } else if constexpr (S == Shaper::Rectify) {
            F = sm::vcopysign(sm::log_cosh(a), u);
        } else if constexpr (S == Shaper::Fuzz) {
            F = sm::fuzz_integral(a);
        } else if constexpr (S == Shaper::Tape) {
            F = sm::tape_integral(a);
        } else if constexpr (S == Shaper::Distortion) {
            // The two pieces meet at |u| = 1, where both give 0.5; a jump there would show up as a
            // spike in the differences.
            F = a <= sm::splat(1.0f) ? sm::splat(0.5f) * u * u : a - sm::splat(0.5f);
        } else {
            for (int k = 0; k < 4; ++k) F[k] = Shape<Shaper::Fold>::F(u[k]);
        }
        std::memcpy(out + i, &F, sizeof F);
    }
}

}  // namespace

// Gives one value through the same vector code as the audio path, by filling all four lanes and
// reading the first. Crush has no integral here and gives 0.
float shaper_integral(Shaper shaper, float u) noexcept {
    alignas(16) float v[4] = {u, u, u, u};
    alignas(16) float out[4];
    switch (shaper) {
        case Shaper::Overdrive:
            integrals<Shaper::Overdrive>(v, out, 4);
            break;
        case Shaper::Tube:
            integrals<Shaper::Tube>(v, out, 4);
            break;
        case Shaper::Distortion:
            integrals<Shaper::Distortion>(v, out, 4);
            break;
        case Shaper::Fuzz:
            integrals<Shaper::Fuzz>(v, out, 4);
            break;
        case Shaper::Fold:
            integrals<Shaper::Fold>(v, out, 4);
            break;
        case Shaper::Tape:
            integrals<Shaper::Tape>(v, out, 4);
            break;
        case Shaper::Rectify:
            integrals<Shaper::Rectify>(v, out, 4);
            break;
        case Shaper::Crush:
            return 0.0f;
    }
    return out[0];
}

// Shapes n frames of the work buffer x at 1, 2 or 4 times the rate and leaves the result in x. The
// resamplers and the last input and integral are kept per channel, so chunks join without a seam.
template <Shaper S>
void Distortion::shape(Channel& ch, const Block& b, std::size_t n) noexcept {
    float* x = work_.x.data();
    float* up = work_.up.data();
    float* in = work_.integral.data();
    const std::size_t factor = std::size_t{1} << b.oversampling;
    const std::size_t m = n * factor;

    // Up-sampling.
    float* middle = work_.middle.data();
    float* scratch = work_.scratch.data();
    if (b.oversampling == 0) {
        std::copy_n(x, n, up);
    } else if (b.oversampling == 1) {
        ch.up1.up_block(x, up, n, scratch);
    } else {
        // Four times is reached in two doublings, n to 2n to 4n. The count given to up_block is
        // that of its input, the one given to down_block that of its output.
        ch.up1.up_block(x, middle, n, scratch);
        ch.up2.up_block(middle, up, 2 * n, scratch);
    }
    // Fills the last group of four that integrals reads: with m = 5, entries 5 to 7 become zero.
    for (std::size_t i = m; i < ((m + 3) & ~std::size_t{3}); ++i) up[i] = 0.0f;

    // The anti-aliased shaper, in time order: (F(v) - P) / (v - p), or
    // f at the midpoint when v is within 0.0001 of p.
    integrals<S>(up, in, m);
    float p = ch.aa_input;
    float P = ch.aa_value;
    // The quotient is the mean of f between the previous input and this one, which softens the
    // corners that cause aliasing. For Distortion going from 0 to 2 it is (1.5 - 0) / 2 = 0.75.
    // For nearly equal inputs the division would lose its precision or be 0 / 0, hence the
    // midpoint.
    for (std::size_t i = 0; i < m; ++i) {
        const float v = up[i];
        const float d = v - p;
        up[i] = std::fabs(d) > 0.0001f ? (in[i] - P) / d : Shape<S>::f(0.5f * (v + p));
        p = v;
        P = in[i];
    }
    // This pair starts the next chunk's first difference, which a non-finite value would spoil.
    if (!std::isfinite(p) || !std::isfinite(P)) p = P = 0.0f;
    ch.aa_input = p;
    ch.aa_value = P;

    // Down-sampling.
    if (b.oversampling == 0) {
        std::copy_n(up, n, x);
    } else if (b.oversampling == 1) {
        ch.down_final.down_block(up, x, n, scratch);
    } else {
        ch.down1.down_block(up, middle, 2 * n, scratch);
        ch.down_final.down_block(middle, x, n, scratch);
    }
}

void Distortion::run_channel(Channel& ch, const Block& b, float* io, std::size_t n) noexcept {
    float* x = work_.x.data();
    float* dry = work_.dry.data();
    for (std::size_t i = 0; i < n; ++i) {
        // The dry copy is taken before the gate and the filters, so a closed gate silences only
        // the wet share.
        ch.dry.push(io[i]);
        dry[i] = ch.dry.read_fractional(b.dry_delay);
        x[i] = io[i] * gains_.gate[i];
    }
    filter(ch.tight, x, n);
    filter(ch.color_low, x, n);
    filter(ch.color_high, x, n);
    // The bias is added after the drive, so the shift of the shaper's working point does not grow
    // with the drive.
    for (std::size_t i = 0; i < n; ++i) x[i] = x[i] * gains_.drive[i] + b.bias;

    switch (b.shaper) {
        case Shaper::Crush: {
            float counter = ch.crush_counter;
            float held = ch.crush_held;
            for (std::size_t i = 0; i < n; ++i) {
                // Sample and hold with a fractional period: the remainder stays in the counter, so
                // from zero a downsample of 2.5 takes frames 3, 5, 8 and 10, which averages 2.5.
                // At 8 bits a sample of 0.3 becomes 38 / 128 = 0.297.
                counter += 1.0f;
                if (counter >= b.downsample) {
                    counter -= b.downsample;
                    held = round_half_away(std::clamp(x[i], -1.0f, 1.0f) * b.crush_step) /
                           b.crush_step;
                }
                x[i] = held;
            }
            ch.crush_counter = counter;
            ch.crush_held = held;
            break;
        }
        case Shaper::Overdrive:
            shape<Shaper::Overdrive>(ch, b, n);
            break;
        case Shaper::Distortion:
            shape<Shaper::Distortion>(ch, b, n);
            break;
        case Shaper::Fuzz:
            shape<Shaper::Fuzz>(ch, b, n);
            break;
        case Shaper::Tube:
            shape<Shaper::Tube>(ch, b, n);
            break;
        case Shaper::Fold:
            shape<Shaper::Fold>(ch, b, n);
            break;
        case Shaper::Tape:
            shape<Shaper::Tape>(ch, b, n);
            break;
        case Shaper::Rectify:
            shape<Shaper::Rectify>(ch, b, n);
            break;
    }

    {
        // Removes the offset left by the bias or by Rectify before the amp and cabinet sections
        // can boost it.
        dsp::DcBlocker dc = ch.dc;
        for (std::size_t i = 0; i < n; ++i) x[i] = dc.process(x[i]);
        ch.dc = dc;
    }
    // The amp and cabinet sections that do something, run together sample
    // by sample so that their recursions overlap.
    std::array<dsp::Biquad*, 9> post{};
    std::size_t count = 0;
    // Keeps pointers to the channel's own sections so that their states are written back. At most
    // nine fit: voicing, four tone controls and four cabinet slots.
    const auto add = [&](dsp::Biquad& f) {
        if (!passes_through(f)) post[count++] = &f;
    };
    add(ch.voicing);
    if (b.amp_on) {
        add(ch.bass);
        add(ch.mid);
        add(ch.treble);
        add(ch.presence);
    }
    for (dsp::Biquad& section : ch.cabinet) add(section);
    std::size_t done = 0;
    // Groups of up to three, in order: seven active sections run as 3, 3 and 1.
    while (done < count) {
        const std::size_t k = std::min<std::size_t>(count - done, 3);
        dsp::Biquad* const* fs = post.data() + done;
        if (k == 1)
            filter(*fs[0], x, n);
        else if (k == 2)
            cascade<2>(fs, x, n);
        else
            cascade<3>(fs, x, n);
        done += k;
    }

    for (std::size_t i = 0; i < n; ++i) {
        // The input in io is overwritten only here, after its delayed copy was taken. A non-finite
        // sum becomes silence rather than reaching whatever plays the block next.
        const float out = x[i] * gains_.wet[i] + dry[i] * gains_.dry[i];
        io[i] = std::isfinite(out) ? out : 0.0f;
    }
}

}  // namespace ks_devices::distortion
