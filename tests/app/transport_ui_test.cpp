// The player's bottom band on headless frames: CUE held and let go (with
// what the player then sends), the buttons, the beat-jump wheel and size
// menu, the filter block's chips, menu and knobs, the effects block and the
// Master knob, each read back from the requests, the settings and the
// engine commands they produce.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <tuple>
#include <limits>
#include <string>
#include <vector>

#include "app/analysis/track_waves.hpp"
#include "app/app/app.hpp"
#include "app/midi/midi_side.hpp"
#include "app/playback/actions.hpp"
#include "app/ui/player/master_filter.hpp"
#include "app/ui/player/master_section.hpp"
#include "app/ui/player/transport.hpp"
#include "app/ui/theme/palette.hpp"
#include "app_fixture.hpp"
#include "common/ui_fixture.hpp"
#include "library/db/db.hpp"
#include "player_rig.hpp"
#include "playlists_fixture.hpp"
#include "ui_draw_probe.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace ui = kestruneplayer::ui;
namespace playback = kestruneplayer::playback;
using gui::Pos2;
using gui::Rect;
using ks_engine::render::FilterKind;
using ks_test::Sent;

// The centre of the described widget labelled `label` in the last frame.
std::optional<Pos2> centre_of(gui::Context& ctx, std::string_view label) {
    // Widgets without a width are passed over, since a click at their centre would hit nothing.
    // The first match wins, so a label that appears twice gives the earlier widget.
    for (const auto& w : ctx.described())
        if (w.label == label && w.rect.width() > 0.0f) return w.rect.center();
    return std::nullopt;
}
// Unlike centre_of this also finds a widget of zero width, and it returns a copy, which stays
// valid after the next frame replaces the list.
std::optional<gui::WidgetInfo> described(gui::Context& ctx, std::string_view label) {
    for (const auto& w : ctx.described())
        if (w.label == label) return w;
    return std::nullopt;
}

// A right click at `p`.
template <typename F>
void right_click(ks_test::UiFixture& f, Pos2 p, F&& draw) {
    // Each input step gets its own frame, so that the widget has seen the pointer over it before
    // the button goes down, and the press before the release.
    f.move_to(p);
    f.frame(draw);
    f.press(1);
    f.frame(draw);
    f.release(1);
    f.frame(draw);
}

// A drag from `from` by `by`, one frame a step.
template <typename F>
void drag(ks_test::UiFixture& f, Pos2 from, gui::Vec2 by, F&& draw) {
    f.pause(draw);
    f.move_to(from);
    f.frame(draw);
    f.press();
    f.frame(draw);
    // The whole distance is covered in a single frame, so a knob changes once per drag and the
    // tests can expect exactly one engine command.
    f.move_to(from + by);
    f.frame(draw);
    f.release();
    f.frame(draw);
}

// ----------------------------------------------------------------- transport

// The transport block at (20, 20): its controls' centres.
constexpr Pos2 CUE{43, 38};
// The points are absolute, the block's origin of (20, 20) plus an offset: BACK is 58 and 52 points
// into the block. The MIDI test at the end uses the same offsets from the place the layout gives.
constexpr Pos2 PLAY{98, 38};
constexpr Pos2 CUP{153, 38};
constexpr Pos2 PREVIOUS{38, 72};
constexpr Pos2 BACK{78, 72};
constexpr Pos2 FORWARD{118, 72};
constexpr Pos2 NEXT{158, 72};

// The player rig with the analysis side's lookups over an empty library;
// the transport block's requests go to it as the program applies them.
struct TransportRig : ks_test::PlayerRig {
    TransportRig() : library(*ks_library::db::Library::open_in_memory()) {}
    ks_library::db::Library library;
    kestruneplayer::analysis::TempoRanges ranges;
    kestruneplayer::analysis::TrackWaves waves;
    // This has to live as long as the rig: the press sets it and a release many frames later reads
    // it, while the target that refers to it is rebuilt in each call of apply.
    bool preview = false;
    // The tags of the actions handed to the callback. They are only recorded, so play, previous
    // and next have no effect on the rig's state.
    std::vector<std::string> actions;

    ks_test::UiFixture f{{600, 300}};
    // The requests of the latest frame only; each draw overwrites them, so a test must look before
    // it draws again.
    ui::TransportRequests got;
    // One frame as the program runs it: the view is taken from the state, the block is drawn, and
    // its requests are applied at once. The lambda holds this, so a copied rig would still draw
    // the original.
    std::function<void(gui::Ui&)> draw = [this](gui::Ui& u) {
        const ui::TransportView view{
            .track_loaded = state.current_track.has_value(),
            .playing = state.playing,
            .loop_running = state.running_loop.has_value(),
            .jump_beats = settings.ui.jump_beats,
        };
        got = ui::transport_block(u, {20, 20}, view);
        apply(got);
    };

