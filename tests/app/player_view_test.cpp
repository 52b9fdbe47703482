// The single-player view on headless frames, driven with a synthetic
// pointer and wheel: the overview seeks on a click and at the end of a drag,
// the tempo column steps its range and sets the tempo, the waveform zooms,
// seeks exactly on a click and drags the loop's edges, and the loop strip
// enables, lights and acts as the player's state says.

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdint>
#include <span>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/analysis/worker.hpp"
#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/file_dialogs/file_dialog.hpp"
#include "app/i18n/i18n.hpp"
#include "app/midi/midi_side.hpp"
#include "app/radio/radio_side.hpp"
#include "app/ui/views.hpp"
#include "app/ui/player/loop_saves.hpp"
#include "app/ui/player/player_view.hpp"
#include "app/ui/player/wave_strip.hpp"
#include "common/test_env.hpp"
#include "common/wait_until.hpp"
#include "engine/engine.hpp"
#include "platform/gui/damage.hpp"
#include "common/ui_fixture.hpp"
#include "player_rig.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace ui = kestruneplayer::ui;
using kestruneplayer::App;
using kestruneplayer::LoopKind;
using kestruneplayer::LoopSpan;
using ks_test::Sent;

constexpr std::int64_t TRACK = 7;

// An application object with the player at 100 s into a 6-minute track
// with a 120 BPM grid and its waveform, and the player's operations
// recorded instead of sent.
struct ViewRig {
    ks_test::TempDir dir{"ks-player-view"};
    std::unique_ptr<App> app = std::make_unique<App>(ks_core::AppDirs(dir.path()));
    std::vector<Sent> sent;
    bool rack_running = false;

    ViewRig() {
        ks_library::Track t;
        t.id = TRACK;
        t.path = "/music/track.flac";
        t.meta.duration_secs = 360.0;
        t.analysis.emplace();
        t.analysis->grid = {{0.0, 0.5}};
        t.analysis->bpm = 120.0;
        app->track_map.insert(t);
        auto& s = app->player;
        s.current_track = TRACK;
        s.engine_track = TRACK;
        s.duration = 360.0;
        s.position = 100.0;
        s.loop_memory_track = TRACK;
        auto wave = std::make_shared<ks_library::Waveform>();
        wave->resolution = 150.0;
        for (int i = 0; i < 360 * 150; ++i)
            wave->columns.push_back({static_cast<std::uint8_t>(i % 200), 80, 40});
        app->analysis.waves.player_waveform = kestruneplayer::analysis::PlayerWaveform{TRACK, wave};
    }

    kestruneplayer::playback::PlayerContext ctx() {
        return {app->player,
                app->track_map,
                app->settings,
                app->settings_changed,
                rack_running,
                [this](ks_engine::engine::EngineCommand c) { sent.push_back(ks_test::describe(c)); },
                [](kestruneplayer::playback::PlayerNotice) {}};
    }
    // One frame of the whole view.
    auto draw() {
        return [this](gui::Ui& u) {
            auto c = ctx();
            ui::show_player_view(*app, c, u);
        };
    }
    std::vector<Sent> take() { return std::exchange(sent, {}); }
};

// The view in 1200 × 500: the transport takes two rows (B = 360), the
// waveform strip is (0, 58)–(1074, 314), the overview (0, 320)–(1074, 360),
// the loop strip's corner (315, 436).
constexpr float OVERVIEW_Y = 340.0f;
constexpr float WAVE_Y = 200.0f;
constexpr float CENTRE = 537.0f;
constexpr float PPS = 1074.0f / 12.0f;

std::optional<gui::WidgetInfo> view_described(const gui::Context& ctx, std::string_view label) {
    for (const auto& w : ctx.described())
        if (w.label == label) return w;
    return std::nullopt;
}

TEST(PlayerView, AClickOnTheOverviewSeeksOnceAndADragSeeksWhereItEnds) {
    ViewRig rig;
    ks_test::UiFixture f({1200.0f, 500.0f});
    // ImGui takes the pointer at whole points.
    f.click({268.0f, OVERVIEW_Y}, rig.draw());
    ks_test::expect_sent(rig.take(), {{"Seek", {360.0 * 268.0 / 1074.0}}});
    EXPECT_FALSE(rig.app->player.seek_pending);

    // A drag past the right end: pending all the way, the target the end.
    f.pause(rig.draw());
    f.move_to({100.0f, OVERVIEW_Y});
    f.frame(rig.draw());
    f.press();
    f.frame(rig.draw());
    for (float x : {300.0f, 800.0f, 1190.0f}) {
        f.move_to({x, OVERVIEW_Y});
        f.frame(rig.draw());
        EXPECT_TRUE(rig.app->player.seek_pending);
    }
    EXPECT_DOUBLE_EQ(rig.app->player.seek_target, 360.0);
    // While it is pending the view shows the target.
    EXPECT_DOUBLE_EQ(ui::shown_position(*rig.app), 360.0);
    EXPECT_TRUE(rig.take().empty());
    f.release();
    f.frame(rig.draw());
    ks_test::expect_sent(rig.take(), {{"Seek", {360.0}}});
    EXPECT_FALSE(rig.app->player.seek_pending);
}

TEST(PlayerView, TheOverviewCacheIsMadeOncePerTrackLengthAndWidth) {
    ViewRig rig;
    ks_test::UiFixture f({1200.0f, 500.0f});
    f.frame(rig.draw());
    ASSERT_TRUE(kestruneplayer::ui::views(*rig.app).player_view.overview_cache);
    const auto& cache = *kestruneplayer::ui::views(*rig.app).player_view.overview_cache;
    EXPECT_EQ(cache.track_id, TRACK);
    EXPECT_EQ(cache.count, 1074u);
    EXPECT_EQ(cache.columns.size(), 1074u);
    const auto* first = cache.columns.data();
    f.frame(rig.draw());
    EXPECT_EQ(kestruneplayer::ui::views(*rig.app).player_view.overview_cache->columns.data(), first);

    // Without its waveform the view keeps the columns it made last.
    rig.app->analysis.waves.player_waveform.reset();
    rig.app->player.duration = 200.0;
    f.frame(rig.draw());
    EXPECT_EQ(kestruneplayer::ui::views(*rig.app).player_view.overview_cache->length, 360.0);
    // No current track: no overview, and the cache stays.
    rig.app->player.current_track.reset();
    f.frame(rig.draw());
    EXPECT_TRUE(kestruneplayer::ui::views(*rig.app).player_view.overview_cache);
}

