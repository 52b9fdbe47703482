// The MIDI controllers inside the application, over a scripted port layer:
// messages played into an open input reach the pump, which learns them and
// then carries the learned mappings out; a note for a fader is refused; the
// status item labels the ports; a rescan the user asks for ends in the
// devices' notice.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <set>

#include "app/app/midi_ports.hpp"
#include "app/app/phone_pads.hpp"
#include "app/ui/dialogs/dev_open.hpp"
#include "app/midi/midi_side.hpp"
#include "app_fixture.hpp"
#include "common/fake_midi_ports.hpp"
#include "control/midi/input.hpp"
#include "common/wait_until.hpp"

namespace {

using namespace std::chrono_literals;
using namespace ks_core::settings;
namespace app = kestruneplayer::app;

struct MidiWorld : ks_test::app::AppWorld {
    std::shared_ptr<ks_test::FakeMidiPorts> ports = std::make_shared<ks_test::FakeMidiPorts>();
    std::shared_ptr<std::atomic<std::uint64_t>> now =
        std::make_shared<std::atomic<std::uint64_t>>(5'000'000'000);

    explicit MidiWorld(std::vector<ks_control::midi::PortInfo> inputs = {{"Pad", "hw:1:0"}},
                       std::set<std::string> refused = {}) {
        ports->ins = std::move(inputs);
        ports->refuse = std::move(refused);
        app->repaint = [] {};
        auto started = app::start_midi(*app, ports, [n = now] { return n->load(); });
        EXPECT_TRUE(started) << (started ? "" : started.error());
    }
    void open(const std::string& port) {
        ASSERT_TRUE(ks_test::wait_until([&] { return ports->is_open(port); }));
    }
    void play(std::vector<std::uint8_t> bytes) { ASSERT_TRUE(ports->play("Pad", 0, std::move(bytes))); }
    void frame(std::chrono::milliseconds later = 16ms) {
        *now += static_cast<std::uint64_t>(std::chrono::nanoseconds(later).count());
        clock->at += later;
        app->logic(toolkit);
    }
    const std::vector<MidiMapping>& mappings() { return app->settings.midi.mappings; }
};

TEST(MidiInTheApplication, AKnobLearnedForTheTempoThenMovesIt) {
    MidiWorld w;
    w.open("Pad");
    auto& pb = w.app->settings.playback;
    pb.tempo_range = 8.0f;
    pb.tempo = 0.0f;
    // An old mapping of the same control on the same channel goes.
    MidiMapping old;
    old.port = "Pad";
    old.control = MidiControl{MidiControlKind::Cc, 20};
    old.target = MidiTarget::of(MidiTargetKind::Volume);
    w.app->settings.midi.mappings.push_back(old);

    const MidiTarget tempo = MidiTarget::of(MidiTargetKind::PlayerTempo);
    app::start_learn(*w.app, tempo);
    for (std::uint8_t v : {40, 41, 42}) w.play({0xB0, 20, v});
    w.frame();
    // Still listening: nothing learned before 0.3 s, and frames keep coming.
    EXPECT_TRUE(w.mappings().size() == 1 && w.mappings()[0].target == old.target);
    EXPECT_EQ(w.toasts().size(), 1u);
    EXPECT_TRUE(w.app->midi->dispatch.learn_waiting());
    w.toolkit.requests.clear();
    w.frame(280ms);
    EXPECT_EQ(w.mappings().size(), 1u) << "0.28 s after the first message: still listening";
    EXPECT_NE(std::ranges::find(w.toolkit.requests, std::chrono::nanoseconds(20ms)), w.toolkit.requests.end())
        << "the next frame is asked for 20 ms later";
    w.frame(20ms);

    ASSERT_EQ(w.mappings().size(), 1u);
    const MidiMapping& learned = w.mappings()[0];
    EXPECT_EQ(learned.target, tempo);
    EXPECT_EQ(learned.port, "Pad");
    EXPECT_EQ(learned.control, (MidiControl{MidiControlKind::Cc, 20}));
    EXPECT_EQ(learned.mode, ControlMode::Absolute);
    EXPECT_TRUE(w.app->settings_changed);
    EXPECT_EQ(w.toasts(),
              (std::vector<std::string>{
                  "MIDI learn — " + tempo.label() +
                      ": move a knob or press a button on your controller (Esc cancels).",
                  tempo.label() + " ← CC 20, channel 1 on Pad"}));
    // The fader took the knob's position at once (42 of 127: below the middle).
    EXPECT_LT(pb.tempo, 0.0f);
    EXPECT_FALSE(w.app->midi->dispatch.learn_target());

    // The knob turned all the way: the top of the range.
    w.play({0xB0, 20, 127});
    w.frame();
    EXPECT_FLOAT_EQ(pb.tempo, 8.0f);
    // Another channel or another port does nothing.
    w.play({0xB1, 20, 0});
    w.frame();
    EXPECT_FLOAT_EQ(pb.tempo, 8.0f);
}

TEST(MidiInTheApplication, ANoteIsRefusedForAFaderAndLearnedAsAButtonForAPress) {
    MidiWorld w;
    w.open("Pad");
    const MidiTarget volume = MidiTarget::of(MidiTargetKind::Volume);
    app::start_learn(*w.app, volume);
    w.play({0x91, 36, 100});
    w.frame();
    w.frame(300ms);
    EXPECT_TRUE(w.mappings().empty());
    EXPECT_EQ(w.toasts().back(), "error: " + volume.label() + " needs a knob or fader, not a button.");

    const MidiTarget play = MidiTarget::of(MidiTargetKind::PlayPause);
    app::start_learn(*w.app, play);
    w.play({0x91, 36, 100});
    w.play({0x81, 36, 0});
    w.frame();
    w.frame(300ms);
    ASSERT_EQ(w.mappings().size(), 1u);
    EXPECT_EQ(w.mappings()[0].mode, ControlMode::Button);
    EXPECT_EQ(w.mappings()[0].channel, 1);
    EXPECT_EQ(w.toasts().back(), play.label() + " ← note 36, channel 2 on Pad");
}

TEST(MidiInTheApplication, MappedPadsLoopTheTrackAndTheKeysDoToo) {
    MidiWorld w;
    w.open("Pad");
    ks_library::Track track;
    track.id = 9;
    track.path = "/m/nine.mp3";
    track.meta_state = 1;
    track.analysis.emplace();
    track.analysis->grid = {{0.0, 0.5}};  // 120 BPM from 0
    w.app->track_map.insert(track);
    auto& p = *w.app->playlists;
    const std::size_t tab = *p.new_tab("Mix");
    p.tabs[tab].playlist.insert_entries(0, {ks_library::EntryData::track(9)});
    p.play_row(tab, p.tabs[tab].playlist.entries[0].row_id, true, 0.0);
    ASSERT_EQ(w.app->player.current_track, 9);
    w.app->player.engine_track = 9;
    w.app->player.position = 10.2;
    w.app->settings.ui.snap = false;
    MidiMapping pad;
    pad.port = "Pad";
    pad.control = MidiControl{MidiControlKind::Note, 36};
    pad.mode = ControlMode::Button;
    pad.target = MidiTarget::beat_loop(16);  // two beats
    w.app->settings.midi.mappings.push_back(pad);
    pad.control.number = 37;
    pad.target = MidiTarget::of(MidiTargetKind::LoopIn);
    w.app->settings.midi.mappings.push_back(pad);

    w.play({0x90, 36, 127});
    w.play({0x80, 36, 0});
    w.frame();
    EXPECT_EQ(w.app->player.loop_kind, kestruneplayer::LoopKind::Beats);
    EXPECT_EQ(w.app->player.loop_size, 2.0);
    EXPECT_EQ(w.app->player.remembered_loop, (kestruneplayer::LoopSpan{10.0, 11.0}));
    w.play({0x90, 37, 127});
    w.frame();
    EXPECT_EQ(w.app->player.loop_in, 10.2);
    // The key O of the loop's end, through the playlist side.
    w.app->player.position = 11.7;
    kestruneplayer::playback::do_action(p, w.app->master, kestruneplayer::playback::PlayerAction::LoopOut{});
    EXPECT_EQ(w.app->player.remembered_loop, (kestruneplayer::LoopSpan{10.2, 11.7}));
    EXPECT_EQ(w.app->player.loop_kind, kestruneplayer::LoopKind::Free);
}

TEST(MidiInTheApplication, ALearnWithNoMessageNeverEndsAndAskesForNoFrames) {
    MidiWorld w;
    w.open("Pad");
    app::start_learn(*w.app, MidiTarget::of(MidiTargetKind::Volume));
    w.toolkit.requests.clear();
    w.frame(2000ms);
    EXPECT_TRUE(w.app->midi->dispatch.learn_target());
    EXPECT_FALSE(w.app->midi->dispatch.learn_waiting());
    EXPECT_EQ(std::ranges::find(w.toolkit.requests, std::chrono::nanoseconds(20ms)), w.toolkit.requests.end());
    EXPECT_TRUE(w.mappings().empty());
}

TEST(MidiInTheApplication, ThePortLabelsAndTheRescanNotice) {
    // Another program holds "Box" from the start.
    MidiWorld w({{"Pad", "a"}, {"Keys", "b"}, {"Box", "c"}}, {"Box"});
    w.app->settings.midi.disabled_ports = {"Keys"};
    w.app->midi->input->set_disabled_ports({"Keys"});
    const std::vector<std::string> want{"Pad", "Keys (off)", "Box (busy)"};
    ASSERT_TRUE(ks_test::wait_until([&] { return app::midi_port_labels(*w.app) == want; }));

    app::request_midi_rescan(*w.app);
    ASSERT_TRUE(ks_test::wait_until([&] {
        w.frame();
        return !w.toasts().empty();
    }));
    EXPECT_EQ(w.toasts(), (std::vector<std::string>{"MIDI devices: Pad, Keys (off), Box (busy)"}));
    w.frame();
    EXPECT_EQ(w.toasts().size(), 1u);

    // Every device unplugged.
    {
        std::lock_guard lock(w.ports->m);
        w.ports->ins.clear();
    }
    app::request_midi_rescan(*w.app);
    ASSERT_TRUE(ks_test::wait_until([&] {
        w.frame();
        return w.toasts().size() == 2;
    }));
    EXPECT_EQ(w.toasts().back(), "No MIDI devices found.");
    EXPECT_TRUE(app::midi_port_labels(*w.app).empty());
}

// The system cuts an open input off with its server gone: one notice,
// the status line marks the port cut off instead of naming it as open, and
// once the server is back the port is named again, with no second notice.
TEST(MidiInTheApplication, AnInputCutOffIsSaidOnceAndMarkedUntilItIsBack) {
    MidiWorld w;
    ASSERT_TRUE(ks_test::wait_until([&] { return app::midi_port_labels(*w.app) == std::vector<std::string>{"Pad"}; }));
    {
        std::lock_guard lock(w.ports->m);
        w.ports->ins.clear();
    }
    w.ports->cut_input("Pad");
    w.app->midi->input->rescan();
    const std::vector<std::string> cut{"Pad (cut off)"};
    ASSERT_TRUE(ks_test::wait_until([&] { return app::midi_port_labels(*w.app) == cut; }));
    w.frame();
    EXPECT_EQ(w.toasts(), (std::vector<std::string>{
                              "The MIDI input Pad was cut off (its sound server dropped it, or went "
                              "away): it opens again by itself as soon as it is there."}));
    {
        std::lock_guard lock(w.ports->m);
        w.ports->ins = {{"Pad", "hw:1:0"}};
    }
    w.app->midi->input->rescan();
    ASSERT_TRUE(ks_test::wait_until([&] { return app::midi_port_labels(*w.app) == std::vector<std::string>{"Pad"}; }));
    w.frame();
    EXPECT_EQ(w.toasts().size(), 1u);
}

TEST(MidiInTheApplication, TheDeveloperSwitchStartsALearnOfATargetWithoutData) {
    ks_test::app::AppWorld w;
    kestruneplayer::ui::dialogs::apply_dev_open(*w.app, "learn:nonsense, learn:play_pause");
    EXPECT_EQ(w.app->midi->dispatch.learn_target(), MidiTarget::of(MidiTargetKind::PlayPause));
    EXPECT_EQ(w.toasts().size(), 1u);
    ks_test::app::AppWorld other;
    kestruneplayer::ui::dialogs::apply_dev_open(*other.app, "learn:beat_loop");
    EXPECT_FALSE(other.app->midi->dispatch.learn_target());
}

TEST(MidiInTheApplication, ThePhonesPadsAreAControllerOfTheirOwn) {
    // No input thread: the pads reach the dispatch all the same.
    ks_test::app::AppWorld w;
    std::uint64_t now = 1'000'000'000;
    w.app->midi->now = [&now] { return now; };
    const auto frame = [&](std::chrono::milliseconds later) {
        now += static_cast<std::uint64_t>(std::chrono::nanoseconds(later).count());
        w.clock->at += later;
        w.app->logic(w.toolkit);
    };
    const MidiTarget keylock = MidiTarget::of(MidiTargetKind::PlayerKeylock);
    app::start_learn(*w.app, keylock);
    app::apply_pad_events(*w.app, nlohmann::json::parse(R"({"events":[{"c":2,"n":36,"note":true,"v":127},
                                                                     {"c":2,"n":36,"note":true,"v":0}]})"));
    frame(16ms);
    frame(300ms);
    ASSERT_EQ(w.app->settings.midi.mappings.size(), 1u);
    const MidiMapping& learned = w.app->settings.midi.mappings[0];
    EXPECT_EQ(learned.port, "KestrunePlayer Phone");
    EXPECT_EQ(learned.channel, 2);
    EXPECT_EQ(learned.control, (MidiControl{MidiControlKind::Note, 36}));
    EXPECT_EQ(learned.mode, ControlMode::Button);

