// The drum machine's UI side: what each channel plays and how it is
// labelled, the kit, the pattern message and its limits, step edits, the
// copy to the next pattern and the presets.

#include <gtest/gtest.h>

#include "app/machines/drums.hpp"
#include "app/machines/rack_controls.hpp"
#include "common/test_env.hpp"
#include "rack_rig.hpp"

namespace {

namespace km = kestruneplayer::machines;
namespace st = ks_core::settings;
using ks_test::rack::RackRig;
using ks_test::rack::kcmd::SetDrumPattern;
using ks_test::rack::kcmd::SetDrumSound;

// The kit and voice in a row are where the sound must come from. A name that matches no kit voice
// exactly, in case and spacing, falls back to the current kit's voice with the channel's own
// number, here kit 1, voice 7.
TEST(DrumChannels, AKitVoiceNamedExactlyPlaysWhateverTheChannel) {
    struct Row {
        const char* synth;
        std::size_t kit, voice;
        const char* label;
    };
    // The current kit is 1 (808); channel 7.
    const Row rows[] = {
        {"909 SNARE", 2, 1, "909 SNARE"},
        {"LO-FI HAT OP", 4, 8, "LO-FI HAT OP"},
        {"KESTRUNE TOM LO", 0, 4, "KESTRUNE TOM LO"},
        {"909  SNARE", 1, 7, "HAT CL"},  // two spaces
        {"909 snare", 1, 7, "HAT CL"},   // lower case
        {"909", 1, 7, "HAT CL"},         // no space
        {"", 1, 7, "HAT CL"},
        {"TR 909 SNARE", 1, 7, "HAT CL"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.synth);
        // A new rig for each row keeps the messages and labels of one name out of the next.
        RackRig rig;
        rig.settings.rack.drum.kit = 1;
        rig.first_frame();
        km::set_drum_voice(rig.ctx, 7, r.synth);
        const auto sent = rig.port->of<SetDrumSound>();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]->channel, 7u);
        EXPECT_EQ(sent[0]->sample, rig.port->kits[r.kit][r.voice]);
        // A named voice is labelled with its kit, as in "909 SNARE"; the fallback shows the voice
        // alone.
        EXPECT_EQ(rig.state.channel_labels[7], r.label);
    }
}

TEST(DrumChannels, ASampleWinsOverANameAndAKitForgetsBoth) {
    const ks_test::TempDir dir("ks-drum-samples");
    const auto clap = dir.path() / "Clap.wav";
    ASSERT_TRUE(ks_test::rack::sox_tone(clap, 0.1));
    RackRig rig;
    rig.settings.rack.drum.channels.resize(10);
    // Channel 2 has both a sample and a name, so it shows which one wins; channel 5 has only a
    // name.
    rig.settings.rack.drum.channels[2].sample = clap.string();
    rig.settings.rack.drum.channels[2].synth = "909 SNARE";
    rig.settings.rack.drum.channels[5].synth = "808 KICK";
    km::update_rack(rig.ctx, 0.0f);
    // The label comes from the file's name without its extension and is there before the sound has
    // been loaded.
    EXPECT_EQ(rig.state.channel_labels[2], "Clap");
    rig.frame_after_loads();
    std::vector<const SetDrumSound*> two;
    for (const auto* s : rig.port->of<SetDrumSound>())
        if (s->channel == 2) two.push_back(s);
    // Exactly one sound goes out for the channel: the named voice is not sent first to fill the
    // wait for the file.
    ASSERT_EQ(two.size(), 1u);
    ASSERT_TRUE(two[0]->sample);
    EXPECT_EQ(two[0]->sample->frames(), 4800u);
    EXPECT_EQ(rig.state.channel_labels[5], "808 KICK");

    // The sample asked for again, then the kit changed before it came: its
    // answer no longer counts.
    km::apply_drum_channel(rig.ctx, 2);
    // Emptied so that the counts below hold only what the kit change sends and what might come
    // after it.
    rig.port->sent.clear();
    const int changes = rig.services.changes;
    // Kit 9 is past the last one and is held to 4. The change clears each channel's sample and
    // name, then sends every channel the new kit's voice of the same number.
    km::set_kit(rig.ctx, 9);
    EXPECT_EQ(rig.settings.rack.drum.kit, 4u);
    for (const auto& ch : rig.settings.rack.drum.channels) EXPECT_FALSE(ch.sample || ch.synth);
    const auto sent = rig.port->of<SetDrumSound>();
    ASSERT_EQ(sent.size(), 10u);
    for (std::size_t c = 0; c < 10; ++c) EXPECT_EQ(sent[c]->sample, rig.port->kits[4][c]);
    EXPECT_GT(rig.services.changes, changes);
    rig.frame_after_loads();
    // Still ten after the load has finished: a late answer for channel 2 would have been the
    // eleventh and would have put the old clap over the new kit.
    EXPECT_EQ(rig.port->of<SetDrumSound>().size(), 10u);
    EXPECT_TRUE(rig.services.errors.empty());
    EXPECT_EQ(rig.state.channel_labels[2], "CLAP");
}

