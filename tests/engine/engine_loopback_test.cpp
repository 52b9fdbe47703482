// The running engine on this machine's real sound servers: a file played
// through a private PulseAudio daemon and heard on its null sink's monitor, a
// chosen device pulled out, a server that dies under it and starts again, a
// JACK server that dies and comes back (with PulseAudio beside it and
// without), and an engine that finds no server at all.

#include "engine/engine.hpp"

#include "core/audio_wake.hpp"

#include "common/captured_log.hpp"
#include "engine_fixture.hpp"
#include "sound_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace {

using namespace ks_test::engine_run;
using ks_core::settings::AudioSettings;
using ks_core::settings::PlaybackSettings;
using ks_engine::engine::Engine;
using ks_engine::engine::EngineCommand;
using ks_engine::engine::OUTPUT_DEVICES;

// Drains events into `events` until `count` of kind T arrived, or 30 s.
template <typename T>
std::vector<const T*> wait_events(EngineHandle& engine, std::vector<EngineEvent>& events,
                                  std::size_t count) {
    ks_test::wait_for([&] {
        for (auto& e : engine.drain_events()) events.push_back(std::move(e));
        return only<T>(events).size() >= count;
    });
    return only<T>(events);
}

// Starts `jack` in `dir` at 48 kHz; up once the engine's host finds its
// "jack:system".
auto start_jack(ks_test::JackServer& jack, const std::filesystem::path& dir) {
    return jack.start(dir, 48000, [] {
        return ks_platform::audio::find_device(*ks_platform::audio::make_multi_host(),
                                               "jack:system")
            .has_value();
    });
}

// The engine with JACK's "jack:system" chosen.
EngineHandle engine_on_jack() {
    AudioSettings settings;
    settings.backend = ks_core::settings::AudioBackend::Jack;
    settings.asio_driver = "jack:system";
    return Engine::start(OUTPUT_DEVICES, settings, PlaybackSettings{}, [] {});
}

// Checks that `engine` opened JACK, then plays `file` on it (as track 7)
// until past its first half second; the track's place then in `position`.
void play_past_half_a_second(EngineHandle& engine, std::vector<EngineEvent>& events,
                             const std::filesystem::path& file, double& position) {
    auto opened = wait_events<EngineEvent::OutputOpened>(engine, events, 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]->description, "JACK · system · 48.0 kHz");
    engine.send(EngineCommand::Play{1, 0.0, file, {}, 7});
    ASSERT_EQ(wait_events<EngineEvent::Started>(engine, events, 1).size(), 1u);
    ASSERT_TRUE(ks_test::wait_for([&] { return engine.shared()->play_position.load() > 24000.0; }));
    position = engine.shared()->play_position.load();
}

// A private PulseAudio server that the engine reaches through PULSE_SERVER.
class EngineOnPulse : public ::testing::Test {
  protected:
    void SetUp() override {
        ks_test::quiet_alsa();
        if (auto missing = ks_test::PulseServer::missing_programs()) GTEST_SKIP() << *missing;
        auto started = server.start(dir.path(), {});
        ASSERT_TRUE(started) << started.error();
        pulse.emplace("PULSE_SERVER", server.address().c_str());
    }

    ks_test::TempDir dir{"ks-engine-pulse"};
    ks_test::PulseServer server;
    std::optional<ks_test::EnvVar> pulse;
};

TEST_F(EngineOnPulse, APlayedFileIsHeardOnTheDefaultPulseAudioSink) {
    const auto file = tone(dir, "tone.wav", 6.0);
    ks_test::MonitorRecorder recorder;
    auto recording = recorder.start(server, dir / "monitor.raw");
    ASSERT_TRUE(recording) << recording.error();

    std::vector<EngineEvent> events;
    {
        EngineHandle engine =
            Engine::start(OUTPUT_DEVICES, AudioSettings{}, PlaybackSettings{}, [] {});
        auto opened = wait_events<EngineEvent::OutputOpened>(engine, events, 1);
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0]->description, "PulseAudio · KestruneLoopback · 48.0 kHz");
        EXPECT_EQ(opened[0]->sample_rate, 48000u);

        engine.send(EngineCommand::Play{1, 0.0, file, {}, 7});
        ASSERT_EQ(wait_events<EngineEvent::Started>(engine, events, 1).size(), 1u);
        const bool heard =
            ks_test::wait_for([&] { return ks_test::holds_tone(recorder.channel(0), 48000, 0.5); });
        for (auto& e : engine.drain_events()) events.push_back(std::move(e));
        ASSERT_TRUE(heard) << "recorded " << recorder.channel(0).size() << " frames\n"
                           << server.log();
    }
    recorder.stop();
    EXPECT_TRUE(only<EngineEvent::Notice>(events).empty());
    for (std::size_t side : {0u, 1u}) {
        SCOPED_TRACE(side == 0 ? "left" : "right");
        ks_test::expect_recorded_tone(recorder.channel(side), 48000, 440.0, 0.5);
    }
}

