/*
 * Puts bad values into settings records, runs the sanitizing rules and checks what comes back.
 * Most rules are checked through one table: a row damages a default record, the test sanitizes it,
 * reads one value back, then sanitizes a copy again to prove the result is stable. Rules that a
 * single number can't express, such as list lengths, row text and dropped map entries, have tests
 * of their own. Others call the equalizer, dynamics, pad page and channel count methods directly.
 * The expected numbers here pin down the limits and fallbacks, so a changed limit or default needs
 * its row changed too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "core/settings/settings.hpp"

namespace ks = ks_core::settings;

namespace {

// Ordered comparisons with NaN are false, so a plain range clamp would let it through. It also
// equals nothing, itself included, so a NaN that survives sanitizing can't match an expected
// number.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
// Infinity is treated as unusable rather than as very large: an infinite release gives 150 and a
// monitor level of minus infinity gives 0, fallback values and not the nearest end of the range.
constexpr float INF = std::numeric_limits<float>::infinity();

// The callbacks in the rows are generic lambdas: the setter sees a mutable record and the getter a
// const one. That is why getters look up presets with at(), since operator[] on a map may insert
// and can't be used on a const map.
struct Case {
    const char* what;
    // Receives a default record, so whatever it doesn't touch is still at its default when the
    // rules run.
    std::function<void(ks::Settings&)> set;
    // Returns double because float, 32-bit integers and smaller ones all convert to it exactly,
    // which lets one column serve every field type.
    std::function<double(const ks::Settings&)> get;
    // Compared exactly, so a fraction read from a float field must be written as a float literal:
    // 0.8f widened to double is not the same number as 0.8.
    double want;
};

// Builds a slot inside a single expression so that a row can assign a whole list. Rows break one
// argument and pass a usable value for the other, such as beats 2 with a NaN gain.
ks::LoopSlotSettings slot_with(double beats, float gain) {
    ks::LoopSlotSettings s;
    s.beats = beats;
    s.gain = gain;
    return s;
}

// Kind and number are set together because the kind decides the highest number allowed: 100 stays
// for Cc, but 40 becomes 31 for Cc14 and 20000 becomes 16383 for Nrpn.
ks::MidiMapping mapping(ks::MidiControlKind kind, std::uint16_t number) {
    ks::MidiMapping m;
    m.control = {kind, number};
    return m;
}

// Counterpart of mapping() for outgoing messages, where the same upper limits are expected: 31 for
// Cc14 and 16383 for Nrpn. Other members of the message keep their defaults.
ks::MidiOutMapping out_mapping(ks::OutMessageKind kind, std::uint16_t number) {
    ks::MidiOutMapping m;
    m.message.kind = kind;
    m.message.number = number;
    return m;
}

// Each row changes one loaded value (or a pair that goes together), runs
// sanitize and reads one value back.
const Case CASES[] = {
    // audio and playback
    {"deck pair 100", [](auto& s) { s.audio.deck_pairs[1] = 100; },
     [](auto& s) { return s.audio.deck_pairs[1]; }, 62},
    {"deck pair -7", [](auto& s) { s.audio.deck_pairs[2] = -7; },
     [](auto& s) { return s.audio.deck_pairs[2]; }, -1},
    {"channel offset 65535", [](auto& s) { s.audio.channel_offset = 65535; },
     [](auto& s) { return s.audio.channel_offset; }, 62},
    {"volume 3 dB", [](auto& s) { s.playback.volume_db = 3; },
     [](auto& s) { return s.playback.volume_db; }, 0},
    {"radio -100 dB", [](auto& s) { s.playback.radio_db = -100; },
     [](auto& s) { return s.playback.radio_db; }, -60},
    {"deck level 9 dB", [](auto& s) { s.playback.deck_db = 9; },
     [](auto& s) { return s.playback.deck_db; }, 6},
    {"monitor infinite", [](auto& s) { s.playback.monitor_db = -INF; },
     [](auto& s) { return s.playback.monitor_db; }, 0},
    {"cue mix 2", [](auto& s) { s.playback.cue_mix = 2; },
     [](auto& s) { return s.playback.cue_mix; }, 1},
    {"target lufs NaN", [](auto& s) { s.playback.target_lufs = NaN; },
     [](auto& s) { return s.playback.target_lufs; }, -14},
    {"target lufs -40", [](auto& s) { s.playback.target_lufs = -40; },
     [](auto& s) { return s.playback.target_lufs; }, -30},
    {"tempo range 0", [](auto& s) { s.playback.tempo_range = 0; },
     [](auto& s) { return s.playback.tempo_range; }, 1},
    {"tempo 5 with range 0",
     [](auto& s) {
         // Order matters inside the rules: the range has to be repaired before the tempo is
         // limited by it. Range 0 first becomes 1, then tempo 5 is cut to 1; limiting by the raw
         // range would give 0.
         s.playback.tempo_range = 0;
         s.playback.tempo = 5;
     },
     [](auto& s) { return s.playback.tempo; }, 1},
    {"tempo -50 with range 20",
     [](auto& s) {
         // A range of 20 is already valid and stays, so it limits the tempo on both sides of zero:
         // -50 becomes -20.
         s.playback.tempo_range = 20;
         s.playback.tempo = -50;
     },
     [](auto& s) { return s.playback.tempo; }, -20},
    {"tempo NaN", [](auto& s) { s.playback.tempo = NaN; }, [](auto& s) { return s.playback.tempo; },
     0},
    {"tempo range NaN", [](auto& s) { s.playback.tempo_range = NaN; },
     [](auto& s) { return s.playback.tempo_range; }, 8},
    {"spin-up NaN", [](auto& s) { s.playback.scratch.spin_up_ms = NaN; },
     [](auto& s) { return s.playback.scratch.spin_up_ms; }, 50},
    {"brake 20000 ms", [](auto& s) { s.playback.scratch.brake_ms = 20000; },
     [](auto& s) { return s.playback.scratch.brake_ms; }, 10000},
    {"jog rpm 44", [](auto& s) { s.playback.jog.rpm = 44; },
     [](auto& s) { return s.playback.jog.rpm; }, 45},
    {"jog rpm 39", [](auto& s) { s.playback.jog.rpm = 39; },
     [](auto& s) { return s.playback.jog.rpm; }, 33.333332f},
    {"jog rpm infinite", [](auto& s) { s.playback.jog.rpm = INF; },
     [](auto& s) { return s.playback.jog.rpm; }, 33.333332f},
    {"jog ticks 3", [](auto& s) { s.playback.jog.ticks_per_turn = 3; },
     [](auto& s) { return s.playback.jog.ticks_per_turn; }, 8},
    {"jog ticks 20000", [](auto& s) { s.playback.jog.ticks_per_turn = 20000; },
     [](auto& s) { return s.playback.jog.ticks_per_turn; }, 16384},
    // dynamics
    {"ratio NaN", [](auto& s) { s.dynamics.ratio = NaN; }, [](auto& s) { return s.dynamics.ratio; },
     4},
    {"threshold -60", [](auto& s) { s.dynamics.threshold_db = -60; },
     [](auto& s) { return s.dynamics.threshold_db; }, -48},
    {"attack 0", [](auto& s) { s.dynamics.attack_ms = 0; },
     [](auto& s) { return s.dynamics.attack_ms; }, 0.1f},
    {"ceiling +3", [](auto& s) { s.dynamics.ceiling_db = 3; },
     [](auto& s) { return s.dynamics.ceiling_db; }, 0},
    {"release infinite", [](auto& s) { s.dynamics.release_ms = INF; },
     [](auto& s) { return s.dynamics.release_ms; }, 150},
    {"knee 20", [](auto& s) { s.dynamics.knee_db = 20; },
     [](auto& s) { return s.dynamics.knee_db; }, 12},
    {"makeup -1", [](auto& s) { s.dynamics.makeup_db = -1; },
     [](auto& s) { return s.dynamics.makeup_db; }, 0},
    {"limiter release 5", [](auto& s) { s.dynamics.limit_release_ms = 5; },
     [](auto& s) { return s.dynamics.limit_release_ms; }, 10},
    // equalizer: a bad freq or q takes its own band's default
    {"band 6 freq NaN", [](auto& s) { s.eq.bands[5].freq = NaN; },
     [](auto& s) { return s.eq.bands[5].freq; }, 6000},
    {"band 1 freq infinite", [](auto& s) { s.eq.bands[0].freq = INF; },
     [](auto& s) { return s.eq.bands[0].freq; }, 30},
    {"band 3 freq 5", [](auto& s) { s.eq.bands[2].freq = 5; },
     [](auto& s) { return s.eq.bands[2].freq; }, 20},
    {"band 7 q NaN", [](auto& s) { s.eq.bands[6].q = NaN; },
     [](auto& s) { return s.eq.bands[6].q; }, 0.71f},
    {"band 4 q NaN", [](auto& s) { s.eq.bands[3].q = NaN; },
     [](auto& s) { return s.eq.bands[3].q; }, 1},
    {"band 2 q 40", [](auto& s) { s.eq.bands[1].q = 40; }, [](auto& s) { return s.eq.bands[1].q; },
     18},
    {"band 5 gain 30", [](auto& s) { s.eq.bands[4].gain_db = 30; },
     [](auto& s) { return s.eq.bands[4].gain_db; }, 18},
    {"band 8 gain NaN", [](auto& s) { s.eq.bands[7].gain_db = NaN; },
     [](auto& s) { return s.eq.bands[7].gain_db; }, 0},
    // interface
    {"zoom 0 s", [](auto& s) { s.ui.zoom_secs = 0; }, [](auto& s) { return s.ui.zoom_secs; }, 12},
    {"zoom -3 s", [](auto& s) { s.ui.zoom_secs = -3; }, [](auto& s) { return s.ui.zoom_secs; }, 12},
    {"zoom NaN", [](auto& s) { s.ui.zoom_secs = std::nan(""); },
     [](auto& s) { return s.ui.zoom_secs; }, 12},
    {"zoom 0.001 s", [](auto& s) { s.ui.zoom_secs = 0.001; },
     [](auto& s) { return s.ui.zoom_secs; }, 0.001},
    {"chat width 10", [](auto& s) { s.ui.chat_width = 10; },
     [](auto& s) { return s.ui.chat_width; }, 40},
    {"chat width NaN", [](auto& s) { s.ui.chat_width = NaN; },
     [](auto& s) { return s.ui.chat_width; }, 400},
    {"lyrics width 9000", [](auto& s) { s.ui.lyrics_width = 9000; },
     [](auto& s) { return s.ui.lyrics_width; }, 8000},
    {"rack width infinite", [](auto& s) { s.ui.rack_width = INF; },
     [](auto& s) { return s.ui.rack_width; }, 520},
    {"devices width NaN", [](auto& s) { s.ui.devices_width = NaN; },
     [](auto& s) { return s.ui.devices_width; }, 460},
    {"lyrics spacing -50", [](auto& s) { s.ui.lyrics_look.spacing = -50; },
     [](auto& s) { return s.ui.lyrics_look.spacing; }, -50},
    {"lyrics spacing NaN", [](auto& s) { s.ui.lyrics_look.spacing = NaN; },
     [](auto& s) { return s.ui.lyrics_look.spacing; }, 6},
    {"lyrics zoom 5", [](auto& s) { s.ui.lyrics_look.zoom = 5; },
     [](auto& s) { return s.ui.lyrics_look.zoom; }, 3},
    {"lyrics emphasis NaN", [](auto& s) { s.ui.lyrics_look.emphasis = NaN; },
     [](auto& s) { return s.ui.lyrics_look.emphasis; }, 1.3f},
    {"lyrics anchor -1", [](auto& s) { s.ui.lyrics_look.anchor = -1; },
     [](auto& s) { return s.ui.lyrics_look.anchor; }, 0},
    {"lyrics anchor NaN", [](auto& s) { s.ui.lyrics_look.anchor = NaN; },
     [](auto& s) { return s.ui.lyrics_look.anchor; }, 0.5f},
    {"mono tint NaN", [](auto& s) { s.ui.mono.tint_amount = NaN; },
     [](auto& s) { return s.ui.mono.tint_amount; }, 0},
    // DJ
    {"dj tempo range 0.1", [](auto& s) { s.dj.tempo_range = 0.1f; },
     [](auto& s) { return s.dj.tempo_range; }, 0.08f},
    {"dj tempo range 0.16", [](auto& s) { s.dj.tempo_range = 0.16f; },
     [](auto& s) { return s.dj.tempo_range; }, 0.16f},
    {"dj tempo range NaN", [](auto& s) { s.dj.tempo_range = NaN; },
     [](auto& s) { return s.dj.tempo_range; }, 0.08f},
    {"decks 0", [](auto& s) { s.dj.decks = 0; }, [](auto& s) { return s.dj.decks; }, 1},
    {"decks 9", [](auto& s) { s.dj.decks = 9; }, [](auto& s) { return s.dj.decks; }, 4},
    {"jump beats 0", [](auto& s) { s.dj.jump_beats = 0; }, [](auto& s) { return s.dj.jump_beats; },
     1},
    {"jump beats 100", [](auto& s) { s.dj.jump_beats = 100; },
     [](auto& s) { return s.dj.jump_beats; }, 64},
    {"clock bpm NaN", [](auto& s) { s.dj.clock_bpm = NaN; }, [](auto& s) { return s.dj.clock_bpm; },
     120},
    {"clock bpm 300", [](auto& s) { s.dj.clock_bpm = 300; }, [](auto& s) { return s.dj.clock_bpm; },
     250},
    {"dj spin-up -5", [](auto& s) { s.dj.scratch.spin_up_ms = -5; },
     [](auto& s) { return s.dj.scratch.spin_up_ms; }, 0},
    {"unit mix 1.5", [](auto& s) { s.dj.units.resize(1), s.dj.units[0].mix = 1.5f; },
     [](auto& s) { return s.dj.units[0].mix; }, 1},
    {"unit mix NaN", [](auto& s) { s.dj.units.resize(1), s.dj.units[0].mix = NaN; },
     [](auto& s) { return s.dj.units[0].mix; }, 1},
    {"unit mix -0.5", [](auto& s) { s.dj.units.resize(1), s.dj.units[0].mix = -0.5f; },
     [](auto& s) { return s.dj.units[0].mix; }, 0},
    {"unit target 9", [](auto& s) { s.dj.units.resize(2), s.dj.units[1].target = 9; },
     [](auto& s) { return s.dj.units[1].target; }, 4},
    {"deck jog rpm 45.5", [](auto& s) { s.dj.jogs[3].rpm = 45.5f; },
     [](auto& s) { return s.dj.jogs[3].rpm; }, 45},
    // inputs and lanes
    {"strip channel 200", [](auto& s) { s.inputs.slots[0].channel = 200; },
     [](auto& s) { return s.inputs.slots[0].channel; }, 63},
    {"strip fader NaN", [](auto& s) { s.inputs.slots[1].fader = NaN; },
     [](auto& s) { return s.inputs.slots[1].fader; }, 0.8f},
    {"strip trim 30", [](auto& s) { s.inputs.slots[2].trim_db = 30; },
     [](auto& s) { return s.inputs.slots[2].trim_db; }, 24},
    {"strip eq mid -20", [](auto& s) { s.inputs.slots[3].eq[1] = -20; },
     [](auto& s) { return s.inputs.slots[3].eq[1]; }, -15},
    {"strip eq high NaN", [](auto& s) { s.inputs.slots[3].eq[2] = NaN; },
     [](auto& s) { return s.inputs.slots[3].eq[2]; }, 0},
    {"voice pan NaN", [](auto& s) { s.inputs.voices[2].pan = NaN; },
     [](auto& s) { return s.inputs.voices[2].pan; }, 0},
    {"voice channel 64", [](auto& s) { s.inputs.voices[3].channel = 64; },
     [](auto& s) { return s.inputs.voices[3].channel; }, 63},
    {"panel height 2000", [](auto& s) { s.inputs.panel_height = 2000; },
     [](auto& s) { return s.inputs.panel_height; }, 900},
    {"panel height NaN", [](auto& s) { s.inputs.panel_height = NaN; },
     [](auto& s) { return s.inputs.panel_height; }, 330},
    {"lane volume NaN", [](auto& s) { s.parts.lanes[4].volume = NaN; },
     [](auto& s) { return s.parts.lanes[4].volume; }, 1},
    {"lane volume 2", [](auto& s) { s.parts.lanes[7].volume = 2; },
     [](auto& s) { return s.parts.lanes[7].volume; }, 1},
    // rack
    {"rack bpm 5", [](auto& s) { s.rack.bpm = 5; }, [](auto& s) { return s.rack.bpm; }, 20},
    {"rack bpm NaN", [](auto& s) { s.rack.bpm = NaN; }, [](auto& s) { return s.rack.bpm; }, 120},
    {"seq view width NaN", [](auto& s) { s.rack.seq_view.width = NaN; },
     [](auto& s) { return s.rack.seq_view.width; }, 760},
    {"drum view width 10", [](auto& s) { s.rack.drum_view.width = 10; },
     [](auto& s) { return s.rack.drum_view.width; }, 40},
    {"scale root 14", [](auto& s) { s.rack.bass.scale_root = 14; },
     [](auto& s) { return s.rack.bass.scale_root; }, 11},
    {"synth level NaN", [](auto& s) { s.rack.synth.level = NaN; },
     [](auto& s) { return s.rack.synth.level; }, 0.7f},
    {"seq knob NaN",
     [](auto& s) {
         // The bad knob is replaced where it stands. Removing it would shift later knobs to other
         // positions and leave index 1 out of bounds here.
         s.rack.seq.knobs = {0.5f, NaN};
     },
     [](auto& s) { return s.rack.seq.knobs[1]; }, 0},
    {"bass preset value infinite", [](auto& s) { s.rack.bass.presets["A1"] = {INF}; },
     [](auto& s) { return s.rack.bass.presets.at("A1")[0]; }, 0},
    {"note pattern shuffle NaN",
     [](auto& s) { s.rack.bass.patterns.resize(1), s.rack.bass.patterns[0].shuffle = NaN; },
     [](auto& s) { return s.rack.bass.patterns[0].shuffle; }, 0},
    {"drum level NaN", [](auto& s) { s.rack.drum.level = NaN; },
     [](auto& s) { return s.rack.drum.level; }, 0.8f},
    {"drum channel pan 3",
     [](auto& s) { s.rack.drum.channels.resize(1), s.rack.drum.channels[0].pan = 3; },
     [](auto& s) { return s.rack.drum.channels[0].pan; }, 1},
    {"drum channel decay NaN",
     [](auto& s) { s.rack.drum.channels.resize(1), s.rack.drum.channels[0].decay = NaN; },
     [](auto& s) { return s.rack.drum.channels[0].decay; }, 1},
    {"drum preset channel level NaN",
     [](auto& s) {
         // Indexing the map creates the preset, and the resize gives it one default channel to
         // damage. Stored presets must go through the same repair as the live drum channels, or a
         // NaN would come back when the preset is recalled.
         s.rack.drum.presets["B2"].channels.resize(1),
             s.rack.drum.presets["B2"].channels[0].level = NaN;
     },
     [](auto& s) { return s.rack.drum.presets.at("B2").channels[0].level; }, 0.8f},
    {"loop slot beats infinite", [](auto& s) { s.rack.looper.slots = {slot_with(INF, 0.5f)}; },
     [](auto& s) { return s.rack.looper.slots[0].beats; }, 0},
    {"loop slot gain NaN", [](auto& s) { s.rack.looper.slots = {slot_with(2, NaN)}; },
     [](auto& s) { return s.rack.looper.slots[0].gain; }, 1},
    {"looper quantize NaN", [](auto& s) { s.rack.looper.quantize = NaN; },
     [](auto& s) { return s.rack.looper.quantize; }, 4},
    {"looper column level NaN", [](auto& s) { s.rack.looper.col_level = {NaN}; },
     [](auto& s) { return s.rack.looper.col_level[0]; }, 0.8f},
    {"scene quantize NaN", [](auto& s) { s.rack.looper.presets["A1"].quantize = NaN; },
     [](auto& s) { return s.rack.looper.presets.at("A1").quantize; }, 4},
    {"scene slot gain NaN",
     [](auto& s) { s.rack.looper.presets["A1"].slots = {slot_with(1, NaN)}; },
     [](auto& s) { return s.rack.looper.presets.at("A1").slots[0].gain; }, 1},
    // MIDI and chat
    {"14-bit CC 40", [](auto& s) { s.midi.mappings = {mapping(ks::MidiControlKind::Cc14, 40)}; },
     [](auto& s) { return s.midi.mappings[0].control.number; }, 31},
    {"NRPN 20000", [](auto& s) { s.midi.mappings = {mapping(ks::MidiControlKind::Nrpn, 20000)}; },
     [](auto& s) { return s.midi.mappings[0].control.number; }, 16383},
    {"plain CC 100 stays",
     [](auto& s) { s.midi.mappings = {mapping(ks::MidiControlKind::Cc, 100)}; },
     [](auto& s) { return s.midi.mappings[0].control.number; }, 100},
    {"out NRPN 20000",
     [](auto& s) { s.midi.outs = {out_mapping(ks::OutMessageKind::Nrpn, 20000)}; },
     [](auto& s) { return s.midi.outs[0].message.number; }, 16383},
    {"out 14-bit CC 64", [](auto& s) { s.midi.outs = {out_mapping(ks::OutMessageKind::Cc14, 64)}; },
     [](auto& s) { return s.midi.outs[0].message.number; }, 31},
    {"bot temperature 3", [](auto& s) { s.chat.bot.temperature = 3; },
     [](auto& s) { return s.chat.bot.temperature; }, 2},
    {"bot temperature NaN", [](auto& s) { s.chat.bot.temperature = NaN; },
     [](auto& s) { return s.chat.bot.temperature; }, 0.8f},
};

}  // namespace

// Rows cover several kinds of repair. A finite value out of range goes to the nearest limit (deck
// pair 100 to 62), NaN or infinity goes to a fallback (target lufs NaN to -14), and a value with a
// few allowed choices snaps to one (jog rpm 44 to 45, 39 to 33.333332). Zoom is different: 0 and
// -3 give 12 rather than a lower limit, while 0.001 is kept.
TEST(SettingsSanitize, Table) {
    for (const Case& c : CASES) {
        // A new record for each row keeps one row's damage from reaching the next.
        ks::Settings s;
        c.set(s);
        ks::sanitize(s);
        // A non-fatal check, so one failing row doesn't hide the rest; the row's text tells which
        // one failed.
        EXPECT_EQ(c.get(s), c.want) << c.what;
        // Applying the rules again changes nothing.
        ks::Settings again = s;
        // Guards against values that drift with each load and save. A deck pair of 100 becomes 62
        // on the first pass and must still be 62 after the second.
        ks::sanitize(again);
        // Compares the whole record, so a second pass that moves a field the row never reads fails
        // as well.
        EXPECT_TRUE(again == s) << c.what;
    }
}

// Per-deck lists must end with exactly four entries whatever length was loaded. The first pass
// mixes a list that is too long with two that are too short; the second pass reuses the record
// with jogs and flux too long.
TEST(SettingsSanitize, DjListsGetTheirFixedLengths) {
    ks::Settings s;
    s.dj.units.resize(6);
    // Numbering the targets by position shows which entries survive: finding 3 at index 3 means
    // the cut was made at the end, not at the front.
    for (std::size_t i = 0; i < 6; ++i) s.dj.units[i].target = static_cast<std::uint8_t>(i);
    // The first entry is valid and must come through untouched. The second breaks two limits at
    // once, with too few ticks and a speed that is not one of the allowed ones.
    s.dj.jogs = {ks::JogSettings{200, 45.0f, ks::JogMode::Jog}, ks::JogSettings{3, 10.0f, {}}};
    s.dj.flux = {true};
    ks::sanitize(s);
    // Fatal on purpose, because the next check indexes the fourth entry and would read out of
    // bounds in a shorter list. The jogs size check below does the same job.
    ASSERT_EQ(s.dj.units.size(), 4u);
    EXPECT_EQ(s.dj.units[3].target, 3);  // the first four remain
    ASSERT_EQ(s.dj.jogs.size(), 4u);
    EXPECT_EQ(s.dj.jogs[0], (ks::JogSettings{200, 45.0f, ks::JogMode::Jog}));
    // Each field is repaired separately: 3 ticks rise to the minimum of 8, and 10 rpm snaps to the
    // nearer speed, 33 1/3 rather than 45.
    EXPECT_EQ(s.dj.jogs[1], (ks::JogSettings{8, ks::RPM_33, ks::JogMode::Vinyl}));
    // Missing decks are filled with default entries, not with copies of the last loaded one.
    EXPECT_EQ(s.dj.jogs[2], ks::JogSettings{});
    EXPECT_EQ(s.dj.jogs[3], ks::JogSettings{});
    // The loaded switch keeps its place and the added decks start switched off.
    EXPECT_EQ(s.dj.flux, (std::vector<bool>{true, false, false, false}));

    s.dj.jogs.assign(6, ks::JogSettings{512, 45.0f, ks::JogMode::Jog});
    // The damaged entry lies past the fourth, so it must vanish with the cut and leave no trace in
    // the four that stay.
    s.dj.jogs[4].ticks_per_turn = 1;
    s.dj.flux.assign(6, true);
    ks::sanitize(s);
    EXPECT_EQ(s.dj.jogs, std::vector<ks::JogSettings>(4, {512, 45.0f, ks::JogMode::Jog}));
    EXPECT_EQ(s.dj.flux, std::vector<bool>(4, true));
}

// A character that is not a digit becomes one 0 instead of being removed, because the place of a
// digit in the row has to be preserved. So "x1 9" becomes "0109", with the 1 and the 9 still in
// second and fourth place.
TEST(SettingsSanitize, DrumRowsKeepOnlyDigits) {
    ks::Settings s;
    ks::PatternSettings p;
    // The rows include characters of two, three and four UTF-8 bytes, and each must yield a single
    // 0, not one per byte. The literals are split because a hex escape takes in all hex digits
    // that follow, so a 5 written directly after \xA9 would become part of the escape.
    p.rows = {"x1 9",
              "9\xC3\xA9"
              "5",
              "",
              "\xE2\x80\x93"
              "12\xF0\x9F\x8E\xB5"};
    s.rack.drum.patterns = {p};
    ks::sanitize(s);
    // The second row had four bytes but three characters, hence "905". The empty row stays in the
    // list, so later rows keep their index.
    EXPECT_EQ(s.rack.drum.patterns[0].rows, (std::vector<std::string>{"0109", "905", "", "0120"}));
}

// Unlike most numbers, a bad width gets no fallback: its entry is erased from the map.
TEST(SettingsSanitize, BadColumnWidthsAreDropped) {
    ks::Settings s;
    // Zero, negative, NaN and infinite widths are each tried under a separate column, next to one
    // good width that must survive.
    s.ui.column_widths = {{ks::PlaylistColumn::Artist, 0.0f},
                          {ks::PlaylistColumn::Album, -20.0f},
                          {ks::PlaylistColumn::Genre, NaN},
                          {ks::PlaylistColumn::Time, INF},
                          {ks::PlaylistColumn::Bpm, 64.5f}};
    ks::sanitize(s);
    // Comparing the whole map also proves that nothing was added for the columns that were
    // dropped.
    EXPECT_EQ(s.ui.column_widths,
              (std::map<ks::PlaylistColumn, float>{{ks::PlaylistColumn::Bpm, 64.5f}}));
}

// Runs the equalizer's own rule without a full settings record around it.
TEST(SettingsSanitize, EqualizerRuleAlone) {
    ks::EqSettings eq;
    eq.bands[5].freq = NaN;
    // Minus infinity must give the band's default q, not the lower limit of the range.
    eq.bands[1].q = -INF;
    // Changing the kind first shows that the repair of q on this band leaves the chosen kind
    // alone.
    eq.bands[1].kind = ks::BandKind::Notch;
    eq.sanitize();
    EXPECT_EQ(eq.bands[5].freq, 6000.0f);
    EXPECT_EQ(eq.bands[1].q, 0.71f);
    EXPECT_EQ(eq.bands[1].kind, ks::BandKind::Notch);  // only numbers change
}

// clamp() hands back the repaired record as its result, so the checks read the returned value.
TEST(SettingsSanitize, DynamicsClampKeepsAValidRecordAndTheSwitches) {
    ks::Dynamics valid;
    // The two switches get opposite values, so a repair that reset both to the same state would be
    // caught.
    valid.comp_on = true;
    valid.limit_on = false;
    valid.threshold_db = -30;
    valid.ratio = 1;
    valid.attack_ms = 200;
    // Whole-record equality: numbers already within their limits must not be nudged, and the
    // switches must match too.
    EXPECT_EQ(valid.clamp(), valid);

    // Starts from the valid record, so the switches checked at the end are the ones set above.
    ks::Dynamics bad = valid;
    bad.ratio = NaN;
    bad.ceiling_db = 3;
    // Both repairs happen in one call: the NaN ratio takes its default of 4, while the finite
    // ceiling of 3 is only cut back to its limit of 0.
    const ks::Dynamics fixed = bad.clamp();
    EXPECT_EQ(fixed.ratio, 4.0f);
    EXPECT_EQ(fixed.ceiling_db, 0.0f);
    EXPECT_TRUE(fixed.comp_on);
    EXPECT_FALSE(fixed.limit_on);
}

// The defaults are supplied when the pages are read, not written into the record. Filling the list
// during sanitizing would make a record that never had pages of its own look customized.
TEST(SettingsSanitize, EmptyPadListGivesTheDefaultPages) {
    ks::Settings s;
    ks::sanitize(s);
    EXPECT_TRUE(s.midi.pad.empty());  // the file keeps its empty list
    EXPECT_EQ(s.midi.pad_pages(), ks::default_pad_pages());
    // One page of the user's own is enough to replace the defaults; the two lists are not merged.
    s.midi.pad = {ks::PadPage{"Mine", 2, {}}};
    EXPECT_EQ(s.midi.pad_pages().size(), 1u);
}

// The needed count is the highest first channel in use plus 2, since each output is a stereo pair
// counted from 0. With monitor 2 and a deck on 6 the result is 6 + 2 = 8; with offset 10 above all
// others it is 12.
TEST(SettingsChannels, Needed) {
    struct Row {
        // Takes part in the maximum in every row, so even offset 0 with nothing else assigned
        // needs 2 channels.
        std::uint16_t offset;
        // An empty optional means no separate pair is assigned, and it adds nothing to the count.
        std::optional<std::uint16_t> monitor, player;
        // Signed and wider than the other fields so that -1 can mark a deck without its own pair.
        std::array<std::int32_t, 4> decks;
        std::uint16_t want;
    };
    // These records skip sanitizing on purpose, so the sum itself has to cope with extremes: 65535
    // + 2 would wrap to 1 in 16 bits, and the expected result stays at 65535.
    const Row rows[] = {
        {0, {}, {}, {-1, -1, -1, -1}, 2},
        {4, {}, {}, {-1, -1, -1, -1}, 6},
        {0, 2, {}, {-1, 6, -1, -1}, 8},
        {10, 2, 4, {0, -1, -1, -1}, 12},
        {0, {}, 20, {-1, -1, -1, 62}, 64},
        // Never wraps, whatever the record holds.
        {65535, {}, {}, {-1, -1, -1, -1}, 65535},
        {0, 65534, 65535, {-1, -1, -1, -1}, 65535},
    };
    for (const Row& r : rows) {
        ks::AudioSettings a;
        a.channel_offset = r.offset;
        a.monitor_pair = r.monitor;
        a.player_pair = r.player;
        a.deck_pairs = r.decks;
        EXPECT_EQ(a.channels_needed(), r.want) << r.offset;
    }
    // After loading, the offset is within a 64-channel device.
    ks::AudioSettings a;
    a.channel_offset = 65534;
    // Sanitizing first cuts the offset to 62, the last value that leaves room for a pair, so the
    // count is 62 + 2 = 64 instead of the 16-bit maximum.
    ks::sanitize(a);
    EXPECT_EQ(a.channels_needed(), 64);
}