// A waveform that could not be read gives an empty overview; when the
// track's analysis brings a good one the overview is made from it, not kept.
TEST(PlayerView, TheOverviewIsMadeAgainWhenTheCurrentTracksWaveformIsReplaced) {
    ViewRig rig;
    const auto good = rig.app->analysis.waves.player_waveform->waveform;
    rig.app->analysis.waves.player_waveform->waveform = std::make_shared<const ks_library::Waveform>();
    ks_test::UiFixture f({1200.0f, 500.0f});
    f.frame(rig.draw());
    const auto& view = kestruneplayer::ui::views(*rig.app).player_view;
    ASSERT_TRUE(view.overview_cache);
    const auto blank = view.overview_cache->columns;
    EXPECT_TRUE(std::all_of(blank.begin(), blank.end(), [](const auto& c) { return c == std::array<std::uint8_t, 3>{}; }));

    auto [results, receiver] = ks_core::make_channel<kestruneplayer::analysis::AnalysisResult>();
    rig.app->analysis.results = std::move(receiver);
    results.send(kestruneplayer::analysis::AnalysisResult{kestruneplayer::analysis::AnalysisResult::Analyzed{
        *rig.app->track_map.get(TRACK)->analysis, good, TRACK, nullptr}});
    kestruneplayer::analysis::drain_results(*rig.app);
    EXPECT_EQ(rig.app->analysis.waves.player_waveform->waveform, good);
    f.frame(rig.draw());
    ASSERT_TRUE(view.overview_cache);
    EXPECT_EQ(view.overview_cache->columns.size(), 1074u);
    EXPECT_NE(view.overview_cache->columns, blank) << "the empty picture was kept";
}

TEST(PlayerView, TheTempoColumnStepsTheRangeFlipsKeylockAndSetsTheTempo) {
    ViewRig rig;
    auto& pb = rig.app->settings.playback;
    pb.tempo_range = 50.0f;
    pb.tempo = 12.0f;
    ks_test::UiFixture f({1200.0f, 500.0f});
    // The range chip at (1080, 340)–(1130, 360).
    f.click({1105.0f, 350.0f}, rig.draw());
    EXPECT_EQ(pb.tempo_range, 8.0f);
    EXPECT_EQ(pb.tempo, 8.0f);
    EXPECT_TRUE(rig.app->settings_changed);

    // KL at (1080, 316)–(1130, 336).
    f.click({1105.0f, 326.0f}, rig.draw());
    EXPECT_TRUE(pb.keylock);

    // The fader from y 51 to 270: a double-click gives the track's own tempo.
    pb.tempo_range = 16.0f;
    pb.tempo = 5.0f;
    pb.sync = true;
    rig.app->player.rate = 1.05;
    f.pause(rig.draw());
    f.move_to({1105.0f, 200.0f});
    f.frame(rig.draw());
    for (int i = 0; i < 2; ++i) {
        f.press();
        f.frame(rig.draw());
        f.release();
        f.frame(rig.draw());
    }
    EXPECT_EQ(pb.tempo, 0.0f);
    EXPECT_FALSE(pb.sync);
    EXPECT_EQ(view_described(f.ctx(), "SYNC")->enabled, true);

    // Without a track SYNC and the bend buttons take no clicks.
    rig.app->player.current_track.reset();
    f.frame(rig.draw());
    EXPECT_FALSE(view_described(f.ctx(), "SYNC")->enabled);
    EXPECT_FALSE(view_described(f.ctx(), "\u2039")->enabled);
}

TEST(PlayerView, TheBendButtonsBendWhileHeld) {
    ViewRig rig;
    ks_test::UiFixture f({1200.0f, 500.0f});
    // "›" at (1106, 292)–(1130, 312).
    f.move_to({1118.0f, 302.0f});
    f.frame(rig.draw());
    f.press();
    f.frame(rig.draw());
    f.frame(rig.draw());
    EXPECT_EQ(rig.app->player.bend_ui, 1);
    f.release();
    f.frame(rig.draw());
    EXPECT_EQ(rig.app->player.bend_ui, 0);
}

TEST(PlayerView, TheTempoColumnsControlsLearnTheirMidiControls) {
    using ks_core::settings::MidiTarget;
    using ks_core::settings::MidiTargetKind;
    ViewRig rig;
    ks_test::UiFixture f({1200.0f, 500.0f});
    const std::vector<std::pair<gui::Pos2, MidiTargetKind>> cases{
        {{1105.0f, 29.0f}, MidiTargetKind::PlayerSync},
        {{1105.0f, 326.0f}, MidiTargetKind::PlayerKeylock},
        {{1092.0f, 302.0f}, MidiTargetKind::PlayerBendDown},
        {{1118.0f, 302.0f}, MidiTargetKind::PlayerBendUp},
        {{1105.0f, 200.0f}, MidiTargetKind::PlayerTempo},
    };
    for (const auto& [at, kind] : cases) {
        f.pause(rig.draw());
        f.move_to(at);
        f.frame(rig.draw());
        f.press(1);
        f.frame(rig.draw());
        f.release(1);
        f.frame(rig.draw());
        const auto item = view_described(f.ctx(), "MIDI learn");
        ASSERT_TRUE(item) << MidiTarget::of(kind).label();
        f.click(item->rect.center(), rig.draw());
        EXPECT_EQ(rig.app->midi->dispatch.learn_target(), MidiTarget::of(kind));
    }
    EXPECT_FALSE(rig.app->settings.playback.sync);
    EXPECT_FALSE(rig.app->settings.playback.keylock);
    // The range chip has no MIDI control.
    f.move_to({1105.0f, 350.0f});
    f.frame(rig.draw());
    f.press(1);
    f.frame(rig.draw());
    f.release(1);
    f.frame(rig.draw());
    EXPECT_FALSE(view_described(f.ctx(), "MIDI learn"));
}

TEST(PlayerView, TheWheelOverTheWaveformZoomsAndKeepsTheZoomInTheSettings) {
    ViewRig rig;
    ks_test::UiFixture f({1200.0f, 500.0f});
    f.move_to({400.0f, WAVE_Y});
    f.frame(rig.draw());
    f.wheel(100.0f, gui::WheelUnit::Point);
    f.frame(rig.draw());
    EXPECT_DOUBLE_EQ(*kestruneplayer::ui::views(*rig.app).player_view.zoom, 9.6);
    EXPECT_DOUBLE_EQ(rig.app->settings.ui.zoom_secs, 9.6);
    EXPECT_TRUE(rig.app->settings_changed);
    // Off the strip the wheel leaves the zoom alone.
    f.move_to({400.0f, 420.0f});
    f.frame(rig.draw());
    f.wheel(100.0f, gui::WheelUnit::Point);
    f.frame(rig.draw());
    EXPECT_DOUBLE_EQ(*kestruneplayer::ui::views(*rig.app).player_view.zoom, 9.6);
}

