#pragma once
// MIDI-learn targets: every control a MIDI message can drive, the incoming
// message a mapping listens to, and the pages of the phone pad.
//
// Tagged values are plain structs: a kind and the data fields the kind
// uses. Fields a kind does not use stay 0 (the factories below keep them
// so), which makes == compare exactly the meaningful data.

#include <cstdint>
#include <string>
#include <vector>

#include "core/settings/enum_keys.hpp"

namespace ks_core::settings {

// ---- Controls of a DJ deck --------------------------------------------------

enum class DeckCtlKind : std::uint8_t {
    Play,
    Cue,
    Sync,
    Master,
    Keylock,
    KeyDown,
    KeyUp,
    KeyMatch,
    Loop,
    LoopHalve,
    LoopDouble,
    LoopIn,
    LoopOut,
    Reloop,
    JumpBack,
    JumpForward,
    BendDown,
    BendUp,
    Tempo,
    TempoRange,
    Stems,
    StemMute,    // stem
    StemSolo,    // stem
    StemVolume,  // stem
    GridEarlier,
    GridLater,
    GridDownbeat,
    JogTouch,
    JogTurn,
    JogBend,
    Flux,
};
KS_SETTINGS_ENUM_KEYS(DeckCtlKind, "play", "cue", "sync", "master", "keylock", "key_down", "key_up",
                      "key_match", "loop", "loop_halve", "loop_double", "loop_in", "loop_out",
                      "reloop", "jump_back", "jump_forward", "bend_down", "bend_up", "tempo",
                      "tempo_range", "stems", "stem_mute", "stem_solo", "stem_volume",
                      "grid_earlier", "grid_later", "grid_downbeat", "jog_touch", "jog_turn",
                      "jog_bend", "flux");

struct DeckCtl {
    DeckCtlKind kind = DeckCtlKind::Play;
    std::uint8_t stem = 0;  // StemMute, StemSolo, StemVolume

    bool operator==(const DeckCtl&) const = default;
};

// ---- Controls of a DJ mixer channel -----------------------------------------

enum class ChannelCtlKind : std::uint8_t {
    Gain,
    Eq,    // band
    Kill,  // band
    Filter,
    Resonance,
    Send,  // effect unit
    Gate,
    GateRate,
    GateDepth,
    Repeat,
    RepeatSize,
    Comp,
    Limit,
    Volume,
    Pfl,
    Side,  // crossfader side: 1 = A, other = B
};
KS_SETTINGS_ENUM_KEYS(ChannelCtlKind, "gain", "eq", "kill", "filter", "resonance", "send", "gate",
                      "gate_rate", "gate_depth", "repeat", "repeat_size", "comp", "limit", "volume",
                      "pfl", "side");

struct ChannelCtl {
    ChannelCtlKind kind = ChannelCtlKind::Gain;
    std::uint8_t value = 0;  // band, effect unit or side, as the kind says

    bool operator==(const ChannelCtl&) const = default;
};

// ---- Controls of a DJ effect unit -------------------------------------------

enum class FxCtlKind : std::uint8_t {
    On,
    Learn,
    Mix,
    Knob,  // knob
    Send,
    Insert,  // place: 0-3 a deck, 4 and above the master
};
KS_SETTINGS_ENUM_KEYS(FxCtlKind, "on", "learn", "mix", "knob", "send", "insert");

struct FxCtl {
    FxCtlKind kind = FxCtlKind::On;
    std::uint8_t value = 0;  // knob or place

    bool operator==(const FxCtl&) const = default;
};

// ---- The DJ clock -----------------------------------------------------------

enum class ClockCtl : std::uint8_t { Auto, Main, BpmDown, BpmUp, Bpm, Ext, BendDown, BendUp };
KS_SETTINGS_ENUM_KEYS(ClockCtl, "auto", "main", "bpm_down", "bpm_up", "bpm", "ext", "bend_down",
                      "bend_up");

// ---- A strip of the live input console --------------------------------------

enum class StripCtlKind : std::uint8_t { On, Gain, LowCut, Eq, Pan, Fader, Mute, Cue, AirOnly };
KS_SETTINGS_ENUM_KEYS(StripCtlKind, "on", "gain", "low_cut", "eq", "pan", "fader", "mute", "cue",
                      "air_only");

struct StripCtl {
    StripCtlKind kind = StripCtlKind::On;
    std::uint8_t band = 0;  // Eq

