// Matched MIDI mappings carried out on the player, the playlists and the
// master section: presses become their actions (CUE and the bends held until
// the release), values set levels, tempo, filter, dynamics and equalizer
// bands, and the current values read back on the same scales.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <functional>

#include "app/analysis/track_waves.hpp"
#include "app/midi/carry.hpp"
#include "app/player/player_context.hpp"
#include "playlists_fixture.hpp"

namespace {

using namespace ks_test::playlists;
using namespace ks_core::settings;
using kestruneplayer::midi::apply_midi_control;
using kestruneplayer::midi::CarryState;
using kestruneplayer::midi::MidiTargets;
using kestruneplayer::midi::target_value;
using ks_control::midi::MidiValue;
using K = MidiTargetKind;

// Stands in for the services a mapping can call outside the player and the master section. A call
// is kept as one line of text, so a test compares both which service was called and its exact
// arguments.
struct Services final : kestruneplayer::midi::TargetServices {
    std::vector<std::string> calls;
    void analyze_again(std::int64_t track, double low, double high) override {
        // Plain {} formatting drops a zero fraction: 70.0 is written as 70 and a factor of 2.0 as
        // 2, while 0.5 stays 0.5. The expected strings in the tests rely on that.
        calls.push_back(fmt::format("analyze {} {} {}", track, low, high));
    }
    void scale_tempo(std::int64_t track, double factor) override {
        calls.push_back(fmt::format("scale {} {}", track, factor));
    }
    void send_message(std::size_t index) override { calls.push_back(fmt::format("send {}", index)); }
};

// A playlist world extended by all that apply_midi_control works on. Members are initialised in
// the order they are declared, so those handed to player_ops, waves_ctx and to stand above them.
// Keep that order when adding one. The engine callback captures this, so a World has to stay where
// it was built and is not to be copied or moved.
struct World : PlaylistWorld {
    kestruneplayer::playback::MasterControls master;
    // One carry state serves all the messages of a World, so a press and the release after it, or
    // two ticks of an encoder, are handled as one sequence.
    CarryState state;
    bool rack_running = false;
    kestruneplayer::playback::PlayerContext player_ops{
        player, tracks, settings, settings_changed, rack_running,
        [this](ks_engine::engine::EngineCommand c) { engine.send(std::move(c)); },
        [](kestruneplayer::playback::PlayerNotice) {}};
    kestruneplayer::analysis::TrackWaves waves;
    kestruneplayer::analysis::WavesContext waves_ctx{tracks, tempo_ranges, waves, player};
    bool cue_preview = false;
    Services services;
    // The bundle passed to apply_midi_control with each message. The tests change and read the
    // same player, master section and cue_preview directly through the World.
    MidiTargets to{p, master, player_ops, waves_ctx, cue_preview, services};
    std::size_t tab = 0;

    // Starts each test with three tracks in the tab "Mix" and its first row playing.
    World() {
        for (std::int64_t id : {1, 2, 3}) add_track(id);
        tab = make_tab("Mix", tracks_of({1, 2, 3}));
        p.play_row(tab, row_ids(tab)[0], true, 0.0);
        // The player's state is filled in by hand, as the engine here records commands and plays
        // nothing: the loaded track counts as the engine's, running, 200 s long.
        p.player.engine_track = p.current->track_id;
        p.player.playing = true;
        p.player.duration = 200.0;
        // The setup itself has sent commands, called hooks and may have marked the settings as
        // changed. All three records are emptied last, so that a test sees just what its own
        // messages cause.
        engine.take();
        neighbours.calls.clear();
        settings_changed = false;
    }
    // Builds a fresh mapping for the message and carries it out. The mode decides how the value is
    // read: as a press or release, as a position, or as a step. A test with a value target
    // therefore has to pass a mode other than the default Button.
    void send(MidiTarget target, MidiValue value, ControlMode mode = ControlMode::Button) {
        MidiMapping m;
        m.port = "Pad";
        m.target = target;
        m.mode = mode;
        apply_midi_control(to, state, m, value);
    }
    // Under a button mapping 127 is the press and 0 the release. Actions happen on the press; a
    // release matters to held targets such as the bends and CUE.
    void press(MidiTarget target) { send(target, MidiValue::seven(127)); }
    void release(MidiTarget target) { send(target, MidiValue::seven(0)); }
    // A 7-bit position on the target's full scale: 0 is its bottom, 127 its top, and 64 lies just
    // above the middle (64 / 127 = 0.504).
    void value(MidiTarget target, std::uint8_t v) { send(target, MidiValue::seven(v), ControlMode::Absolute); }
    // The target's present value as a position from 0 to 1, whatever unit the setting itself is
    // stored in.
    float now(MidiTarget target) { return target_value(settings, master, target); }
};

MidiTarget of(K kind, std::uint8_t index = 0) { return MidiTarget::of(kind, index); }

}  // namespace