TEST(PlayerView, AClickOnTheWaveformSeeksExactlyWhereItFell) {
    ViewRig rig;
    ks_test::UiFixture f({1200.0f, 500.0f});
    f.click({CENTRE + 25.0f, WAVE_Y}, rig.draw());
    const auto sent = rig.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].what, "Seek");
    EXPECT_NEAR(sent[0].values[0], 100.0 + 25.0 / PPS, 1e-6);
    EXPECT_EQ(kestruneplayer::ui::views(*rig.app).player_view.scratch_surfaces.size(), 1u);
    // Before the track's start a click seeks to 0.
    rig.app->player.position = 1.0;
    f.click({20.0f, WAVE_Y}, rig.draw());
    ks_test::expect_sent(rig.take(), {{"Seek", {0.0}}});
}

// A drag across the waveform scratches the player's platter: the player is
// the scratch target from the press until the button is let go, the strip is
// the player's scratch surface, and neither the drag nor its release seeks.
TEST(PlayerView, DraggingTheWaveformScratchesThePlayerUntilLetGoWithoutSeeking) {
    ViewRig rig;
    rig.app->engine = std::make_unique<ks_engine::EngineHandle>(
        ks_engine::engine::Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {}));
    ks_test::UiFixture f({1200.0f, 500.0f});
    f.press_and_carry({CENTRE, WAVE_Y}, {CENTRE - 120.0f, WAVE_Y}, rig.draw());
    EXPECT_EQ(rig.app->waveform_scratch, kestruneplayer::app::ScratchTarget::Player);
    const auto& surfaces = kestruneplayer::ui::views(*rig.app).player_view.scratch_surfaces;
    ASSERT_EQ(surfaces.size(), 1u);
    EXPECT_EQ(surfaces[0].owner, 0u);
    EXPECT_FLOAT_EQ(surfaces[0].rect.min.y, 58.0f);
    EXPECT_FLOAT_EQ(surfaces[0].rect.max.y, 314.0f);
    EXPECT_EQ(kestruneplayer::ui::views(*rig.app).player_view.wave_drag_target, ui::WaveDragTarget::Track);
    f.release();
    f.frame(rig.draw());
    EXPECT_FALSE(rig.app->waveform_scratch);
    for (const auto& s : rig.take()) EXPECT_NE(s.what, "Seek");
    // Without an engine there is no platter to scratch: a drag does nothing.
    rig.app->engine.reset();
    f.press_and_carry({CENTRE, WAVE_Y}, {CENTRE + 120.0f, WAVE_Y}, rig.draw());
    EXPECT_FALSE(rig.app->waveform_scratch);
    f.release();
    f.frame(rig.draw());
}

TEST(PlayerView, DraggingTheLoopsEndMovesItToABeatAndFreesItsKind) {
    ViewRig rig;
    auto& s = rig.app->player;
    s.running_loop = LoopSpan{100.0, 102.0};
    s.loop_kind = LoopKind::Beats;
    s.loop_size = 4.0;
    ks_test::UiFixture f({1200.0f, 500.0f});
    const float end_x = CENTRE + 2.0f * PPS;
    f.move_to({end_x + 4.0f, WAVE_Y});
    f.frame(rig.draw());
    f.press();
    f.frame(rig.draw());
    EXPECT_EQ(kestruneplayer::ui::views(*rig.app).player_view.wave_drag_target, ui::WaveDragTarget::LoopEnd);
    // To 103.1 s: snapped to the beat at 103 s.
    f.move_to({CENTRE + 3.1f * PPS, WAVE_Y});
    f.frame(rig.draw());
    f.release();
    f.frame(rig.draw());
    const auto sent = rig.take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().what, "SetLoop");
    EXPECT_NEAR(sent.back().values[0], 100.0, 1e-9);
    EXPECT_NEAR(sent.back().values[1], 103.0, 1e-9);
    EXPECT_EQ(s.loop_kind, LoopKind::Free);
    EXPECT_EQ(s.remembered_loop, (LoopSpan{100.0, 103.0}));
    EXPECT_EQ(kestruneplayer::ui::views(*rig.app).player_view.wave_drag_target, ui::WaveDragTarget::Track);

    // Dragging the end left of the start leaves a 10 ms loop.
    s.running_loop = LoopSpan{100.0, 103.0};
    f.pause(rig.draw());
    f.move_to({CENTRE + 3.0f * PPS, WAVE_Y});
    f.frame(rig.draw());
    f.press();
    f.frame(rig.draw());
    f.move_to({CENTRE - 2.0f * PPS, WAVE_Y});
    f.frame(rig.draw());
    f.release();
    f.frame(rig.draw());
    const auto back = rig.take();
    ASSERT_FALSE(back.empty());
    EXPECT_NEAR(back.back().values[1], 100.01, 1e-9);
}

// --- the loop strip, second row at (315, 436) --------------------------------

gui::Pos2 beat_button(std::size_t i) { return {315.0f + 38.0f + 36.0f * i + 17.0f, 452.0f}; }
gui::Pos2 time_button(std::size_t i) { return {315.0f + 38.0f + 46.0f * i + 22.0f, 486.0f}; }
constexpr gui::Pos2 END_LATER{315.0f + 466.0f + 9.0f, 486.0f};
constexpr gui::Pos2 SNAP{315.0f + 494.0f + 17.0f, 486.0f};
constexpr gui::Pos2 RELOOP{315.0f + 494.0f + 38.0f, 452.0f};

TEST(PlayerLoopStrip, WithoutATrackOnlySnapWorks) {
    ViewRig rig;
    rig.app->player.current_track.reset();
    rig.app->player.engine_track.reset();
    ks_test::UiFixture f({1200.0f, 500.0f});
    f.frame(rig.draw());
    for (const char* label : {"1/8", "4", "32", "125ms", "8s", "IN", "OUT", "RELOOP", "SAVE", "½",
                              "×2"})
        EXPECT_FALSE(view_described(f.ctx(), label)->enabled) << label;
    auto c = rig.ctx();
    EXPECT_EQ(ui::beats_unavailable(c), "Play a track first");
    const bool snap = rig.app->settings.ui.snap;
    f.click(SNAP, rig.draw());
    EXPECT_EQ(rig.app->settings.ui.snap, !snap);
    EXPECT_TRUE(rig.take().empty());
}

