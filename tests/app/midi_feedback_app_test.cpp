// Controller feedback, the output ports, Traktor mapping files and the DJ
// mixer's mapped controls inside the application, over a scripted port
// layer: a controller that opens gets its greeting, then its lamps, and a
// lamp is sent again only when it changes; the phone's device never starts
// the output thread; the output ports are listed off the UI thread at most
// every 2 s; a Traktor file comes in as mappings with its report; mapped
// controls move the DJ mixer and its lamps follow.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>

#include "app/app/dj_ports.hpp"
#include "app/app/fx_ports.hpp"
#include "app/fx/chain_ops.hpp"
#include "app/app/midi_feedback.hpp"
#include "app/app/midi_dj.hpp"
#include "app/stems/jobs.hpp"
#include "app/app/midi_import.hpp"
#include "app/app/midi_ports.hpp"
#include "app/app/roll_app.hpp"
#include "app/midi/midi_side.hpp"
#include "core/analysis.hpp"
#include "app_fixture.hpp"
#include "common/fake_midi_ports.hpp"
#include "control/tsi_fixture.hpp"
#include "dj/dj_engine.hpp"
#include "engine/engine.hpp"
#include "common/wait_until.hpp"

namespace {

using namespace std::chrono_literals;
using namespace ks_core::settings;
namespace app = kestruneplayer::app;
using Bytes = std::vector<std::uint8_t>;

struct OutWorld : ks_test::app::AppWorld {
    std::shared_ptr<ks_test::FakeMidiPorts> ports = std::make_shared<ks_test::FakeMidiPorts>();

    OutWorld(std::vector<ks_control::midi::PortInfo> ins, std::vector<ks_control::midi::PortInfo> outs) {
        ports->ins = std::move(ins);
        ports->outs = std::move(outs);
        app->repaint = [] {};
        EXPECT_TRUE(app::start_midi(*app, ports));
    }
    void frame() {
        clock->at += 16ms;
        app->logic(toolkit);
    }
    std::vector<Bytes> sent(const std::string& port) {
        std::lock_guard lock(ports->m);
        return ports->sent[port];
    }
    // The audio engine on the null output with the DJ mixer in it.
    void start_dj() {
        app->engine = std::make_unique<ks_engine::EngineHandle>(
            ks_engine::engine::Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {}));
        app::start_dj(*app);
    }
    // A mapping from a control of the "Pad" port to a target.
    void map(MidiControl control, MidiTarget target, ControlMode mode) {
        MidiMapping m;
        m.port = "Pad";
        m.control = control;
        m.target = target;
        m.mode = mode;
        app->settings.midi.mappings.push_back(m);
    }
    // Frames until `port` has received `n` messages.
    bool frames_until_sent(const std::string& port, std::size_t n) {
        return ks_test::wait_until([&] {
            frame();
            return sent(port).size() >= n;
        });
    }
};

MidiOutMapping lamp(std::string port, OutMessageKind kind, std::uint16_t number, MidiTarget target) {
    MidiOutMapping m;
    m.port = std::move(port);
    m.message.kind = kind;
    m.message.number = number;
    m.source.kind = OutSourceKind::Target;
    m.source.target = target;
    return m;
}

TEST(MidiFeedbackInTheApplication, AnOpenedPortGetsItsGreetingThenItsLampsAndChangesOnly) {
    OutWorld w({}, {{"Lights", "o:1"}});
    auto& midi = w.app->settings.midi;
    midi.sends.push_back({"Hello", "Lights", "F0 7D 01 F7", true});
    midi.outs.push_back(lamp("Lights", OutMessageKind::Cc, 10, MidiTarget::of(MidiTargetKind::PlayerSync)));
    // The port opens (for the wanted set or for the first value, whichever
    // the thread takes first); once it is open, its greeting goes and then
    // every lamp of it again.
    const Bytes hello{0xF0, 0x7D, 0x01, 0xF7};
    const Bytes dark{0xB0, 10, 0};
    ASSERT_TRUE(ks_test::wait_until([&] {
        w.frame();
        const auto got = w.sent("Lights");
        return got.size() >= 2 && got[got.size() - 2] == hello && got.back() == dark;
    }));
    const auto first = w.sent("Lights");
    EXPECT_EQ(std::count(first.begin(), first.end(), hello), 1);
    EXPECT_LE(first.size(), 3u);

    w.app->settings.playback.sync = true;
    ASSERT_TRUE(w.frames_until_sent("Lights", first.size() + 1));
    for (int i = 0; i < 5; ++i) w.frame();
    EXPECT_EQ(w.sent("Lights").size(), first.size() + 1);
    EXPECT_EQ(w.sent("Lights").back(), (Bytes{0xB0, 10, 127}));

    // Forgetting what was sent sends every lamp again, once.
    app::forget_sent_feedback(*w.app);
    ASSERT_TRUE(w.frames_until_sent("Lights", first.size() + 2));
    EXPECT_EQ(w.sent("Lights").back(), (Bytes{0xB0, 10, 127}));
}