    bool operator==(const StripCtl&) const = default;
};

// ---- A lane of the MIDI parts, a band of the master equalizer ---------------

enum class LaneCtl : std::uint8_t { Volume, Mute, Solo };
KS_SETTINGS_ENUM_KEYS(LaneCtl, "volume", "mute", "solo");

enum class EqBandCtl : std::uint8_t { On, Freq, Gain, Q };
KS_SETTINGS_ENUM_KEYS(EqBandCtl, "on", "freq", "gain", "q");

// ---- The effect chain a plug-in target belongs to ---------------------------

enum class LanePartKind : std::uint8_t {
    Master,
    Input,  // strip
    Part,   // lane
    Drum,
    Looper,
    Bass,
    Synth,
    Rack,
    DjUnit,  // effect unit
};
KS_SETTINGS_ENUM_KEYS(LanePartKind, "master", "input", "part", "drum", "looper", "bass", "synth",
                      "rack", "dj_unit");

struct LanePart {
    LanePartKind kind = LanePartKind::Master;
    std::uint8_t index = 0;  // Input, Part, DjUnit

    // The chain's name alone, translated where it is not a machine's name.
    std::string label() const;

    bool operator==(const LanePart&) const = default;
};

// ---- A key of the piano roll ------------------------------------------------

enum class RollCtlKind : std::uint8_t {
    PrevPart,
    NextPart,
    Snap,  // snap value
    SnapNext,
    Follow,
    Quantize,
    Delete,
    Undo,
    SelectAll,
    NewPart,
    RemovePart,
    Export,
    Zoom,
    Keys,
};
KS_SETTINGS_ENUM_KEYS(RollCtlKind, "prev_part", "next_part", "snap", "snap_next", "follow",
                      "quantize", "delete", "undo", "select_all", "new_part", "remove_part",
                      "export", "zoom", "keys");

struct RollCtl {
    RollCtlKind kind = RollCtlKind::PrevPart;
    std::uint8_t value = 0;  // Snap

    bool operator==(const RollCtl&) const = default;
};

// ---- The note machines and their controls -----------------------------------

enum class NoteMachineKey : std::uint8_t { Bass, Synth, Seq };
KS_SETTINGS_ENUM_KEYS(NoteMachineKey, "bass", "synth", "seq");

enum class NoteCtlKind : std::uint8_t {
    On,
    Level,
    Fx,
    Pattern,      // pattern slot
    PatternBank,  // bank
    Preset,       // preset slot
    PresetBank,   // bank
    Store,
    Knob,  // knob
    BendDown,
    BendUp,
    Clear,
    CopyNext,
    TransposeDown,
    TransposeUp,
    Steps,
    Page,  // page
    PresetPrev,
    PresetNext,
    ShiftLeft,
    ShiftRight,
    Random,
};
KS_SETTINGS_ENUM_KEYS(NoteCtlKind, "on", "level", "fx", "pattern", "pattern_bank", "preset",
                      "preset_bank", "store", "knob", "bend_down", "bend_up", "clear", "copy_next",
                      "transpose_down", "transpose_up", "steps", "page", "preset_prev",
                      "preset_next", "shift_left", "shift_right", "random");

struct NoteCtl {
    NoteCtlKind kind = NoteCtlKind::On;
    std::uint8_t value = 0;