// With nothing to play the PulseAudio stream is closed: the server mixes
// no stream of ours. A track played then opens it again and is heard on
// the sink, and the stream is closed again once the track has ended and
// the mix rested.
TEST_F(EngineOnPulse, AStreamPausedWhileNothingPlaysStartsAgainForATrack) {
    const auto file = tone(dir, "tone.wav", 2.0);
    ks_test::MonitorRecorder recorder;
    auto recording = recorder.start(server, dir / "monitor.raw");
    ASSERT_TRUE(recording) << recording.error();
    const auto streams = [&] { return server.playback_streams(); };

    std::vector<EngineEvent> events;
    EngineHandle engine = Engine::start(OUTPUT_DEVICES, AudioSettings{}, PlaybackSettings{}, [] {});
    ASSERT_EQ(wait_events<EngineEvent::OutputOpened>(engine, events, 1).size(), 1u);
    ASSERT_TRUE(ks_test::wait_for([] { return ks_core::audio_wake::resting(); }))
        << "the stream never rested\n" << server.log();
    EXPECT_TRUE(ks_test::wait_for([&] { return streams() == 0u; }))
        << "the server still mixes " << streams().value_or(0) << " stream(s) of a resting output";

    engine.send(EngineCommand::Play{1, 0.0, file, {}, 7});
    ASSERT_EQ(wait_events<EngineEvent::Started>(engine, events, 1).size(), 1u);
    EXPECT_FALSE(ks_core::audio_wake::resting());
    const bool heard =
        ks_test::wait_for([&] { return ks_test::holds_tone(recorder.channel(0), 48000, 0.5); });
    ASSERT_TRUE(heard) << "recorded " << recorder.channel(0).size() << " frames\n" << server.log();
    EXPECT_EQ(streams(), 1u) << "one stream while the track plays";
    ASSERT_EQ(wait_events<EngineEvent::Ended>(engine, events, 1).size(), 1u);
    EXPECT_TRUE(ks_test::wait_for([] { return ks_core::audio_wake::resting(); }))
        << "the stream did not rest after the track";
    EXPECT_TRUE(ks_test::wait_for([&] { return streams() == 0u; }))
        << "the stream stayed open after the track";
    recorder.stop();
    EXPECT_TRUE(only<EngineEvent::Notice>(events).empty());
}

// The server dies under a playing track and starts again a few seconds
// later with the same sink: the engine tries again, says the device stopped
// working, plays on nothing meanwhile and comes back to the new server by
// itself, the track going on from where it was.
TEST_F(EngineOnPulse, AServerThatDiesAndStartsAgainIsPlayedOnByItself) {
    const auto file = tone(dir, "tone.wav", 60.0);
    ks_test::CapturedLog log("info");

    std::vector<EngineEvent> events;
    EngineHandle engine = Engine::start(OUTPUT_DEVICES, AudioSettings{}, PlaybackSettings{}, [] {});
    ASSERT_EQ(wait_events<EngineEvent::OutputOpened>(engine, events, 1).size(), 1u);
    engine.send(EngineCommand::Play{1, 0.0, file, {}, 7});
    ASSERT_EQ(wait_events<EngineEvent::Started>(engine, events, 1).size(), 1u);

    ASSERT_TRUE(ks_test::wait_for([&] { return engine.shared()->play_position.load() > 24000.0; }));
    const double position = engine.shared()->play_position.load();
    server.stop(SIGKILL);
    auto notices = wait_events<EngineEvent::Notice>(engine, events, 1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]->text,
              "The audio device stopped working and could not be reopened. KestrunePlayer tries "
              "it again while it is missing and plays on it as soon as it answers; choosing it "
              "again in Settings tries at once.");
    auto opened = wait_events<EngineEvent::OutputOpened>(engine, events, 2);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1]->description, "No audio device");
    EXPECT_TRUE(opened[1]->stand_in);

    // Two of the engine's tries find nothing before the server is back.
    ASSERT_TRUE(ks_test::wait_for([&] {
        return log.peek().find("the chosen output is still missing after 2 tries") !=
               std::string::npos;
    })) << log.peek();
    for (auto& e : engine.drain_events()) events.push_back(std::move(e));
    EXPECT_EQ(only<EngineEvent::OutputOpened>(events).size(), 2u) << "nothing opened meanwhile";
    auto started = server.start(dir.path(), {});
    ASSERT_TRUE(started) << started.error();
    ks_test::MonitorRecorder recorder;
    auto recording = recorder.start(server, dir / "monitor.raw");
    ASSERT_TRUE(recording) << recording.error();
    opened = wait_events<EngineEvent::OutputOpened>(engine, events, 3);
    ASSERT_EQ(opened.size(), 3u) << server.log();
    EXPECT_EQ(opened[2]->description, "PulseAudio · KestruneLoopback · 48.0 kHz");
    EXPECT_FALSE(opened[2]->stand_in);
    // The track goes on from where it was, not from its start.
    EXPECT_GE(engine.shared()->play_position.load(), position);
    EXPECT_TRUE(ks_test::wait_for([&] {
        return ks_test::holds_tone(recorder.channel(0), 48000, 0.5);
    })) << server.log();
    recorder.stop();
    EXPECT_TRUE(only<EngineEvent::Ended>(events).empty());
    ks_test::expect_recorded_tone(recorder.channel(0), 48000, 440.0, 0.5);
    EXPECT_EQ(only<EngineEvent::Notice>(events).size(), 1u);
}

