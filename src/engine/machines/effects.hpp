#pragma once
// The effect chain of the bass and the synth: distortion, OTT, chorus,
// phaser, flanger, tempo-synced delay, reverb, three-band EQ and
// compressor, each switched, set and ordered by the sound's values 140 to
// 186 and 537 to 545, and a final tanh.
//
// `Effects` allocates its buffers (about 0.7 MB) when it is made and never
// again: a new sample rate only recomputes lengths and coefficients and
// clears the buffers. The delay's ring (4 MB) is made with it, or, for a
// chain made without it, made elsewhere when the delay is first switched on
// and handed over (take_delay_ring); until then the delay passes its input
// through. Every feedback write is guarded: a value that is
// not finite resets its path and never enters a delay line.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "devices/dsp.hpp"
#include "engine/machines/delay_ring.hpp"
#include "engine/machines/effect_params.hpp"

namespace ks_engine::machines::effects {

class Effects {
  public:
    // Every buffer at its largest size, zeroed, prepared for 48000 Hz; the
    // delay's ring too with `delay_ring`, else none until one is handed over.
    explicit Effects(bool delay_ring = true);
    Effects(const Effects&) = delete;
    Effects& operator=(const Effects&) = delete;

    // Prepares for a rate (0 counts as 1): lengths and coefficients anew,
    // every buffer, filter state and envelope cleared; the LFO phases and
    // the write positions of chorus, flanger and delay keep their values.
    // Allocates nothing.
    void set_sample_rate(std::uint32_t rate) noexcept;
    float sample_rate() const noexcept { return rate_; }

    // Takes `ring` by move when the chain has none yet (nothing is freed:
    // the ring it replaces is empty); a chain that has one leaves `ring` as
    // it was.
    void take_delay_ring(std::unique_ptr<DelayRing>& ring) noexcept {
        if (!delay_ && ring) delay_ = std::move(ring);
    }
    bool has_delay_ring() const noexcept { return delay_ != nullptr; }

    // The cached coefficients anew when any value they come from changed.
    void refresh(const EffectParams& p) noexcept;
    // The enabled effects in the sound's order (refresh first).
    Stereo chain(const EffectParams& p, Stereo x, double tempo) noexcept;
    // The chain over `n` frames in place: each enabled effect runs over the
    // whole run before the next, which gives what frame by frame does (no
    // effect reads another's state), the distortion's oversampling filters
    // working on whole runs.
    void chain_block(const EffectParams& p, float* left, float* right, std::size_t n,
                     double tempo) noexcept;

    Stereo distortion(const EffectParams& p, Stereo x) noexcept;
    Stereo ott(const EffectParams& p, Stereo x) noexcept;
    Stereo chorus(const EffectParams& p, Stereo x) noexcept;
    Stereo phaser(const EffectParams& p, Stereo x) noexcept;
    Stereo flanger(const EffectParams& p, Stereo x) noexcept;
    Stereo delay(const EffectParams& p, Stereo x, double tempo) noexcept;
    Stereo reverb(const EffectParams& p, Stereo x) noexcept;
    Stereo eq(const EffectParams& p, Stereo x) noexcept;
    Stereo compressor(const EffectParams& p, Stereo x) noexcept;

    // Whether nothing the sound's delay and reverb still hold can be heard:
    // each one switched on in `p` has written only values below
    // TAIL_FLOOR for as long as it remembers (the delay its whole ring, the
    // reverb its combs and all-passes). A machine stops rendering only
    // then, or its later echoes would be lost and come back stale with the
    // next note.
    bool tails_silent(const EffectParams& p) const noexcept;
    static constexpr float TAIL_FLOOR = 1e-6f;

    // For tests: the reverb's comb and all-pass lengths in use (left four,
    // then right four; left two, then right two), and the delay's smoothed
    // length in samples.
    std::array<std::size_t, 8> comb_lengths() const noexcept { return comb_length_; }
    std::array<std::size_t, 4> allpass_lengths() const noexcept { return allpass_length_; }
    double delay_length() const noexcept { return delay_smoothed_; }
    // For tests: the ring values of the flanger (left, then right) and of the
    // delay (A, then B).
    std::span<const float> flanger_ring(int channel) const noexcept {
        return {flanger_.get() + channel * RING, RING};
    }
    std::span<const float> delay_ring(int channel) const noexcept {
        if (!delay_) return {};
        return {delay_->values.data() + channel * DELAY_RING, DELAY_RING};
    }
    std::span<const float> chorus_ring(int channel) const noexcept {
        return {chorus_.get() + channel * RING, RING};
    }