    // Tests also call this directly with requests of their own, to stand for a key or a controller
    // that does not go through the block.
    void apply(const ui::TransportRequests& requests) {
        auto player = ctx();
        kestruneplayer::analysis::WavesContext w{tracks, ranges, waves, state};
        ui::TransportTarget target{player, w, preview, [this](const playback::PlayerAction& a) {
                                       actions.push_back(std::to_string(a.tag()));
                                   }};
        ui::apply_transport(target, requests);
    }
};

TEST(TransportBlock, CueCountsItsPressAndReleaseWhereverThePointerGoes) {
    TransportRig rig;
    rig.f.move_to(CUE);
    rig.f.frame(rig.draw);
    EXPECT_EQ(rig.got.cue, ui::CueEdge::None);
    rig.f.press();
    rig.f.frame(rig.draw);
    // The edge lasts for one frame. The next frame, with the button still down, already reports
    // none.
    EXPECT_EQ(rig.got.cue, ui::CueEdge::Pressed);
    rig.f.frame(rig.draw);
    EXPECT_EQ(rig.got.cue, ui::CueEdge::None);
    // Leaving the button must not count as letting go, or the preview would stop while the mouse
    // button is still held.
    rig.f.move_to({500, 250});  // held, the pointer off the button
    rig.f.frames(3, rig.draw);
    EXPECT_EQ(rig.got.cue, ui::CueEdge::None);
    rig.f.release();
    rig.f.frame(rig.draw);
    EXPECT_EQ(rig.got.cue, ui::CueEdge::Released);
    rig.f.frame(rig.draw);
    EXPECT_EQ(rig.got.cue, ui::CueEdge::None);
}

TEST(TransportBlock, HeldAtTheCuePointCuePlaysUntilLetGo) {
    TransportRig rig;
    rig.fixed_grid(0.0, 0.5);
    rig.state.cue = kestruneplayer::CuePoint{ks_test::PlayerRig::TRACK, 2.0};
    // 2.01 is not exactly the cue point but close enough to count as standing on it; otherwise the
    // press would move the cue point instead of starting playback.
    rig.state.position = 2.01;
    rig.f.move_to(CUE);
    rig.f.frame(rig.draw);
    rig.f.press();
    rig.f.frame(rig.draw);
    ks_test::expect_sent(rig.sent, {{"Resume"}});
    EXPECT_TRUE(rig.preview);
    // Held for a few seconds of frames while the track plays on.
    rig.sent.clear();
    // The test advances the position itself, 120 frames of 1/60 s, so the track has moved about
    // two seconds past the cue point by the release. Holding must send nothing in that time.
    for (int i = 0; i < 120; ++i) {
        rig.frame();
        rig.state.position += 1.0 / 60.0;
        rig.f.frame(rig.draw);
    }
    EXPECT_TRUE(rig.sent.empty());
    rig.f.release();
    rig.f.frame(rig.draw);
    // The order matters: the track is paused first and then put back to the cue point, so nothing
    // is played from there after the release.
    ks_test::expect_sent(rig.sent, {{"Pause"}, {"Seek", {2.0}}});
    EXPECT_FALSE(rig.preview);
}

TEST(TransportBlock, CuePressedAwayFromTheCuePointMovesItAndItsReleaseDoesNothing) {
    TransportRig rig;
    rig.fixed_grid(0.0, 0.5);
    // With snapping on and a beat every 0.5 s from 0, the position 10.1 goes to the beat at 10.0.
    // Both the seek and the stored cue point must use the snapped time.
    rig.settings.ui.snap = true;
    rig.state.position = 10.1;
    rig.f.move_to(CUE);
    rig.f.frame(rig.draw);
    rig.f.press();
    rig.f.frame(rig.draw);
    ks_test::expect_sent(rig.sent, {{"Seek", {10.0}}});
    EXPECT_EQ(rig.state.cue->seconds, 10.0);
    rig.sent.clear();
    rig.f.release();
    rig.f.frame(rig.draw);
    EXPECT_EQ(rig.got.cue, ui::CueEdge::Released);
    // The release edge is still reported, but this press started no preview, so there is nothing
    // to pause or to return from.
    EXPECT_TRUE(rig.sent.empty());
}

TEST(TransportBlock, CupWhileCueHoldsPlaysOnAndTheLaterReleaseDoesNothing) {
    TransportRig rig;
    rig.state.cue = kestruneplayer::CuePoint{ks_test::PlayerRig::TRACK, 2.0};
    rig.state.position = 2.0;
    rig.apply({.cue = ui::CueEdge::Pressed});
    // Set by hand, because the rig only records the Resume and does not begin to play by itself.
    rig.state.playing = true;
    rig.apply({.cue_play = true});  // from a key or a controller while CUE is held
    rig.apply({.cue = ui::CueEdge::Released});
    // The first Resume belongs to the press of CUE, the Seek and the second Resume to CUP. CUP
    // also ends the preview; without that the release would add a Pause and a Seek and stop the
    // track.
    ks_test::expect_sent(rig.sent, {{"Resume"}, {"Seek", {2.0}}, {"Resume"}});
    EXPECT_FALSE(rig.preview);
}