    bool operator==(const NoteCtl&) const = default;
};

// ---- Controls of the instrument rack ----------------------------------------

enum class RackCtlKind : std::uint8_t {
    Internal,
    Run,
    BpmDown,
    BpmUp,
    Bpm,
    DrumOn,
    Pattern,      // pattern slot
    PatternBank,  // bank
    Steps,
    Resolution,  // resolution r: steps of 1/(4r)
    Shuffle,
    DrumLevel,
    DrumPreset,      // preset slot
    DrumPresetBank,  // bank
    DrumStore,
    DrumFx,
    Page,      // page
    Velocity,  // dynamic level
    Clear,
    CopyNext,
    Pad,           // pad
    ChannelMute,   // drum channel
    ChannelSolo,   // drum channel
    ChannelPitch,  // drum channel
    ChannelDecay,  // drum channel
    ChannelPan,    // drum channel
    ChannelLevel,  // drum channel
    LaunchOn,      // launch quantum
    StopAll,
    LooperFx,
    LooperLevel,
    LooperPreset,      // preset slot
    LooperPresetBank,  // bank
    LooperStore,
    Slot,         // loop slot
    ColumnStop,   // column
    ColumnMute,   // column
    ColumnLevel,  // column
    Step,         // drum channel, step
    Kit,          // kit
    KitNext,
    ChannelSound,  // drum channel
    LibraryPrev,
    LibraryNext,
    LibraryBrowse,
    LibraryLoad,
    LibraryAddFolder,
    LibraryRefresh,
    LibraryOpen,
    AllSteps,
    Then,
    Repeats,
    RackFx,
    External,
    ClockBendDown,
    ClockBendUp,
    DrumBendDown,
    DrumBendUp,
    LooperBendDown,
    LooperBendUp,
    Scene,       // scene row
    ColumnSolo,  // column
    Legato,
    Notes,  // note machine, note control
};
KS_SETTINGS_ENUM_KEYS(RackCtlKind, "internal", "run", "bpm_down", "bpm_up", "bpm", "drum_on",
                      "pattern", "pattern_bank", "steps", "resolution", "shuffle", "drum_level",
                      "drum_preset", "drum_preset_bank", "drum_store", "drum_fx", "page",
                      "velocity", "clear", "copy_next", "pad", "channel_mute", "channel_solo",
                      "channel_pitch", "channel_decay", "channel_pan", "channel_level", "launch_on",
                      "stop_all", "looper_fx", "looper_level", "looper_preset",
                      "looper_preset_bank", "looper_store", "slot", "column_stop", "column_mute",
                      "column_level", "step", "kit", "kit_next", "channel_sound", "library_prev",
                      "library_next", "library_browse", "library_load", "library_add_folder",
                      "library_refresh", "library_open", "all_steps", "then", "repeats", "rack_fx",
                      "external", "clock_bend_down", "clock_bend_up", "drum_bend_down",
                      "drum_bend_up", "looper_bend_down", "looper_bend_up", "scene", "column_solo",
                      "legato", "notes");

struct RackCtl {
    RackCtlKind kind = RackCtlKind::Internal;
    std::uint8_t value = 0;  // the kind's one index; the drum channel of Step
    std::uint8_t step = 0;   // Step
    NoteMachineKey machine = NoteMachineKey::Bass;  // Notes
    NoteCtl note{};                                 // Notes

