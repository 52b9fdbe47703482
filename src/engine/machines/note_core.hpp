#pragma once
// What the synth and the bass share: the block's sound plan, the machine's
// own modulation (last note, velocity, RANDOM and four LFOs that drive the
// effect routings and lend their phase to the voices' FREE LFOs), and the
// effect chain with its input decimation and final tanh.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "devices/dsp.hpp"
#include "engine/machines/effects.hpp"
#include "engine/machines/sound/modulation.hpp"
#include "engine/machines/sound/plan.hpp"

namespace ks_engine::machines::effects {

class NoteCore {
  public:
    // The core of the synth (false) or the bass (true) at 48000 Hz with the
    // kind's default sound. Allocates the effects' buffers (the delay's ring
    // with `delay_ring`, else it is handed over later); nothing later.
    explicit NoteCore(bool is_bass, bool delay_ring = true);
    NoteCore(const NoteCore&) = delete;
    NoteCore& operator=(const NoteCore&) = delete;

    bool is_bass() const noexcept { return is_bass_; }
    std::uint32_t sample_rate() const noexcept { return sample_rate_; }
    // A new output rate (0 counts as 1): the effects prepared and cleared.
    void set_sample_rate(std::uint32_t rate) noexcept;

    // The start of a block: the plan of `values` (read as padded with zeros)
    // with the machine's own sources, then the machine LFOs advanced by the
    // block's `frames`.
    void begin_block(std::span<const float> values, const sound::PerformanceContext& ctx,
                     std::size_t frames) noexcept;
    const sound::SoundPlan& plan() const noexcept { return plan_; }

    // A note starts: the machine takes its note, velocity and accent, draws a
    // new RANDOM value and restarts its LFOs in RETRIG and ENV mode.
    void note_on(float note, float velocity, float accent) noexcept;
    bool has_last_note() const noexcept { return has_last_note_; }
    float last_note() const noexcept { return last_note_; }
    std::span<const sound::modulation::Lfo, 4> machine_lfos() const noexcept { return lfos_; }
    // The machine-level value of each routing slot in the last plan.
    std::span<const float, sound::layout::ROUTING_SLOTS> routing_outputs() const noexcept {
        return routing_out_;
    }

    // One output frame of the chain: `input` holds one stereo frame, or two
    // (left, right, left, right; older first) when the sound renders at
    // twice the rate. Returns tanh of the chain's output times the output
    // gain and the sound's VOLUME gain.
    Stereo effects_frame(std::span<const float> input, float input_gain, float output_gain,
                         double tempo) noexcept;

    // The same over a run of `n` frames: `input` holds 2n values (left,
    // right ...) or 4n at twice the rate; the outputs are added into `left`
    // and `right`. At most MAX_RUN frames.
    static constexpr std::size_t MAX_RUN = 64;
    void effects_block(const float* input, std::size_t n, float input_gain, float output_gain,
                       double tempo, float* left, float* right) noexcept;

    Effects& effects() noexcept { return effects_; }
    const Effects& effects() const noexcept { return effects_; }

  private:
    bool is_bass_;
    std::uint32_t sample_rate_ = 48000;
    Effects effects_;
    sound::SoundPlan plan_{};
    ks_devices::dsp::HalfBand decimate_l_;
    ks_devices::dsp::HalfBand decimate_r_;
    std::array<sound::modulation::Lfo, 4> lfos_;
    std::uint32_t random_seed_;
    float last_note_ = 60.0f;
    float last_velocity_ = 0.0f;
    float accent_ = 0.0f;
    float random_ = 0.0f;
    bool has_last_note_ = false;
    std::array<float, sound::layout::ROUTING_SLOTS> routing_out_{};
};

}  // namespace ks_engine::machines::effects
