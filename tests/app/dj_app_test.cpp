// The DJ mixer inside the application, through a real DJ engine playing on
// the null output: a track loaded into deck 2 from the playlist's row menu
// plays synced to deck 1 and comes into phase with it; a beat jump moves a
// running loop; a file sent from outside switches the DJ mode on; and the
// pump's DJ steps run through App::logic on the test's clock.

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "app/app/dj_ports.hpp"
#include "app/app/fx_ports.hpp"
#include "app/analysis/worker.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/midi_ports.hpp"
#include "app/dj/actions.hpp"
#include "app/dj/fx_units.hpp"
#include "app/playback/row_actions.hpp"
#include "app/pump/dj_steps.hpp"
#include "app/pump/pump.hpp"
#include "app/ui/apply_shortcuts.hpp"
#include "app_fixture.hpp"
#include "common/fixture_cache.hpp"
#include "app/drops/outside.hpp"
#include "engine/engine.hpp"
#include "library/db/add_paths.hpp"
#include "common/wait_until.hpp"

namespace {

using namespace std::chrono_literals;
using kestruneplayer::App;
namespace dj = kestruneplayer::dj;

struct DjWorld : ks_test::app::AppWorld {
    DjWorld() {
        app->engine = std::make_unique<ks_engine::EngineHandle>(
            ks_engine::engine::Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {}));
        kestruneplayer::app::start_dj(*app);
    }
    // Tracks added to the library and to the first tab: their ids and rows.
    std::pair<std::vector<std::int64_t>, std::vector<std::uint64_t>> add(
        const std::vector<std::filesystem::path>& paths) {
        // Added off the UI thread, as the background jobs add files.
        ks_library::AddedTracks added;
        std::thread([&] {
            auto library = other_connection();
            added = ks_library::add_paths_to_library(library, paths);
        }).join();
        auto ids = app->playlists->finish_add_files(std::move(added));
        auto rows = app->playlists->insert_tracks(0, 0, ids);
        return {ids, rows};
    }
    void grid(std::int64_t track, double anchor, double bpm) {
        ks_library::TrackAnalysis a;
        a.bpm = bpm;
        a.grid = std::pair(anchor, 60.0 / bpm);
        app->track_map.set_analysis(track, a);
    }
    void act(const std::function<void(dj::DjContext&)>& f) {
        ASSERT_TRUE(kestruneplayer::app::with_dj(*app, f));
    }
    void frame() {
        clock->at += 16ms;
        app->logic(toolkit);
    }
    ks_dj::DjShared& shared() { return *app->dj.engine->shared(); }
    ks_dj::DjStatus status(std::size_t d) { return app->dj.engine->deck_status(d); }
};

// A unit's plugin whose editor remembers the window it was opened over.
class EditorEffect final : public dj::UnitEffect {
  public:
    explicit EditorEffect(unsigned long& owner) : owner_(owner) {}
    std::string name() const override { return "Echo"; }
    bool any_running() const override { return false; }
    std::expected<void, std::string> set_rate(std::uint32_t) override { return {}; }
    std::unique_ptr<ks_plugins::Processor> make_processor() override { return nullptr; }
    std::vector<std::pair<std::uint32_t, float>> take_param_changes() override { return {}; }
    std::string param_name(std::uint32_t) override { return {}; }
    bool state_changed() override { return false; }
    std::expected<std::vector<std::uint8_t>, std::string> save_state() override {
        return std::vector<std::uint8_t>{};
    }
    bool has_editor() const override { return true; }
    std::expected<void, std::string> open_editor(unsigned long owner) override {
        owner_ = owner;
        return {};
    }

  private:
    unsigned long& owner_;
};

