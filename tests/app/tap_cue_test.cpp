// Tap tempo (the series, the fit, the closing step and the rule applied to
// the re-analysis) and the player's cue point with CUE, its release and
// CUE-PLAY, against the commands they send.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "app/analysis/tap.hpp"
#include "app/player/cue.hpp"
#include "library/db/db.hpp"
#include "player_rig.hpp"

namespace {

using namespace std::chrono_literals;
using kestruneplayer::PlayerState;
using kestruneplayer::tap::Clock;
using kestruneplayer::tap::Tap;
using kestruneplayer::tap::TapRequest;
using kestruneplayer::tap::TapState;
using ks_library::TrackAnalysis;
using ks_library::Waveform;

const Clock::time_point T0 = Clock::time_point{} + 1000s;

Clock::time_point at(double seconds) {
    return T0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Taps at these times (seconds), the playhead moving with them from `start`.
std::vector<Tap> taps_at(std::initializer_list<double> times, double start = 10.0) {
    std::vector<Tap> out;
    for (double t : times) out.push_back({at(t), start + t, true});
    return out;
}

TEST(TapTempo, FitsTheTappedTempo) {
    struct Row {
        const char* what;
        std::vector<Tap> taps;
        std::optional<double> bpm;
    };
    const Row rows[] = {
        {"0.5 s apart", taps_at({0, 0.5, 1.0, 1.5, 2.0}), 120.0},
        {"with a double tap", taps_at({0, 0.5, 0.6, 1.0, 1.5, 2.0}), 120.0},
        {"three taps", taps_at({0, 0.5, 1.0}), std::nullopt},
        {"four taps", taps_at({0, 0.5, 1.0, 1.5}), 120.0},
        {"0.25 s apart", taps_at({0, 0.25, 0.5, 0.75, 1.0}), 240.0},
        // 0.5 s beats, one tap half a beat off: left out of the fit.
        {"a tap half a beat off", taps_at({0, 0.5, 1.0, 1.25, 1.5, 2.0}), 120.0},
        {"too slow", taps_at({0, 2.5, 5.0, 7.5}), std::nullopt},
        {"too irregular", taps_at({0, 0.3, 1.0, 1.2, 2.1}), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto fit = kestruneplayer::tap::tempo_from_taps(row.taps);
        ASSERT_EQ(fit.has_value(), row.bpm.has_value());
        if (!fit) continue;
        EXPECT_NEAR(fit->bpm, *row.bpm, 1e-6);
        // Beat 0 falls on the first tap: at the playhead 10 s.
        EXPECT_NEAR(fit->offset, 10.0, 1e-6);
    }
}

TEST(TapTempo, ASeriesHoldsAtMost32TapsAndBreaksAfter2Seconds) {
    PlayerState player;
    player.current_track = 3;
    player.engine_track = 3;
    player.playing = true;
    TapState taps;
    for (int i = 0; i < 40; ++i) kestruneplayer::tap::tap(taps, player, at(0.5 * i));
    EXPECT_EQ(taps.taps.size(), kestruneplayer::tap::MAX_TAPS);
    EXPECT_EQ(taps.taps.front().time, at(0.5 * 8));
    kestruneplayer::tap::tap(taps, player, at(0.5 * 39 + 2.5));
    EXPECT_EQ(taps.taps.size(), 1u);
    // Taps 2.5 s apart never form a series.
    for (int i = 2; i < 6; ++i) kestruneplayer::tap::tap(taps, player, at(0.5 * 39 + 2.5 * i));
    EXPECT_EQ(taps.taps.size(), 1u);

    PlayerState none;
    TapState ignored;
    kestruneplayer::tap::tap(ignored, none, at(0));
    EXPECT_TRUE(ignored.taps.empty());
}

TEST(TapTempo, TheSeriesClosesOnce1Point2SecondsAfterItsLastTap) {
    PlayerState player;
    player.current_track = 3;
    player.engine_track = 3;
    player.playing = true;
    TapState taps;
    for (int i = 0; i < 6; ++i) {
        player.position = 20.0 + 0.5 * i;
        kestruneplayer::tap::tap(taps, player, at(0.5 * i));
    }
    EXPECT_EQ(kestruneplayer::tap::readout(taps, at(2.6)), "120.0");
    EXPECT_FALSE(kestruneplayer::tap::close_series(taps, player, at(2.5 + 1.1)));
    const auto request = kestruneplayer::tap::close_series(taps, player, at(2.5 + 1.2));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->track_id, 3);
    EXPECT_NEAR(request->bpm, 120.0, 1e-9);
    EXPECT_NEAR(request->offset.value(), 20.0, 1e-9);
    const auto range = kestruneplayer::tap::request_range(*request);
    EXPECT_EQ(range.low, 112.8);
    EXPECT_EQ(range.high, 127.2);
    EXPECT_TRUE(taps.series_done);
    EXPECT_FALSE(kestruneplayer::tap::close_series(taps, player, at(10)));  // once
    EXPECT_EQ(kestruneplayer::tap::readout(taps, at(2.6 + 1.2)), "");
    // A tap within 2 s of a closed series starts a new one.
    kestruneplayer::tap::tap(taps, player, at(4.0));
    EXPECT_EQ(taps.taps.size(), 1u);
    EXPECT_FALSE(taps.series_done);
    EXPECT_EQ(kestruneplayer::tap::readout(taps, at(4.1)), "•");
}

TEST(TapTempo, TapsWhilePausedGiveATempoWithoutAPhase) {
    PlayerState player;
    player.current_track = 3;
    player.engine_track = 3;
    player.position = 42.0;  // paused: every tap at the same position
    TapState taps;
    for (int i = 0; i < 5; ++i) kestruneplayer::tap::tap(taps, player, at(0.5 * i));
    EXPECT_EQ(taps.taps.back().position, 42.0);
    const auto request = kestruneplayer::tap::close_series(taps, player, at(5));
    ASSERT_TRUE(request);
    EXPECT_NEAR(request->bpm, 120.0, 1e-9);
    EXPECT_FALSE(request->offset);

    // The engine holds another track: the position is 0.
    player.engine_track = 4;
    TapState other;
    kestruneplayer::tap::tap(other, player, at(0));
    EXPECT_EQ(other.taps.back().position, 0.0);
    EXPECT_FALSE(other.taps.back().playing);
}

TEST(TapTempo, TheRuleKeepsAnAnalysisNearTheTapsAndElseUsesTheTappedTempo) {
    TrackAnalysis analysed;
    analysed.grid = std::pair{0.2, 60.0 / 125.0};
    analysed.key = 7;
    analysed.loudness = -8.0f;
    struct Row {
        const char* what;
        std::optional<double> result_bpm;  // none: the analysis failed
        bool grid;
        std::optional<double> offset;
        std::uint8_t beats_per_bar;
        bool rebuilt;
        std::optional<std::pair<double, double>> grid_after;
        const char* notice;
    };
    const double p = 60.0 / 128.0;
    const Row rows[] = {
        {"2.3 % off with a grid", 125.0, true, 1.0, 4, false, std::pair{0.2, 60.0 / 125.0},
         "BPM 125.00: the beat found near your taps"},
        {"7.8 % off", 118.0, true, 1.0, 4, true, std::pair{1.0, p},
         "No steady beat near your taps: using the tapped 128.0 BPM"},
        {"no beat found", 125.0, false, 1.0, 4, true, std::pair{1.0, p},
         "No steady beat near your taps: using the tapped 128.0 BPM"},
        {"failed, 3/4, offset past a bar", std::nullopt, false, 10.0, 3, true,
         std::pair{std::fmod(10.0, 3 * p), p},
         "No steady beat near your taps: using the tapped 128.0 BPM"},
        {"negative offset", std::nullopt, false, -0.1, 4, true, std::pair{4 * p - 0.1, p},
         "No steady beat near your taps: using the tapped 128.0 BPM"},
        // Taps while paused: the analysis grid's phase, the tapped period.
        {"paused, 7.8 % off", 118.0, true, std::nullopt, 4, true, std::pair{0.2, p},
         "No steady beat near your taps: using the tapped 128.0 BPM"},
        {"paused, no grid anywhere", std::nullopt, false, std::nullopt, 4, true, std::nullopt,
         "No steady beat near your taps: using the tapped 128.0 BPM"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::optional<TrackAnalysis> result;
        if (row.result_bpm) {
            result = analysed;
            result->bpm = row.result_bpm;
            if (!row.grid) result->grid.reset();
        }
        const TapRequest request{3, 128.0, row.offset};
        const auto out =
            kestruneplayer::tap::apply_tap_rule(request, result, false, row.beats_per_bar, std::nullopt);
        EXPECT_EQ(out.rebuilt, row.rebuilt);
        EXPECT_EQ(out.notice, row.notice);
        ASSERT_EQ(out.values.grid.has_value(), row.grid_after.has_value());
        if (row.grid_after) {
            EXPECT_NEAR(out.values.grid->first, row.grid_after->first, 1e-9);
            EXPECT_NEAR(out.values.grid->second, row.grid_after->second, 1e-12);
            EXPECT_GE(out.values.grid->first, 0.0);
            EXPECT_LT(out.values.grid->first, row.beats_per_bar * row.grid_after->second);
        }
        if (!row.rebuilt) continue;
        EXPECT_EQ(out.values.bpm, 128.0);
        EXPECT_EQ(out.values.key, result ? std::optional<std::uint8_t>(7) : std::nullopt);
    }
    // Paused taps on a track whose earlier grid is the only phase there is.
    const auto kept = kestruneplayer::tap::apply_tap_rule({3, 128.0, std::nullopt}, std::nullopt,
                                                          false, 4, std::pair{0.35, 0.5});
    ASSERT_TRUE(kept.values.grid);
    EXPECT_NEAR(kept.values.grid->first, 0.35, 1e-12);
}

// ------------------------------------------------------------------ cue

// The player rig with the analysis side's lookups over an empty library.
struct CueRig : ks_test::PlayerRig {
    CueRig() : library(*ks_library::db::Library::open_in_memory()) {}
    kestruneplayer::analysis::WavesContext waves_ctx() {
        return {tracks, ranges, waves, state};
    }
    ks_library::db::Library library;
    kestruneplayer::analysis::TempoRanges ranges;
    kestruneplayer::analysis::TrackWaves waves;
    bool preview = false;
};

TEST(AutoCue, TheBeatNearestToWhereTheMusicGetsLoud) {
    CueRig rig;
    auto w = rig.waves_ctx();
    EXPECT_EQ(kestruneplayer::playback::auto_cue_point(w, CueRig::TRACK), 0.0);  // no grid

    rig.fixed_grid(0.25, 0.5);
    EXPECT_DOUBLE_EQ(kestruneplayer::playback::auto_cue_point(w, CueRig::TRACK), 0.25);
    // Silent for 3 s, then loud (peak 200): the beat nearest 3.0 s is 3.25 s.
    auto loud = std::make_shared<Waveform>(Waveform{150.0, {}});
    loud->columns.assign(450, {0, 0, 0});
    loud->columns.resize(900, {200, 10, 10});
    rig.waves.player_waveform = kestruneplayer::analysis::PlayerWaveform{CueRig::TRACK, loud};
    EXPECT_DOUBLE_EQ(kestruneplayer::playback::auto_cue_point(w, CueRig::TRACK), 3.25);

    rig.fixed_grid(-0.2, 0.5);
    rig.waves.player_waveform.reset();
    EXPECT_DOUBLE_EQ(kestruneplayer::playback::auto_cue_point(w, CueRig::TRACK), 0.3);

    // A tempo map: the player's.
    rig.tempo_map(ks_test::changing_map());
    rig.waves.player_waveform = kestruneplayer::analysis::PlayerWaveform{CueRig::TRACK, loud};
    EXPECT_DOUBLE_EQ(kestruneplayer::playback::auto_cue_point(w, CueRig::TRACK), 3.2);
}

TEST(PlayerCue, CueReleaseAndCuePlay) {
    using ks_test::Sent;
    CueRig rig;
    rig.fixed_grid(0.0, 0.5);
    auto w = rig.waves_ctx();
    auto p = rig.ctx();
    auto& s = rig.state;
    rig.settings.ui.snap = true;

    // Paused 0.04 s from the cue point (0): the cue point moves there, snapped.
    s.position = 2.04;
    kestruneplayer::playback::cue(p, w, rig.preview);
    ks_test::expect_sent(rig.sent, {{"Seek", {2.0}}});
    EXPECT_EQ(s.cue->seconds, 2.0);
    EXPECT_TRUE(kestruneplayer::playback::cue_light(p, w) == false);  // still at 2.04
    rig.frame();
    EXPECT_TRUE(kestruneplayer::playback::cue_light(p, w));

    // Paused 0.02 s from it: the preview plays while held, then back.
    rig.sent.clear();
    s.position = 2.02;
    kestruneplayer::playback::cue(p, w, rig.preview);
    EXPECT_TRUE(rig.preview);
    s.playing = true;
    kestruneplayer::playback::cue(p, w, rig.preview);  // held again while previewing
    kestruneplayer::playback::cue_released(p, w, rig.preview);
    EXPECT_FALSE(rig.preview);
    kestruneplayer::playback::cue_released(p, w, rig.preview);  // nothing more
    ks_test::expect_sent(rig.sent, {{"Resume"}, {"Resume"}, {"Pause"}, {"Seek", {2.0}}});

    // Playing: back to the cue point, paused.
    rig.sent.clear();
    s.position = 30.0;
    kestruneplayer::playback::cue(p, w, rig.preview);
    ks_test::expect_sent(rig.sent, {{"Pause"}, {"Seek", {2.0}}});

    // CUE-PLAY: from the cue point.
    rig.sent.clear();
    kestruneplayer::playback::cue_play(p, w, rig.preview);
    ks_test::expect_sent(rig.sent, {{"Seek", {2.0}}, {"Resume"}});

    // Another track current: its own automatic cue point; coming back, ours.
    s.current_track = 8;
    EXPECT_EQ(kestruneplayer::playback::cue_point(p, w), 0.0);
    s.current_track = CueRig::TRACK;
    EXPECT_EQ(kestruneplayer::playback::cue_point(p, w), 2.0);
    s.cue = kestruneplayer::CuePoint{8, 1.0};  // a cue set on another track
    EXPECT_EQ(kestruneplayer::playback::cue_point(p, w), 0.0);
}

}  // namespace
