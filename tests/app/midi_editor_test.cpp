// The MIDI mappings editor's rules without its window: the history by
// comparison, the operations on picked rows, the device list, the search,
// the message kinds, the mode after a pick, the paste, the demonstration,
// the learn into a row, the named messages, the phone layout and the
// templates.

#include "app/midi_editor/editor.hpp"
#include "control/midi_out/sysex_template.hpp"
#include "app/midi_editor/pad_layout.hpp"
#include "app/midi_templates/templates.hpp"
#include "app/ui/midi_editor/labels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/test_env.hpp"
#include "formats/midi_templates/mapping_clip.hpp"

namespace {

namespace me = kestruneplayer::midi_editor;
namespace mt = kestruneplayer::midi_templates;
namespace ui = kestruneplayer::ui::midi_editor;
using namespace ks_core::settings;

// Everything an editor operation touches, without a window. The ports refer to the members above
// them, so what an operation does shows in midi, st and changed, and forgotten counts the calls of
// the hook. Both the references and the hook's captured pointer tie the ports to this very object:
// a copied or moved rig would still act on the first one.
struct EditorRig {
    MidiSettings midi;
    me::EditorState st;
    bool changed = false;
    int forgotten = 0;
    me::EditorPorts p{midi, st, changed, [this] { ++forgotten; }};

