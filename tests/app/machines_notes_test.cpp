// The note machines' patterns and sounds on the UI side: the shape their
// settings are brought to (older sounds upgraded, factory sounds only where
// no sound is), the pattern record and its limits, the actions, random
// patterns, step recording, the sound setter, preset slots and labels.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/machines/note_patterns.hpp"
#include "app/machines/rack_controls.hpp"
#include "app/machines/sound_presets.hpp"
#include "engine/machines/factory.hpp"
#include "engine/machines/sound/layout.hpp"
#include "rack_rig.hpp"

namespace {

namespace km = kestruneplayer::machines;
namespace nm = kestruneplayer::note_machines;
namespace st = ks_core::settings;
namespace layout = ks_engine::machines::sound::layout;
using nm::NoteMachineKey;
using ks_test::rack::RackRig;
using ks_test::rack::kcmd::SetNotePattern;

// Gives a reference into the rig's own settings, so a later action shows through it. The index is
// used unchecked: the machine must have been shaped first, as normalize_machine does when it
// brings a selection of 57 down to 39. Call it anew after an action that may select another
// pattern.
const st::NotePatternSettings& current(RackRig& rig, NoteMachineKey m) {
    const auto& s = nm::machine_settings(rig.settings.rack, m);
    return s.patterns[s.pattern];
}

// Shapes settings from both ends: a record with nothing in it, which must be filled up, and one
// with too many patterns and a selection beyond them, which must be cut down without losing the
// values it did hold.
TEST(NoteMachineShape, PatternsStepsAndValues) {
    for (const NoteMachineKey m : {NoteMachineKey::Bass, NoteMachineKey::Synth, NoteMachineKey::Seq}) {
        st::NoteMachineSettings s;
        nm::normalize_machine(s, m);
        ASSERT_EQ(s.patterns.size(), 40u);
        const auto defaults = nm::default_patterns(m);
        EXPECT_EQ(s.patterns[0], defaults[0]);
        EXPECT_EQ(s.patterns[1], defaults[1]);
        for (std::size_t p = 2; p < 40; ++p) {
            EXPECT_TRUE(s.patterns[p].poly.empty());
            EXPECT_EQ(s.patterns[p].notes.size(), 64u);
        }
        // The cast carries the app's key over to the engine's key by number, so both must number
        // the machines alike. Otherwise one machine would be measured against another's layout.
        EXPECT_EQ(s.knobs.size(), layout::default_values(static_cast<ks_engine::machines::NoteMachineKey>(m)).size());
        // 4 is the number of the current sound format. Settings that held no sound come out marked
        // with it, so the next shaping has nothing to upgrade.
        EXPECT_EQ(s.sound, 4u);
    }
    st::NoteMachineSettings many;
    many.patterns.resize(45);
    many.patterns[0].notes.resize(10);
    many.pattern = 57;
    // Marked as current, so the one knob given is kept as it is and the missing ones after it are
    // filled in from the defaults.
    many.sound = 4;
    many.knobs = {0.25f};
    nm::normalize_machine(many, NoteMachineKey::Bass);
    EXPECT_EQ(many.patterns.size(), 40u);
    EXPECT_EQ(many.patterns[0].notes.size(), 64u);
    // Step 10 is the first one added to a pattern that held steps 0 to 9, so it must equal a step
    // made from nothing.
    EXPECT_EQ(many.patterns[0].notes[10], st::NoteStepSettings{});
    EXPECT_EQ(many.pattern, 39u);
    EXPECT_EQ(many.knobs[0], 0.25f);
    EXPECT_EQ(many.knobs[1], layout::default_params(true)[1]);
}

// A step written as a chord becomes one poly note for each of its keys. Whether a pattern still
// needs this is told by its poly list: if that holds anything, the pattern counts as converted and
// its steps stay as they are.
TEST(NoteMachineShape, TheSynthsOldChordStepsBecomePolyNotesOnce) {
    st::NoteMachineSettings s;
    s.sound = 4;
    st::NotePatternSettings p;
    p.steps = 4;
    p.notes.resize(64);
    // The fields are note, on, accent, slide, chord, length and velocity. A major chord on 60
    // gives 60, 64 and 67, each keeping the length of 2.
    p.notes[0] = {60, true, true, false, 1, 2, 100};   // MAJ, accent
    p.notes[2] = {120, true, false, false, 11, 0, 100};  // OCT, clamped
    p.notes[6] = {50, true, false, false, 0, 1, 100};  // past the pattern's steps
    st::NotePatternSettings kept = p;
    // A single poly note is enough to mark this copy as converted, though its steps are still
    // switched on.
    kept.poly = {{3, 70, 1, 90}};
    s.patterns = {p, kept};
    nm::normalize_machine(s, NoteMachineKey::Synth);
    const auto& poly = s.patterns[0].poly;
    ASSERT_EQ(poly.size(), 5u);
    // Poly notes hold step, note, length and velocity. The velocity comes from the accent, not
    // from the stored 100: 120 for an accented step, 92 for a plain one.
    EXPECT_EQ(poly[0], (st::PolyNoteSettings{0, 60, 2, 120}));
    EXPECT_EQ(poly[1], (st::PolyNoteSettings{0, 64, 2, 120}));
    EXPECT_EQ(poly[2], (st::PolyNoteSettings{0, 67, 2, 120}));
    EXPECT_EQ(poly[3], (st::PolyNoteSettings{2, 120, 1, 92}));
    // The octave above 120 would be 132, which is held to 127, the highest note. The stored length
    // of 0 has become 1.
    EXPECT_EQ(poly[4], (st::PolyNoteSettings{2, 127, 1, 92}));
    // Step 6 lay past the four steps of the pattern and gave no poly note, yet it is switched off
    // with the rest.
    EXPECT_TRUE(std::none_of(s.patterns[0].notes.begin(), s.patterns[0].notes.end(),
                             [](const auto& n) { return n.on; }));
    // Already converted: left alone, and a second shaping changes nothing.
    EXPECT_EQ(s.patterns[1].poly.size(), 1u);
    EXPECT_TRUE(s.patterns[1].notes[0].on);
    const auto once = s;
    nm::normalize_machine(s, NoteMachineKey::Synth);
    EXPECT_EQ(s, once);
}

// An older sound format: the stored presets are upgraded one by one; the
// factory sounds fill only the slots that hold no sound.
TEST(NoteMachineShape, AnOldSoundKeepsTheUsersPresets) {
    st::NoteMachineSettings s;
    s.sound = 3;
    // 200 equal values, so that a value put in among them by the upgrade stands out.
    s.presets["A2"] = std::vector<float>(200, 0.5f);
    s.presets["B1"] = std::vector<float>(3, 0.25f);
    s.preset_meta["A2"].name = "MINE";
    nm::normalize_machine(s, NoteMachineKey::Bass);  // no current values
    EXPECT_EQ(s.sound, 4u);
    ASSERT_EQ(s.presets["A2"].size(), 201u);
    // 200 values become 201: the new one, 0, stands at index 187 and the old values go on from
    // 188.
    EXPECT_EQ(s.presets["A2"][187], 0.0f);
    EXPECT_EQ(s.presets["A2"][188], 0.5f);
    EXPECT_EQ(s.preset_meta["A2"].name, "MINE");
    // A list too short to reach index 187 is upgraded as well and grows by one, from 3 to 4.
    EXPECT_EQ(s.presets["B1"].size(), 4u);
    const auto& factory = ks_engine::machines::factory::bass_sounds();
    // Slots are numbered through the banks, eight to a bank: A1 is 0, A3 is 2, B1 is 8. A slot
    // takes the factory sound of its own number, so the second sound is passed over here because
    // A2 was taken.
    EXPECT_EQ(s.presets["A1"], factory[0].values);
    EXPECT_EQ(s.preset_meta["A1"].name, factory[0].name);
    EXPECT_EQ(s.presets["A3"], factory[2].values);
    EXPECT_EQ(s.presets.size(), 40u);
    EXPECT_EQ(s.knobs, layout::default_params(true));
    // A v2 sound is refused: its presets empty, the sound from the defaults.
    st::NoteMachineSettings old;
    old.sound = 2;
    old.knobs = std::vector<float>(190, 0.1f);
    old.meta.name = "OLD";
    old.presets["A1"] = std::vector<float>(190, 0.1f);
    nm::normalize_machine(old, NoteMachineKey::Synth);
    // The refused preset leaves its slot empty and does not get the factory's first sound. A2,
    // which had no entry at all, does get the second one.
    EXPECT_TRUE(old.presets["A1"].empty());
    EXPECT_TRUE(old.meta.name.empty());
    EXPECT_EQ(old.sound, 4u);
    EXPECT_EQ(old.presets["A2"], ks_engine::machines::factory::synth_sounds()[1].values);
}

// Builds the record sent to the engine from settings that break each limit, first mostly at the
// low end, then at the high end. The settings are not shaped beforehand, so the limits must hold
// in note_pattern_message itself.
TEST(NotePatternRecord, ClampsAndLimits) {
    st::NotePatternSettings p;
    p.steps = 0;
    p.per_beat = 3;
    p.repeats = 0;
    // Patterns run from 0 to 39, so 40 names none and the record says there is no following
    // pattern. 39, tried further down, is accepted.
    p.then = 40;
    p.notes.resize(70);
    p.notes[1] = {200, true, false, false, 3, 0, 0};
    p.notes[2] = {10, true, false, false, 0, 99, 200};
    // More notes than the 256 a record holds. The first lies on step 70, past the last step there
    // is, and all have length and velocity 0.
    for (int i = 0; i < 300; ++i)
        p.poly.push_back({static_cast<std::uint8_t>(i == 0 ? 70 : 1), static_cast<std::uint8_t>(i % 128), 0, 0});
    auto m = nm::note_pattern_message(p);
    EXPECT_EQ(m->length, 1);
    EXPECT_EQ(m->per_beat, 4);
    EXPECT_EQ(m->repeats, 1);
    EXPECT_FALSE(m->has_then);
    EXPECT_EQ(m->poly_count, 256u);
    // The step is held to 63, the last of the 64, and not to the length of the pattern, which is 1
    // here.
    EXPECT_EQ(m->poly[0].step, 63);
    EXPECT_EQ(m->poly[0].length, 1);
    EXPECT_EQ(m->poly[0].velocity, 1);
    EXPECT_EQ(m->steps[1].note, 127);
    EXPECT_EQ(m->steps[1].length, 1);
    EXPECT_EQ(m->steps[1].velocity, 1);
    EXPECT_EQ(m->steps[2].length, 64);
    EXPECT_EQ(m->steps[2].velocity, 127);
    p.then = 39;
    p.per_beat = 1;
    p.steps = 100;
    p.repeats = 30;
    m = nm::note_pattern_message(p);
    EXPECT_TRUE(m->has_then);
    EXPECT_EQ(m->per_beat, 1);
    EXPECT_EQ(m->length, 64);
    EXPECT_EQ(m->repeats, 16);
}

// Runs the actions one after another on the same rig, so each part starts from what the one before
// left behind. The expected notes further down depend on that order.
TEST(NoteActions, ShiftTransposeClearCopyAndPages) {
    RackRig rig;
    rig.first_frame();
    auto& bass = rig.settings.rack.bass;
    // Pattern 0 of the bass: 16 steps, step 15 note 50 with slide.
    nm::apply_note_action(rig.ctx, NoteMachineKey::Bass, st::NoteCtlKind::ShiftRight, 0);
    // The shift turns the pattern's 16 steps and not all 64: step 15 comes round to step 0, and
    // step 16 stays off.
    EXPECT_EQ(current(rig, NoteMachineKey::Bass).notes[0].note, 50);
    EXPECT_TRUE(current(rig, NoteMachineKey::Bass).notes[0].slide);
    EXPECT_EQ(current(rig, NoteMachineKey::Bass).notes[1].note, 45);
    EXPECT_FALSE(current(rig, NoteMachineKey::Bass).notes[16].on);
    nm::apply_note_action(rig.ctx, NoteMachineKey::Bass, st::NoteCtlKind::ShiftLeft, 0);
    EXPECT_EQ(current(rig, NoteMachineKey::Bass).notes, nm::default_patterns(NoteMachineKey::Bass)[0].notes);
    // One note at each end of the range, 0 and 127, to show that transposing stops there and does
    // not wrap.
    bass.patterns[0].notes[3].note = 0;
    bass.patterns[0].notes[4].note = 127;
    nm::apply_note_action(rig.ctx, NoteMachineKey::Bass, st::NoteCtlKind::TransposeDown, 0);
    EXPECT_EQ(bass.patterns[0].notes[3].note, 0);
    nm::apply_note_action(rig.ctx, NoteMachineKey::Bass, st::NoteCtlKind::TransposeUp, 0);
    nm::apply_note_action(rig.ctx, NoteMachineKey::Bass, st::NoteCtlKind::TransposeUp, 0);
    // 127 went down to 126, the first step up brought it back, and the second met the limit.
    EXPECT_EQ(bass.patterns[0].notes[4].note, 127);
    nm::apply_note_action(rig.ctx, NoteMachineKey::Bass, st::NoteCtlKind::Clear, 0);
    EXPECT_TRUE(std::none_of(bass.patterns[0].notes.begin(), bass.patterns[0].notes.end(),
                             [](const auto& n) { return n.on; }));
    // The step began at 50 and went down once and up twice: 49, 50, 51.
    EXPECT_EQ(bass.patterns[0].notes[15].note, 51);  // the notes are kept
    bass.pattern = 39;
    // An unusual length, so the copy can be told from the pattern it replaces and recognised again
    // in the record sent.
    bass.patterns[39].steps = 9;
    nm::apply_note_action(rig.ctx, NoteMachineKey::Bass, st::NoteCtlKind::CopyNext, 0);
    // After the last pattern, 39, the next is 0. The copy becomes the selected pattern, and the
    // last record sent is for it.
    EXPECT_EQ(bass.pattern, 0u);
    EXPECT_EQ(bass.patterns[0], bass.patterns[39]);
    const auto sent = rig.port->of<SetNotePattern>();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back()->machine, 0);
    EXPECT_EQ(sent.back()->index, 0u);
    EXPECT_EQ(sent.back()->pattern->length, 9);
    nm::apply_note_action(rig.ctx, NoteMachineKey::Bass, st::NoteCtlKind::PatternBank, 2);
    // Banks hold eight patterns, so bank 2 begins at 2 x 8 = 16.
    EXPECT_EQ(bass.pattern, 16u);
    nm::apply_note_action(rig.ctx, NoteMachineKey::Bass, st::NoteCtlKind::Page, 9);
    EXPECT_EQ(rig.state.notes[0].step_page, 3);
    bass.pattern = 0;
    // A step count 0 plays and shifts as one step.
    bass.patterns[0].steps = 0;
    bass.patterns[0].notes[0].note = 33;
    // A shift by 5 within a single step comes back to where it began.
    nm::shift_pattern(rig.ctx, NoteMachineKey::Bass, 5);
    EXPECT_EQ(bass.patterns[0].notes[0].note, 33);
    EXPECT_EQ(rig.port->of<SetNotePattern>().back()->pattern->length, 1);
    // The mapped bends hold while pressed.
    st::RackCtl bend{st::RackCtlKind::Notes};
    bend.machine = NoteMachineKey::Synth;
    bend.note = {st::NoteCtlKind::BendUp, 0};
    km::press_rack_control(rig.ctx, bend, true);
    EXPECT_EQ(rig.state.notes[1].bend[0], 1);
    km::press_rack_control(rig.ctx, bend, false);
    EXPECT_EQ(rig.state.notes[1].bend[0], 0);
}

