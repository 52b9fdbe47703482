// Beat-grid fitting and finishing, the tempo map of a drifting track, and
// the reconciliation of a new tempo with the stored one.

#include "analysis/reconcile.hpp"
#include "analysis/tempo_stages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ks_analysis {
namespace {

using namespace tempo;

std::vector<double> line(double anchor, double period, std::size_t count) {
    std::vector<double> t;
    for (std::size_t k = 0; k < count; ++k) t.push_back(anchor + static_cast<double>(k) * period);
    return t;
}

// Flat onsets of `seconds` at 100 frames a second: no band tells anything.
Onsets flat(double seconds) {
    Onsets o;
    o.rate = 100.0;
    const auto n = static_cast<std::size_t>(seconds * 100.0);
    o.novelty.assign(n, 0.0f);
    o.bands.assign(n, {-5.0f, -5.0f, -5.0f, -5.0f});
    return o;
}

GridFit fitted(const std::vector<double>& times, double fraction = 1.0) {
    auto fit = fit_grid(times, times.size(), times[1] - times[0]);
    EXPECT_TRUE(fit);
    if (!fit) return {};
    fit->fraction = fraction;
    return *fit;
}

TEST(GridFit, NeedsSixteenBeatsSixteenStrongAndSixteenInliers) {
    EXPECT_FALSE(fit_grid(line(1.0, 0.5, 15), 15, 0.5));
    EXPECT_FALSE(fit_grid(line(1.0, 0.5, 16), 15, 0.5));
    const auto fit = fit_grid(line(1.0, 0.5, 16), 16, 0.5);
    ASSERT_TRUE(fit);
    EXPECT_TRUE(fit->steady());
    EXPECT_DOUBLE_EQ(fit->fraction, 1.0);
    EXPECT_NEAR(fit->period, 0.5, 1e-12);
    // A global period more than 8 % away gives no candidate at all.
    EXPECT_FALSE(fit_grid(line(1.0, 0.5, 40), 40, 0.55));
}

TEST(GridFit, OutliersLowerTheFraction) {
    std::vector<double> t = line(1.0, 0.5, 40);
    for (std::size_t k = 0; k < 40; k += 8) t[k] += 0.1;  // 5 of 40 off by 100 ms
    const auto fit = fit_grid(t, t.size(), 0.5);
    ASSERT_TRUE(fit);
    EXPECT_DOUBLE_EQ(fit->fraction, 35.0 / 40.0);
    EXPECT_FALSE(fit->steady());
    EXPECT_NEAR(fit->period, 0.5, 1e-9);
}

TEST(GridFit, InliersCountHalfBeats) {
    const std::vector<double> t = {1.0, 1.25, 1.5, 1.52, 2.3};
    const auto in = grid_inliers(t, 1.0, 0.5);
    ASSERT_EQ(in.size(), 4u);
    EXPECT_DOUBLE_EQ(in[1].e, 0.5);
    EXPECT_DOUBLE_EQ(in[3].e, 1.0);  // 1.52: 20 ms off beat 1
}

TEST(GridFinish, SteadyHalfSecondBeatsGive120) {
    const std::vector<double> t = line(0.7605, 0.5, 100);
    const GridFit fit = fitted(t);
    const Onsets o = flat(60.0);
    const std::vector<float> y(o.novelty.size(), 0.0f);
    const TempoEstimate e = finish_grid(fit, {&o, y, 60.0, 70, 180, nullptr});
    ASSERT_TRUE(e.bpm && e.grid);
    EXPECT_DOUBLE_EQ(*e.bpm, 120.0);
    EXPECT_DOUBLE_EQ(e.grid->period, 0.5);
    EXPECT_GE(e.grid->anchor, 0.0);
    EXPECT_LT(e.grid->anchor, 2.0);
    EXPECT_NEAR(std::remainder(e.grid->anchor - 0.7605, 0.5), 0.0, 1e-9);
    EXPECT_FALSE(e.tempo_map);
}

TEST(GridFinish, SnapsToARoundTempoOnlyWhileTheDriftStaysUnder25Ms) {
    struct Row {
        double seconds;
        bool snapped;
    };
    const double period = 60.0 / 127.996;
    for (const Row r : {Row{200.0, true}, Row{2000.0, false}}) {
        const auto count = static_cast<std::size_t>(r.seconds / period) + 1;
        const GridFit fit = fitted(line(0.3, period, count));
        const Onsets o = flat(r.seconds + 1);
        const std::vector<float> y(o.novelty.size(), 0.0f);
        const BeatGrid g = snap_and_fold(fit, {&o, y, r.seconds, 70, 180, nullptr});
        if (r.snapped)
            EXPECT_DOUBLE_EQ(g.period, 60.0 / 128.0) << r.seconds;
        else
            EXPECT_NEAR(g.period, period, 1e-12) << r.seconds;
    }
}

TEST(GridFinish, SnapCandidatesInOrder) {
    // 127.5, 127.333 and 127.46 BPM over 200 s: half, third and hundredth.
    for (const double bpm : {127.5, 127.0 + 1.0 / 3.0, 127.46}) {
        const double p = 60.0 / (bpm + 0.0004);
        const GridFit fit = fitted(line(0.3, p, static_cast<std::size_t>(200 / p)));
        const Onsets o = flat(201);
        const std::vector<float> y(o.novelty.size(), 0.0f);
        const BeatGrid g = snap_and_fold(fit, {&o, y, 200.0, 70, 180, nullptr});
        EXPECT_NEAR(60.0 / g.period, bpm, 1e-9) << bpm;
    }
}

TEST(GridFinish, TheAnchorMovesHalfABeatOntoTheKick) {
    const std::vector<double> t = line(1.0105, 0.5, 60);
    const GridFit fit = fitted(t);
    Onsets o = flat(31);
    // Kicks (band 0) half a beat after the tracked beats.
    for (const double beat : t) {
        const auto f = static_cast<std::size_t>(std::lround((beat + 0.25 - 0.0105) * 100));
        if (f < o.bands.size()) o.bands[f][0] = 5.0f;
    }
    const std::vector<float> y(o.novelty.size(), 0.0f);
    const BeatGrid g = snap_and_fold(fit, {&o, y, 30.0, 70, 180, nullptr});
    EXPECT_NEAR(g.anchor, 1.0105 + 0.25, 1e-9);
    // Without the kicks the anchor stays.
    const Onsets plain = flat(31);
    EXPECT_NEAR(snap_and_fold(fit, {&plain, y, 30.0, 70, 180, nullptr}).anchor, 1.0105, 1e-9);
}

TEST(GridFinish, MostInliersOnHalfBeatsMoveTheAnchorToo) {
    // Inliers at half positions of the fitted line outnumber the whole ones.
    GridFit fit;
    fit.anchor = 1.0;
    fit.period = 0.5;
    fit.fraction = 1.0;
    for (int k = 0; k < 20; ++k) fit.inliers.push_back({k + 0.5, 1.0 + (k + 0.5) * 0.5});
    for (int k = 0; k < 5; ++k) fit.inliers.push_back({double(k), 1.0 + k * 0.5});
    std::sort(fit.inliers.begin(), fit.inliers.end(),
              [](const Inlier& a, const Inlier& b) { return a.t < b.t; });
    const Onsets o = flat(20);
    const std::vector<float> y(o.novelty.size(), 0.0f);
    EXPECT_NEAR(snap_and_fold(fit, {&o, y, 19.0, 70, 180, nullptr}).anchor, 1.25, 1e-9);
}

TEST(GridFinish, A200BpmGridFoldsTo100WithTheSameAnchor) {
    const GridFit fit = fitted(line(0.4, 0.3, 100));
    const Onsets o = flat(31);
    const std::vector<float> y(o.novelty.size(), 0.0f);
    const BeatGrid g = snap_and_fold(fit, {&o, y, 30.0, 70, 180, nullptr});
    EXPECT_DOUBLE_EQ(g.period, 0.6);
    EXPECT_NEAR(g.anchor, 0.4, 1e-9);
}

TEST(GridFinish, TheMapWinsWhenMoreThanAFifthOfItsStrongBeatsAreOffTheGrid) {
    struct Row {
        std::size_t off;  // of 100 strong map beats
        bool map;
    };
    for (const Row r : {Row{21, true}, Row{20, false}, Row{0, false}}) {
        std::vector<double> t = line(1.0105, 0.5, 100);
        const GridFit fit = fitted(t, 0.7);
        for (std::size_t k = 0; k < r.off; ++k) t[4 * k + 1] += 0.05;  // 50 ms late
        auto map = TempoMap::create(t, 0);
        ASSERT_TRUE(map);
        Onsets o = flat(52);
        std::vector<float> y(o.novelty.size(), 0.0f);
        for (const double beat : t) y[static_cast<std::size_t>(std::lround((beat - 0.0105) * 100))] = 2.0f;
        const TempoEstimate e = finish_grid(fit, {&o, y, 51.0, 70, 180, &*map});
        EXPECT_EQ(e.tempo_map.has_value(), r.map) << r.off;
        EXPECT_EQ(e.grid.has_value(), !r.map) << r.off;
        ASSERT_TRUE(e.bpm);
    }
}

TEST(GridFinish, TheMapWinsWhereItsBeatsLeaveTheGridBeforeASmallTempoStep) {
    // 36 beats at 114 BPM, then 164 at 120; the grid is that of the 120.
    std::vector<double> t;
    double now = 1.0105;
    for (int k = 0; k < 200; ++k) {
        t.push_back(now);
        now += k < 36 ? 60.0 / 114.0 : 0.5;
    }
    const std::vector<double> after(t.begin() + 36, t.end());
    GridFit fit = fitted(after, 0.8);
    auto map = TempoMap::create(t, 0);
    ASSERT_TRUE(map);
    Onsets o = flat(now + 2.0);
    std::vector<float> y(o.novelty.size(), 0.0f);
    for (const double beat : t)
        y[static_cast<std::size_t>(std::lround((beat - 0.0105) * 100))] = 2.0f;
    // Fewer than a fifth of the map's beats are off the grid, but the beats
    // before the step are, stretch after stretch.
    const TempoEstimate e = finish_grid(fit, {&o, y, now + 1.0, 70, 180, &*map});
    EXPECT_TRUE(e.tempo_map.has_value());
    EXPECT_FALSE(e.grid.has_value());
    // The same map at one tempo throughout agrees with the grid.
    const std::vector<double> steady = line(after.front() - 36 * 0.5, 0.5, 200);
    auto even = TempoMap::create(steady, 0);
    ASSERT_TRUE(even);
    std::vector<float> strong(o.novelty.size(), 0.0f);
    for (const double beat : steady)
        strong[static_cast<std::size_t>(std::lround((beat - 0.0105) * 100))] = 2.0f;
    EXPECT_TRUE(finish_grid(fit, {&o, strong, now + 1.0, 70, 180, &*even}).grid.has_value());
    // A map whose first 24 beats keep the grid's tempo a sixth of a beat off
    // it (an intro tracked off the beat) leaves the grid standing.
    std::vector<double> shifted = steady;
    for (std::size_t k = 0; k < 24; ++k) shifted[k] += 0.5 / 6.0;
    auto off_phase = TempoMap::create(shifted, 0);
    ASSERT_TRUE(off_phase);
    std::vector<float> marks(o.novelty.size(), 0.0f);
    for (const double beat : shifted)
        marks[static_cast<std::size_t>(std::lround((beat - 0.0105) * 100))] = 2.0f;
    EXPECT_TRUE(finish_grid(fit, {&o, marks, now + 1.0, 70, 180, &*off_phase}).grid.has_value());
}

TEST(FinishFromMap, AStraightMapBecomesAGrid) {
    struct Row {
        double shift;  // of one beat, seconds
        bool grid;
    };
    for (const Row r : {Row{0.0, true}, Row{0.024, true}, Row{0.026, false}}) {
        std::vector<double> t = line(3.1, 0.5, 40);
        // Moving one beat moves the fitted line a little; 26 ms at one beat is
        // still more than 25 ms from the line, 24 ms less.
        t[20] += r.shift;
        auto map = TempoMap::create(t, 5);
        ASSERT_TRUE(map);
        const TempoEstimate e = finish_from_map(*map);
        ASSERT_TRUE(e.bpm);
        EXPECT_EQ(e.grid.has_value(), r.grid) << r.shift;
        EXPECT_EQ(e.tempo_map.has_value(), !r.grid) << r.shift;
        if (e.grid) {
            EXPECT_GE(e.grid->anchor, 0.0);
            EXPECT_LT(e.grid->anchor, 4 * e.grid->period);
            // Beat number 0 lies 5 beats before the first map beat: 0.6 s.
            if (r.shift == 0.0) {
                EXPECT_NEAR(e.grid->anchor, 0.6, 1e-9);
            }
        } else {
            EXPECT_DOUBLE_EQ(*e.bpm, map->bpm());
        }
    }
}

TEST(LocalPeriods, ShortOrSilentCurvesKeepTheGlobalPeriod) {
    // m4 = ceil(4 * 1.2 * 50) = 240: fewer than 482 frames keep L*.
    std::vector<float> y(481, 0.0f);
    for (std::size_t i = 0; i < y.size(); i += 50) y[i] = 3.0f;
    for (const double p : local_periods(y, 50.0, 100.0)) EXPECT_EQ(p, 50.0);
    for (const double p : local_periods(std::vector<float>(3000, 0.0f), 50.0, 100.0))
        EXPECT_EQ(p, 50.0);
}

TEST(LocalPeriods, FollowAPeriodThatChanges) {
    // Beats every 50 frames for 60 s, then every 54 frames for 60 s.
    std::vector<float> y(12000, 0.0f);
    double t = 0.0;
    while (t < 12000.0) {
        y[static_cast<std::size_t>(t)] = 4.0f;
        t += t < 6000.0 ? 50.0 : 54.0;
    }
    const std::vector<double> p = local_periods(y, 52.0, 100.0);
    ASSERT_EQ(p.size(), y.size());
    EXPECT_NEAR(p[1000], 50.0, 0.5);
    EXPECT_NEAR(p[11000], 54.0, 0.5);
    // Before the centre of the first window the period is that of the first.
    EXPECT_EQ(p[0], p[399]);
    EXPECT_EQ(p[11999], p[11600]);
}

TEST(LocalPeriods, FollowAStepFrom128To100Bpm) {
    // Beats every 46.875 frames (128 BPM) for 40 s, then every 60 frames.
    std::vector<float> y(8000, 0.0f);
    double t = 0.0;
    while (t < 8000.0) {
        y[static_cast<std::size_t>(t)] = 4.0f;
        t += t < 4000.0 ? 46.875 : 60.0;
    }
    const std::vector<double> p = local_periods(y, 46.875, 100.0);
    EXPECT_NEAR(p[1500], 46.875, 0.5);
    EXPECT_NEAR(p[6500], 60.0, 0.5);
}

// A map needs sixteen beats from the first strong beat to the last: spikes
// on beats f to f + 15 give none, f to f + 16 give one through every spike.
// A map faster than the range is halved into it.
TEST(BuildTempoMap, SixteenBeatsBetweenTheStrongOnesAndTheTempoFoldedIntoTheRange) {
    struct Case {
        std::size_t spikes;
        double period;  // frames at 100 a second
        bool map;
        double bpm;
        double beats_a_spike;
    };
    const Case cases[] = {
        {16, 50.0, false, 0.0, 0.0},
        {17, 50.0, true, 120.0, 1.0},
        {40, 30.0, true, 100.0, 0.5},  // 200 BPM in 70-180: halved once
    };
    for (const Case& c : cases) {
        const double seconds = 4.0 + static_cast<double>(c.spikes) * c.period / 100.0;
        Onsets o = flat(seconds);
        std::vector<float> y(o.novelty.size(), 0.0f);
        for (std::size_t k = 0; k < c.spikes; ++k)
            y[200 + static_cast<std::size_t>(static_cast<double>(k) * c.period)] = 5.0f;
        o.novelty = y;
        const std::vector<double> periods(y.size(), c.period);
        const auto map = build_tempo_map(o, y, periods, seconds, 70.0, 180.0);
        ASSERT_EQ(map.has_value(), c.map) << c.spikes << " spikes every " << c.period;
        if (!map) continue;
        EXPECT_NEAR(map->bpm(), c.bpm, 0.5) << c.spikes;
        // The spikes keep their places on the map (halved: a beat every other one).
        const double first = map->beat_at(2.0);
        for (std::size_t k = 0; k < c.spikes; ++k) {
            const double t = (200.0 + static_cast<double>(k) * c.period) / 100.0;
            EXPECT_NEAR(map->beat_at(t) - first, static_cast<double>(k) * c.beats_a_spike, 0.05)
                << "spike " << k << " at " << t;
        }
    }
}

// Stored and new values of one reconciliation row.
struct Side {
    std::optional<double> bpm;
    std::optional<BeatGrid> grid;
};

AnalysisValues values(const Side& s) {
    AnalysisValues v;
    v.bpm = s.bpm;
    v.grid = s.grid;
    return v;
}

TEST(ReconcileTempo, WithoutANewMap) {
    const BeatGrid g120{0.1, 0.5};
    const BeatGrid g1205{0.2, 60.0 / 120.5};
    const BeatGrid g90{0.3, 60.0 / 90.0};
    const BeatGrid g60{0.4, 1.0};
    const BeatGrid g100{0.05, 0.6};
    struct Row {
        const char* what;
        Side stored, fresh, want;
    };
    const Row rows[] = {
        {"120 -> 120.5 with a grid: new", {120, g120}, {120.5, g1205}, {120.5, g1205}},
        {"120 -> 120.5 without a grid: stored", {120, g120}, {120.5, {}}, {120, g120}},
        {"120 -> 90: a 4/3 ratio, new", {120, g120}, {90, g90}, {90, g90}},
        {"120 -> 80: a 3/2 ratio, new", {120, g120}, {80, {}}, {80, {}}},
        {"120 -> 60 with a grid of 1 s: stored octave", {120, g120}, {60, g60},
         {120, BeatGrid{0.4, 0.5}}},
        {"120 -> 240 without a grid: stored grid", {120, g120}, {240, {}}, {120, g120}},
        {"120 -> 100: unrelated, stored", {120, g120}, {100, g100}, {120, g120}},
        {"none -> 100: new", {{}, {}}, {100, g100}, {100, g100}},
        {"120 -> none: stored", {120, g120}, {{}, {}}, {120, g120}},
        {"none -> none: stored grid", {{}, g120}, {{}, {}}, {{}, g120}},
    };
    for (const Row& r : rows) {
        AnalysisValues fresh = values(r.fresh);
        fresh.loudness = -9.0f;
        fresh.true_peak = -0.5f;
        fresh.key = 21;
        const Reconciled out = reconcile_tempo(values(r.stored), nullptr, fresh, std::nullopt);
        ASSERT_EQ(out.values.bpm.has_value(), r.want.bpm.has_value()) << r.what;
        if (r.want.bpm) {
            EXPECT_NEAR(*out.values.bpm, *r.want.bpm, 1e-9) << r.what;
        }
        ASSERT_EQ(out.values.grid.has_value(), r.want.grid.has_value()) << r.what;
        if (r.want.grid) {
            EXPECT_NEAR(out.values.grid->anchor, r.want.grid->anchor, 1e-12) << r.what;
            EXPECT_NEAR(out.values.grid->period, r.want.grid->period, 1e-12) << r.what;
        }
        EXPECT_FALSE(out.tempo_map) << r.what;
        EXPECT_EQ(out.values.loudness, -9.0f);
        EXPECT_EQ(out.values.true_peak, -0.5f);
        EXPECT_EQ(out.values.key, 21);
    }
}

TEST(ReconcileTempo, AStoredMapStaysWhenNothingChangedOrTheNewResultHasNoGrid) {
    const auto stored_map = TempoMap::create(line(0.5, 0.5, 30), 0);
    ASSERT_TRUE(stored_map);
    AnalysisValues stored;
    stored.bpm = stored_map->bpm();
    // The same values again: the map is carried over.
    Reconciled out = reconcile_tempo(stored, &*stored_map, stored, std::nullopt);
    ASSERT_TRUE(out.tempo_map);
    EXPECT_EQ(*out.tempo_map, *stored_map);
    // A new result without a grid keeps the stored map whatever its tempo.
    AnalysisValues fresh;
    fresh.bpm = 97.0;
    out = reconcile_tempo(stored, &*stored_map, fresh, std::nullopt);
    ASSERT_TRUE(out.tempo_map);
    EXPECT_EQ(out.values.bpm, stored.bpm);
    // Stored values with a grid and a map, and the same values again: the
    // chosen tempo and grid equal the stored ones exactly, so the map stays.
    AnalysisValues with_grid = stored;
    with_grid.grid = BeatGrid{0.5, 0.5};
    out = reconcile_tempo(with_grid, &*stored_map, with_grid, std::nullopt);
    ASSERT_TRUE(out.tempo_map);
    // A new grid at the same tempo replaces the map.
    fresh.bpm = stored.bpm;
    fresh.grid = BeatGrid{0.5, 0.5};
    out = reconcile_tempo(stored, &*stored_map, fresh, std::nullopt);
    EXPECT_FALSE(out.tempo_map);
    EXPECT_TRUE(out.values.grid);
}

TEST(ReconcileTempo, WithANewMap) {
    // A new map at 64 BPM against a stored 128 with a grid: doubled; the grid
    // holds every doubled beat, so the stored grid wins.
    const BeatGrid g128{0.2, 60.0 / 128.0};
    const auto m64 = TempoMap::create(line(0.2, 60.0 / 64.0, 40), 0);
    ASSERT_TRUE(m64);
    AnalysisValues stored;
    stored.bpm = 128.0;
    stored.grid = g128;
    AnalysisValues fresh;
    fresh.bpm = 64.0;
    Reconciled out = reconcile_tempo(stored, nullptr, fresh, *m64);
    EXPECT_EQ(out.values.bpm, 128.0);
    EXPECT_FALSE(out.tempo_map);
    ASSERT_TRUE(out.values.grid);
    EXPECT_EQ(out.values.grid->anchor, 0.2);

    // The same map 40 ms off the stored grid: the doubled map is kept.
    const auto shifted = TempoMap::create(line(0.24, 60.0 / 64.0, 40), 0);
    out = reconcile_tempo(stored, nullptr, fresh, *shifted);
    ASSERT_TRUE(out.tempo_map);
    EXPECT_EQ(out.tempo_map->beats().size(), 79u);
    EXPECT_NEAR(*out.values.bpm, 128.0, 1e-9);
    EXPECT_FALSE(out.values.grid);

    // An unrelated map (100 BPM) against a stored grid: stored, no map.
    const auto m100 = TempoMap::create(line(0.2, 0.6, 40), 0);
    fresh.bpm = 100.0;
    out = reconcile_tempo(stored, nullptr, fresh, *m100);
    EXPECT_EQ(out.values.bpm, 128.0);
    EXPECT_FALSE(out.tempo_map);

    // Half the stored tempo of a map: halved. No stored grid: the map stays.
    const auto m256 = TempoMap::create(line(0.2, 60.0 / 256.0, 80), 0);
    stored.grid.reset();
    out = reconcile_tempo(stored, nullptr, fresh, *m256);
    ASSERT_TRUE(out.tempo_map);
    EXPECT_NEAR(*out.values.bpm, 128.0, 1e-9);

    // No stored tempo: the new map as it is.
    out = reconcile_tempo(AnalysisValues{}, nullptr, fresh, *m100);
    ASSERT_TRUE(out.tempo_map);
    EXPECT_EQ(*out.tempo_map, *m100);
    EXPECT_NEAR(*out.values.bpm, 100.0, 1e-9);
}

}  // namespace
}  // namespace ks_analysis