// The server is held (SIGSTOP) under a playing track: it answers nothing,
// the stream's write blocks and no error comes. The engine finds the
// output silent, gives up the stuck stream, plays on no device with the
// notice, and goes back to the server by itself once it goes on, the
// track heard again. Nothing on the engine's thread waits on the held
// server for ever: commands are still answered meanwhile.
TEST_F(EngineOnPulse, AServerThatStopsTakingSamplesIsLeftAndPlayedOnOnceItTakesThemAgain) {
    const auto file = tone(dir, "tone.wav", 120.0);
    ks_test::CapturedLog log("info");

    std::vector<EngineEvent> events;
    EngineHandle engine = Engine::start(OUTPUT_DEVICES, AudioSettings{}, PlaybackSettings{}, [] {});
    ASSERT_EQ(wait_events<EngineEvent::OutputOpened>(engine, events, 1).size(), 1u);
    engine.send(EngineCommand::Play{1, 0.0, file, {}, 7});
    ASSERT_EQ(wait_events<EngineEvent::Started>(engine, events, 1).size(), 1u);
    ASSERT_TRUE(ks_test::wait_for([&] { return engine.shared()->play_position.load() > 24000.0; }));

    ASSERT_TRUE(server.hold());
    ASSERT_TRUE(ks_test::wait_for(
        [&] {
            for (auto& e : engine.drain_events()) events.push_back(std::move(e));
            const auto opened = only<EngineEvent::OutputOpened>(events);
            return opened.size() >= 2 && opened.back()->description == "No audio device";
        },
        std::chrono::seconds(90)))
        << log.peek();
    EXPECT_NE(log.peek().find("the audio output stopped calling back"), std::string::npos);
    const auto notices = only<EngineEvent::Notice>(events);
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back()->text,
              "The audio device stopped working and could not be reopened. KestrunePlayer tries "
              "it again while it is missing and plays on it as soon as it answers; choosing it "
              "again in Settings tries at once.");
    // The engine's thread is free: the track moves on the null output.
    const double held_at = engine.shared()->play_position.load();
    EXPECT_TRUE(ks_test::wait_for(
        [&] { return engine.shared()->play_position.load() > held_at + 24000.0; }));

    ASSERT_TRUE(server.go_on());
    ks_test::MonitorRecorder recorder;
    auto recording = recorder.start(server, dir / "monitor.raw");
    ASSERT_TRUE(recording) << recording.error();
    ASSERT_TRUE(ks_test::wait_for(
        [&] {
            for (auto& e : engine.drain_events()) events.push_back(std::move(e));
            return only<EngineEvent::OutputOpened>(events).back()->description ==
                   "PulseAudio · KestruneLoopback · 48.0 kHz";
        },
        std::chrono::seconds(90)))
        << log.peek() << server.log();
    EXPECT_FALSE(only<EngineEvent::OutputOpened>(events).back()->stand_in);
    EXPECT_TRUE(ks_test::wait_for(
        [&] { return ks_test::holds_tone(recorder.channel(0), 48000, 0.5); },
        std::chrono::seconds(60)))
        << log.peek() << server.log();
    recorder.stop();
    EXPECT_TRUE(only<EngineEvent::Ended>(events).empty());
    ks_test::expect_recorded_tone(recorder.channel(0), 48000, 440.0, 0.5);
    // The close given up while the server was held ends once it goes on.
    EXPECT_TRUE(ks_platform::threads::wait_left_running(std::chrono::seconds(60)));
}