// Plugin editors, a DJ unit's and the effect chains', open over the
// program's window.
TEST(DjInTheApplication, PluginEditorsOpenOverTheProgramsWindow) {
    DjWorld w;
    w.app->window_id = 0x4c00009;
    unsigned long owner = 0;
    w.app->dj.units.slots[1].effect = std::make_unique<EditorEffect>(owner);
    w.act([](dj::DjContext& c) { dj::open_fx_unit_editor(c, 1); });
    EXPECT_EQ(owner, 0x4c00009u);
    unsigned long chains = 0;
    kestruneplayer::app::with_fx(*w.app, [&](kestruneplayer::fx::FxContext& c) { chains = c.services.owner_window(); });
    EXPECT_EQ(chains, 0x4c00009u);
    w.app->dj.units.slots[1].effect.reset();
}

// An analysis that lands while a track sits on a deck: the deck takes its
// waveform and, resting at its cue point, the track's new cue point; a deck
// holding another track keeps what it has.
TEST(DjInTheApplication, DecksHoldingATrackTakeItsNewAnalysis) {
    DjWorld w;
    const auto a = ks_test::tone(w.dir, "a.wav", 20.0);
    const auto b = ks_test::tone(w.dir, "b.wav", 20.0, 48000, 330.0);
    auto [ids, rows] = w.add({a, b});
    ASSERT_EQ(ids.size(), 2u);
    w.app->settings.dj.on = true;
    w.act([&](dj::DjContext& c) {
        dj::load_track(c, 0, ids[0]);
        dj::load_track(c, 2, ids[1]);
    });
    ASSERT_TRUE(ks_test::wait_until([&] {
        w.frame();
        return w.status(0).current && w.status(2).current;
    }));
    const auto other_wave = w.app->dj.decks[2].waveform;

    auto [results, receiver] = ks_core::make_channel<kestruneplayer::analysis::AnalysisResult>();
    w.app->analysis.results = std::move(receiver);
    ks_library::TrackAnalysis values;
    values.bpm = 120.0;
    values.grid = std::pair{0.25, 0.5};
    values.loudness = -14.0f;
    const auto wave = std::make_shared<const ks_core::analysis::Waveform>(
        ks_core::analysis::Waveform{150.0, {{9, 9, 9}, {8, 8, 8}}});
    results.send(kestruneplayer::analysis::AnalysisResult{
        kestruneplayer::analysis::AnalysisResult::Analyzed{values, wave, ids[0], nullptr}});
    kestruneplayer::analysis::drain_results(*w.app);

    const dj::DeckState& deck = w.app->dj.decks[0];
    EXPECT_EQ(deck.waveform, wave) << "the deck draws the new waveform";
    ASSERT_TRUE(w.app->track_map.get(ids[0])->analysis);
    EXPECT_EQ(w.app->track_map.get(ids[0])->analysis->bpm, 120.0);
    EXPECT_EQ(w.app->dj.decks[2].waveform, other_wave) << "another track's deck is left alone";
    EXPECT_EQ(w.app->dj.decks[2].track, ids[1]);
}