TEST(TransportBlock, ButtonsAskForTheirActionsAndATrackEnablesCueCupAndTheJumps) {
    TransportRig rig;
    struct Row {
        Pos2 at;
        ui::TransportRequests with_track;
        ui::TransportRequests without_track;
    };
    const Row rows[] = {
        {PLAY, {.play_pause = true}, {.play_pause = true}},
        {CUP, {.cue_play = true}, {}},
        {PREVIOUS, {.previous = true}, {.previous = true}},
        {BACK, {.jump = -1}, {}},
        {FORWARD, {.jump = 1}, {}},
        {NEXT, {.next = true}, {.next = true}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.at.x << "," << r.at.y);
        // Put back for each row, since the second half of the row before took the track away.
        rig.state.current_track = ks_test::PlayerRig::TRACK;
        rig.f.click(r.at, rig.draw);
        // The whole record is compared, so a button that asks for anything besides its own action
        // fails too.
        EXPECT_EQ(rig.got, r.with_track);
        rig.state.current_track.reset();
        rig.f.click(r.at, rig.draw);
        EXPECT_EQ(rig.got, r.without_track);
    }
    // Play/pause, previous and next go to the player actions (tags 0, 3, 2).
    EXPECT_EQ(rig.actions, (std::vector<std::string>{"0", "0", "3", "3", "2", "2"}));
    // Without a track CUE neither lights nor reacts.
    rig.f.click(CUE, rig.draw);
    EXPECT_EQ(rig.got.cue, ui::CueEdge::None);
    const auto cue = described(rig.f.ctx(), "CUE");
    ASSERT_TRUE(cue);
    EXPECT_FALSE(cue->enabled);
    // The field is an optional: false means that CUE reports a state and is unlit, which differs
    // from reporting no state.
    EXPECT_EQ(cue->selected, false);
}

TEST(TransportBlock, TheWheelOverAJumpButtonStepsTheSizeAndMarksTheSettings) {
    TransportRig rig;
    rig.f.move_to(BACK);
    rig.f.frame(rig.draw);
    rig.f.wheel(1.0f);
    rig.f.frame(rig.draw);
    EXPECT_EQ(rig.got.jump_beats, 8u);
    EXPECT_EQ(rig.settings.ui.jump_beats, 8u);
    EXPECT_TRUE(rig.settings_changed);
    // The view of this frame still carried the size 4, so the 8 shows that the block applies the
    // wheel before it draws the label.
    ASSERT_TRUE(described(rig.f.ctx(), "8▶"));  // the forward button already shows it

    // A few points of a smooth wheel downwards are one step too.
    rig.f.move_to(FORWARD);
    rig.f.frame(rig.draw);
    // Three points give one step, from 8 to 4, and not three steps down to 1.
    rig.f.wheel(-3.0f, gui::WheelUnit::Point);
    rig.f.frame(rig.draw);
    EXPECT_EQ(rig.settings.ui.jump_beats, 4u);

    // At the ends the size stays and nothing is marked.
    rig.settings.ui.jump_beats = 64;
    // Cleared so that the check below sees this wheel movement alone.
    rig.settings_changed = false;
    rig.f.wheel(2.0f);
    rig.f.frame(rig.draw);
    EXPECT_FALSE(rig.got.jump_beats);
    EXPECT_FALSE(rig.settings_changed);

    // A stored size that is not one of the sizes steps from 4.
    rig.settings.ui.jump_beats = 3;
    // The stored 3 counts as 4, and one step down from there is 2.
    rig.f.wheel(-1.0f);
    rig.f.frame(rig.draw);
    EXPECT_EQ(rig.settings.ui.jump_beats, 2u);
}

TEST(TransportBlock, TheJumpSizeMenuPicksASize) {
    TransportRig rig;
    rig.state.current_track.reset();  // the menu opens without a track too
    right_click(rig.f, FORWARD, rig.draw);
    // One more frame, so that the opened menu is among the described widgets when they are read.
    rig.f.frame(rig.draw);
    std::vector<std::string> lines;
    for (const auto& w : rig.f.ctx().described())
        if (w.selected.has_value() && w.label.find("beat") != std::string::npos) {
            // Only widgets with a selected state and "beat" in their label are taken, which leaves
            // out the jump buttons; the star marks the current size.
            lines.push_back(w.label + (*w.selected ? " *" : ""));
        }
    EXPECT_EQ(lines, (std::vector<std::string>{"1 beat", "2 beats", "4 beats *", "8 beats",
                                               "16 beats", "32 beats", "64 beats"}));

    // The current size changes nothing.
    const auto four = centre_of(rig.f.ctx(), "4 beats");
    ASSERT_TRUE(four);
    // Picking the size already set is not a change: no request comes out, and the settings are not
    // marked for saving.
    rig.f.click(*four, rig.draw);
    EXPECT_FALSE(rig.got.jump_beats);
    EXPECT_FALSE(rig.settings_changed);

    right_click(rig.f, FORWARD, rig.draw);
    rig.f.frame(rig.draw);
    const auto sixteen = centre_of(rig.f.ctx(), "16 beats");
    ASSERT_TRUE(sixteen);
    rig.f.click(*sixteen, rig.draw);
    EXPECT_EQ(rig.got.jump_beats, 16u);
    EXPECT_EQ(rig.settings.ui.jump_beats, 16u);
    EXPECT_TRUE(rig.settings_changed);
    rig.f.frame(rig.draw);
    EXPECT_FALSE(centre_of(rig.f.ctx(), "16 beats"));  // closed
}