TEST(PlayerLoopStrip, BeatLoopsWaitForTheGridAndTimeLoopsDoNot) {
    ViewRig rig;
    rig.app->track_map.insert([&] {
        ks_library::Track t = *rig.app->track_map.get(TRACK);
        t.analysis.reset();
        return t;
    }());
    ks_test::UiFixture f({1200.0f, 500.0f});
    f.frame(rig.draw());
    EXPECT_FALSE(view_described(f.ctx(), "4")->enabled);
    EXPECT_TRUE(view_described(f.ctx(), "500ms")->enabled);
    auto c = rig.ctx();
    EXPECT_EQ(ui::beats_unavailable(c), "Needs the beat grid: the track is being analyzed");
    rig.app->track_map.insert([&] {
        ks_library::Track t = *rig.app->track_map.get(TRACK);
        t.analysis.emplace();
        return t;
    }());
    EXPECT_EQ(ui::beats_unavailable(c), "No steady beat was found in this track");

    // A 500 ms loop lights only its own button.
    f.click(time_button(2), rig.draw());
    ASSERT_FALSE(rig.sent.empty());
    EXPECT_EQ(rig.app->player.loop_kind, LoopKind::Millis);
    rig.app->player.running_loop = LoopSpan{100.0, 100.5};
    f.frame(rig.draw());
    EXPECT_EQ(view_described(f.ctx(), "500ms")->selected, true);
    EXPECT_EQ(view_described(f.ctx(), "250ms")->selected, false);
    EXPECT_EQ(view_described(f.ctx(), "EXIT")->selected, true);
}

TEST(PlayerLoopStrip, ABeatLoopLightsItsSizeAndTheEdgeButtonsMoveByABeatOrAMillisecond) {
    ViewRig rig;
    ks_test::UiFixture f({1200.0f, 500.0f});
    f.click(beat_button(5), rig.draw());  // 4 beats
    auto sent = rig.take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(rig.app->player.loop_kind, LoopKind::Beats);
    EXPECT_EQ(rig.app->player.loop_size, 4.0);
    rig.app->player.running_loop = LoopSpan{100.0, 102.0};
    f.frame(rig.draw());
    EXPECT_EQ(view_described(f.ctx(), "4")->selected, true);
    EXPECT_EQ(view_described(f.ctx(), "2")->selected, false);

    // Snapping on with a grid: the end moves one beat.
    rig.app->settings.ui.snap = true;
    f.click(END_LATER, rig.draw());
    ks_test::expect_sent(rig.take(), {{"SetLoop", {100.0, 102.5}}});
    EXPECT_EQ(rig.app->player.loop_kind, LoopKind::Free);
    // Snapping off: 1 ms, 10 ms with Shift.
    rig.app->settings.ui.snap = false;
    f.click(END_LATER, rig.draw());
    ks_test::expect_sent(rig.take(), {{"SetLoop", {100.0, 102.001}}});
    f.shift(true);
    f.click(END_LATER, rig.draw());
    f.shift(false);
    ks_test::expect_sent(rig.take(), {{"SetLoop", {100.0, 102.01}}});
    // No size lights after an edge move, though the loop runs.
    f.frame(rig.draw());
    EXPECT_EQ(view_described(f.ctx(), "4")->selected, false);
}

TEST(PlayerLoopStrip, AnEdgeMoveThatWouldLeaveUnder10MsIsDropped) {
    ViewRig rig;
    rig.app->settings.ui.snap = false;
    rig.app->player.running_loop = LoopSpan{100.0, 100.015};
    ks_test::UiFixture f({1200.0f, 500.0f});
    const gui::Pos2 end_earlier{315.0f + 446.0f + 9.0f, 486.0f};
    f.shift(true);
    f.click(end_earlier, rig.draw());
    f.shift(false);
    EXPECT_TRUE(rig.take().empty());
    f.click(end_earlier, rig.draw());
    ks_test::expect_sent(rig.take(), {{"SetLoop", {100.0, 100.014}}});
}

TEST(PlayerLoopStrip, ReloopBringsTheRememberedLoopBackAndSaveWaitsForALoop) {
    ViewRig rig;
    ks_test::UiFixture f({1200.0f, 500.0f});
    f.frame(rig.draw());
    EXPECT_FALSE(view_described(f.ctx(), "SAVE")->enabled);
    rig.app->player.remembered_loop = LoopSpan{50.0, 52.0};
    f.frame(rig.draw());
    EXPECT_TRUE(view_described(f.ctx(), "SAVE")->enabled);
    f.click(RELOOP, rig.draw());
    const auto sent = rig.take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().what, "SetLoop");
    EXPECT_EQ(sent.front().values, (std::vector<double>{50.0, 52.0}));
}

// Answers every file dialog with nothing.
class NoFileChosen final : public kestruneplayer::file_dialogs::DialogBackend {
  public:
    std::optional<kestruneplayer::file_dialogs::DialogPaths> show(
        const kestruneplayer::file_dialogs::DialogRequest&, kestruneplayer::file_dialogs::DialogKind) const override {
        return kestruneplayer::file_dialogs::DialogPaths{};
    }
};

constexpr gui::Pos2 SAVE{315.0f + 530.0f + 20.0f, 486.0f};

// SAVE's right-click menu offers the two ways of saving the loop: "Save the
// loop as…" asks for a file name, "Save into the Loops library" starts the
// export at once; either closes the menu.
TEST(PlayerLoopStrip, SavesRightClickMenuSavesIntoTheLibraryOrAsksForAName) {
    ViewRig rig;
    rig.app->dialog_backend = std::make_shared<NoFileChosen>();
    rig.app->player.remembered_loop = LoopSpan{50.0, 52.0};
    ks_test::UiFixture f({1200.0f, 500.0f});
    const auto open_menu = [&] {
        f.frame(rig.draw());
        ASSERT_TRUE(view_described(f.ctx(), "SAVE")->enabled);
        f.pause(rig.draw());
        f.move_to(SAVE);
        f.frame(rig.draw());
        f.press(1);
        f.frame(rig.draw());
        f.release(1);
        f.frame(rig.draw());
        f.frame(rig.draw());
    };
    open_menu();
    ASSERT_TRUE(view_described(f.ctx(), "Save into the Loops library"));
    const auto as = view_described(f.ctx(), "Save the loop as\u2026");
    ASSERT_TRUE(as);
    EXPECT_TRUE(view_described(f.ctx(), "MIDI learn")) << "the learn items follow";
    f.click(as->rect.center(), rig.draw());
    f.frame(rig.draw());
    ASSERT_TRUE(rig.app->pending_dialog);
    EXPECT_EQ(rig.app->pending_dialog->request.title, "Save the loop as");
    EXPECT_FALSE(view_described(f.ctx(), "Save the loop as\u2026")) << "the menu closed";
    kestruneplayer::file_dialogs::finish_dialog(*rig.app, {});

    auto& saves = ui::views(*rig.app).player_view.loop_saves;
    open_menu();
    const auto into = view_described(f.ctx(), "Save into the Loops library");
    ASSERT_TRUE(into);
    f.click(into->rect.center(), rig.draw());
    f.frame(rig.draw());
    EXPECT_FALSE(view_described(f.ctx(), "Save into the Loops library")) << "the menu closed";
    EXPECT_FALSE(rig.app->pending_dialog) << "no name is asked for";
    // The export ran (the track's file is not there: it says so).
    ASSERT_TRUE(ks_test::wait_until([&] { return saves.exports.running() == 0; }));
    ui::take_loop_saves(*rig.app);
    EXPECT_EQ(rig.app->toast_list.size(), 1u);
}