// A named message sent on request: its {v} is 0 and its text blank; one
// whose template gives no bytes says so by name; an index past the list
// does nothing.
TEST(MidiFeedbackInTheApplication, ANamedMessageSentOnRequestGoesOutOrSaysWhyNot) {
    OutWorld w({}, {{"Screen", "o:1"}});
    auto& midi = w.app->settings.midi;
    midi.sends.push_back({"Title", "Screen", "F0 7D {v} {text:3} F7", false});
    midi.sends.push_back({"Greeting", "Screen", "  ", false});
    app::send_message(*w.app, 0);
    ASSERT_TRUE(w.frames_until_sent("Screen", 1));
    EXPECT_EQ(w.sent("Screen").back(), (Bytes{0xF0, 0x7D, 0x00, 0x20, 0x20, 0x20, 0xF7}));
    EXPECT_TRUE(w.toasts().empty());

    app::send_message(*w.app, 1);
    app::send_message(*w.app, 7);
    EXPECT_EQ(w.toasts(),
              std::vector<std::string>{"error: The MIDI message \u201cGreeting\u201d can't be sent: no bytes"});
    for (int i = 0; i < 5; ++i) w.frame();
    EXPECT_EQ(w.sent("Screen").size(), 1u);
}

TEST(MidiFeedbackInTheApplication, ThePhonesDeviceAloneNeverStartsTheOutputThread) {
    OutWorld w({}, {{"Lights", "o:1"}});
    w.app->settings.midi.outs.push_back(lamp("KestrunePlayer Phone", OutMessageKind::Note, 36,
                                             MidiTarget::of(MidiTargetKind::PlayerKeylock)));
    w.frame();
    auto& side = *w.app->midi;
    EXPECT_FALSE(side.output);
    const auto key = std::tuple<std::uint8_t, std::uint8_t, bool>{0, 36, true};
    ASSERT_TRUE(side.phone.values.contains(key));
    EXPECT_EQ(side.phone.values.at(key), 0);
    const auto rev = side.phone.rev;
    w.app->settings.playback.keylock = true;
    w.frame();
    w.frame();
    EXPECT_EQ(side.phone.values.at(key), 127);
    EXPECT_EQ(side.phone.rev, rev + 1);
    EXPECT_FALSE(side.output);
}

TEST(MidiFeedbackInTheApplication, OutputPortsAreListedOffTheUiThreadAtMostEveryTwoSeconds) {
    OutWorld w({}, {{"Lights", "o:1"}});
    EXPECT_TRUE(app::output_ports(*w.app).empty());  // the first listing runs
    w.finish_tasks();
    using OutPort = ks_control::midi_out::OutPort;
    EXPECT_EQ(app::output_ports(*w.app), (std::vector<OutPort>{{"Lights", false}}));
    {
        std::lock_guard lock(w.ports->m);
        w.ports->outs = {{"Other", "o:2"}};
    }
    w.clock->at += 1900ms;
    EXPECT_EQ(app::output_ports(*w.app), (std::vector<OutPort>{{"Lights", false}}));
    w.finish_tasks();
    EXPECT_EQ(app::output_ports(*w.app), (std::vector<OutPort>{{"Lights", false}}));
    w.clock->at += 100ms;
    app::output_ports(*w.app);
    w.finish_tasks();
    EXPECT_EQ(app::output_ports(*w.app), (std::vector<OutPort>{{"Other", false}}));
}