// The release has to send nothing, or a single tap on a pad would toggle playback twice and end
// where it began.
TEST(MidiCarry, APressPlaysOrPausesAndAReleaseDoesNothing) {
    World w;
    w.press(of(K::PlayPause));
    EXPECT_EQ(w.engine.take(), (std::vector<std::string>{"Toggle"}));
    w.release(of(K::PlayPause));
    EXPECT_TRUE(w.engine.take().empty());
}

// One press per case, each in a World of its own, so that no switch flipped by one case is seen by
// the next.
TEST(MidiCarry, ButtonsOfThePlayerAndTheMasterSection) {
    struct Case {
        const char* name;
        MidiTarget target;
        // Changes the starting state ahead of the press. Commands it sends are thrown away before
        // the press.
        std::function<void(World&)> before;
        std::function<void(World&)> check;
    };
    const auto nothing = [](World&) {};
    // The jump size starts at 4 beats and moves by doubling or halving: up gives 8, down gives 2,
    // and 64 is the end. The number given to with_direction counts by its sign: a beat jump with 5
    // and a jump size of 8 seeks 4.000 s, which is one jump of 8 beats at 120 BPM and not five of
    // them.
    const std::vector<Case> cases{
        {"repeat of the playing playlist", of(K::RepeatPlaylist), nothing,
         [](World& w) {
             EXPECT_TRUE(w.p.play_modes(w.p.tabs[w.tab].playlist.id).repeat);
             EXPECT_TRUE(w.settings_changed);
         }},
        {"stop after of the active tab with nothing loaded", of(K::StopAfterTrack),
         [](World& w) { w.p.set_current(std::nullopt); },
         [](World& w) { EXPECT_TRUE(w.p.play_modes(w.p.tabs[w.p.active_tab].playlist.id).stop_after); }},
        {"jump size up", MidiTarget::with_direction(K::JumpSize, 1), nothing,
         [](World& w) { EXPECT_EQ(w.settings.ui.jump_beats, 8u); }},
        {"jump size up stays at 64", MidiTarget::with_direction(K::JumpSize, 3),
         [](World& w) { w.settings.ui.jump_beats = 64; },
         [](World& w) {
             // At the end of the range the press must also leave the settings unmarked, since
             // nothing has changed.
             EXPECT_EQ(w.settings.ui.jump_beats, 64u);
             EXPECT_FALSE(w.settings_changed);
         }},
        {"a stored 3 counts as 4", MidiTarget::with_direction(K::JumpSize, 1),
         [](World& w) { w.settings.ui.jump_beats = 3; },
         [](World& w) { EXPECT_EQ(w.settings.ui.jump_beats, 8u); }},
        {"jump size down", MidiTarget::with_direction(K::JumpSize, -1), nothing,
         [](World& w) { EXPECT_EQ(w.settings.ui.jump_beats, 2u); }},
        {"filter type after dj is high-pass, open", of(K::FilterType),
         [](World& w) {
             // The DJ filter is given a value away from both ends, so that the check can tell a
             // reset value from one carried over.
             w.master.filter.kind = FilterType::Dj;
             w.master.filter.value = 0.3f;
         },
         [](World& w) {
             // A change of type also moves the filter to where the new type lets everything
             // through: 0 for a high-pass, 1 for a low-pass. If 0.3 were kept, the press would cut
             // into the sound at once.
             EXPECT_EQ(w.master.filter.kind, FilterType::HighPass);
             EXPECT_EQ(w.master.filter.value, 0.0f);
             // The type is held both in the running master section and in the settings, and the
             // two have to agree after the press.
             EXPECT_EQ(w.settings.playback.filter_type, FilterType::HighPass);
             EXPECT_EQ(w.engine.take(), (std::vector<std::string>{"Filter on=true kind=0 steep=true"}));
         }},
        {"filter type after high-pass is low-pass, open", of(K::FilterType),
         [](World& w) { w.master.filter.kind = FilterType::HighPass; },
         [](World& w) {
             // The filter's next type opens at the other end of the scale, so here the value goes
             // to 1.
             EXPECT_EQ(w.master.filter.kind, FilterType::LowPass);
             EXPECT_EQ(w.master.filter.value, 1.0f);
         }},
        {"equalizer on", of(K::EqOn), nothing,
         [](World& w) {
             EXPECT_TRUE(w.settings.eq.on);
             EXPECT_EQ(w.engine.take(), (std::vector<std::string>{"Equalizer on=true"}));
         }},
        {"equalizer band 3 off", MidiTarget::eq_band(3, EqBandCtl::On), nothing,
         [](World& w) {
             // A band's switch is flipped, and bands start switched on, so the press turns band 3
             // off. Its neighbour is checked to catch an index that is off by one.
             EXPECT_FALSE(w.settings.eq.bands[3].on);
             EXPECT_TRUE(w.settings.eq.bands[2].on);
         }},
        {"equalizer band 8 is none", MidiTarget::eq_band(8, EqBandCtl::On), nothing,
         [](World& w) { EXPECT_TRUE(w.engine.take().empty()); }},
        {"compressor on", of(K::CompOn), nothing,
         [](World& w) {
             EXPECT_TRUE(w.settings.dynamics.comp_on);
             // Guards the [0] below: take() on an empty record would give nothing to index. A
             // failing ASSERT leaves just this lambda; the loop over the cases goes on.
             ASSERT_EQ(w.engine.sent.size(), 1u);
             EXPECT_TRUE(w.engine.take()[0].starts_with("Dynamics comp=true"));
         }},
        {"limiter off", of(K::LimitOn), nothing, [](World& w) { EXPECT_FALSE(w.settings.dynamics.limit_on); }},
        {"normalisation off", of(K::NormOn), nothing,
         [](World& w) {
             // Normalisation starts switched on, so one press switches it off and marks the
             // settings as changed.
             EXPECT_FALSE(w.settings.playback.normalize);
             EXPECT_TRUE(w.settings_changed);
         }},
        {"analysed again between 70 and 180 BPM", of(K::Reanalyze), nothing,
         [](World& w) { EXPECT_EQ(w.services.calls, (std::vector<std::string>{"analyze 1 70 180"})); }},
        {"nothing analysed without a track", of(K::Reanalyze),
         [](World& w) { w.p.set_current(std::nullopt); },
         [](World& w) { EXPECT_TRUE(w.services.calls.empty()); }},
        {"tempo doubled", of(K::BpmDouble), nothing,
         [](World& w) { EXPECT_EQ(w.services.calls, (std::vector<std::string>{"scale 1 2"})); }},
        {"tempo halved", of(K::BpmHalve), nothing,
         [](World& w) { EXPECT_EQ(w.services.calls, (std::vector<std::string>{"scale 1 0.5"})); }},
        {"a named message", of(K::Send, 2), nothing,
         [](World& w) { EXPECT_EQ(w.services.calls, (std::vector<std::string>{"send 2"})); }},
        {"MIDI parts off", of(K::PartsOn), nothing, [](World& w) { EXPECT_FALSE(w.settings.parts.on); }},
        {"key lock on", of(K::PlayerKeylock), nothing, [](World& w) { EXPECT_TRUE(w.settings.playback.keylock); }},
        {"beat jump forward by the jump size", MidiTarget::with_direction(K::BeatJump, 5),
         [](World& w) { w.settings.ui.jump_beats = 8; },
         [](World& w) { EXPECT_EQ(w.engine.take(), (std::vector<std::string>{"SeekBy 4.000"})); }},
        {"a loop nudge moves the end", MidiTarget::loop_nudge(1, -1),
         [](World& w) {
             // Edge 1 is the loop's end and -1 the direction: the end goes from 12.000 to 11.999,
             // a step of one millisecond, and the start stays at 10.000.
             w.player.running_loop = kestruneplayer::LoopSpan{10.0, 12.0};
             // Snapping is switched off for this case, so that the expected end is the bare step.
             w.settings.ui.snap = false;
         },
         [](World& w) { EXPECT_EQ(w.engine.take(), (std::vector<std::string>{"SetLoop 10.000 11.999"})); }},
        {"a loop move by one length", MidiTarget::with_direction(K::LoopMove, -1),
         [](World& w) { w.player.running_loop = kestruneplayer::LoopSpan{10.0, 12.0}; },
         [](World& w) { EXPECT_EQ(w.engine.take(), (std::vector<std::string>{"MoveLoop -2.000"})); }},
        // Loops the keys make too go through the playlist side's hooks.
        {"a time loop", MidiTarget::time_loop(500), nothing,
         [](World& w) { EXPECT_EQ(w.neighbours.calls, (std::vector<std::string>{"time_loop 500"})); }},
        {"a beat loop of an eighth", MidiTarget::beat_loop(1), nothing,
         [](World& w) { EXPECT_EQ(w.neighbours.calls, (std::vector<std::string>{"beat_loop 0.125"})); }},
    };
    for (const Case& c : cases) {
        // Adds the case's name to failures reported inside the check lambdas, which would
        // otherwise show just a line in the table.
        SCOPED_TRACE(c.name);
        World w;
        c.before(w);
        // Has to stand between before and the press: several checks compare the complete list of
        // commands, and one left over from the preparation would make them fail.
        w.engine.take();
        w.press(c.target);
        c.check(w);
    }
}