// The picture commands of the last frame (textures from 1000 on, as the
// tests' maker numbers them), by texture, and their spans.
std::vector<std::pair<std::uintptr_t, ImVec4>> image_spans() {
    std::vector<std::pair<std::uintptr_t, ImVec4>> found;
    const ImDrawData& data = *ImGui::GetDrawData();
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            const auto id = reinterpret_cast<std::uintptr_t>(cmd.TextureId);
            if (id < 1000 || cmd.ElemCount == 0) continue;
            ImVec4 span{1e9f, 1e9f, -1e9f, -1e9f};
            for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i) {
                const ImDrawVert& v =
                    list.VtxBuffer[static_cast<int>(list.IdxBuffer[static_cast<int>(i)] + cmd.VtxOffset)];
                span = {std::min(span.x, v.pos.x), std::min(span.y, v.pos.y),
                        std::max(span.z, v.pos.x), std::max(span.w, v.pos.y)};
            }
            found.emplace_back(id, span);
        }
    }
    return found;
}

// The spans of the pictures `pair` shows (a picture drawn as several quads,
// as around rounded corners, as one span), in the order they are first drawn.
std::vector<std::pair<std::uintptr_t, ImVec4>> picture_spans(std::pair<std::uintptr_t, std::uintptr_t> pair) {
    std::vector<std::pair<std::uintptr_t, ImVec4>> merged;
    for (const auto& [id, span] : image_spans()) {
        if (id != pair.first && id != pair.second) continue;
        const auto same = std::ranges::find(merged, id, &std::pair<std::uintptr_t, ImVec4>::first);
        if (same == merged.end()) {
            merged.emplace_back(id, span);
            continue;
        }
        ImVec4& m = same->second;
        m = {std::min(m.x, span.x), std::min(m.y, span.y), std::max(m.z, span.z), std::max(m.w, span.w)};
    }
    return merged;
}

}  // namespace

// With a window the strip's waveform is two pictures of a stretch wider than
// the strip, the played one left of the playhead, with the background and
// the beat grid's lines under the wave: frames while the track plays on
// show them shifted, and a new pair is made (the old one freed) only once
// the strip leaves the stretch or what they show changes.
TEST(PlayerView, ThePlayingWaveformIsTwoPicturesMadeAgainOnlyWhenTheStripLeavesThem) {
    ViewRig rig;
    ks_test::UiFixture f({1200.0f, 500.0f});
    std::vector<std::uintptr_t> made;
    std::vector<std::uintptr_t> freed;
    auto& pictures = ui::views(*rig.app).player_view.pictures;
    std::vector<std::uintptr_t> exact;  // those made to be shown a texel a pixel
    std::vector<std::uintptr_t> opaque;  // and of them those without transparency
    pictures.textures = {[&](std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba) {
                             EXPECT_EQ(rgba.size(), static_cast<std::size_t>(w) * h * 4);
                             made.push_back(1000 + made.size());
                             return reinterpret_cast<gui::TextureId>(made.back());
                         },
                         [&](gui::TextureId t) { freed.push_back(reinterpret_cast<std::uintptr_t>(t)); },
                         [&](std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba) {
                             EXPECT_EQ(rgba.size(), static_cast<std::size_t>(w) * h * 4);
                             made.push_back(1000 + made.size());
                             exact.push_back(made.back());
                             bool whole = true;
                             for (std::size_t i = 3; i < rgba.size(); i += 4) whole = whole && rgba[i] == 255;
                             if (whole) opaque.push_back(made.back());
                             return reinterpret_cast<gui::TextureId>(made.back());
                         }};
    // (The cover's stand-in picture comes from the same maker, the overview's
    // pictures from the exact one.)
    const auto stretch = [&] {
        const auto& w = ui::views(*rig.app).player_view.wave_stretch;
        return w ? std::pair{reinterpret_cast<std::uintptr_t>(w->played),
                             reinterpret_cast<std::uintptr_t>(w->ahead)}
                 : std::pair<std::uintptr_t, std::uintptr_t>{0, 0};
    };
    const auto strip_images = [&] { return picture_spans(stretch()); };
    f.frame(rig.draw());
    const std::size_t others = made.size() - 2;
    const auto first = stretch();
    ASSERT_NE(first.first, 0u);
    EXPECT_NE(std::ranges::find(exact, first.first), exact.end());
    EXPECT_NE(std::ranges::find(exact, first.second), exact.end());
    // Opaque, the strip's background being in them.
    EXPECT_NE(std::ranges::find(opaque, first.first), opaque.end());
    EXPECT_NE(std::ranges::find(opaque, first.second), opaque.end());
    auto shown = strip_images();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].first, first.first);
    EXPECT_FLOAT_EQ(shown[0].second.z, CENTRE);  // played up to the playhead
    EXPECT_EQ(shown[1].first, first.second);
    EXPECT_FLOAT_EQ(shown[1].second.x, CENTRE);
    EXPECT_FLOAT_EQ(shown[1].second.z, 1074.0f);
    // Eight seconds of playing, a tenth at a time: the same pictures.
    for (int i = 0; i < 80; ++i) {
        rig.app->player.position += 0.1;
        f.frame(rig.draw());
    }
    EXPECT_EQ(made.size(), others + 2);
    EXPECT_TRUE(freed.empty());
    EXPECT_EQ(strip_images().size(), 2u);
    EXPECT_EQ(stretch(), first);
    // Past the stretch (twice the strip's 12 s): a new pair, the old freed.
    rig.app->player.position += 20.0;
    f.frame(rig.draw());
    ASSERT_EQ(made.size(), others + 4);
    EXPECT_EQ(freed, (std::vector<std::uintptr_t>{first.first, first.second}));
    EXPECT_EQ(strip_images().size(), 2u);
    // A zoom changes what they show: made again at once.
    ui::views(*rig.app).player_view.zoom = 24.0;
    f.frame(rig.draw());
    EXPECT_EQ(made.size(), others + 6);
    f.frame(rig.draw());
    EXPECT_EQ(made.size(), others + 6);
    // So does a grid moved by a quarter beat: its lines are in them.
    ks_library::TrackAnalysis moved = *rig.app->track_map.get(TRACK)->analysis;
    moved.grid = {{0.125, 0.5}};
    rig.app->track_map.set_analysis(TRACK, moved);
    f.frame(rig.draw());
    EXPECT_EQ(made.size(), others + 8);
    f.frame(rig.draw());
    EXPECT_EQ(made.size(), others + 8);
    // And a time signature of the track's own: its bars are numbered anew.
    rig.app->track_map.set_time_sig(TRACK, ks_core::TimeSig{3, 4});
    f.frame(rig.draw());
    EXPECT_EQ(made.size(), others + 10);
    // Each picture hides what lies under it but the strip's rounded corners.
    for (const auto& [id, span] : strip_images()) {
        EXPECT_FLOAT_EQ(span.y, 58.0f);
        EXPECT_FLOAT_EQ(span.w, 314.0f);
    }
}