TEST(MidiFeedbackInTheApplication, ATraktorFileComesInWithItsReportAndBadFilesChangeNothing) {
    using namespace tsi_fixture;
    OutWorld w({{"PAD MIDI 1", "i:1"}}, {});
    ASSERT_TRUE(ks_test::wait_until([&] { return w.ports->is_open("PAD MIDI 1"); }));
    const std::vector<ControlSpec> controls{{1, u"Ch01.Note.C3", 0, 0}, {2, u"Ch01.CC.020", 0, 0}};
    const std::vector<MappingSpec> maps{
        {1, false, 100, 1, 0, 0, u""},           // play, deck A
        {1, false, 100, 1, 1, 0, u"", 2548, 0},  // play deck B under a modifier
        {2, true, 2591, 1, 2, 0, u""},           // deck C loaded lamp
        {2, false, 513, 1, 0, 0, u""},           // an output-only command as an input
    };
    const auto file = w.dir.path() / "pad.tsi";
    std::ofstream(file, std::ios::binary)
        << tsi_file(base64(diom({device(u"Pad", u"pad midi", u"all ports", controls, maps, false)}, false)));
    w.app->settings.midi.mappings.push_back({});  // one already there
    w.app->settings_changed = false;

    app::import_traktor_file(*w.app, {w.dir.path() / "other.tsi", file});
    w.finish_tasks();
    EXPECT_TRUE(w.toasts().empty());
    const auto& midi = w.app->settings.midi;
    ASSERT_EQ(midi.mappings.size(), 3u);
    EXPECT_EQ(midi.mappings[1].port, "PAD MIDI 1");
    EXPECT_EQ(midi.mappings[1].target, MidiTarget::dj_deck(0, {DeckCtlKind::Play, 0}));
    EXPECT_FALSE(midi.mappings[2].enabled);
    ASSERT_EQ(midi.outs.size(), 1u);
    EXPECT_EQ(midi.outs[0].source.kind, OutSourceKind::DjLoaded);
    EXPECT_TRUE(w.app->settings_changed);
    const auto& report = w.app->midi->traktor_import;
    ASSERT_TRUE(report);
    EXPECT_EQ(report->file_name, "pad.tsi");
    EXPECT_EQ(report->mappings.size(), 2u);
    EXPECT_EQ(report->conditional, 1u);
    ASSERT_EQ(report->skipped.size(), 1u);
    EXPECT_EQ(report->skipped.begin()->first.first, "Beat Phase Monitor");
    // The mappings editor opens on the rows that came in, picked, and one
    // undo takes them all back.
    const auto& editor = w.app->midi->editor;
    EXPECT_TRUE(editor.open);
    EXPECT_EQ(editor.tab, kestruneplayer::midi_editor::EditorTab::Mappings);
    EXPECT_EQ(editor.selection.size(), 3u);
    ASSERT_EQ(editor.history.undo.size(), 1u);
    EXPECT_EQ(editor.history.undo[0].mappings.size(), 1u);

    // A file that is not there, and one that is not a Traktor mapping.
    app::import_traktor_file(*w.app, {w.dir.path() / "missing.tsi"});
    w.finish_tasks();
    ASSERT_EQ(w.toasts().size(), 1u);
    EXPECT_TRUE(w.toasts()[0].starts_with("error: Couldn't read " +
                                          (w.dir.path() / "missing.tsi").string() + ": "))
        << w.toasts()[0];
    const auto bad = w.dir.path() / "bad.tsi";
    std::ofstream(bad) << "<NIXML><TraktorSettings>";
    app::import_traktor_file(*w.app, {bad});
    w.finish_tasks();
    ASSERT_EQ(w.toasts().size(), 2u);
    EXPECT_TRUE(w.toasts()[1].starts_with("error: That Traktor mapping can't be read: ")) << w.toasts()[1];
    EXPECT_EQ(w.app->settings.midi.mappings.size(), 3u);
    EXPECT_EQ(w.app->midi->traktor_import->file_name, "pad.tsi");

    // A pipe named like a mapping file is refused without a wait for a
    // writer, and a file past the size of any mapping without being read.
    const auto pipe = w.dir.path() / "pipe.tsi";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto huge = w.dir.path() / "huge.tsi";
    std::ofstream(huge).close();
    std::filesystem::resize_file(huge, (32u << 20) + 1);
    for (const auto& [file, why] : {std::pair{pipe, "it is not a regular file"},
                                    std::pair{huge, "it is larger than 32 MB"}}) {
        app::import_traktor_file(*w.app, {file});
        w.finish_tasks();
        EXPECT_EQ(w.toasts().back(), "error: Couldn't read " + file.string() + ": " + why);
    }
    EXPECT_EQ(w.toasts().size(), 4u);
    EXPECT_EQ(w.app->settings.midi.mappings.size(), 3u);
}

TEST(MidiFeedbackInTheApplication, MappedControlsMoveTheDjMixerAndItsLampsFollow) {
    OutWorld w({{"Pad", "i:1"}}, {});
    w.start_dj();
    ASSERT_TRUE(w.app->dj.engine);
    ASSERT_TRUE(ks_test::wait_until([&] { return w.ports->is_open("Pad"); }));
    const MidiTarget volume = MidiTarget::dj_channel(1, {ChannelCtlKind::Volume, 0});
    const MidiTarget kill = MidiTarget::dj_channel(0, {ChannelCtlKind::Kill, 2});
    w.map({MidiControlKind::Cc, 7}, volume, ControlMode::Absolute);
    w.map({MidiControlKind::Cc, 8}, MidiTarget::of(MidiTargetKind::DjCrossfader), ControlMode::Absolute);
    w.map({MidiControlKind::Note, 40}, kill, ControlMode::Button);
    auto& sh = *w.app->dj.engine->shared();

    ASSERT_TRUE(w.ports->play("Pad", 0, {0xB0, 7, 0}));
    ASSERT_TRUE(w.ports->play("Pad", 0, {0xB0, 8, 127}));
    w.frame();
    EXPECT_FLOAT_EQ(sh.channels[1].volume.load(), 0.0f);
    EXPECT_FLOAT_EQ(sh.xfader.load(), 1.0f);
    EXPECT_EQ(app::target_state(*w.app, kill), app::TargetState::Off);
    ASSERT_TRUE(w.ports->play("Pad", 0, {0x90, 40, 100}));
    ASSERT_TRUE(w.ports->play("Pad", 0, {0x80, 40, 0}));
    w.frame();
    EXPECT_EQ(app::target_state(*w.app, kill), app::TargetState::On);
    // The fader's lamp mirrors its value; a deck beyond the fourth has no state.
    OutSource source;
    source.kind = OutSourceKind::Target;
    source.target = volume;
    EXPECT_DOUBLE_EQ(app::feedback_source(*w.app, source).first, 0.0);
    ASSERT_TRUE(w.ports->play("Pad", 0, {0xB0, 7, 127}));
    w.frame();
    EXPECT_DOUBLE_EQ(app::feedback_source(*w.app, source).first, 1.0);
    EXPECT_EQ(app::target_state(*w.app, MidiTarget::dj_deck(4, {DeckCtlKind::Play, 0})),
              app::TargetState::None);
}

