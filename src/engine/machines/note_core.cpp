/*
 * Turns a machine's values into a sound plan once a block and runs its input through decimation,
 * the effect chain and a final tanh. begin_block builds the plan from the LFO outputs as they
 * stood and then advances the LFOs; the effects calls read that plan, so it has to come first.
 * note_on changes sources that the next begin_block picks up. effects_frame and effects_block
 * share the same filter and effect state.
 */
#include "engine/machines/note_core.hpp"

#include <algorithm>
#include <cmath>

#include "devices/vector_math.hpp"
#include "engine/machines/sound/layout.hpp"

namespace ks_engine::machines::effects {

// random_seed_ must not be 0, as an xorshift generator never leaves that state. Being fixed, it
// gives a new core the same RANDOM values every time.
NoteCore::NoteCore(bool is_bass, bool delay_ring)
    : is_bass_(is_bass),
      effects_(delay_ring),
      decimate_l_(ks_devices::dsp::halfband_blackman()),
      decimate_r_(ks_devices::dsp::halfband_blackman()),
      lfos_{sound::modulation::Lfo(0x9B791791u), sound::modulation::Lfo(0xC80B8F46u),
            sound::modulation::Lfo(0xF49E06FBu), sound::modulation::Lfo(0x21307EB0u)},
      random_seed_(0x2545F491u) {
    plan_ = sound::plan::default_sound_plan(is_bass, 48000.0f);
}

void NoteCore::set_sample_rate(std::uint32_t rate) noexcept {
    // begin_block divides by the rate, so it is kept at 1 or more.
    sample_rate_ = std::max<std::uint32_t>(rate, 1);
    effects_.set_sample_rate(sample_rate_);
    // The filters still hold samples of the old rate, which would sound in the first frames of the
    // new one.
    decimate_l_.clear();
    decimate_r_.clear();
}

void NoteCore::begin_block(std::span<const float> values, const sound::PerformanceContext& ctx,
                           std::size_t frames) noexcept {
    using sound::layout::ENGINE_VALUES;
    // The stamp moves when the values differ from the last block's.
    const std::size_t n = std::min(values.size(), ENGINE_VALUES);
    bool changed = false;
    for (std::size_t i = 0; i < ENGINE_VALUES && !changed; ++i) {
        const float v = i < n ? values[i] : 0.0f;
        // NaN differs from itself, so without the second test one stored NaN would move the stamp
        // every block.
        changed = !(v == plan_.params[i]) && !(std::isnan(v) && std::isnan(plan_.params[i]));
    }
    const std::uint64_t stamp = plan_.stamp + (changed ? 1 : 0);
    // Sources 0, 2 and 3 stay 0 at machine level; 1 is the constant 1, 4 to 7 are the LFOs and 15
    // to 18 the macros.
    std::array<float, sound::MOD_SOURCE_COUNT> s{};
    s[1] = 1.0f;
    for (std::size_t k = 0; k < 4; ++k) s[4 + k] = lfos_[k].out;
    s[8] = last_velocity_;
    // Note 60 gives 0, note 90 gives 0.5 and note 0 gives -1; before the first note it is 0.
    s[9] = has_last_note_ ? std::clamp((last_note_ - 60.0f) / 60.0f, -1.0f, 1.0f) : 0.0f;
    s[10] = ctx.mod_wheel;
    s[11] = ctx.pressure;
    s[12] = ctx.slide;
    s[13] = random_;
    s[14] = accent_;
    for (std::size_t m = 0; m < 4; ++m) {
        const std::size_t i = sound::layout::MACROS + m;
        const float v = i < values.size() ? values[i] : 0.0f;
        s[15 + m] = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    }
    sound::plan::build_sound_plan(plan_, values, static_cast<float>(sample_rate_), is_bass_, s,
                                  routing_out_);
    plan_.stamp = stamp;
    const float dt = static_cast<float>(frames) / static_cast<float>(sample_rate_);
    // The LFOs get the block's length both ways: 512 frames at 48000 Hz and 120 BPM are about
    // 0.0107 seconds or 0.0213 beats.
    const double beats = static_cast<double>(frames) * ctx.beats_per_frame;
    for (std::size_t k = 0; k < 4; ++k)
        lfos_[k].tick(plan_.voice.lfo[k], dt, beats, ctx.beat, ctx.running);
}

void NoteCore::note_on(float note, float velocity, float accent) noexcept {
    last_note_ = note;
    has_last_note_ = true;
    last_velocity_ = velocity;
    accent_ = accent;
    random_ = sound::xorshift_unit(random_seed_) * 2.0f - 1.0f;
    for (std::size_t k = 0; k < 4; ++k) {
        // The mode comes from the last plan built, so a change of mode counts from the next
        // begin_block. A free LFO keeps its phase and held value.
        if (plan_.voice.lfo[k].mode == sound::LfoMode::Free) continue;
        lfos_[k].phase = 0.0;
        lfos_[k].held = lfos_[k].draw();
    }
}

Stereo NoteCore::effects_frame(std::span<const float> input, float input_gain, float output_gain,
                               double tempo) noexcept {
    Stereo x;
    if (plan_.oversampling == 2 && input.size() >= 4) {
        x.left = decimate_l_.down(input[0], input[2]);
        x.right = decimate_r_.down(input[1], input[3]);
    } else {
        x.left = input[0];
        x.right = input[1];
    }
    x.left *= input_gain;
    x.right *= input_gain;
    x = effects_.chain(plan_.effects, x, tempo);
    // The tanh keeps the output within -1 and 1 whatever the gains are.
    const float g = output_gain * plan_.output_gain;
    const auto out = ks_devices::vector_math::tanh(
        ks_devices::vector_math::V4{x.left * g, x.right * g, 0.0f, 0.0f});
    return {out[0], out[1]};
}

void NoteCore::effects_block(const float* input, std::size_t n, float input_gain,
                             float output_gain, double tempo, float* left,
                             float* right) noexcept {
    // Frames past MAX_RUN are not rendered, so a longer block has to come in runs of at most 64.
    n = std::min(n, MAX_RUN);
    if (n == 0) return;
    alignas(16) float l[MAX_RUN], r[MAX_RUN];
    if (plan_.oversampling == 2) {
        alignas(16) float twice[2][2 * MAX_RUN];
        alignas(16) float scratch[32 + 2 * MAX_RUN];
        // At twice the rate n frames come as 2n stereo pairs, so a full run reads 256 values.
        for (std::size_t i = 0; i < 2 * n; ++i) {
            twice[0][i] = input[2 * i];
            twice[1][i] = input[2 * i + 1];
        }
        decimate_l_.down_block(twice[0], l, n, scratch);
        decimate_r_.down_block(twice[1], r, n, scratch);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            l[i] = input[2 * i];
            r[i] = input[2 * i + 1];
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        l[i] *= input_gain;
        r[i] *= input_gain;
    }
    effects_.chain_block(plan_.effects, l, r, n, tempo);
    const float g = output_gain * plan_.output_gain;
    using ks_devices::vector_math::V4;
    // tanh takes four values, two stereo frames. With n odd the last pass fills the spare two with
    // zeros and writes one frame, so nothing past the run is read or written.
    for (std::size_t i = 0; i < n; i += 2) {
        const bool two = i + 1 < n;
        const V4 out = ks_devices::vector_math::tanh(
            V4{l[i] * g, r[i] * g, two ? l[i + 1] * g : 0.0f, two ? r[i + 1] * g : 0.0f});
        left[i] += out[0];
        right[i] += out[1];
        if (two) {
            left[i + 1] += out[2];
            right[i + 1] += out[3];
        }
    }
}

}  // namespace ks_engine::machines::effects