// With a window the overview's columns are two pictures of the whole track,
// the played one up to the first column the playhead has not passed: frames
// while the track plays move only the split, and a new pair is made (the old
// one freed) when the columns change. They hold the overview's background,
// so they are opaque and shown a texel a pixel: the window copies them
// instead of drawing every layer under them again each time the split moves.
TEST(PlayerView, TheOverviewIsTwoPicturesSplitAtThePlayheadAndMadeAgainForNewColumns) {
    ViewRig rig;
    ks_test::UiFixture f({1200.0f, 500.0f});
    std::vector<std::uintptr_t> made;
    std::vector<std::uintptr_t> freed;
    std::vector<std::uintptr_t> opaque;  // made exact, every pixel opaque
    const auto make = [&](std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) {
        made.push_back(1000 + made.size());
        return reinterpret_cast<gui::TextureId>(made.back());
    };
    ui::views(*rig.app).player_view.pictures.textures = {
        make, [&](gui::TextureId t) { freed.push_back(reinterpret_cast<std::uintptr_t>(t)); },
        [&](std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> rgba) {
            const gui::TextureId id = make(w, h, rgba);
            bool whole = rgba.size() == static_cast<std::size_t>(w) * h * 4;
            for (std::size_t i = 3; i < rgba.size(); i += 4) whole = whole && rgba[i] == 255;
            if (whole) opaque.push_back(made.back());
            return id;
        }};
    const auto pair = [&] {
        const auto& o = ui::views(*rig.app).player_view.overview_pictures;
        return o ? std::pair{reinterpret_cast<std::uintptr_t>(o->played),
                             reinterpret_cast<std::uintptr_t>(o->ahead)}
                 : std::pair<std::uintptr_t, std::uintptr_t>{0, 0};
    };
    // The overview's two pictures as drawn: played, then the rest.
    const auto shown = [&] { return picture_spans(pair()); };
    f.frame(rig.draw());
    const auto first = pair();
    ASSERT_NE(first.first, 0u);
    EXPECT_NE(std::ranges::find(opaque, first.first), opaque.end());
    EXPECT_NE(std::ranges::find(opaque, first.second), opaque.end());
    auto drawn = shown();
    ASSERT_EQ(drawn.size(), 2u);
    // At 100 s of 360 the playhead is at 298.3: column 297 ends before it.
    EXPECT_EQ(drawn[0].first, first.first);
    EXPECT_FLOAT_EQ(drawn[0].second.x, 0.0f);
    EXPECT_FLOAT_EQ(drawn[0].second.z, 298.0f);
    EXPECT_FLOAT_EQ(drawn[0].second.y, 320.0f);
    EXPECT_FLOAT_EQ(drawn[0].second.w, 360.0f);
    EXPECT_EQ(drawn[1].first, first.second);
    EXPECT_FLOAT_EQ(drawn[1].second.x, 298.0f);
    EXPECT_FLOAT_EQ(drawn[1].second.z, 1074.0f);
    const std::size_t count = made.size();
    // Eight seconds of playing: the same pictures, the split at 322.
    for (int i = 0; i < 80; ++i) {
        rig.app->player.position += 0.1;
        f.frame(rig.draw());
    }
    EXPECT_EQ(made.size(), count);
    EXPECT_EQ(pair(), first);
    drawn = shown();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_FLOAT_EQ(drawn[0].second.z, 322.0f);
    EXPECT_FLOAT_EQ(drawn[1].second.x, 322.0f);
    // Another length makes other columns: a new pair, the old one freed.
    rig.app->player.duration = 300.0;
    f.frame(rig.draw());
    EXPECT_NE(pair(), first);
    EXPECT_NE(pair().first, 0u);
    EXPECT_NE(std::ranges::find(freed, first.first), freed.end());
    EXPECT_NE(std::ranges::find(freed, first.second), freed.end());
}

// While the track plays, the overview's playhead and the strip's stretch on
// it move a whole point at a time: a frame whose position moved them less
// than a point draws the overview's triangles as before (so the window does
// not draw it again), one that moved them a point does not.
// The triangles of the last frame (1200 × 500) that lie within `box`, in
// order, each with what it draws.
std::vector<std::pair<std::uint64_t, gui::PixelRect>> triangles_within(const gui::PixelRect& box) {
    gui::DrawnFrame drawn;
    gui::record_frame(*ImGui::GetDrawData(), 1200, 500, 0, drawn);
    std::vector<std::pair<std::uint64_t, gui::PixelRect>> inside;
    for (const gui::DrawnList& list : drawn.lists)
        for (const gui::DrawnTriangle& t : list.triangles)
            if (t.box.x0 >= box.x0 && t.box.y0 >= box.y0 && t.box.x1 <= box.x1 && t.box.y1 <= box.y1)
                inside.emplace_back(t.key, t.box);
    return inside;
}

TEST(PlayerView, TheOverviewChangesOnlyWhenItsPlayheadMovesAPoint) {
    ViewRig rig;
    ks_test::UiFixture f({1200.0f, 500.0f});
    std::uintptr_t next = 1000;
    ui::views(*rig.app).player_view.pictures.textures = {
        [&](std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) {
            return reinterpret_cast<gui::TextureId>(next++);
        },
        [](gui::TextureId) {},
        {}};
    // The triangles drawn within the overview's rows, in order.
    const auto overview_at = [&](double position) {
        rig.app->player.position = position;
        f.frame(rig.draw());
        return triangles_within(gui::PixelRect{0, 318, 1076, 362});
    };
    // 360 s over 1074 points: about 3 points a second. At 100.2 s the
    // stretch spans 281.03–316.83 and the playhead stands at 298.93, at
    // 100.3 s they are at 281.33–317.13 and 299.23: on the same points.
    overview_at(99.0);
    const auto before = overview_at(100.2);
    ASSERT_GT(before.size(), 4u);
    EXPECT_EQ(overview_at(100.3), before);
    // At 100.8 s they stand on 282–319 and 301.
    EXPECT_NE(overview_at(100.8), before);
}

