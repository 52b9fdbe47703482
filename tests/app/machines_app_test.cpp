// The machines rack inside the application: made at start, its frame steps
// in the pump, the factory sound asked for by the developer switch, the
// demo set-up cutting its loops from the current tab's first track, the
// rack's mapped MIDI controls, step recording from MIDI input and the rack
// clock the player's sync reads.

#include <gtest/gtest.h>

#include <chrono>

#include "app/app/machines_ports.hpp"
#include "app/app/midi_ports.hpp"
#include "app/file_dialogs/file_dialog.hpp"
#include "app/machines/demo.hpp"
#include "app/machines/looper.hpp"
#include "app/machines/rack_state.hpp"
#include "app/player/loop_export.hpp"
#include "app/ui/dialogs/dev_open.hpp"
#include "app_fixture.hpp"
#include "common/shell.hpp"
#include "engine/machines/shared.hpp"

namespace {

using namespace std::chrono_literals;
namespace app = kestruneplayer::app;
namespace km = kestruneplayer::machines;
namespace st = ks_core::settings;
namespace fs = std::filesystem;
namespace cell = ks_engine::machines::cell;
using ks_control::midi::MidiValue;
using ks_library::EntryData;

struct RackWorld : ks_test::app::AppWorld {
    RackWorld() {
        app->repaint = [] {};
        app::start_machines(*app);
    }
    km::RackState& rack() { return *app->rack; }
    void frame() {
        clock->at += 16ms;
        app->logic(toolkit);
    }
    template <typename Done>
    bool frames_until(Done done) {
        return ks_test::wait_until([&] {
            frame();
            return done();
        });
    }
    // A library track with a steady grid, alone in a new tab.
    std::int64_t track_in_tab(const fs::path& path, const std::string& title, double period) {
        ks_library::TrackAnalysis a;
        a.bpm = 60.0 / period;
        a.grid = std::pair(0.0, period);
        const std::int64_t id = add_track(path, title, a);
        const auto tab = model().new_tab("Demo").value();
        model().tabs[tab].playlist.insert_entries(0, std::vector<EntryData>{EntryData::track(id)});
        return id;
    }
    void carry(st::RackCtl control, MidiValue value, st::MidiControlKind kind = st::MidiControlKind::Note) {
        st::MidiMapping m;
        m.port = "Pad";
        m.control = {kind, 1};
        m.target = st::MidiTarget::rack(control);
        app::carry_out(*app, m, value);
    }
};

TEST(RackInTheApplication, TheFirstFramesSetTheRackUpAndAskedSoundsComeIn) {
    RackWorld w;
    ASSERT_TRUE(w.app->rack);
    ks_test::EnvVar dev_open("KS_DEV_OPEN", "preset=bass:acid line, sound:synth:Warm Pad, preset=seq");
    kestruneplayer::ui::dialogs::apply_dev_open(*w.app, *kestruneplayer::ui::dialogs::dev_open_value());
    // The first frame readies the rack; the request is taken in the next.
    w.frame();
    EXPECT_TRUE(w.rack().preset_request);
    w.frame();
    auto& rack = w.app->settings.rack;
    EXPECT_TRUE(w.rack().ready);
    EXPECT_EQ(rack.drum.patterns.size(), 40u);
    // Only the last request counts; the sequencer has no sounds.
    EXPECT_TRUE(rack.seq.on);
    EXPECT_EQ(w.rack().machine_view, 2u);
    EXPECT_FALSE(w.rack().preset_request);
    w.app->rack->preset_request = km::RackState::PresetRequest{0, "acid line"};
    w.frame();
    EXPECT_EQ(rack.bass.meta.name, "ACID LINE");
    EXPECT_TRUE(rack.bass.on);
    EXPECT_EQ(w.rack().machine_view, 0u);
    EXPECT_TRUE(w.app->settings_changed);
    w.app->rack->preset_request = km::RackState::PresetRequest{1, "no such sound"};
    w.frame();
    EXPECT_TRUE(rack.synth.on);
    EXPECT_TRUE(rack.synth.meta.name.empty());
    // The word alone, and "rack:demo", ask for the demo.
    const auto word = kestruneplayer::ui::dialogs::rack_sound_request({"sound", "bass:ACID LINE"});
    ASSERT_TRUE(word);
    EXPECT_EQ(word->first, 0u);
    EXPECT_EQ(word->second, "ACID LINE");
    EXPECT_FALSE(kestruneplayer::ui::dialogs::rack_sound_request({"sound", "seq"}));
    EXPECT_FALSE(kestruneplayer::ui::dialogs::rack_sound_request({"preset=drum", "x"}));
}

TEST(RackInTheApplication, TheDemoCutsItsLoopsOnceAndFillsTheLooper) {
    RackWorld w;
    // A steady track of 1200 BPM: the ten loops lie within its 20 s.
    const fs::path song = w.dir.path() / "song.wav";
    ASSERT_EQ(ks_test::run_command("sox -n -r 8000 -c 2 -b 16 " + ks_test::sh_quote(song.string()) +
                                   " synth 20 sine 300")
                  .status,
              0);
    w.track_in_tab(song, "Song", 0.05);
    const fs::path loops = w.app->dirs.loops_dir();
    // One loop was cut before: it is used as it is.
    const auto& plans = km::demo_loops();
    const fs::path kept = loops / (kestruneplayer::safe_file_name(km::demo_loop_name(plans[2], "Song")) + ".wav");
    ASSERT_TRUE(ks_test::run_command("mkdir -p " + ks_test::sh_quote(loops.string()) + " && sox -n -r 8000 -c 2 -b 16 " +
                                     ks_test::sh_quote(kept.string()) + " synth 0.3 sine 500")
                    .status == 0);
    auto& slots = w.app->settings.rack.looper.slots;
    w.app->settings.rack.looper.cols = 8;
    slots.resize(32);
    slots[6].path = "/mine/six.wav";
    slots[6].beats = 3;
    w.app->rack->demo_state = 1;
    ASSERT_TRUE(w.frames_until([&] { return w.rack().demo_state == 0; }));
    EXPECT_TRUE(w.rack().running);
    const auto& rack = w.app->settings.rack;
    EXPECT_TRUE(rack.drum.on && rack.bass.on && rack.synth.on && rack.seq.on);
    EXPECT_EQ(rack.bass.meta.name, "ACID LINE");
    EXPECT_EQ(rack.synth.meta.name, "WARM PAD");
    for (const auto& plan : plans) {
        SCOPED_TRACE(plan.slot);
        const auto name = km::demo_loop_name(plan, "Song");
        EXPECT_EQ(name.substr(0, 4), "Bar ");
        const fs::path file = loops / (name + ".wav");
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
        ASSERT_TRUE(rack.looper.slots[plan.slot].path);
        EXPECT_EQ(fs::path(*rack.looper.slots[plan.slot].path), file);
        EXPECT_EQ(rack.looper.slots[plan.slot].beats, plan.beats);
        EXPECT_GT(w.rack().loop_seconds[plan.slot], 0.0);
        EXPECT_EQ(w.rack().slot_labels[plan.slot], name);
    }
    EXPECT_EQ(km::demo_loop_name(plans[0], "Song"), "Bar 9 \u00b7 8 beats \u00b7 Song");
    // The loop cut before was not cut again; slots 6 and 7 are as they were.
    EXPECT_NEAR(w.rack().loop_seconds[2], 0.3, 1e-3);
    EXPECT_EQ(rack.looper.slots[6].path, "/mine/six.wav");
    EXPECT_EQ(rack.looper.slots[6].beats, 3.0);
    EXPECT_FALSE(rack.looper.slots[7].path);
    // A loop of 8 beats at 0.05 s a beat.
    EXPECT_NEAR(w.rack().loop_seconds[0], 0.4, 1e-3);
}

TEST(RackInTheApplication, MappedControlsPressHoldAndSetValues) {
    RackWorld w;
    w.frame();
    auto& rack = w.app->settings.rack;
    w.carry({st::RackCtlKind::Bpm}, MidiValue::seven(127), st::MidiControlKind::Cc);
    EXPECT_FLOAT_EQ(rack.bpm, 300.0f);
    w.carry({st::RackCtlKind::Bpm}, MidiValue::seven(0), st::MidiControlKind::Cc);
    EXPECT_FLOAT_EQ(rack.bpm, 40.0f);
    w.carry({st::RackCtlKind::BpmDown}, MidiValue::seven(100));
    EXPECT_FLOAT_EQ(rack.bpm, 40.0f);
    w.carry({st::RackCtlKind::DrumOn}, MidiValue::seven(100));
    w.carry({st::RackCtlKind::DrumOn}, MidiValue::seven(0));  // a release does nothing
    EXPECT_TRUE(rack.drum.on);
    w.carry({st::RackCtlKind::ClockBendUp}, MidiValue::seven(100));
    EXPECT_EQ(w.rack().bends[0][0], 1);
    w.frame();
    EXPECT_FLOAT_EQ(w.rack().shared->f32(cell::CLOCK_BEND), 1.04f);
    w.carry({st::RackCtlKind::ClockBendUp}, MidiValue::seven(0));
    EXPECT_EQ(w.rack().bends[0][0], 0);
    // The clock switches: internal on, pressed again off with the player's sync.
    w.app->settings.playback.sync = true;
    w.carry({st::RackCtlKind::Internal}, MidiValue::seven(100));
    EXPECT_TRUE(rack.internal);
    w.carry({st::RackCtlKind::Internal}, MidiValue::seven(100));
    EXPECT_FALSE(rack.internal || rack.external);
    EXPECT_FALSE(w.app->settings.playback.sync);
    w.carry({st::RackCtlKind::Run}, MidiValue::seven(100));
    EXPECT_TRUE(w.rack().running);
    // Pattern banks, a note machine's action and knob.
    rack.drum.pattern = 13;
    w.carry({st::RackCtlKind::PatternBank, 2}, MidiValue::seven(100));
    EXPECT_EQ(rack.drum.pattern, 21u);
    st::RackCtl up{st::RackCtlKind::Notes};
    up.machine = st::NoteMachineKey::Bass;
    up.note = {st::NoteCtlKind::TransposeUp, 0};
    const auto before = rack.bass.patterns[0].notes[0].note;
    w.carry(up, MidiValue::seven(100));
    EXPECT_EQ(rack.bass.patterns[0].notes[0].note, before + 1);
    st::RackCtl knob{st::RackCtlKind::Notes};
    knob.machine = st::NoteMachineKey::Seq;
    knob.note = {st::NoteCtlKind::Knob, 2};  // OUT CH 1-16
    w.carry(knob, MidiValue::seven(127), st::MidiControlKind::Cc);
    EXPECT_EQ(rack.seq.knobs[2], 16.0f);
    // A channel's level, and one past the channels.
    w.carry({st::RackCtlKind::ChannelLevel, 3}, MidiValue::seven(0), st::MidiControlKind::Cc);
    EXPECT_EQ(rack.drum.channels[3].level, 0.0f);
    w.carry({st::RackCtlKind::ChannelLevel, 30}, MidiValue::seven(0), st::MidiControlKind::Cc);
}

TEST(RackInTheApplication, NotesOfTheMachinesInputAreStepRecorded) {
    RackWorld w;
    w.frame();
    auto& bass = w.app->settings.rack.bass;
    bass.input = {{st::MidiInputSourceKind::Port, "Keys"}, 2};
    w.rack().notes[0].record_cursor = 0;
    app::record_rack_note(*w.app, "Other", 1, 30, 100);  // another port
    app::record_rack_note(*w.app, "Keys", 0, 31, 100);   // channel 1, not 2
    EXPECT_EQ(bass.patterns[0].notes[0].note, 45);
    app::record_rack_note(*w.app, "Keys", 1, 32, 100);
    EXPECT_EQ(bass.patterns[0].notes[0].note, 32);
    EXPECT_EQ(w.rack().notes[0].record_cursor, 1u);
    bass.input = {{st::MidiInputSourceKind::Sequencer, ""}, 0};
    app::record_rack_note(*w.app, "Keys", 1, 33, 100);
    EXPECT_NE(bass.patterns[0].notes[1].note, 33);
}

TEST(RackInTheApplication, ThePlayersSyncReadsTheRacksPhaseWhileItRuns) {
    RackWorld w;
    w.app->settings.rack.bpm = 126.0f;
    auto clock = app::rack_clock(*w.app);
    EXPECT_FALSE(clock.on);
    EXPECT_FALSE(clock.running_phase);
    w.app->settings.rack.external = true;
    auto& sh = *w.rack().shared;
    sh.set_f32(cell::POSITION, 7.25f);
    clock = app::rack_clock(*w.app);
    EXPECT_TRUE(clock.on);
    EXPECT_FLOAT_EQ(clock.bpm, 126.0f);
    EXPECT_FALSE(clock.running_phase);
    sh.set_f32(cell::RUNNING, 1.0f);
    clock = app::rack_clock(*w.app);
    ASSERT_TRUE(clock.running_phase);
    EXPECT_DOUBLE_EQ(*clock.running_phase, 7.25);
}


TEST(RackInTheApplication, TheMachineSwitchShowsAPanelInThePlaylistsPlaceWithItsChain) {
    RackWorld w;
    ks_test::EnvVar dev_open("KS_DEV_OPEN", "machine:bass:fx, machine:drum:fx+, machine:seq:fx+, machine:tuba");
    kestruneplayer::ui::dialogs::apply_dev_open(*w.app, *kestruneplayer::ui::dialogs::dev_open_value());
    auto& rack = w.app->settings.rack;
    EXPECT_EQ(rack.bass_view.place, st::PanelPlace::Main);
    EXPECT_TRUE(rack.bass_view.chain);
    EXPECT_EQ(rack.drum_view.place, st::PanelPlace::Main);
    EXPECT_TRUE(rack.drum_view.chain);
    ASSERT_EQ(rack.drum.chain.size(), 1u);
    EXPECT_EQ(rack.drum.chain[0].path, "kestrune:distortion");
    // The sequencer has no chain of its own; its panel still comes.
    EXPECT_EQ(rack.seq_view.place, st::PanelPlace::Main);
    EXPECT_EQ(w.app->settings.ui.main_view, st::PanelKey::Seq);
    EXPECT_TRUE(w.app->settings_changed);
}

// Answers every file dialog at once with nothing; the test hands the
// pending dialog its answer.
class NoAnswer final : public kestruneplayer::file_dialogs::DialogBackend {
  public:
    std::optional<kestruneplayer::file_dialogs::DialogPaths> show(
        const kestruneplayer::file_dialogs::DialogRequest&, kestruneplayer::file_dialogs::DialogKind) const override {
        return kestruneplayer::file_dialogs::DialogPaths{};
    }
};

// The looper's "A folder of loops" through the application's own services:
// a folder dialog; cancelled, nothing changes; a folder chosen joins the
// library's folders once (compared as paths), and the list of loop files is
// made again even when the folder was listed already.
TEST(RackInTheApplication, AFolderOfLoopsIsChosenInAFolderDialogAndListedOnce) {
    namespace files = kestruneplayer::file_dialogs;
    RackWorld w;
    w.app->dialog_backend = std::make_shared<NoAnswer>();
    w.frame();
    const auto& folders = w.app->settings.rack.looper.folders;
    const auto pick = [&] {
        ASSERT_TRUE(app::with_rack(*w.app, [](km::RackContext& ctx) { km::add_loop_folder(ctx); }));
        ASSERT_TRUE(w.app->pending_dialog);
        EXPECT_EQ(w.app->pending_dialog->kind, files::DialogKind::PickFolder);
        EXPECT_EQ(w.app->pending_dialog->request.title, "A folder of loops");
    };
    const std::vector<std::string> before = folders;
    w.app->settings_changed = false;
    pick();
    std::uint64_t generation = w.rack().library_generation;
    files::finish_dialog(*w.app, {});
    EXPECT_EQ(folders, before);
    EXPECT_FALSE(w.app->settings_changed);
    EXPECT_EQ(w.rack().library_generation, generation);

    const fs::path mine = w.dir / "My loops";
    for (const fs::path& chosen : {mine, mine / "." / ""}) {
        SCOPED_TRACE(chosen.string());
        w.app->settings_changed = false;
        pick();
        generation = w.rack().library_generation;
        files::finish_dialog(*w.app, {w.dir / "first", chosen});
        EXPECT_EQ(std::ranges::count(folders, mine.string()), 1);
        EXPECT_EQ(std::ranges::count(folders, (w.dir / "first").string()), 0);
        EXPECT_EQ(w.app->settings_changed, chosen == mine);
        EXPECT_GT(w.rack().library_generation, generation);
    }
}

}  // namespace