    // One frame of the open window with `edit` as its contents.
    template <class F>
    void frame(F&& edit, bool held = false) {
        // The order matters: the settings as they stood are held as the baseline first, then the
        // edit runs, then the end compares the two. No edit has to announce itself to the history.
        me::track_changes_begin(p, true);
        edit();
        // With held set the comparison waits: the baseline stays at the state before the drag, and
        // a later frame without it makes the step.
        me::track_changes_end(p, held);
    }
    // A frame without an edit takes the first baseline, or closes an edit that was held.
    void frame() { frame([] {}); }
};

// A CC row on channel 0, with the CC number telling the rows apart in the checks. Only port,
// control and target are set.
MidiMapping in_row(std::string port, std::uint8_t cc, MidiTarget t = MidiTarget::of(MidiTargetKind::PlayPause)) {
    MidiMapping m;
    m.port = std::move(port);
    m.control = {MidiControlKind::Cc, cc};
    m.target = t;
    return m;
}

TEST(MidiEditorHistory, ADragOverManyFramesIsOneStepTakenAtTheRelease) {
    EditorRig e;
    e.midi.mappings.push_back(in_row("Pad", 1));
    // Takes the baseline with the row already present; setting up the row is therefore no step of
    // its own.
    e.frame();
    // Five frames move the channel from 1 to 5, each a difference from the baseline while the
    // button is down.
    for (int ch = 1; ch <= 5; ++ch) e.frame([&] { e.midi.mappings[0].channel = static_cast<std::uint8_t>(ch); }, true);
    EXPECT_TRUE(e.st.history.undo.empty()) << "nothing while the button is held";
    e.frame();
    ASSERT_EQ(e.st.history.undo.size(), 1u);
    EXPECT_TRUE(e.changed);
    // The undo runs inside a frame, between begin and end. The tracking must not take the restored
    // settings for a new edit, or the redo step would be lost at once.
    e.frame([&] { me::undo(e.p); });
    EXPECT_EQ(e.midi.mappings[0].channel, 0) << "back to before the drag";
    EXPECT_TRUE(e.st.selection.empty());
    // Redo brings back the end of the drag, 5, and none of the values passed on the way; the step
    // moves from redo back to undo.
    e.frame([&] { me::redo(e.p); });
    EXPECT_EQ(e.midi.mappings[0].channel, 5);
    EXPECT_EQ(e.st.history.undo.size(), 1u);
    EXPECT_TRUE(e.st.history.redo.empty());
}

TEST(MidiEditorHistory, UndoNeverRedoesAndANewChangeEmptiesRedo) {
    EditorRig e;
    e.frame();
    e.frame([&] { me::add_mappings(e.p, {me::MappingRow(in_row("A", 1))}); });
    e.frame([&] { me::add_mappings(e.p, {me::MappingRow(in_row("B", 2))}); });
    ASSERT_EQ(e.st.history.undo.size(), 2u);
    // One undo takes back only the second add: one mapping is left, and the step waits in redo.
    e.frame([&] { me::undo(e.p); });
    EXPECT_EQ(e.midi.mappings.size(), 1u);
    EXPECT_EQ(e.st.history.redo.size(), 1u);
    // A direct write to the settings, with no editor call, counts as a change like the others
    // because the history works by comparison.
    e.frame([&] { e.midi.mappings[0].comment = "x"; });
    EXPECT_TRUE(e.st.history.redo.empty()) << "a change after undo drops redo";
    e.frame([&] { me::redo(e.p); });
    EXPECT_EQ(e.midi.mappings[0].comment, "x") << "redo with nothing to redo does nothing";
}

TEST(MidiEditorHistory, TheHundredAndFirstStepDropsTheOldestAndAHeldEditUndoneGoesToRedo) {
    EditorRig e;
    e.frame();
    // Each step holds the settings before its add, so the 101 steps hold 0, 1, up to 100 messages.
    // The limit of 100 drops the one with 0, and the front is then the one with 1.
    for (int i = 0; i < 101; ++i) e.frame([&] { e.midi.sends.push_back({std::to_string(i), "", "F0 F7", false}); });
    EXPECT_EQ(e.st.history.undo.size(), 100u);
    EXPECT_EQ(e.st.history.undo.front().sends.size(), 1u) << "the oldest, the empty list, went";

    EditorRig h;
    h.frame();
    h.frame([&] { h.midi.sends.push_back({"first", "", "F0 F7", false}); });
    // The second message is added with the button down, so the settings are ahead of the history:
    // two messages, but a single step, the empty list before "first".
    h.frame([&] { h.midi.sends.push_back({"held", "", "F0 F7", false}); }, true);
    // Undo goes to the last real step, the empty list, and not to the state with one message. What
    // redo receives is the settings as they stood, held edit included, which is why a single redo
    // gives two messages.
    h.frame([&] { me::undo(h.p); }, true);
    h.frame();
    EXPECT_TRUE(h.st.history.undo.empty()) << "the held edit never became a step";
    EXPECT_TRUE(h.midi.sends.empty());
    ASSERT_EQ(h.st.history.redo.size(), 1u);
    h.frame([&] { me::redo(h.p); });
    EXPECT_EQ(h.midi.sends.size(), 2u) << "redo brings the held edit back";
}

TEST(MidiEditorHistory, ClosedWindowKeepsNoBaselineAndAStepFromOutsideIsUndoneOnce) {
    EditorRig e;
    // For a closed window no copy of the settings is kept; the next open frame takes a fresh one,
    // so changes made in the meantime do not turn into a step.
    me::track_changes_begin(e.p, false);
    EXPECT_FALSE(e.st.history.baseline);
    // A step recorded from outside (an import) while the window is open.
    e.frame();
    e.frame([&] {
        // The snapshot has to be taken before the rows are added, since it is what undo returns
        // to. The step is recorded within the frame, and the comparison at its end must then find
        // nothing left to record.
        auto before = me::snapshot(e.midi);
        me::add_mappings(e.p, {me::MappingRow(in_row("T", 1)), me::MappingRow(in_row("T", 2))});
        me::record_step(e.st, std::move(before), true);
    });
    EXPECT_EQ(e.st.history.undo.size(), 1u) << "the tracking adds no second step";
    // Both rows go with one undo, as they came in one step.
    e.frame([&] { me::undo(e.p); });
    EXPECT_TRUE(e.midi.mappings.empty());
}

TEST(MidiEditorRows, AddDeleteAndDuplicateActOnThePickedRows) {
    EditorRig e;
    for (int i = 0; i < 5; ++i) e.midi.mappings.push_back(in_row("P", static_cast<std::uint8_t>(i)));
    e.midi.outs.resize(3);
    MidiOutMapping o;
    o.port = "P";
    // The mixed rows are sorted into their two lists by kind and appended: five inputs are there,
    // so the new ones are 5 and 6; three outputs, so the new one is 3. The selection becomes
    // exactly the added rows.
    me::add_mappings(e.p, {me::MappingRow(in_row("Q", 9)), me::MappingRow(o), me::MappingRow(in_row("Q", 10))});
    EXPECT_EQ(e.st.selection, (std::set<me::RowKey>{{me::RowKind::In, 5}, {me::RowKind::In, 6}, {me::RowKind::Out, 3}}));
    // The keys are indexes into the lists before the delete. Removing row 0 must not make key 2
    // hit another row: of CC 0, 1, 2, 3, 4, 9, 10 the numbers 0 and 2 go, and 1 and 3 are then the
    // first two.
    e.st.selection = {{me::RowKind::In, 0}, {me::RowKind::In, 2}, {me::RowKind::Out, 1}};
    me::delete_selection(e.p);
    EXPECT_EQ(e.midi.mappings.size(), 5u);
    EXPECT_EQ(e.midi.mappings[0].control.number, 1);
    EXPECT_EQ(e.midi.mappings[1].control.number, 3);
    EXPECT_EQ(e.midi.outs.size(), 3u);
    // The old indexes mean other rows after a delete, so none may stay selected.
    EXPECT_TRUE(e.st.selection.empty());
    // At least once, not exactly: the number of calls is left open.
    EXPECT_GE(e.forgotten, 1) << "every output sends again";

    EditorRig d;
    d.midi.mappings.push_back(in_row("P", 1, MidiTarget::dj_deck(3, {DeckCtlKind::Play, 0})));
    d.midi.mappings.back().channel = 15;
    d.midi.mappings.push_back(in_row("P", 2, MidiTarget::of(MidiTargetKind::PlayerTempo)));
    MidiOutMapping artist;
    artist.source.kind = OutSourceKind::Text;
    artist.source.text = {OutTextKind::DjArtist, 1};
    d.midi.outs.push_back(artist);
    // Input 9 does not exist; the key is passed over without a copy. That leaves three rows to
    // copy, and the new selection holds those three copies.
    d.st.selection = {{me::RowKind::Out, 0}, {me::RowKind::In, 0}, {me::RowKind::In, 1}, {me::RowKind::In, 9}};
    // Shifts by one deck and one channel, both going round: deck index 3 gives 0, channel 15 gives
    // 0.
    me::duplicate_selection(d.p, 1, 1);
    ASSERT_EQ(d.midi.mappings.size(), 4u);
    EXPECT_EQ(d.midi.mappings[2].target.index, 0) << "deck 4 gives deck 1";
    EXPECT_EQ(d.midi.mappings[2].channel, 0) << "channel 16 gives channel 1";
    // The tempo function names no deck, so its copy keeps the same target.
    EXPECT_EQ(d.midi.mappings[3].target, d.midi.mappings[1].target);
    EXPECT_EQ(d.midi.outs[1].source.text.deck, 2);
    EXPECT_EQ(d.st.selection.size(), 3u);
}

TEST(MidiEditorRows, TheDeviceListTheFirstDeviceAndTheMoves) {
    MidiSettings midi;
    // With nothing connected and nothing mapped the phone is still offered.
    EXPECT_EQ(me::device_names({}, {}, midi), std::vector<std::string>{"KestrunePlayer Phone"});
    midi.mappings.push_back(in_row("pad", 1));
    midi.mappings.push_back(in_row("", 2));
    midi.sends.push_back({"m", "Pad ", "F0 F7", false});
    // Names come from the inputs, the outputs and the settings, each listed once in byte order, so
    // capitals come before small letters. "Pad", "Pad " and "pad" stay three devices, as names are
    // compared exactly; the mapping with the empty port adds none.
    EXPECT_EQ(me::device_names({"Box", "Pad"}, {"Box", "Lights"}, midi),
              (std::vector<std::string>{"Box", "KestrunePlayer Phone", "Lights", "Pad", "Pad ", "pad"}));
    me::EditorState st;
    st.device_filter = {"Zeta", "Alpha"};
    // The device filter goes before the list, and the first of it in order is taken, even though
    // "Alpha" is not among the devices passed in.
    EXPECT_EQ(me::first_device(st, {"Box"}), "Alpha");
    st.device_filter.clear();
    EXPECT_EQ(me::first_device(st, {"Box"}), "Box");
    // No filter and no devices give an empty name, which callers must be ready for.
    EXPECT_EQ(me::first_device(st, {}), "");
    // A new row starts complete: note 0 as a button on play/pause, so its control, mode and
    // function fit together before anything is picked.
    const MidiMapping fresh = me::new_input_row("Box");
    EXPECT_EQ(fresh.control, (MidiControl{MidiControlKind::Note, 0}));
    EXPECT_EQ(fresh.mode, ControlMode::Button);
    EXPECT_EQ(fresh.target, MidiTarget::of(MidiTargetKind::PlayPause));
}

TEST(MidiEditorSearch, WordsMatchTheRowsLine) {
    // The no-break space separates words like an ordinary blank, and the words come out in lower
    // case to fit the lines, which are in lower case too.
    EXPECT_EQ(me::search_words("  CC\u00A07  "), (std::vector<std::string>{"cc", "7"}));
    EXPECT_TRUE(me::search_words(" \t ").empty());
    struct Case {
        const char* search;
        const char* line;
        bool shown;
    } cases[] = {
        {"CC 7", "in pad play cc 7 ch1 ", true},
        {"CC 7", "in pad play cc 70 ch1 ", true},
        {"ch2", "in pad play cc 7 ch2 ", true},
        {"ch2", "in pad play cc 7 ch12 ", false},
        {"C4", "in pad play note 60 c4 ch1 ", true},
        {"out", "in pad play cc 7 ch1 ", false},
    };
    // A word matches anywhere in the line. "7" is therefore found in "cc 70", while "ch2" is not
    // found in "ch12", where a 1 stands between. The empty device filter lets every port through.
    for (const Case& c : cases)
        EXPECT_EQ(me::learn_target_matches({}, me::search_words(c.search), "pad", c.line), c.shown) << c.search;
    // Words ignore case but the filter compares the port as stored, so "Pad" does not let "pad"
    // through, even with no words to match.
    EXPECT_FALSE(me::learn_target_matches({"Pad"}, {}, "pad", "")) << "letter case counts in the filter";
    EXPECT_TRUE(me::learn_target_matches({"Pad", "Box"}, {}, "Box", ""));
}

TEST(MidiEditorColumns, AKindChangeCarriesTheNumberAsFarAsItGoes) {
    // The second argument is the place in the list of kinds: 0 CC, 1 note, 2 14-bit CC. Going from
    // NRPN to a 7-bit number keeps the low seven bits: 300 - 2 * 128 = 44.
    EXPECT_EQ(me::with_in_kind({MidiControlKind::Nrpn, 300}, 0), (MidiControl{MidiControlKind::Cc, 44}));
    EXPECT_EQ(me::with_in_kind({MidiControlKind::Nrpn, 300}, 1), (MidiControl{MidiControlKind::Note, 44}));
    // Here the number is capped, not wrapped: 40 gives 31, where wrapping would give 8. A 14-bit
    // CC pairs a number with the one 32 above it, so 31 is the highest first half; 20 fits and
    // stays.
    EXPECT_EQ(me::with_in_kind({MidiControlKind::Cc, 40}, 2), (MidiControl{MidiControlKind::Cc14, 31}));
    EXPECT_EQ(me::with_in_kind({MidiControlKind::Cc, 20}, 2), (MidiControl{MidiControlKind::Cc14, 20}));
    EXPECT_EQ(me::with_in_kind({MidiControlKind::PitchBend, 0}, 0), (MidiControl{MidiControlKind::Cc, 0}));
    const OutMessage sysex{OutMessageKind::SysEx, 0, "F0 01 F7"};
    // Leaving SysEx drops its bytes and starts at number 0, so no stale text stays behind in a
    // note.
    const OutMessage note = me::with_out_kind(sysex, 1);
    EXPECT_EQ(note, (OutMessage{OutMessageKind::Note, 0, {}}));
    // Coming back to SysEx starts from a small valid template holding the value; the earlier bytes
    // are not restored.
    EXPECT_EQ(me::with_out_kind(note, 3).sysex, "F0 {v} F7");
    // Picking the kind a row already has must leave the typed bytes alone.
    EXPECT_EQ(me::with_out_kind(sysex, 3), sysex) << "the same kind changes nothing";
}

TEST(MidiEditorColumns, TheModeFollowsThePickedFunction) {
    const MidiControl cc{MidiControlKind::Cc, 1};
    const MidiControl wide{MidiControlKind::Cc14, 1};
    const auto play = MidiTarget::dj_deck(0, {DeckCtlKind::Play, 0});
    const auto jog = MidiTarget::of(MidiTargetKind::PlayerJogTurn);
    const auto volume = MidiTarget::of(MidiTargetKind::Volume);
    // Play is a press, so any mode becomes Button, the encoder mode further down included.
    EXPECT_EQ(me::mode_after_pick(play, cc, ControlMode::Absolute), ControlMode::Button);
    // A value function cannot stay on Button and falls back to Absolute.
    EXPECT_EQ(me::mode_after_pick(volume, cc, ControlMode::Button), ControlMode::Absolute);
    // A jog wheel turns without end, so a 7-bit CC gets an encoder mode. On the 14-bit control of
    // the next check Absolute stays.
    EXPECT_EQ(me::mode_after_pick(jog, cc, ControlMode::Absolute), ControlMode::RelativeTwos);
    EXPECT_EQ(me::mode_after_pick(jog, wide, ControlMode::Absolute), ControlMode::Absolute);
    // A relative mode already chosen fits a value function and is kept.
    EXPECT_EQ(me::mode_after_pick(volume, cc, ControlMode::RelativeOffset), ControlMode::RelativeOffset);
    EXPECT_EQ(me::mode_after_pick(play, cc, ControlMode::RelativeSigned), ControlMode::Button);
}

TEST(MidiEditorLabels, ModesSourcesAndNotes) {
    // The last argument says whether the control is 14-bit. The turn back is shown as the top bit
    // plus one step: 8192 + 1 = 8193 for fourteen bits, 64 + 1 = 65 for seven.
    EXPECT_EQ(ui::mode_label(ControlMode::RelativeSigned, false, true), "Encoder (1 / 8193)");
    EXPECT_EQ(ui::mode_label(ControlMode::RelativeSigned, false, false), "Encoder (1 / 65)");
    // The middle argument changes the Absolute label to that of a wheel reporting its place.
    EXPECT_EQ(ui::mode_label(ControlMode::Absolute, true, false), "Wheel (its place, going round)");
    EXPECT_EQ(ui::note_name(0), "C-1");
    EXPECT_EQ(ui::note_name(61), "C#4");
    EXPECT_EQ(ui::note_name(127), "G9");
    OutSource s;
    s.kind = OutSourceKind::DjLoaded;
    s.index = 3;
    // Decks and steps are stored from 0 and shown from 1, so index 3 reads Deck 4.
    EXPECT_EQ(ui::out_source_label(s, {}), "Deck 4: a track loaded");
    s.kind = OutSourceKind::DrumStep;
    s.index = 0;
    EXPECT_EQ(ui::out_source_label(s, {}), "KESTRUNEDRUM: step 1 playing");
    const auto groups = ui::source_groups();
    // Of the functions offered as an output's source, scrolling a list and sending a message must
    // be absent; sources of other kinds pass the check unseen.
    for (const auto& g : groups)
        for (const auto& src : g.entries)
            EXPECT_TRUE(src.kind != OutSourceKind::Target || (src.target.kind != MidiTargetKind::ListScroll &&
                                                              src.target.kind != MidiTargetKind::Send));
    // The group of named messages comes last and exists only when there are messages, with one
    // entry for each.
    EXPECT_EQ(ui::target_groups(0).back().title != std::string("MIDI messages"), true);
    const auto with_sends = ui::target_groups(3);
    ASSERT_EQ(with_sends.back().title, std::string("MIDI messages"));
    EXPECT_EQ(with_sends.back().entries.size(), 3u);
}

TEST(MidiEditorPaste, RowsOfTheTextElseTheCopiedOnes) {
    EditorRig e;
    e.midi.mappings.push_back(in_row("Pad", 7));
    MidiOutMapping o;
    o.port = "Pad";
    e.midi.outs.push_back(o);
    // The copy does two things: it returns the rows as text and keeps them in the state. The paste
    // below falls back to the kept rows when a text cannot be read.
    e.st.selection = {{me::RowKind::Out, 0}, {me::RowKind::In, 0}};
    const auto text = me::copy_selection(e.p);
    ASSERT_TRUE(text);
    EXPECT_EQ(e.st.copied.size(), 2u);
    me::paste_rows(e.p, *text);
    EXPECT_EQ(e.midi.mappings.size(), 2u);
    EXPECT_EQ(e.midi.outs.size(), 2u);
    // This text can be read and holds no rows, so it is taken at its word; a fallback here would
    // make three inputs.
    me::paste_rows(e.p, "[]");
    EXPECT_EQ(e.midi.mappings.size(), 2u) << "an empty list adds nothing";
    me::paste_rows(e.p, "hello");
    EXPECT_EQ(e.midi.mappings.size(), 3u) << "plain text pastes the copied rows";
    // The rows at the start are readable, but the text as a whole is not, so nothing of it is used
    // and the kept rows go in instead.
    me::paste_rows(e.p, *text + "[]");
    EXPECT_EQ(e.midi.mappings.size(), 4u) << "trailing text falls back too";
    // The blanks alone reach the limit, so the rows after them put the text over it. The kept rows
    // are pasted again, which makes the fifth input.
    me::paste_rows(e.p, std::string(me::PASTE_LIMIT, ' ') + *text);
    EXPECT_EQ(e.midi.mappings.size(), 5u) << "a text over the limit is not read";
    me::EditorState none;
    // With the kept rows gone there is nothing to fall back on, so a text of the wrong shape
    // leaves the list at five.
    e.st.copied.clear();
    me::paste_rows(e.p, "{\"in\": 1}");
    EXPECT_EQ(e.midi.mappings.size(), 5u);
    e.st.selection.clear();
    // Nothing picked gives no text at all, so a caller can leave the clipboard as it is.
    EXPECT_FALSE(me::copy_selection(e.p));
}

TEST(MidiEditorDemo, EightInSevenOutAndAMessage) {
    EditorRig e;
    me::add_demo_setup(e.p);
    EXPECT_EQ(e.midi.mappings.size(), 8u);
    EXPECT_EQ(e.midi.outs.size(), 7u);
    ASSERT_EQ(e.midi.sends.size(), 1u);
    EXPECT_TRUE(e.midi.sends[0].on_open);
    // The first input and the first output are picked, not all the rows that were added.
    EXPECT_EQ(e.st.selection, (std::set<me::RowKey>{{me::RowKind::In, 0}, {me::RowKind::Out, 0}}));
    // The setup is appended without looking for an earlier one, so a second call gives 8 + 8 = 16
    // inputs.
    me::add_demo_setup(e.p);
    EXPECT_EQ(e.midi.mappings.size(), 16u) << "given twice, everything twice";
}

// The demonstration's screen row sends the title in 16 characters: a longer
// one cut, a shorter one padded with spaces.
TEST(MidiEditorDemo, TheScreenRowSendsTheTitleInSixteenCharacters) {
    EditorRig e;
    me::add_demo_setup(e.p);
    // Found by its message kind and not by its index, so the order of the demonstration's outputs
    // may change.
    const auto screen = std::ranges::find(e.midi.outs, ks_core::settings::OutMessageKind::SysEx,
                                          [](const auto& o) { return o.message.kind; });
    ASSERT_NE(screen, e.midi.outs.end());
    EXPECT_EQ(screen->port, "Demo Lights");
    EXPECT_EQ(screen->channel, 15);
    EXPECT_EQ(screen->source.kind, ks_core::settings::OutSourceKind::Text);
    // The bytes before the title are the same for either one. With sixteen characters and the
    // closing F7 the message is always 6 + 16 + 1 = 23 bytes long.
    const std::vector<std::uint8_t> head{0xF0, 0x00, 0x20, 0x6B, 0x7F, 0x42};
    for (const auto& [title, shown] : {std::pair<std::string, std::string>{"A title longer than sixteen",
                                                                           "A title longer t"},
                                       {"Short", "Short           "}}) {
        // Runs the row's own template through the parser, so a slip in the template text shows
        // here as an error or as wrong bytes. "Short" has five characters and gets eleven blanks.
        const auto bytes = ks_control::midi_out::parse_sysex_template(screen->message.sysex, 0, title);
        ASSERT_TRUE(bytes.has_value()) << bytes.error();
        std::vector<std::uint8_t> want = head;
        want.insert(want.end(), shown.begin(), shown.end());
        want.push_back(0xF7);
        EXPECT_EQ(*bytes, want) << title;
    }
}

TEST(MidiEditorLearn, TheLearnedControlFillsTheWaitingRowAsOneStep) {
    EditorRig e;
    // The row starts as a button on note 0, and its function is then set to the volume. The learn
    // must keep the function and replace port, control and channel.
    e.midi.mappings.push_back(me::new_input_row("Old"));
    e.midi.mappings[0].target = MidiTarget::of(MidiTargetKind::Volume);
    e.frame();
    e.st.learn_row = me::RowKey{me::RowKind::In, 0};
    ks_control::midi::RowLearn learned;
    learned.port = "Pad";
    learned.learned.control = {MidiControlKind::Cc14, 7};
    learned.learned.channel = 2;
    // Called between two frames, as a learned control arrives on its own. The next frame finds the
    // difference from the baseline and makes the one step.
    me::finish_row_learn(e.p, learned);
    e.frame();
    EXPECT_FALSE(e.st.learn_row);
    EXPECT_EQ(e.midi.mappings[0].port, "Pad");
    EXPECT_EQ(e.midi.mappings[0].control, (MidiControl{MidiControlKind::Cc14, 7}));
    // The 14-bit control delivers a range of values, so Button no longer fits a row that sets the
    // volume.
    EXPECT_EQ(e.midi.mappings[0].mode, ControlMode::Absolute) << "a button row on a value turned 14-bit";
    EXPECT_EQ(e.st.history.undo.size(), 1u);
    e.frame([&] { me::undo(e.p); });
    EXPECT_EQ(e.midi.mappings[0].port, "Old");

}

// The waiting learn follows its mapping when rows are added or removed
// around it, in the editor or elsewhere (a learn from a control's menu
// replaces the mapping of its function and appends the new one); it ends
// only when its own row goes.
TEST(MidiEditorLearn, TheWaitingRowFollowsItsMappingWhenRowsMoveAroundIt) {
    // Four rows with CC 1 to 4. The learn waits in row 2, the one with CC 3, and each case starts
    // from a new copy of them.
    const auto rows = [] {
        std::vector<MidiMapping> out;
        for (std::uint8_t cc = 1; cc <= 4; ++cc) out.push_back(in_row("Pad", cc));
        return out;
    };
    struct Case {
        const char* name;
        std::function<void(MidiSettings&)> change;
        // Empty when the learn has to end.
        std::optional<std::size_t> waiting;  // the row the learn is in after it
    };
    const Case cases[] = {
        {"a row put in front", [](MidiSettings& m) { m.mappings.insert(m.mappings.begin(), in_row("X", 9)); }, 3},
        {"a row before it removed", [](MidiSettings& m) { m.mappings.erase(m.mappings.begin()); }, 1},
        {"a row before it replaced at the end",
         [](MidiSettings& m) {
             // One row goes and one comes, so the count stays four and cannot show that anything
             // moved. The waiting row has still slid from 2 to 1, which only comparing the rows
             // themselves can find.
             m.mappings.erase(m.mappings.begin() + 1);
             m.mappings.push_back(in_row("X", 9));
         },
         1},
        {"a row after it removed", [](MidiSettings& m) { m.mappings.pop_back(); }, 2},
        {"its own row edited", [](MidiSettings& m) { m.mappings[2].comment = "mine"; }, 2},
        {"its own row removed", [](MidiSettings& m) { m.mappings.erase(m.mappings.begin() + 2); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditorRig e;
        e.midi.mappings = rows();
        // The frame before the change gives the tracking the rows to compare with; without it
        // there would be nothing to follow the row by.
        e.frame();
        e.st.learn_row = me::RowKey{me::RowKind::In, 2};
        // The change writes straight to the settings, as code outside the editor would, and the
        // frame around it moves the waiting row.
        e.frame([&] { c.change(e.midi); });
        if (!c.waiting) {
            EXPECT_FALSE(e.st.learn_row);
            continue;
        }
        // Stops here if the learn was lost, as the rest reads the row it waits in.
        ASSERT_EQ(e.st.learn_row, (me::RowKey{me::RowKind::In, *c.waiting}));
        ks_control::midi::RowLearn learned;
        learned.port = "Deck";
        learned.learned.control = {MidiControlKind::Note, 60};
        me::finish_row_learn(e.p, learned);
        EXPECT_EQ(e.midi.mappings[*c.waiting].port, "Deck") << "the learn fills its own mapping";
        // Exactly one row may carry the new port, so a learn that filled a neighbour as well would
        // be noticed.
        EXPECT_EQ(std::count_if(e.midi.mappings.begin(), e.midi.mappings.end(),
                                [](const MidiMapping& m) { return m.port == "Deck"; }),
                  1);
    }

    // Deleting picked rows in the editor: the learn stays with its row, or
    // ends with it.
    EditorRig e;
    e.midi.mappings = rows();
    e.st.learn_row = me::RowKey{me::RowKind::In, 2};
    e.st.selection = {{me::RowKind::In, 0}, {me::RowKind::In, 3}};
    // No frame runs here: the delete moves the waiting row itself. One of the two removed rows
    // lies before it, so 2 becomes 1, and CC number 3 proves it is the same mapping.
    me::delete_selection(e.p);
    EXPECT_EQ(e.st.learn_row, (me::RowKey{me::RowKind::In, 1}));
    EXPECT_EQ(e.midi.mappings[1].control.number, 3);
    e.st.selection = {{me::RowKind::In, 1}};
    me::delete_selection(e.p);
    EXPECT_FALSE(e.st.learn_row);
}

TEST(MidiEditorMessages, ARemovedMessageSwitchesItsMappingsOffAndTheLaterOnesFollow) {
    EditorRig e;
    for (const char* n : {"a", "b", "c"}) e.midi.sends.push_back({n, "", "F0 F7", false});
    // Mapping i sends message i by its index, so removing a message from the middle shifts what
    // the later indexes mean.
    for (std::uint8_t i = 0; i < 3; ++i) e.midi.mappings.push_back(in_row("P", i, MidiTarget::of(MidiTargetKind::Send, i)));
    // Without "b" the list is "a", "c". Mapping 0 is untouched. Mapping 1 has lost its message and
    // is switched off, since its index would now send "c"; its comment keeps the lost name.
    // Mapping 2 goes from 2 to 1.
    me::remove_send(e.p, 1);
    ASSERT_EQ(e.midi.sends.size(), 2u);
    EXPECT_TRUE(e.midi.mappings[0].enabled);
    EXPECT_EQ(e.midi.mappings[0].target.index, 0);
    EXPECT_FALSE(e.midi.mappings[1].enabled);
    EXPECT_NE(e.midi.mappings[1].comment.find("b"), std::string::npos);
    EXPECT_EQ(e.midi.mappings[2].target.index, 1) << "still sends \"c\"";
}

TEST(MidiEditorPhone, NewNumbersCountByClassAcrossPages) {
    auto pages = default_pad_pages();
    EXPECT_EQ(me::next_pad_number(pages, pages[0], PadKind::Pad), 56);
    EXPECT_EQ(me::next_pad_number(pages, pages[1], PadKind::Encoder), 9);
    PadPage mine;
    // The pad sits on channel 1 while the fader uses number 40 on channel 0. The next pad gets 37,
    // so neither the other channel nor the fader's higher number changes the count; a knob gets 1.
    mine.controls.push_back({PadKind::Pad, "", 1, 36});
    mine.controls.push_back({PadKind::Fader, "", 0, 40});
    // The page being edited counts by itself, even when the list of pages is empty.
    EXPECT_EQ(me::next_pad_number({}, mine, PadKind::Pad), 37) << "the channel does not separate numbers";
    EXPECT_EQ(me::next_pad_number({}, mine, PadKind::Knob), 1);
    PadPage full;
    // Takes all 92 numbers from 36 to 127. The call then answers 0 instead of a number past 127.
    for (int n = 36; n <= 127; ++n) full.controls.push_back({PadKind::Pad, "", 0, static_cast<std::uint8_t>(n)});
    EXPECT_EQ(me::next_pad_number({}, full, PadKind::Pad), 0);
    // The copy goes in right behind its original and not at the end, and it gets a numbered name.
    me::duplicate_pad_page(pages, 0);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[1].name, "Pads 2");
    EXPECT_EQ(pages[1].controls, pages[0].controls);
    // Only the path is replaced; the query behind it has to survive.
    EXPECT_EQ(me::pad_address("http://10.0.0.2:8080/?k=abc"), "http://10.0.0.2:8080/pad?k=abc");
}

TEST(MidiTemplates, SavingTakesTheDevicesRowsAndTheMessagesTheySend) {
    MidiSettings midi;
    // The first message goes to the other device, but a mapping of the saved one sends it. The
    // second is used by no mapping and belongs to the device by its port. Either reason is enough
    // to be saved.
    midi.sends = {{"other", "Box", "F0 01 F7", false}, {"mine", "Pad", "F0 02 F7", true}};
    midi.mappings.push_back(in_row("Pad", 1, MidiTarget::of(MidiTargetKind::Send, 0)));
    midi.mappings.push_back(in_row("Box", 2));
    MidiOutMapping o;
    o.port = "Pad";
    midi.outs.push_back(o);
    const auto t = mt::template_of(midi, "Pad", "My pad");
    ASSERT_EQ(t.mappings.size(), 1u);
    ASSERT_EQ(t.sends.size(), 2u);
    EXPECT_EQ(t.sends[0].name, "other");
    // The port is left out, so that loading can put in the device chosen then.
    EXPECT_TRUE(t.sends[0].port.empty());
    // The index now counts within the template's own messages, not within the settings.
    EXPECT_EQ(t.mappings[0].target.index, 0);
    EXPECT_EQ(t.outs.size(), 1u);
    // Each device once, in order; the next check merges in the connected ones without doubling
    // "Box".
    EXPECT_EQ(mt::mapped_devices(midi), (std::vector<std::string>{"Box", "Pad"}));
    EXPECT_EQ(mt::offered_devices({"Zed", "Box"}, midi), (std::vector<std::string>{"Box", "Pad", "Zed"}));
}

TEST(MidiTemplates, LoadingReplacesTheDevicesRowsAndNeverRetargetsAMessage) {
    MidiSettings midi;
    midi.sends = {{"keep", "Dev", "F0 01 F7", false}, {"same", "Dev", "F0 02 F7", false}, {"x", "Dev", "F0 03 F7", false}};
    midi.mappings = {in_row("Dev", 1), in_row("Other", 2), in_row("Dev", 3)};
    mt::MidiTemplate t;
    t.name = "T";
    // "same" exists in the settings at place 1 and "new" does not; messages are matched by name.
    t.sends = {{"same", "", "F0 22 F7", true}, {"new", "", "F0 33 F7", false}};
    ks_formats::midi_templates::TemplateMapping a;
    // The first mapping points at the template's message 1, "new". The second points at 5, past
    // the template's two messages.
    a.target = MidiTarget::of(MidiTargetKind::Send, 1);
    ks_formats::midi_templates::TemplateMapping b;
    b.target = MidiTarget::of(MidiTargetKind::Send, 5);
    t.mappings = {a, b};
    mt::load_template(midi, t, "Dev");
    // Both old rows of the device go, the other device's row stays and moves to the front, and the
    // template's two follow it.
    ASSERT_EQ(midi.mappings.size(), 3u);
    EXPECT_EQ(midi.mappings[0].port, "Other");
    // Three messages plus the new one. Those already there stay, even the ones on this device that
    // the template does not name, because other mappings may refer to their places.
    EXPECT_EQ(midi.sends.size(), 4u);
    EXPECT_EQ(midi.sends[1].hex, "F0 22 F7") << "overwritten in place by name";
    EXPECT_EQ(midi.sends[3].name, "new");
    // Message 1 of the template became message 3 of the settings, so the index is translated; left
    // at 1 it would send "same".
    EXPECT_EQ(midi.mappings[1].target.index, 3);
    EXPECT_TRUE(midi.mappings[1].enabled);
    EXPECT_FALSE(midi.mappings[2].enabled) << "its message is not in the template";
    // The unknown index is kept as it was and not bent to a message that exists; being switched
    // off with a comment, the row sends nothing in the meantime.
    EXPECT_EQ(midi.mappings[2].target.index, 5);
    EXPECT_FALSE(midi.mappings[2].comment.empty());
}

// On JACK a controller's output port is named apart from its input: the
// template takes the outs and messages of the output chosen beside the
// input, keeps its name, and puts them back on the output chosen at the load.
TEST(MidiTemplates, OnJackTheOutputPortIsChosenApartSavedAndLoaded) {
    const std::string in = "Pad:capture";
    const std::string out = "Pad:playback";
    MidiSettings midi;
    midi.mappings.push_back(in_row(in, 1));
    MidiOutMapping lamp;
    lamp.port = out;
    lamp.channel = 3;
    midi.outs.push_back(lamp);
    MidiOutMapping other;
    other.port = "Box:playback";
    midi.outs.push_back(other);
    midi.sends = {{"hello", out, "F0 7E F7", true}};

    // The fourth argument names the output. The mappings are taken by the input's name, the
    // outputs and messages by this one, so the lamp is saved and the row on the other box is not.
    const auto t = mt::template_of(midi, in, "Pad", out);
    EXPECT_EQ(t.device, in);
    EXPECT_EQ(t.out_device, out);
    ASSERT_EQ(t.outs.size(), 1u);
    EXPECT_EQ(t.outs[0].channel, 3);
    ASSERT_EQ(t.sends.size(), 1u);
    EXPECT_EQ(t.sends[0].name, "hello");
    // Without the output only the input's own name is looked at: no lights.
    EXPECT_TRUE(mt::template_of(midi, in, "Pad").outs.empty());
    EXPECT_TRUE(mt::template_of(midi, in, "Pad").out_device.empty());

    // Loaded onto the same controller on another computer, whose ports are
    // numbered apart.
    MidiSettings there;
    // An output already on the chosen port, there to show that loading replaces the outputs by the
    // output's name and not by the input's.
    MidiOutMapping stale;
    stale.port = "Pad 2:playback";
    there.outs.push_back(stale);
    mt::load_template(there, t, "Pad 2:capture", "Pad 2:playback");
    ASSERT_EQ(there.mappings.size(), 1u);
    EXPECT_EQ(there.mappings[0].port, "Pad 2:capture");
    ASSERT_EQ(there.outs.size(), 1u) << "the output's own outs are replaced";
    EXPECT_EQ(there.outs[0].port, "Pad 2:playback");
    EXPECT_EQ(there.outs[0].channel, 3);
    ASSERT_EQ(there.sends.size(), 1u);
    // The saved message carries no port of its own; it gets the chosen output, not the input.
    EXPECT_EQ(there.sends[0].port, "Pad 2:playback");

    // The output guessed for an input.
    const std::vector<std::string> outputs{"Box:playback", "Pad:playback", "Twin:a", "Twin:b", "Same"};
    struct Case {
        std::string device;
        std::string want;
    };
    for (const Case& c : std::vector<Case>{
             {"Same", "Same"},                  // ALSA: one name for both
             {"Pad:capture", "Pad:playback"},   // the one port of the client
             {"Twin:in", ""},                   // two could be it
             {"Gone:capture", ""},              // none of its client
             {"", ""},
         }) {
        // Empty settings leave only the names to go by. The part before the colon has to lead to
        // exactly one output; with two or none the answer is empty.
        EXPECT_EQ(mt::output_of(c.device, outputs, MidiSettings{}), c.want) << c.device;
    }
    // The ports are not listed (no server): the settings' output mappings tell.
    EXPECT_EQ(mt::output_of(in, {}, midi), out);
    // The listed outputs and those of the settings are merged in order, each once; the input's
    // name is not among them.
    EXPECT_EQ(mt::offered_outputs({"Zed"}, midi),
              (std::vector<std::string>{"Box:playback", "Pad:playback", "Zed"}));
}

// A controller whose lights the settings already send to a port of
// another name (a virtual port, a bridge): the output starts on that port,
// found by the outs that send the channel and message of the device's own
// controls, before any guess from the names.
TEST(MidiTemplates, TheOutputStartsOnThePortTheDevicesLightsAlreadyGoTo) {
    const auto out_to = [](std::string port, std::uint8_t channel, OutMessageKind kind, std::uint16_t number) {
        MidiOutMapping o;
        o.port = std::move(port);
        o.channel = channel;
        o.message = {kind, number, {}};
        return o;
    };
    MidiSettings midi;
    // The device has two controls, note 36 on channel 2 and CC 7 on channel 0. Its name alone
    // settles nothing, as two outputs begin with "Twin", so a right answer in these cases must
    // come from the lights.
    MidiMapping pad = in_row("Twin:in", 0);
    pad.control = {MidiControlKind::Note, 36};
    pad.channel = 2;
    midi.mappings.push_back(pad);
    midi.mappings.push_back(in_row("Twin:in", 7));
    // This device also has an output of exactly its own name, which sets the two ways of finding
    // it against each other.
    midi.mappings.push_back(in_row("Ctl", 20));
    const std::vector<std::string> outputs{"Twin:a", "Twin:b", "Ctl", "Lamps"};
    struct Case {
        const char* what;
        std::vector<MidiOutMapping> outs;
        std::string device;
        std::string want;
    };
    for (const Case& c : std::vector<Case>{
             {"the pad's note on its channel", {out_to("Twin:b", 2, OutMessageKind::Note, 36)}, "Twin:in", "Twin:b"},
             {"a port named like no input",
              {out_to("Lamps", 0, OutMessageKind::Cc, 7), out_to("Twin:a", 5, OutMessageKind::Cc, 7)},
              "Twin:in", "Lamps"},
             {"most of its lights win",
              {out_to("Twin:a", 2, OutMessageKind::Note, 36), out_to("Twin:b", 2, OutMessageKind::Note, 36),
               out_to("Twin:b", 0, OutMessageKind::Cc, 7)},
              "Twin:in", "Twin:b"},
             {"as many on two ports: the names are guessed from (two could be it)",
              {out_to("Twin:a", 2, OutMessageKind::Note, 36), out_to("Twin:b", 0, OutMessageKind::Cc, 7)},
              "Twin:in", ""},
             {"another channel is another control", {out_to("Lamps", 3, OutMessageKind::Note, 36)}, "Twin:in", ""},
             {"a note is not a CC of the same number", {out_to("Lamps", 0, OutMessageKind::Note, 7)}, "Twin:in", ""},
             {"a message of bytes lights no control", {out_to("Lamps", 0, OutMessageKind::SysEx, 7)}, "Twin:in", ""},
             {"another device's lights are not this one's", {out_to("Lamps", 0, OutMessageKind::Cc, 20)}, "Twin:in", ""},
             {"its lights before the port of its own name", {out_to("Lamps", 0, OutMessageKind::Cc, 20)}, "Ctl", "Lamps"},
             {"none lit: the port of its own name", {}, "Ctl", "Ctl"},
         }) {
        // The controls stay the same and only the outputs change. An output counts for its port
        // when kind, number and channel all fit a control of the device: in the third case
        // "Twin:b" has two such and "Twin:a" one, so "Twin:b" is chosen; one each is a tie and
        // decides nothing.
        midi.outs = c.outs;
        EXPECT_EQ(mt::output_of(c.device, outputs, midi), c.want) << c.what;
    }
}

TEST(MidiTemplates, TheListingTakesKsmidiFilesSortedByNameAndTheImportedName) {
    ks_test::TempDir dir{"ks-tpl"};
    mt::MidiTemplate t;
    t.mappings.resize(1);
    // The ending counts in either case, so "A.KSMIDI" is listed, while the readable template in
    // the .json file is not.
    for (const auto& [file, name] : std::vector<std::pair<std::string, std::string>>{
             {"b.ksmidi", "beta"}, {"A.KSMIDI", "Alpha"}, {"c.json", "gamma"}}) {
        t.name = name;
        ASSERT_TRUE(ks_formats::midi_templates::write_template(dir.path() / file, t));
    }
    // A file with the right ending that cannot be read is left out and does not spoil the listing;
    // two entries remain.
    std::ofstream(dir.path() / "broken.ksmidi") << "{";
    mt::TemplatesState st;
    // The time is passed in, so the age of the listing can be tested without waiting.
    const auto now = std::chrono::steady_clock::now();
    mt::refresh_listing(st, dir.path(), now);
    ASSERT_TRUE(st.listing);
    ASSERT_EQ(st.listing->entries->size(), 2u);
    EXPECT_EQ((*st.listing->entries)[0].templ.name, "Alpha");
    EXPECT_EQ((*st.listing->entries)[1].templ.name, "beta");
    // The checks below compare this pointer and not the contents: the files do not change, so only
    // a new list shows that they were read again.
    const auto kept = st.listing->entries;
    mt::refresh_listing(st, dir.path(), now + std::chrono::seconds(1));
    EXPECT_EQ(st.listing->entries, kept) << "read again only once 2 s old";
    // Exactly two seconds is old enough, one second is not.
    mt::refresh_listing(st, dir.path(), now + std::chrono::seconds(2));
    EXPECT_NE(st.listing->entries, kept);
    // A name of blanks counts as none, and the file's name without its ending takes its place.
    // Three dots are a name and stay.
    t.name = "  ";
    EXPECT_EQ(mt::settled_name(t, "/x/My Box.ksmidi"), "My Box");
    t.name = "...";
    EXPECT_EQ(mt::settled_name(t, "/x/y.json"), "...");
}

}  // namespace