// The chosen device is pulled out while it plays: PulseAudio moves the
// stream to its default sink by itself, and the track plays on there without
// a reopen or a notice.
TEST_F(EngineOnPulse, APulledOutDevicePlaysOnThroughTheDefaultSink) {
    const auto file = tone(dir, "tone.wav", 60.0);
    const auto headset = server.plug_sink("ks_headset", "KestruneHeadset");
    ASSERT_TRUE(headset) << server.log();
    ks_test::MonitorRecorder recorder;
    auto recording = recorder.start(server, dir / "monitor.raw");
    ASSERT_TRUE(recording) << recording.error();

    AudioSettings chosen;
    chosen.wasapi_device = "pulse:KestruneHeadset";
    std::vector<EngineEvent> events;
    EngineHandle engine = Engine::start(OUTPUT_DEVICES, chosen, PlaybackSettings{}, [] {});
    auto opened = wait_events<EngineEvent::OutputOpened>(engine, events, 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]->description, "PulseAudio · KestruneHeadset · 48.0 kHz");
    engine.send(EngineCommand::Play{1, 0.0, file, {}, 7});
    ASSERT_EQ(wait_events<EngineEvent::Started>(engine, events, 1).size(), 1u);
    ASSERT_TRUE(ks_test::wait_for([&] { return engine.shared()->play_position.load() > 24000.0; }));
    // Nothing reached the default sink while the headset played.
    EXPECT_EQ(ks_test::loud_span(recorder.channel(0), 0.5).size(), 0u);

    ASSERT_TRUE(server.unplug_sink(*headset));
    EXPECT_TRUE(
        ks_test::wait_for([&] { return ks_test::holds_tone(recorder.channel(0), 48000, 0.5); }));
    recorder.stop();
    ks_test::expect_recorded_tone(recorder.channel(0), 48000, 440.0, 0.5);
    for (auto& e : engine.drain_events()) events.push_back(std::move(e));
    EXPECT_TRUE(only<EngineEvent::Notice>(events).empty());
    EXPECT_EQ(only<EngineEvent::OutputOpened>(events).size(), 1u);
}

// JACK chosen, PulseAudio the system's default: the JACK server dies, the
// engine notices the silence, plays on through PulseAudio with a notice, and
// goes back to JACK by itself once the server is there again.
TEST(EngineLoopback, ADeadJackServerFallsBackToPulseAudioAndIsReturnedTo) {
    ks_test::quiet_alsa();
    if (auto missing = ks_test::PulseServer::missing_programs()) GTEST_SKIP() << *missing;
    if (auto missing = ks_test::JackServer::missing_programs()) GTEST_SKIP() << *missing;
    ks_test::TempDir dir("ks-engine-jack");
    const auto file = tone(dir, "tone.wav", 60.0);
    ks_test::PulseServer pulse;
    auto started = pulse.start(dir.path(), {});
    ASSERT_TRUE(started) << started.error();
    ks_test::EnvVar pulse_env("PULSE_SERVER", pulse.address().c_str());
    ks_test::EnvVar no_start("JACK_NO_START_SERVER", "1");
    ks_test::JackServer jack;
    started = start_jack(jack, dir.path());
    ASSERT_TRUE(started) << started.error();
    ks_test::MonitorRecorder recorder;

    std::vector<EngineEvent> events;
    EngineHandle engine = engine_on_jack();
    double position = 0.0;
    ASSERT_NO_FATAL_FAILURE(play_past_half_a_second(engine, events, file, position));
    std::vector<const EngineEvent::OutputOpened*> opened;
    auto recording = recorder.start(pulse, dir / "monitor.raw");
    ASSERT_TRUE(recording) << recording.error();

    jack.kill();
    auto notices = wait_events<EngineEvent::Notice>(engine, events, 1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0]->text.starts_with("Could not open jack:system (")) << notices[0]->text;
    EXPECT_TRUE(notices[0]->text.ends_with(
        "Playing through the system default device meanwhile: KestrunePlayer goes back to "
        "jack:system as soon as it answers."))
        << notices[0]->text;
    opened = wait_events<EngineEvent::OutputOpened>(engine, events, 2);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1]->description, "PulseAudio · KestruneLoopback · 48.0 kHz");
    EXPECT_GE(engine.shared()->play_position.load(), position);
    EXPECT_TRUE(
        ks_test::wait_for([&] { return ks_test::holds_tone(recorder.channel(0), 48000, 0.5); }));

    started = jack.restart();
    ASSERT_TRUE(started) << started.error();
    opened = wait_events<EngineEvent::OutputOpened>(engine, events, 3);
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[2]->description, "JACK · system · 48.0 kHz");
    recorder.stop();
    ks_test::expect_recorded_tone(recorder.channel(0), 48000, 440.0, 0.5);
    EXPECT_EQ(only<EngineEvent::Notice>(events).size(), 1u);
    EXPECT_TRUE(only<EngineEvent::Ended>(events).empty());
}