// Pads on a channel's stepped controls and its crossfader side: the gate
// rate and the repeat length go to their next step and round again after
// the last; a side pressed again takes the channel off the crossfader, and
// a side past B counts as B.
TEST(MidiFeedbackInTheApplication, PadsStepTheGateAndRepeatAndChooseTheCrossfaderSide) {
    OutWorld w({{"Pad", "i:1"}}, {});
    w.start_dj();
    ASSERT_TRUE(w.app->dj.engine);
    ASSERT_TRUE(ks_test::wait_until([&] { return w.ports->is_open("Pad"); }));
    const std::pair<std::uint8_t, ChannelCtl> pads[] = {
        {50, {ChannelCtlKind::GateRate, 0}}, {51, {ChannelCtlKind::RepeatSize, 0}},
        {52, {ChannelCtlKind::Side, 1}},     {53, {ChannelCtlKind::Side, 2}},
        {54, {ChannelCtlKind::Side, 5}},
    };
    for (const auto& [note, ctl] : pads) w.map({MidiControlKind::Note, note}, MidiTarget::dj_channel(2, ctl), ControlMode::Button);
    auto& ch = w.app->dj.engine->shared()->channels[2];
    const float other_side = w.app->dj.engine->shared()->channels[1].side.load();
    const auto press = [&](std::uint8_t note) {
        ASSERT_TRUE(w.ports->play("Pad", 0, {0x90, note, 100}));
        ASSERT_TRUE(w.ports->play("Pad", 0, {0x80, note, 0}));
        w.frame();
    };
    ch.gate_rate.store(3.0f);
    press(50);
    EXPECT_FLOAT_EQ(ch.gate_rate.load(), 4.0f);
    press(50);
    EXPECT_FLOAT_EQ(ch.gate_rate.load(), 0.0f) << "after the last rate, the first";
    ch.gate_rate.store(-2.0f);
    press(50);
    EXPECT_FLOAT_EQ(ch.gate_rate.load(), 1.0f) << "a negative step counts as 0";
    ch.repeat_size.store(2.0f);
    press(51);
    EXPECT_FLOAT_EQ(ch.repeat_size.load(), 3.0f);
    ch.repeat_size.store(5.0f);
    press(51);
    EXPECT_FLOAT_EQ(ch.repeat_size.load(), 0.0f);

    ch.side.store(1.0f);
    press(52);
    EXPECT_FLOAT_EQ(ch.side.load(), 0.0f) << "A again: off the crossfader";
    press(52);
    EXPECT_FLOAT_EQ(ch.side.load(), 1.0f);
    press(53);
    EXPECT_FLOAT_EQ(ch.side.load(), 2.0f);
    ch.side.store(1.0f);
    press(54);
    EXPECT_FLOAT_EQ(ch.side.load(), 2.0f) << "a side past B counts as B";
    EXPECT_FLOAT_EQ(w.app->dj.engine->shared()->channels[1].side.load(), other_side) << "another channel untouched";
}

// The values the DJ targets read where they name nothing: a band past the
// third and the tempo of a deck past the fourth read at their centre.
TEST(MidiFeedbackInTheApplication, ADjBandOrDeckPastTheLastReadsAtTheCentre) {
    OutWorld w({}, {});
    w.start_dj();
    ASSERT_TRUE(w.app->dj.engine);
    EXPECT_FLOAT_EQ(app::dj_target_value(*w.app, MidiTarget::dj_channel(1, {ChannelCtlKind::Eq, 3})), 0.5f);
    EXPECT_FLOAT_EQ(app::dj_target_value(*w.app, MidiTarget::dj_deck(4, {DeckCtlKind::Tempo, 0})), 0.5f);
    EXPECT_FLOAT_EQ(app::dj_target_value(*w.app, MidiTarget::dj_deck(4, {DeckCtlKind::Play, 0})), 0.0f);
    EXPECT_FLOAT_EQ(app::dj_target_value(*w.app, MidiTarget::dj_channel(4, {ChannelCtlKind::Eq, 1})), 0.0f);
    EXPECT_EQ(app::target_state(*w.app, MidiTarget::dj_deck(4, {DeckCtlKind::Play, 0})), app::TargetState::None);
    EXPECT_EQ(app::target_state(*w.app, MidiTarget::dj_deck(4, {DeckCtlKind::Sync, 0})), app::TargetState::None);
    w.app->dj.engine->shared()->channels[1].eq[2].store(0.25f);
    EXPECT_FLOAT_EQ(app::dj_target_value(*w.app, MidiTarget::dj_channel(1, {ChannelCtlKind::Eq, 2})), 0.25f);
}

