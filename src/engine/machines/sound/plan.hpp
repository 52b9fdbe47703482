#pragma once
// What a note machine makes of its sound once per block: the `SoundPlan`
// (voicing, voices, glide, oversampling, gain, arpeggiator settings, the
// compiled modulation matrix, the effect settings and the `VoicePlan` the
// voices read), and the `PerformanceContext` of MIDI controllers and
// transport that the voices play under. Every choice is rounded and every
// value clamped here, once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/machines/effect_params.hpp"
#include "engine/machines/sound/filter.hpp"
#include "engine/machines/sound/layout.hpp"
#include "engine/machines/sound/matrix.hpp"
#include "engine/machines/sound/modulation.hpp"

namespace ks_core::live {
struct ControllerTables;
}

namespace ks_engine::machines::sound {

inline constexpr std::size_t MAX_UNISON = 7;
// The unison arrays hold one place more, gain 0, so that voices can read
// them four at a time.
inline constexpr std::size_t UNISON_LANES = 8;

// One wavetable oscillator (A or B).
struct OscPlan {
    alignas(16) std::array<float, UNISON_LANES> detune{};  // frequency ratio per unison voice
    alignas(16) std::array<float, UNISON_LANES> gain_left{};
    alignas(16) std::array<float, UNISON_LANES> gain_right{};
    float position = 0.0f;  // frame position 0..1
    float warp_amount = 0.0f;
    float semitones = 0.0f;  // OCT x 12 + SEMI + FINE / 100
    float phase = 0.0f;
    float phase_random = 0.0f;
    std::uint8_t table = 0;   // 0-8 the bank's tables, 9 the user table
    std::uint8_t unison = 1;  // 1..7
    std::uint8_t warp = 0;    // 0..5
    std::uint8_t route = 0;   // 0 F1, 1 F2, 2 F1+F2, 3 DRY
    bool active = false;      // LEVEL > 0, or the other oscillator reads it for FM
};

// Everything a voice needs of a sound.
struct VoicePlan {
    std::array<LfoPlan, 4> lfo{};
    std::array<OscPlan, 2> osc{};
    std::array<EnvPlan, 3> env{};
    std::array<FilterPlan, 2> filter{};
    float sub_level = 0.0f;
    float noise_level = 0.0f;  // NOISE squared
    float noise_color = 0.5f;
    float transpose = 0.0f;
    float c_level = 0.0f;
    float c_pitch = 0.0f;  // semitones
    float c_key = 1.0f;
    float c_start = 0.0f;
    float grain_size = 0.01f;  // seconds
    float grain_rate = 2.0f;   // grains a second
    float spray = 0.0f;
    float c_gain_left = 0.0f;
    float c_gain_right = 0.0f;
    std::uint8_t sub_octaves = 1;
    std::uint8_t c_mode = 0;  // 0 off, 1 sample, 2 grain
    std::uint8_t c_route = 0;
    std::uint8_t sub_wave = 0;  // 0 SIN, 1 TRI, 2 SQR
    std::uint8_t sub_route = 0;
    std::uint8_t noise_type = 0;  // 0 WHITE, 1 PINK, 2 BROWN, 3 CRACKLE
    std::uint8_t noise_route = 0;
    bool c_loop = true;
    bool serial = true;
};

// The arpeggiator's settings.
struct ArpSettings {
    double step = 0.25;  // beats a step
    float gate = 0.5f;
    float swing = 0.0f;
    std::uint8_t mode = 0;     // UP, DOWN, UP-DN, RANDOM, ORDER, CHORD
    std::uint8_t octaves = 1;  // 1..4
    bool on = false;
    bool latch = false;
};

enum class Voicing : std::uint8_t { Poly = 0, Mono = 1, Legato = 2 };

struct SoundPlan {
    std::array<float, layout::ENGINE_VALUES> params{};
    // Changes whenever the values do (the machine counts): a voice that
    // modulates its own copy of the plan builds it anew when it changes.
    std::uint64_t stamp = 0;
    bool is_bass = false;
    Voicing voicing = Voicing::Poly;
    std::uint32_t voices = 8;
    std::uint32_t oversampling = 1;  // 2 when QUALITY is HIGH
    float rate = 48000.0f;           // the voice rate: sample rate x oversampling
    bool glide_on = false;
    float glide_coef = 1.0f;  // per voice sample
    bool glide_always = false;
    float bend_range = 2.0f;  // semitones
    float velocity_amount = 0.5f;
    bool mpe = false;
    float mpe_bend_range = 48.0f;
    float output_gain = 1.0f;  // 10^(VOLUME / 20)
    std::array<float, 4> macros{};
    ArpSettings arp{};
    matrix::ModRoutes matrix{};
    effects::EffectParams effects{};
    VoicePlan voice{};
};

// The MIDI expression of one channel.
struct ChannelExpression {
    float pressure = 0.0f;
    float bend = 0.0f;  // -1..1
    float slide = 0.0f;
};

// The machine's MIDI controllers and transport for one block.
struct PerformanceContext {
    std::array<ChannelExpression, 16> channels{};  // MIDI channels 1 to 16
    std::array<float, 128> note_pressure{};
    double beat = 0.0;             // at the block's first frame
    double beats_per_frame = 0.0;  // output frames
    bool running = false;
    float mod_wheel = 0.0f;
    float pressure = 0.0f;
    float slide = 0.0f;
    float bend = 0.0f;  // semitones
};

// The machine's own controls that the context reads.
struct MachineControls {
    float input_source = 0.0f;   // MIDI input port, 0 none, 254 every port
    float input_channel = 0.0f;  // 0 any, 1-16
    float mod_wheel = 0.0f;      // the machine's own wheel, 0..1
    float pitch_bend = 0.0f;     // the machine's own bend, -1..1
};

struct TransportState {
    double beat = 0.0;
    double beats_per_frame = 0.0;
    bool running = false;
};

namespace plan {

// Envelope n (0..2) and LFO n (0..3) of a sound: the knobs from `named`,
// the curves, step tables and path shapes from `whole` (a place past the
// end reads as 0).
EnvPlan env_plan(std::span<const float> named, std::span<const float> whole,
                 std::size_t n) noexcept;
LfoPlan lfo_plan(std::span<const float> named, std::span<const float> whole,
                 std::size_t n) noexcept;
inline EnvPlan env_plan(std::span<const float> params, std::size_t n) noexcept {
    return env_plan(params, params, n);
}
inline LfoPlan lfo_plan(std::span<const float> params, std::size_t n) noexcept {
    return lfo_plan(params, params, n);
}

// Oscillator A (base 0) or B (base 16); `fm_source` when the other one reads
// it for FM.
OscPlan osc_plan(std::span<const float> v, std::size_t base, bool fm_source) noexcept;
// Filter 1 (base 52) or 2 (base 60).
FilterPlan filter_plan(std::span<const float> v, std::size_t base) noexcept;
ArpSettings arp_settings(std::span<const float> v) noexcept;

// The voice plan of the named values `v` (the sound's values or a
// modulated copy of its first 192) with the shape tables of `whole`.
VoicePlan build_plan(std::span<const float> v, std::span<const float> whole) noexcept;

// The parts of `plan` whose named values differ between `before` and `now`
// built again from `now` (both at least 188 values); the rest stays.
void update_plan(VoicePlan& plan, std::span<const float> now, std::span<const float> before,
                 std::span<const float> whole) noexcept;
// The same when only the destinations of `routes` can differ (the same
// sound modulated again).
void update_plan(VoicePlan& plan, std::span<const float> now, std::span<const float> before,
                 std::span<const float> whole, const matrix::ModRoutes& routes) noexcept;

// A block's plan of a sound (read as padded with zeros to 576 values) at
// `sample_rate`. Routings to effect parameters are applied here once with
// the machine's own source values; `routing_out` receives their values.
void build_sound_plan(SoundPlan& out, std::span<const float> params, float sample_rate,
                      bool is_bass, const std::array<float, MOD_SOURCE_COUNT>& sources,
                      std::array<float, layout::ROUTING_SLOTS>& routing_out) noexcept;

// The plan of the kind's default sound with every source at 0.
SoundPlan default_sound_plan(bool is_bass, float sample_rate);

// The block's controllers: with no MIDI input, only the machine's own wheel
// and bend; otherwise the input's row of the chosen channel (row 0: any)
// from `tables`.
PerformanceContext performance_context(const MachineControls& controls,
                                       const TransportState& transport, float bend_range,
                                       const ks_core::live::ControllerTables& tables) noexcept;
PerformanceContext performance_context(const MachineControls& controls,
                                       const TransportState& transport, float bend_range) noexcept;

}  // namespace plan

}  // namespace ks_engine::machines::sound
