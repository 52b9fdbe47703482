// Global tempo and beat tracking: the rules and numbers of each stage.

#include "analysis/tempo.hpp"
#include "analysis/tempo_stages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace ks_analysis {
namespace {

using namespace tempo;

// A novelty curve at 100 frames a second: `base` everywhere plus `spike`
// every `every` frames from `first` on (at most `count` spikes).
Onsets spiky(std::size_t frames, float base, float spike, std::size_t every, std::size_t first = 0,
             std::size_t count = std::numeric_limits<std::size_t>::max()) {
    Onsets o;
    o.rate = 100.0;
    o.novelty.assign(frames, base);
    o.bands.assign(frames, {-5.0f, -5.0f, -5.0f, -5.0f});
    std::size_t made = 0;
    for (std::size_t i = first; i < frames && made < count; i += every, ++made) o.novelty[i] += spike;
    return o;
}

TEST(FoldBpm, MovesATempoIntoTheRangeByOctaves) {
    struct Row {
        double x, lo, hi, want;
    };
    const Row rows[] = {
        {240, 70, 180, 120}, {50, 70, 180, 100},  {130, 70, 180, 130}, {0, 70, 180, 0},
        {-5, 70, 180, -5},   {100, 60, 240, 100}, {30, 60, 240, 60},   {200, 70, 180, 100},
        {70, 70, 180, 70},   {180, 70, 180, 180}, {1000, 70, 180, 125}, {360, 70, 180, 180},
        // No octave fits: the nearest one.
        {50, 110, 120, 100},
    };
    for (const Row& r : rows)
        EXPECT_DOUBLE_EQ(fold_bpm(r.x, r.lo, r.hi), r.want) << r.x << " in " << r.lo << "-" << r.hi;
    EXPECT_TRUE(std::isnan(fold_bpm(std::nan(""), 70, 180)));
    EXPECT_EQ(fold_bpm(INFINITY, 70, 180), INFINITY);
}

TEST(SearchRange, TheDefaultRangeSearchesWiderAroundA128Prior) {
    struct Row {
        double lo, hi, want_lo, want_hi, centre;
        std::size_t minlag, maxlag;
    };
    const Row rows[] = {
        {70, 180, 60, 200, 128, 30, 100},
        {70, 180.5, 70, 180.5, std::sqrt(70 * 180.5), 33, 86},
        {100, 120, 100, 200, std::sqrt(100.0 * 120.0), 30, 60},
        {120, 100, 120, 240, std::sqrt(120.0 * 100.0), 25, 50},  // lo >= hi still works
    };
    for (const Row& r : rows) {
        const SearchRange s = search_range(r.lo, r.hi, 100.0);
        EXPECT_DOUBLE_EQ(s.lo, r.want_lo);
        EXPECT_DOUBLE_EQ(s.hi, r.want_hi);
        EXPECT_DOUBLE_EQ(s.centre, r.centre);
        EXPECT_EQ(s.minlag, r.minlag) << r.lo << "-" << r.hi;
        EXPECT_EQ(s.maxlag, r.maxlag) << r.lo << "-" << r.hi;
    }
}

TEST(EstimateTempo, LengthAndLevelGates) {
    struct Row {
        std::size_t frames;
        float base;
        float spike;
        bool tempo;
    };
    const Row rows[] = {
        {299, 0.2f, 2.0f, false},  // under 300 frames
        {500, 0.2f, 2.0f, false},  // under 4 maxlag + 102 = 502 frames
        {501, 0.2f, 2.0f, false},
        {502, 0.2f, 2.0f, true},
        {3000, 0.0f, 2.5f, true},     // mean novelty exactly 0.05 passes
        {3000, 0.0f, 2.499f, false},  // just under 0.05
    };
    for (const Row& r : rows) {
        const Onsets o = spiky(r.frames, r.base, r.spike, 50);
        const TempoEstimate e = estimate_tempo(o, r.frames / 100.0, 70, 180);
        EXPECT_EQ(e.bpm.has_value(), r.tempo) << r.frames << " frames, base " << r.base;
    }
    // Silence and a flat curve: no tempo.
    EXPECT_FALSE(estimate_tempo(spiky(3000, 0.0f, 0.0f, 50), 30, 70, 180).bpm);
    EXPECT_FALSE(estimate_tempo(spiky(3000, 0.3f, 0.0f, 50), 30, 70, 180).bpm);
    EXPECT_FALSE(normalise_novelty(std::vector<float>(3000, 0.3f)));
}

TEST(EstimateTempo, OddRangesGiveNoTempoRatherThanFailing) {
    // A low end of 0 makes the longest lag endless, NaN makes it 0: the
    // length gate or the empty lag range ends the search.
    const Onsets o = spiky(3000, 0.2f, 2.0f, 50);
    for (const auto& [lo, hi] : {std::pair{0.0, 180.0}, std::pair{std::nan(""), std::nan("")},
                                  std::pair{-5.0, 180.0}, std::pair{70.0, HUGE_VAL}}) {
        const TempoEstimate e = estimate_tempo(o, 30.0, lo, hi);
        if (e.bpm) {
            EXPECT_TRUE(std::isfinite(*e.bpm)) << lo << "-" << hi;
        }
    }
    EXPECT_FALSE(estimate_tempo(o, 30.0, 0.0, 180.0).bpm);
    EXPECT_FALSE(estimate_tempo(o, 30.0, std::nan(""), 180.0).bpm);
}

TEST(EstimateTempo, SpikesEveryFiftyFramesAre120Bpm) {
    const Onsets o = spiky(3000, 0.2f, 2.0f, 50);
    const auto y = normalise_novelty(o.novelty);
    ASSERT_TRUE(y);
    const SearchRange range = search_range(70, 180, 100.0);
    const std::vector<double> acf = autocorrelation(smooth_novelty(*y), range);
    ASSERT_EQ(acf.size(), 4 * range.maxlag + 3);
    for (std::size_t k = 0; k < range.minlag / 2; ++k) EXPECT_EQ(acf[k], 0.0);
    const auto lag = global_lag(acf, range, 100.0);
    ASSERT_TRUE(lag);
    EXPECT_NEAR(*lag, 50.0, 0.05);  // L = 50; no ratio passes the 1.05 test
    const TempoEstimate e = estimate_tempo(o, 30.0, 70, 180);
    ASSERT_TRUE(e.bpm);
    EXPECT_DOUBLE_EQ(*e.bpm, 120.0);
    ASSERT_TRUE(e.grid);
    EXPECT_DOUBLE_EQ(e.grid->period, 0.5);
    EXPECT_GE(e.grid->anchor, 0.0);
    EXPECT_LT(e.grid->anchor, 2.0);
    // On a spike (frame 0, 50, ...): anchor = k * 0.5 + 0.0105 s.
    const double on = std::remainder(e.grid->anchor - BEAT_OFFSET, 0.5);
    EXPECT_NEAR(on, 0.0, 1e-9);
}

TEST(EstimateTempo, ANarrowRangeSearchesUpToTwiceItsLowEndAndFoldsBack) {
    // 150 BPM (a spike every 40 frames) asked for in 70-80: searched from 70
    // to 160 and folded to 75.
    const Onsets o = spiky(3000, 0.2f, 2.0f, 40);
    const TempoEstimate e = estimate_tempo(o, 30.0, 70, 80);
    ASSERT_TRUE(e.bpm);
    EXPECT_DOUBLE_EQ(*e.bpm, 75.0);
    ASSERT_TRUE(e.grid);
    EXPECT_DOUBLE_EQ(e.grid->period, 0.8);
    const TempoEstimate wide = estimate_tempo(o, 30.0, 70, 180);
    ASSERT_TRUE(wide.bpm);
    EXPECT_DOUBLE_EQ(*wide.bpm, 150.0);
}

TEST(GlobalLag, ARatioIsTakenOnlyStrictlyInsideTheLagRange) {
    // The prior picks lag 60 (100 BPM at the centre); two thirds of it, 40,
    // has more support at 1, 2 and 4 times its lag (1.1 against 1.0).
    SearchRange range;
    range.centre = 100.0;
    range.maxlag = 100;
    std::vector<double> acf(4 * range.maxlag + 3, 0.0);
    acf[60] = 1.0;
    acf[40] = 0.3;
    acf[80] = 0.3;
    acf[160] = 0.5;
    range.minlag = 30;
    auto lag = global_lag(acf, range, 100.0);
    ASSERT_TRUE(lag);
    EXPECT_DOUBLE_EQ(*lag, 40.0);
    // With first = 40 the rounded ratio lag is not strictly inside: refused.
    range.minlag = 40;
    lag = global_lag(acf, range, 100.0);
    ASSERT_TRUE(lag);
    EXPECT_DOUBLE_EQ(*lag, 60.0);
    // Without the extra support the ratio is refused too.
    range.minlag = 30;
    acf[160] = 0.4;
    lag = global_lag(acf, range, 100.0);
    ASSERT_TRUE(lag);
    EXPECT_DOUBLE_EQ(*lag, 60.0);
}

TEST(SmoothNovelty, ReadsTheFirstValueBeforeTheStartAndZeroAfterTheEnd) {
    const std::vector<float> v = {9, 1, 2, 3, 4};
    const std::vector<float> s = smooth_novelty(v);
    ASSERT_EQ(s.size(), 5u);
    EXPECT_FLOAT_EQ(s[0], (6 * 9 + 2 * 1 + 2) / 9.0f);
    EXPECT_FLOAT_EQ(s[2], (9 + 2 * 1 + 3 * 2 + 2 * 3 + 4) / 9.0f);
    EXPECT_FLOAT_EQ(s[4], (2 + 2 * 3 + 3 * 4) / 9.0f);
    EXPECT_TRUE(smooth_novelty({}).empty());
}

TEST(TrackBeats, GapCostsOfTheTwoPasses) {
    // Two spikes 25 frames apart with a period of 50: the path through both
    // costs W ln(2)^2 (48.05 in the first pass, 288.3 in the second).
    for (const double weight : {100.0, 600.0}) {
        std::vector<float> y(60, 0.0f);
        y[10] = 1000.0f;
        y[35] = 1000.0f;
        const std::vector<double> period(y.size(), 50.0);
        const auto beats = track_beats(y, period, weight);
        const double cost = weight * std::log(2.0) * std::log(2.0);
        EXPECT_NEAR(cost, weight == 100.0 ? 48.05 : 288.3, 0.05);
        // The path takes the gap of 25 at that cost.
        const double pass_cost = 1000.0 - cost;
        EXPECT_GT(pass_cost, 0.0);
        ASSERT_GE(beats.size(), 2u);
        EXPECT_EQ(beats[beats.size() - 2], 10u);
        EXPECT_EQ(beats.back(), 35u);
    }
}

TEST(TrackBeats, GapLimitsFollowThePeriod) {
    // Gaps from round(P/2) to round(2P): with P = 50 a gap of 24 or 101
    // never joins two beats.
    std::vector<float> y(300, 0.0f);
    y[100] = 5.0f;
    y[124] = 5.0f;
    std::vector<double> period(y.size(), 50.0);
    auto beats = track_beats(y, period, 100.0);
    EXPECT_FALSE(std::find(beats.begin(), beats.end(), 100u) != beats.end() &&
                 std::find(beats.begin(), beats.end(), 124u) != beats.end());
    // A period of 0.6 frames: gaps of exactly 1 (weight 0: gaps cost nothing).
    y.assign(8, 1.0f);
    period.assign(y.size(), 0.6);
    y[7] = 0.0f;
    beats = track_beats(y, period, 0.0);
    EXPECT_EQ(beats, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(TrackBeats, NoPeakGivesNoBeats) {
    // Shorter than the smallest gap: C = y, rising to the last frame.
    std::vector<float> y(25, 0.0f);
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<float>(i);
    const std::vector<double> period(y.size(), 50.0);
    EXPECT_TRUE(track_beats(y, period, 100.0).empty());
    EXPECT_TRUE(track_beats({}, {}, 100.0).empty());
}

TEST(TrackBeats, EqualPredecessorsKeepTheEarliest) {
    // With weight 0 every allowed gap costs nothing, so frames 0 and 2 are
    // equally good predecessors of frame 53.
    std::vector<float> y(60, 0.0f);
    y[0] = 1.0f;
    y[2] = 1.0f;
    y[53] = 3.0f;
    const std::vector<double> period(y.size(), 51.0);
    const auto beats = track_beats(y, period, 0.0);
    ASSERT_GE(beats.size(), 2u);
    EXPECT_EQ(beats.back(), 53u);
    EXPECT_EQ(beats[beats.size() - 2], 0u);
}

TEST(StrongBeats, SevenStrongBeatsGiveNoTempoAndEightDo) {
    for (const std::size_t spikes : {7u, 8u}) {
        const Onsets o = spiky(700, 0.2f, 4.0f, 50, 100, spikes);
        const auto y = normalise_novelty(o.novelty);
        ASSERT_TRUE(y);
        const std::vector<double> period(y->size(), 50.0);
        const auto beats = track_beats(*y, period, 100.0);
        EXPECT_EQ(count_strong(*y, beats), spikes);
        EXPECT_GE(beat_salience(*y, beats), 2.5);
        EXPECT_EQ(estimate_tempo(o, 7.0, 70, 180).bpm.has_value(), spikes == 8) << spikes;
    }
}

TEST(StrongBeats, AFrameIsStrongWhenItOrANeighbourExceedsOne) {
    const std::vector<float> y = {0.0f, 0.0f, 1.5f, 0.0f, 0.0f, 1.0f};
    const std::vector<bool> want = {false, true, true, true, false, false};
    for (std::size_t b = 0; b < y.size(); ++b) EXPECT_EQ(is_strong(y, b), want[b]) << b;
}

TEST(BeatSalience, MeanLocalMaximumOfTheBeatsOverThatOfAllFrames) {
    const std::vector<float> y = {0, 0, 4, 0, 0, 0, 0, 0};
    // Local maxima: 0 4 4 4 0 0 0 0, mean 1.5; beat 2 has 4.
    const std::vector<std::size_t> beats = {2};
    EXPECT_DOUBLE_EQ(beat_salience(y, beats), 4.0 / 1.5);
    EXPECT_DOUBLE_EQ(beat_salience(std::vector<float>(8, 0.0f), beats), 0.0);
}

TEST(RefineBeat, ParabolaThroughTheLargestOfFiveFrames) {
    struct Row {
        std::vector<float> y;
        std::size_t b;
        double want;
    };
    const Row rows[] = {
        {{5, 1, 0, 0, 0}, 2, 0.0},              // maximum at frame 0
        {{0, 0, 1, 2, 2}, 2, 4.0},              // ties go to the later frame, the last one
        {{0, 1, 3, 1, 0}, 2, 2.0},              // symmetric
        {{0, 2, 3, 1, 0}, 2, 2.0 + 0.5 * (2.0 - 1.0) / (2.0 - 6.0 + 1.0)},
        {{0, 1, 1, 1, 0}, 2, 2.5},              // flat top: later frame, pulled back
        {{0, 1, 1, 1, 1, 1}, 1, 3.0},           // flat: c = 0, no offset
    };
    for (const Row& r : rows) EXPECT_DOUBLE_EQ(refine_beat(r.y, r.b), r.want);
}

TEST(LowStrength, MeanOfTheLargestBandZeroValueAroundEachTime) {
    Onsets o;
    o.rate = 100.0;
    o.novelty.assign(100, 0.0f);
    o.bands.assign(100, {0.0f, 0.0f, 0.0f, 0.0f});
    o.bands[10][0] = 3.0f;
    o.bands[54][0] = 1.0f;
    // t = 0.1105 s -> frame 10: frames 8 ... 14 hold 3.
    const std::vector<double> times = {0.1105, 0.5105, 5.0};
    EXPECT_DOUBLE_EQ(low_strength(o, times), (3.0 + 1.0) / 2.0);  // 5 s is off the curve
    EXPECT_DOUBLE_EQ(low_strength(o, std::vector<double>{50.0}), 0.0);
    EXPECT_DOUBLE_EQ(grid_low_strength(o, 0.1105, 0.0, 1.0), 0.0);
}

TEST(DownbeatPhase, ThePhaseWithTheLargestBandChange) {
    // Beats of one second at 10 frames a second; the band values jump at
    // every beat whose number is 2 mod 4.
    Onsets o;
    o.rate = 10.0;
    const std::size_t beats = 16;
    o.novelty.assign(beats * 10, 0.0f);
    o.bands.assign(beats * 10, {0.0f, 0.0f, 0.0f, 0.0f});
    for (std::size_t k = 0; k < beats; ++k)
        for (std::size_t f = k * 10; f < k * 10 + 10; ++f)
            o.bands[f][0] = (k % 4 == 2 || k % 4 == 3) ? 4.0f : 0.0f;
    std::vector<BeatSpan> spans;
    for (std::size_t k = 0; k < beats; ++k)
        spans.push_back({static_cast<std::int64_t>(k), double(k), double(k + 1)});
    const std::vector<float> y(o.novelty.size(), 0.0f);
    // Changes into beat 2 and into beat 0: equal means, ties to the higher.
    EXPECT_EQ(downbeat_phase(o, y, spans), 2);
    // A first strong beat at phase 0 tips the tie.
    std::vector<float> strong = y;
    strong[0] = 2.0f;
    EXPECT_EQ(downbeat_phase(o, strong, spans), 0);
    // Negative beat numbers count by their Euclidean remainder.
    for (BeatSpan& s : spans) s.k -= 8;
    EXPECT_EQ(downbeat_phase(o, y, spans), 2);
}

}  // namespace
}  // namespace ks_analysis