// A held control (a deck's bend) follows the key down and up; a continuous
// control of the clock sets its tempo through the same entry as the view's.
TEST(MidiFeedbackInTheApplication, AHeldDeckBendFollowsTheKeyAndTheClockTakesItsTempo) {
    OutWorld w({{"Pad", "i:1"}}, {});
    w.start_dj();
    ASSERT_TRUE(w.app->dj.engine);
    ASSERT_TRUE(ks_test::wait_until([&] { return w.ports->is_open("Pad"); }));
    w.map({MidiControlKind::Note, 41}, MidiTarget::dj_deck(1, {DeckCtlKind::BendUp, 0}),
        ControlMode::Button);
    w.map({MidiControlKind::Cc, 9}, MidiTarget::dj_clock(ClockCtl::Bpm), ControlMode::Absolute);

    ASSERT_TRUE(w.ports->play("Pad", 0, {0x90, 41, 100}));
    w.frame();
    EXPECT_EQ(w.app->dj.decks[1].nudge_midi, 1) << "held down";
    ASSERT_TRUE(w.ports->play("Pad", 0, {0x80, 41, 0}));
    w.frame();
    EXPECT_EQ(w.app->dj.decks[1].nudge_midi, 0) << "let go";

    // The clock leads on its own tempo.
    w.app->dj.engine->shared()->clock_mode.store(1.0f);
    ASSERT_TRUE(w.ports->play("Pad", 0, {0xB0, 9, 127}));
    w.frame();
    EXPECT_FLOAT_EQ(w.app->settings.dj.clock_bpm, 180.0f);
    EXPECT_NEAR(w.app->dj.engine->shared()->main_bpm.load(), 180.0f, 0.01f);
}

}  // namespace

namespace {

using State = app::TargetState;

}  // namespace

// What the player's feedback sources mirror: the beat and bar lamps from
// the track's grid, the end warning blinking in the last 30 s, the master
// meter, and the texts a controller's display shows.
TEST(MidiFeedbackInTheApplication, ThePlayersLampsMeterAndTextsFollowTheLoadedTrack) {
    ks_test::app::AppWorld w;
    ks_library::Track track;
    track.id = 7;
    track.path = "/m/seven.mp3";
    track.meta_state = 1;
    track.meta.title = "Seven";
    track.meta.artist = "The Sevens";
    ks_library::TrackAnalysis analysis;
    analysis.bpm = 120.0;
    analysis.grid = std::pair{0.5, 0.5};  // beat 0 at 0.5 s, 120 BPM
    analysis.key = 9;
    track.analysis = analysis;
    w.app->track_map.insert(track);
    auto& player = w.app->player;
    const auto source = [](OutSourceKind kind) {
        OutSource s;
        s.kind = kind;
        return s;
    };
    const auto text = [](OutTextKind kind) {
        OutSource s;
        s.kind = OutSourceKind::Text;
        s.text = {kind, 0};
        return s;
    };
    const auto value = [&](const OutSource& s) { return app::feedback_source(*w.app, s).first; };
    const auto words = [&](const OutSource& s) { return app::feedback_source(*w.app, s).second; };

    // Nothing loaded: dark lamps, empty texts, the clock at 0:00.
    EXPECT_EQ(value(source(OutSourceKind::Beat)), 0.0);
    EXPECT_EQ(words(text(OutTextKind::Title)), "");
    EXPECT_EQ(words(text(OutTextKind::Elapsed)), "0:00");
    EXPECT_EQ(words(text(OutTextKind::Remaining)), "");

    player.engine_track = 7;
    player.playing = true;
    player.duration = 200.0;
    w.app->settings.playback.time_sig.beats = 4;
    struct Lamp {
        OutSourceKind kind;
        double position;
        double lit;
    };
    const Lamp lamps[] = {
        {OutSourceKind::Beat, 0.5 + 0.5 * 3.1, 1.0},      // beat 3.1
        {OutSourceKind::Beat, 0.5 + 0.5 * 3.3, 0.0},      // beat 3.3
        {OutSourceKind::Downbeat, 0.5 + 0.5 * 4.1, 1.0},  // the bar's first beat
        {OutSourceKind::Downbeat, 0.5 + 0.5 * 5.1, 0.0},  // its second
        {OutSourceKind::EndWarning, 200.0 - 29.2, 1.0},   // 58 half seconds left
        {OutSourceKind::EndWarning, 200.0 - 29.7, 0.0},   // 59
        {OutSourceKind::EndWarning, 200.0 - 30.0, 0.0},
    };
    for (const Lamp& l : lamps) {
        player.position = l.position;
        EXPECT_EQ(value(source(l.kind)), l.lit) << static_cast<int>(l.kind) << " at " << l.position;
    }
    player.playing = false;
    player.position = 0.5 + 0.5 * 4.1;
    EXPECT_EQ(value(source(OutSourceKind::Downbeat)), 0.0) << "paused";
    EXPECT_EQ(value(source(OutSourceKind::EndWarning)), 0.0) << "paused";

    w.app->meters.left = -24.0f;
    w.app->meters.right = -12.0f;
    EXPECT_DOUBLE_EQ(value(source(OutSourceKind::Level)), 0.75);

    player.position = 140.1;
    w.app->settings.playback.tempo = 4.0f;
    EXPECT_EQ(value(text(OutTextKind::Title)), 1.0);
    EXPECT_EQ(words(text(OutTextKind::Title)), "Seven");
    EXPECT_EQ(words(text(OutTextKind::Artist)), "The Sevens");
    EXPECT_EQ(words(text(OutTextKind::Bpm)), "124.8");
    EXPECT_EQ(words(text(OutTextKind::Key)),
              ks_core::analysis::key_name(9, w.app->settings.ui.key_notation));
    EXPECT_FALSE(words(text(OutTextKind::Key)).empty());
    EXPECT_EQ(words(text(OutTextKind::Elapsed)), "2:20");
    EXPECT_EQ(words(text(OutTextKind::Remaining)), "-0:59");
}

