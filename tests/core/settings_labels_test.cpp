/*
 * Checks the texts shown for MIDI targets, MIDI controls and setting values, together with the
 * matching of controls and the default pad pages. Most tests walk a table of inputs and expected
 * results; the LABELS table must also hold every target kind, which its test proves by collecting
 * the kinds it meets. These tests expect English and so need a process without a translator. The
 * last test installs a fake one, and for that reason does its work in a child process and reports
 * back through the exit code.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "core/settings/records/midi_target.hpp"
#include "core/settings/records/value_labels.hpp"
#include "core/text.hpp"

namespace ks = ks_core::settings;
using K = ks::MidiTargetKind;
using T = ks::MidiTarget;

namespace {

struct LabelCase {
    // How the numbers in the table become text: beat_loop counts eighths of a beat, so 8 is "1",
    // 12 is "1.5" and 1 is "1/8", while 3 reads "0.375". time_loop counts milliseconds and changes
    // to seconds at 1000, dropping trailing zeros: 1500 is "1.5 s". For directions and nudges only
    // the sign matters, and 0 counts as forward or later. In loop_nudge, 0 is the loop's in point,
    // and 1 and 2 both read as its out point.
    T target;
    // Out-of-range data still has to give a sensible text. Eq and Kill show "high" for 2 and above
    // (7 and 200 are tried), Side shows B for values other than 1, and Insert names the master
    // from 4 up. A preset is a letter for value / 8 and a digit for value % 8 + 1: 199 gives 24
    // and 7, so Y8. The letter stops at Z, so 255 is Z8 and bank 99 is Z.
    const char* want;
};

// For rack kinds other than Notes: machine and note control keep their default values. The step
// matters for RackCtlKind::Step, where value 2 and step 15 read "channel 3, step 16".
ks::RackCtl rack(ks::RackCtlKind kind, std::uint8_t value = 0, std::uint8_t step = 0) {
    return {kind, value, step, {}, {}};
}

// The number goes into the inner note control, not into the outer value, which stays 0. Preset 9
// for the synth reads B2: 9 / 8 is 1, the second letter, and 9 % 8 + 1 is 2.
ks::RackCtl notes(ks::NoteMachineKey machine, ks::NoteCtlKind kind, std::uint8_t value = 0) {
    return {ks::RackCtlKind::Notes, 0, 0, machine, {kind, value}};
}

// Must stand above LABELS, whose initializer uses it; objects in one file are initialized from top
// to bottom.
const ks::LanePart MASTER{ks::LanePartKind::Master, 0};

// At least one row for every target kind (checked below), then the edge
// cases of the data-carrying kinds. No translation hook: English texts.
const LabelCase LABELS[] = {
    {T::of(K::Cutoff), "Filter cutoff"},
    {T::of(K::Resonance), "Filter resonance"},
    {T::of(K::Volume), "Master volume"},
    {T::of(K::RadioLevel), "Radio level"},
    {T::of(K::MonitorLevel), "Headphones level"},
    {T::of(K::CueMix), "Headphones: cue / master mix"},
    {T::of(K::DeckLevel), "Deck level"},
    {T::of(K::PlayerTempo), "Player tempo"},
    {T::of(K::PlayerSync), "Player sync"},
    {T::of(K::PlayerKeylock), "Player keylock"},
    {T::of(K::PlayerBendDown), "Player bend down (held)"},
    {T::of(K::PlayerBendUp), "Player bend up (held)"},
    {T::of(K::CompThreshold), "Compressor threshold"},
    {T::of(K::CompRatio), "Compressor ratio"},
    {T::of(K::CompGain), "Compressor gain"},
    {T::of(K::LimitCeiling), "Limiter ceiling"},
    {T::of(K::ListScroll), "Scroll the playlist"},
    {T::of(K::StemVolume, 0), "Stem 1 volume"},
    {T::of(K::FilterOn), "Filter on / off"},
    {T::of(K::PlayPause), "Play / pause"},
    {T::of(K::Loop), "Loop / reloop"},
    {T::of(K::PrevTrack), "Previous track"},
    {T::of(K::NextTrack), "Next track"},
    {T::of(K::StopAfterTrack), "Stop after track"},
    {T::of(K::Cue), "CUE (held at the cue point: plays while held)"},
    {T::of(K::CuePlay), "CUP: play from the cue point"},
    {T::of(K::RepeatPlaylist), "Repeat the playlist"},
    {T::of(K::RandomPlaylist), "Play the playlist in random order"},
    {T::beat_loop(1), "Beat loop 1/8"},
    {T::beat_loop(2), "Beat loop 1/4"},
    {T::beat_loop(4), "Beat loop 1/2"},
    {T::beat_loop(8), "Beat loop 1"},
    {T::beat_loop(12), "Beat loop 1.5"},
    {T::beat_loop(3), "Beat loop 0.375"},
    {T::beat_loop(0), "Beat loop 0"},
    {T::beat_loop(256), "Beat loop 32"},
    {T::time_loop(999), "Loop 999 ms"},
    {T::time_loop(1000), "Loop 1 s"},
    {T::time_loop(1500), "Loop 1.5 s"},
    {T::time_loop(1234), "Loop 1.234 s"},
    {T::time_loop(0), "Loop 0 ms"},
    {T::time_loop(65535), "Loop 65.535 s"},
    {T::of(K::LoopHalve), "Halve the loop"},
    {T::of(K::LoopDouble), "Double the loop"},
    {T::of(K::LoopIn), "Loop in"},
    {T::of(K::LoopOut), "Loop out"},
    {T::with_direction(K::LoopMove, -1), "Move the loop back"},
    {T::with_direction(K::LoopMove, 0), "Move the loop forward"},
    {T::loop_nudge(0, -1), "Loop in earlier"},
    {T::loop_nudge(0, 3), "Loop in later"},
    {T::loop_nudge(1, -128), "Loop out earlier"},
    {T::loop_nudge(2, 0), "Loop out later"},
    {T::of(K::Snap), "Snap to the beat grid"},
    {T::of(K::SaveLoop), "Save the loop"},
    {T::with_direction(K::BeatJump, -1), "Beat jump back"},
    {T::with_direction(K::BeatJump, 0), "Beat jump forward"},
    {T::with_direction(K::JumpSize, -5), "Beat jump size down"},
    {T::with_direction(K::JumpSize, 127), "Beat jump size up"},
    {T::of(K::FilterType), "Filter type"},
    {T::of(K::EqOn), "EQ on / off"},
    {T::of(K::FxOn), "Effects on / off"},
    {T::of(K::CompOn), "Compressor on / off"},
    {T::of(K::LimitOn), "Limiter on / off"},
    {T::of(K::NormOn), "Normalization on / off"},
    {T::of(K::FxSlot, 2), "Effect 3 on / off"},
    {T::of(K::Reanalyze), "Re-analyze BPM"},
    {T::of(K::BpmDouble), "Double the BPM"},
    {T::of(K::BpmHalve), "Halve the BPM"},
    {T::of(K::Tab, 255), "Playlist tab 256"},
    {T::of(K::PrevTab), "Previous tab"},
    {T::of(K::NextTab), "Next tab"},
    {T::of(K::NewTab), "New tab"},
    {T::of(K::ListUp), "Select the previous track"},
    {T::of(K::ListDown), "Select the next track"},
    {T::of(K::PlaySelected), "Play the selected track"},
    {T::of(K::CueSelected), "Cue the selected track on the headphones"},
    {T::of(K::ShowPlaying), "Show the playing track"},
    {T::of(K::BpmTap), "Tap the tempo"},
    {T::of(K::StemsOn), "Stems on / off"},
    {T::of(K::PartsOn), "MIDI parts on / off"},
    {T::of(K::StemMute, 3), "Stem 4 mute"},
    {T::of(K::StemSolo, 1), "Stem 2 solo"},
    {T::dj_deck(0, {ks::DeckCtlKind::Play}), "Deck 1: Play / pause"},
    {T::dj_deck(3, {ks::DeckCtlKind::KeyMatch}), "Deck 4: Match the key"},
    {T::dj_deck(1, {ks::DeckCtlKind::StemVolume, 4}), "Deck 2: Stem 5 volume"},
    {T::dj_deck(2, {ks::DeckCtlKind::StemSolo, 0}), "Deck 3: Stem 1 solo"},
    {T::dj_deck(0, {ks::DeckCtlKind::GridDownbeat}), "Deck 1: Beat 1 at the playhead"},
    {T::dj_deck(0, {ks::DeckCtlKind::Flux}), "Deck 1: Flux on / off"},
    {T::dj_channel(0, {ks::ChannelCtlKind::Gain}), "Channel 1: Gain"},
    {T::dj_channel(1, {ks::ChannelCtlKind::Eq, 0}), "Channel 2: EQ low"},
    {T::dj_channel(1, {ks::ChannelCtlKind::Kill, 1}), "Channel 2: Kill mid"},
    {T::dj_channel(1, {ks::ChannelCtlKind::Eq, 2}), "Channel 2: EQ high"},
    {T::dj_channel(1, {ks::ChannelCtlKind::Kill, 200}), "Channel 2: Kill high"},
    {T::dj_channel(2, {ks::ChannelCtlKind::Send, 3}), "Channel 3: Send to effect unit 4"},
    {T::dj_channel(3, {ks::ChannelCtlKind::Side, 1}), "Channel 4: Crossfader side A"},
    {T::dj_channel(3, {ks::ChannelCtlKind::Side, 2}), "Channel 4: Crossfader side B"},
    {T::dj_channel(3, {ks::ChannelCtlKind::Side, 0}), "Channel 4: Crossfader side B"},
    {T::dj_channel(0, {ks::ChannelCtlKind::Pfl}), "Channel 1: Headphones (cue)"},
    {T::dj_fx(0, {ks::FxCtlKind::On}), "Effect unit 1: on / off"},
    {T::dj_fx(1, {ks::FxCtlKind::Knob, 2}), "Effect unit 2: knob 3"},
    {T::dj_fx(1, {ks::FxCtlKind::Insert, 3}), "Effect unit 2: insert on deck 4"},
    {T::dj_fx(1, {ks::FxCtlKind::Insert, 4}), "Effect unit 2: insert on the master"},
    {T::dj_fx(1, {ks::FxCtlKind::Insert, 255}), "Effect unit 2: insert on the master"},
    {T::dj_fx(3, {ks::FxCtlKind::Send}), "Effect unit 4: as a send"},
    {T::of(K::DjCrossfader), "Crossfader"},
    {T::of(K::DjMasterLevel), "DJ master level"},
    {T::dj_clock(ks::ClockCtl::Auto), "Clock: AUTO (from a playing deck)"},
    {T::dj_clock(ks::ClockCtl::Ext), "Clock: EXT (an external MIDI clock)"},
    {T::dj_clock(ks::ClockCtl::BendUp), "Clock bend up (held)"},
    {T::strip(0, {ks::StripCtlKind::On}), "Mixer strip 1: capture on / off"},
    {T::strip(3, {ks::StripCtlKind::Eq, 1}), "Mixer strip 4: EQ mid"},
    {T::strip(3, {ks::StripCtlKind::Eq, 7}), "Mixer strip 4: EQ high"},
    {T::strip(1, {ks::StripCtlKind::AirOnly}), "Mixer strip 2: master / air only"},
    {T::lane(0, ks::LaneCtl::Volume), "MIDI lane 1 volume"},
    {T::lane(6, ks::LaneCtl::Mute), "MIDI lane 7 mute"},
    {T::lane(7, ks::LaneCtl::Solo), "MIDI lane 8 solo"},
    {T::rack(rack(ks::RackCtlKind::Internal)), "Rack: master clock / its own"},
    {T::rack(rack(ks::RackCtlKind::Pattern, 0)), "KESTRUNEDRUM: pattern A1"},
    {T::rack(rack(ks::RackCtlKind::Pattern, 7)), "KESTRUNEDRUM: pattern A8"},
    {T::rack(rack(ks::RackCtlKind::Pattern, 8)), "KESTRUNEDRUM: pattern B1"},
    {T::rack(rack(ks::RackCtlKind::DrumPreset, 199)), "KESTRUNEDRUM: preset Y8"},
    {T::rack(rack(ks::RackCtlKind::LooperPreset, 200)), "ZEROREREZURE: preset Z1"},
    {T::rack(rack(ks::RackCtlKind::LooperPreset, 255)), "ZEROREREZURE: preset Z8"},
    {T::rack(rack(ks::RackCtlKind::PatternBank, 2)), "KESTRUNEDRUM: pattern bank C"},
    {T::rack(rack(ks::RackCtlKind::DrumPresetBank, 25)), "KESTRUNEDRUM: preset bank Z"},
    {T::rack(rack(ks::RackCtlKind::LooperPresetBank, 99)), "ZEROREREZURE: preset bank Z"},
    {T::rack(rack(ks::RackCtlKind::Resolution, 4)), "KESTRUNEDRUM: steps of 1/16"},
    {T::rack(rack(ks::RackCtlKind::Page, 0)), "KESTRUNEDRUM: steps 1–16"},
    {T::rack(rack(ks::RackCtlKind::Page, 2)), "KESTRUNEDRUM: steps 33–48"},
    {T::rack(rack(ks::RackCtlKind::Velocity, 0)), "KESTRUNEDRUM: step dynamic 1"},
    {T::rack(rack(ks::RackCtlKind::Velocity, 1)), "KESTRUNEDRUM: step dynamic 1"},
    {T::rack(rack(ks::RackCtlKind::Velocity, 3)), "KESTRUNEDRUM: step dynamic 3"},
    {T::rack(rack(ks::RackCtlKind::Pad, 15)), "KESTRUNEDRUM: pad 16"},
    {T::rack(rack(ks::RackCtlKind::ChannelPan, 0)), "KESTRUNEDRUM: channel 1 pan"},
    {T::rack(rack(ks::RackCtlKind::LaunchOn, 0)), "ZEROREREZURE: launch on the beat"},
    {T::rack(rack(ks::RackCtlKind::LaunchOn, 3)), "ZEROREREZURE: launch on four bars"},
    {T::rack(rack(ks::RackCtlKind::LaunchOn, 4)), "ZEROREREZURE: launch at once"},
    {T::rack(rack(ks::RackCtlKind::Slot, 9)), "ZEROREREZURE: slot 10"},
    {T::rack(rack(ks::RackCtlKind::ColumnStop, 1)), "ZEROREREZURE: stop column 2"},
    {T::rack(rack(ks::RackCtlKind::Step, 2, 15)),
     "KESTRUNEDRUM: channel 3, step 16 of the page shown"},
    {T::rack(rack(ks::RackCtlKind::Kit, 0)), "KESTRUNEDRUM: kit 1"},
    {T::rack(rack(ks::RackCtlKind::LibraryOpen)), "ZEROREREZURE: open the Loops library"},
    {T::rack(rack(ks::RackCtlKind::External)), "Clock: external MIDI clock"},
    {T::rack(rack(ks::RackCtlKind::Scene, 4)), "ZEROREREZURE: scene 5 (the row's loops)"},
    {T::rack(rack(ks::RackCtlKind::Legato)), "ZEROREREZURE: legato"},
    {T::rack(notes(ks::NoteMachineKey::Bass, ks::NoteCtlKind::On)),
     "KESTRUNEBASS: pattern on / off"},
    {T::rack(notes(ks::NoteMachineKey::Synth, ks::NoteCtlKind::Preset, 9)),
     "KESTRUNESYNTH: preset B2"},
    {T::rack(notes(ks::NoteMachineKey::Seq, ks::NoteCtlKind::Page, 1)),
     "KESTRUNESEQUENCER: steps 17–32"},
    {T::rack(notes(ks::NoteMachineKey::Seq, ks::NoteCtlKind::Knob, 0)),
     "KESTRUNESEQUENCER: knob 1"},
    {T::rack(notes(ks::NoteMachineKey::Bass, ks::NoteCtlKind::PatternBank, 1)),
     "KESTRUNEBASS: pattern bank B"},
    {T::rack(notes(ks::NoteMachineKey::Synth, ks::NoteCtlKind::Random)),
     "KESTRUNESYNTH: a new pattern in the scale"},
    {T::eq_band(0, ks::EqBandCtl::On), "EQ band 1: on / off"},
    {T::eq_band(7, ks::EqBandCtl::Q), "EQ band 8: Q"},
    {T::eq_band(2, ks::EqBandCtl::Freq), "EQ band 3: frequency"},
    {T::fx_bypass(MASTER, 1), "Master: plugin 2 on / off"},
    {T::fx_bypass({ks::LanePartKind::Input, 2}, 0), "Strip 3: plugin 1 on / off"},
    {T::fx_bypass({ks::LanePartKind::Drum, 0}, 0), "KESTRUNEDRUM: plugin 1 on / off"},
    {T::param(MASTER, 0, 0), "Master: plugin 1, parameter 1"},
    {T::param({ks::LanePartKind::Part, 5}, 3, 65535), "Lane 6: plugin 4, parameter 65536"},
    {T::param({ks::LanePartKind::Looper, 0}, 0, 9), "ZEROREREZURE: plugin 1, parameter 10"},
    {T::param_press({ks::LanePartKind::DjUnit, 1}, 2, 4), "Effect unit 2: plugin 3, parameter 5"},
    {T::param_press({ks::LanePartKind::Rack, 0}, 0, 0), "Rack: plugin 1, parameter 1"},
    {T::roll({ks::RollCtlKind::Snap, 2}), "Piano roll: snap 3"},
    {T::roll({ks::RollCtlKind::Keys}), "Piano roll: scroll the keys"},
    {T::of(K::Send, 0), "Send MIDI message 1"},
    {T::of(K::PlayerJogTouch), "Player jog: touch"},
    {T::of(K::PlayerJogTurn), "Player jog: turn (scratch)"},
    {T::of(K::PlayerJogBend), "Player jog: outer ring (bend)"},
};

}  // namespace

TEST(MidiTargetLabel, EnglishTexts) {
    // Several rows may share a kind, such as the many Rack rows; the set counts each kind once.
    std::set<K> kinds;
    for (const LabelCase& c : LABELS) {
        // One-based texts must not wrap at the top of the range: tab 255 has to read 256, and
        // parameter 65535 has to read 65536. Adding the 1 in the width of the stored number would
        // give 0 instead.
        EXPECT_EQ(c.target.label(), c.want) << ks::key_of(c.target.kind);
        kinds.insert(c.target.kind);
    }
    // Fails when a target kind has been added without a row in LABELS.
    EXPECT_EQ(kinds.size(), ks::MIDI_TARGET_COUNT);
}

TEST(MidiTargetLabel, EveryKindHasAText) {
    // Reaches data-carrying kinds through of() with no data given, so label() has to cope with
    // their default data as well.
    for (std::size_t i = 0; i < ks::MIDI_TARGET_COUNT; ++i)
        EXPECT_FALSE(T::of(static_cast<K>(i)).label().empty()) << i;
}

TEST(MidiTargetLabel, LanePartNames) {
    // The added parentheses keep the macro from splitting its argument at the comma in the braces.
    // Bass and synth have one instance each, so index 0 leaves no number in the text, while an
    // effect unit shows index + 1.
    EXPECT_EQ((ks::LanePart{ks::LanePartKind::Bass, 0}.label()), "KESTRUNEBASS");
    EXPECT_EQ((ks::LanePart{ks::LanePartKind::Synth, 0}.label()), "KESTRUNESYNTH");
    EXPECT_EQ((ks::LanePart{ks::LanePartKind::DjUnit, 3}.label()), "Effect unit 4");
}

TEST(MidiTargetLabel, DataFlagsFollowTheKinds) {
    EXPECT_FALSE(ks::has_data(K::Cutoff));
    EXPECT_FALSE(ks::has_data(K::PlayerJogBend));
    EXPECT_FALSE(ks::has_data(K::DjCrossfader));
    EXPECT_TRUE(ks::has_data(K::StemVolume));
    // An enum value alone, without a number, also counts as data.
    EXPECT_TRUE(ks::has_data(K::DjClock));
    EXPECT_TRUE(ks::has_data(K::Send));
    int with_data = 0;
    // The bool is added as 0 or 1, so the sum is the number of kinds with data.
    for (std::size_t i = 0; i < ks::MIDI_TARGET_COUNT; ++i)
        with_data += ks::has_data(static_cast<K>(i));
    // A new kind with data changes this number, which makes sure that has_data() was thought of
    // when the kind was added.
    EXPECT_EQ(with_data, 24);
}

TEST(MidiControl, Labels) {
    using C = ks::MidiControlKind;
    // A 14-bit CC is shown with both of its controller numbers, the second being the first + 32: 7
    // and 39. An NRPN number is four upper-case hex digits with leading zeros: 300 = 1 * 256 + 44,
    // so 0x012C. The masked row keeps the low 16 bits of 0x12345, which is 0x2345. Pitch bend has
    // no number, so the 0 is not shown.
    const std::pair<ks::MidiControl, const char*> rows[] = {
        {{C::Cc, 7}, "CC 7"},
        {{C::Note, 60}, "Note 60"},
        {{C::Cc14, 7}, "14-bit CC 7/39"},
        {{C::Nrpn, 300}, "NRPN 0x012C"},
        {{C::Nrpn, 65535}, "NRPN 0xFFFF"},
        {{C::Nrpn, 0x12345 & 0xFFFF}, "NRPN 0x2345"},
        {{C::Nrpn, 0}, "NRPN 0x0000"},
        {{C::PitchBend, 0}, "Pitch bend"},
    };
    for (const auto& [control, want] : rows) EXPECT_EQ(control.label(), want);
}

// Matching is wider than equality. A 14-bit CC arrives as two ordinary CC messages, so Cc14 7 has
// to match plain CC 7 and plain CC 39. It does not match Cc14 39, which names another pair. Pitch
// bend ignores the number, so 0 and 5 match. Otherwise both kind and number must agree: note 60 is
// not CC 60, and NRPN 7 is not CC 7.
TEST(MidiControl, Matching) {
    using C = ks::MidiControlKind;
    struct Row {
        ks::MidiControl a, b;
        bool match;
    };
    const Row rows[] = {
        {{C::Cc, 7}, {C::Cc, 7}, true},
        {{C::Cc, 7}, {C::Cc, 8}, false},
        {{C::Note, 60}, {C::Note, 60}, true},
        {{C::Note, 60}, {C::Cc, 60}, false},
        {{C::Cc14, 7}, {C::Cc14, 7}, true},
        {{C::Cc14, 7}, {C::Cc14, 39}, false},
        {{C::Cc14, 7}, {C::Cc, 7}, true},
        {{C::Cc14, 7}, {C::Cc, 39}, true},
        {{C::Cc, 39}, {C::Cc14, 7}, true},
        {{C::Cc14, 7}, {C::Cc, 8}, false},
        {{C::Cc14, 7}, {C::Note, 7}, false},
        {{C::Nrpn, 300}, {C::Nrpn, 300}, true},
        {{C::Nrpn, 300}, {C::Nrpn, 301}, false},
        {{C::Nrpn, 7}, {C::Cc, 7}, false},
        {{C::PitchBend, 0}, {C::PitchBend, 5}, true},
        {{C::PitchBend, 0}, {C::Cc, 0}, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.a.matches(r.b), r.match) << r.a.label() << " vs " << r.b.label();
        // The same answer is required with the sides exchanged, so callers need not care which
        // control was stored and which has just come in.
        EXPECT_EQ(r.b.matches(r.a), r.match) << r.b.label() << " vs " << r.a.label();
    }
}

TEST(PadPages, Defaults) {
    const auto pages = ks::default_pad_pages();
    // Fatal, because the lines below index pages[0] and pages[1]; the size checks on the controls
    // guard their loops in the same way.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].name, "Pads");
    EXPECT_EQ(pages[0].cols, 4);
    ASSERT_EQ(pages[0].controls.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i) {
        // The pads take the numbers 36 to 51 in order. The whole record is compared, so the empty
        // text and the 0 are checked too. The cast is needed because 36 + i is a std::size_t, and
        // brace initialization refuses to narrow it.
        EXPECT_EQ(pages[0].controls[i],
                  (ks::PadControl{ks::PadKind::Pad, "", 0, static_cast<std::uint8_t>(36 + i)}));
    }
    EXPECT_EQ(pages[1].name, "Mixer");
    EXPECT_EQ(pages[1].cols, 4);
    // Twelve controls at four columns make one row each of knobs, faders and pads. Order counts:
    // the knobs are 5 to 8 and come before the faders 1 to 4. The pads go on at 52, right after
    // the last number of the first page, so no pad number is used twice.
    const std::vector<std::pair<ks::PadKind, int>> mixer = {
        {ks::PadKind::Knob, 5},  {ks::PadKind::Knob, 6},  {ks::PadKind::Knob, 7},
        {ks::PadKind::Knob, 8},  {ks::PadKind::Fader, 1}, {ks::PadKind::Fader, 2},
        {ks::PadKind::Fader, 3}, {ks::PadKind::Fader, 4}, {ks::PadKind::Pad, 52},
        {ks::PadKind::Pad, 53},  {ks::PadKind::Pad, 54},  {ks::PadKind::Pad, 55},
    };
    ASSERT_EQ(pages[1].controls.size(), mixer.size());
    for (std::size_t i = 0; i < mixer.size(); ++i) {
        EXPECT_EQ(
            pages[1].controls[i],
            (ks::PadControl{mixer[i].first, "", 0, static_cast<std::uint8_t>(mixer[i].second)}));
    }
}

TEST(ValueLabels, EnglishTexts) {
    // These are display texts and not stored names: TrackNo is stored as "track_no" but shown as
    // "Track #".
    EXPECT_EQ(ks::label(ks::PlaylistColumn::TrackNo), "Track #");
    EXPECT_EQ(ks::label(ks::PlaylistColumn::AlbumArtist), "Album artist");
    EXPECT_EQ(ks::label(ks::PlaylistColumn::Bpm), "BPM");
    EXPECT_EQ(ks::label(ks::PlaylistColumn::Format), "Format");
    EXPECT_EQ(ks::label(ks::BandKind::LowCut), "Low cut");
    EXPECT_EQ(ks::label(ks::BandKind::HighShelf), "High shelf");
    EXPECT_EQ(ks::label(ks::BandKind::Notch), "Notch");
    EXPECT_EQ(ks::label(ks::BotApi::OpenAi), "OpenAI-compatible (chat completions)");
    EXPECT_EQ(ks::label(ks::BotApi::Anthropic), "Anthropic (messages)");
    EXPECT_EQ(ks::label(ks::BotApi::Custom), "Custom (any other service)");
    EXPECT_EQ(ks::label(ks::LyricsColor::Accent), "The theme's colour");
    EXPECT_EQ(ks::label(ks::LyricsColor::Pink), "Pink");
}

namespace {

// A translation table in which each text is its own entry.
std::string_view fake_french(std::string_view english) {
    // Whole templates are keys, with their placeholders in braces, so a lookup has to happen
    // before the numbers are filled in; "Deck 1: Play / pause" would find nothing. The entries for
    // Q, KESTRUNEDRUM and KESTRUNEBASS are traps: the expected labels keep those names as they
    // are, so a lookup of them would show up as FACTEUR, TAMBOUR or BASSE. The views returned
    // point to string literals and stay valid after the call.
    static const std::pair<std::string_view, std::string_view> table[] = {
        {"Deck {n}: {control}", "Platine {n} : {control}"},
        {"Play / pause", "Lecture / pause"},
        {"Channel {n}: {control}", "Voie {n} : {control}"},
        {"EQ {band}", "Égaliseur {band}"},
        {"low", "grave"},
        {"{chain}: plugin {n}, parameter {p}", "{chain} : module {n}, paramètre {p}"},
        {"Master", "Général"},
        {"EQ band {n}: {control}", "Bande {n} : {control}"},
        {"Q", "FACTEUR"},
        {"KESTRUNEDRUM", "TAMBOUR"},
        {"KESTRUNEBASS", "BASSE"},
        {"pattern on / off", "motif marche / arrêt"},
        {"Pitch bend", "Molette"},
        {"Track #", "Piste n°"},
        {"The theme's colour", "La couleur du thème"},
    };
    for (const auto& [from, to] : table)
        if (from == english) return to;
    // A text without an entry comes back unchanged, which is how the plugin on / off template
    // stays English below.
    return english;
}

// Returns one bool instead of using EXPECT, because it runs in the child process, where a failed
// expectation would not be reported to the parent.
bool translated_labels_hold() {
    // Must come before the first label is built, or that label would be in English.
    ks_core::text::set_translator(&fake_french);
    // Two lookups: the template gives "Platine {n} : {control}" and the inner text gives "Lecture
    // / pause". Filled in with deck 0 + 1, that is "Platine 1 : Lecture / pause".
    const auto deck = T::dj_deck(0, {ks::DeckCtlKind::Play}).label();
    // Three levels deep: the channel template, then "EQ {band}", then "low", each looked up by
    // itself before being put together.
    const auto channel = T::dj_channel(1, {ks::ChannelCtlKind::Eq, 0}).label();
    // The chain's name is translated here, since "Master" is an ordinary word, unlike the machine
    // names.
    const auto param = T::param(MASTER, 0, 0).label();
    // The outer text is translated while Q stays Q, although the table has an entry for it.
    const auto band = T::eq_band(1, ks::EqBandCtl::Q).label();
    const auto drum = T::fx_bypass({ks::LanePartKind::Drum, 0}, 0).label();
    // Mixed on purpose: the machine's name stays, and the control after it is translated.
    const auto bass = T::rack(notes(ks::NoteMachineKey::Bass, ks::NoteCtlKind::On)).label();
    const auto bend = ks::MidiControl{ks::MidiControlKind::PitchBend, 0}.label();
    const auto cc = ks::MidiControl{ks::MidiControlKind::Cc, 1}.label();
    // The value labels are called here, with the translator still set, so they go through the same
    // hook as the targets.
    return deck == "Platine 1 : Lecture / pause" && channel == "Voie 2 : Égaliseur grave" &&
           param == "Général : module 1, paramètre 1" && band == "Bande 2 : Q" &&
           drum == "KESTRUNEDRUM: plugin 1 on / off" &&
           bass == "KESTRUNEBASS: motif marche / arrêt" && bend == "Molette" && cc == "CC 1" &&
           ks::label(ks::PlaylistColumn::TrackNo) == "Piste n°" &&
           ks::label(ks::LyricsColor::Accent) == "La couleur du thème";
}

}  // namespace

// The hook is set once a process, so this runs in a fresh child process.
TEST(MidiTargetLabelDeathTest, OuterAndInnerTextsAreTranslatedSeparately) {
    // This style runs the test binary again for the child instead of only forking, so the child
    // does not inherit what earlier tests left in memory. The parent never installs the
    // translator, and its other tests still see English.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement has to end the process. The child turns the bool into exit code 0 or 1, and
    // the parent passes the test only on 0, so a wrong label shows as a wrong exit code without
    // naming the label.
    EXPECT_EXIT(std::exit(translated_labels_hold() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}