    // A pad press switches key lock; its release (a note on of 0) does not.
    app::apply_pad_events(*w.app, nlohmann::json::parse(R"({"events":[{"c":2,"n":36,"note":true,"v":127}]})"));
    EXPECT_TRUE(w.app->settings.playback.keylock);
    app::apply_pad_events(*w.app, nlohmann::json::parse(R"({"events":[{"c":2,"n":36,"note":true,"v":0}]})"));
    EXPECT_TRUE(w.app->settings.playback.keylock);

    // A fader: a control change; bits past the channel's four and the
    // number's and value's seven are dropped.
    MidiMapping fader;
    fader.port = "KestrunePlayer Phone";
    fader.channel = 1;
    fader.control = MidiControl{MidiControlKind::Cc, 7};
    fader.target = MidiTarget::of(MidiTargetKind::Volume);
    w.app->settings.midi.mappings.push_back(fader);
    app::apply_pad_events(*w.app, nlohmann::json::parse(R"({"events":[{"c":17,"n":135,"v":255}]})"));
    EXPECT_FLOAT_EQ(w.app->settings.playback.volume_db, 0.0f);
    // Elements that are not whole numbers of 0 or more are skipped, and a
    // body without a list of events is none.
    for (const char* body : {R"({"events":[{"c":1,"n":7,"v":-1},{"c":1,"n":7,"v":"0"},{"c":1.5,"n":7,"v":0},
                                           {"n":7,"v":0},7]})",
                             R"({"events":{"c":1,"n":7,"v":0}})", R"([{"c":1,"n":7,"v":0}])"})
        app::apply_pad_events(*w.app, nlohmann::json::parse(body));
    EXPECT_FLOAT_EQ(w.app->settings.playback.volume_db, 0.0f);
    app::apply_pad_events(*w.app, nlohmann::json::parse(R"({"events":[{"c":1,"n":7,"v":0,"note":"yes"}]})"));
    EXPECT_FLOAT_EQ(w.app->settings.playback.volume_db, -60.0f) << "a note flag that is not a bool: a CC";
}