TEST(MidiFeedbackInTheApplication, ThePlayersSwitchesLightWhileTheirStateIsOn) {
    ks_test::app::AppWorld w;
    auto& p = *w.app->playlists;
    ks_library::Track track;
    track.id = 4;
    track.path = "/m/four.mp3";
    track.meta_state = 1;
    w.app->track_map.insert(track);
    const std::size_t mix = *p.new_tab("Mix");
    const std::size_t other = *p.new_tab("Other");
    p.tabs[mix].playlist.insert_entries(0, {ks_library::EntryData::track(4)});
    const auto of = [](MidiTargetKind k, std::uint8_t i = 0) { return MidiTarget::of(k, i); };
    const auto is = [&](MidiTarget t) { return app::target_state(*w.app, t); };

    // Nothing loaded: the active tab's play modes.
    p.active_tab = other;
    p.toggle_play_mode(p.tabs[other].playlist.id, kestruneplayer::playback::PlaySwitch::Repeat);
    EXPECT_EQ(is(of(MidiTargetKind::RepeatPlaylist)), State::On);
    EXPECT_EQ(is(of(MidiTargetKind::RandomPlaylist)), State::Off);
    // A track loaded: the playing playlist's, which a press switches too.
    p.play_row(mix, p.tabs[mix].playlist.entries[0].row_id, false, 0.0);
    EXPECT_EQ(is(of(MidiTargetKind::RepeatPlaylist)), State::Off);
    p.toggle_play_mode(p.tabs[mix].playlist.id, kestruneplayer::playback::PlaySwitch::StopAfter);
    EXPECT_EQ(is(of(MidiTargetKind::StopAfterTrack)), State::On);

    // CUE: paused within 0.03 s of the cue point (0 without a grid).
    w.app->player.engine_track = 4;
    w.app->player.playing = false;
    w.app->player.position = 0.02;
    EXPECT_EQ(is(of(MidiTargetKind::Cue)), State::On);
    w.app->player.position = 0.04;
    EXPECT_EQ(is(of(MidiTargetKind::Cue)), State::Off);
    w.app->player.position = 0.0;
    w.app->player.playing = true;
    EXPECT_EQ(is(of(MidiTargetKind::Cue)), State::Off);

    // The held bend: the player's own buttons and a mapped control together.
    w.app->player.bend_ui = -1;
    EXPECT_EQ(is(of(MidiTargetKind::PlayerBendDown)), State::On);
    w.app->player.bend_midi = 1;
    EXPECT_EQ(is(of(MidiTargetKind::PlayerBendDown)), State::Off);
    EXPECT_EQ(is(of(MidiTargetKind::PlayerBendUp)), State::Off);
    w.app->player.bend_ui = 0;
    EXPECT_EQ(is(of(MidiTargetKind::PlayerBendUp)), State::On);

    w.app->settings.ui.snap = true;
    EXPECT_EQ(is(of(MidiTargetKind::Snap)), State::On);
    // A beat loop's button (its value in eighths of a beat) lights only for
    // a running beat loop of its own length, never for a time loop.
    MidiTarget one_beat = of(MidiTargetKind::BeatLoop);
    one_beat.value = 8;
    MidiTarget two_beats = one_beat;
    two_beats.value = 16;
    EXPECT_EQ(is(one_beat), State::Off) << "no loop runs";
    w.app->player.running_loop = kestruneplayer::LoopSpan{1.0, 1.5};
    w.app->player.loop_kind = kestruneplayer::LoopKind::Beats;
    w.app->player.loop_size = 1.0;
    EXPECT_EQ(is(one_beat), State::On);
    EXPECT_EQ(is(two_beats), State::Off);
    w.app->player.loop_kind = kestruneplayer::LoopKind::Millis;
    EXPECT_EQ(is(one_beat), State::Off) << "a time loop";
    w.app->player.loop_kind = kestruneplayer::LoopKind::Beats;
    w.app->player.running_loop.reset();
    EXPECT_EQ(is(one_beat), State::Off) << "the loop ended";
    // The master chain: on while a slot holds a plugin that is not bypassed.
    EXPECT_EQ(is(of(MidiTargetKind::FxOn)), State::Off);
    std::size_t slot = 99;
    app::with_fx(*w.app, [&](kestruneplayer::fx::FxContext& c) {
        auto added = kestruneplayer::fx::add_plugin_to_chain(
            c, kestruneplayer::fx::ChainId::master(),
            {"kestrune:gate", std::nullopt, ks_plugins::PluginFormat::Native}, std::nullopt);
        ASSERT_TRUE(added) << added.error();
        slot = *added;
    });
    ASSERT_LT(slot, 8u);
    EXPECT_EQ(is(of(MidiTargetKind::FxOn)), State::On);
    MidiTarget bypass = of(MidiTargetKind::FxBypass, static_cast<std::uint8_t>(slot));
    EXPECT_EQ(is(bypass), State::On);
    bypass.index = static_cast<std::uint8_t>(slot + 1);
    EXPECT_EQ(is(bypass), State::Off) << "an empty slot";
    bypass.index = 8;
    EXPECT_EQ(is(bypass), State::None);
    bypass.index = static_cast<std::uint8_t>(slot);
    bypass.chain.kind = LanePartKind::DjUnit;
    EXPECT_EQ(is(bypass), State::None) << "a DJ unit's plugin is reached through the unit";
    // A knob on the device's first parameter gets its value back.
    OutSource param;
    param.kind = OutSourceKind::Target;
    param.target = MidiTarget::of(MidiTargetKind::Param, static_cast<std::uint8_t>(slot));
    param.target.value = 0;
    float device_value = -1.0f;
    app::with_fx(*w.app, [&](kestruneplayer::fx::FxContext& c) {
        auto& plugin = kestruneplayer::fx::chain_of(c.chains, kestruneplayer::fx::ChainId::master()).slots[slot].plugin;
        plugin.set_param(0, 0.25f);
        device_value = plugin.param_value(0);
    });
    EXPECT_NEAR(app::feedback_source(*w.app, param).first, device_value, 1e-6);
    EXPECT_NEAR(device_value, 0.25f, 1e-6);
    app::with_fx(*w.app, [&](kestruneplayer::fx::FxContext& c) {
        kestruneplayer::fx::chain_of(c.chains, kestruneplayer::fx::ChainId::master()).slots[slot].bypass = true;
    });
    EXPECT_EQ(is(of(MidiTargetKind::FxOn)), State::Off);
    // Momentary actions have no state; stems beyond slot 5 none.
    EXPECT_EQ(is(of(MidiTargetKind::NextTrack)), State::None);
    EXPECT_EQ(is(of(MidiTargetKind::StemMute, 6)), State::None);
    EXPECT_EQ(is(of(MidiTargetKind::StemMute, 2)), State::Off);
}

