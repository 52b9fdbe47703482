// The rack's frame step on the UI thread: the first frame's shaping of the
// settings (patterns, rows, the looper's layout with its mappings), the
// hand-over and the full send; each frame's values in the shared block, the
// follow-on reports and lights; loads applied only while still wanted; and
// what the command ring refuses sent again the next frame.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "app/machines/drums.hpp"
#include "app/machines/looper.hpp"
#include "app/machines/rack_setup.hpp"
#include "common/memory_limit.hpp"
#include "common/test_env.hpp"
#include "core/audio_wake.hpp"
#include "engine/machines/shared.hpp"
#include "rack_rig.hpp"

namespace {

namespace fs = std::filesystem;
namespace km = kestruneplayer::machines;
namespace st = ks_core::settings;
namespace cell = ks_engine::machines::cell;
using ks_test::rack::RackRig;
using ks_test::rack::kcmd::SetDrumPattern;
using ks_test::rack::kcmd::SetDrumSound;
using ks_test::rack::kcmd::SetLoopSlot;
using ks_test::rack::kcmd::SetNotePattern;
using ks_test::rack::kcmd::LaunchSlot;
using ks_test::rack::kcmd::StopColumn;
using ks_test::rack::kcmd::TriggerDrum;

st::LoopSlotSettings loop(int i) {
    st::LoopSlotSettings s;
    s.path = "/loops/" + std::to_string(i) + ".wav";
    return s;
}

std::string zeros(std::size_t n) { return std::string(n, '0'); }

TEST(RackSetup, PatternsAndRowsComeToFortyOfTenRowsOf128Digits) {
    {
        st::RackSettings rack;
        std::vector<st::MidiMapping> mappings;
        km::normalize_rack(rack, mappings);
        ASSERT_EQ(rack.drum.patterns.size(), 40u);
        ASSERT_EQ(rack.drum.channels.size(), 10u);
        const auto& first = rack.drum.patterns[0].rows;
        EXPECT_EQ(first[0], km::pattern_row({{0, 3}, {4, 3}, {8, 3}, {12, 3}}));
        EXPECT_EQ(first[7].substr(0, 16), "0020002000200020");
        const auto& second = rack.drum.patterns[1].rows;
        EXPECT_EQ(second[0].substr(0, 16), "3000300030103000");
        EXPECT_EQ(second[2].substr(0, 16), "0000200000003000");
        EXPECT_EQ(second[7].substr(0, 16), "1212121212121212");
        EXPECT_EQ(second[8].substr(0, 16), "0000000000000020");
        EXPECT_EQ(second[1], first[1]);
        for (std::size_t p = 2; p < 40; ++p)
            for (const auto& row : rack.drum.patterns[p].rows) EXPECT_EQ(row, zeros(128));
        const auto& ch = rack.drum.channels[9];
        EXPECT_EQ(ch.level, 0.8f);
        EXPECT_EQ(ch.decay, 1.0f);
        EXPECT_FALSE(ch.sample || ch.synth);
    }
    {
        st::RackSettings rack;
        rack.drum.patterns.resize(45);
        rack.drum.patterns[44].steps = 7;
        rack.drum.patterns[0].rows = {"1x2", std::string(200, '1')};
        rack.drum.pattern = 57;
        std::vector<st::MidiMapping> mappings;
        km::normalize_rack(rack, mappings);
        EXPECT_EQ(rack.drum.patterns.size(), 40u);
        EXPECT_EQ(rack.drum.patterns[0].rows.size(), 10u);
        EXPECT_EQ(rack.drum.patterns[0].rows[0], "12" + zeros(126));
        EXPECT_EQ(rack.drum.patterns[0].rows[1], std::string(128, '1'));
        EXPECT_EQ(rack.drum.patterns[0].rows[2], zeros(128));
        EXPECT_EQ(rack.drum.pattern, 39u);
    }
}

TEST(RackSetup, TheLooperMovesToRowsOfEightWithItsPresetsAndMappings) {
    st::RackSettings rack;
    rack.looper.cols = 4;
    for (int i = 0; i < 12; ++i) rack.looper.slots.push_back(loop(i));
    rack.looper.presets["A1"].slots = {loop(0), loop(1), loop(2), loop(3), loop(4), loop(5)};
    st::MidiMapping to_slot;
    to_slot.target = st::MidiTarget::rack({st::RackCtlKind::Slot, 5});
    st::MidiMapping other;
    other.target = st::MidiTarget::rack({st::RackCtlKind::Pad, 5});
    std::vector<st::MidiMapping> mappings{to_slot, other};
    km::normalize_rack(rack, mappings);
    EXPECT_EQ(rack.looper.cols, 8u);
    ASSERT_EQ(rack.looper.slots.size(), 32u);
    EXPECT_EQ(rack.looper.slots[9].path, "/loops/5.wav");   // page 1, column 1
    EXPECT_EQ(rack.looper.slots[19].path, "/loops/11.wav");  // page 2, column 3
    EXPECT_FALSE(rack.looper.slots[4].path);
    EXPECT_EQ(rack.looper.presets["A1"].slots[9].path, "/loops/5.wav");
    EXPECT_EQ(mappings[0].target.rack_ctl.value, 9);
    EXPECT_EQ(mappings[1].target.rack_ctl.value, 5);  // a pad is no slot
    EXPECT_EQ(rack.looper.col_level, std::vector<float>(8, 0.8f));
    EXPECT_EQ(rack.looper.col_mute, std::vector<bool>(8, false));
    EXPECT_EQ(rack.looper.col_solo, std::vector<bool>(8, false));

    // No column count: one column a row, so slots 0-3 go to the first
    // column of the four pages, and the loops after them are not lost but
    // take the first free places.
    st::RackSettings narrow;
    narrow.looper.cols = 0;
    for (int i = 0; i < 6; ++i) narrow.looper.slots.push_back(loop(i));
    std::vector<st::MidiMapping> none;
    km::normalize_rack(narrow, none);
    EXPECT_EQ(narrow.looper.slots[0].path, "/loops/0.wav");
    EXPECT_EQ(narrow.looper.slots[8].path, "/loops/1.wav");
    EXPECT_EQ(narrow.looper.slots[16].path, "/loops/2.wav");
    EXPECT_EQ(narrow.looper.slots[24].path, "/loops/3.wav");
    EXPECT_EQ(narrow.looper.slots[1].path, "/loops/4.wav");
    EXPECT_EQ(narrow.looper.slots[2].path, "/loops/5.wav");
    EXPECT_EQ(narrow.looper.slots.size(), 32u);
}

TEST(RackUpdate, TheFirstFrameHandsTheRackOnAndSendsEverythingOnce) {
    RackRig rig;
    km::update_rack(rig.ctx, 0.0f);
    EXPECT_TRUE(rig.state.ready);
    // Ten channels (their kit voices), forty drum patterns, forty patterns
    // of each note machine.
    EXPECT_EQ(rig.port->of<SetDrumSound>().size(), 10u);
    EXPECT_EQ(rig.port->of<SetDrumPattern>().size(), 40u);
    EXPECT_EQ(rig.port->of<SetNotePattern>().size(), 120u);
    EXPECT_EQ(rig.state.channel_labels[0], "KICK");
    EXPECT_EQ(rig.state.channel_labels[9], "CYMBAL");
    EXPECT_EQ(rig.port->of<SetDrumSound>()[3]->sample, rig.port->kits[0][3]);
    EXPECT_EQ(rig.settings.rack.bass.patterns.size(), 40u);
    EXPECT_EQ(rig.port->collected, 1);
    // Later frames send nothing through the ring.
    rig.port->sent.clear();
    km::update_rack(rig.ctx, 0.016f);
    EXPECT_TRUE(rig.port->sent.empty());
}

// A change after a long quiet stretch reaches the shared block in the next
// frame, and a new shared block is given every cell.
TEST(RackUpdate, AChangeAfterQuietFramesReachesTheSharedBlockAtOnce) {
    RackRig rig;
    auto& rack = rig.settings.rack;
    rig.first_frame();
    for (int f = 0; f < 100; ++f) km::update_rack(rig.ctx, 0.016f);
    auto& sh = rig.shared();
    EXPECT_EQ(sh.f32(cell::TEMPO), 120.0f);
    ASSERT_FALSE(rack.bass.knobs.empty());
    ASSERT_FALSE(rack.seq.knobs.empty());
    ASSERT_GT(rack.synth.knobs.size(), 1u);
    rack.bpm = 133.0f;
    rack.bass.on = true;
    rack.bass.knobs[0] = rack.bass.knobs[0] + 0.25f;
    rack.drum.channels[2].pan = -0.5f;
    rack.looper.legato = !rack.looper.legato;
    rig.state.running = true;
    km::update_rack(rig.ctx, 0.016f);
    EXPECT_EQ(sh.f32(cell::TEMPO), 133.0f);
    EXPECT_EQ(sh.f32(cell::BASS + cell::ON), 1.0f);
    EXPECT_EQ(sh.f32(cell::BASS + cell::SOUND), rack.bass.knobs[0]);
    EXPECT_EQ(sh.f32(cell::DRUMS + 2 * cell::DRUM_CHANNEL_CELLS + cell::CH_PAN), -0.5f);
    EXPECT_EQ(sh.f32(cell::LOOP_LEGATO), rack.looper.legato ? 1.0f : 0.0f);
    EXPECT_EQ(sh.f32(cell::RUN), 1.0f);
    // And back, after quiet frames again; several knobs of several
    // machines changed between two frames all arrive, a sound of another
    // size too.
    for (int f = 0; f < 100; ++f) km::update_rack(rig.ctx, 0.016f);
    rack.bass.on = false;
    rack.bass.knobs[0] = rack.bass.knobs[0] - 0.25f;
    rack.bass.knobs[7] = 0.125f;
    rack.seq.knobs.back() = 0.375f;
    rack.synth.knobs.resize(rack.synth.knobs.size() - 1);
    rack.synth.knobs.back() = 0.625f;
    km::update_rack(rig.ctx, 0.016f);
    EXPECT_EQ(sh.f32(cell::BASS + cell::ON), 0.0f);
    EXPECT_EQ(sh.f32(cell::BASS + cell::SOUND), rack.bass.knobs[0]);
    EXPECT_EQ(sh.f32(cell::BASS + cell::SOUND + 7), 0.125f);
    EXPECT_EQ(sh.f32(cell::SEQ + cell::SOUND + rack.seq.knobs.size() - 1), 0.375f);
    EXPECT_EQ(sh.f32(cell::SYNTH + cell::SOUND + rack.synth.knobs.size() - 1), 0.625f);
    // A new shared block starts at its first values: the next frame writes
    // every cell into it.
    rig.state.shared = std::make_shared<ks_engine::machines::MachinesShared>();
    km::update_rack(rig.ctx, 0.016f);
    EXPECT_EQ(rig.shared().f32(cell::TEMPO), 133.0f);
    EXPECT_EQ(rig.shared().f32(cell::BASS + cell::SOUND), rack.bass.knobs[0]);
    EXPECT_EQ(rig.shared().f32(cell::DRUMS + 2 * cell::DRUM_CHANNEL_CELLS + cell::CH_PAN), -0.5f);
}

// The output rests while the rack has nothing on to play; switching a
// machine on (or off) must start it again, or a rack already running stays
// silent with its beat standing still.
TEST(RackUpdate, SwitchingAMachineOnOrOffWakesARestingOutput) {
    using Switch = bool& (*)(st::RackSettings&);
    const std::vector<std::pair<const char*, Switch>> machines{
        {"drum", [](st::RackSettings& r) -> bool& { return r.drum.on; }},
        {"bass", [](st::RackSettings& r) -> bool& { return r.bass.on; }},
        {"synth", [](st::RackSettings& r) -> bool& { return r.synth.on; }},
        {"seq", [](st::RackSettings& r) -> bool& { return r.seq.on; }},
    };
    for (const auto& [name, on] : machines) {
        SCOPED_TRACE(name);
        RackRig rig;
        auto& rack = rig.settings.rack;
        rack.internal = true;
        rig.state.running = true;
        on(rack) = false;
        rig.first_frame();
        for (int f = 0; f < 10; ++f) km::update_rack(rig.ctx, 0.016f);
        // Quiet frames that change nothing wake nothing.
        const std::uint32_t before = ks_core::audio_wake::count();
        km::update_rack(rig.ctx, 0.016f);
        EXPECT_EQ(ks_core::audio_wake::count(), before);
        on(rack) = true;
        km::update_rack(rig.ctx, 0.016f);
        const std::uint32_t after_on = ks_core::audio_wake::count();
        EXPECT_NE(after_on, before) << "switched on without a wake";
        on(rack) = false;
        km::update_rack(rig.ctx, 0.016f);
        EXPECT_NE(ks_core::audio_wake::count(), after_on) << "switched off without a wake";
    }
}

TEST(RackUpdate, EachFrameWritesTheSettingsIntoTheSharedBlock) {
    RackRig rig;
    auto& rack = rig.settings.rack;
    rack.internal = true;
    rack.bpm = 126.0f;
    rack.drum.on = true;
    rack.drum.input.source = {st::MidiInputSourceKind::Port, "Pads"};
    rack.drum.input.channel = 20;
    rack.synth.level = std::nanf("");
    rig.settings.playback.time_sig = {6, 8};
    rack.looper.quantize = 8.0f;  // two bars
    rig.state.running = true;
    rig.state.bends[0] = {1, 1};
    rig.state.bends[1] = {-1, 0};
    rig.state.notes[1].bend = {1, -1};
    rig.first_frame();
    auto& sh = rig.shared();
    sh.set_f32(cell::SYNTH + cell::LEVEL, 0.33f);
    sh.set_f32(cell::TIME_SIG_USED, 608.0f);
    km::update_rack(rig.ctx, 0.016f);
    EXPECT_EQ(sh.f32(cell::INTERNAL), 1.0f);
    EXPECT_EQ(sh.f32(cell::TEMPO), 126.0f);
    EXPECT_EQ(sh.f32(cell::RUN), 1.0f);
    EXPECT_EQ(sh.f32(cell::TIME_SIG), 608.0f);
    EXPECT_FLOAT_EQ(sh.f32(cell::CLOCK_BEND), 1.04f);
    EXPECT_FLOAT_EQ(sh.f32(cell::DRUM_BEND), 0.96f);
    EXPECT_FLOAT_EQ(sh.f32(cell::LOOP_BEND), 1.0f);
    EXPECT_FLOAT_EQ(sh.f32(cell::SYNTH + cell::BEND), 1.0f);  // the two steps cancel
    EXPECT_EQ(sh.f32(cell::DRUM_ON), 1.0f);
    EXPECT_EQ(sh.f32(cell::DRUM_INPUT), 3.0f);
    EXPECT_EQ(sh.f32(cell::DRUM_INPUT_CHANNEL), 16.0f);
    EXPECT_EQ(sh.f32(cell::SYNTH + cell::LEVEL), 0.33f);  // not finite: not written
    EXPECT_EQ(sh.f32(cell::LOOP_QUANTUM), 12.0f);          // 8 quarter bars of 6
    EXPECT_EQ(sh.f32(cell::IN_RACK), 1.0f);
    EXPECT_EQ(sh.f32(cell::BASS + cell::SOUND + 5), rack.bass.knobs[5]);
}

// A sound's delay ring (4 MB) goes to the rack the first frame the sound's
// delay is switched on, once, before its switch reaches the shared block;
// while the ring refuses it the switch stays off there and it is sent again.
TEST(RackUpdate, ADelayRingIsSentOnceWhenTheDelayIsFirstSwitchedOn) {
    using Ring = ks_test::rack::kcmd::SetDelayRing;
    RackRig rig;
    auto& synth = rig.settings.rack.synth;
    auto& bass = rig.settings.rack.bass;
    rig.first_frame();
    ASSERT_GT(synth.knobs.size(), 165u);
    synth.knobs[165] = 0.0f;
    bass.knobs[165] = 0.0f;
    km::update_rack(rig.ctx, 0.016f);
    EXPECT_TRUE(rig.port->of<Ring>().empty());

    auto& sh = rig.shared();
    synth.knobs[165] = 1.0f;
    rig.port->room = 0;
    km::update_rack(rig.ctx, 0.016f);
    EXPECT_TRUE(rig.port->of<Ring>().empty());
    EXPECT_EQ(sh.f32(cell::SYNTH + cell::SOUND + 165), 0.0f);  // held off: no ring there yet

    rig.port->room = static_cast<std::size_t>(-1);
    km::update_rack(rig.ctx, 0.016f);
    ASSERT_EQ(rig.port->of<Ring>().size(), 1u);
    EXPECT_EQ(rig.port->of<Ring>()[0]->machine, 1u);
    EXPECT_TRUE(rig.port->of<Ring>()[0]->ring);
    EXPECT_EQ(sh.f32(cell::SYNTH + cell::SOUND + 165), 1.0f);

    synth.knobs[165] = 0.0f;
    km::update_rack(rig.ctx, 0.016f);
    synth.knobs[165] = 1.0f;
    km::update_rack(rig.ctx, 0.016f);
    EXPECT_EQ(rig.port->of<Ring>().size(), 1u);  // the rack keeps the one it has

    bass.knobs[165] = 1.0f;
    km::update_rack(rig.ctx, 0.016f);
    ASSERT_EQ(rig.port->of<Ring>().size(), 2u);
    EXPECT_EQ(rig.port->of<Ring>()[1]->machine, 0u);
}

TEST(RackUpdate, TimeSignatureCodesGiveBeatsABar) {
    struct Row {
        float code;
        std::uint32_t beats;
    };
    for (const Row r : {Row{608, 6}, Row{1203, 4}, Row{1701, 4}, Row{404, 4}, Row{316, 3},
                        Row{-5, 4}, Row{std::nanf(""), 4}})
        EXPECT_EQ(km::beats_per_bar(r.code), r.beats) << r.code;
    EXPECT_EQ(km::launch_quantum(1.0f, 304.0f), 1.0f);
    EXPECT_EQ(km::launch_quantum(4.0f, 304.0f), 3.0f);
    EXPECT_EQ(km::launch_quantum(16.0f, 404.0f), 16.0f);
}

TEST(RackUpdate, FollowOnsMoveTheCurrentPatternAndHitsLightTheChannels) {
    RackRig rig;
    rig.first_frame();
    auto& sh = rig.shared();
    sh.set_u32(cell::DRUM_FOLLOW, 6);
    sh.set_u32(cell::BASS + cell::FOLLOW, 41);  // no pattern
    sh.set_u32(cell::SEQ + cell::FOLLOW, 1);
    sh.add_u32(cell::DRUMS + 7 * 2 + cell::CH_HITS, 1);
    sh.add_u32(cell::SYNTH + cell::HITS, 1);
    const int changes = rig.services.changes;
    km::update_rack(rig.ctx, 0.016f);
    EXPECT_EQ(rig.settings.rack.drum.pattern, 5u);
    EXPECT_EQ(rig.settings.rack.bass.pattern, 0u);
    EXPECT_EQ(rig.settings.rack.seq.pattern, 0u);
    EXPECT_GE(rig.services.changes, changes + 2);
    EXPECT_EQ(sh.u32(cell::DRUM_FOLLOW), 0u);
    EXPECT_EQ(rig.state.channel_lights[2], 1.0f);
    EXPECT_EQ(rig.state.notes[1].light, 1.0f);
    // The panel shows them: the rack wants frames while they fade.
    rig.settings.rack.open = true;
    EXPECT_TRUE(km::rack_active(rig.ctx));
    km::update_rack(rig.ctx, 0.12f);
    EXPECT_NEAR(rig.state.channel_lights[2], std::exp(-1.0f), 1e-6);
    km::update_rack(rig.ctx, 1.0f);
    EXPECT_FALSE(km::rack_active(rig.ctx));
    // Running, it does; with its panel closed, never.
    sh.set_f32(cell::RUNNING, 1.0f);
    EXPECT_TRUE(km::rack_active(rig.ctx));
    rig.settings.rack.open = false;
    EXPECT_FALSE(km::rack_active(rig.ctx));
}

TEST(RackUpdate, TheClockLatencyFollowsTheOutputUpToOneSecond) {
    RackRig rig;
    rig.first_frame();
    km::update_rack(rig.ctx, 0.0f);
    EXPECT_EQ(rig.services.clock_latency, 0u);
    rig.services.latency = 12'000'000;
    km::update_rack(rig.ctx, 0.0f);
    EXPECT_EQ(rig.services.clock_latency, 12'000'000u);
    rig.services.latency = 5'000'000'000;
    km::update_rack(rig.ctx, 0.0f);
    EXPECT_EQ(rig.services.clock_latency, 1'000'000'000u);
}

// A loop slot asked for twice: the first, slower load never lands over the
// second.
TEST(RackLoads, AnOlderLoadNeverLandsOverANewerOne) {
    const ks_test::TempDir dir("ks-rack-loads");
    const auto first = dir.path() / "First 4 beats.wav";
    const auto second = dir.path() / "Second 2 beats.wav";
    ASSERT_TRUE(ks_test::rack::sox_tone(first, 1.0));
    ASSERT_TRUE(ks_test::rack::sox_tone(second, 0.5, 220.0));
    RackRig rig;
    rig.first_frame();
    km::put_loop(rig.ctx, 3, first);
    km::put_loop(rig.ctx, 3, second);
    rig.frame_after_loads();
    const auto sent = rig.port->of<SetLoopSlot>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->slot, 3u);
    EXPECT_EQ(sent[0]->beats, 2.0);
    ASSERT_TRUE(sent[0]->clip);
    EXPECT_EQ(sent[0]->clip->frames(), 24000u);
    EXPECT_EQ(rig.state.slot_labels[3], "Second 2 beats");
    EXPECT_DOUBLE_EQ(rig.state.loop_seconds[3], 0.5);
    EXPECT_EQ(rig.settings.rack.looper.slots[3].beats, 2.0);
    EXPECT_FALSE(rig.state.loading[3]);
    // A result of an older request that arrives late is dropped.
    rig.port->sent.clear();
    km::apply_loader_result(
        rig.ctx, km::LoadResult{1, 3, first, 1, ks_test::rack::tone(10)});
    EXPECT_TRUE(rig.port->sent.empty());
    EXPECT_EQ(rig.state.slot_labels[3], "Second 2 beats");
}

// A loop whose samples can't have their memory: the slot stops loading
// (the demo waits on it) and says why.
TEST(RackLoads, ALoopWithoutMemoryForItsSamplesEndsWithItsNotice) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address checker stops at a failed allocation instead of failing it";
#else
    ks_test::TempDir dir;
    // 100 s of 8-bit mono at 192 kHz: 154 MB of samples once decoded.
    const fs::path file = dir / "Long.wav";
    constexpr std::uint32_t RATE = 192'000, FRAMES = 100 * RATE;
    const auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    const std::string header = "RIFF" + le32(36 + FRAMES) + "WAVEfmt " + le32(16) +
                               std::string("\x01\x00\x01\x00", 4) + le32(RATE) + le32(RATE) +
                               std::string("\x01\x00\x08\x00", 4) + "data" + le32(FRAMES);
    std::ofstream(file, std::ios::binary) << header;
    fs::resize_file(file, header.size() + FRAMES);
    // Room for the loader's thread, whose stack is as big as the stack limit.
    const auto run = ks_test::with_memory_limit((96u << 20) + ks_test::thread_stack_reserve(), [&] {
        RackRig rig;
        rig.settings.rack.looper.slots.resize(km::LOOP_SLOTS);
        rig.settings.rack.looper.slots[2].path = file.string();
        km::update_rack(rig.ctx, 0.0f);
        // The failed load may already have come back within that update
        // (its results are taken after the first update's requests).
        if (!rig.state.loading[2] && rig.services.errors.empty()) return 1;
        rig.frame_after_loads();
        if (rig.state.loading[2]) return 2;
        const bool told = rig.services.errors == std::vector<std::string>{"Could not load Long.wav: not enough memory"};
        return told ? 0 : 3;
    });
    EXPECT_EQ(run.status, 0);
#endif
}