// Stepping past the first or last tab stays there and does not wrap round, and a tab number that
// does not exist is ignored.
TEST(MidiCarry, TabsMoveWithinTheirEnds) {
    World w;
    const std::size_t second = *w.p.new_tab("Second");
    // The new tab has to be the last one: the step to the next tab further down is expected to
    // find nothing beyond it.
    ASSERT_EQ(w.p.tabs.size(), second + 1);
    w.p.active_tab = 0;
    w.press(of(K::PrevTab));
    EXPECT_EQ(w.p.active_tab, 0u);
    w.press(of(K::NextTab));
    EXPECT_EQ(w.p.active_tab, 1u);
    // Tab targets count from 0, so 7 asks for the eighth tab. The active tab stays as it was
    // instead of moving to the nearest one.
    w.press(of(K::Tab, 7));  // no eighth tab
    EXPECT_EQ(w.p.active_tab, 1u);
    w.press(of(K::Tab, static_cast<std::uint8_t>(second)));
    w.press(of(K::NextTab));
    EXPECT_EQ(w.p.active_tab, second);
    // The playing row shown: its tab becomes active.
    w.press(of(K::ShowPlaying));
    EXPECT_EQ(w.p.active_tab, w.tab);
}

// Targets that last as long as the pad is down. A release is matched to its own target, so letting
// go of one pad does not end what another still holds.
TEST(MidiCarry, HeldBendsAndCueEndWithTheRelease) {
    World w;
    w.press(of(K::PlayerBendDown));
    // The bend from MIDI is a direction: -1 for down, 1 for up and 0 once nothing is held.
    EXPECT_EQ(w.player.bend_midi, -1);
    w.release(of(K::PlayerBendDown));
    EXPECT_EQ(w.player.bend_midi, 0);
    w.press(of(K::PlayerBendUp));
    EXPECT_EQ(w.player.bend_midi, 1);
    // A release of another target leaves the bend held.
    w.release(of(K::PlayPause));
    EXPECT_EQ(w.player.bend_midi, 1);
    w.release(of(K::PlayerBendUp));
    EXPECT_EQ(w.player.bend_midi, 0);

    // CUE while playing: back to the cue point (0 without a grid), paused.
    w.player.position = 30.0;
    w.press(of(K::Cue));
    EXPECT_EQ(w.engine.take(), (std::vector<std::string>{"Pause", "Seek 0.000"}));
    // Held at the cue point: plays while held, back and paused on release.
    w.player.playing = false;
    // No playback follows the recorded Pause and Seek, so the test moves the player to the stopped
    // state at the cue point itself. The same press of CUE now means a preview and not a return.
    w.player.position = 0.0;
    w.press(of(K::Cue));
    EXPECT_TRUE(w.cue_preview);
    EXPECT_EQ(w.engine.take(), (std::vector<std::string>{"Resume"}));
    // Again set by hand, as the recorded Resume starts nothing. The release then ends the preview
    // from a playing state.
    w.player.playing = true;
    w.release(of(K::Cue));
    EXPECT_FALSE(w.cue_preview);
    EXPECT_EQ(w.engine.take(), (std::vector<std::string>{"Pause", "Seek 0.000"}));
}

