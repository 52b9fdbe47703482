// Global tempo and beat tracking: the rules and numbers of each stage.

#include "analysis/tempo.hpp"
#include "analysis/tempo_stages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

TEST(GlobalLag, ALagOfOneAndAHalfBeatsGivesWayToTheOctavePairAroundIt) {
    // The prior picks lag 60; the lags two thirds (40) and four thirds (80)
    // of it, an octave apart, both have a little more support (1.03 against
    // 1.0, too little for one ratio alone): the beat is one of them, the one
    // the prior favours.
    SearchRange range;
    range.minlag = 30;
    range.maxlag = 100;
    std::vector<double> acf(4 * range.maxlag + 3, 0.0);
    acf[60] = 1.0;
    acf[40] = 0.35;
    acf[80] = 0.35;
    acf[160] = 0.33;
    acf[320] = 0.35;
    struct Case {
        double centre;
        double support_at_320;
        double lag;
    };
    for (const Case c : {Case{128.0, 0.35, 40.0}, Case{100.0, 0.35, 80.0},
                         // Only two thirds of it supported: the lag stays.
                         Case{128.0, 0.0, 60.0}}) {
        range.centre = c.centre;
        acf[320] = c.support_at_320;
        const auto lag = global_lag(acf, range, 100.0);
        ASSERT_TRUE(lag);
        EXPECT_DOUBLE_EQ(*lag, c.lag) << c.centre << " " << c.support_at_320;
    }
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

TEST(GlobalLag, ARatioIsNotTakenOutOfTheRangeAskedFor) {
    // As above: lag 40 (150 BPM) has more support than the prior's lag 60
    // (100 BPM). Asked for 70-140, 100 BPM lies inside and 150 outside:
    // folded back it would fall between the beats, so it is refused.
    SearchRange range;
    range.centre = 100.0;
    range.minlag = 30;
    range.maxlag = 100;
    std::vector<double> acf(4 * range.maxlag + 3, 0.0);
    acf[60] = 1.0;
    acf[40] = 0.3;
    acf[80] = 0.3;
    acf[160] = 0.5;
    range.asked_lo = 70.0;
    range.asked_hi = 140.0;
    EXPECT_DOUBLE_EQ(*global_lag(acf, range, 100.0), 60.0);
    range.asked_hi = 180.0;
    EXPECT_DOUBLE_EQ(*global_lag(acf, range, 100.0), 40.0);
    // A tempo already outside the range may still move.
    range.asked_lo = 110.0;
    range.asked_hi = 140.0;
    EXPECT_DOUBLE_EQ(*global_lag(acf, range, 100.0), 40.0);
    // search_range records what was asked.
    const SearchRange r = search_range(90.0, 140.0, 100.0);
    EXPECT_EQ(r.asked_lo, 90.0);
    EXPECT_EQ(r.asked_hi, 140.0);
}

// Onsets of `seconds` at 100 frames a second whose four bands hold `floor`.
Onsets quiet(double seconds, float floor = -12.0f) {
    Onsets o;
    o.rate = 100.0;
    const auto n = static_cast<std::size_t>(seconds * 100.0);
    o.novelty.assign(n, 0.0f);
    o.bands.assign(n, {floor, floor, floor, floor});
    return o;
}

// A kick at `t`: band 0 at `level` for three frames, back to the floor
// within six; a held note: band 0 at `level` for `frames` frames.
void kick_at(Onsets& o, double t, float level) {
    const auto f = static_cast<std::size_t>(std::lround((t - 0.0105) * 100.0));
    for (std::size_t i = 0; i < 3 && f + i < o.bands.size(); ++i)
        o.bands[f + i][0] = level - 2.0f * i;
}
void note_at(Onsets& o, double t, float level, std::size_t frames) {
    const auto f = static_cast<std::size_t>(std::lround((t - 0.0105) * 100.0));
    for (std::size_t i = 0; i < frames && f + i < o.bands.size(); ++i) o.bands[f + i][0] = level;
}

TEST(LowEvidence, AKickOutweighsAHeldBassNoteAsLoud) {
    Onsets o = quiet(4.0);
    kick_at(o, 1.0105, -4.0f);
    note_at(o, 2.0105, -4.0f, 30);
    const std::vector<double> kick{1.0105}, note{2.0105};
    // The same level in the low band...
    EXPECT_DOUBLE_EQ(low_strength(o, kick), low_strength(o, note));
    // ...but only the kick falls away again: its rise counts as well.
    EXPECT_NEAR(low_evidence(o, kick) - low_evidence(o, note), 8.0, 1e-6);
    EXPECT_NEAR(low_evidence(o, note), -4.0, 1e-6);
    // Off the curve nothing counts.
    EXPECT_DOUBLE_EQ(low_evidence(o, std::vector<double>{50.0}), 0.0);
    // A grid whose every beat holds a kick against one between them.
    Onsets beats = quiet(20.0);
    for (double t = 0.5105; t < 19.0; t += 0.5) {
        kick_at(beats, t, -4.0f);
        note_at(beats, t + 0.25, -3.5f, 20);
    }
    EXPECT_GT(grid_low_evidence(beats, 0.5105, 0.5, 20.0),
              grid_low_evidence(beats, 0.7605, 0.5, 20.0) + 0.25);
    EXPECT_LT(grid_low_strength(beats, 0.5105, 0.5, 20.0),
              grid_low_strength(beats, 0.7605, 0.5, 20.0));
}

// Beats of `period` seconds from `first` on, numbered from 0.
std::vector<BeatSpan> spans(double first, double period, std::size_t count) {
    std::vector<BeatSpan> out;
    for (std::size_t k = 0; k < count; ++k)
        out.push_back({static_cast<std::int64_t>(k), first + k * period, first + (k + 1) * period});
    return out;
}

// Chroma frames of a track of `seconds` whose chord changes at every
// `bar` seconds from `from` on (two chords in turn).
std::vector<std::array<float, 12>> chords(double seconds, double from, double bar, double step) {
    std::vector<std::array<float, 12>> frames;
    for (std::size_t j = 0; (j + 1) * step < seconds; ++j) {
        const double t = (j + 1) * step;
        const auto which = static_cast<long>(std::floor((t - from) / bar));
        std::array<float, 12> f{};
        if (which % 2 == 0)
            f[0] = f[4] = f[7] = 1.0f / 3.0f;  // C E G
        else
            f[5] = f[9] = f[0] = 1.0f / 3.0f;  // F A C
        frames.push_back(f);
    }
    return frames;
}

TEST(BarPhase, TheLowBandAndTheChordChangesTellWhereTheBarsStart) {
    const double p = 0.5;
    const std::vector<BeatSpan> beats = spans(0.0105, p, 64);
    // The low band is loudest on every beat numbered 1 mod 4.
    Onsets low = quiet(33.0);
    for (const BeatSpan& b : beats) note_at(low, b.start, b.k % 4 == 1 ? -3.0f : -6.0f, 40);
    BarPhase bars = bar_phase(low, {}, beats);
    EXPECT_TRUE(bars.evident);
    EXPECT_EQ(bars.beats, 4);
    EXPECT_EQ(bars.phase, 1);
    // Chords changing every four beats from beat 3 on, the low band flat.
    const auto frames = chords(33.0, 3 * p + 0.0105, 4 * p, 0.1);
    bars = bar_phase(quiet(33.0), ChromaFrames{frames, 0.1}, beats);
    EXPECT_EQ(bars.beats, 4);
    EXPECT_EQ(bars.phase, 3);
    // A waltz: the chords change every three beats from beat 2 on.
    const auto waltz = chords(33.0, 2 * p + 0.0105, 3 * p, 0.1);
    bars = bar_phase(quiet(33.0), ChromaFrames{waltz, 0.1}, beats);
    EXPECT_EQ(bars.beats, 3);
    EXPECT_EQ(bars.phase, 2);
    // Nothing tells the phases apart.
    EXPECT_FALSE(bar_phase(quiet(33.0), {}, beats).evident);
    // The first bar of a sequence from a number on.
    EXPECT_EQ(first_bar_beat(BarPhase{4, 1, true}, 0), 1);
    EXPECT_EQ(first_bar_beat(BarPhase{4, 1, true}, 2), 5);
    EXPECT_EQ(first_bar_beat(BarPhase{3, 2, true}, -7), -7);
    EXPECT_EQ(first_bar_beat(BarPhase{3, 0, true}, -7), -6);
}

TEST(BarPhase, AChordChangeOnOneBeatOfFourOutweighsTheLowBand) {
    const double p = 0.5;
    const std::vector<BeatSpan> beats = spans(0.0105, p, 64);
    // The low band far louder on the beats numbered 1 mod 4 (a deep snare)
    // than anywhere else...
    Onsets low = quiet(33.0);
    for (const BeatSpan& b : beats) note_at(low, b.start, b.k % 4 == 1 ? -3.0f : -12.0f, 40);
    EXPECT_EQ(bar_phase(low, {}, beats).phase, 1);
    // ...but the chords change only on the beats numbered 3 mod 4: there
    // the bars start.
    const auto frames = chords(33.0, 3 * p + 0.0105, 4 * p, 0.1);
    BarPhase bars = bar_phase(low, ChromaFrames{frames, 0.1}, beats);
    EXPECT_EQ(bars.beats, 4);
    EXPECT_EQ(bars.phase, 3);
    // Chords changing every two beats (on 1 and 3) single out no beat: the
    // low band decides.
    const auto halves = chords(33.0, 1 * p + 0.0105, 2 * p, 0.1);
    bars = bar_phase(low, ChromaFrames{halves, 0.1}, beats);
    EXPECT_EQ(bars.beats, 4);
    EXPECT_EQ(bars.phase, 1);
}

TEST(BarsOffTheBeat, AGridAtHalfTheTempoOnTheBackBeats) {
    // Beats of 0.35 s (171 BPM); a kick and a chord change on every fourth.
    const double p = 60.0 / 171.43;
    Onsets o = quiet(40.0);
    for (double t = 0.0105; t < 39.0; t += 4 * p) kick_at(o, t, -3.0f);
    const auto frames = chords(40.0, 0.0105, 4 * p, 0.1);
    const ChromaFrames chroma{frames, 0.1};
    // A grid at half the tempo on beats 2 and 4: the bars start between.
    const OffBeatBars back = bars_off_the_beat(o, chroma, 0.0105 + p, 2 * p, 40.0);
    EXPECT_GT(back.half, 0.5);
    // On beats 1 and 3 they start on its beats.
    const OffBeatBars on = bars_off_the_beat(o, chroma, 0.0105, 2 * p, 40.0);
    EXPECT_LT(on.half, 0.0);
    EXPECT_LT(on.third, 0.0);
    EXPECT_LT(on.two_thirds, 0.0);
    // A grid two thirds of a beat late has its bars a third of a beat on.
    const OffBeatBars swung = bars_off_the_beat(o, chroma, 0.0105 + 2 * p / 3, p, 40.0);
    EXPECT_GT(swung.third, 0.5);
    EXPECT_GT(swung.third, swung.two_thirds);
}

// A hat at `t`: band 3 at `level` for two frames, back to the floor after.
void hat_at(Onsets& o, double t, float level) {
    const auto f = static_cast<std::size_t>(std::lround((t - 0.0105) * 100.0));
    for (std::size_t i = 0; i < 2 && f + i < o.bands.size(); ++i) o.bands[f + i][3] = level;
}

TEST(EighthNotes, ASlowBackbeatTrackedTwiceAsFastHasItsHatsOnTheBeatsAndItsKickEveryFourth) {
    struct Row {
        const char* what;
        bool hats_between;  // hats half way between the grid's beats too
        int kick_every;     // a kick on every n-th beat of the grid
        double seconds;
        bool eighths;
    };
    const Row rows[] = {
        {"a slow backbeat at 75 tracked at 150", false, 4, 40.0, true},
        {"half-time at 150: the hats play its eighths", true, 4, 40.0, false},
        {"rock at 150: a kick every second beat", false, 2, 40.0, false},
        {"punk at 150: a kick on every beat", false, 1, 40.0, false},
        {"too short to tell (30 beats)", false, 4, 12.0, false},
    };
    const double p = 0.4;
    for (const Row& r : rows) {
        Onsets o = quiet(r.seconds + 1.0);
        for (int k = 0; 0.0105 + k * p < r.seconds; ++k) {
            const double t = 0.0105 + k * p;
            hat_at(o, t, -3.0f);
            if (r.hats_between) hat_at(o, t + p / 2.0, -3.0f);
            if (k % r.kick_every == 0) kick_at(o, t, -2.0f);
        }
        EXPECT_EQ(beats_are_eighths(o, 0.0105, p, r.seconds), r.eighths) << r.what;
    }
}

TEST(EighthNotes, AGridOnASlowSongsEighthNotesIsReadAtHalfItsTempoOnItsKicks) {
    // Beats tracked every 0.4 s (150 BPM); the hats on each, the kick on
    // every fourth from the second on: the music's beat is every second one,
    // those with the kick.
    const double p = 0.4;
    std::vector<double> times;
    Onsets o = quiet(41.0);
    for (int k = 0; 0.0105 + k * p < 40.0; ++k) {
        const double t = 0.0105 + k * p;
        times.push_back(t);
        hat_at(o, t, -3.0f);
        if (k % 4 == 1) kick_at(o, t, -2.0f);
    }
    auto fit = fit_grid(times, times.size(), p);
    ASSERT_TRUE(fit);
    const std::vector<float> y(o.novelty.size(), 0.0f);
    const TempoEstimate slow = finish_grid(*fit, {&o, y, 40.0, 70.0, 180.0, nullptr});
    ASSERT_TRUE(slow.grid);
    EXPECT_NEAR(*slow.bpm, 75.0, 1e-6);
    EXPECT_NEAR(std::remainder(slow.grid->anchor - (0.0105 + p), 2.0 * p), 0.0, 1e-6);
    // Asked for 140-180, half the tempo is out of range: it stays.
    const TempoEstimate fast = finish_grid(*fit, {&o, y, 40.0, 140.0, 180.0, nullptr});
    ASSERT_TRUE(fast.bpm);
    EXPECT_NEAR(*fast.bpm, 150.0, 1e-6);
}

TEST(GridFinish, KicksOnTheAndsLeaveAFinishedGridOnItsBeats) {
    // A breakbeat: one kick on the first beat of each bar and three on the
    // "and"s after it, a little softer. The low band is louder half a beat
    // after the beats on average, but the bars start on a beat.
    const double p = 0.5;
    std::vector<double> times;
    Onsets o = quiet(41.0);
    for (int k = 0; 0.0105 + k * p < 40.0; ++k) {
        const double t = 0.0105 + k * p;
        times.push_back(t);
        if (k % 4 == 0) kick_at(o, t, -2.8f);
        if (k % 4 != 3) kick_at(o, t + p / 2.0, -3.0f);
    }
    auto fit = fit_grid(times, times.size(), p);
    ASSERT_TRUE(fit);
    const std::vector<float> y(o.novelty.size(), 0.0f);
    const FinishInput in{&o, y, 40.0, 70.0, 180.0, nullptr};
    const TempoEstimate finished = finish_grid(*fit, in);
    ASSERT_TRUE(finished.grid);
    EXPECT_NEAR(std::remainder(finished.grid->anchor - 0.0105, p), 0.0, 1e-6);
    // The half-beat check on its own still follows the low band.
    EXPECT_NEAR(std::abs(std::remainder(snap_and_fold(*fit, in).anchor - 0.0105, p)), p / 2.0,
                1e-6);
}

TEST(BarsOffTheBeat, TheBeatsOfAMapTrackedBetweenTheKicks) {
    // Beats that slow from 0.45 to 0.55 s; a kick and a chord change half
    // way between the beats numbered 3 mod 4 and the next.
    std::vector<BeatSpan> beats;
    double t = 0.0105;
    for (std::int64_t k = 0; k < 80; ++k) {
        const double length = 0.45 + 0.1 * static_cast<double>(k) / 80.0;
        beats.push_back({k, t, t + length});
        t += length;
    }
    Onsets o = quiet(t + 1.0);
    std::vector<double> bars;
    for (const BeatSpan& b : beats)
        if (b.k % 4 == 3) {
            const double between = (b.start + b.end) / 2.0;
            kick_at(o, between, -3.0f);
            bars.push_back(between);
        }
    std::vector<std::array<float, 12>> frames;
    for (std::size_t j = 0; (j + 1) * 0.1 < t + 1.0; ++j) {
        const double at = (j + 1) * 0.1;
        const auto which = std::upper_bound(bars.begin(), bars.end(), at) - bars.begin();
        std::array<float, 12> f{};
        if (which % 2 == 0)
            f[0] = f[4] = f[7] = 1.0f / 3.0f;
        else
            f[5] = f[9] = f[0] = 1.0f / 3.0f;
        frames.push_back(f);
    }
    const ChromaFrames chroma{frames, 0.1};
    EXPECT_GT(bars_off_the_beats(o, chroma, beats, t + 1.0), OFF_BEAT_MARGIN);
    // Beats on the kicks (the half beats of these) have their bars on them.
    std::vector<BeatSpan> on;
    for (std::size_t i = 0; i + 1 < beats.size(); ++i) {
        const double a = (beats[i].start + beats[i].end) / 2.0;
        const double b = (beats[i + 1].start + beats[i + 1].end) / 2.0;
        on.push_back({beats[i].k, a, b});
    }
    EXPECT_LT(bars_off_the_beats(o, chroma, on, t + 1.0), 0.0);
}

}  // namespace
}  // namespace ks_analysis