TEST(RackLoads, AFailedDrumSampleShowsANoticeAndPlaysItsKitVoice) {
    RackRig rig;
    rig.settings.rack.drum.kit = 1;
    rig.settings.rack.drum.channels.resize(10);
    rig.settings.rack.drum.channels[4].sample = "/nowhere/Big Tom.wav";
    rig.settings.rack.drum.channels[4].synth = "909 SNARE";
    km::update_rack(rig.ctx, 0.0f);
    EXPECT_EQ(rig.state.channel_labels[4], "Big Tom");
    rig.frame_after_loads();
    ASSERT_EQ(rig.services.errors.size(), 1u);
    EXPECT_EQ(rig.services.errors[0], "Could not load Big Tom.wav: No such file or directory");
    std::vector<const SetDrumSound*> sounds;
    for (const auto* s : rig.port->of<SetDrumSound>())
        if (s->channel == 4) sounds.push_back(s);
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0]->sample, rig.port->kits[1][4]);  // the kit's own TOM LO
    EXPECT_EQ(rig.state.channel_labels[4], "Big Tom");
    EXPECT_EQ(rig.settings.rack.drum.channels[4].sample, "/nowhere/Big Tom.wav");
}

// Patterns, samples, loops and sounds the full ring refused go again the
// next frame; nothing is lost and nothing is sent twice.
TEST(RackUpdate, WhatTheRingRefusedIsSentAgainTheNextFrame) {
    RackRig rig;
    rig.port->room = 30;
    km::update_rack(rig.ctx, 0.0f);
    EXPECT_EQ(rig.port->sent.size(), 30u);
    EXPECT_TRUE(rig.state.unsent.any());
    // Still full: nothing goes, nothing is forgotten.
    rig.port->room = 0;
    km::update_rack(rig.ctx, 0.016f);
    EXPECT_EQ(rig.port->sent.size(), 30u);
    rig.port->room = static_cast<std::size_t>(-1);
    km::update_rack(rig.ctx, 0.016f);
    EXPECT_FALSE(rig.state.unsent.any());
    EXPECT_EQ(rig.port->of<SetDrumSound>().size(), 10u);
    EXPECT_EQ(rig.port->of<SetDrumPattern>().size(), 40u);
    EXPECT_EQ(rig.port->of<SetNotePattern>().size(), 120u);
    // An edit refused is sent as it is then.
    rig.port->sent.clear();
    rig.port->room = 0;
    km::set_drum_step(rig.ctx, 0, 1, 3);
    rig.port->room = static_cast<std::size_t>(-1);
    km::set_drum_step(rig.ctx, 0, 2, 2);
    km::update_rack(rig.ctx, 0.016f);
    const auto patterns = rig.port->of<SetDrumPattern>();
    ASSERT_EQ(patterns.size(), 1u);
    EXPECT_EQ(patterns[0]->pattern->rows[0][1], 3);
    EXPECT_EQ(patterns[0]->pattern->rows[0][2], 2);
}

