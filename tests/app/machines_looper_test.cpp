// The looper's UI side: lengths from names and durations, launching pages
// and pads, the loop library listed off the UI thread, folders and presets.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/machines/looper.hpp"
#include "app/machines/rack_controls.hpp"
#include "common/test_env.hpp"
#include "engine/machines/shared.hpp"
#include "rack_rig.hpp"

namespace {

namespace km = kestruneplayer::machines;
namespace st = ks_core::settings;
namespace fs = std::filesystem;
namespace cell = ks_engine::machines::cell;
using ks_test::rack::RackRig;
using ks_test::rack::kcmd::LaunchSlot;
using ks_test::rack::kcmd::SetLoopSlot;
using ks_test::rack::kcmd::StopAll;
using ks_test::rack::kcmd::StopColumn;

TEST(LoopLength, NamesThenTempoThenTheNearestPowerOfTwo) {
    struct Row {
        const char* name;
        double seconds, tempo, beats;
    };
    const Row rows[] = {
        {"Funk Break 4 beats", 7.3, 120, 4},
        {"Pad 1/2 beat", 9.0, 120, 0.5},
        {"Bar 9 \u00b7 8 beats \u00b7 Song", 3.0, 120, 8},
        {"Groove 120 BPM", 2.0, 90, 4},
        {"Loop [128 BPM]", 1.875, 120, 4},
        {"Hit 128 BPMx", 1.875, 120, 4},  // " BPM" is found in the name as it stands
        {"No hints", 2.0, 0, 4},          // 120 BPM when no tempo is known
        {"No hints", 3.0, 120, 8},        // 160 is nearer to 120 than 80, as a ratio
        {"No hints", 0.0, 120, 1},
        {"Odd 1/0 beats", 2.0, 120, 4},   // no infinite length
        {"Long 300 beats", 2.0, 120, 4},  // beyond 256
        {"Zero 0 beats", 2.0, 120, 4},
        {"Many 256 beats", 2.0, 120, 256},
        {"Slow 0 BPM", 2.0, 120, 4},
        {"4 Beats", 1.0, 120, 2},  // "Beats" is not "beats": the duration decides
        {"4 beats", 100.0, 120, 4},
    };
    for (const Row& r : rows) {
        const double got = km::loop_length(r.name, r.seconds, r.tempo);
        EXPECT_TRUE(std::isfinite(got));
        EXPECT_DOUBLE_EQ(got, r.beats) << r.name << " " << r.seconds;
    }
}

TEST(LooperLaunch, APageLaunchesItsPadsAndStopsTheOtherColumns) {
    RackRig rig;
    rig.first_frame();
    auto& slots = rig.settings.rack.looper.slots;
    slots[8].path = "/l/a.wav";
    slots[10].path = "/l/b.wav";
    km::launch_page(rig.ctx, 1);
    ASSERT_EQ(rig.port->sent.size(), 8u);
    EXPECT_EQ(std::get<LaunchSlot>(rig.port->sent[0]).slot, 8u);
    EXPECT_EQ(std::get<StopColumn>(rig.port->sent[1]).column, 1u);
    EXPECT_EQ(std::get<LaunchSlot>(rig.port->sent[2]).slot, 10u);
    for (std::size_t c = 3; c < 8; ++c) EXPECT_EQ(std::get<StopColumn>(rig.port->sent[c]).column, c);
    rig.port->sent.clear();
    km::launch_page(rig.ctx, 4);
    km::launch_slot(rig.ctx, 9);  // an empty pad
    EXPECT_TRUE(rig.port->sent.empty());

    // A pad whose column plays its very page stops the column; another pad
    // of the same column launches.
    rig.shared().set_i32(cell::LOOP_PAGE + 2, 1);
    km::press_rack_control(rig.ctx, {st::RackCtlKind::Slot, 10}, true);
    ASSERT_EQ(rig.port->sent.size(), 1u);
    EXPECT_EQ(std::get<StopColumn>(rig.port->sent[0]).column, 2u);
    slots[2].path = "/l/c.wav";
    km::press_rack_control(rig.ctx, {st::RackCtlKind::Slot, 2}, true);
    EXPECT_EQ(std::get<LaunchSlot>(rig.port->sent[1]).slot, 2u);
    km::press_rack_control(rig.ctx, {st::RackCtlKind::Scene, 1}, true);
    EXPECT_EQ(rig.port->sent.size(), 10u);
}

TEST(LooperPresets, AnEmptySlotOfAPresetEmptiesTheSlotAndSendsNoLoop) {
    RackRig rig;
    rig.first_frame();
    auto& l = rig.settings.rack.looper;
    l.slots[5].path = "/l/five.wav";
    rig.state.slot_labels[5] = "five";
    rig.state.loop_seconds[5] = 2.0;
    rig.state.loop_clips[5] = ks_test::rack::tone(10);
    l.col_solo[3] = true;
    st::LoopPreset preset;
    preset.slots.resize(3);
    preset.slots[1].path = "/l/one.wav";
    preset.slots[1].beats = 2.0;
    preset.col_level = {0.5f};
    preset.quantize = 16.0f;
    l.presets["B2"] = preset;
    km::press_rack_control(rig.ctx, {st::RackCtlKind::LooperPreset, 9}, true);
    EXPECT_EQ(rig.state.loop_preset_slot, 9u);
    EXPECT_EQ(rig.state.loop_preset_bank, 1);
    ASSERT_FALSE(rig.port->sent.empty());
    EXPECT_TRUE(std::holds_alternative<StopAll>(rig.port->sent[0]));
    EXPECT_FALSE(l.slots[5].path);
    EXPECT_TRUE(rig.state.slot_labels[5].empty());
    EXPECT_EQ(rig.state.loop_seconds[5], 0.0);
    bool empty_five = false;
    for (const auto* s : rig.port->of<SetLoopSlot>())
        if (s->slot == 5 && !s->clip && s->beats == 4.0 && s->gain == 1.0f) empty_five = true;
    EXPECT_TRUE(empty_five);
    EXPECT_EQ(l.slots[1].path, "/l/one.wav");
    EXPECT_EQ(rig.state.slot_labels[1], "one");
    EXPECT_EQ(l.quantize, 16.0f);
    EXPECT_EQ(l.col_level[0], 0.5f);
    EXPECT_EQ(l.col_level[7], 0.8f);
    EXPECT_TRUE(l.col_solo[3]);  // not part of a preset

    // STORE into the slot last loaded, then into the bank's first one.
    l.quantize = 1.0f;
    km::store_loop_preset(rig.ctx);
    EXPECT_EQ(l.presets["B2"].quantize, 1.0f);
    EXPECT_EQ(l.presets["B2"].slots.size(), 32u);
    rig.state.loop_preset_slot.reset();
    rig.state.loop_preset_bank = 4;
    km::store_loop_preset(rig.ctx);
    EXPECT_TRUE(l.presets.contains("E1"));
}

// A scene stored bare fills the grid with empty pads, its columns at the
// usual level and unmuted, and leaves the launch quantisation alone; a
// scene holding more pads and columns than the grid has gives the grid
// its first ones.
TEST(LooperPresets, ABareSceneKeepsTheQuantisationAndALargeOneIsCutToTheGrid) {
    RackRig rig;
    rig.first_frame();
    auto& l = rig.settings.rack.looper;
    l.quantize = 2.0f;
    l.slots[3].path = "/l/three.wav";
    l.col_level.assign(8, 0.3f);
    l.col_mute.assign(8, true);
    l.presets["A1"] = st::LoopPreset{};
    km::press_rack_control(rig.ctx, {st::RackCtlKind::LooperPreset, 0}, true);
    EXPECT_EQ(l.quantize, 2.0f);
    ASSERT_EQ(l.slots.size(), 32u);
    for (const auto& s : l.slots) EXPECT_FALSE(s.path);
    EXPECT_EQ(l.col_level, std::vector<float>(8, 0.8f));
    EXPECT_EQ(l.col_mute, std::vector<bool>(8, false));

    st::LoopPreset large;
    large.slots.resize(40);
    large.slots[31].path = "/l/last.wav";
    large.slots[39].path = "/l/beyond.wav";
    large.col_level.assign(10, 0.5f);
    large.col_mute.assign(10, true);
    l.presets["A2"] = large;
    km::press_rack_control(rig.ctx, {st::RackCtlKind::LooperPreset, 1}, true);
    ASSERT_EQ(l.slots.size(), 32u);
    EXPECT_EQ(l.slots[31].path, "/l/last.wav");
    EXPECT_EQ(rig.state.slot_labels[31], "last");
    EXPECT_EQ(l.col_level, std::vector<float>(8, 0.5f));
    EXPECT_EQ(l.col_mute, std::vector<bool>(8, true));
    // The scene itself stays as stored.
    EXPECT_EQ(l.presets["A2"].slots.size(), 40u);
}

TEST(LoopLibrary, ListedOffTheUiThreadTwoLevelsDownWithoutFollowingLinks) {
    const ks_test::TempDir dir("ks-loop-library");
    const fs::path loops = dir.path() / "Loops";
    const fs::path mine = dir.path() / "Mine";
    for (const char* f : {"b.wav", "A.FLAC", "x/c.ogg", "x/y/d.mp3", "x/y/z/too-deep.wav",
                          "notes.txt", ".wav"})
        ks_test::write_file(loops / f, "x");
    ks_test::write_file(mine / "Zed.m4a", "x");
    ks_test::write_file(mine / "alpha.wv", "x");
    ks_test::write_file(dir.path() / "elsewhere" / "linked.wav", "x");
    fs::create_directory_symlink(dir.path() / "elsewhere", loops / "link");

    RackRig rig;
    rig.services.loops = loops;
    rig.first_frame();
    rig.settings.rack.looper.folders = {mine.string()};
    EXPECT_TRUE(km::loop_library(rig.ctx).empty());  // asked of the loader
    rig.frame_after_loads();
    const auto library = km::loop_library(rig.ctx);
    std::vector<std::string> names;
    for (const auto& p : library) names.push_back(fs::relative(p, dir.path()).string());
    EXPECT_EQ(names, (std::vector<std::string>{"Loops/A.FLAC", "Loops/b.wav", "Loops/x/c.ogg",
                                               "Loops/x/y/d.mp3", "Mine/alpha.wv", "Mine/Zed.m4a"}));

    // Stepping, browsing and loading into the first free slot.
    km::step_library_selection(rig.ctx, -1);
    EXPECT_EQ(rig.state.library_selection, 0u);
    EXPECT_TRUE(rig.state.scroll_to_selection);
    km::step_library_selection(rig.ctx, 1);
    km::press_rack_control(rig.ctx, {st::RackCtlKind::LibraryNext}, true);
    EXPECT_EQ(rig.state.library_selection, 2u);
    km::set_rack_value(rig.ctx, {st::RackCtlKind::LibraryBrowse}, 1.0f);
    EXPECT_EQ(rig.state.library_selection, 5u);
    km::step_rack_control(rig.ctx, {st::RackCtlKind::LibraryBrowse}, 3);
    EXPECT_EQ(rig.state.library_selection, 5u);
    auto& slots = rig.settings.rack.looper.slots;
    slots[0].path = "/taken.wav";
    km::load_library_loop(rig.ctx);
    EXPECT_EQ(slots[1].path, (mine / "Zed.m4a").string());
    EXPECT_EQ(rig.state.selected_slot, 1u);
    EXPECT_EQ(rig.state.slot_labels[1], "Zed");
    for (auto& s : slots) s.path = "/taken.wav";
    km::load_library_loop(rig.ctx);
    ASSERT_EQ(rig.services.errors.size(), 1u);
    EXPECT_EQ(rig.services.errors[0], "Every loop slot is taken: remove a loop first.");

    // A folder already listed changes nothing but drops the list.
    const int changes = rig.services.changes;
    km::add_chosen_folder(rig.ctx, {mine});
    km::add_chosen_folder(rig.ctx, {mine / "." / ""});  // the same folder as a path
    EXPECT_EQ(rig.settings.rack.looper.folders.size(), 1u);
    EXPECT_EQ(rig.services.changes, changes);
    EXPECT_FALSE(rig.state.loop_library);
    km::add_chosen_folder(rig.ctx, {dir.path() / "elsewhere"});
    EXPECT_EQ(rig.settings.rack.looper.folders.size(), 2u);
    km::press_rack_control(rig.ctx, {st::RackCtlKind::LibraryAddFolder}, true);
    EXPECT_EQ(rig.services.folder_pickers, 1);
    km::press_rack_control(rig.ctx, {st::RackCtlKind::LibraryOpen}, true);
    EXPECT_EQ(rig.services.shown, std::vector<fs::path>{loops});
}

// A pad chosen while empty takes the next loop loaded from the library; a
// filled one is never chosen, and once filled the first empty slot takes
// the next. Files dropped on a pad put the first audio file there.
TEST(LoopLibrary, TheChosenPadTakesTheLoopAndADroppedFileGoesOnItsPad) {
    const ks_test::TempDir dir("ks-loop-pads");
    const fs::path loops = dir.path() / "Loops";
    for (const char* f : {"Kick 4 beats.wav", "Pad.flac"}) ks_test::write_file(loops / f, "x");
    RackRig rig;
    rig.services.loops = loops;
    rig.first_frame();
    (void)km::loop_library(rig.ctx);
    rig.frame_after_loads();
    ASSERT_EQ(km::loop_library(rig.ctx).size(), 2u);
    auto& slots = rig.settings.rack.looper.slots;
    slots[0].path = "/taken.wav";
    km::choose_slot(rig.ctx, 0);  // filled: not chosen
    EXPECT_FALSE(rig.state.selected_slot);
    km::choose_slot(rig.ctx, 12);
    EXPECT_EQ(rig.state.selected_slot, 12u);
    km::choose_slot(rig.ctx, 40);
    EXPECT_EQ(rig.state.selected_slot, 12u);
    rig.state.library_selection = 0;
    km::load_library_loop(rig.ctx);
    EXPECT_EQ(slots[12].path, (loops / "Kick 4 beats.wav").string());
    EXPECT_EQ(rig.state.slot_labels[12], "Kick 4 beats");
    EXPECT_TRUE(rig.state.loading[12]);
    rig.state.library_selection = 1;
    km::load_library_loop(rig.ctx);  // the chosen pad is full now
    EXPECT_EQ(slots[1].path, (loops / "Pad.flac").string());
    EXPECT_EQ(slots[12].path, (loops / "Kick 4 beats.wav").string());

    // Dropped files: the first audio file, whatever pad it lands on, filled
    // or not; nothing else is looked at.
    EXPECT_TRUE(km::put_dropped_loop(rig.ctx, 0, {"/music/notes.txt", "/music/Break.MP3", "/music/b.wav"}));
    EXPECT_EQ(slots[0].path, "/music/Break.MP3");
    EXPECT_EQ(rig.state.slot_labels[0], "Break");
    EXPECT_EQ(slots[0].beats, 0.0);
    EXPECT_TRUE(rig.services.errors.empty());
    EXPECT_FALSE(km::put_dropped_loop(rig.ctx, 3, {"/music/folder", "/music/.wav"}));
    EXPECT_FALSE(slots[3].path);
    ASSERT_EQ(rig.services.errors.size(), 1u);
    EXPECT_EQ(rig.services.errors[0], "Only an audio file can go on a loop pad.");
}

}  // namespace
