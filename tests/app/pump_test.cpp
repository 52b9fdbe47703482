// The per-frame pump's first steps and the logic step on an application
// object: the start-up queues' result, metadata records, the loop owed to a
// restarted track, the end of a missed scratch release, the repaint the
// logic step asks for, the player state copied from a real engine
// rendering to the null output, the player's tempo and key lock heard on
// it, the live inputs' upkeep and the export's result.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <vector>

#include "app/app/app.hpp"
#include "app/analysis/worker.hpp"
#include "app/app/dj_ports.hpp"
#include "app/app/logic_ports.hpp"
#include "app/jog/jog_wheels.hpp"
#include "app/pump/gui_toolkit.hpp"
#include "app/pump/pump.hpp"
#include "app/stems/jobs.hpp"
#include "common/captured_log.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_env.hpp"
#include "common/ui_fixture.hpp"
#include "engine/engine.hpp"
#include "engine/player/jog_queue.hpp"
#include "fake_toolkit.hpp"
#include "idle_analysis.hpp"
#include "library/db/track.hpp"
#include "plugins/library.hpp"
#include "platform/fake_audio_host.hpp"
#include "common/wait_until.hpp"

namespace {

using namespace std::chrono_literals;
using namespace kestruneplayer::app;
using kestruneplayer::App;
using ks_engine::engine::EngineEvent;
using ks_library::meta::MetaResult;
using ks_library::meta::TrackMeta;

using ks_test::FakeToolkit;

struct PumpApp {
    ks_test::TempDir dir{"ks-pump"};
    App app{ks_core::AppDirs(dir.path())};
    FakeToolkit toolkit;