// A stored pattern without its steps, shifted before the rack's first
// update has filled them in: the steps are filled in, nothing divides by
// their count of none.
TEST(NoteActions, AStoredPatternWithoutStepsShiftsBeforeTheFirstUpdate) {
    // There is no first_frame here, on purpose: the settings must reach shift_pattern just as they
    // were stored.
    RackRig rig;
    auto& bass = nm::machine_settings(rig.settings.rack, NoteMachineKey::Bass);
    bass.patterns.resize(1);
    bass.pattern = 0;
    bass.patterns[0].steps = 16;
    bass.patterns[0].notes.clear();
    bass.patterns[0].poly = {{3, 60, 1, 100}};
    nm::shift_pattern(rig.ctx, NoteMachineKey::Bass, 2);
    EXPECT_EQ(bass.patterns[0].notes.size(), 64u);
    ASSERT_EQ(bass.patterns[0].poly.size(), 1u);
    // Poly notes move along with the steps: 3 + 2 = 5, still within the 16.
    EXPECT_EQ(bass.patterns[0].poly[0].step, 5);
}

TEST(NoteRandom, AFixedSeedGivesTheSamePatternInTheScale) {
    // Each draw gets a rig of its own, so the seed and the settings made here decide the result.
    // The pattern is returned by value, since the rig ends with the call.
    const auto draw = [](NoteMachineKey m, std::uint8_t steps, std::uint64_t seed) {
        RackRig rig;
        rig.first_frame();
        auto& s = nm::machine_settings(rig.settings.rack, m);
        s.scale = 1;  // MAJOR
        s.scale_root = 2;
        s.patterns[0].steps = steps;
        nm::random_pattern(rig.ctx, m, seed);
        return s.patterns[0];
    };
    const auto a = draw(NoteMachineKey::Bass, 8, 99);
    EXPECT_EQ(a, draw(NoteMachineKey::Bass, 8, 99));
    EXPECT_NE(a, draw(NoteMachineKey::Bass, 8, 100));
    const std::set<int> major{0, 2, 4, 5, 7, 9, 11};
    for (std::size_t i = 0; i < 64; ++i) {
        const auto& n = a.notes[i];
        if (i >= 8) {
            EXPECT_FALSE(n.on) << i;
            continue;
        }
        EXPECT_EQ(n.vel, 100);
        EXPECT_EQ(n.len, 1);
        // Taking off the root, 2, leaves the distance within the scale: 42 gives 40, and 40 % 12
        // is 4, the major third. Steps that are off are checked too, as they also get a note.
        EXPECT_TRUE(major.contains((n.note - 2) % 12)) << int(n.note);
        // From 38 to 61, which is two octaves counted from the root without the closing one.
        EXPECT_TRUE(n.note >= 38 && n.note <= 38 + 12 + 11);
        if (!n.on) {
            EXPECT_FALSE(n.accent || n.slide);
        }
    }
    const auto seq = draw(NoteMachineKey::Seq, 16, 5);
    for (std::size_t i = 0; i < 16; ++i) EXPECT_TRUE(seq.notes[i].vel >= 60 && seq.notes[i].vel <= 126);
    // One seed could pass by luck, so the synth is drawn with 39. Its notes go to the poly list
    // and its plain steps stay off.
    for (std::uint64_t seed = 1; seed < 40; ++seed) {
        const auto synth = draw(NoteMachineKey::Synth, 16, seed);
        EXPECT_TRUE(std::none_of(synth.notes.begin(), synth.notes.end(), [](const auto& n) { return n.on; }));
        EXPECT_FALSE(synth.poly.empty());
        for (const auto& n : synth.poly) {
            EXPECT_LT(n.step, 16);
            EXPECT_GE(n.vel, 88);
            EXPECT_LE(n.vel, 117);
        }
    }
}