// -------------------------------------------------------------------- filter

constexpr Pos2 KIND_CHIP{42, 36};
// The offsets from the block's corner at (20, 20) are 26 and 50 here, 84 and 17 for the cutoff,
// 144 and 17 for the resonance. They must follow any change in the block's layout.
constexpr Pos2 ON_CHIP{46, 70};
constexpr Pos2 CUTOFF{104, 37};
constexpr Pos2 RESO{164, 37};

struct FilterFrames : ks_test::playlists::PlaylistWorld {
    // The members' initialisers have run by the time this body starts, so draw can be used here.
    // The filter is set before the first frame, which therefore finds the live filter and the
    // settings in agreement.
    FilterFrames() {
        // As start-up leaves it for the settings' low-pass at 24 dB/oct.
        master.filter = {FilterKind::LowPass, true, true, 1.0f, 0.0f};
        f.frame(draw);
    }
    // The live filter, with its switch, cutoff and resonance. Only its kind and slope have a
    // counterpart in the settings, which is why the tests check the two separately.
    playback::MasterControls master;
    ks_test::UiFixture f{{600, 400}};
    std::function<void(gui::Ui&)> draw = [this](gui::Ui& u) {
        ui::show_filter_block(u, {20, 20}, p, master);
    };
    // Picks from the kind menu, opening it first when it is not open (a
    // kind picked leaves it open).
    void pick(std::string_view label) {
        // This frame brings the list of widgets up to date, so that the check below can tell
        // whether the menu is already open and does not click the chip a second time.
        f.frame(draw);
        if (!centre_of(f.ctx(), label)) f.click(KIND_CHIP, draw);
        const auto at = centre_of(f.ctx(), label);
        // A failed assertion leaves only this helper; the test that called it runs on and fails at
        // its next check.
        ASSERT_TRUE(at) << label;
        f.click(*at, draw);
    }
};

TEST(FilterBlock, OnSendsTheFilterWithoutTouchingTheSettings) {
    FilterFrames w;
    w.f.click(ON_CHIP, w.draw);
    // The switch is live state: the engine hears of it, but the settings stay unmarked. The three
    // idle frames that follow check that the command is sent once and not with every frame.
    EXPECT_EQ(w.engine.take(), (std::vector<std::string>{"Filter on=false kind=1 steep=true"}));
    EXPECT_FALSE(w.master.filter.on);
    EXPECT_FALSE(w.settings_changed);
    w.f.frames(3, w.draw);
    EXPECT_TRUE(w.engine.take().empty());
}

TEST(FilterBlock, TheKindMenuChangesKindAndSlopeAndKeepsThemInTheSettings) {
    FilterFrames w;
    EXPECT_EQ(described(w.f.ctx(), "LPF")->enabled, true);
    w.pick("Band-pass");
    EXPECT_EQ(w.engine.take(), (std::vector<std::string>{"Filter on=true kind=2 steep=true"}));
    // The cutoff was 1.0, fully open for a low-pass. A band-pass has no position that leaves the
    // sound alone, so it starts in the middle of its sweep.
    EXPECT_EQ(w.master.filter.value, 0.5f);
    EXPECT_EQ(w.settings.playback.filter_type, FilterKind::BandPass);
    EXPECT_TRUE(w.settings_changed);
    w.f.frame(w.draw);
    EXPECT_TRUE(described(w.f.ctx(), "BPF"));
    EXPECT_TRUE(described(w.f.ctx(), "Width"));

    w.settings_changed = false;
    w.pick("12 dB/oct");
    // The slope changes alone; the kind picked before is still 2 in the same command.
    EXPECT_EQ(w.engine.take(), (std::vector<std::string>{"Filter on=true kind=2 steep=false"}));
    EXPECT_EQ(w.settings.playback.filter_slope, ks_core::settings::FilterSlope::Db12);
    EXPECT_TRUE(w.settings_changed);

    // The kind already set: nothing.
    w.settings_changed = false;
    // The entry already selected must cause neither a command nor a save.
    w.pick("Band-pass");
    EXPECT_TRUE(w.engine.take().empty());
    EXPECT_FALSE(w.settings_changed);

    // High-pass from a moved cutoff: back to its own neutral position.
    w.master.filter.value = 0.8f;
    w.pick("High-pass");
    // Each kind has its own neutral position: 0.0 for high-pass, 1.0 for low-pass and the middle
    // for the DJ filter. Keeping 0.8 would have cut everything below 4 kHz the moment the kind
    // changed.
    EXPECT_EQ(w.master.filter.value, 0.0f);
    w.pick("DJ filter (low-pass ◂ ▸ high-pass)");
    EXPECT_EQ(w.master.filter.value, 0.5f);
    EXPECT_EQ(w.settings.playback.filter_type, FilterKind::Dj);
    w.f.frame(w.draw);
    EXPECT_TRUE(described(w.f.ctx(), "LP · HP"));
}