    void frame() {
        toolkit.time += 1.0 / 60.0;
        toolkit.clock += 16ms;
        app.logic(toolkit);
    }
};

ks_library::Track loaded(std::int64_t id, std::uint8_t meta_state) {
    ks_library::Track track;
    track.id = id;
    track.path = "/music/" + std::to_string(id) + ".flac";
    track.meta_state = meta_state;
    return track;
}

TrackMeta titled(const char* title) {
    TrackMeta meta;
    meta.title = title;
    return meta;
}

TEST(PumpTest, StartupQueuesAreTakenOnceAndAnErrorIsLogged) {
    ks_test::CapturedLog log;
    PumpApp p;
    auto [sender, receiver] = ks_core::make_channel<StartupQueuesResult>();
    p.app.import_workers.startup_queues = std::move(receiver);

    p.frame();  // nothing yet: the receiver stays
    ASSERT_TRUE(p.app.import_workers.startup_queues);

    StartupQueues queues;
    queues.tempo_ranges.push_back({.track_id = 4, .lowest = 120.0f, .highest = 124.0f});
    sender.send(StartupQueuesResult(std::move(queues)));
    sender.send(StartupQueuesResult(std::unexpected("never read")));
    p.frame();
    EXPECT_FALSE(p.app.import_workers.startup_queues);
    ASSERT_TRUE(p.app.tempo_ranges.contains(4));
    EXPECT_EQ(p.app.tempo_ranges.at(4), std::pair(120.0f, 124.0f));

    auto [failing, failed] = ks_core::make_channel<StartupQueuesResult>();
    p.app.import_workers.startup_queues = std::move(failed);
    failing.send(StartupQueuesResult(std::unexpected("the library is locked")));
    p.frame();
    EXPECT_FALSE(p.app.import_workers.startup_queues);
    const std::string text = log.text();
    EXPECT_NE(text.find("could not list the work left from last time: the library is locked"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("never read"), std::string::npos);
}

TEST(PumpTest, AClosedStartupChannelIsPolledAgain) {
    PumpApp p;
    {
        auto [sender, receiver] = ks_core::make_channel<StartupQueuesResult>();
        p.app.import_workers.startup_queues = std::move(receiver);
    }
    p.frame();
    EXPECT_TRUE(p.app.import_workers.startup_queues);
}

TEST(PumpTest, MetadataRecordsOfOneFrameDropTheViewsOnceAfterAllApply) {
    ks_library::TrackMap tracks;
    tracks.insert(loaded(1, 0));
    tracks.insert(loaded(2, 1));
    tracks.insert(loaded(3, 2));
    auto [sender, receiver] = ks_core::make_channel<MetaResult>();
    sender.send(MetaResult{1, MetaResult::Tags{titled("One")}});
    sender.send(MetaResult{2, MetaResult::State{3}});
    sender.send(MetaResult{3, MetaResult::Found{titled("Three")}});
    const std::uint64_t before = tracks.revision();

    int drops = 0;
    std::vector<std::string> seen_at_drop;
    const auto drop = [&] {
        ++drops;
        for (std::int64_t id : {1, 3})
            seen_at_drop.push_back(tracks.get(id)->meta.title.value_or("-"));
    };
    EXPECT_EQ(take_meta_records(receiver, tracks, drop), 3u);
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(seen_at_drop, (std::vector<std::string>{"One", "Three"}));
    EXPECT_EQ(tracks.get(1)->meta_state, 1);  // a first read marks the tags read
    EXPECT_EQ(tracks.get(2)->meta_state, 3);
    EXPECT_EQ(tracks.get(3)->meta_state, 1);  // readable again
    EXPECT_GE(tracks.revision(), before + 3);

    // A frame without records drops nothing.
    EXPECT_EQ(take_meta_records(receiver, tracks, drop), 0u);
    EXPECT_EQ(drops, 1);
}

TEST(PumpTest, MetadataForTracksNotLoaded) {
    ks_library::TrackMap tracks;
    const struct {
        const char* name;
        MetaResult record;
    } cases[] = {
        {"tags", {9, MetaResult::Tags{titled("x")}}},
        {"state", {9, MetaResult::State{2}}},
        {"found", {9, MetaResult::Found{titled("x")}}},
    };
    for (const auto& c : cases) {
        const std::uint64_t before = tracks.revision();
        apply_meta_record(tracks, c.record);
        EXPECT_GT(tracks.revision(), before) << c.name;
        EXPECT_EQ(tracks.get(9), nullptr) << c.name;
    }
}

TEST(PumpTest, TwoStartsOfTheRememberedTrackSetTheLoopOnce) {
    std::optional<LoopToRestore> slot = LoopToRestore{5, 12.0, 14.5};
    std::vector<LoopToRestore> sent;
    const EngineEvent events[] = {
        EngineEvent{EngineEvent::Started{6}},   // another track
        EngineEvent{EngineEvent::Advanced{5}},  // not a start
        EngineEvent{EngineEvent::Started{5}},
        EngineEvent{EngineEvent::Started{5}},
    };
    for (const auto& event : events)
        if (auto loop = loop_to_set(slot, event)) sent.push_back(*loop);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].start, 12.0);
    EXPECT_EQ(sent[0].end, 14.5);
    EXPECT_FALSE(slot);
}

TEST(PumpTest, AScratchEndsAtTheFirstFrameWithoutAHeldButton) {
    PumpApp p;
    p.app.waveform_scratch = ScratchTarget::Player;
    p.toolkit.button_down = true;
    p.frame();
    EXPECT_TRUE(p.app.waveform_scratch);
    EXPECT_FALSE(p.toolkit.requests.empty());  // the scratch keeps frames coming
    p.toolkit.button_down = false;
    p.frame();
    EXPECT_FALSE(p.app.waveform_scratch);
}