// The bass moves its cursor on each key press, while the synth waits until the last held key is
// released, so that keys held together land on one step.
TEST(NoteRecording, StepsChordsAccentsAndTheWrap) {
    RackRig rig;
    rig.first_frame();
    auto& bass = rig.settings.rack.bass;
    // Three steps, so that three recorded notes starting at step 1 go round the end: 1, 2, then 0.
    bass.patterns[0].steps = 3;
    nm::record_note(rig.ctx, NoteMachineKey::Bass, 40, 100);  // not armed
    EXPECT_EQ(bass.patterns[0].notes[0].note, 45);
    rig.state.notes[0].record_cursor = 1;
    // 110 is the lowest velocity that sets an accent; 109 below does not.
    nm::record_note(rig.ctx, NoteMachineKey::Bass, 40, 110);
    nm::record_note(rig.ctx, NoteMachineKey::Bass, 40, 0);  // a release does nothing
    nm::record_note(rig.ctx, NoteMachineKey::Bass, 41, 109);
    nm::record_note(rig.ctx, NoteMachineKey::Bass, 42, 90);
    const auto& n = bass.patterns[0].notes;
    EXPECT_EQ(n[1].note, 40);
    EXPECT_TRUE(n[1].accent);
    EXPECT_EQ(n[2].note, 41);
    EXPECT_FALSE(n[2].accent);
    EXPECT_EQ(n[0].note, 42);  // past the last step: back to step 0
    EXPECT_EQ(rig.state.notes[0].record_cursor, 1u);

    // Three keys held together: one chord on one step, then the next step.
    auto& synth = rig.settings.rack.synth;
    synth.patterns[0].poly.clear();
    rig.state.notes[1].record_cursor = 5;
    nm::record_note(rig.ctx, NoteMachineKey::Synth, 60, 90);
    nm::record_note(rig.ctx, NoteMachineKey::Synth, 64, 91);
    nm::record_note(rig.ctx, NoteMachineKey::Synth, 67, 92);
    nm::record_note(rig.ctx, NoteMachineKey::Synth, 60, 0);
    nm::record_note(rig.ctx, NoteMachineKey::Synth, 64, 0);
    // Two of the three keys are up, but 67 is still held, so the cursor has not moved.
    EXPECT_EQ(rig.state.notes[1].record_cursor, 5u);
    nm::record_note(rig.ctx, NoteMachineKey::Synth, 67, 0);
    EXPECT_EQ(rig.state.notes[1].record_cursor, 6u);
    ASSERT_EQ(synth.patterns[0].poly.size(), 3u);
    for (const auto& p : synth.patterns[0].poly) EXPECT_EQ(p.step, 5);
    // The same key again on that step replaces it.
    rig.state.notes[1].record_cursor = 5;
    nm::record_note(rig.ctx, NoteMachineKey::Synth, 64, 120);
    EXPECT_EQ(synth.patterns[0].poly.size(), 3u);
    // The old 64 was the second of three notes. It is taken out and the new one added at the end,
    // so the count stays at 3.
    EXPECT_EQ(synth.patterns[0].poly.back().vel, 120);
}