// A kind picked stays in the open menu, selected there, so that the slope
// can be chosen next without opening it again.
TEST(FilterBlock, TheKindMenuStaysOpenForTheSlopeAfterAKindIsPicked) {
    FilterFrames w;
    w.f.click(KIND_CHIP, w.draw);
    const auto band = centre_of(w.f.ctx(), "Band-pass");
    ASSERT_TRUE(band);
    w.f.click(*band, w.draw);
    EXPECT_EQ(w.settings.playback.filter_type, FilterKind::BandPass);
    // The menu is read from a fresh frame, so that its selected marks belong to the new kind and
    // not to the frame in which the click came.
    w.f.frame(w.draw);
    const auto shown = described(w.f.ctx(), "Band-pass");
    ASSERT_TRUE(shown) << "the menu stays open";
    EXPECT_EQ(shown->selected, std::optional<bool>(true));
    EXPECT_EQ(described(w.f.ctx(), "Low-pass")->selected, std::optional<bool>(false));
    const auto gentle = centre_of(w.f.ctx(), "12 dB/oct");
    ASSERT_TRUE(gentle);
    w.f.click(*gentle, w.draw);
    EXPECT_EQ(w.settings.playback.filter_slope, ks_core::settings::FilterSlope::Db12);
    // Choosing the slope must leave the kind picked in the same opening of the menu alone.
    EXPECT_EQ(w.settings.playback.filter_type, FilterKind::BandPass);
}

TEST(FilterBlock, KnobsSendTheFilterButAreNotSaved) {
    FilterFrames w;
    drag(w.f, CUTOFF, {0, 50}, w.draw);  // down: lower
    // A knob moves 0.006 of its sweep per point, so 50 points down take 1.0 to 0.7. The recorded
    // command does not show the cutoff, so it is read from the live filter.
    EXPECT_NEAR(w.master.filter.value, 0.7f, 1e-4f);
    EXPECT_EQ(w.engine.take(), (std::vector<std::string>{"Filter on=true kind=1 steep=true"}));
    EXPECT_FALSE(w.settings_changed);

    // The second knob still works while the filter is off.
    w.master.filter.on = false;
    drag(w.f, RESO, {0, -50}, w.draw);
    EXPECT_NEAR(w.master.filter.resonance, 0.3f, 1e-4f);
    EXPECT_EQ(w.engine.take(), (std::vector<std::string>{"Filter on=false kind=1 steep=true"}));
    EXPECT_FALSE(w.settings_changed);
}

// ------------------------------------------------------------------- effects

constexpr Pos2 EQ_CHIP{46, 36};
// Offsets from the block's corner are 26 and 50; COMP lies 56 points to the right of this column,
// and the first knob at 140. The section tests reach the same chips by these offsets.
constexpr Pos2 FX_CHIP{46, 70};
constexpr Pos2 COMP_CHIP{102, 36};
constexpr Pos2 LIMIT_CHIP{102, 70};
constexpr Pos2 THRESH{160, 37};
constexpr Pos2 CEILING{340, 37};

struct EffectsFrames : ks_test::playlists::PlaylistWorld {
    EffectsFrames() { f.frame(draw); }
    ks_test::UiFixture f{{700, 400}};
    // Three states: empty leaves the chip out altogether, false and true show it and tell whether
    // its window is open. The plugin browser works in the same way.
    std::optional<bool> eq_window;
    std::optional<bool> fx_browser;
    // Stands for the compressor's meter, so that a test can show a reduction without any sound.
    float comp_reduction = 0.0f;
    ui::EffectsRequests got;
    std::function<void(gui::Ui&)> draw = [this](gui::Ui& u) {
        const ui::EffectsView view{
            .eq = settings.eq,
            .fx_lit = ui::fx_lit(settings.fx.chain),
            .comp_reduction_db = comp_reduction,
            .eq_window_open = eq_window,
            .fx_browser_open = fx_browser,
        };
        got = ui::show_effects_block(u, {20, 20}, p, view);
    };
};

TEST(EffectsBlock, CompAndLimitSwitchTheDynamicsAndSendTheWholeRecord) {
    EffectsFrames w;
    // Drawing the block with settings that are in order sends nothing; a command needs a change.
    EXPECT_TRUE(w.engine.take().empty());
    w.f.click(COMP_CHIP, w.draw);
    EXPECT_EQ(w.engine.take(),
              (std::vector<std::string>{"Dynamics comp=true -18.0 dB 4.0:1 +0.0 dB attack 10.0 "
                                        "limit=true -1.0 dB"}));
    EXPECT_TRUE(w.settings.dynamics.comp_on);
    EXPECT_TRUE(w.settings_changed);
    // The second command still says comp=true. Each one is built from the stored settings, so a
    // switch must be stored before the next change or it would be undone.
    w.f.click(LIMIT_CHIP, w.draw);
    EXPECT_EQ(w.engine.take(),
              (std::vector<std::string>{"Dynamics comp=true -18.0 dB 4.0:1 +0.0 dB attack 10.0 "
                                        "limit=false -1.0 dB"}));
}