// A deck's platter held with the mouse and let go outside the window: the
// first frame without a held button gives that deck its touch release, and
// only that deck.
TEST(PumpTest, APlatterLetGoOutsideTheWindowReleasesItsDeckAtTheFirstFrameWithoutAButton) {
    PumpApp p;
    start_dj(p.app);
    ASSERT_TRUE(p.app.dj.engine);
    auto& decks = p.app.dj.engine->shared()->decks;
    const auto waiting = [](ks_engine::scratch::JogQueue& q) {
        ks_engine::scratch::JogEventList list;
        q.drain(list);
        std::vector<bool> touches;
        for (std::size_t i = 0; i < list.count; ++i)
            if (list.at(i).tag == 0) touches.push_back(list.at(i).touch);
        return touches;
    };
    p.app.dj.mouse_wheel = kestruneplayer::jog::MouseWheel{2, 100.0f};
    p.toolkit.button_down = true;  // another button still held
    p.frame();
    ASSERT_TRUE(p.app.dj.mouse_wheel);
    EXPECT_TRUE(waiting(decks[2].jog).empty()) << "held: still scratching";
    EXPECT_FALSE(p.toolkit.requests.empty()) << "the held platter keeps frames coming";

    p.toolkit.button_down = false;
    p.frame();
    EXPECT_FALSE(p.app.dj.mouse_wheel);
    EXPECT_EQ(waiting(decks[2].jog), std::vector<bool>{false});
    for (std::size_t d : {0u, 1u, 3u}) EXPECT_TRUE(waiting(decks[d].jog).empty()) << d;
    p.frame();
    EXPECT_TRUE(waiting(decks[2].jog).empty()) << "let go once";
}

// Taps on the player's TAP control: once 1.2 s have passed since the last
// one, the frame closes the series and the playing track is analysed again
// around the tapped tempo, with its notice; a short series, or one tapped
// with no track in the player, asks for nothing.
TEST(PumpTest, TappedTempoHasThePlayingTrackAnalysedAgainAroundItOnceTheTapsStop) {
    ks_test::TempDir dir{"ks-pump-taps"};
    App app{ks_core::AppDirs(dir.path())};
    auto clock = std::make_shared<ks_test::TestClock>();
    app.clock = clock;
    FakeToolkit toolkit(clock);
    auto idle = ks_test::app::idle_analysis();
    ASSERT_TRUE(idle.worker);
    app.analysis.worker.emplace(std::move(*idle.worker));
    ks_library::Track track = loaded(3, 1);
    track.meta.title = "Song";
    app.track_map.insert(track);
    app.player.current_track = 3;
    app.player.engine_track = 3;
    app.player.playing = true;

    const auto frame = [&] { app.logic(toolkit); };
    const auto tap_series = [&](int taps) {
        for (int i = 0; i < taps; ++i) {
            if (i > 0) clock->at += 500ms;
            app.player.position = 20.0 + 0.5 * i;
            kestruneplayer::analysis::tap_tempo(app);
            frame();
        }
    };
    const auto analysing = [&] {
        std::vector<std::string> out;
        for (const auto& toast : app.toast_list)
            if (toast.text.starts_with("Analyzing")) out.push_back(toast.text);
        return out;
    };

    tap_series(6);  // 120 BPM
    clock->at += 1100ms;
    frame();
    EXPECT_TRUE(analysing().empty()) << "still within 1.2 s of the last tap";
    EXPECT_FALSE(toolkit.requests.empty()) << "a frame is asked for when the series closes";
    clock->at += 100ms;
    frame();
    EXPECT_EQ(analysing(), std::vector<std::string>{"Analyzing Song between 112.8 and 127.2 BPM\u2026"});
    const auto queued = app.analysis.worker->jobs().queued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].track_id, 3);
    ASSERT_TRUE(queued[0].range);
    EXPECT_DOUBLE_EQ(queued[0].range->low, 112.8);
    EXPECT_DOUBLE_EQ(queued[0].range->high, 127.2);
    EXPECT_TRUE(queued[0].manual);
    clock->at += 5s;
    frame();
    EXPECT_EQ(analysing().size(), 1u) << "a series is evaluated once";

    // Three taps are no tempo.
    app.toast_list.clear();
    tap_series(3);
    clock->at += 2s;
    frame();
    EXPECT_TRUE(analysing().empty());

    // Nothing in the player: nothing to analyse.
    app.player.current_track.reset();
    app.player.engine_track.reset();
    clock->at += 3s;
    tap_series(6);
    clock->at += 2s;
    frame();
    EXPECT_TRUE(analysing().empty());
}