TEST(SoundSetter, ClampsAndRoundsByTheLayout) {
    RackRig rig;
    rig.first_frame();
    // Sets a value and reads back what was stored, which shows the clamping and rounding of the
    // setter and not the value passed in.
    const auto set = [&](NoteMachineKey m, std::size_t i, float v) {
        km::set_sound_param(rig.ctx, m, i, v);
        return nm::machine_settings(rig.settings.rack, m).knobs[i];
    };
    EXPECT_EQ(set(NoteMachineKey::Synth, layout::param("F1 TYPE"), 2.6f), 3.0f);  // a choice
    EXPECT_EQ(set(NoteMachineKey::Synth, layout::param("F1 TYPE"), 99.0f), 9.0f);
    EXPECT_EQ(set(NoteMachineKey::Synth, 190, 5.0f), 5.0f);  // a routing: as given
    EXPECT_EQ(set(NoteMachineKey::Seq, 0, 2.0f), 1.0f);      // GATE 0.05-1
    EXPECT_FLOAT_EQ(set(NoteMachineKey::Seq, 0, 0.333f), 0.333f);
    EXPECT_EQ(set(NoteMachineKey::Seq, 1, -3.4f), -3.0f);    // OCTAVE
    EXPECT_EQ(set(NoteMachineKey::Seq, 2, 7.6f), 8.0f);      // OUT CH
    // A range of 0 to 3 without labels is not rounded.
    const auto entries = layout::entries(ks_engine::machines::NoteMachineKey::Synth);
    // Looks for the first value with this range and no labels. Rounding would turn 1.4 into 1.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].choices.empty() && entries[i].min == 0.0f && entries[i].max == 3.0f) {
            EXPECT_FLOAT_EQ(set(NoteMachineKey::Synth, i, 1.4f), 1.4f) << entries[i].name;
            break;
        }
    const int changes = rig.services.changes;
    km::set_sound_param(rig.ctx, NoteMachineKey::Seq, 9, 1.0f);  // no such value
    // The Seq holds three values, 0 to 2. Index 9 stores nothing and does not grow the list, but
    // the call is still counted as a change.
    EXPECT_EQ(rig.services.changes, changes + 1);
    EXPECT_EQ(rig.settings.rack.seq.knobs.size(), 3u);
}