    bool operator==(const RackCtl&) const = default;
};

// ---- MIDI-learn targets -----------------------------------------------------

enum class MidiTargetKind : std::uint8_t {
    Cutoff,
    Resonance,
    Volume,
    RadioLevel,
    MonitorLevel,
    CueMix,
    DeckLevel,
    PlayerTempo,
    PlayerSync,
    PlayerKeylock,
    PlayerBendDown,
    PlayerBendUp,
    CompThreshold,
    CompRatio,
    CompGain,
    LimitCeiling,
    ListScroll,
    StemVolume,  // index: stem
    FilterOn,
    PlayPause,
    Loop,
    PrevTrack,
    NextTrack,
    StopAfterTrack,
    Cue,
    CuePlay,
    RepeatPlaylist,
    RandomPlaylist,
    BeatLoop,  // value: size in eighths of a beat
    TimeLoop,  // value: milliseconds
    LoopHalve,
    LoopDouble,
    LoopIn,
    LoopOut,
    LoopMove,   // direction
    LoopNudge,  // index: edge (0 loop in, other loop out), direction
    Snap,
    SaveLoop,
    BeatJump,  // direction
    JumpSize,  // direction
    FilterType,
    EqOn,
    FxOn,
    CompOn,
    LimitOn,
    NormOn,
    FxSlot,  // index: position among the master chain's plug-ins in use
    Reanalyze,
    BpmDouble,
    BpmHalve,
    Tab,  // index: playlist tab
    PrevTab,
    NextTab,
    NewTab,
    ListUp,
    ListDown,
    PlaySelected,
    CueSelected,
    ShowPlaying,
    BpmTap,
    StemsOn,
    PartsOn,
    StemMute,   // index: stem
    StemSolo,   // index: stem
    DjDeck,     // index: deck, deck_ctl
    DjChannel,  // index: channel, channel_ctl
    DjFx,       // index: effect unit, fx_ctl
    DjCrossfader,
    DjMasterLevel,
    DjClock,     // clock_ctl
    Strip,       // index: input strip, strip_ctl
    Lane,        // index: lane, lane_ctl
    Rack,        // rack_ctl
    EqBand,      // index: band, band_ctl
    FxBypass,    // chain, index: plug-in slot
    Param,       // chain, index: plug-in slot, value: parameter
    ParamPress,  // chain, index: plug-in slot, value: parameter
    Roll,        // roll_ctl
    Send,        // index: MIDI message send
    PlayerJogTouch,
    PlayerJogTurn,
    PlayerJogBend,
};
KS_SETTINGS_ENUM_KEYS(MidiTargetKind, "cutoff", "resonance", "volume", "radio_level",
                      "monitor_level", "cue_mix", "deck_level", "player_tempo", "player_sync",
                      "player_keylock", "player_bend_down", "player_bend_up", "comp_threshold",
                      "comp_ratio", "comp_gain", "limit_ceiling", "list_scroll", "stem_volume",
                      "filter_on", "play_pause", "loop", "prev_track", "next_track",
                      "stop_after_track", "cue", "cue_play", "repeat_playlist", "random_playlist",
                      "beat_loop", "time_loop", "loop_halve", "loop_double", "loop_in", "loop_out",
                      "loop_move", "loop_nudge", "snap", "save_loop", "beat_jump", "jump_size",
                      "filter_type", "eq_on", "fx_on", "comp_on", "limit_on", "norm_on", "fx_slot",
                      "reanalyze", "bpm_double", "bpm_halve", "tab", "prev_tab", "next_tab",
                      "new_tab", "list_up", "list_down", "play_selected", "cue_selected",
                      "show_playing", "bpm_tap", "stems_on", "parts_on", "stem_mute", "stem_solo",
                      "dj_deck", "dj_channel", "dj_fx", "dj_crossfader", "dj_master_level",
                      "dj_clock", "strip", "lane", "rack", "eq_band", "fx_bypass", "param",
                      "param_press", "roll", "send", "player_jog_touch", "player_jog_turn",
                      "player_jog_bend");

inline constexpr std::size_t MIDI_TARGET_COUNT = 82;

// Whether a target of this kind carries data (is stored as a one-entry table).
bool has_data(MidiTargetKind kind);

struct MidiTarget {
    MidiTargetKind kind = MidiTargetKind::Cutoff;
    std::uint8_t index = 0;     // the row's first index (stem, tab, deck, slot, edge...)
    std::int8_t direction = 0;  // negative: back, down, earlier
    std::uint16_t value = 0;    // BeatLoop size, TimeLoop ms, Param parameter
    LanePart chain{};           // FxBypass, Param, ParamPress
    DeckCtl deck_ctl{};
    ChannelCtl channel_ctl{};
    FxCtl fx_ctl{};
    ClockCtl clock_ctl = ClockCtl::Auto;
    StripCtl strip_ctl{};
    LaneCtl lane_ctl = LaneCtl::Volume;
    RackCtl rack_ctl{};
    EqBandCtl band_ctl = EqBandCtl::On;
    RollCtl roll_ctl{};