    static constexpr std::size_t RING = 8192;
    static constexpr std::size_t DELAY_RING = 524288;
    static_assert(DelayRing::FRAMES == DELAY_RING);
    static constexpr std::size_t COMB_CAPACITY = 8192;
    static constexpr std::size_t ALLPASS_CAPACITY = 4096;

  private:
    void distortion_block(const EffectParams& p, float* left, float* right,
                          std::size_t n) noexcept;
    // The oversampled distortion's shaper over `n` values in place.
    static void shape(int type, float gain, float* values, std::size_t n) noexcept;

    float rate_ = 48000.0f;
    // The values the coefficients below were computed from (NaN: invalid).
    std::array<float, 8> cache_{};
    float dist_coef_ = 0.0f, ott_attack_ = 0.0f, ott_release_ = 0.0f, delay_tone_coef_ = 0.0f,
          comp_attack_coef_ = 0.0f, comp_release_coef_ = 0.0f, threshold_level_ = 1.0f,
          makeup_ = 1.0f;
    double delay_glide_ = 0.0;

    // Distortion.
    ks_devices::dsp::HalfBand up_l_, up_r_, down_l_, down_r_;
    std::uint32_t crush_hold_ = 0;
    Stereo crush_held_{};
    Stereo tone_{};
    // OTT: per channel the 150 Hz and 2500 Hz filters' states; the bands'
    // envelopes.
    std::array<std::array<std::array<float, 2>, 2>, 2> ott_state_{};
    std::array<std::array<float, 3>, 2> ott_coef_{};  // [filter] a1, a2, a3
    std::array<float, 3> ott_env_{};
    // Chorus, phaser, flanger.
    std::unique_ptr<float[]> chorus_;  // 2 x RING
    std::size_t chorus_pos_ = 0;
    double chorus_phase_ = 0.0;
    std::array<std::array<float, 6>, 2> phaser_state_{};
    std::array<float, 2> phaser_feedback_{};
    double phaser_phase_ = 0.0;
    std::unique_ptr<float[]> flanger_;  // 2 x RING
    std::size_t flanger_pos_ = 0;
    double flanger_phase_ = 0.0;
    // Delay.
    std::unique_ptr<DelayRing> delay_;
    std::size_t delay_pos_ = 0;
    // Frames written since the last value at or above TAIL_FLOOR (at most
    // the ring's length: the whole ring is quiet).
    std::size_t delay_quiet_ = DELAY_RING;
    double delay_smoothed_ = 0.0;
    float delay_first_ = 0.0f, delay_second_ = 0.0f;
    // Reverb: 8 combs (left four, right four), 4 all-passes (left two, right two).
    std::unique_ptr<float[]> combs_;      // 8 x COMB_CAPACITY
    std::unique_ptr<float[]> allpasses_;  // 4 x ALLPASS_CAPACITY
    std::array<std::size_t, 8> comb_length_{}, comb_pos_{};
    std::array<float, 8> comb_filter_{};
    std::array<std::size_t, 4> allpass_length_{}, allpass_pos_{};
    static constexpr std::size_t REVERB_MEMORY = COMB_CAPACITY + ALLPASS_CAPACITY;
    std::size_t reverb_quiet_ = REVERB_MEMORY;  // as delay_quiet_
    // Whether the chain last ran with the reverb on: switched on again, it
    // starts from silence, not from the tail it held when switched off.
    bool reverb_on_ = false;
    void note_reverb_switch(const EffectParams& p) noexcept;
    // EQ: low shelf, peak, high shelf per channel, and the settings they
    // were designed for.
    std::array<std::array<ks_devices::dsp::Biquad, 3>, 2> eq_{};
    std::array<float, 4> eq_cache_{};
    // Compressor: gain reduction in dB.
    float comp_env_ = 0.0f;
};

}  // namespace ks_engine::machines::effects
