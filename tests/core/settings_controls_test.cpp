/*
 * Pins the stored names and English labels of nine settings enumerations, so that a renamed, moved
 * or added value fails a test. Each table lists one enumeration in numeric order; check() walks it
 * by index, casts the index to the enum and compares both texts. The tests differ in the lambda
 * they pass, which wraps the value in a target, asks for its label and, where the texts share a
 * prefix such as "Deck 1: ", checks and removes it. The tables are constant and no test changes
 * shared state, so the tests may run in any order. The expected labels are English, which assumes
 * that no translator is set in the process.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/settings/records/midi_target.hpp"

namespace ks = ks_core::settings;
using T = ks::MidiTarget;

namespace {

// Every control of every kind with its data set to 1: its stored name and
// its English text.
struct Named {
    // Unique only within its own table: "bpm_down" stands in both RACKCTL and CLOCKCTL, with
    // different texts.
    std::string_view key;
    const char* text;  // null: built from parts, checked elsewhere
};

// The row number is the enum value, so a new kind needs its row at the same position as its
// enumerator. Data of 1 shows up only in the stem rows, where it counts from zero: 1 reads "Stem
// 2". The other texts ignore it.
const Named DECKCTL[] = {
    {"play", "Play / pause"},
    {"cue", "Cue"},
    {"sync", "Sync on / off"},
    {"master", "Clock master"},
    {"keylock", "Keylock"},
    {"key_down", "Key down a semitone"},
    {"key_up", "Key up a semitone"},
    {"key_match", "Match the key"},
    {"loop", "Beat loop"},
    {"loop_halve", "Halve the loop"},
    {"loop_double", "Double the loop"},
    {"loop_in", "Loop in"},
    {"loop_out", "Loop out"},
    {"reloop", "Loop / reloop"},
    {"jump_back", "Beat jump back"},
    {"jump_forward", "Beat jump forward"},
    {"bend_down", "Bend down (held)"},
    {"bend_up", "Bend up (held)"},
    {"tempo", "Tempo"},
    {"tempo_range", "Tempo range"},
    {"stems", "Stems on / off"},
    {"stem_mute", "Stem 2 mute"},
    {"stem_solo", "Stem 2 solo"},
    {"stem_volume", "Stem 2 volume"},
    {"grid_earlier", "Beat grid earlier"},
    {"grid_later", "Beat grid later"},
    {"grid_downbeat", "Beat 1 at the playhead"},
    {"jog_touch", "Jog: touch"},
    {"jog_turn", "Jog: turn (scratch)"},
    {"jog_bend", "Jog: outer ring (bend)"},
    {"flux", "Flux on / off"},
};

// The data means something different from row to row. For eq and kill, 1 is the middle band; for
// send it is a zero-based unit, so 1 reads "effect unit 2"; for side, 1 is side A itself, with no
// offset.
const Named CHANNELCTL[] = {
    {"gain", "Gain"},
    {"eq", "EQ mid"},
    {"kill", "Kill mid"},
    {"filter", "Filter"},
    {"resonance", "Filter resonance"},
    {"send", "Send to effect unit 2"},
    {"gate", "Gate on / off"},
    {"gate_rate", "Gate rate"},
    {"gate_depth", "Gate depth"},
    {"repeat", "Beat repeat (held)"},
    {"repeat_size", "Beat repeat length"},
    {"comp", "Compressor on / off"},
    {"limit", "Limiter on / off"},
    {"volume", "Volume"},
    {"pfl", "Headphones (cue)"},
    {"side", "Crossfader side A"},
};

// Texts are lower case because they follow "Effect unit 1: ". Note that the stored name mix is
// shown as "level", and that insert counts decks from zero, so 1 is deck 2.
const Named FXCTL[] = {
    {"on", "on / off"}, {"learn", "learn knobs"}, {"mix", "level"},
    {"knob", "knob 2"}, {"send", "as a send"},    {"insert", "insert on deck 2"},
};

// Value and step are both 1 here. Pads, slots, channels and columns count from zero, so 1 reads 2.
// Patterns and presets come in banks of eight, so 1 is A2, while a bank value of 1 is B. Page 1
// starts at step 1 * 16 + 1 = 17. Velocity is shown without an offset, and resolution 1 reads 1/4.
// The clock bend rows have a colon after "Clock", unlike their counterparts in CLOCKCTL. The last
// row has no text because a Notes label depends on the machine and the inner note control.
const Named RACKCTL[] = {
    {"internal", "Rack: master clock / its own"},
    {"run", "Rack: run"},
    {"bpm_down", "Rack: tempo down"},
    {"bpm_up", "Rack: tempo up"},
    {"bpm", "Rack: tempo"},
    {"drum_on", "KESTRUNEDRUM: pattern on / off"},
    {"pattern", "KESTRUNEDRUM: pattern A2"},
    {"pattern_bank", "KESTRUNEDRUM: pattern bank B"},
    {"steps", "KESTRUNEDRUM: steps"},
    {"resolution", "KESTRUNEDRUM: steps of 1/4"},
    {"shuffle", "KESTRUNEDRUM: shuffle"},
    {"drum_level", "KESTRUNEDRUM: level"},
    {"drum_preset", "KESTRUNEDRUM: preset A2"},
    {"drum_preset_bank", "KESTRUNEDRUM: preset bank B"},
    {"drum_store", "KESTRUNEDRUM: store the preset"},
    {"drum_fx", "KESTRUNEDRUM: its plugins"},
    {"page", "KESTRUNEDRUM: steps 17–32"},
    {"velocity", "KESTRUNEDRUM: step dynamic 1"},
    {"clear", "KESTRUNEDRUM: clear the pattern"},
    {"copy_next", "KESTRUNEDRUM: copy the pattern to the next"},
    {"pad", "KESTRUNEDRUM: pad 2"},
    {"channel_mute", "KESTRUNEDRUM: channel 2 mute"},
    {"channel_solo", "KESTRUNEDRUM: channel 2 solo"},
    {"channel_pitch", "KESTRUNEDRUM: channel 2 pitch"},
    {"channel_decay", "KESTRUNEDRUM: channel 2 decay"},
    {"channel_pan", "KESTRUNEDRUM: channel 2 pan"},
    {"channel_level", "KESTRUNEDRUM: channel 2 level"},
    {"launch_on", "ZEROREREZURE: launch on the bar"},
    {"stop_all", "ZEROREREZURE: stop all"},
    {"looper_fx", "ZEROREREZURE: its plugins"},
    {"looper_level", "ZEROREREZURE: level"},
    {"looper_preset", "ZEROREREZURE: preset A2"},
    {"looper_preset_bank", "ZEROREREZURE: preset bank B"},
    {"looper_store", "ZEROREREZURE: store the preset"},
    {"slot", "ZEROREREZURE: slot 2"},
    {"column_stop", "ZEROREREZURE: stop column 2"},
    {"column_mute", "ZEROREREZURE: column 2 mute"},
    {"column_level", "ZEROREREZURE: column 2 level"},
    {"step", "KESTRUNEDRUM: channel 2, step 2 of the page shown"},
    {"kit", "KESTRUNEDRUM: kit 2"},
    {"kit_next", "KESTRUNEDRUM: the next kit"},
    {"channel_sound", "KESTRUNEDRUM: channel 2 sound"},
    {"library_prev", "ZEROREREZURE: the loop before in the library"},
    {"library_next", "ZEROREREZURE: the loop after in the library"},
    {"library_browse", "ZEROREREZURE: browse the library"},
    {"library_load", "ZEROREREZURE: load the loop picked"},
    {"library_add_folder", "ZEROREREZURE: add a folder of loops"},
    {"library_refresh", "ZEROREREZURE: look for loops again"},
    {"library_open", "ZEROREREZURE: open the Loops library"},
    {"all_steps", "KESTRUNEDRUM: every step, or sixteen a page"},
    {"then", "KESTRUNEDRUM: the pattern that follows"},
    {"repeats", "KESTRUNEDRUM: plays before the next follows"},
    {"rack_fx", "Rack: its plugins"},
    {"external", "Clock: external MIDI clock"},
    {"clock_bend_down", "Clock: bend down (held)"},
    {"clock_bend_up", "Clock: bend up (held)"},
    {"drum_bend_down", "KESTRUNEDRUM: bend down (held)"},
    {"drum_bend_up", "KESTRUNEDRUM: bend up (held)"},
    {"looper_bend_down", "ZEROREREZURE: bend down (held)"},
    {"looper_bend_up", "ZEROREREZURE: bend up (held)"},
    {"scene", "ZEROREREZURE: scene 2 (the row's loops)"},
    {"column_solo", "ZEROREREZURE: column 2 solo"},
    {"legato", "ZEROREREZURE: legato"},
    {"notes", nullptr},
};

// What follows the machine's name in a label. The inner control carries the 1, and it reads as in
// the rack rows: pattern 1 is A2, bank 1 is B, page 1 is steps 17–32.
const Named NOTECTL[] = {
    {"on", "pattern on / off"},
    {"level", "level"},
    {"fx", "its plugins"},
    {"pattern", "pattern A2"},
    {"pattern_bank", "pattern bank B"},
    {"preset", "preset A2"},
    {"preset_bank", "preset bank B"},
    {"store", "store the preset"},
    {"knob", "knob 2"},
    {"bend_down", "bend down (held)"},
    {"bend_up", "bend up (held)"},
    {"clear", "clear the pattern"},
    {"copy_next", "copy the pattern to the next"},
    {"transpose_down", "pattern a semitone down"},
    {"transpose_up", "pattern a semitone up"},
    {"steps", "steps"},
    {"page", "steps 17–32"},
    {"preset_prev", "the sound before"},
    {"preset_next", "the sound after"},
    {"shift_left", "the pattern a step earlier"},
    {"shift_right", "the pattern a step later"},
    {"random", "a new pattern in the scale"},
};

// These values carry no data, so each has one fixed text. Here the prefix is part of the row,
// because some texts begin with "Clock: " and others with "Clock " alone.
const Named CLOCKCTL[] = {
    {"auto", "Clock: AUTO (from a playing deck)"},
    {"main", "Clock: MAIN (its own tempo)"},
    {"bpm_down", "Clock tempo down"},
    {"bpm_up", "Clock tempo up"},
    {"bpm", "Clock tempo"},
    {"ext", "Clock: EXT (an external MIDI clock)"},
    {"bend_down", "Clock bend down (held)"},
    {"bend_up", "Clock bend up (held)"},
};

// Of these rows only eq shows the data: band 1 is "mid".
const Named STRIPCTL[] = {
    {"on", "capture on / off"}, {"gain", "gain"}, {"low_cut", "low cut"},
    {"eq", "EQ mid"},           {"pan", "pan"},   {"fader", "fader"},
    {"mute", "mute"},           {"cue", "cue"},   {"air_only", "master / air only"},
};

// Only snap shows its data, zero-based, so 1 reads "snap 2". The prefix is kept in each row, and
// the test compares whole labels.
const Named ROLLCTL[] = {
    {"prev_part", "Piano roll: the part before"},
    {"next_part", "Piano roll: the part after"},
    {"snap", "Piano roll: snap 2"},
    {"snap_next", "Piano roll: the next snap"},
    {"follow", "Piano roll: follow the playhead"},
    {"quantize", "Piano roll: quantize"},
    {"delete", "Piano roll: delete the selected notes"},
    {"undo", "Piano roll: undo"},
    {"select_all", "Piano roll: select all"},
    {"new_part", "Piano roll: new part"},
    {"remove_part", "Piano roll: remove the part"},
    {"export", "Piano roll: export MIDI"},
    {"zoom", "Piano roll: zoom"},
    {"keys", "Piano roll: scroll the keys"},
};

// The index counts for input, part and dj_unit, where 1 reads 2; the others have a single instance
// and ignore it. The stored names and the texts differ on purpose in places: input reads "Strip"
// and part reads "Lane".
const Named LANEPART[] = {
    {"master", "Master"},       {"input", "Strip 2"},       {"part", "Lane 2"},
    {"drum", "KESTRUNEDRUM"},   {"looper", "ZEROREREZURE"}, {"bass", "KESTRUNEBASS"},
    {"synth", "KESTRUNESYNTH"}, {"rack", "Rack"},           {"dj_unit", "Effect unit 2"},
};

}  // namespace

// Checks the stored names against the kind order and each label built with
// the kind's data set to 1.
template <typename Kind, std::size_t N, typename Label>
void check(const Named (&rows)[N], Label label) {
    // Must come first and must be fatal. With a table longer than the enumeration, the loop would
    // cast numbers that have no enumerator; with a shorter one, the last kinds would go unchecked
    // without notice. N is deduced because the table is taken by reference to an array.
    ASSERT_EQ(N, ks::EnumKeys<Kind>::keys.size());
    for (std::size_t i = 0; i < N; ++i) {
        // Relies on enumerators numbered 0, 1, 2 and so on without gaps, in the order of the rows.
        const auto kind = static_cast<Kind>(i);
        EXPECT_EQ(ks::key_of(kind), rows[i].key);
        // Skips the label call as well as the comparison; the stored name has been checked by
        // then.
        if (rows[i].text != nullptr) {
            // The key is added to the message, since the failing line is the same for all rows.
            EXPECT_EQ(label(kind), rows[i].text) << rows[i].key;
        }
    }
}

TEST(MidiTargetControls, DeckControls) {
    check<ks::DeckCtlKind>(DECKCTL, [](ks::DeckCtlKind k) {
        const std::string label = T::dj_deck(0, {k, 1}).label();
        // rfind with position 0 can match only at the start, so this is a prefix test. It cannot
        // be an ASSERT, which needs a function returning void, while this lambda returns the text.
        EXPECT_EQ(label.rfind("Deck 1: ", 0), 0u);
        // "Deck 1: " is 8 characters long; the number must change with the prefix.
        return label.substr(8);
    });
}

TEST(MidiTargetControls, ChannelControls) {
    check<ks::ChannelCtlKind>(CHANNELCTL, [](ks::ChannelCtlKind k) {
        const std::string label = T::dj_channel(0, {k, 1}).label();
        EXPECT_EQ(label.rfind("Channel 1: ", 0), 0u);
        // 11 is the length of "Channel 1: ".
        return label.substr(11);
    });
}

TEST(MidiTargetControls, EffectUnitControls) {
    check<ks::FxCtlKind>(FXCTL, [](ks::FxCtlKind k) {
        const std::string label = T::dj_fx(0, {k, 1}).label();
        EXPECT_EQ(label.rfind("Effect unit 1: ", 0), 0u);
        // 15 is the length of "Effect unit 1: ".
        return label.substr(15);
    });
}

TEST(MidiTargetControls, RackControls) {
    check<ks::RackCtlKind>(RACKCTL, [](ks::RackCtlKind k) {
        // Members in order: kind, value, step, note machine, note control. Value and step are both
        // set because the step row uses the two: channel 2, step 2.
        return T::rack(ks::RackCtl{k, 1, 1, {}, {}}).label();
    });
}

TEST(MidiTargetControls, NoteMachineControls) {
    check<ks::NoteCtlKind>(NOTECTL, [](ks::NoteCtlKind k) {
        // The outer value and step stay 0, so a 2 in the text can come only from the inner pair
        // {k, 1}.
        const ks::RackCtl c{ks::RackCtlKind::Notes, 0, 0, ks::NoteMachineKey::Synth, {k, 1}};
        const std::string label = T::rack(c).label();
        EXPECT_EQ(label.rfind("KESTRUNESYNTH: ", 0), 0u);
        // "KESTRUNESYNTH: " is 13 + 2 = 15 characters.
        return label.substr(15);
    });
}

TEST(MidiTargetControls, ClockControls) {
    check<ks::ClockCtl>(CLOCKCTL, [](ks::ClockCtl k) { return T::dj_clock(k).label(); });
}

TEST(MidiTargetControls, StripControls) {
    check<ks::StripCtlKind>(STRIPCTL, [](ks::StripCtlKind k) {
        const std::string label = T::strip(0, {k, 1}).label();
        EXPECT_EQ(label.rfind("Mixer strip 1: ", 0), 0u);
        return label.substr(15);
    });
}

TEST(MidiTargetControls, PianoRollControls) {
    check<ks::RollCtlKind>(ROLLCTL, [](ks::RollCtlKind k) { return T::roll({k, 1}).label(); });
}

TEST(MidiTargetControls, ChainNames) {
    // Asks the part itself for its name rather than a target; fx_bypass and param labels begin
    // with this name.
    check<ks::LanePartKind>(LANEPART, [](ks::LanePartKind k) {
        return ks::LanePart{k, 1}.label();
    });
}