// A pad launched, a column stopped and a channel hit while the ring is full
// are kept, not lost: the next frame sends them in the order they came, and
// one pressed while others wait goes after them.
TEST(RackUpdate, LaunchesStopsAndHitsTheFullRingRefusedGoTheNextFrameInOrder) {
    RackRig rig;
    rig.settings.rack.looper.slots.resize(32);
    rig.first_frame();
    rig.settings.rack.looper.slots[2].path = "/loops/a.wav";
    rig.shared().set_i32(cell::LOOP_PAGE + 2, -1);  // the column plays nothing
    using K = st::RackCtlKind;
    rig.port->room = 0;
    km::press_rack_control(rig.ctx, {K::Slot, 2}, true);
    km::press_rack_control(rig.ctx, {K::Pad, 4}, true);
    km::press_rack_control(rig.ctx, {K::ColumnStop, 2}, true);
    EXPECT_TRUE(rig.port->sent.empty());
    EXPECT_EQ(rig.state.kept_commands.size(), 3u);
    EXPECT_TRUE(km::rack_waits_to_send(rig.ctx));  // a frame comes to send them
    // Room for one: the launch goes; a new hit waits behind the rest.
    rig.port->room = 1;
    km::press_rack_control(rig.ctx, {K::Pad, 1}, true);
    ASSERT_EQ(rig.port->sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<LaunchSlot>(rig.port->sent[0]));
    rig.port->room = static_cast<std::size_t>(-1);
    km::update_rack(rig.ctx, 0.016f);
    ASSERT_EQ(rig.port->sent.size(), 4u);
    ASSERT_TRUE(std::holds_alternative<TriggerDrum>(rig.port->sent[1]));
    EXPECT_EQ(std::get<TriggerDrum>(rig.port->sent[1]).channel, 4u);
    ASSERT_TRUE(std::holds_alternative<StopColumn>(rig.port->sent[2]));
    EXPECT_EQ(std::get<StopColumn>(rig.port->sent[2]).column, 2u);
    ASSERT_TRUE(std::holds_alternative<TriggerDrum>(rig.port->sent[3]));
    EXPECT_EQ(std::get<TriggerDrum>(rig.port->sent[3]).channel, 1u);
    EXPECT_TRUE(rig.state.kept_commands.empty());
    EXPECT_FALSE(km::rack_waits_to_send(rig.ctx));
    // A ring that stays full keeps at most KEPT_COMMANDS of them.
    rig.port->room = 0;
    for (std::size_t i = 0; i < km::KEPT_COMMANDS + 10; ++i) km::press_rack_control(rig.ctx, {K::Pad, 0}, true);
    EXPECT_EQ(rig.state.kept_commands.size(), km::KEPT_COMMANDS);
}

TEST(RackUpdate, KitVoicesAreSentOnceTheirKitIsMade) {
    RackRig rig;
    rig.port->kits_ready = false;
    km::update_rack(rig.ctx, 0.0f);
    EXPECT_TRUE(rig.port->of<SetDrumSound>().empty());
    rig.port->kits_ready = true;
    km::update_rack(rig.ctx, 0.016f);
    EXPECT_EQ(rig.port->of<SetDrumSound>().size(), 10u);
}

}  // namespace