TEST(PumpTest, AnIdleFrameAsksForNothingAndANoticeKeepsFramesComing) {
    PumpApp p;
    p.frame();
    EXPECT_TRUE(p.toolkit.requests.empty());
    kestruneplayer::push_toast(p.app, "Settings applied");
    p.frame();
    EXPECT_EQ(p.toolkit.requests, (std::vector<std::chrono::nanoseconds>{33'333'668ns}));
}

// What moves on the screen without input keeps frames coming: a seek drag,
// a running stem job's progress, the stem tools being installed. Each on
// its own, and nothing once it is over.
TEST(PumpTest, ASeekDragAStemJobAndTheToolsInstallingKeepFramesComing) {
    namespace stems = kestruneplayer::stems;
    struct Case {
        const char* what;
        std::function<void(App&)> start, end;
    };
    const Case cases[] = {
        {"seek drag", [](App& a) { a.player.seek_pending = true; }, [](App& a) { a.player.seek_pending = false; }},
        {"stem job", [](App& a) { a.stems->running_id = 3; }, [](App& a) { a.stems->running_id.reset(); }},
        {"tools installing", [](App& a) { a.stems->tool = stems::ToolInstalling{"Downloading", 2}; },
         [](App& a) { a.stems->tool = stems::ToolMissing{}; }},
    };
    for (const Case& c : cases) {
        PumpApp p;
        p.frame();
        EXPECT_TRUE(p.toolkit.requests.empty()) << c.what;
        c.start(p.app);
        for (int i = 0; i < 3; ++i) {
            p.toolkit.requests.clear();
            p.frame();
            EXPECT_EQ(p.toolkit.requests, (std::vector<std::chrono::nanoseconds>{33'333'668ns})) << c.what;
        }
        c.end(p.app);
        p.toolkit.requests.clear();
        p.frame();
        EXPECT_TRUE(p.toolkit.requests.empty()) << c.what;
    }
}

// A press asks the engines for something (play, pause) whose answer comes
// through their shared state, which wakes nobody: frames follow the press
// for 300 ms at the active pace, then the idle window asks for nothing.
TEST(PumpTest, FramesFollowAPressForAWhileThoughNothingElseIsActive) {
    PumpApp p;
    p.toolkit.input = true;
    p.frame();
    p.toolkit.input = false;
    EXPECT_EQ(p.toolkit.requests, (std::vector<std::chrono::nanoseconds>{33'333'668ns}));
    // 16 ms a frame: the frame at 288 ms after the press still asks, the
    // one at 304 ms no longer.
    for (int i = 1; i <= 18; ++i) {
        p.toolkit.requests.clear();
        p.frame();
        EXPECT_EQ(p.toolkit.requests.size(), 1u) << i;
    }
    p.toolkit.requests.clear();
    p.frame();
    EXPECT_TRUE(p.toolkit.requests.empty());
    // Another press starts the while again.
    p.toolkit.input = true;
    p.frame();
    EXPECT_EQ(p.toolkit.requests.size(), 1u);
}

TEST(PumpTest, AStepBudgetIsSpentOnlyPastTwelveMilliseconds) {
    FakeToolkit toolkit;
    Frame frame(toolkit);
    toolkit.clock += 3ms;  // earlier steps took time: the budget starts with the step
    StepBudget budget(frame);
    toolkit.clock += 12ms;
    EXPECT_FALSE(budget.spent());
    toolkit.clock += 1ns;
    EXPECT_TRUE(budget.spent());
    // Timed repaints count from the frame's start, due times are absolute.
    frame.repaint_after(100ms);
    frame.repaint_at(frame.start() + 40ms);
    EXPECT_EQ(frame.timers().earliest(), frame.start() + 40ms);
}