// A player stem's fader moved by a mapped knob sends its place back to the
// controller's lamp or motor fader; a slot past the sixth reads 0.
TEST(MidiFeedbackInTheApplication, APlayerStemFaderComesBackOnItsLamp) {
    OutWorld w({{"Pad", "i:1"}}, {});
    ASSERT_TRUE(ks_test::wait_until([&] { return w.ports->is_open("Pad"); }));
    const MidiTarget stem = MidiTarget::of(MidiTargetKind::StemVolume, 1);
    w.map({MidiControlKind::Cc, 12}, stem, ControlMode::Absolute);
    ASSERT_TRUE(w.ports->play("Pad", 0, {0xB0, 12, 32}));
    ASSERT_TRUE(ks_test::wait_until([&] {
        w.frame();
        return w.app->stems->player.mix[1].volume < 0.5f;
    }));
    OutSource source;
    source.kind = OutSourceKind::Target;
    source.target = stem;
    EXPECT_NEAR(app::feedback_source(*w.app, source).first, 32.0 / 127.0, 1e-6);
    EXPECT_NEAR(w.app->stems->player.mix[1].volume, 32.0f / 127.0f, 1e-6);
    source.target = MidiTarget::of(MidiTargetKind::StemVolume, 6);
    EXPECT_EQ(app::feedback_source(*w.app, source).first, 0.0);
}