// One track on two stopped decks when its analysis lands: both draw the new
// waveform; the deck resting at its cue point moves to the track's new
// automatic cue point (the grid's first beat at or after 0: 0.25 s), the
// one stopped elsewhere keeps its place and its cue point.
TEST(DjInTheApplication, BothDecksOfATrackTakeItsAnalysisAndOnlyTheOneAtItsCueMoves) {
    DjWorld w;
    const auto a = ks_test::tone(w.dir, "a.wav", 20.0);
    auto [ids, rows] = w.add({a});
    ASSERT_EQ(ids.size(), 1u);
    w.app->settings.dj.on = true;
    w.act([&](dj::DjContext& c) {
        dj::load_track(c, 0, ids[0]);
        dj::load_track(c, 1, ids[0]);
    });
    ASSERT_TRUE(ks_test::wait_until([&] {
        w.frame();
        return w.status(0).current && w.status(1).current;
    }));
    const double old_cue = w.app->dj.decks[1].cue;
    w.act([&](dj::DjContext& c) { c.engine.seek(1, 5.0); });
    ASSERT_TRUE(ks_test::wait_until([&] {
        w.frame();
        return std::abs(w.status(1).position - 5.0) < 0.01;
    }));
    ASSERT_LE(std::abs(w.status(0).position - w.app->dj.decks[0].cue), 0.01);

    auto [results, receiver] = ks_core::make_channel<kestruneplayer::analysis::AnalysisResult>();
    w.app->analysis.results = std::move(receiver);
    ks_library::TrackAnalysis values;
    values.bpm = 120.0;
    values.grid = std::pair{0.25, 0.5};
    const auto wave = std::make_shared<const ks_core::analysis::Waveform>(
        ks_core::analysis::Waveform{150.0, std::vector<std::array<std::uint8_t, 3>>(600, {200, 200, 200})});
    results.send(kestruneplayer::analysis::AnalysisResult{
        kestruneplayer::analysis::AnalysisResult::Analyzed{values, wave, ids[0], nullptr}});
    kestruneplayer::analysis::drain_results(*w.app);

    EXPECT_EQ(w.app->dj.decks[0].waveform, wave);
    EXPECT_EQ(w.app->dj.decks[1].waveform, wave) << "every deck holding the track";
    EXPECT_NEAR(w.app->dj.decks[0].cue, 0.25, 1e-9);
    EXPECT_EQ(w.app->dj.decks[1].cue, old_cue) << "stopped away from its cue point";
    EXPECT_TRUE(ks_test::wait_until([&] {
        w.frame();
        return std::abs(w.status(0).position - 0.25) < 0.01;
    })) << "seeked to the new cue point";
    EXPECT_NEAR(w.status(1).position, 5.0, 0.01);
}

// The track the player has queued for gapless play has its waveform asked
// for ahead, once; the analysis side forgets it when nothing is queued.
TEST(AnalysisInTheApplication, TheQueuedNextTracksWaveformIsFetchedAhead) {
    ks_test::app::AppWorld w;
    ks_library::Track t;
    t.id = 41;
    t.path = "/music/next.flac";
    t.analysis = ks_library::TrackAnalysis{};
    w.app->track_map.insert(t);
    std::vector<std::int64_t> asked;
    w.app->analysis.waves.requests = kestruneplayer::analysis::PendingRequests([&](std::int64_t id) {
        asked.push_back(id);
        return true;
    });
    w.app->playlists->queued = kestruneplayer::playback::RowRef{1, 7, 41};
    kestruneplayer::analysis::drain_results(*w.app);
    kestruneplayer::analysis::drain_results(*w.app);
    EXPECT_EQ(asked, std::vector<std::int64_t>{41});
    EXPECT_EQ(w.app->analysis.next_seen, 41);
    w.app->playlists->queued.reset();
    kestruneplayer::analysis::drain_results(*w.app);
    EXPECT_FALSE(w.app->analysis.next_seen);
}