TEST(EngineLoopback, WithoutAnySoundServerTheEngineSaysSoAndKeepsRunning) {
    ks_test::quiet_alsa();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/snd", ec))
        if (entry.path().filename().string().starts_with("controlC"))
            GTEST_SKIP() << "this machine has a sound card";
    ks_test::TempDir dir("ks-engine-nosound");
    const auto file = tone(dir, "short.wav", 0.3);
    ks_test::EnvVar pulse("PULSE_SERVER", ("unix:" + (dir / "no-server").string()).c_str());
    ks_test::EnvVar jack("JACK_DEFAULT_SERVER", ("ks-none-" + std::to_string(::getpid())).c_str());
    ks_test::EnvVar no_start("JACK_NO_START_SERVER", "1");

    std::vector<EngineEvent> events;
    EngineHandle engine = Engine::start(OUTPUT_DEVICES, AudioSettings{}, PlaybackSettings{}, [] {});
    auto notices = wait_events<EngineEvent::Notice>(engine, events, 1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0]->text.starts_with("No audio output is available: ")) << notices[0]->text;
    auto opened = wait_events<EngineEvent::OutputOpened>(engine, events, 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]->sample_rate, 48000u);

    // The silent output still plays the track through to its end.
    engine.send(EngineCommand::Play{1, 0.0, file, {}, 3});
    auto ended = wait_events<EngineEvent::Ended>(engine, events, 1);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]->id, 3u);
    EXPECT_EQ(only<EngineEvent::Notice>(events).size(), 1u);
}

// JACK chosen and no other output at all: the JACK server dies, the engine
// plays on nothing, and goes back to JACK by itself once the server is
// there again.
TEST(EngineLoopback, ADeadJackServerWithNothingElseToPlayOnIsReturnedTo) {
    ks_test::quiet_alsa();
    if (auto missing = ks_test::JackServer::missing_programs()) GTEST_SKIP() << *missing;
    ks_test::TempDir dir("ks-engine-jack-alone");
    const auto file = tone(dir, "tone.wav", 60.0);
    // No PulseAudio: a server address where none listens.
    ks_test::EnvVar pulse_env("PULSE_SERVER", ("unix:" + (dir / "no-server").string()).c_str());
    ks_test::EnvVar no_start("JACK_NO_START_SERVER", "1");
    ks_test::JackServer jack;
    auto started = start_jack(jack, dir.path());
    ASSERT_TRUE(started) << started.error();

    std::vector<EngineEvent> events;
    EngineHandle engine = engine_on_jack();
    double position = 0.0;
    ASSERT_NO_FATAL_FAILURE(play_past_half_a_second(engine, events, file, position));
    std::vector<const EngineEvent::OutputOpened*> opened;

    jack.kill();
    opened = wait_events<EngineEvent::OutputOpened>(engine, events, 2);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1]->description, "No audio device");
    EXPECT_TRUE(opened[1]->stand_in);
    ASSERT_EQ(only<EngineEvent::Notice>(events).size(), 1u);

    started = jack.restart();
    ASSERT_TRUE(started) << started.error();
    opened = wait_events<EngineEvent::OutputOpened>(engine, events, 3);
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[2]->description, "JACK · system · 48.0 kHz");
    EXPECT_FALSE(opened[2]->stand_in);
    // Playing again: the track moves on from where it was.
    EXPECT_TRUE(ks_test::wait_for(
        [&] { return engine.shared()->play_position.load() > position + 24000.0; }));
    EXPECT_EQ(only<EngineEvent::Notice>(events).size(), 1u);
    EXPECT_TRUE(only<EngineEvent::Ended>(events).empty());
}

}  // namespace
