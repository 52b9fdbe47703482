#pragma once
// The DJ mixer, live input and MIDI-part sections of the settings.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/enum_keys.hpp"
#include "core/settings/records/audio_settings.hpp"

namespace ks_core::settings {

// A parameter that a DJ effect unit's knob drives.
struct DjKnob {
    std::uint32_t id = 0;  // the plug-in parameter
    std::string name;      // the knob's label

    bool operator==(const DjKnob&) const = default;
};

struct DjUnitSettings {
    std::optional<FxSlotSettings> plugin;  // the unit's effect
    std::vector<DjKnob> knobs;
    bool insert = false;
    std::uint8_t target = 0;  // at most 4
    float mix = 1.0f;         // 0 to 1

    bool operator==(const DjUnitSettings&) const = default;
};

// Which parts of the mixer show.
struct DjShow {
    bool gain = true;
    bool eq = true;
    bool filter = true;
    bool fx = true;
    bool volume = true;
    bool units = true;
    bool crossfader = true;

    bool operator==(const DjShow&) const = default;
};

inline constexpr std::size_t DJ_DECKS = 4;
inline constexpr std::size_t DJ_UNITS = 4;

// The pitch fader ranges a deck offers, as fractions.
inline constexpr std::array<float, 5> DJ_TEMPO_RANGES{0.06f, 0.08f, 0.16f, 0.5f, 1.0f};

struct DjSettings {
    bool on = false;            // the DJ mixer is the main view
    std::uint8_t decks = 4;     // 1 to 4
    float tempo_range = 0.08f;  // one of DJ_TEMPO_RANGES
    bool quantize = true;
    std::uint32_t jump_beats = 4;       // 1 to 64
    std::vector<DjUnitSettings> units;  // at most four
    bool clock_main = false;
    bool clock_ext = false;
    float clock_bpm = 120.0f;  // 40 to 250
    DjShow show{};
    ScratchSettings scratch{};
    std::vector<JogSettings> jogs = std::vector<JogSettings>(DJ_DECKS);  // one a deck
    std::vector<bool> flux = std::vector<bool>(DJ_DECKS, false);         // one a deck

    bool operator==(const DjSettings&) const = default;
};

enum class MidiInputSourceKind : std::uint8_t { None, Any, Port, Sequencer };
KS_SETTINGS_ENUM_KEYS(MidiInputSourceKind, "none", "any", "port", "sequencer");

// Where MIDI for a lane or a machine comes from; `port` names the port of
// the Port kind and is empty otherwise.
struct MidiInputSource {
    MidiInputSourceKind kind = MidiInputSourceKind::None;
    std::string port;

    bool operator==(const MidiInputSource&) const = default;
};

struct MidiInput {
    MidiInputSource source{};
    std::uint8_t channel = 0;

    bool operator==(const MidiInput&) const = default;
};

// One strip of the live input console.
struct InputSettings {
    bool used = false;
    bool on = true;
    std::string name;
    std::optional<std::string> device;  // the recording device's name
    std::uint16_t channel = 0;          // first input channel, at most 63
    bool stereo = false;
    float trim_db = 0.0f;  // -24 to 24
    bool low_cut = true;
    std::array<float, 3> eq{0.0f, 0.0f, 0.0f};  // low, mid, high in dB, -15 to 15
    float pan = 0.0f;                           // -1 to 1
    float fader = 0.8f;                         // 0 to 1
    bool mute = false;
    bool cue = false;
    bool radio_only = false;
    std::vector<FxSlotSettings> chain;

    bool operator==(const InputSettings&) const = default;
};

inline constexpr std::size_t INPUT_STRIPS = 4;

// The built-in strips: "Mic 1".."Mic 4" and "Voice 1".."Voice 4".
std::array<InputSettings, INPUT_STRIPS> default_input_slots();
std::array<InputSettings, INPUT_STRIPS> default_input_voices();

struct InputsSettings {
    bool panel = false;           // the input console is open
    float panel_height = 480.0f;  // 180 to 900
    bool strips = true;           // the console shows its strips
    std::array<InputSettings, INPUT_STRIPS> slots = default_input_slots();    // mic and line
    std::array<InputSettings, INPUT_STRIPS> voices = default_input_voices();  // radio guests

    bool operator==(const InputsSettings&) const = default;
};

// One MIDI-part lane.
struct LaneSettings {
    std::string part;     // the MIDI part the lane plays
    float volume = 1.0f;  // 0 to 1
    bool mute = false;
    bool solo = false;
    std::vector<FxSlotSettings> chain;
    MidiInput input{};

    bool operator==(const LaneSettings&) const = default;
};

inline constexpr std::size_t PART_LANES = 8;

struct PartsSettings {
    bool on = true;
    std::array<LaneSettings, PART_LANES> lanes{};

    bool operator==(const PartsSettings&) const = default;
};

}  // namespace ks_core::settings