// The input strips' and the lanes' controls live in the settings: mapped
// buttons flip their switches, whose lamps follow, and a fader's value
// comes back on its scale.
TEST(MidiFeedbackInTheApplication, TheStripsAndLanesSwitchesLightAndTheirFadersComeBack) {
    OutWorld w({{"Pad", "i:1"}}, {});
    ASSERT_TRUE(ks_test::wait_until([&] { return w.ports->is_open("Pad"); }));
    auto& mic = w.app->settings.inputs.slots[2];
    mic.used = true;
    const MidiTarget mute = MidiTarget::strip(2, {StripCtlKind::Mute, 0});
    const MidiTarget fader = MidiTarget::strip(2, {StripCtlKind::Fader, 0});
    const MidiTarget solo = MidiTarget::lane(7, LaneCtl::Solo);
    w.map({MidiControlKind::Note, 40}, mute, ControlMode::Button);
    w.map({MidiControlKind::Note, 41}, solo, ControlMode::Button);
    w.map({MidiControlKind::Cc, 7}, fader, ControlMode::Absolute);
    EXPECT_EQ(app::target_state(*w.app, mute), app::TargetState::Off);
    EXPECT_EQ(app::target_state(*w.app, solo), app::TargetState::Off);

    ASSERT_TRUE(w.ports->play("Pad", 0, {0x90, 40, 100}));
    ASSERT_TRUE(w.ports->play("Pad", 0, {0x90, 41, 100}));
    ASSERT_TRUE(w.ports->play("Pad", 0, {0xB0, 7, 0}));
    w.frame();
    EXPECT_TRUE(mic.mute);
    EXPECT_TRUE(w.app->settings.parts.lanes[7].solo);
    EXPECT_FLOAT_EQ(mic.fader, 0.0f);
    EXPECT_EQ(app::target_state(*w.app, mute), app::TargetState::On);
    EXPECT_EQ(app::target_state(*w.app, solo), app::TargetState::On);
    OutSource source;
    source.kind = OutSourceKind::Target;
    source.target = fader;
    EXPECT_DOUBLE_EQ(app::feedback_source(*w.app, source).first, 0.0);
    ASSERT_TRUE(w.ports->play("Pad", 0, {0xB0, 7, 127}));
    w.frame();
    EXPECT_DOUBLE_EQ(app::feedback_source(*w.app, source).first, 1.0);
    // A knob has no lamp, nor a strip or lane past the eighth.
    EXPECT_EQ(app::target_state(*w.app, MidiTarget::strip(2, {StripCtlKind::Gain, 0})),
              app::TargetState::None);
    EXPECT_EQ(app::target_state(*w.app, MidiTarget::strip(8, {StripCtlKind::Mute, 0})),
              app::TargetState::None);
    EXPECT_EQ(app::target_state(*w.app, MidiTarget::lane(8, LaneCtl::Mute)), app::TargetState::None);
}

TEST(MidiFeedbackInTheApplication, ThePianoRollsZoomAndKeysReportTheValuesTheirControlsSet) {
    OutWorld w({{"Pad", "i:1"}}, {});
    ASSERT_TRUE(ks_test::wait_until([&] { return w.ports->is_open("Pad"); }));
    const MidiTarget zoom = MidiTarget::roll({RollCtlKind::Zoom, 0});
    const MidiTarget keys = MidiTarget::roll({RollCtlKind::Keys, 0});
    w.map({MidiControlKind::Cc, 20}, zoom, ControlMode::Absolute);
    w.map({MidiControlKind::Cc, 21}, keys, ControlMode::Absolute);
    auto value = [&](const MidiTarget& t) {
        OutSource source;
        source.kind = OutSourceKind::Target;
        source.target = t;
        return app::feedback_source(*w.app, source).first;
    };
    auto& roll = kestruneplayer::piano_roll::roll_of(*w.app);
    // The defaults read back through the inverse of the controls' mappings.
    EXPECT_NEAR(value(zoom), std::log(roll.px_per_sec / 10.0) / std::log(200.0), 1e-6);
    EXPECT_NEAR(value(keys), (roll.top_key - 12.0) / 115.0, 1e-6);
    struct Case {
        std::uint8_t cc, v;
        double zoom_px, feedback;
    };
    for (const Case c : {Case{20, 127, 2000.0, 1.0}, Case{20, 0, 10.0, 0.0}}) {
        ASSERT_TRUE(w.ports->play("Pad", 0, {0xB0, c.cc, c.v}));
        w.frame();
        EXPECT_NEAR(roll.px_per_sec, c.zoom_px, 1e-3);
        EXPECT_NEAR(value(zoom), c.feedback, 1e-6);
    }
    ASSERT_TRUE(w.ports->play("Pad", 0, {0xB0, 21, 127}));
    w.frame();
    EXPECT_EQ(roll.top_key, 127.0f);
    EXPECT_NEAR(value(keys), 1.0, 1e-6);
    // The wheel's scrolling shows in the value too.
    roll.top_key = 70.0f;
    EXPECT_NEAR(value(keys), 58.0 / 115.0, 1e-6);
}
