// The program's MIDI side end to end on a real JACK server (dummy driver):
// a controller, a program of its own, plays a note and moves a knob; the
// application learns them to play/pause and to the tempo fader through its
// own MIDI threads and dispatch; the same messages then play the player and
// move its tempo in the engine; the play lamp comes back to the controller;
// unplugged and plugged in again, the controller's ports open by themselves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app/dj_ports.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/midi_ports.hpp"
#include "app/midi_templates/templates.hpp"
#include "app/midi/midi_side.hpp"
#include "app/pump/player_status.hpp"
#include "app_fixture.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_paths.hpp"
#include "control/jack_midi.hpp"
#include "control/midi/input.hpp"
#include "control/midi/port_layer.hpp"
#include "control/midi_out/output.hpp"
#include "engine/engine.hpp"

namespace {

using namespace std::chrono_literals;
using namespace ks_core::settings;
namespace app = kestruneplayer::app;

constexpr const char* PAD = "ks-device:pad";
constexpr const char* LIGHTS = "ks-device-lights:lights";

template <class F>
bool eventually(F done, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The controller: ks-test-midi-device as a child process with its standard
// input and output on pipes. Ending it unplugs the controller.
class Device {
  public:
    Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device() { unplug(); }

    bool plug_in() {
        int to[2];
        int from[2];
        if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(to[0], 0);
            ::dup2(from[1], 1);
            const char* argv[] = {KS_TEST_MIDI_DEVICE, "ks-device", nullptr};
            ::execv(argv[0], const_cast<char**>(argv));
            ::_exit(127);
        }
        ::close(to[0]);
        ::close(from[1]);
        in_ = to[1];
        out_ = from[0];
        if (pid_ <= 0) return false;
        // Up once it says so; a device that could not reach the server ends.
        bool ended = false;
        eventually([&] {
            drain();
            ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
            return ready_ || ended;
        });
        if (ended) pid_ = -1;
        return ready_;
    }
    void unplug() {
        if (in_ >= 0) ::close(std::exchange(in_, -1));
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (out_ >= 0) ::close(std::exchange(out_, -1));
        ready_ = false;
        partial_.clear();
    }
    void play(const std::string& hex) {
        const std::string line = hex + "\n";
        ASSERT_EQ(::write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // Every message heard on "lights" so far, as hex bytes.
    const std::vector<std::string>& heard() {
        drain();
        return heard_;
    }

  private:
    void drain() {
        pollfd p{out_, POLLIN, 0};
        while (out_ >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            char buffer[256];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) return;
            partial_.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
                const std::string line = partial_.substr(0, end);
                partial_.erase(0, end + 1);
                if (line == "ready")
                    ready_ = true;
                else
                    heard_.push_back(line);
            }
        }
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool ready_ = false;
    std::string partial_;
    std::vector<std::string> heard_;
};

class MidiJackApp : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!ks_test::JackMidiServer::jackd()) GTEST_SKIP() << "jackd is not installed";
        ASSERT_TRUE(server_.start(world_.dir.path() / "jackd.log"));
        // The controller answering on the server shows the server is up.
        ASSERT_TRUE(eventually([&] {
            if (device_.plug_in()) return true;
            device_.unplug();
            return false;
        })) << "the JACK server did not answer";
        ks_control::midi::midi_scan_period.store(2);  // a pass every 200 ms
    }
    void TearDown() override {
        // The program's MIDI threads end before the server.
        world_.app.reset();
        device_.unplug();
        server_.stop();
        ks_control::midi::midi_scan_period.store(20);
        if (HasFailure()) {
            std::ifstream log(world_.dir.path() / "jackd.log");
            std::cerr << "jackd's log:\n" << log.rdbuf() << "\n";
        }
    }

    // Frames of the application until `done`.
    template <class F>
    bool frames_until(F done) {
        return eventually([&] {
            world_.clock->at += 16ms;
            world_.app->logic(world_.toolkit);
            return done();
        });
    }
    bool input_open(const std::string& name) {
        for (const auto& p : world_.app->midi->input->ports())
            if (p.name == name) return p.open;
        return false;
    }
    bool engine_playing() { return world_.app->engine->shared()->playing.load(); }
    // The engine on the null output, the player's tempo range ±50 % and its tempo 0.
    void start_engine() {
        auto& pb = world_.app->settings.playback;
        pb.tempo_range = 50.0f;
        pb.tempo = 0.0f;
        world_.app->engine = std::make_unique<ks_engine::EngineHandle>(
            ks_engine::engine::Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {}));
    }

    ks_test::app::AppWorld world_;
    ks_test::JackMidiServer server_;
    Device device_;
};

}  // namespace

