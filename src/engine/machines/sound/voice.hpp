#pragma once
// One note of the synth or the bass: two wavetable oscillators with up to
// seven unison copies each, a sample or grain oscillator, a sub oscillator
// and noise, routed into filter 1, filter 2 or past them, under three
// envelopes and four LFOs. Slow work (LFOs, modulation, increments, table
// levels, filter coefficients) runs every 8 samples. A voice allocates its
// two comb delay lines when it is made and nothing afterwards.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/machines/effect_params.hpp"
#include "engine/machines/sample.hpp"
#include "engine/machines/sound/filter.hpp"
#include "engine/machines/sound/modulation.hpp"
#include "engine/machines/sound/plan.hpp"
#include "engine/machines/wavetable.hpp"

namespace ks_engine::machines::sound {

// What a sound plays from besides its values: the bank, the user tables of
// oscillators A and B, and the sample of oscillator C (each may be absent).
// The machine owns them; voices only read.
struct SoundAssets {
    std::span<const wavetable::Wavetable> bank;
    std::array<const wavetable::Wavetable*, 2> user{};
    const sample::Sample* sample = nullptr;
};

inline constexpr std::size_t MAX_GRAINS = 16;

namespace voice {

class Voice {
  public:
    // A silent voice whose generators start from its number n: the voice's
    // own x = (1 when n is 0, else 0) - n x 1640531535, LFO k's
    // (x xor k) x 747796405 (never 0).
    explicit Voice(std::uint32_t number);
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    // Back to how it was made (same number); allocation-free.
    void reset() noexcept;

    // Starts a note (`note` in semitones): gliding from `from_note` when
    // `glide`; a silent voice restarts its phases and clears its filters,
    // one that still sounds keeps them and ramps from its present level.
    // `machine_lfos` lend their phase to the FREE LFOs.
    void start(const SoundPlan& plan, std::span<const modulation::Lfo, 4> machine_lfos,
               const SoundAssets& assets, float note, bool glide, float from_note,
               float velocity_gain, float velocity, float accent,
               std::uint8_t mpe_channel) noexcept;

    // The key is let go: every envelope in stages 1 to 5 releases.
    void release() noexcept;

    // Legato: only the target pitch and the note number change.
    void retarget(float note) noexcept;

    // One stereo sample at the voice rate. `beat` is the transport's
    // position at this sample.
    effects::Stereo render(const SoundPlan& plan, const PerformanceContext& ctx, double beat,
                           const SoundAssets& assets) noexcept;
    // render() for each beat of `beats` while the voice sounds, each sample
    // added into `out` (left, right ...): the same samples. Returns how many
    // it rendered (fewer when the voice fell silent).
    std::size_t render_run(const SoundPlan& plan, const PerformanceContext& ctx,
                           std::span<const double> beats, const SoundAssets& assets,
                           float* out) noexcept;
    // render_run() of each voice in turn: the same samples, added in the
    // voices' order at each place; up to MAX_TOGETHER of them are taken side
    // by side where they can be.
    static constexpr std::size_t MAX_TOGETHER = 8;
    static void render_runs(std::span<Voice* const> voices, const SoundPlan& plan,
                            const PerformanceContext& ctx, std::span<const double> beats,
                            const SoundAssets& assets, float* out) noexcept;

    // Sounding: the first envelope is not idle. Held by a key: it is between
    // its delay and its sustain.
    bool active() const noexcept { return !env_[0].idle(); }
    bool held() const noexcept { return env_[0].held(); }

    std::uint8_t note_number() const noexcept { return note_byte_; }
    float pitch() const noexcept { return note_; }
    float target_pitch() const noexcept { return target_; }
    float velocity() const noexcept { return velocity_; }
    std::span<const EnvelopeState, 3> envelopes() const noexcept { return env_; }
    std::span<const modulation::Lfo, 4> lfos() const noexcept { return lfo_; }
    // Each routing slot's present contribution (for display).
    std::span<const float, layout::ROUTING_SLOTS> slot_outputs() const noexcept {
        return slot_out_;
    }
    // For tests: oscillator o's unison phases, its increment and table level.
    std::span<const float, MAX_UNISON> phases(int o) const noexcept {
        return std::span<const float, MAX_UNISON>(phase_[o].data(), MAX_UNISON);
    }
    float increment(int o) const noexcept { return increment_[o]; }
    std::size_t level(int o) const noexcept { return level_[o]; }
    // For tests: the grains now sounding.
    std::size_t busy_grains() const noexcept;

  private:
    // The grains, four to a vector lane group: a grain sounds while its age
    // is below its length. Its position in the sample is kept as a whole
    // frame and a fraction, its step as the step's whole frames (below the
    // sample's length: reading wraps) and fraction.
    struct Grains {
        alignas(16) std::array<std::int32_t, MAX_GRAINS> frame{};
        alignas(16) std::array<std::int32_t, MAX_GRAINS> step_frames{};
        alignas(16) std::array<std::int32_t, MAX_GRAINS> age{};
        alignas(16) std::array<std::int32_t, MAX_GRAINS> length{};
        alignas(16) std::array<float, MAX_GRAINS> fraction{};
        alignas(16) std::array<float, MAX_GRAINS> step_fraction{};
        alignas(16) std::array<float, MAX_GRAINS> inverse_length{};
        std::size_t sample_frames = 0;  // the length of the sample they read
    };
    // Where oscillator o reads for the next 8 samples.
    struct TableRead {
        const float* a = nullptr;  // run of frame k
        const float* b = nullptr;  // run of frame k + 1, or null
        float blend = 0.0f;
        float length = 64.0f;
        std::uint32_t last = 63;
    };