// What a list draws, for comparing two paintings of it.
struct Painted {
    std::vector<ImDrawVert> vertices;
    std::vector<ImDrawIdx> indices;
    std::vector<std::array<float, 4>> clips;
    std::vector<ImTextureID> textures;
    std::vector<unsigned> counts;
    bool operator==(const Painted& o) const {
        return vertices.size() == o.vertices.size() &&
               std::equal(vertices.begin(), vertices.end(), o.vertices.begin(),
                          [](const ImDrawVert& a, const ImDrawVert& b) {
                              return a.pos.x == b.pos.x && a.pos.y == b.pos.y && a.uv.x == b.uv.x &&
                                     a.uv.y == b.uv.y && a.col == b.col;
                          }) &&
               indices == o.indices && clips == o.clips && textures == o.textures &&
               counts == o.counts;
    }
};

std::vector<Painted> live_painted(const gui::Context& ctx) {
    std::vector<Painted> out;
    for (const gui::Context::LiveList& l : ctx.live_lists()) {
        Painted p;
        p.vertices.assign(l.list->VtxBuffer.begin(), l.list->VtxBuffer.end());
        p.indices.assign(l.list->IdxBuffer.begin(), l.list->IdxBuffer.end());
        for (const ImDrawCmd& c : l.list->CmdBuffer) {
            if (c.ElemCount == 0) continue;
            p.clips.push_back({c.ClipRect.x, c.ClipRect.y, c.ClipRect.z, c.ClipRect.w});
            p.textures.push_back(c.TextureId);
            p.counts.push_back(c.ElemCount);
        }
        out.push_back(std::move(p));
    }
    return out;
}

// While the track plays, a live frame paints the strip, the overview, the
// meters and the time readouts again alone, exactly as a full frame paints
// them for the same state; the rest (the accessibility record, the lists'
// places) stays as the full frame left it.
TEST(PlayerView, ALiveFramePaintsTheMovingAreasAsAFullFrameWould) {
    ViewRig rig;
    ks_test::UiFixture f({1200.0f, 500.0f});
    std::uintptr_t next = 1000;
    ui::views(*rig.app).player_view.pictures.textures = {
        [&](std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) {
            return reinterpret_cast<gui::TextureId>(next++);
        },
        [](gui::TextureId) {},
        {}};
    auto& m = rig.app->meters;
    const auto state_at = [&](double position, float level) {
        rig.app->player.position = position;
        m.left_rms = m.right_rms = level;
        m.left = m.right = level + 6.0f;
        m.left_hold = m.right_hold = level + 8.0f;
    };
    // The full frames' paintings at 100 s and at 103.7 s.
    state_at(100.0, -30.0f);
    f.frames(2, rig.draw());
    state_at(103.7, -20.0f);
    f.frame(rig.draw());
    const std::vector<Painted> full = live_painted(f.ctx());
    ASSERT_GE(full.size(), 3u);
    for (const Painted& p : full) EXPECT_FALSE(p.vertices.empty());
    // Back at 100 s in a full frame, then 103.7 s in a live one.
    state_at(100.0, -30.0f);
    f.frame(rig.draw());
    const std::vector<Painted> before = live_painted(f.ctx());
    const std::size_t described = f.ctx().described().size();
    ASSERT_GT(described, 0u);
    EXPECT_NE(before, full);
    state_at(103.7, -20.0f);
    f.ctx().begin_live_frame();
    EXPECT_TRUE(f.ctx().live_frame());
    f.ctx().paint_live_areas();
    f.ctx().end_frame();
    EXPECT_EQ(live_painted(f.ctx()), full);
    EXPECT_EQ(f.ctx().described().size(), described);
    // A full frame after it is a full one again.
    f.frame(rig.draw());
    EXPECT_FALSE(f.ctx().live_frame());
    EXPECT_EQ(live_painted(f.ctx()), full);
}

// A steady level wavers a little from block to block: the meter column
// draws the same until a level moves its bar or line a whole point.
TEST(PlayerView, TheMetersChangeOnlyWhenALevelMovesAPoint) {
    ViewRig rig;
    ks_test::UiFixture f({1200.0f, 500.0f});
    // The triangles drawn within the meter column (1136, 58)–(1200, 360).
    const auto meters_at = [&](float rms, float peak) {
        auto& m = rig.app->meters;
        m.left_rms = m.right_rms = rms;
        m.left = m.right = peak;
        m.left_hold = m.right_hold = -3.0f;
        f.frame(rig.draw());
        return triangles_within(gui::PixelRect{1136, 0, 1200, 362});
    };
    meters_at(-30.0f, -20.0f);
    const auto before = meters_at(-20.0f, -12.0f);
    ASSERT_GT(before.size(), 8u);
    EXPECT_EQ(meters_at(-20.001f, -12.0f), before);
    EXPECT_EQ(meters_at(-20.0f, -11.999f), before);
    // About 5 points a decibel.
    EXPECT_NE(meters_at(-19.0f, -12.0f), before);
    EXPECT_NE(meters_at(-20.0f, -11.0f), before);
}