TEST(DjInTheApplication, ADeckLoadedFromTheRowMenuPlaysSyncedAndInPhase) {
    DjWorld w;
    const auto a = ks_test::tone(w.dir, "a.wav", 40.0, 48000, 220.0);
    const auto b = ks_test::tone(w.dir, "b.wav", 40.0, 44100, 330.0);
    auto [ids, rows] = w.add({a, b});
    ASSERT_EQ(ids.size(), 2u);
    w.grid(ids[0], 0.0, 120.0);
    w.grid(ids[1], 0.1, 126.0);
    w.app->settings.dj.on = true;

    w.act([&](dj::DjContext& c) { dj::load_track(c, 0, ids[0]); });
    std::vector<kestruneplayer::playback::RowAction> menu{
        kestruneplayer::playback::RowAction::LoadIntoDeck{rows[1], 1}};
    kestruneplayer::playback::apply_row_actions(*w.app->playlists, 0, menu);
    EXPECT_EQ(w.app->dj.decks[1].track, ids[1]);
    EXPECT_TRUE(w.app->toast_list.empty());
    ASSERT_TRUE(ks_test::wait_until([&] {
        w.frame();
        return w.status(0).current && w.status(1).current;
    }));
    w.act([&](dj::DjContext& c) {
        dj::play_pause(c, 0);
        dj::play_pause(c, 1);
    });
    ASSERT_TRUE(ks_test::wait_until([&] {
        w.frame();
        return w.status(0).playing && w.status(1).playing && w.shared().clock_master.load() == 0.0f;
    }));
    w.act([&](dj::DjContext& c) { dj::sync(c, 1); });
    EXPECT_EQ(w.shared().decks[1].sync.load(), 1.0f);
    // The synced deck follows deck 1's 120 BPM and its beats fall on deck
    // 1's: the phase the mixer renders comes to 0.
    ASSERT_TRUE(ks_test::wait_until([&] {
        w.frame();
        const float phase = w.shared().cells[1].phase_offset.load();
        return std::abs(phase) < 0.01f &&
               std::abs(w.shared().cells[1].rate_target.load() - 120.0f / 126.0f) < 0.002f;
    })) << "phase " << w.shared().cells[1].phase_offset.load() << " rate "
        << w.shared().cells[1].rate_target.load();
    EXPECT_EQ(w.shared().cells[0].phase_offset.load(), 0.0f);  // the master
    // The tempo fader shows the rate the clock gave.
    EXPECT_NEAR(w.app->dj.decks[1].tempo_fader, 0.0f, 1e-6);  // the fader rate stays 1
}

TEST(DjInTheApplication, ABeatJumpMovesARunningLoop) {
    DjWorld w;
    const auto a = ks_test::tone(w.dir, "a.wav", 40.0);
    auto [ids, rows] = w.add({a});
    w.grid(ids[0], 0.0, 120.0);
    w.app->settings.dj.on = true;
    w.act([&](dj::DjContext& c) {
        dj::load_track(c, 0, ids[0]);
        dj::play_pause(c, 0);
    });
    ASSERT_TRUE(ks_test::wait_until([&] {
        w.frame();
        return w.status(0).playing && w.status(0).position > 0.3;
    })) << w.status(0).current << " " << w.status(0).playing << " " << w.status(0).position;
    w.act([&](dj::DjContext& c) { dj::beat_loop(c, 0, 4.0); });
    ASSERT_TRUE(ks_test::wait_until([&] {
        w.frame();
        return w.status(0).loop_range.has_value();
    }));
    const auto [s, e] = *w.status(0).loop_range;
    EXPECT_NEAR(e - s, 2.0, 1e-6);
    // The loop starts on the beat nearest the playhead, which may lie ahead:
    // the jump is made once the playhead is inside it.
    ASSERT_TRUE(ks_test::wait_until([&] {
        w.frame();
        return w.status(0).position >= s + 0.1 && w.status(0).position < e - 0.5;
    }));
    w.act([&](dj::DjContext& c) { dj::beat_jump(c, 0, 8.0); });
    ASSERT_TRUE(ks_test::wait_until([&] {
        w.frame();
        const auto st = w.status(0);
        return st.loop_range && std::abs(st.loop_range->first - (s + 4.0)) < 1e-6;
    })) << s << " " << e << " now " << (w.status(0).loop_range ? w.status(0).loop_range->first : -1.0)
        << " position " << w.status(0).position;
    const auto st = w.status(0);
    EXPECT_NEAR(st.loop_range->second, e + 4.0, 1e-6);
    EXPECT_EQ(w.app->dj.decks[0].last_loop, std::pair(s + 4.0, e + 4.0));
    // The playhead went with it and keeps playing inside the moved loop.
    ASSERT_TRUE(ks_test::wait_until([&] {
        w.frame();
        const auto now = w.status(0);
        return now.position >= s + 4.0 && now.position <= e + 4.0 && now.playing;
    }));
}