TEST(EffectsBlock, KnobsStoreTheirSteppedValues) {
    EffectsFrames w;
    // The engine and the settings both receive the stepped number: 0.565 · 48 − 48 = −20.88
    // becomes −21.0, never the raw knob value.
    drag(w.f, THRESH, {0, 10}, w.draw);  // 0.625 − 0.06: −20.9 dB, kept as −21
    EXPECT_EQ(w.settings.dynamics.threshold_db, -21.0f);
    EXPECT_EQ(w.engine.take(),
              (std::vector<std::string>{"Dynamics comp=false -21.0 dB 4.0:1 +0.0 dB attack 10.0 "
                                        "limit=true -1.0 dB"}));
    drag(w.f, CEILING, {0, 100}, w.draw);  // 0.9167 − 0.6: −8.2 dB, kept as −8.0
    EXPECT_EQ(w.settings.dynamics.ceiling_db, -8.0f);
    EXPECT_TRUE(w.settings_changed);
}

TEST(EffectsBlock, ARecordWithANumberThatIsNotFiniteIsMendedOnce) {
    EffectsFrames w;
    w.settings.dynamics.attack_ms = std::numeric_limits<float>::quiet_NaN();
    // Finite but beyond the top of the knob's range, so the same pass holds it at 20:1, while the
    // NaN attack goes back to 10 ms.
    w.settings.dynamics.ratio = 500.0f;
    w.f.frame(w.draw);
    EXPECT_EQ(w.engine.take(),
              (std::vector<std::string>{"Dynamics comp=false -18.0 dB 20.0:1 +0.0 dB attack 10.0 "
                                        "limit=true -1.0 dB"}));
    EXPECT_EQ(w.settings.dynamics.attack_ms, 10.0f);
    EXPECT_TRUE(w.settings_changed);
    // The mended record was also written back to the settings, so the following frames find
    // nothing to correct and the engine is not sent the same record over and over.
    w.f.frames(3, w.draw);
    EXPECT_TRUE(w.engine.take().empty());
}

TEST(EffectsBlock, EqAndFxChipsAppearWithWhatTheyOpen) {
    EffectsFrames w;
    // Both optionals are still empty, so neither chip is drawn.
    EXPECT_FALSE(described(w.f.ctx(), "EQ"));
    EXPECT_FALSE(described(w.f.ctx(), "FX"));
    w.eq_window = false;
    w.fx_browser = false;
    w.f.frame(w.draw);
    ASSERT_TRUE(described(w.f.ctx(), "EQ"));
    EXPECT_EQ(described(w.f.ctx(), "EQ")->selected, false);
    w.f.click(EQ_CHIP, w.draw);
    // The click comes out as a request and opens nothing by itself; the caller owns the windows.
    EXPECT_EQ(w.got, (ui::EffectsRequests{.toggle_eq_window = true}));
    w.f.click(FX_CHIP, w.draw);
    EXPECT_EQ(w.got, (ui::EffectsRequests{.toggle_fx_browser = true}));
    EXPECT_TRUE(w.engine.take().empty());

    // Lit by an equalizer band that does something, a plugin that plays.
    w.settings.eq.on = true;
    w.settings.eq.bands[0].on = true;
    // The new slot gets only a path and is otherwise left at its defaults, so it is not bypassed.
    w.settings.fx.chain.emplace_back().path = "/plugins/a.so";
    w.f.frame(w.draw);
    // Lit although eq_window is still false: the light tells that the sound is changed, not that a
    // window is open.
    EXPECT_EQ(described(w.f.ctx(), "EQ")->selected, true);
    EXPECT_EQ(described(w.f.ctx(), "FX")->selected, true);
}

TEST(EffectsBlock, TheReductionBarIsPaintedInsideTheChip) {
    EffectsFrames w;
    const auto pal = kestruneplayer::ui::theme::active_palette();
    w.comp_reduction = 6.0f;
    // The bar is found by its colour, so nothing else in the block may use the accent. COMP is off
    // by default, which also gives its bar the accent and not the contrast colour.
    w.settings.dynamics.limit_on = false;  // a lit LIMIT is filled in the accent
    std::optional<Rect> bar;
    w.f.frame([&](gui::Ui& u) {
        // The probe has to exist before the block is drawn and be read before this frame's
        // function returns.
        const ks_test::DrawProbe probe;
        w.draw(u);
        bar = probe.bounds(pal.accent);
    });
    ASSERT_TRUE(bar);
    // COMP chip (76..128, 22..50): 4 in, 5 up, 22 of its 44 points for 6 dB
    // (the painter's vertices lie half a point inside the rounded bar).
    const Rect want{{80, 45}, {102, 48}};
    EXPECT_NEAR(bar->min.x, want.min.x, 0.6f);
    EXPECT_NEAR(bar->min.y, want.min.y, 0.6f);
    EXPECT_NEAR(bar->max.x, want.max.x, 0.6f);
    EXPECT_NEAR(bar->max.y, want.max.y, 0.6f);
}

