#pragma once
// The settings' Compressor & limiter section: the master bus compressor
// (switch, presets, transfer graph, six knobs, gain-reduction meter) and
// the limiter (switch, ceiling and release knobs, meter). The groups edit a
// working copy of the dynamics taken each frame; the body stores and sends
// it in the same frame when anything changed.

#include <array>
#include <string>
#include <string_view>

#include "core/settings/records/audio_settings.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::dialogs {

struct CompressorPreset {
    std::string_view name;
    float threshold_db;
    float ratio;
    float knee_db;
    float attack_ms;
    float release_ms;
    float makeup_db;
};
extern const std::array<CompressorPreset, 4> COMPRESSOR_PRESETS;

// A preset's hover text: "-16 dB · 2:1 · 30 / 300 ms · +2 dB".
std::string preset_tooltip(const CompressorPreset& preset);
// Writes the preset's six values into `d` and switches the compressor on.
void apply_preset(ks_core::settings::Dynamics& d, const CompressorPreset& preset);

// How a knob of the section maps its value to a position 0 … 1 and back
// (rounded to its step), where a double-click puts it, and its value text.
enum class DynamicsKnob : std::uint8_t {
    Threshold,
    Ratio,
    Knee,
    Attack,
    Release,
    Makeup,
    Ceiling,
    LimitRelease,
};
float knob_position(DynamicsKnob knob, float value);
float knob_value(DynamicsKnob knob, float position);
float knob_default_position(DynamicsKnob knob);
std::string knob_value_text(DynamicsKnob knob, float value);
// The position `steps` wheel steps from `position`: each step goes at least
// as far as the next value on the knob's step, so no step is lost to the
// rounding; 0 … 1.
float knob_wheel_position(DynamicsKnob knob, float position, std::int32_t steps);

// The output level of the transfer graph for an input level, both dB,
// limited to −48 … +6.
float transfer_output(const ks_core::settings::Dynamics& d, float input_db);
// The meter's text: "0.0 dB" below 0.05 dB, else "−3.2 dB".
std::string reduction_text(float reduction_db);
// The filled width of a 160-point meter (full at 12 dB).
float reduction_width(float reduction_db);

// The groups, over the working copy.
void compressor_group(ks_core::settings::Dynamics& d, float reduction_db);
void limiter_group(ks_core::settings::Dynamics& d, float reduction_db);

// The whole section, with "Reset to defaults" and the follow-up.
void show_dynamics_section(App& app);

}  // namespace kestruneplayer::ui::dialogs