// A program used without the decks never has the audio engine prepare them.
TEST(DjInTheApplication, TheMixerGoesToTheAudioEngineOnlyOnceUsed) {
    DjWorld w;
    w.frame();
    w.frame();
    EXPECT_TRUE(w.app->dj.engine->take_source());
}

TEST(DjInTheApplication, AFileSentToADeckSwitchesTheDjModeOn) {
    DjWorld w;
    const auto a = ks_test::tone(w.dir, "a.wav", 5.0);
    w.app->settings.dj.on = false;
    w.app->settings.dj.decks = 2;
    kestruneplayer::open_in_deck(*w.app, 2, a);
    // The background jobs add the file; the deck is loaded with their answer.
    EXPECT_FALSE(w.app->dj.decks[2].track);
    w.settle_imports();
    EXPECT_TRUE(w.app->settings.dj.on);
    EXPECT_EQ(w.app->settings.dj.decks, 3);
    ASSERT_TRUE(w.app->dj.decks[2].track);
    EXPECT_EQ(w.app->track_map.get(*w.app->dj.decks[2].track)->path, a);
    // A deck beyond the four adds the file and touches nothing else.
    const auto b = ks_test::tone(w.dir, "b.wav", 5.0);
    kestruneplayer::open_in_deck(*w.app, 7, b);
    w.settle_imports();
    EXPECT_EQ(w.app->track_map.size(), 2u) << "the file is added";
    EXPECT_EQ(w.app->settings.dj.decks, 3);
}

// The keyboard's actions as the window hands them over: in DJ mode the main
// player's keys rest, Enter loads the first selected track into the first
// free deck, and the playlist's own keys still act.
TEST(DjInTheApplication, KeysInDjModeLoadDecksAndLeaveTheMainPlayerAlone) {
    DjWorld w;
    const auto a = ks_test::tone(w.dir, "a.wav", 5.0);
    const auto b = ks_test::tone(w.dir, "b.wav", 5.0);
    const auto c = ks_test::tone(w.dir, "c.wav", 5.0);
    auto [ids, rows] = w.add({a, b, c});
    ASSERT_EQ(ids.size(), 3u);
    using A = kestruneplayer::playback::PlayerAction;
    const auto keys = kestruneplayer::ui::app_shortcut_targets(*w.app);
    ASSERT_TRUE(keys.action);
    auto& tab = w.app->playlists->tabs[0];
    w.app->settings.dj.on = true;
    w.app->settings.dj.decks = 2;

    // Nothing selected: Enter loads nothing.
    tab.selected.clear();
    keys.action(A{A::PlaySelected{}});
    EXPECT_FALSE(w.app->dj.decks[0].track);

    // The first selected track goes to deck 1, the next one to deck 2 (the
    // first free), and the main player stays without a track.
    tab.selected = {rows[1], rows[2]};
    keys.action(A{A::PlaySelected{}});
    EXPECT_EQ(w.app->dj.decks[0].track, ids[1]);
    tab.selected = {rows[0]};
    keys.action(A{A::PlaySelected{}});
    EXPECT_EQ(w.app->dj.decks[1].track, ids[0]);
    EXPECT_FALSE(w.app->playlists->current);

    // Space, the jumps, the loops and the tap of the main player do nothing.
    for (const A& action : {A{A::PlayPause{}}, A{A::NextTrack{}}, A{A::BeatLoop{4.0}},
                            A{A::TapTempo{}}})
        keys.action(action);
    EXPECT_FALSE(w.app->playlists->current) << "Space plays no row in DJ mode";

    // Delete still removes the selected rows.
    tab.selected = {rows[2]};
    keys.action(A{A::RemoveRows{}});
    EXPECT_EQ(w.app->playlists->tabs[0].playlist.entries.size(), 2u);

    // Out of DJ mode Space plays the selected row in the main player.
    w.app->settings.dj.on = false;
    tab.selected = {rows[0]};
    keys.action(A{A::PlayPause{}});
    ASSERT_TRUE(w.app->playlists->current);
    EXPECT_EQ(w.app->playlists->current->row_id, rows[0]);
}