// Follows the name shown for a sound, then the slots. With no name stored, the name is found by
// comparing values: the defaults give INIT, a factory sound its own name, anything else EDITED.
TEST(SoundPresets, SlotsStepWrapStoreAndLabels) {
    RackRig rig;
    rig.first_frame();
    auto& synth = rig.settings.rack.synth;
    synth.presets.clear();
    synth.preset_meta.clear();
    synth.knobs = layout::default_params(false);
    EXPECT_EQ(nm::current_sound_name(rig.ctx, NoteMachineKey::Synth), "INIT");
    km::set_sound_param(rig.ctx, NoteMachineKey::Synth, layout::param("F1 CUT"), 0.123f);
    EXPECT_EQ(nm::current_sound_name(rig.ctx, NoteMachineKey::Synth), "EDITED");
    const auto& warm = ks_engine::machines::factory::synth_sounds()[3];
    // The values are put in directly, without loading the preset, so no name comes with them and
    // the match must be found from the values.
    synth.knobs = warm.values;
    EXPECT_EQ(nm::current_sound_name(rig.ctx, NoteMachineKey::Synth), warm.name);
    EXPECT_EQ(nm::current_sound_name(rig.ctx, NoteMachineKey::Seq), "EDITED");
    // A fresh bass is at its defaults, not edited.
    RackRig fresh;
    fresh.first_frame();
    EXPECT_EQ(nm::current_sound_name(fresh.ctx, NoteMachineKey::Bass), "INIT");
    km::set_sound_param(fresh.ctx, NoteMachineKey::Bass, layout::param("F1 CUT"), 0.123f);
    EXPECT_EQ(nm::current_sound_name(fresh.ctx, NoteMachineKey::Bass), "EDITED");

    // STORE with no slot and bank page 2 goes to C1; a change marks the name.
    km::load_sound_preset(rig.ctx, NoteMachineKey::Synth, warm);
    EXPECT_EQ(synth.meta.name, warm.name);
    rig.state.notes[1].preset_bank = 2;
    nm::store_preset(rig.ctx, NoteMachineKey::Synth);
    // The first slot of bank 2 is 2 x 8 = 16, and it becomes the current slot.
    EXPECT_EQ(rig.state.notes[1].preset_slot, 16u);
    EXPECT_TRUE(nm::preset_slot_filled(rig.ctx, NoteMachineKey::Synth, 16));
    EXPECT_EQ(nm::current_sound_name(rig.ctx, NoteMachineKey::Synth), warm.name);
    km::set_sound_param(rig.ctx, NoteMachineKey::Synth, layout::param("F1 CUT"), 0.9f);
    EXPECT_EQ(nm::current_sound_name(rig.ctx, NoteMachineKey::Synth), warm.name + " *");
    // Slot 16 is current now, so this overwrites it. The sound equals its stored preset again and
    // the star goes.
    nm::store_preset(rig.ctx, NoteMachineKey::Synth);
    EXPECT_EQ(nm::current_sound_name(rig.ctx, NoteMachineKey::Synth), warm.name);

    // Stepping through A2, B5 and E8.
    synth.presets.clear();
    for (const char* name : {"A2", "B5", "E8"}) synth.presets[name] = layout::default_params(false);
    // One value that differs, to prove that stepping loads the sound and does not merely move the
    // slot number. E8 is slot 4 x 8 + 7 = 39.
    synth.presets["E8"][10] = 0.75f;
    rig.state.notes[1].preset_slot = 12;  // B5
    nm::step_preset(rig.ctx, NoteMachineKey::Synth, 1);
    EXPECT_EQ(rig.state.notes[1].preset_slot, 39u);
    EXPECT_EQ(rig.state.notes[1].preset_bank, 4);
    EXPECT_EQ(synth.knobs[10], 0.75f);
    // E8 was stored without a name, so the name of the sound before it must not remain.
    EXPECT_TRUE(synth.meta.name.empty());
    nm::step_preset(rig.ctx, NoteMachineKey::Synth, 1);
    EXPECT_EQ(rig.state.notes[1].preset_slot, 1u);
    nm::step_preset(rig.ctx, NoteMachineKey::Synth, -1);
    EXPECT_EQ(rig.state.notes[1].preset_slot, 39u);
    rig.state.notes[1].preset_slot = 20;  // not filled
    nm::step_preset(rig.ctx, NoteMachineKey::Synth, -1);
    // From an unfilled slot, stepping back does not search for the nearest filled one below, B5 at
    // 12. It lands on the first filled slot, A2.
    EXPECT_EQ(rig.state.notes[1].preset_slot, 1u);
    // An empty slot becomes current; the sound stays.
    const auto knobs = synth.knobs;
    nm::load_preset_slot(rig.ctx, NoteMachineKey::Synth, 30);
    EXPECT_EQ(rig.state.notes[1].preset_slot, 30u);
    EXPECT_EQ(synth.knobs, knobs);
}

}  // namespace
