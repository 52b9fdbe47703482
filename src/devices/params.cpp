// The four devices' parameter tables and the conversions between positions,
// values and texts.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "devices/device.hpp"

namespace ks_devices {

namespace {

using PK = ParamKind;
using Choices = std::span<const std::string_view>;

// The braces fill ParamSpec by position, so the order here has to follow its fields. Limits and
// default are in real units, not 0 to 1 positions.
constexpr ParamSpec lin(std::string_view name, std::string_view group, std::string_view unit,
                        float min, float max, float def) {
    return ParamSpec{PK::Linear, {}, name, unit, group, min, max, def};
}
// Needs a min above 0, since denormalize and normalize divide by it and take the logarithm of max
// / min.
constexpr ParamSpec exp_(std::string_view name, std::string_view group, std::string_view unit,
                         float min, float max, float def) {
    return ParamSpec{PK::Exponential, {}, name, unit, group, min, max, def};
}
// The real value is the index into the names, so three names give a range of 0 to 2 and def is an
// index too.
constexpr ParamSpec choice(std::string_view name, std::string_view group, Choices choices,
                           float def) {
    return ParamSpec{
        PK::Choice, choices, name, "", group, 0.0f, static_cast<float>(choices.size()) - 1.0f, def};
}
// Starts off. denormalize turns positions of 0.5 and above into 1 and the rest into 0.
constexpr ParamSpec toggle(std::string_view name, std::string_view group) {
    return ParamSpec{PK::Toggle, {}, name, "", group, 0.0f, 1.0f, 0.0f};
}

// Distortion.
constexpr std::string_view DIST_TYPES[] = {"Overdrive", "Distortion", "Fuzz",    "Tube",
                                           "Fold",      "Tape",       "Rectify", "Crush"};
// A name's place in its list is its value. Positions are stored as a fraction of the list, so
// adding names also moves old ones: 0.5 is index 1 of three names but index 2 of five.
constexpr std::string_view DIST_AMPS[] = {"Off", "Clean", "Crunch", "Lead", "Bass"};
constexpr std::string_view DIST_CABINETS[] = {"Off",         "1×12 open", "2×12",
                                              "4×12 closed", "1×15 bass", "Radio"};
constexpr std::string_view DIST_OVERSAMPLING[] = {"Off", "2×", "4×"};

// A row's place is its parameter number, which the instance's get and set calls and the stored
// values use, so moving a row gives existing numbers another meaning.
constexpr ParamSpec DISTORTION[] = {
    lin("Drive", "DRIVE", "dB", 0, 48, 18),
    choice("Type", "DRIVE", DIST_TYPES, 0),
    exp_("Tight", "DRIVE", "Hz", 20, 1000, 90),
    lin("Bias", "DRIVE", "", 0, 1, 0),
    lin("Color", "DRIVE", "", -1, 1, 0),
    choice("Amp", "AMP", DIST_AMPS, 0),
    lin("Bass", "AMP", "dB", -12, 12, 0),
    lin("Mid", "AMP", "dB", -12, 12, 0),
    lin("Treble", "AMP", "dB", -12, 12, 0),
    lin("Presence", "AMP", "", 0, 1, 0.3f),
    choice("Cabinet", "CABINET", DIST_CABINETS, 0),
    lin("Bits", "CRUSH", "", 2, 16, 16),
    lin("Downsample", "CRUSH", "×", 1, 32, 1),
    lin("Gate", "OUTPUT", "dB", -90, -20, -90),
    choice("Oversampling", "OUTPUT", DIST_OVERSAMPLING, 1),
    lin("Mix", "OUTPUT", "", 0, 1, 1),
    lin("Output", "OUTPUT", "dB", -24, 12, -6),
};

// Gate.
constexpr std::string_view GATE_MODES[] = {"Pattern", "Rate", "Threshold"};
// Has to keep the order of RATES in gate.cpp, which turns the index into beats.
constexpr std::string_view GATE_RATES[] = {"1/2", "1/4", "1/8", "1/8T", "1/16", "1/16T", "1/32"};
// Has to keep the order of PATTERNS in gate.cpp, with "Custom" at 0 and "Random" right after the
// last fixed pattern.
constexpr std::string_view GATE_PATTERNS[] = {"Custom",   "Straight", "Offbeat", "Trance 1",
                                              "Trance 2", "Dotted",   "Gallop",  "Stutter",
                                              "Triplet",  "Random"};
// The gate tests for the indexes 1 and 2 to choose the right channel's offset.
constexpr std::string_view GATE_STEREO[] = {"Linked", "Ping-pong", "Offset"};

// A step is a level and not a switch: 0.5 lets the gate open halfway at full depth.
constexpr ParamSpec step(std::string_view name, float def) {
    return lin(name, "STEPS", "", 0, 1, def);
}

// Rows follow the Param enum in gate.hpp, which indexes the values read from this table. The 16
// steps have to stay last and in sequence, because the gate passes them on as one array starting
// at STEP_1.
constexpr ParamSpec GATE[] = {
    choice("Mode", "MODE", GATE_MODES, 0),
    choice("Rate", "RHYTHM", GATE_RATES, 4),
    choice("Pattern", "RHYTHM", GATE_PATTERNS, 3),
    lin("Depth", "SHAPE", "", 0, 1, 1),
    lin("Length", "SHAPE", "", 0.05f, 1, 0.5f),
    exp_("Attack", "SHAPE", "ms", 0.1f, 50, 1),
    exp_("Release", "SHAPE", "ms", 1, 500, 20),
    lin("Swing", "RHYTHM", "", 0, 0.5f, 0),
    lin("Chance", "RHYTHM", "", 0, 1, 1),
    choice("Stereo", "SHAPE", GATE_STEREO, 0),
    lin("Threshold", "THRESHOLD", "dB", -80, 0, -40),
    lin("Hysteresis", "THRESHOLD", "dB", 0, 12, 4),
    lin("Lookahead", "THRESHOLD", "ms", 0, 10, 2),
    exp_("Hold", "THRESHOLD", "ms", 1, 500, 30),
    lin("Mix", "OUTPUT", "", 0, 1, 1),
    step("Step 1", 1),
    step("Step 2", 0),
    step("Step 3", 1),
    step("Step 4", 1),
    step("Step 5", 1),
    step("Step 6", 0),
    step("Step 7", 1),
    step("Step 8", 0.5f),
    step("Step 9", 1),
    step("Step 10", 0),
    step("Step 11", 1),
    step("Step 12", 1),
    step("Step 13", 1),
    step("Step 14", 0),
    step("Step 15", 0.6f),
    step("Step 16", 0.3f),
};

// Repeat.
constexpr std::string_view REPEAT_MODES[] = {"Hold", "Auto"};
constexpr std::string_view REPEAT_INTERVALS[] = {"1 beat", "2 beats", "1 bar", "2 bars", "4 bars"};
// Unlike the intervals above, this list starts below a beat; the default index 4 is "1 beat".
constexpr std::string_view REPEAT_LENGTHS[] = {"1/16",   "1/8",     "1/4",   "1/2",
                                               "1 beat", "2 beats", "1 bar", "2 bars"};
// The straight values come first and the triplets last, so the index does not rise steadily with
// speed.
constexpr std::string_view REPEAT_GRIDS[] = {"1 bar", "1/2",  "1/4",  "1/8",  "1/16",
                                             "1/32",  "1/64", "1/8T", "1/16T"};
constexpr std::string_view REPEAT_REVERSE[] = {"Off", "On", "Alternate"};
constexpr std::string_view REPEAT_OUTPUTS[] = {"Mix", "Insert", "Gate"};

// Pitch runs from -24 to 0, so its default of 0 sits at position 1, the top of the range. Volume
// reaches above 0 dB, so its default is at 24 / 30, or 0.8.
constexpr ParamSpec REPEAT[] = {
    toggle("Repeat", "TRIGGER"),
    choice("Mode", "TRIGGER", REPEAT_MODES, 0),
    choice("Interval", "TRIGGER", REPEAT_INTERVALS, 2),
    lin("Offset", "TRIGGER", "/16", 0, 15, 12),
    lin("Chance", "TRIGGER", "", 0, 1, 1),
    choice("Length", "TRIGGER", REPEAT_LENGTHS, 4),
    choice("Grid", "SLICE", REPEAT_GRIDS, 4),
    lin("Variation", "SLICE", "", 0, 1, 0),
    lin("Decay", "SLICE", "", 0, 1, 0),
    lin("Pitch", "SLICE", "st", -24, 0, 0),
    choice("Reverse", "SLICE", REPEAT_REVERSE, 0),
    lin("Filter", "SLICE", "", -1, 1, 0),
    choice("Output", "OUTPUT", REPEAT_OUTPUTS, 1),
    lin("Mix", "OUTPUT", "", 0, 1, 1),
    lin("Volume", "OUTPUT", "dB", -24, 6, 0),
};

// Voice.
constexpr std::string_view VOICE_SYNC[] = {"Bar", "Beat", "Free"};
constexpr std::string_view VOICE_LENGTHS[] = {"Auto", "1 bar", "2 bars", "4 bars", "8 bars"};
constexpr std::string_view VOICE_EFFECTS[] = {"Off",   "Pitch",   "Robot",   "Telephone",
                                              "Radio", "Doubler", "Whisper", "Monster"};
constexpr std::string_view VOICE_TARGETS[] = {"Input", "Loop", "Both"};

// The toggles have no default argument and start off, so a fresh block has no looper command set.
constexpr ParamSpec VOICE[] = {
    toggle("Rec / Play", "LOOPER"),
    toggle("Stop", "LOOPER"),
    toggle("Undo", "LOOPER"),
    toggle("Clear", "LOOPER"),
    choice("Sync", "LOOPER", VOICE_SYNC, 0),
    choice("Length", "LOOPER", VOICE_LENGTHS, 0),
    lin("Loop level", "LOOPER", "", 0, 1, 0.8f),
    lin("Feedback", "LOOPER", "", 0, 1, 1),
    toggle("Reverse", "LOOPER"),
    toggle("Half speed", "LOOPER"),
    lin("Input", "MIX", "", 0, 1, 1),
    choice("Voice", "VOICE", VOICE_EFFECTS, 0),
    lin("Pitch", "VOICE", "st", -12, 12, 0),
    lin("Amount", "VOICE", "", 0, 1, 0.5f),
    choice("Effect on", "VOICE", VOICE_TARGETS, 0),
};

// Catches a row added or dropped, but not two rows swapped. The gate's 31 are 15 controls and 16
// steps, the same as its PARAM_COUNT.
static_assert(std::size(DISTORTION) == 17 && std::size(GATE) == 31 && std::size(REPEAT) == 15 &&
              std::size(VOICE) == 15);

// Round half away from zero, as the choice positions round.
float round_half_away(float v) noexcept {
    return std::round(v);
}

}  // namespace

// These texts are the paths by which open_own_device finds a kind, so changing one makes
// references that hold the old text fail to open.
std::string_view id(DeviceKind kind) noexcept {
    switch (kind) {
        case DeviceKind::Distortion:
            return "kestrune:distortion";
        case DeviceKind::Gate:
            return "kestrune:gate";
        case DeviceKind::Repeat:
            return "kestrune:repeat";
        case DeviceKind::Voice:
            return "kestrune:voice";
    }
    return "";
}

// Compares whole strings, including case, and goes through id() so the texts exist in one place.
std::optional<DeviceKind> kind_from_id(std::string_view text) noexcept {
    for (DeviceKind kind : DEVICE_KINDS)
        if (id(kind) == text) return kind;
    return std::nullopt;
}

// The span points into static tables, so it stays valid for the whole run. A kind outside the enum
// gives an empty span, which callers handle as a device without parameters.
std::span<const ParamSpec> param_specs(DeviceKind kind) noexcept {
    switch (kind) {
        case DeviceKind::Distortion:
            return DISTORTION;
        case DeviceKind::Gate:
            return GATE;
        case DeviceKind::Repeat:
            return REPEAT;
        case DeviceKind::Voice:
            return VOICE;
    }
    return {};
}

float ParamSpec::denormalize(float x) const noexcept {
    x = std::clamp(x, 0.0f, 1.0f);
    switch (kind) {
        case ParamKind::Exponential:
            // Equal moves of the position multiply the value by equal factors: halfway between 20
            // and 1000 Hz is about 141 Hz, not 510.
            return min * std::pow(max / min, x);
        case ParamKind::Choice: {
            const float n = static_cast<float>(choices.size());
            // Rounds to the nearest index: with five names, 0.3 gives 1.2 and so index 1.
            return round_half_away(x * (n - 1.0f));
        }
        case ParamKind::Toggle:
            return x >= 0.5f ? 1.0f : 0.0f;
        case ParamKind::Linear:
            break;
    }
    return min + x * (max - min);
}

// The inverse of denormalize for values in range. On a 0 to 48 dB range, 18 dB gives 0.375.
float ParamSpec::normalize(float v) const noexcept {
    float x = 0.0f;
    switch (kind) {
        case ParamKind::Exponential:
            // The floor keeps the logarithm away from zero and negative values; the final clamp
            // then turns the large negative result into 0.
            x = std::log(std::max(v / min, 1e-9f)) / std::log(max / min);
            break;
        case ParamKind::Choice: {
            const float n = static_cast<float>(choices.size());
            // A list of one name would otherwise divide by zero.
            x = v / (n > 1.0f ? n - 1.0f : 1.0f);
            break;
        }
        case ParamKind::Linear:
        case ParamKind::Toggle:
            x = (v - min) / (max - min);
            break;
    }
    // Has to come before the clamp, because std::clamp returns NaN unchanged. It also covers a
    // range of zero width.
    if (!std::isfinite(x)) return 0.0f;
    return std::clamp(x, 0.0f, 1.0f);
}

std::string ParamSpec::format_value(float x) const {
    x = std::clamp(x, 0.0f, 1.0f);
    if (kind == ParamKind::Toggle) return x >= 0.5f ? "On" : "Off";
    if (kind == ParamKind::Choice) {
        const float n = static_cast<float>(choices.size());
        const float index = round_half_away(x * (n - 1.0f));
        // The negated test is also true for NaN, so a NaN position gives an empty text instead of
        // a bad index. An empty list ends here too.
        if (!(index >= 0.0f) || index >= n) return {};
        return std::string(choices[static_cast<std::size_t>(index)]);
    }
    const float v = denormalize(x);
    const float span = std::fabs(max - min);
    // Wide ranges and large values get fewer decimals: 18 dB on the 48 dB Drive range prints "18.0
    // dB", a Mix of 1 prints "1.00", and 90 Hz on the Tight range prints "90 Hz".
    const int decimals = span >= 100.0f || std::fabs(v) >= 100.0f ? 0 : span >= 10.0f ? 1 : 2;
    std::string text = fmt::format("{:.{}f}", v, decimals);
    if (!unit.empty()) {
        text += ' ';
        text += unit;
    }
    return text;
}

// Slots hold positions from 0 to 1, so a new block has all parameters at the low end until
// default_values fills it. Relaxed order is enough because no slot is used to publish other data.
DeviceParams::DeviceParams(DeviceKind kind, std::size_t count)
    : kind_(kind), count_(count), values_(std::make_unique<std::atomic<float>[]>(count)) {
    for (std::size_t i = 0; i < count; ++i) values_[i].store(0.0f, std::memory_order_relaxed);
    for (auto& s : status_) s.store(0.0f, std::memory_order_relaxed);
}

// Each load is atomic but the copy as a whole is not, so a write during the loop can leave old and
// new values side by side.
std::vector<float> DeviceParams::values() const {
    std::vector<float> out(count_);
    for (std::size_t i = 0; i < count_; ++i) out[i] = values_[i].load(std::memory_order_relaxed);
    return out;
}

// Table defaults are in real units, so they are normalized before storing: Tight's 90 Hz between
// 20 and 1000 becomes about 0.38.
SharedParams default_values(DeviceKind kind) {
    const auto specs = param_specs(kind);
    auto params = std::make_shared<DeviceParams>(kind, specs.size());
    for (std::size_t i = 0; i < specs.size(); ++i)
        params->set_value(i, specs[i].normalize(specs[i].default_value));
    return params;
}

// Returns the real value, not the position. The bound comes from the kind's table, so the block
// has to hold as many values as that table has rows, as default_values makes it.
float read_param(const DeviceParams& params, std::size_t n) noexcept {
    const auto specs = param_specs(params.kind());
    if (n >= specs.size()) return 0.0f;
    float x = params.value(n);
    // The clamp in denormalize would let NaN through into the sound, so it counts as the low end
    // here.
    if (std::isnan(x)) x = 0.0f;
    return specs[n].denormalize(x);
}

// The caller's span sets the count; entries past the end of the table become 0.
void read_params(const DeviceParams& params, std::span<float> out) noexcept {
    for (std::size_t n = 0; n < out.size(); ++n) out[n] = read_param(params, n);
}

// The result lies between 1 and MAX_SAMPLE_RATE, infinity included, so devices can divide by it
// and size buffers from it.
float device_rate(double sample_rate) noexcept {
    if (!(sample_rate >= 1.0)) return 1.0f;  // also NaN
    return static_cast<float>(std::min(sample_rate, MAX_SAMPLE_RATE));
}

}  // namespace ks_devices