TEST(PumpTest, TheWindowContextIsTheToolkit) {
    ks_test::UiFixture ui;
    GuiToolkit toolkit(ui.ctx());
    ui.io().MouseDown[4] = true;  // the second extra button
    ui.frame([&](ks_platform::gui::Ui&) {
        EXPECT_FLOAT_EQ(toolkit.predicted_frame_time(), 1.0f / 60.0f);
        EXPECT_GT(toolkit.input_time(), 0.0);
        EXPECT_TRUE(toolkit.any_pointer_button_down());
        toolkit.request_repaint_after(33'333'668ns);
        toolkit.request_repaint_after(50ms);  // the sooner wins
        ASSERT_TRUE(ui.ctx().repaint_delay());
        EXPECT_NEAR(*ui.ctx().repaint_delay(), 0.033333668, 1e-12);
    });
    ui.io().MouseDown[4] = false;
    ui.frame([&](ks_platform::gui::Ui&) { EXPECT_FALSE(toolkit.any_pointer_button_down()); });
}

// A plugin's editor that became active made its plugin's folder the working
// folder; the frames put the one before back once the window has the focus
// again, not while the editor keeps it.
TEST(PumpTest, AnEditorsWorkingFolderIsPutBackWhenTheWindowHasTheFocusAgain) {
    namespace fs = std::filesystem;
    const fs::path before = fs::current_path();
    struct Back {
        fs::path to;
        ~Back() {
            std::error_code ec;
            fs::current_path(to, ec);
        }
    } back{before};
    PumpApp p;
    const fs::path plugin_folder = fs::canonical(p.dir.path());
    p.toolkit.focused = false;
    ks_plugins::editor_activated(plugin_folder);
    p.frame();
    p.frame();
    EXPECT_EQ(fs::current_path(), plugin_folder);
    p.toolkit.focused = true;
    p.frame();
    EXPECT_EQ(fs::current_path(), before);
    EXPECT_FALSE(ks_plugins::bridge::working_dir_restore_pending());
}

// A frame after a quiet minute (a worker's wake-up, a second start's
// message) predicts one refresh, not the minute since the last frame: the
// batch of second-start messages it brings is taken a quarter second later,
// not after another minute.
TEST(PumpTest, AFrameAfterAQuietMinuteAsksForTheNextAtTheUsualPace) {
    ks_test::UiFixture ui;
    GuiToolkit toolkit(ui.ctx());
    ui.io().DeltaTime = 60.0f;
    ui.frame([&](ks_platform::gui::Ui&) {
        EXPECT_FLOAT_EQ(toolkit.predicted_frame_time(), 1.0f / 60.0f);
        kestruneplayer::app::Activity waiting;
        waiting.ipc_waiting = true;
        const auto delay = kestruneplayer::app::next_repaint(
            kestruneplayer::app::is_active(waiting), toolkit.predicted_frame_time(), {},
            toolkit.now());
        ASSERT_TRUE(delay);
        EXPECT_LT(*delay, 40ms);
    });
}

TEST(PumpTest, PlayerStateComesFromTheEngineSharedState) {
    auto shared = ks_engine::shared::Shared::create();
    EXPECT_EQ(read_player_report(*shared), kestruneplayer::PlayerReport{});

    shared->source_rate = 0;  // divides by 1
    shared->track_id = 3;
    shared->track_frames = 500;
    shared->play_position = 120.0;
    shared->loop_start = 100.0;
    shared->loop_end = 200.0;
    shared->playing = true;
    EXPECT_EQ(read_player_report(*shared),
              (kestruneplayer::PlayerReport{3, 500.0, kestruneplayer::LoopSpan{100.0, 200.0},
                                            120.0, true}));

    shared->source_rate = 44100;
    shared->track_frames = ks_engine::NONE_U64;
    shared->loop_end = ks_engine::NONE_F64;
    shared->play_position = 44100.0 * 2.5;
    EXPECT_EQ(read_player_report(*shared),
              (kestruneplayer::PlayerReport{3, std::nullopt, std::nullopt, 2.5, true}));
}