TEST(DrumPatterns, TheMessageKeepsItsLimits) {
    struct Row {
        std::uint8_t steps, per_beat, repeats;
        std::optional<std::uint8_t> then;
        std::uint8_t want_steps, want_per_beat, want_repeats;
        bool has_then;
    };
    // In the first row 0 steps become 1, 3 per beat becomes 4, 0 repeats become 1, and 45 is
    // dropped because patterns end at 39. In the second, 200 steps are cut to 128 and 20 repeats
    // to 16, while 39 is still a valid pattern to follow.
    const Row rows[] = {
        {0, 3, 0, 45, 1, 4, 1, false}, {200, 8, 20, 39, 128, 8, 16, true},
        {16, 2, 4, std::nullopt, 16, 2, 4, false}, {128, 4, 16, 40, 128, 4, 16, false},
    };
    for (const Row& r : rows) {
        st::PatternSettings p;
        p.steps = r.steps;
        p.per_beat = r.per_beat;
        p.repeats = r.repeats;
        p.then = r.then;
        p.shuffle = 1.7f;
        p.rows = {"0123456789x", "3"};
        const auto m = km::drum_pattern_message(p);
        EXPECT_EQ(m->length, r.want_steps);
        EXPECT_EQ(m->per_beat, r.want_per_beat);
        EXPECT_EQ(m->repeats, r.want_repeats);
        EXPECT_EQ(m->has_then, r.has_then);
        EXPECT_EQ(m->shuffle, 1.0f);
        // Digits above 3 are held to 3, and a character that is no digit counts as 0.
        const std::array<std::uint8_t, 11> levels{0, 1, 2, 3, 3, 3, 3, 3, 3, 3, 0};
        for (std::size_t s = 0; s < levels.size(); ++s) EXPECT_EQ(m->rows[0][s], levels[s]);
        // The second row's text has one character and the third row is not there at all; steps
        // without text are silent.
        EXPECT_EQ(m->rows[1][0], 3);
        EXPECT_EQ(m->rows[2][0], 0);
    }
}

TEST(DrumPatterns, StepPressesToggleAtTheVelocityAndEditsSendThePattern) {
    RackRig rig;
    rig.first_frame();
    const auto press = [&](std::uint8_t row, std::uint8_t step) {
        st::RackCtl c{st::RackCtlKind::Step, row, step};
        km::press_rack_control(rig.ctx, c, true);
    };
    const auto level = [&](std::size_t row, std::size_t step) { return km::drum_step(rig.ctx, row, step); };
    // A press writes the chosen velocity over a different level and clears a step that already has
    // it, so the first press below changes the level and the second removes the step.
    km::press_rack_control(rig.ctx, {st::RackCtlKind::Velocity, 2}, true);
    // Row 0 of pattern 0 holds 3 on step 0 and nothing on step 1.
    press(0, 0);
    EXPECT_EQ(level(0, 0), 2);  // a 3 becomes 2
    press(0, 0);
    EXPECT_EQ(level(0, 0), 0);  // a 2 is cleared
    // A velocity of 0 still writes level 1, so a press on an empty step always sets it.
    km::press_rack_control(rig.ctx, {st::RackCtlKind::Velocity, 0}, true);
    press(3, 5);
    EXPECT_EQ(level(3, 5), 1);
    // The step page moves the sixteen steps; beyond the pattern's length
    // and past the ten rows nothing happens.
    km::press_rack_control(rig.ctx, {st::RackCtlKind::Page, 1}, true);
    // On page 1 the pressed step 5 means 16 + 5 = 21, which lies beyond the pattern until it is
    // made 32 steps long below.
    press(3, 5);
    EXPECT_EQ(level(3, 21), 0);
    km::set_pattern_steps(rig.ctx, 32);
    press(3, 5);
    EXPECT_EQ(level(3, 21), 1);
    press(10, 0);
    EXPECT_EQ(level(10, 16), 0);
    // With every step shown a step counts from the pattern's first, as its
    // lamp does, whatever page was shown before: nothing hidden changes.
    rig.settings.rack.all_steps = true;
    // Page 1 is still selected here. If it counted, this press would land on step 22 instead of 6.
    press(3, 6);
    EXPECT_EQ(level(3, 6), 1);
    EXPECT_EQ(level(3, 22), 0);
    press(3, 25);
    EXPECT_EQ(level(3, 25), 1);
    // Step 32 must be ignored and not wrap round to step 0.
    press(3, 32);  // past the pattern's 32 steps
    EXPECT_EQ(level(3, 0), 0);
    rig.settings.rack.all_steps = false;
    const auto sent = rig.port->of<SetDrumPattern>();
    // Each message carries a whole pattern, so the last one has to show the edits made so far as
    // well as the new length.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back()->index, 0u);
    EXPECT_EQ(sent.back()->pattern->rows[3][21], 1);
    EXPECT_EQ(sent.back()->pattern->length, 32);
    // The stored row keeps all 128 places although the pattern plays 32, so its length can change
    // without touching the steps.
    EXPECT_EQ(rig.settings.rack.drum.patterns[0].rows[3].size(), 128u);
}

