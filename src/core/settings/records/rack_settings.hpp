#pragma once
// The machines rack section of the settings: the rack panel, the drum
// machine, the looper and the three note machines.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/enum_keys.hpp"
#include "core/settings/records/audio_settings.hpp"
#include "core/settings/records/dj_settings.hpp"

namespace ks_core::settings {

enum class PanelPlace : std::uint8_t { Rack, Main, Side };
KS_SETTINGS_ENUM_KEYS(PanelPlace, "rack", "main", "side");

// How one machine's panel shows.
struct MachineView {
    bool open = true;
    PanelPlace place = PanelPlace::Rack;
    float width = 760.0f;  // 40 to 8000
    bool chain = false;
    bool chain_below = false;
    bool folded = false;

    bool operator==(const MachineView&) const = default;
};

struct DrumChannelSettings {
    std::optional<PathText> sample;
    std::optional<std::string> synth;  // the synthesised sound's name
    float level = 0.8f;
    float pan = 0.0f;  // -1 to 1
    float pitch = 0.0f;
    float decay = 1.0f;
    bool mute = false;
    bool solo = false;

    bool operator==(const DrumChannelSettings&) const = default;
};

// One drum pattern. Each row holds one decimal digit a step.
struct PatternSettings {
    std::uint8_t steps = 16;
    std::uint8_t per_beat = 4;  // steps a beat
    float shuffle = 0.0f;
    std::vector<std::string> rows;     // one a channel
    std::optional<std::uint8_t> then;  // the pattern that follows
    std::uint8_t repeats = 1;

    bool operator==(const PatternSettings&) const = default;
};

// A stored drum preset. A level of 0 or less keeps the machine's level when
// the preset is loaded.
struct DrumPreset {
    std::string name;
    std::uint64_t kit = 0;
    float level = 0.0f;
    std::vector<DrumChannelSettings> channels;

    bool operator==(const DrumPreset&) const = default;
};

struct DrumSettings {
    bool on = false;
    float level = 0.8f;
    std::uint64_t pattern = 0;  // the current pattern
    std::uint64_t kit = 0;      // the current kit
    std::vector<DrumChannelSettings> channels;
    std::vector<PatternSettings> patterns;
    std::vector<FxSlotSettings> chain;
    std::map<std::string, DrumPreset> presets;
    MidiInput input{};

    bool operator==(const DrumSettings&) const = default;
};

struct LoopSlotSettings {
    std::optional<PathText> path;  // none: an empty slot
    double beats = 0.0;
    float gain = 1.0f;
    double offset = 0.0;
    bool reverse = false;
    bool one_shot = false;

    bool operator==(const LoopSlotSettings&) const = default;
};

// A stored looper scene. It keeps no column solos; a quantize of 0 keeps
// the looper's own when the scene is loaded.
struct LoopPreset {
    std::vector<LoopSlotSettings> slots;
    std::vector<float> col_level;
    std::vector<bool> col_mute;
    float quantize = 0.0f;

    bool operator==(const LoopPreset&) const = default;
};

struct LooperSettings {
    float level = 0.8f;
    float quantize = 4.0f;  // beats
    std::vector<PathText> folders;
    std::vector<LoopSlotSettings> slots;
    std::vector<float> col_level;  // one a column
    std::vector<bool> col_mute;
    std::vector<bool> col_solo;
    bool legato = false;
    std::uint64_t cols = 4;  // number of columns
    std::vector<FxSlotSettings> chain;
    std::map<std::string, LoopPreset> presets;