// The strip's, the meter column's and the meter bars' backgrounds are also
// one plain opaque rectangle inside their rounded corners each, as wide as
// their edges (whole pixels here), which the
// window takes as hiding what lies under it: a playing frame draws what
// changes over them from there on, not every layer under them again.
TEST(PlayerView, TheRoundedBackgroundsCoverTheirInsideAsOneOpaqueRectangle) {
    ViewRig rig;
    ks_test::UiFixture f({1200.0f, 500.0f});
    f.frame(rig.draw());
    gui::OpaqueLook look;
    look.white_texture = ImGui::GetIO().Fonts->TexID;
    look.white_uv = ImGui::GetIO().Fonts->TexUvWhitePixel;
    gui::DrawnFrame drawn;
    gui::record_frame(*ImGui::GetDrawData(), 1200, 500, 0, drawn, look);
    const struct {
        const char* what;
        gui::PixelRect inside;
    } cases[] = {
        {"the strip, (0, 58)-(1074, 314) rounded by 4", {0, 63, 1074, 309}},
        {"the meter column, (1136, 0)-(1200, 360) rounded by 5", {1136, 6, 1200, 354}},
        {"the left bar, (1144, 18)-(1156, 330) rounded by 2", {1144, 21, 1156, 327}},
        {"the right bar, (1161, 18)-(1173, 330) rounded by 2", {1161, 21, 1173, 327}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(std::ranges::any_of(drawn.covers,
                                        [&](const gui::OpaqueQuad& q) { return q.inner == c.inside; }));
    }
}

namespace {

std::vector<std::string>& drawn_texts() {
    static std::vector<std::string> texts;
    return texts;
}

void note_drawn(std::string_view text, std::string_view) {
    drawn_texts().emplace_back(text);
}

bool was_drawn(std::string_view text) {
    return std::ranges::find(drawn_texts(), text) != drawn_texts().end();
}

}  // namespace

// The interface language and the drawn-text hook, put back as they were
// when a test that changes them ends.
struct LanguageKept {
    const kestruneplayer::i18n::Language* language = &kestruneplayer::i18n::active_language();
    LanguageKept() = default;
    LanguageKept(const LanguageKept&) = delete;
    LanguageKept& operator=(const LanguageKept&) = delete;
    ~LanguageKept() {
        kestruneplayer::i18n::set_active_language(language);
        gui::set_text_drawn_hook(nullptr);
    }
};

// The loop strip's size buttons keep their labels and hover texts from frame
// to frame: they follow a change of language and of the reason beat loops
// are off.
TEST(PlayerView, TheLoopSizesHoverTextsFollowTheLanguageAndTheBeatGrid) {
    namespace i18n = kestruneplayer::i18n;
    ks_core::text::set_translator(&i18n::translate);
    const LanguageKept restore;
    i18n::set_active_language(i18n::resolve_setting("en"));
    ViewRig rig;
    ks_test::UiFixture f({1200.0f, 500.0f});
    gui::set_text_drawn_hook(&note_drawn);
    const auto strip = [&](gui::Ui& u) {
        auto c = rig.ctx();
        ui::loop_strip(*rig.app, c, u, 0.0f, 100.0f);
    };
    // Over the sixth size button, 4 beats.
    f.move_to({235.0f, 116.0f});
    const auto frame = [&] {
        drawn_texts().clear();
        f.frame(strip);
    };
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_TRUE(was_drawn("Loop 4 beats"));
    i18n::set_active_language(i18n::resolve_setting("de"));
    frame();
    EXPECT_TRUE(was_drawn("Loop 4 Beats"));
    EXPECT_FALSE(was_drawn("Loop 4 beats"));
    // The track found without a steady beat: the button says so.
    ks_library::TrackAnalysis no_grid = *rig.app->track_map.get(TRACK)->analysis;
    no_grid.grid.reset();
    rig.app->track_map.set_analysis(TRACK, no_grid);
    frame();
    EXPECT_TRUE(was_drawn("In diesem Track wurde kein gleichmäßiger Beat gefunden"));
    EXPECT_FALSE(was_drawn("Loop 4 Beats"));
}

// In English a fraction of a beat counts as none and takes the plural, one
// beat the singular; a time button names its length; without a track every
// size button says so.
TEST(PlayerView, TheLoopSizesHoverTextsCountTheirBeats) {
    namespace i18n = kestruneplayer::i18n;
    ks_core::text::set_translator(&i18n::translate);
    const LanguageKept restore;
    i18n::set_active_language(i18n::resolve_setting("en"));
    ViewRig rig;
    ks_test::UiFixture f({1200.0f, 500.0f});
    gui::set_text_drawn_hook(&note_drawn);
    const auto strip = [&](gui::Ui& u) {
        auto c = rig.ctx();
        ui::loop_strip(*rig.app, c, u, 0.0f, 100.0f);
    };
    const auto hover_text = [&](gui::Pos2 at, std::string_view text) {
        f.move_to(at);
        for (int i = 0; i < 3; ++i) {
            drawn_texts().clear();
            f.frame(strip);
        }
        return was_drawn(text);
    };
    const auto beat = [](std::size_t i) { return gui::Pos2{38.0f + 36.0f * i + 17.0f, 116.0f}; };
    const auto time = [](std::size_t i) { return gui::Pos2{38.0f + 46.0f * i + 22.0f, 150.0f}; };
    const struct {
        gui::Pos2 at;
        const char* text;
    } cases[] = {
        {beat(0), "Loop 1/8 beats"}, {beat(2), "Loop 1/2 beats"},         {beat(3), "Loop 1 beat"},
        {beat(4), "Loop 2 beats"},   {beat(8), "Loop 32 beats"},          {time(0), "Loop 125ms from the playhead"},
        {time(3), "Loop 1s from the playhead"},
    };
    for (const auto& c : cases) EXPECT_TRUE(hover_text(c.at, c.text)) << c.text;
    rig.app->player.current_track.reset();
    rig.app->player.engine_track.reset();
    EXPECT_TRUE(hover_text(beat(3), "Play a track first"));
    EXPECT_FALSE(was_drawn("Loop 1 beat"));
}

// While a station is listened to, the strip shows its line alone: the
// track's waveform is neither drawn nor clicked, nor zoomed by the wheel;
// once it stops, the track is back.
TEST(PlayerView, AStationListenedToTakesTheWaveformsPlace) {
    ViewRig rig;
    ks_test::UiFixture f({1200.0f, 500.0f});
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto [producer, consumer] = ks_core::sample_ring_new(16);
    auto& side = *rig.app->radio;
    side.listener.emplace(ks_stream::listener::Listener::start(
        ks_stream::listener::ListenerOptions{}, std::move(producer),
        std::make_shared<const std::atomic<std::uint32_t>>(48000),
        [release](const std::string&) -> std::expected<std::string, std::string> {
            while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return std::unexpected(std::string("gone"));
        },
        [] {}, true));
    side.listening_to = "G3F8X-1IA8G";
    struct Restore {
        ~Restore() { gui::set_text_drawn_hook(nullptr); }
    } restore;
    gui::set_text_drawn_hook(&note_drawn);
    drawn_texts().clear();
    f.move_to({400.0f, WAVE_Y});
    f.frame(rig.draw());
    EXPECT_TRUE(was_drawn("\u25CF  Live from G3F8X-1IA8G"));
    const double zoom_before = rig.app->settings.ui.zoom_secs;
    f.wheel(100.0f, gui::WheelUnit::Point);
    f.frame(rig.draw());
    f.click({CENTRE + 25.0f, WAVE_Y}, rig.draw());
    EXPECT_TRUE(rig.take().empty()) << "a click on the station's line seeks nothing";
    EXPECT_DOUBLE_EQ(rig.app->settings.ui.zoom_secs, zoom_before);
    EXPECT_TRUE(kestruneplayer::ui::views(*rig.app).player_view.scratch_surfaces.empty());

    release->store(true);
    side.listener.reset();
    side.listening_to.clear();
    drawn_texts().clear();
    f.frame(rig.draw());
    EXPECT_FALSE(was_drawn("\u25CF  Live from G3F8X-1IA8G"));
    f.click({CENTRE + 25.0f, WAVE_Y}, rig.draw());
    EXPECT_FALSE(rig.take().empty()) << "the track's waveform takes clicks again";
}
