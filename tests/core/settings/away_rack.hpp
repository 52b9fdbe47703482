/*
 * Two functions build the rack and the parts settings from small helpers that each fill one nested
 * record. The helpers take a name, an index or a base number and work it into some of the fields,
 * so that sibling records can be told apart when they are compared. Each call starts from a
 * default-constructed struct and returns it by value. Default records are placed among the filled
 * ones on purpose of position: they show whether a list keeps its gaps.
 */
#pragma once
// `rack` and `parts` sections with every field, down to the nested records,
// away from its default. The values are within the sanitiser's ranges, so
// sanitising leaves them as they are.
#include <string>

#include "core/settings/settings.hpp"

namespace ks_test {

namespace away_detail {

namespace ks = ks_core::settings;

// The name runs through the path, class, name and state file: "NoteFx" gives "C-NoteFx" and
// "NoteFx.state". Two calls with the same name give equal slots.
inline ks::FxSlotSettings slot(const std::string& name) {
    ks::FxSlotSettings s;
    s.path = "/usr/lib/vst3/" + name + ".vst3";
    s.format = "vst3";
    s.class_name = "C-" + name;
    s.name = name;
    s.bypass = true;
    s.state_file = name + ".state";
    s.own_process = true;
    return s;
}

// The members are filled by position, and place comes before width there, the reverse of the
// parameters.
inline ks::MachineView view(float width, ks::PanelPlace place) {
    return ks::MachineView{false, place, width, true, true, true};
}

inline ks::MidiInput port_input(const std::string& port, std::uint8_t channel) {
    return ks::MidiInput{{ks::MidiInputSourceKind::Port, port}, channel};
}

inline ks::DrumChannelSettings drum_channel(int i) {
    ks::DrumChannelSettings c;
    c.sample = "/samples/kick " + std::to_string(i) + ".wav";
    c.synth = "909 HAT OP";
    // Steps of an eighth are exact in a float: 0.25, 0.375 and 0.5 for i = 0, 1 and 2.
    c.level = 0.25f + 0.125f * static_cast<float>(i);
    c.pan = -0.5f;
    c.pitch = -3.5f;
    c.decay = 0.4f;
    c.mute = true;
    c.solo = true;
    return c;
}

inline ks::LoopSlotSettings loop_slot(int i) {
    ks::LoopSlotSettings s;
    s.path = "/loops/beat \"" + std::to_string(i) + "\".wav";
    s.beats = 8.5;
    s.gain = 0.5f;
    s.offset = -0.25;
    s.reverse = true;
    s.one_shot = true;
    return s;
}

// The empty middle string has to keep its place; without it "Drive" would move from index 2 to
// index 1.
inline ks::SoundMeta meta(const std::string& name) {
    return ks::SoundMeta{name,
                         "Lead",
                         {"Cutoff", "", "Drive"},
                         {"saw.wav", "pulse.wav"},
                         "/sounds/" + name + ".wav"};
}

// Only the pattern number and the second step's note depend on base: 1 gives pattern 4 and note
// 41, 3 gives pattern 6 and note 43. The rest is the same for all machines built here.
inline ks::NoteMachineSettings note_machine(std::uint8_t base) {
    ks::NoteMachineSettings m;
    m.on = true;
    m.level = 0.55f;
    m.pattern = base + 3u;
    ks::NotePatternSettings p;
    p.steps = 32;
    p.per_beat = 8;
    p.shuffle = 0.25f;
    // base + 40 is an int, so the braces need the cast to std::uint8_t; a narrowing conversion
    // would not compile.
    p.notes = {
        ks::NoteStepSettings{60, true, true, true, 2, 3, 127},
        ks::NoteStepSettings{static_cast<std::uint8_t>(base + 40), true, false, true, 1, 2, 90}};
    // Both notes begin with the same 1, so a store keyed by that number alone would lose one of
    // them.
    p.poly = {ks::PolyNoteSettings{1, 64, 2, 80}, ks::PolyNoteSettings{1, 67, 2, 81}};
    p.then = 1;
    p.repeats = 4;
    m.patterns = {p, ks::NotePatternSettings{}};
    m.knobs = {0.5f, -1.0f, 1000.0f};
    m.chain = {slot("NoteFx")};
    m.presets = {{"A1", {0.5f, 0.25f}}, {"my sound", {1.0f}}};
    m.input = ks::MidiInput{{ks::MidiInputSourceKind::Sequencer, {}}, 9};
    // Above 2147483647, so it fits 32 bits only when they are unsigned.
    m.sound = 4000000000u;
    m.meta = meta("Bright");
    // "E8" has no entry in presets, and "my sound" has none here: the two maps need not share
    // their keys.
    m.preset_meta = {{"A1", meta("Stored")}, {"E8", ks::SoundMeta{"Empty", "", {}, {}, ""}}};
    m.scale_root = 3;
    m.scale = 7;
    return m;
}

}  // namespace away_detail

inline ks_core::settings::RackSettings away_rack() {
    using namespace away_detail;
    ks::RackSettings r;
    r.open = true;
    r.drum_view = view(300.0f, ks::PanelPlace::Main);
    r.looper_view = view(410.5f, ks::PanelPlace::Side);
    r.bass_view = view(520.0f, ks::PanelPlace::Main);
    r.synth_view = view(630.0f, ks::PanelPlace::Side);
    r.chain = {slot("RackComp"), slot("RackVerb")};
    r.chain_open = true;
    r.chain_below = true;
    r.internal = true;
    r.external = true;
    r.bpm = 128.5f;

    // A reference, so the writes below land in r itself; a copy would leave r.drum at its
    // defaults.
    ks::DrumSettings& d = r.drum;
    d.on = true;
    d.level = 0.6f;
    d.pattern = 7;
    d.kit = 3;
    d.channels = {drum_channel(0), drum_channel(1)};
    ks::PatternSettings pat;
    pat.steps = 64;
    pat.per_beat = 8;
    pat.shuffle = 0.33f;
    // The rows are 16 and 4 characters long against 64 steps, so a row's length does not follow
    // from steps.
    pat.rows = {"1000100010001000", "0030"};
    pat.then = 2;
    pat.repeats = 3;
    d.patterns = {pat, ks::PatternSettings{}};
    d.chain = {slot("DrumFx")};
    // The second preset's key and name differ, so neither can be derived from the other.
    d.presets = {{"A1", ks::DrumPreset{"A1", 2, 0.9f, {drum_channel(2)}}},
                 {"B 3", ks::DrumPreset{"odd name", 9, -1.0f, {}}}};
    d.input = port_input("Keystation \"88\"", 10);

    ks::LooperSettings& l = r.looper;
    l.level = 0.9f;
    l.quantize = 16.0f;
    l.folders = {"/home/u/loops", "/media/loops"};
    // The default slot in the middle must survive as an entry, or the third slot would move to
    // index 1.
    l.slots = {loop_slot(0), ks::LoopSlotSettings{}, loop_slot(2)};
    l.col_level = {0.1f, 0.2f, 0.3f};
    // Read with col_solo, the three columns are muted only, soloed only, and both.
    l.col_mute = {true, false, true};
    l.col_solo = {false, true, true};
    l.legato = true;
    l.cols = 3;
    l.chain = {slot("LoopFx")};
    l.presets = {
        {"C4",
         ks::LoopPreset{{loop_slot(4), ks::LoopSlotSettings{}}, {0.5f, 1.0f}, {true, false}, 8.0f}},
        {"Z9", ks::LoopPreset{}}};

    r.bass = note_machine(1);
    r.synth = note_machine(2);
    // Replaces the Sequencer input that note_machine sets. With the port given to seq below, the
    // three machines have three different kinds of source.
    r.synth.input = ks::MidiInput{{ks::MidiInputSourceKind::Any, {}}, 1};
    r.seq = note_machine(3);
    r.seq.input = port_input("Seq port", 15);
    r.seq_view = view(7000.0f, ks::PanelPlace::Main);
    r.all_steps = true;
    return r;
}

inline ks_core::settings::PartsSettings away_parts() {
    using namespace away_detail;
    ks::PartsSettings p;
    p.on = false;
    for (std::size_t i = 0; i < p.lanes.size(); ++i) {
        ks::LaneSettings& lane = p.lanes[i];
        // Names count from 1 while i counts from 0, so i = 3 gives "Part 4" with the quoted
        // suffix. The parentheses are needed because + binds tighter than the conditional.
        lane.part = "Part " + std::to_string(i + 1) + (i == 3 ? " \"lead\"" : "");
        // i = 8 would give 1.0, the default, so this step suits at most eight lanes.
        lane.volume = 0.125f * static_cast<float>(i);  // 0.0 for lane 1
        lane.mute = true;
        lane.solo = true;
        lane.chain = {slot("Inst" + std::to_string(i))};
        // Odd lanes get a port and their own index as channel, such as "Keys 1" on 1; even lanes
        // take any source on 5.
        lane.input = i % 2 ? port_input("Keys " + std::to_string(i), static_cast<std::uint8_t>(i))
                           : ks::MidiInput{{ks::MidiInputSourceKind::Any, {}}, 5};
    }
    // Has to come after the loop, which writes 0.125 × 0 to this lane.
    p.lanes[0].volume = 0.5f;  // the default is 1.0; every lane differs from it
    return p;
}

}  // namespace ks_test