TEST(DrumPatterns, CopyToNextWrapsFrom39To0AndSelectsIt) {
    RackRig rig;
    rig.first_frame();
    auto& d = rig.settings.rack.drum;
    // 39 is the last of the 40 patterns, so the next one is 0. The copy takes everything, the
    // pattern to follow included.
    d.pattern = 39;
    d.patterns[39].rows[0] = std::string(128, '2');
    d.patterns[39].steps = 12;
    d.patterns[39].then = 7;
    km::copy_pattern_to_next(rig.ctx);
    EXPECT_EQ(d.pattern, 0u);
    EXPECT_EQ(d.patterns[0], d.patterns[39]);
    // Only the pattern written to is sent; the source has not changed.
    ASSERT_EQ(rig.port->of<SetDrumPattern>().size(), 1u);
    EXPECT_EQ(rig.port->of<SetDrumPattern>()[0]->index, 0u);
    // 0 takes away the 7 that came with the copy, and 90 is held to the last pattern, 39.
    km::set_pattern_then(rig.ctx, 0);
    EXPECT_FALSE(d.patterns[0].then);
    km::set_pattern_then(rig.ctx, 90);
    EXPECT_EQ(d.patterns[0].then, 39);
}

TEST(DrumPresets, StoreAndLoadKeepKitLevelAndChannels) {
    RackRig rig;
    rig.first_frame();
    auto& d = rig.settings.rack.drum;
    d.level = 0.6f;
    d.kit = 3;
    d.channels[1].synth = "808 SNARE";
    d.channels[1].pan = -0.5f;
    // A bank holds eight slots, so bank 2 begins at 2 x 8 = 16, the slot named C1.
    rig.state.drum_preset_bank = 2;
    km::store_drum_preset(rig.ctx);
    EXPECT_EQ(rig.state.drum_preset_slot, 16u);
    ASSERT_TRUE(d.presets.contains("C1"));
    EXPECT_EQ(d.presets["C1"].name, "C1");
    EXPECT_EQ(d.presets["C1"].kit, 3u);

    // A preset stored with level 0 keeps the machine's level.
    st::DrumPreset quiet;
    quiet.name = "C4";
    // Kit 7 does not exist and only three channels are given, so loading must hold the kit to 4
    // and fill the channels up to ten.
    quiet.kit = 7;
    quiet.level = 0.0f;
    quiet.channels.resize(3);
    quiet.channels[0].synth = "909 KICK";
    d.presets["C4"] = quiet;
    rig.port->sent.clear();
    // Slot 19 is 2 x 8 + 3, the fourth of bank 2, hence C4.
    km::press_rack_control(rig.ctx, {st::RackCtlKind::DrumPreset, 19}, true);
    EXPECT_EQ(rig.state.drum_preset_slot, 19u);
    EXPECT_EQ(rig.state.drum_preset_bank, 2);
    EXPECT_EQ(d.level, 0.6f);
    EXPECT_EQ(d.kit, 4u);
    EXPECT_EQ(d.channels.size(), 10u);
    EXPECT_EQ(rig.state.channel_labels[0], "909 KICK");
    // Every channel's sound is sent again, also for the channels the preset left out.
    EXPECT_EQ(rig.port->of<SetDrumSound>().size(), 10u);

    // An empty slot changes nothing but the selected slot.
    const auto before = d;
    km::load_drum_preset(rig.ctx, 30);
    EXPECT_EQ(rig.state.drum_preset_slot, 30u);
    EXPECT_EQ(d, before);

    // Slot names.
    EXPECT_EQ(km::preset_slot_name(0), "A1");
    // 35 is 4 x 8 + 3: the fifth letter and, counted from 1, the fourth slot.
    EXPECT_EQ(km::preset_slot_name(35), "E4");
    EXPECT_EQ(km::preset_slot_name(39), "E8");
}

}  // namespace