TEST(MidiInTheApplication, WithoutMidiNothingIsListedAndARescanWaits) {
    ks_test::app::AppWorld w;
    app::request_midi_rescan(*w.app);
    w.app->logic(w.toolkit);
    EXPECT_TRUE(app::midi_port_labels(*w.app).empty());
    EXPECT_TRUE(w.toasts().empty());
}

// "Forget MIDI mapping" from a control's menu takes away every mapping of
// exactly that target, leaving the rest in order (the same function of
// another deck too) and the output mappings alone; the settings change even
// when nothing was mapped.
TEST(MidiInTheApplication, ForgettingATargetRemovesEveryMappingOfItAndNothingElse) {
    ks_test::app::AppWorld w;
    auto& midi = w.app->settings.midi;
    const MidiTarget play_b = MidiTarget::dj_deck(1, {DeckCtlKind::Play, 0});
    const MidiTarget play_a = MidiTarget::dj_deck(0, {DeckCtlKind::Play, 0});
    std::uint16_t number = 0;
    for (const MidiTarget& t : {play_b, play_a, play_b, MidiTarget::of(MidiTargetKind::Volume), play_b}) {
        MidiMapping m;
        m.port = "Pad";
        m.control = {MidiControlKind::Note, number++};
        m.target = t;
        midi.mappings.push_back(m);
    }
    MidiOutMapping lamp;
    lamp.source.kind = OutSourceKind::Target;
    lamp.source.target = play_b;
    midi.outs.push_back(lamp);
    app::apply_learn_choice(*w.app, play_b, 1);
    ASSERT_EQ(midi.mappings.size(), 2u);
    EXPECT_EQ(midi.mappings[0].target, play_a);
    EXPECT_EQ(midi.mappings[0].control.number, 1);
    EXPECT_EQ(midi.mappings[1].control.number, 3);
    EXPECT_EQ(midi.outs.size(), 1u) << "its lamp stays";
    EXPECT_TRUE(w.app->settings_changed);

    w.app->settings_changed = false;
    app::apply_learn_choice(*w.app, play_b, 1);
    EXPECT_EQ(midi.mappings.size(), 2u);
    EXPECT_TRUE(w.app->settings_changed) << "marked even with nothing to forget";
    w.app->settings_changed = false;
    app::apply_learn_choice(*w.app, play_a, 2);
    EXPECT_EQ(midi.mappings.size(), 2u) << "nothing chosen";
    EXPECT_FALSE(w.app->settings_changed);
    EXPECT_FALSE(w.app->midi->dispatch.learn_target());
}

}  // namespace