// -------------------------------------------------------------------- master

TEST(MasterKnob, TurnedDownToTheFarLeftItMutesAndTheVolumeIsSaved) {
    ks_test::playlists::PlaylistWorld w;
    playback::MasterControls master;
    master.volume_db = -6.0f;
    ks_test::UiFixture f{{600, 300}};
    const Rect area{{500, 20}, {564, 84}};
    auto draw = [&](gui::Ui& u) { ui::show_master_knob(u, area, w.p, master); };
    f.frame(draw);
    // The starting −6 dB is not announced by drawing; only a turn of the knob sends a volume.
    EXPECT_TRUE(w.engine.take().empty());
    // 300 points are 1.8 sweeps, far more than the 0.9 left below the start, so the knob must stop
    // at its end and not run past −60 dB.
    drag(f, {532, 37}, {0, 300}, draw);
    EXPECT_EQ(master.volume_db, -60.0f);
    EXPECT_EQ(ui::master_text(master.volume_db), "mute");
    EXPECT_EQ(w.settings.playback.volume_db, -60.0f);
    EXPECT_TRUE(w.settings_changed);
    // Mute is only the text on the knob. The engine is sent the plain −60 dB, and once for the
    // whole drag.
    EXPECT_EQ(w.engine.take(), (std::vector<std::string>{"MasterVolume -60.0"}));
    drag(f, {532, 37}, {0, -100}, draw);  // 0.6 up: −24 dB, not rounded
    EXPECT_NEAR(master.volume_db, -24.0f, 1e-3f);
}

// ------------------------------------------------------------------- section

// The whole section over an application, 1390 points wide, drawn once.
struct Section {
    ks_test::app::AppWorld world;
    ks_test::UiFixture f{{1500, 300}};
    // The band is 1390 points wide, exactly what all the blocks need, so they share one row. One
    // point less would move the loop strip and break the fixed points used below.
    Rect band{{10, 10}, {1400, 144}};
    std::function<void(gui::Ui&)> draw = [this](gui::Ui& u) { ui::show_transport(*world.app, u, band); };
    Section() { f.frame(draw); }
    // The tuple holds references, so the names unpacked from it are the section's own members: a
    // change to app.settings shows in the next draw.
    auto parts() { return std::tie(*world.app, f, band, draw); }
};

TEST(Transport, TheSectionDrawsTheBlocksTheSettingsShowAndActsOnTheApplication) {
    Section section;
    auto [app, f, band, draw] = section.parts();
    // These labels cover the transport, filter, effects and master blocks, at least one from each.
    for (const char* label : {"CUE", "CUP", "ON", "COMP", "LIMIT", "Thresh", "Master"})
        EXPECT_TRUE(described(f.ctx(), label)) << label;

    app.settings.ui.blocks.filter = false;
    app.settings.ui.blocks.effects = false;
    f.frame(draw);
    EXPECT_FALSE(described(f.ctx(), "ON"));
    EXPECT_FALSE(described(f.ctx(), "COMP"));
    EXPECT_TRUE(described(f.ctx(), "Master"));

    // COMP sits 56 points into the effects block, which starts 432 points
    // left of the right edge.
    app.settings.ui.blocks.effects = true;
    // The effects block is placed from the right edge, so hiding the filter does not move it. The
    // 82 is COMP's left edge at 56 plus half its width of 52.
    f.click({1400 - 432 + 82, 10 + 16}, draw);
    EXPECT_TRUE(app.settings.dynamics.comp_on);
    EXPECT_TRUE(app.settings_changed);
}

TEST(Transport, TheEqChipOpensAndClosesTheEqualizerAndLightsWithABandThatActs) {
    Section section;
    auto [app, f, band, draw] = section.parts();
    // EQ is the effects block's first chip, 432 points left of the right edge.
    const Pos2 chip{1400 - 432 + 26, 10 + 16};
    ASSERT_TRUE(described(f.ctx(), "EQ"));
    EXPECT_EQ(described(f.ctx(), "EQ")->selected, false);

    f.click(chip, draw);
    EXPECT_TRUE(app.eq_window_open);
    // The same chip toggles the window, so the second click closes it.
    f.click(chip, draw);
    EXPECT_FALSE(app.eq_window_open);

    // The light follows the equalizer, not the window: the default bands
    // are shelves and bells at 0 dB, which change nothing.
    f.click(chip, draw);
    // The window has just been opened for the third check, yet an equalizer that is on with
    // neutral bands must still leave the chip dark.
    app.settings.eq.on = true;
    f.frame(draw);
    EXPECT_EQ(described(f.ctx(), "EQ")->selected, false);
    app.settings.eq.bands[2].gain_db = 3.0f;
    f.frame(draw);
    EXPECT_EQ(described(f.ctx(), "EQ")->selected, true);
    app.settings.eq.on = false;
    f.frame(draw);
    EXPECT_EQ(described(f.ctx(), "EQ")->selected, false);
    // Switching the equalizer off puts out the light but does not close the window.
    EXPECT_TRUE(app.eq_window_open);
}