// Positions become settings in their own units. Tempo runs from minus to plus the tempo range with
// 0 in the middle, the volume from -60 to 0 dB.
TEST(MidiCarry, AFaderSetsTheTempoAndTheVolume) {
    World w;
    w.settings.playback.tempo_range = 8.0f;
    // Sync starts switched on to show that a tempo set by hand takes over and switches it off.
    w.settings.playback.sync = true;
    w.value(of(K::PlayerTempo), 127);
    EXPECT_FLOAT_EQ(w.settings.playback.tempo, 8.0f);
    EXPECT_FALSE(w.settings.playback.sync);
    EXPECT_TRUE(w.settings_changed);
    // 64 / 127 gives (2 × 0.5039 - 1) × 8 = 0.063, below 1 % of the range (0.08), so it becomes
    // exactly 0. A 7-bit fader has no step at the exact middle and could not reach 0 without this.
    w.value(of(K::PlayerTempo), 64);
    EXPECT_FLOAT_EQ(w.settings.playback.tempo, 0.0f);  // inside 1 % of the range: exactly 0
    // 12288 / 16383 is 0.75005, halfway from the middle to the top: 0.5001 × 8 is about 4.0.
    w.send(of(K::PlayerTempo), MidiValue::fourteen(12288), ControlMode::Absolute);  // finer steps
    EXPECT_NEAR(w.settings.playback.tempo, 4.0f, 0.01f);

    w.value(of(K::Volume), 0);
    EXPECT_EQ(w.engine.take(), (std::vector<std::string>{"MasterVolume -60.0"}));
    EXPECT_FLOAT_EQ(w.settings.playback.volume_db, -60.0f);
    // A relative encoder moves on from the value it last set.
    w.send(of(K::Volume), MidiValue::seven(64), ControlMode::RelativeTwos);  // -64: stays at the bottom
    // The step before was stopped at 0 and not kept as -0.5, or this one would end at -0.25 and
    // still read -60 dB. From 0 it gives 32 / 128 = 0.25, and -60 + 0.25 × 60 = -45 dB.
    w.send(of(K::Volume), MidiValue::seven(32), ControlMode::RelativeTwos);  // +32 of 128: a quarter up
    EXPECT_FLOAT_EQ(w.settings.playback.volume_db, -45.0f);
}