TEST(DjInTheApplication, ThePumpsDjStepsOnTheTestClock) {
    DjWorld w;
    const auto a = ks_test::tone(w.dir, "a.wav", 30.0);
    auto [ids, rows] = w.add({a});
    w.grid(ids[0], 0.0, 120.0);
    w.app->settings.dj.on = true;
    w.app->settings.dj.tempo_range = 0.08f;
    w.act([&](dj::DjContext& c) { dj::load_track(c, 0, ids[0]); });
    // Loaded and stopped: nothing asks for frames.
    ASSERT_TRUE(ks_test::wait_until([&] {
        w.frame();
        return w.status(0).current;
    }));
    w.toolkit.requests.clear();
    w.frame();
    EXPECT_TRUE(w.toolkit.requests.empty());
    // Playing: a frame after each, the nudge and the rate carried every frame.
    // The nudge is held on the view: its button says so in every frame it
    // is drawn held.
    w.act([&](dj::DjContext& c) { dj::play_pause(c, 0); });
    w.shared().decks[0].rate.store(1.04f);
    ASSERT_TRUE(ks_test::wait_until([&] {
        w.app->dj.decks[0].nudge_ui.draw(1);
        w.frame();
        return w.status(0).playing;
    }));
    w.toolkit.requests.clear();
    w.app->dj.decks[0].nudge_ui.draw(1);
    w.frame();
    ASSERT_FALSE(w.toolkit.requests.empty());
    EXPECT_EQ(w.toolkit.requests.back(), 33'333'668ns);
    EXPECT_FLOAT_EQ(w.shared().decks[0].nudge.load(), 1.04f);
    EXPECT_NEAR(w.app->dj.decks[0].tempo_fader, 0.5f, 1e-5);
    EXPECT_EQ(w.shared().dj_on.load(), 1.0f);
    // DJ mode off: the deck pauses, the mixer stays on until it is silent,
    // then rests, and the frames stop.
    w.act([&](dj::DjContext& c) { dj::toggle_dj_mode(c); });
    ASSERT_TRUE(ks_test::wait_until([&] {
        w.frame();
        return !w.status(0).playing && w.shared().dj_on.load() == 0.0f;
    }));
    // Once the master meters have fallen, only the settings' save (which the
    // mode switch made due) may still ask for a frame.
    EXPECT_FALSE(kestruneplayer::app::dj_active(*w.app));
    ASSERT_TRUE(ks_test::wait_until([&] {
        w.clock->at += 1s;
        w.toolkit.requests.clear();
        w.frame();
        return std::none_of(w.toolkit.requests.begin(), w.toolkit.requests.end(),
                            [](auto d) { return d == 33'333'668ns; });
    }));
    EXPECT_EQ(w.shared().decks[0].nudge.load(), 1.0f);
}

// The DJ side's value targets take no value from a button mapping either.
TEST(DjInTheApplication, AButtonMappingOnTheCrossfaderDoesNothing) {
    DjWorld w;
    ks_core::settings::MidiMapping m;
    m.port = "Pad";
    m.target = ks_core::settings::MidiTarget::of(ks_core::settings::MidiTargetKind::DjCrossfader);
    m.mode = ks_core::settings::ControlMode::Button;
    w.shared().xfader.store(0.3f);
    kestruneplayer::app::carry_out(*w.app, m, ks_control::midi::MidiValue::seven(127));
    kestruneplayer::app::carry_out(*w.app, m, ks_control::midi::MidiValue::seven(0));
    EXPECT_FLOAT_EQ(w.shared().xfader.load(), 0.3f);
    m.mode = ks_core::settings::ControlMode::Absolute;
    kestruneplayer::app::carry_out(*w.app, m, ks_control::midi::MidiValue::seven(127));
    EXPECT_FLOAT_EQ(w.shared().xfader.load(), 1.0f) << "an absolute mapping moves it";
}

}  // namespace