TEST(Transport, EveryControlOfTheBandLearnsItsMidiControlFromItsRightClick) {
    using ks_core::settings::MidiTarget;
    using K = ks_core::settings::MidiTargetKind;
    Section section;
    auto [app, f, band, draw] = section.parts();
    // The same layout the section draws by gives the corners, so the cases below hold only offsets
    // within a block and keep working when the blocks move.
    const ui::TransportLayout l = ui::transport_layout(app.settings.ui.blocks, band);
    ASSERT_TRUE(l.loop_strip && l.filter && l.effects);
    const Pos2 t = l.transport.min, s = *l.loop_strip, fl = *l.filter, e = *l.effects, m = l.master.min;
    struct Case {
        Pos2 at;
        MidiTarget target;
    };
    const std::vector<Case> cases{
        {{t.x + 58, t.y + 52}, MidiTarget::with_direction(K::BeatJump, -1)},  // in its size menu
        {{t.x + 98, t.y + 52}, MidiTarget::with_direction(K::BeatJump, 1)},
        {{s.x + 55, s.y + 16}, MidiTarget::beat_loop(1)},
        {{s.x + 60 + 46 * 3, s.y + 50}, MidiTarget::time_loop(1000)},
        {{s.x + 385, s.y + 16}, MidiTarget::of(K::LoopHalve)},
        {{s.x + 427, s.y + 50}, MidiTarget::of(K::LoopOut)},
        {{s.x + 475, s.y + 50}, MidiTarget::loop_nudge(1, 1)},
        {{s.x + 532, s.y + 16}, MidiTarget::of(K::Loop)},
        {{s.x + 550, s.y + 50}, MidiTarget::of(K::SaveLoop)},
        {{fl.x + 22, fl.y + 16}, MidiTarget::of(K::FilterType)},
        {{fl.x + 26, fl.y + 50}, MidiTarget::of(K::FilterOn)},
        {{fl.x + 84, fl.y + 17}, MidiTarget::of(K::Cutoff)},
        {{fl.x + 144, fl.y + 17}, MidiTarget::of(K::Resonance)},
        {{e.x + 26, e.y + 16}, MidiTarget::of(K::EqOn)},
        {{e.x + 82, e.y + 16}, MidiTarget::of(K::CompOn)},
        {{e.x + 82, e.y + 50}, MidiTarget::of(K::LimitOn)},
        {{e.x + 140, e.y + 17}, MidiTarget::of(K::CompThreshold)},
        {{e.x + 200, e.y + 17}, MidiTarget::of(K::CompRatio)},
        {{e.x + 260, e.y + 17}, MidiTarget::of(K::CompGain)},
        {{e.x + 320, e.y + 17}, MidiTarget::of(K::LimitCeiling)},
        {{m.x + 32, m.y + 17}, MidiTarget::of(K::Volume)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.label());
        // The target learned in the previous case is dropped first, or it could still be there and
        // hide a menu entry that does nothing.
        app.midi->dispatch.cancel_learn();
        right_click(f, c.at, draw);
        const auto item = centre_of(f.ctx(), "MIDI learn");
        ASSERT_TRUE(item);
        // With no mappings stored there is nothing to forget, so the entry must be left out.
        EXPECT_FALSE(centre_of(f.ctx(), "Forget MIDI mapping"));
        f.click(*item, draw);
        EXPECT_EQ(app.midi->dispatch.learn_target(), c.target);
        // The menu has to be gone before the next case, where it could otherwise cover the control
        // or answer for it.
        f.frame(draw);
        EXPECT_FALSE(centre_of(f.ctx(), "MIDI learn")) << "the menu closed";
    }
    // Mapped, the menu forgets every mapping of its target and no other.
    ks_core::settings::MidiMapping mapped;
    mapped.target = MidiTarget::of(K::Cutoff);
    // Two mappings of the same target show that forgetting removes all of them, not just the
    // first. The third, for the volume, must survive.
    app.settings.midi.mappings = {mapped, mapped};
    mapped.target = MidiTarget::of(K::Volume);
    app.settings.midi.mappings.push_back(mapped);
    right_click(f, {fl.x + 84, fl.y + 17}, draw);
    const auto forget = centre_of(f.ctx(), "Forget MIDI mapping");
    ASSERT_TRUE(forget);
    f.click(*forget, draw);
    // This stops the test before the index below if the list came out empty.
    ASSERT_EQ(app.settings.midi.mappings.size(), 1u);
    EXPECT_EQ(app.settings.midi.mappings[0].target, MidiTarget::of(K::Volume));
}

}  // namespace
