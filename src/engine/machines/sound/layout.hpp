#pragma once
// The values of a bass or synth sound and their layout.
//
// A sound is one flat list of 546 floats: 188 named parameters (each with a
// name, a range or a list of choice labels, and a default, in the layout
// tables below), 16 modulation routings of five values, four LFO step
// tables, four LFO path shapes, the envelopes' curves and the effect order.
// The engine's machines keep 576 values per sound and read any place past
// the end of the list they were given as 0.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ks_engine::machines {

// The note machines: bass 0, synth 1, sequencer 2.
enum class NoteMachineKey : std::uint8_t { Bass = 0, Synth = 1, Seq = 2 };

}  // namespace ks_engine::machines

namespace ks_engine::machines::sound {

// One sound's values (546 of them when complete).
using SoundParams = std::vector<float>;

// One named parameter of a layout. A parameter with choices runs from 0 to
// the number of labels less one and holds the label's index.
struct SoundParam {
    std::string_view name;
    std::span<const std::string_view> choices;
    float min = 0.0f;
    float max = 1.0f;
    float def = 0.0f;
};

// The 19 modulation sources.
enum class ModSource : std::uint8_t {
    None = 0,
    Env1 = 1,
    Env2 = 2,
    Env3 = 3,
    Lfo1 = 4,
    Lfo2 = 5,
    Lfo3 = 6,
    Lfo4 = 7,
    Velo = 8,
    Note = 9,
    ModWheel = 10,
    Pressure = 11,
    Slide = 12,
    Random = 13,
    Accent = 14,
    Macro1 = 15,
    Macro2 = 16,
    Macro3 = 17,
    Macro4 = 18,
};
inline constexpr std::size_t MOD_SOURCE_COUNT = 19;

// "—", "ENV 1" ... "MACRO 4"; an empty text past 18.
std::string_view mod_source_name(std::size_t source) noexcept;

// LFO 1 to 4, NOTE and RANDOM run from -1 to 1; the others from 0 to 1.
constexpr bool bipolar_source(std::size_t source) noexcept {
    return (source >= 4 && source <= 7) || source == 9 || source == 13;
}

namespace layout {

// Sizes and places in the value list.
inline constexpr std::size_t PARAM_COUNT = 188;       // named parameters
inline constexpr std::size_t SOUND_VALUES = 546;      // a complete sound
inline constexpr std::size_t ENGINE_VALUES = 576;     // what a machine keeps
inline constexpr std::size_t MODULATED_VALUES = 192;  // 188 parameters and four zeros
inline constexpr std::size_t ROUTINGS = 188;          // 16 routings of 5 values
inline constexpr std::size_t ROUTING_SLOTS = 16;
inline constexpr std::size_t STEP_TABLES = 268;  // 4 x 16 steps
inline constexpr std::size_t PATHS = 332;        // 4 x (count, 16 x (x, y, bend))
inline constexpr std::size_t PATH_VALUES = 49;
inline constexpr std::size_t ENV_CURVES = 528;    // 3 x (attack, decay, release)
inline constexpr std::size_t EFFECT_ORDER = 537;  // 9 effect numbers
// The first effect parameter ("DIST"): routings to it and beyond act on the
// machine's effects, routings below it on the voices.
inline constexpr std::size_t FIRST_EFFECT_PARAM = 140;

// The format version of stored sounds this layout is.
inline constexpr std::uint32_t CURRENT_VERSION = 4;

// Every named parameter in index order, as the synth layout names it (the
// bass calls index 74 "ACCENT").
inline constexpr std::array<std::string_view, PARAM_COUNT> PARAM_NAMES = {
    "A WT",       "A POS",      "A WARP",      "A AMT",       "A OCT",       "A SEMI",
    "A FINE",     "A UNI",      "A DET",       "A BLEND",     "A WIDTH",     "A PHASE",
    "A RAND",     "A PAN",      "A LEVEL",     "A ROUTE",     "B WT",        "B POS",
    "B WARP",     "B AMT",      "B OCT",       "B SEMI",      "B FINE",      "B UNI",
    "B DET",      "B BLEND",    "B WIDTH",     "B PHASE",     "B RAND",      "B PAN",
    "B LEVEL",    "B ROUTE",    "C MODE",      "C LEVEL",     "C PITCH",     "C FINE",
    "C KEY",      "C START",    "C LOOP",      "C SIZE",      "C DENSITY",   "C SPRAY",
    "C PAN",      "C ROUTE",    "SUB",         "SUB OCT",     "SUB WAVE",    "SUB ROUTE",
    "NOISE",      "NOISE TYPE", "NOISE COLOR", "NOISE ROUTE", "F1",          "F1 TYPE",
    "F1 CUT",     "F1 RES",     "F1 DRIVE",    "F1 KEY",      "F1 MIX",      "F1 SPREAD",
    "F2",         "F2 TYPE",    "F2 CUT",      "F2 RES",      "F2 DRIVE",    "F2 KEY",
    "F2 MIX",     "F2 SPREAD",  "ROUTING",     "VOICING",     "VOICES",      "GLIDE",
    "GLIDE MODE", "BEND",       "VELO",        "TRANSPOSE",   "QUALITY",     "MPE",
    "MPE BEND",   "E1 DELAY",   "E1 ATTACK",   "E1 HOLD",     "E1 DECAY",    "E1 SUSTAIN",
    "E1 RELEASE", "E2 DELAY",   "E2 ATTACK",   "E2 HOLD",     "E2 DECAY",    "E2 SUSTAIN",
    "E2 RELEASE", "E3 DELAY",   "E3 ATTACK",   "E3 HOLD",     "E3 DECAY",    "E3 SUSTAIN",
    "E3 RELEASE", "L1 SHAPE",   "L1 SYNC",     "L1 RATE",     "L1 MODE",     "L1 PHASE",
    "L1 FADE",    "L1 SMOOTH",  "L1 STEPS",    "L2 SHAPE",    "L2 SYNC",     "L2 RATE",
    "L2 MODE",    "L2 PHASE",   "L2 FADE",     "L2 SMOOTH",   "L2 STEPS",    "L3 SHAPE",
    "L3 SYNC",    "L3 RATE",    "L3 MODE",     "L3 PHASE",    "L3 FADE",     "L3 SMOOTH",
    "L3 STEPS",   "L4 SHAPE",   "L4 SYNC",     "L4 RATE",     "L4 MODE",     "L4 PHASE",
    "L4 FADE",    "L4 SMOOTH",  "L4 STEPS",    "MACRO 1",     "MACRO 2",     "MACRO 3",
    "MACRO 4",    "ARP",        "ARP MODE",    "ARP RATE",    "ARP OCT",     "ARP GATE",
    "ARP SWING",  "ARP LATCH",  "DIST",        "DIST TYPE",   "DIST DRIVE",  "DIST TONE",
    "DIST MIX",   "OTT",        "OTT DEPTH",   "OTT UP",      "OTT DOWN",    "OTT TIME",
    "CHORUS",     "CHO MIX",    "CHO RATE",    "CHO DEPTH",   "CHO FDBK",    "PHASER",
    "PHA MIX",    "PHA RATE",   "PHA DEPTH",   "PHA FDBK",    "FLANGER",     "FLA MIX",
    "FLA RATE",   "FLA DEPTH",  "FLA FDBK",    "DELAY",       "DLY MIX",     "DLY TIME",
    "DLY FDBK",   "DLY TONE",   "DLY PING",    "REVERB",      "REV MIX",     "REV SIZE",
    "REV DAMP",   "REV WIDTH",  "EQ",          "EQ LOW",      "EQ MID",      "EQ FREQ",
    "EQ HIGH",    "COMP",       "COMP THRESH", "COMP RATIO",  "COMP ATTACK", "COMP RELEASE",
    "COMP GAIN",  "VOLUME",
};

// The index of a parameter by its name, at compile time ("ACCENT" is 74):
// a name that is not in the layout does not compile.
consteval std::size_t param(std::string_view name) {
    if (name == "ACCENT") return 74;
    for (std::size_t i = 0; i < PARAM_COUNT; ++i)
        if (PARAM_NAMES[i] == name) return i;
    throw "no sound parameter of that name";
}

// Blocks and offsets inside them.
inline constexpr std::size_t OSC_A = 0, OSC_B = 16;
inline constexpr std::size_t OSC_WT = 0, OSC_POS = 1, OSC_WARP = 2, OSC_AMT = 3, OSC_OCT = 4,
                             OSC_SEMI = 5, OSC_FINE = 6, OSC_UNI = 7, OSC_DET = 8, OSC_BLEND = 9,
                             OSC_WIDTH = 10, OSC_PHASE = 11, OSC_RAND = 12, OSC_PAN = 13,
                             OSC_LEVEL = 14, OSC_ROUTE = 15;
inline constexpr std::size_t FILTER_1 = 52, FILTER_2 = 60;
inline constexpr std::size_t FLT_ON = 0, FLT_TYPE = 1, FLT_CUT = 2, FLT_RES = 3, FLT_DRIVE = 4,
                             FLT_KEY = 5, FLT_MIX = 6, FLT_SPREAD = 7;
inline constexpr std::size_t ENVELOPES = 79;  // + 6n
inline constexpr std::size_t ENV_DELAY = 0, ENV_ATTACK = 1, ENV_HOLD = 2, ENV_DECAY = 3,
                             ENV_SUSTAIN = 4, ENV_RELEASE = 5;
inline constexpr std::size_t LFOS = 97;  // + 8n
inline constexpr std::size_t LFO_SHAPE = 0, LFO_SYNC = 1, LFO_RATE = 2, LFO_MODE = 3, LFO_PHASE = 4,
                             LFO_FADE = 5, LFO_SMOOTH = 6, LFO_STEPS = 7;
inline constexpr std::size_t MACROS = 129;

// The entries of a machine's layout: 188 for the bass and the synth, three
// ("GATE", "OCTAVE", "OUT CH") for the sequencer.
std::span<const SoundParam> entries(NoteMachineKey machine) noexcept;

// The default sound of the bass (true) or the synth (false): 546 values with
// the default routings, step tables, path shapes, curves and effect order.
SoundParams default_params(bool is_bass);

// The default values of any machine's layout: default_params for the bass
// and the synth, the three defaults 0.5, 0, 1 for the sequencer.
SoundParams default_values(NoteMachineKey machine);

// A stored list of an older format version brought to this one: versions 0
// to 2 are refused; version 3 gains a 0 ("VOLUME", 0 dB) at index
// min(length, 187), the later values moving up by one; version 4 and later
// lists are returned as they are.
std::optional<SoundParams> upgrade_params(SoundParams values, std::uint32_t version);

}  // namespace layout

}  // namespace ks_engine::machines::sound