TEST_F(MidiJackApp, AControllerLearnedToPlayAndTheTempoDrivesThePlayerAndItsLamp) {
    kestruneplayer::App& a = *world_.app;
    auto& pb = a.settings.playback;
    // The engine on the null output holds a track, paused at its start.
    start_engine();
    const auto wav = ks_test::tone(world_.dir, "Tone.wav", 120.0);
    const ks_library::db::FileStamp stamp{wav.string(), 1, 0};
    const auto ids = world_.other_connection().upsert_tracks(std::span(&stamp, 1));
    ASSERT_TRUE(ids);
    ks_library::Track track;
    track.id = ids->at(0);
    track.path = wav;
    track.meta_state = 1;
    a.track_map.insert(track);
    auto& p = *a.playlists;
    const std::size_t tab = *p.new_tab("Mix");
    p.tabs[tab].playlist.insert_entries(0, {ks_library::EntryData::track(track.id)});
    p.play_row(tab, p.tabs[tab].playlist.entries[0].row_id, false, 0.0);
    ASSERT_TRUE(frames_until([&] { return a.player.engine_track == track.id; }));
    EXPECT_FALSE(engine_playing());

    // The program's own MIDI threads over JACK; the controller's port opens.
    a.repaint = [] {};
    ASSERT_TRUE(app::start_midi(a, ks_control::midi::rtmidi_layer("KestrunePlayer")));
    ASSERT_TRUE(eventually([&] { return input_open(PAD); }));

    // Learned as a right-click's "MIDI learn" would: a pad for play/pause...
    const MidiTarget play = MidiTarget::of(MidiTargetKind::PlayPause);
    app::start_learn(a, play);
    device_.play("90 24 64");
    device_.play("80 24 00");
    ASSERT_TRUE(frames_until([&] { return !a.midi->dispatch.learn_target(); }));
    ASSERT_EQ(a.settings.midi.mappings.size(), 1u);
    EXPECT_EQ(a.settings.midi.mappings[0].port, PAD);
    EXPECT_EQ(a.settings.midi.mappings[0].control, (MidiControl{MidiControlKind::Note, 36}));
    EXPECT_EQ(a.settings.midi.mappings[0].mode, ControlMode::Button);
    EXPECT_FALSE(engine_playing()) << "a learn carries nothing out";

    // ...and a knob for the tempo fader, which takes the knob's place at once.
    const MidiTarget tempo = MidiTarget::of(MidiTargetKind::PlayerTempo);
    app::start_learn(a, tempo);
    for (const char* v : {"5C", "5E", "60"}) device_.play(std::string("B0 07 ") + v);
    ASSERT_TRUE(frames_until([&] { return !a.midi->dispatch.learn_target(); }));
    ASSERT_EQ(a.settings.midi.mappings.size(), 2u);
    EXPECT_EQ(a.settings.midi.mappings[1].control, (MidiControl{MidiControlKind::Cc, 7}));
    EXPECT_EQ(a.settings.midi.mappings[1].mode, ControlMode::Absolute);
    EXPECT_FLOAT_EQ(pb.tempo, 26.0f) << "96 of 127: 26 % up";

    // The play lamp: the pad's own note on the controller's lights.
    MidiOutMapping lamp;
    lamp.port = LIGHTS;
    lamp.message.kind = OutMessageKind::Note;
    lamp.message.number = 36;
    lamp.source.kind = OutSourceKind::Target;
    lamp.source.target = play;
    a.settings.midi.outs.push_back(lamp);
    ASSERT_TRUE(frames_until([&] {
        const auto& h = device_.heard();
        return !h.empty() && h.back() == "90 24 00";
    })) << "the dark lamp once its port opened";

    // The pad plays the player in the engine, and its lamp lights.
    device_.play("90 24 7F");
    device_.play("80 24 00");
    ASSERT_TRUE(frames_until([&] { return engine_playing(); }));
    ASSERT_TRUE(frames_until([&] { return !device_.heard().empty() && device_.heard().back() == "90 24 7F"; }));

    // The knob turned all the way: +50 %, which the engine plays at.
    device_.play("B0 07 7F");
    ASSERT_TRUE(frames_until([&] { return pb.tempo == 50.0f && std::abs(a.player.rate - 1.5) < 1e-6; }));
    // Seconds of the track played in seconds of the clock: the null output
    // plays in time, so the track runs half as fast again.
    const auto position = [&] { return app::read_player_report(*a.engine->shared()).position; };
    const double from = position();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(frames_until([&] { return position() - from > 1.5; }));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GT((position() - from) / took, 1.25) << "the track plays faster than 1:1";

    // Unplugged: the ports go; plugged in again they open by themselves,
    // the lamp comes back lit, and the pad pauses the player.
    device_.unplug();
    ASSERT_TRUE(eventually([&] {
        bool lights = false;
        for (const auto& port : a.midi->output->ports()) lights = lights || port.name == LIGHTS;
        return !input_open(PAD) && !lights;
    }));
    ASSERT_TRUE(device_.plug_in());
    ASSERT_TRUE(eventually([&] { return input_open(PAD); })) << "opened again within a pass";
    ASSERT_TRUE(frames_until([&] {
        const auto& h = device_.heard();
        return !h.empty() && h.back() == "90 24 7F";
    })) << "the lamp sent again to the port opened again";
    device_.play("90 24 7F");
    ASSERT_TRUE(frames_until([&] { return !engine_playing(); }));
    ASSERT_TRUE(frames_until([&] { return !device_.heard().empty() && device_.heard().back() == "90 24 00"; }));
}