    // A sample's sources, summed per destination, and its amplitude.
    struct Mixed {
        effects::Stereo f1, f2, dry;
        float amplitude = 0.0f;
    };
    // A sample's envelopes and glide, and the control step when one falls
    // on it; returns its amplitude.
    float advance(const SoundPlan& plan, const PerformanceContext& ctx, double beat,
                  const SoundAssets& assets) noexcept;
    // The sources of `n` samples after their advance(), all within one
    // control step (the amplitudes already in `mixed`); returns whether the
    // filters run in series.
    bool sources(const SoundPlan& plan, const SoundAssets& assets, std::size_t n,
                 Mixed* mixed) noexcept;
    // Oscillator C, the sub and noise of one sample, added into `bus`;
    // `grain` holds the grain clock's step and the grains' normalisation.
    struct Bus;
    struct GrainStep {
        float clock_step = 0.0f;
        float norm = 1.0f;
    };
    void other_sources(const VoicePlan& p, float rate, const GrainStep& grain,
                       const SoundAssets& assets, Bus& bus) noexcept;
    // The filters and the amplitude over a sample's sources.
    effects::Stereo filtered(const Mixed& mixed, bool serial) noexcept;
    // The sources of up to `most` samples while the voice sounds; returns
    // how many, with whether the filters run in series.
    std::size_t sources_run(const SoundPlan& plan, const PerformanceContext& ctx,
                            const double* beats, std::size_t most, const SoundAssets& assets,
                            Mixed* mixed, bool& serial) noexcept;
    // filtered() over `n` samples of one control step, the outputs added
    // into `out` (left, right ...).
    void filter_run(const Mixed* mixed, std::size_t n, bool serial, float* out) noexcept;
    // Two ladders in series without drive, a run at a time.
    struct LadderLanes;
    bool two_ladders() const noexcept;
    void load_ladders(LadderLanes& lanes) const noexcept;
    void store_ladders(const LadderLanes& lanes) noexcept;
    static void ladder_step(LadderLanes& lanes, const Mixed* first, const Mixed* second,
                            float* second_out) noexcept;
    template <std::size_t P>
    static void ladder_pairs(LadderLanes* lanes, std::size_t count, const Mixed (*m)[8],
                             std::size_t steps, float* out) noexcept;

    void control(const SoundPlan& plan, const PerformanceContext& ctx, double beat,
                 const SoundAssets& assets) noexcept;
    float random_unit() noexcept { return xorshift_unit(rng_); }
    float read_table(const TableRead& t, float phase) const noexcept;
    // The grains' sum for one sample of `data` (interleaved stereo, at
    // least two frames), before the density's normalisation.
    effects::Stereo grains_frame(std::span<const float> data) noexcept;
    void unison_block(const OscPlan& osc, const TableRead& t, float inc, float* phases, float& l,
                      float& r, float& sum) const noexcept;
    // unison_block() over `n` samples, each one's stereo sums into left[i]
    // and right[i]; returns the last one's mono sum.
    float unison_run(const OscPlan& osc, const TableRead& t, float inc, float* phases,
                     std::size_t n, float* left, float* right) const noexcept;

    std::uint32_t number_;
    std::array<voice::FilterState, 2> filter_state_{};
    std::array<voice::FilterCoeffs, 2> filter_coeffs_{};
    VoicePlan own_plan_{};
    // The modulated values of the last control step and the one before.
    std::array<std::array<float, layout::MODULATED_VALUES>, 2> own_values_{};
    std::uint8_t own_last_ = 0;
    std::uint64_t own_stamp_ = 0;
    bool own_valid_ = false;
    std::array<float, layout::ROUTING_SLOTS> slot_out_{};
    std::array<EnvelopeState, 3> env_{};
    std::array<modulation::Lfo, 4> lfo_{};
    std::array<float, 2> increment_{};
    std::array<std::size_t, 2> level_{};
    std::array<TableRead, 2> table_{};
    alignas(16) std::array<std::array<float, UNISON_LANES>, 2> phase_{};
    std::array<float, 2> out_{};
    double sample_pos_ = 0.0;
    double sample_step_ = 1.0;
    Grains grains_{};
    float grain_clock_ = 1.0f;
    std::array<float, 2> noise_lp_{};
    std::array<std::array<float, 3>, 2> noise_mem_{};
    float noise_coef_ = 0.0f;
    float sub_phase_ = 0.0f;
    float sub_increment_ = 0.0f;
    float note_ = 60.0f;
    float target_ = 60.0f;
    float velocity_gain_ = 1.0f;
    float velocity_ = 1.0f;
    float accent_ = 0.0f;
    float random_ = 0.0f;
    std::uint32_t control_counter_ = 0;
    std::uint32_t rng_ = 1;
    std::uint8_t note_byte_ = 60;
    std::uint8_t mpe_channel_ = 0;
};

}  // namespace voice

}  // namespace ks_engine::machines::sound