    // A target without data, or with only the row's first index.
    static MidiTarget of(MidiTargetKind kind, std::uint8_t index = 0) {
        MidiTarget t;
        t.kind = kind;
        t.index = index;
        return t;
    }
    static MidiTarget beat_loop(std::uint16_t eighths) {
        return with_value(MidiTargetKind::BeatLoop, eighths);
    }
    static MidiTarget time_loop(std::uint16_t ms) {
        return with_value(MidiTargetKind::TimeLoop, ms);
    }
    // LoopMove, BeatJump, JumpSize.
    static MidiTarget with_direction(MidiTargetKind kind, std::int8_t direction) {
        MidiTarget t = of(kind);
        t.direction = direction;
        return t;
    }
    static MidiTarget loop_nudge(std::uint8_t edge, std::int8_t direction) {
        MidiTarget t = of(MidiTargetKind::LoopNudge, edge);
        t.direction = direction;
        return t;
    }
    static MidiTarget dj_deck(std::uint8_t deck, DeckCtl c) {
        MidiTarget t = of(MidiTargetKind::DjDeck, deck);
        t.deck_ctl = c;
        return t;
    }
    static MidiTarget dj_channel(std::uint8_t channel, ChannelCtl c) {
        MidiTarget t = of(MidiTargetKind::DjChannel, channel);
        t.channel_ctl = c;
        return t;
    }
    static MidiTarget dj_fx(std::uint8_t unit, FxCtl c) {
        MidiTarget t = of(MidiTargetKind::DjFx, unit);
        t.fx_ctl = c;
        return t;
    }
    static MidiTarget dj_clock(ClockCtl c) {
        MidiTarget t = of(MidiTargetKind::DjClock);
        t.clock_ctl = c;
        return t;
    }
    static MidiTarget strip(std::uint8_t strip, StripCtl c) {
        MidiTarget t = of(MidiTargetKind::Strip, strip);
        t.strip_ctl = c;
        return t;
    }
    static MidiTarget lane(std::uint8_t lane, LaneCtl c) {
        MidiTarget t = of(MidiTargetKind::Lane, lane);
        t.lane_ctl = c;
        return t;
    }
    static MidiTarget rack(RackCtl c) {
        MidiTarget t = of(MidiTargetKind::Rack);
        t.rack_ctl = c;
        return t;
    }
    static MidiTarget eq_band(std::uint8_t band, EqBandCtl c) {
        MidiTarget t = of(MidiTargetKind::EqBand, band);
        t.band_ctl = c;
        return t;
    }
    static MidiTarget fx_bypass(LanePart chain, std::uint8_t slot) {
        MidiTarget t = of(MidiTargetKind::FxBypass, slot);
        t.chain = chain;
        return t;
    }
    static MidiTarget param(LanePart chain, std::uint8_t slot, std::uint16_t parameter) {
        MidiTarget t = of(MidiTargetKind::Param, slot);
        t.chain = chain;
        t.value = parameter;
        return t;
    }
    static MidiTarget param_press(LanePart chain, std::uint8_t slot, std::uint16_t parameter) {
        MidiTarget t = param(chain, slot, parameter);
        t.kind = MidiTargetKind::ParamPress;
        return t;
    }
    static MidiTarget roll(RollCtl c) {
        MidiTarget t = of(MidiTargetKind::Roll);
        t.roll_ctl = c;
        return t;
    }

    // The display text: translated and filled, a new string each call.
    std::string label() const;

    bool operator==(const MidiTarget&) const = default;

  private:
    static MidiTarget with_value(MidiTargetKind kind, std::uint16_t v) {
        MidiTarget t = of(kind);
        t.value = v;
        return t;
    }
};

// ---- The incoming message a mapping listens to ------------------------------

enum class MidiControlKind : std::uint8_t { Cc, Note, Cc14, Nrpn, PitchBend };
KS_SETTINGS_ENUM_KEYS(MidiControlKind, "cc", "note", "cc14", "nrpn", "pitch_bend");

struct MidiControl {
    MidiControlKind kind = MidiControlKind::Cc;
    // Controller (Cc), note (Note) or MSB controller (Cc14): 0 to 255;
    // parameter number (Nrpn): 0 to 65535. Unused by PitchBend.
    std::uint16_t number = 0;

    std::string label() const;
    // Whether both address the same incoming message; a 14-bit CC matches
    // a plain CC on its MSB or LSB controller.
    bool matches(const MidiControl& other) const;

    bool operator==(const MidiControl&) const = default;
};

// ---- The phone pad ----------------------------------------------------------

enum class PadKind : std::uint8_t { Pad, Fader, Knob, Encoder };
KS_SETTINGS_ENUM_KEYS(PadKind, "pad", "fader", "knob", "encoder");

struct PadControl {
    PadKind kind = PadKind::Pad;
    std::string label;
    std::uint8_t channel = 0;
    std::uint8_t number = 0;  // the note or controller it sends

    bool operator==(const PadControl&) const = default;
};

struct PadPage {
    std::string name;
    std::uint8_t cols = 4;  // columns of its grid
    std::vector<PadControl> controls;

    bool operator==(const PadPage&) const = default;
};

// The pages a new settings file holds, and the phone's pages while the
// stored list is empty.
std::vector<PadPage> default_pad_pages();

}  // namespace ks_core::settings