// A template file of someone else's, imported into the templates folder
// and loaded onto the controller: its knobs then move the DJ crossfader
// and the player's tempo as they are turned.
TEST_F(MidiJackApp, ATemplateImportedFromAFileMapsTheControllerToTheCrossfaderAndTheTempo) {
    kestruneplayer::App& a = *world_.app;
    auto& pb = a.settings.playback;
    start_engine();
    app::start_dj(a);
    ASSERT_TRUE(a.dj.engine);
    a.repaint = [] {};
    ASSERT_TRUE(app::start_midi(a, ks_control::midi::rtmidi_layer("KestrunePlayer")));
    ASSERT_TRUE(eventually([&] { return input_open(PAD); }));

    const auto file = world_.dir.path() / "shared" / "Mixer pad.json";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << R"({
  "name": "",
  "device": "Someone's pad",
  "mappings": [
    {"channel": 0, "control": {"cc": 8}, "target": "dj_crossfader", "mode": "absolute"},
    {"channel": 0, "control": {"cc": 7}, "target": "player_tempo", "mode": "absolute", "comment": "tempo"}
  ]
})";
    namespace mt = kestruneplayer::midi_templates;
    mt::import_template(a, a.midi->templates, {file});
    ASSERT_FALSE(a.toast_list.empty());
    EXPECT_EQ(a.toast_list.back().text, "Imported the template “Mixer pad”.");
    mt::refresh_listing(a.midi->templates, mt::templates_folder(a.dirs.root()), std::chrono::steady_clock::now());
    ASSERT_EQ(a.midi->templates.listing->entries->size(), 1u);
    const auto& entry = a.midi->templates.listing->entries->front();
    EXPECT_EQ(entry.path.filename(), "Mixer pad.ksmidi");
    mt::load_template_onto(a, entry.templ, PAD);
    ASSERT_EQ(a.settings.midi.mappings.size(), 2u);
    EXPECT_EQ(a.midi->editor.history.undo.size(), 1u) << "the load is one step of the editor";

    auto& shared = *a.dj.engine->shared();
    device_.play("B0 08 7F");
    device_.play("B0 07 7F");
    ASSERT_TRUE(frames_until([&] { return shared.xfader.load() == 1.0f && pb.tempo == 50.0f; }))
        << "crossfader " << shared.xfader.load() << ", tempo " << pb.tempo;
    device_.play("B0 08 00");
    device_.play("B0 07 00");
    ASSERT_TRUE(frames_until([&] { return shared.xfader.load() == 0.0f && pb.tempo == -50.0f; }));
}