    bool operator==(const LooperSettings&) const = default;
};

// The grid the looper plays: LOOPER_ROWS rows of LOOPER_COLS slots.
inline constexpr std::size_t LOOPER_COLS = 8;
inline constexpr std::size_t LOOPER_ROWS = 4;
inline constexpr std::size_t LOOPER_SLOTS = LOOPER_COLS * LOOPER_ROWS;

// Brings a looper read from the settings to the grid it plays: the slots (and
// those of every preset) laid out in rows of `cols` move to rows of 8, the
// column lists become 8 long and `cols` becomes 8. No loop is lost: a loop
// whose place falls outside the grid moves to the first place of the grid
// that holds no loop, and when the grid is full it stays in the list after
// the grid's LOOPER_SLOTS places (kept in the file, not played).
void fit_looper_grid(LooperSettings& looper);
// Where fit_looper_grid puts each slot of `slots` laid out in rows of
// `cols`: its place in the new list (LOOPER_SLOTS and above after the
// grid), or none for an empty slot that is left out.
std::vector<std::optional<std::size_t>> looper_grid_places(const std::vector<LoopSlotSettings>& slots,
                                                           std::uint64_t cols);
// `slots` in rows of `cols` (0 counts as 1) moved to their places in the
// 8-column grid: LOOPER_SLOTS slots, or more with loops kept after them.
std::vector<LoopSlotSettings> looper_grid(std::vector<LoopSlotSettings> slots, std::uint64_t cols);

// One step of a one-voice pattern.
struct NoteStepSettings {
    std::uint8_t note = 48;
    bool on = false;
    bool accent = false;
    bool slide = false;
    std::uint8_t chord = 0;
    std::uint8_t len = 1;
    std::uint8_t vel = 100;

    bool operator==(const NoteStepSettings&) const = default;
};

// One note of a chord pattern.
struct PolyNoteSettings {
    std::uint8_t step = 0;
    std::uint8_t note = 0;
    std::uint8_t len = 0;
    std::uint8_t vel = 0;

    bool operator==(const PolyNoteSettings&) const = default;
};

struct NotePatternSettings {
    std::uint8_t steps = 16;
    std::uint8_t per_beat = 4;
    float shuffle = 0.0f;
    std::vector<NoteStepSettings> notes;
    std::vector<PolyNoteSettings> poly;
    std::optional<std::uint8_t> then;
    std::uint8_t repeats = 1;

    bool operator==(const NotePatternSettings&) const = default;
};

// What names a sound.
struct SoundMeta {
    std::string name;
    std::string category;
    std::vector<std::string> macros;  // names of the sound's macro knobs
    std::vector<std::string> tables;
    std::string sample;

    bool operator==(const SoundMeta&) const = default;
};

// The bass, synth and sequencer machines.
struct NoteMachineSettings {
    bool on = false;
    float level = 0.7f;
    std::uint64_t pattern = 0;  // the current pattern
    std::vector<NotePatternSettings> patterns;
    std::vector<float> knobs;  // the sound's knob values
    // Only in the file, in place of `knobs`: the knobs that do not hold the
    // sound's default value, by name. The rack takes them into `knobs` when
    // it starts.
    std::map<std::string, float> knobs_by_name;
    std::vector<FxSlotSettings> chain;
    std::map<std::string, std::vector<float>> presets;  // name -> knob values
    MidiInput input{};
    std::uint32_t sound = 0;  // the current sound
    SoundMeta meta{};
    std::map<std::string, SoundMeta> preset_meta;
    std::uint8_t scale_root = 9;  // semitones above C, 0 to 11
    std::uint8_t scale = 2;       // index of the scale
    // Only in the file: the preset slots that hold their factory sound as
    // it was shipped, left out of `presets` and `preset_meta`, or the one
    // word "all" when every factory slot does. The rack puts the factory
    // sounds back into them when it starts.
    std::vector<std::string> factory_presets;

    bool operator==(const NoteMachineSettings&) const = default;
};

struct RackSettings {
    bool open = false;  // the rack panel is open
    MachineView drum_view{};
    MachineView looper_view{};
    MachineView bass_view{};
    MachineView synth_view{};
    std::vector<FxSlotSettings> chain;  // the rack's effect chain
    bool chain_open = false;
    bool chain_below = false;
    bool internal = false;
    bool external = false;
    float bpm = 120.0f;  // 20 to 999
    DrumSettings drum{};
    LooperSettings looper{};
    NoteMachineSettings bass{};
    NoteMachineSettings synth{};
    NoteMachineSettings seq{};
    MachineView seq_view{};
    bool all_steps = false;

    bool operator==(const RackSettings&) const = default;
};

}  // namespace ks_core::settings