TEST(PumpTest, APlayingTrackOnTheNullOutputReachesThePlayerStateAndTheMeters) {
    auto made =
        ks_test::fixture("sox -n -r 44100 -c 2 -b 16 {out} synth 3 sine 440 vol 0.5", ".wav");
    ASSERT_TRUE(made) << made.error();
    PumpApp p;
    p.app.engine = std::make_unique<ks_engine::EngineHandle>(
        ks_engine::engine::Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {}));
    p.frame();
    EXPECT_FALSE(p.app.player.playing);
    EXPECT_FALSE(p.app.player.engine_track);

    p.app.engine->send(ks_engine::engine::EngineCommand::Play{1, 0.0, *made, {}, 42});
    // The audio side moves the playhead at once; the engine's thread names
    // the track and its length when it takes the start's news, which on a
    // loaded machine can come some blocks later.
    ASSERT_TRUE(ks_test::wait_until([&] {
        p.frame();
        return p.app.player.playing && p.app.player.position > 0.1 && p.app.player.engine_track &&
               p.app.player.duration;
    }));
    EXPECT_EQ(p.app.player.engine_track, 42);
    ASSERT_TRUE(p.app.player.duration);
    EXPECT_NEAR(*p.app.player.duration, 3.0, 0.01);  // 44.1 kHz counted at its own rate
    EXPECT_LT(p.app.player.position, 3.0);
    // A sine at half scale: about -6 dB on the meters, and frames keep coming.
    ASSERT_TRUE(ks_test::wait_until([&] {
        p.frame();
        return p.app.meters.left > -10.0f;
    }));
    EXPECT_LT(p.app.meters.left, 0.0f);
    EXPECT_GT(p.app.meters.left_hold, -10.0f);
    EXPECT_FALSE(p.toolkit.requests.empty());
    EXPECT_EQ(p.toolkit.requests.back(), 33'333'668ns);

    p.app.engine->send(ks_engine::engine::EngineCommand::Pause{});
    ASSERT_TRUE(ks_test::wait_until([&] {
        p.frame();
        return !p.app.player.playing;
    }));
}

// The tempo step sends the player's rate to the engine, which then plays
// the track faster: counted against the frames the output took (the
// spectrum tap counts them), not against a clock, the position moves one
// and a half seconds a second at +50 %, a fifth higher, or at its own
// pitch with the key lock.
TEST(PumpTest, TheTempoSettingPlaysTheTrackFasterOnTheEngine) {
    auto made =
        ks_test::fixture("sox -n -r 48000 -c 2 -b 16 {out} synth 20 sine 440 vol 0.5", ".wav");
    ASSERT_TRUE(made) << made.error();
    PumpApp p;
    p.app.engine = std::make_unique<ks_engine::EngineHandle>(
        ks_engine::engine::Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {}));
    auto& sh = *p.app.engine->shared();
    sh.spectrum_on.store(true);
    p.app.settings.playback.tempo_range = 50.0f;
    p.app.settings.playback.tempo = 50.0f;
    p.frame();
    EXPECT_DOUBLE_EQ(p.app.player.rate, 1.5);

    p.app.engine->send(ks_engine::engine::EngineCommand::Play{1, 0.0, *made, {}, 42});
    // Past the first second the speed has long settled on the new rate.
    ASSERT_TRUE(ks_test::wait_until([&] {
        p.frame();
        return p.app.player.playing && p.app.player.position > 1.0;
    }));
    const auto source_rate = static_cast<double>(sh.source_rate.load());
    const auto output_rate = static_cast<double>(sh.output_rate.load());
    ASSERT_GT(source_rate, 0.0);
    ASSERT_GT(output_rate, 0.0);
    const double played_from = sh.play_position.load() / source_rate;
    const std::uint64_t heard_from = sh.spectrum_pos.load();
    ASSERT_TRUE(ks_test::wait_until([&] {
        p.frame();
        return sh.spectrum_pos.load() - heard_from >= static_cast<std::uint64_t>(2.0 * output_rate);
    }));
    const double played = sh.play_position.load() / source_rate - played_from;
    const double heard = static_cast<double>(sh.spectrum_pos.load() - heard_from) / output_rate;
    EXPECT_NEAR(played / heard, 1.5, 0.05) << played << " s of the track in " << heard << " s";

    // The 440 Hz tone is heard a fifth up; with the key lock it keeps its
    // pitch at the same speed. Its frequency from the rising zero
    // crossings of the output's last 8192 frames.
    const auto pitch = [&] {
        std::vector<float> tail(ks_engine::shared::Shared::SPECTRUM_SIZE);
        sh.copy_recent(tail);
        int rising = 0;
        for (std::size_t i = 1; i < tail.size(); ++i) rising += tail[i - 1] < 0.0f && tail[i] >= 0.0f;
        return rising * output_rate / static_cast<double>(tail.size());
    };
    const auto settle = [&] {
        const std::uint64_t from = sh.spectrum_pos.load();
        return ks_test::wait_until([&] {
            p.frame();
            return sh.spectrum_pos.load() - from >= static_cast<std::uint64_t>(output_rate);
        });
    };
    EXPECT_NEAR(pitch(), 660.0, 15.0);
    p.app.settings.playback.keylock = true;
    ASSERT_TRUE(settle());
    EXPECT_NEAR(pitch(), 440.0, 15.0);
    EXPECT_DOUBLE_EQ(p.app.player.rate, 1.5);
}