// A button mapping on a value target does nothing, on the press as on the
// release: a pad mapped to the master volume left it at -60 dB.
TEST(MidiCarry, AButtonMappingOnAValueTargetDoesNothing) {
    World w;
    // Starts the volume at its top, 0 dB. A press read as 127 would change nothing there, but a
    // release read as 0 would pull it down to -60 dB and be noticed.
    w.value(of(K::Volume), 127);
    w.engine.take();
    for (const MidiTarget t : {of(K::Volume), of(K::Cutoff), of(K::PlayerTempo)}) {
        const float before = w.now(t);
        w.press(t);
        w.release(t);
        EXPECT_EQ(w.now(t), before) << t.label();
    }
    EXPECT_TRUE(w.engine.take().empty());
    EXPECT_FLOAT_EQ(w.settings.playback.volume_db, 0.0f);
}

// One absolute value per case, mostly at an end of the scale, so that the expected result is the
// exact limit of the setting.
TEST(MidiCarry, LevelsFilterDynamicsAndBandsFromAValue) {
    struct Case {
        const char* name;
        MidiTarget target;
        std::uint8_t value;
        std::function<void(World&)> check;
    };
    const std::vector<Case> cases{
        {"radio at the top: +6 dB", of(K::RadioLevel), 127,
         [](World& w) {
             EXPECT_FLOAT_EQ(w.settings.playback.radio_db, 6.0f);
             EXPECT_EQ(w.engine.take(), (std::vector<std::string>{"RadioVolume 6.0"}));
         }},
        // The deck level takes a value under an absolute mapping.
        {"decks at the bottom: -60 dB", of(K::DeckLevel), 0,
         [](World& w) { EXPECT_EQ(w.engine.take(), (std::vector<std::string>{"Level -60.0"})); }},
        {"headphones level keeps the cue mix", of(K::MonitorLevel), 127,
         [](World& w) { EXPECT_EQ(w.engine.take(), (std::vector<std::string>{"Headphones 6.0 0.25"})); }},
        {"cue mix keeps the headphones level", of(K::CueMix), 127,
         [](World& w) { EXPECT_EQ(w.engine.take(), (std::vector<std::string>{"Headphones -12.0 1.00"})); }},
        {"cutoff", of(K::Cutoff), 127,
         [](World& w) {
             // The filter's value and resonance are separate targets of one filter: moving the
             // cutoff must leave the resonance set below at 0.5.
             EXPECT_EQ(w.master.filter.value, 1.0f);
             EXPECT_EQ(w.master.filter.resonance, 0.5f);
         }},
        {"resonance", of(K::Resonance), 0, [](World& w) { EXPECT_EQ(w.master.filter.resonance, 0.0f); }},
        {"threshold at the top: 0 dB", of(K::CompThreshold), 127,
         [](World& w) { EXPECT_EQ(w.settings.dynamics.threshold_db, 0.0f); }},
        {"ratio at the top: 20", of(K::CompRatio), 127, [](World& w) { EXPECT_EQ(w.settings.dynamics.ratio, 20.0f); }},
        {"make-up gain in half dB", of(K::CompGain), 64,
         [](World& w) { EXPECT_EQ(w.settings.dynamics.makeup_db, 12.0f); }},
        {"ceiling at the bottom: -12 dB", of(K::LimitCeiling), 0,
         [](World& w) { EXPECT_EQ(w.settings.dynamics.ceiling_db, -12.0f); }},
        {"band 7 at the top: 20 kHz", MidiTarget::eq_band(7, EqBandCtl::Freq), 127,
         [](World& w) {
             // The top is compared for equality, not nearness: 127 has to give exactly 20000 and
             // no rounding remainder of the scale.
             EXPECT_EQ(w.settings.eq.bands[7].freq, 20000.0f);
             // The band change is sent even while the equalizer is switched off, and it does not
             // switch it on.
             EXPECT_EQ(w.engine.take(), (std::vector<std::string>{"Equalizer on=false"}));
         }},
        {"band 0's gain at the bottom: -18 dB", MidiTarget::eq_band(0, EqBandCtl::Gain), 0,
         [](World& w) { EXPECT_EQ(w.settings.eq.bands[0].gain_db, -18.0f); }},
        {"band 2's Q at the top: 18", MidiTarget::eq_band(2, EqBandCtl::Q), 127,
         [](World& w) { EXPECT_EQ(w.settings.eq.bands[2].q, 18.0f); }},
        {"band 8 is none", MidiTarget::eq_band(8, EqBandCtl::Freq), 127,
         [](World& w) { EXPECT_TRUE(w.engine.take().empty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        // The headphones command carries level and cue mix together, so a change of one has to
        // take the other from the settings. Unusual values of 0.25 and -12 dB show which one was
        // taken; the resonance below serves the cutoff case in the same way.
        w.settings.playback.cue_mix = 0.25f;
        w.settings.playback.monitor_db = -12.0f;
        w.master.filter.resonance = 0.5f;
        w.value(c.target, c.value);
        c.check(w);
    }
}

// A setting is rounded to its own step before it is compared with the stored one, so small
// movements of a fine control that end on the same value cause neither a command nor a change of
// the settings.
TEST(MidiCarry, TheDynamicsAreSentOnlyWhenAValueChanges) {
    World w;
    // Written directly, so neither a command nor the change mark comes from this line.
    w.settings.dynamics.ratio = 4.0f;
    // 10 × 20^v rounds to 40 (4.0:1) about v = 0.4627.
    w.send(of(K::CompRatio), MidiValue::fourteen(7580), ControlMode::Absolute);
    EXPECT_EQ(w.settings.dynamics.ratio, 4.0f);
    EXPECT_TRUE(w.engine.take().empty());
    EXPECT_FALSE(w.settings_changed);
    w.value(of(K::CompRatio), 127);
    EXPECT_EQ(w.engine.take().size(), 1u);
    EXPECT_TRUE(w.settings_changed);
}

// The way back from settings to positions. It has to undo the scale used for setting, since a
// relative control adds its step to the position read here.
TEST(MidiCarry, CurrentValuesReadOnTheScalesTheControlsMove) {
    World w;
    w.master.volume_db = -30.0f;
    EXPECT_FLOAT_EQ(w.now(of(K::Volume)), 0.5f);
    // Below the scale's bottom of -60 dB the position stops at 0 and does not turn negative.
    w.master.volume_db = -70.0f;
    EXPECT_FLOAT_EQ(w.now(of(K::Volume)), 0.0f);
    w.settings.playback.radio_db = 0.0f;
    // The radio level runs from -60 to +6 dB, 66 dB in all, so 0 dB lies at 60 / 66 = 0.909 and
    // not at the top as with the master volume.
    EXPECT_NEAR(w.now(of(K::RadioLevel)), 60.0f / 66.0f, 1e-6);
    w.settings.playback.radio_db = 6.0f;
    EXPECT_FLOAT_EQ(w.now(of(K::RadioLevel)), 1.0f);
    w.settings.playback.tempo = 0.0f;
    // Even with a very small range a tempo of 0 must read as the middle.
    w.settings.playback.tempo_range = 0.05f;
    EXPECT_FLOAT_EQ(w.now(of(K::PlayerTempo)), 0.5f);
    w.settings.dynamics.ratio = 20.0f;
    EXPECT_FLOAT_EQ(w.now(of(K::CompRatio)), 1.0f);
    // The ratio's scale is 20^v, so a ratio of 1 is position 0 and 20 is position 1.
    w.settings.dynamics.ratio = 1.0f;
    EXPECT_FLOAT_EQ(w.now(of(K::CompRatio)), 0.0f);
    w.settings.eq.bands[1].freq = 10.0f;
    EXPECT_FLOAT_EQ(w.now(MidiTarget::eq_band(1, EqBandCtl::Freq)), 0.0f);
    w.settings.eq.bands[1].freq = 20000.0f;
    EXPECT_FLOAT_EQ(w.now(MidiTarget::eq_band(1, EqBandCtl::Freq)), 1.0f);
    // A value set, read back: a relative encoder continues from it.
    for (const MidiTarget& t : {of(K::CompThreshold), of(K::LimitCeiling), of(K::CueMix), of(K::DeckLevel),
                                MidiTarget::eq_band(4, EqBandCtl::Gain)}) {
        w.value(t, 127);
        // The label names the target in a failure, as the loop runs over several.
        EXPECT_NEAR(w.now(t), 1.0f, 1e-6) << t.label();
        w.value(t, 0);
        EXPECT_NEAR(w.now(t), 0.0f, 1e-6) << t.label();
    }
}

// The list has three rows. An absolute position picks a row across the whole list, while relative
// ticks move the cursor row by row and stop at the ends.
TEST(MidiCarry, AnEncoderScrollsTheListByWholeRowsAndAFaderPicksARow) {
    World w;
    const auto m = [](ControlMode mode) {
        MidiMapping out;
        out.target = of(K::ListScroll);
        out.mode = mode;
        return out;
    };
    // A reference into the tabs: opening another tab in this test could leave it dangling.
    auto& t = w.p.tabs[w.tab];
    w.p.active_tab = w.tab;
    apply_midi_control(w.to, w.state, m(ControlMode::Absolute), MidiValue::seven(127));
    const auto rows = w.row_ids(w.tab);
    EXPECT_EQ(t.cursor, rows.back());
    // The cursor takes the selection with it, leaving one row selected.
    EXPECT_EQ(t.selected.size(), 1u);
    apply_midi_control(w.to, w.state, m(ControlMode::Absolute), MidiValue::seven(0));
    EXPECT_EQ(t.cursor, rows.front());
    // An encoder's tick is a row; NRPN steps count as ticks.
    apply_midi_control(w.to, w.state, m(ControlMode::RelativeTwos), MidiValue::seven(1));
    EXPECT_EQ(t.cursor, rows[1]);
    // The value itself says that it is a count of steps, so it moves the cursor even under an
    // absolute mapping. Five steps from the second row stop at the third.
    apply_midi_control(w.to, w.state, m(ControlMode::Absolute), MidiValue::steps(5));
    EXPECT_EQ(t.cursor, rows.back());
    // In two's complement on 7 bits, 127 is -1: one row back from the last.
    apply_midi_control(w.to, w.state, m(ControlMode::RelativeTwos), MidiValue::seven(127));
    EXPECT_EQ(t.cursor, rows[1]);
    // A button mapping does nothing with the list.
    apply_midi_control(w.to, w.state, m(ControlMode::Button), MidiValue::seven(127));
    EXPECT_EQ(t.cursor, rows[1]);
}

// Strip targets count through the four slots first and then the voices, so index 5 is voices[1].
// Setting and pressing ignore an index past the last strip, while reading takes the last one
// instead.
TEST(MidiCarry, TheInputStripsAndTheLanesFromPressesAndValues) {
    World w;
    auto& mic = w.settings.inputs.slots[0];
    auto& guest = w.settings.inputs.voices[1];  // strip 6
    // Presses act on strips in use, so both have to be marked before the switches are tried.
    mic.used = true;
    guest.used = true;
    const auto strip = [](std::uint8_t n, StripCtlKind k, std::uint8_t band = 0) {
        return MidiTarget::strip(n, {k, band});
    };
    struct Case {
        const char* name;
        MidiTarget target;
        std::uint8_t value;  // 7-bit, absolute
        std::function<float(World&)> read;
        float expected;
    };
    // Unlike the other tables, these cases share one World, and the readings after the loop expect
    // what the last case for each control left: gain 0 dB, pan and high band at their bottom, the
    // guest's fader at 1. Changing their order changes those readings.
    const std::vector<Case> values{
        {"gain at the top", strip(0, StripCtlKind::Gain), 127, [](World& x) { return x.settings.inputs.slots[0].trim_db; }, 24.0f},
        {"gain at the bottom", strip(0, StripCtlKind::Gain), 0, [](World& x) { return x.settings.inputs.slots[0].trim_db; }, -24.0f},
        // 64 / 127 × 96 = 48.4 half dB: 48 → 0 dB.
        {"gain in half dB", strip(0, StripCtlKind::Gain), 64, [](World& x) { return x.settings.inputs.slots[0].trim_db; }, 0.0f},
        {"the high band", strip(0, StripCtlKind::Eq, 2), 127, [](World& x) { return x.settings.inputs.slots[0].eq[2]; }, 15.0f},
        {"a band past the high one is the high one", strip(0, StripCtlKind::Eq, 9), 0, [](World& x) { return x.settings.inputs.slots[0].eq[2]; }, -15.0f},
        {"pan to the left", strip(0, StripCtlKind::Pan), 0, [](World& x) { return x.settings.inputs.slots[0].pan; }, -1.0f},
        {"a guest's fader", strip(5, StripCtlKind::Fader), 127, [](World& x) { return x.settings.inputs.voices[1].fader; }, 1.0f},
        {"a lane's volume", MidiTarget::lane(3, LaneCtl::Volume), 0, [](World& x) { return x.settings.parts.lanes[3].volume; }, 0.0f},
    };
    for (const Case& c : values) {
        // Cleared for each case, so that the mark has to come from this value and not from an
        // earlier one.
        w.settings_changed = false;
        w.value(c.target, c.value);
        EXPECT_FLOAT_EQ(c.read(w), c.expected) << c.name;
        EXPECT_TRUE(w.settings_changed) << c.name;
    }
    // Read back on the same scales: a relative knob goes on from there.
    EXPECT_FLOAT_EQ(w.now(strip(0, StripCtlKind::Gain)), 0.5f);
    EXPECT_FLOAT_EQ(w.now(strip(0, StripCtlKind::Pan)), 0.0f);
    // Reading limits the band as setting does: band 7 is taken as the high band, whose -15 dB is
    // position 0.
    EXPECT_FLOAT_EQ(w.now(strip(0, StripCtlKind::Eq, 7)), 0.0f) << "the high band";
    EXPECT_FLOAT_EQ(w.now(strip(9, StripCtlKind::Fader)), w.settings.inputs.voices[3].fader) << "strip 8";
    // A switch has no position, so it reads as 0.
    EXPECT_FLOAT_EQ(w.now(strip(0, StripCtlKind::Mute)), 0.0f);
    w.send(strip(5, StripCtlKind::Fader), MidiValue::seven(1), ControlMode::RelativeTwos);
    // The step past the top must not be remembered. Otherwise the two steps back below would end
    // at 1 - 1/128 and not at 1 - 2/128.
    EXPECT_FLOAT_EQ(w.settings.inputs.voices[1].fader, 1.0f) << "at the top already";
    w.send(strip(5, StripCtlKind::Fader), MidiValue::seven(127), ControlMode::RelativeTwos);
    w.send(strip(5, StripCtlKind::Fader), MidiValue::seven(127), ControlMode::RelativeTwos);
    EXPECT_NEAR(w.settings.inputs.voices[1].fader, 1.0f - 2.0f / 128.0f, 1e-6);
    // Past the eighth strip or lane nothing moves.
    w.settings_changed = false;
    w.value(strip(8, StripCtlKind::Fader), 0);
    w.value(MidiTarget::lane(8, LaneCtl::Volume), 0);
    EXPECT_FALSE(w.settings_changed);

    // Presses flip the switches of a strip in use.
    w.press(strip(0, StripCtlKind::Mute));
    // The release must not flip the switch back, so mute is checked after it.
    w.release(strip(0, StripCtlKind::Mute));
    EXPECT_TRUE(mic.mute);
    w.press(strip(0, StripCtlKind::LowCut));
    // The low cut starts switched on, as does the capture switch further down, so a press turns
    // each of them off.
    EXPECT_FALSE(mic.low_cut);
    w.press(strip(0, StripCtlKind::Cue));
    w.press(strip(0, StripCtlKind::AirOnly));
    EXPECT_TRUE(mic.cue);
    EXPECT_TRUE(mic.radio_only);
    w.press(strip(0, StripCtlKind::On));
    EXPECT_FALSE(mic.on);
    // A guest's strip never records: its capture switch stays; its mute flips.
    w.press(strip(5, StripCtlKind::On));
    EXPECT_TRUE(guest.on);
    w.press(strip(5, StripCtlKind::Mute));
    EXPECT_TRUE(guest.mute);
    // A strip not in use changes nothing.
    w.settings_changed = false;
    w.press(strip(1, StripCtlKind::Mute));
    EXPECT_FALSE(w.settings.inputs.slots[1].mute);
    EXPECT_FALSE(w.settings_changed);
    // A lane's mute and solo.
    w.press(MidiTarget::lane(2, LaneCtl::Solo));
    EXPECT_TRUE(w.settings.parts.lanes[2].solo);
    EXPECT_TRUE(w.settings_changed);
    // The second press takes the solo back, which shows that it is a toggle; the mute pressed next
    // leaves it off.
    w.press(MidiTarget::lane(2, LaneCtl::Solo));
    w.press(MidiTarget::lane(2, LaneCtl::Mute));
    EXPECT_FALSE(w.settings.parts.lanes[2].solo);
    EXPECT_TRUE(w.settings.parts.lanes[2].mute);
}