TEST(PumpTest, TheLiveInputsSourceGoesToTheEngineAndAStripRecordsFromItsDevice) {
    PumpApp p;
    p.app.engine = std::make_unique<ks_engine::EngineHandle>(
        ks_engine::engine::Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {}));
    auto host = std::make_shared<ks_platform::audio::FakeHost>("pulse");
    host->add_input_device("Desk mic", 2);
    p.app.input_capture.use_host(host);
    auto& strip = p.app.settings.inputs.slots[0];
    strip.used = true;
    strip.device = "pulse:Desk mic";
    ASSERT_TRUE(p.app.input_capture.source);
    p.frame();
    EXPECT_FALSE(p.app.input_capture.source);
    // The device opens on the capture's thread; a later frame takes it up.
    const kestruneplayer::inputs::CaptureStatus recording(
        kestruneplayer::inputs::Recording{"Desk mic", 48000});
    EXPECT_TRUE(ks_test::wait_until([&] {
        p.frame();
        return p.app.input_capture.status[0] == recording;
    }));
    ASSERT_EQ(host->opened().size(), 1u);
    EXPECT_TRUE(host->opened()[0].started);
}

TEST(PumpTest, TheExportsOutcomeBecomesANoticeWithItsPathAndEndsTheJob) {
    PumpApp p;
    const auto track = p.dir / "a.mp3";
    std::ofstream(track) << "sound";
    ks_library::compile::ExportJob job;
    job.name = "Party";
    job.destination = p.dir / "out";
    job.plan.files.push_back({track, "a.mp3"});
    auto [sender, receiver] =
        ks_core::make_channel<kestruneplayer::playlist_files::ExportOutcome>();
    auto worker =
        kestruneplayer::playlist_files::ExportWorker::start(std::move(job), std::move(sender));
    ASSERT_TRUE(worker);
    p.app.export_job.emplace(kestruneplayer::playlist_files::RunningExport{
        "Party", 1, std::move(*worker), std::move(receiver)});
    ASSERT_TRUE(ks_test::wait_until([&] {
        p.frame();
        return !p.app.export_job;
    }));
    ASSERT_EQ(p.app.toast_list.size(), 1u);
    EXPECT_EQ(p.app.toast_list[0].text, "Exported 1 track to Party");
    EXPECT_EQ(p.app.toast_list[0].path, p.dir / "out" / "Party");
    EXPECT_FALSE(p.app.toast_list[0].error);
}

}  // namespace
