/*
 * Checks key names, tempo maps and their byte form, waveform bytes, and the cue point chosen from
 * beats and loudness. Tempo maps are built through map_of, which goes through the validating
 * TempoMap::create. The expected bytes come from blob, which spells the layout by hand, so
 * to_bytes and from_bytes are held to a fixed format and not merely to each other. The cue tests
 * feed small synthetic waveforms to both BeatGrid and TempoMap.
 */
#include "core/analysis.hpp"
#include "core/settings/records/ui_settings.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

using namespace ks_core::analysis;

namespace {

// Pass only lists that create accepts, at least two finite and strictly rising times: the check
// records a failure but does not return, so the dereference below still runs.
TempoMap map_of(std::vector<double> beats, std::int64_t first) {
    auto m = TempoMap::create(std::move(beats), first);
    EXPECT_TRUE(m.has_value());
    return *m;
}

// Layout: one version byte, the number of the first beat in 8 bytes, then 8 bytes per beat time.
// Two beats give 1 + 8 + 16 = 25 bytes.
std::vector<std::uint8_t> blob(std::int64_t first, std::vector<double> times,
                               std::uint8_t version = 1) {
    std::vector<std::uint8_t> out{version};
    auto put = [&](std::uint64_t v) {
        // Shifting writes the lowest byte first whatever the byte order of the host.
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(static_cast<std::uint64_t>(first));
    for (double t : times) put(std::bit_cast<std::uint64_t>(t));
    return out;
}

}  // namespace

TEST(KeyName, AllNotationsForEveryKey) {
    struct Row {
        const char* musical;
        const char* camelot;
        const char* openkey;
    };
    // The row position is the key index: 0 to 11 are the major keys upward from C in semitones, 12
    // to 23 the minor keys in the same order. Index 9 is A major and 21 is A minor.
    const Row table[24] = {
        {"C", "8B", "1d"},   {"Db", "3B", "8d"},   {"D", "10B", "3d"},   {"Eb", "5B", "10d"},
        {"E", "12B", "5d"},  {"F", "7B", "12d"},   {"F#", "2B", "7d"},   {"G", "9B", "2d"},
        {"Ab", "4B", "9d"},  {"A", "11B", "4d"},   {"Bb", "6B", "11d"},  {"B", "1B", "6d"},
        {"Cm", "5A", "10m"}, {"C#m", "12A", "5m"}, {"Dm", "7A", "12m"},  {"Ebm", "2A", "7m"},
        {"Em", "9A", "2m"},  {"Fm", "4A", "9m"},   {"F#m", "11A", "4m"}, {"Gm", "6A", "11m"},
        {"G#m", "1A", "6m"}, {"Am", "8A", "1m"},   {"Bbm", "3A", "8m"},  {"Bm", "10A", "3m"},
    };
    for (int k = 0; k < 24; ++k) {
        const auto key = static_cast<std::uint8_t>(k);
        EXPECT_EQ(key_name(key, KeyNotation::Musical), table[k].musical) << k;
        EXPECT_EQ(key_name(key, KeyNotation::Camelot), table[k].camelot) << k;
        EXPECT_EQ(key_name(key, KeyNotation::OpenKey), table[k].openkey) << k;
    }
}

// An index past the table folds to 12 + index % 12, so it stays in the minor half: 24 gives 12
// (Cm), 33 gives 21 (Am) and 255 gives 15 (Ebm).
TEST(KeyName, IndexesAbove23AreMinorKeys) {
    EXPECT_EQ(key_name(24, KeyNotation::Musical), "Cm");
    EXPECT_EQ(key_name(24, KeyNotation::Camelot), "5A");
    EXPECT_EQ(key_name(33, KeyNotation::Musical), "Am");
    EXPECT_EQ(key_name(255, KeyNotation::OpenKey), key_name(12 + 255 % 12, KeyNotation::OpenKey));
}

TEST(TempoMap, CreateRefusesBrokenInvariants) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::vector<double>> refused = {
        {}, {1.0}, {1.0, 1.0}, {2.0, 1.0}, {0.0, nan}, {0.0, inf}, {-inf, 0.0}, {0.0, 1.0, 0.5},
    };
    for (const auto& beats : refused)
        EXPECT_FALSE(TempoMap::create(beats, 0).has_value()) << beats.size();
    // Negative times and a negative first beat number are valid; only count, finiteness and order
    // are restricted.
    EXPECT_TRUE(TempoMap::create({-1.0, 0.0}, -7).has_value());
}

TEST(TempoMap, ConversionsInsideAndOutside) {
    // The beats are numbered 0, 1, 2. Outside them the edge spacing carries on: time 0.0 is 1 s
    // before the first beat at 0.5 s a beat, hence -2, and beat 4 is two beats past 2.0 s, hence
    // 3.0 s.
    const TempoMap m = map_of({1.0, 1.5, 2.0}, 0);
    EXPECT_DOUBLE_EQ(m.beat_at(1.25), 0.5);
    EXPECT_DOUBLE_EQ(m.beat_at(0.0), -2.0);
    EXPECT_DOUBLE_EQ(m.time_at(4.0), 3.0);
    EXPECT_DOUBLE_EQ(m.beat_length_at(10.0), 0.5);
    EXPECT_DOUBLE_EQ(m.bpm(), 120.0);
    // Exactly on the first and last beats.
    EXPECT_DOUBLE_EQ(m.beat_at(1.0), 0.0);
    EXPECT_DOUBLE_EQ(m.time_at(0.0), 1.0);
    EXPECT_DOUBLE_EQ(m.beat_at(2.0), 2.0);
    EXPECT_DOUBLE_EQ(m.time_at(2.0), 2.0);
    // NaN compares false with everything, so it needs its own check that it comes out as NaN and
    // not as some beat or time.
    EXPECT_TRUE(std::isnan(m.beat_at(std::nan(""))));
    EXPECT_TRUE(std::isnan(m.time_at(std::nan(""))));
    EXPECT_TRUE(std::isnan(m.beat_length_at(std::nan(""))));
}

TEST(TempoMap, FollowsTempoChangesAndUsesEdgeSpacing) {
    // Intervals 1, 1, 1, 1, 2, 0.5, 0.5, 0.5, 0.5 with first = 10.
    const TempoMap m = map_of({0, 1, 2, 3, 4, 6, 6.5, 7, 7.5, 8}, 10);
    // Beat 14 is at 4 s and beat 15 at 6 s, so 5 s lies halfway.
    EXPECT_DOUBLE_EQ(m.beat_at(5.0), 14.5);
    EXPECT_DOUBLE_EQ(m.time_at(14.5), 5.0);
    EXPECT_DOUBLE_EQ(m.beat_length_at(5.0), 2.0);
    EXPECT_DOUBLE_EQ(m.beat_length_at(4.0), 2.0);   // a beat time opens its interval
    EXPECT_DOUBLE_EQ(m.beat_length_at(-3.0), 1.0);  // mean of the first four intervals
    EXPECT_DOUBLE_EQ(m.beat_length_at(8.0), 0.5);   // mean of the last four
    // The last beat is number 19 at 8 s; one more second at 0.5 s a beat adds two.
    EXPECT_DOUBLE_EQ(m.beat_at(9.0), 21.0);
    EXPECT_DOUBLE_EQ(m.time_at(7.0), -3.0);
    // Round trip at many points.
    for (double t = -2.0; t < 10.0; t += 0.37) EXPECT_NEAR(m.time_at(m.beat_at(t)), t, 1e-12) << t;
    // Median of sorted intervals: 0.5 x4, 1 x4, 2 -> the middle one is 1.
    EXPECT_DOUBLE_EQ(m.bpm(), 60.0);
}

TEST(TempoMap, BpmOfEvenIntervalCountIsMeanOfMiddleTwo) {
    // The intervals are 0.4 and 0.6 s, whose mean is 0.5 s.
    EXPECT_DOUBLE_EQ(map_of({0.0, 0.4, 1.0}, 0).bpm(), 60.0 / 0.5);
}

// Halving keeps the beats with even numbers and halves those numbers. Beats 1, 2, 3 would leave
// only beat 2, too few for a map, so the map comes back unchanged. With first = -3 the beats -2
// and 0 remain, at 0.5 and 1.5 s, and become -1 and 0.
TEST(TempoMap, Halved) {
    const TempoMap odd = map_of({0.0, 0.5, 1.0}, 1);
    EXPECT_EQ(odd.halved(), odd);
    const TempoMap even = map_of({0.0, 0.5, 1.0}, 2).halved();
    EXPECT_EQ(even.beats(), (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(even.first(), 1);
    const TempoMap neg = map_of({0.0, 0.5, 1.0, 1.5, 2.0}, -3).halved();
    EXPECT_EQ(neg.beats(), (std::vector<double>{0.5, 1.5}));
    EXPECT_EQ(neg.first(), -1);
    // The beat numbered 2k keeps its time as beat k.
    EXPECT_DOUBLE_EQ(neg.time_at(-1.0), map_of({0.0, 0.5, 1.0, 1.5, 2.0}, -3).time_at(-2.0));
}

TEST(TempoMap, DoubledAndShifted) {
    // Doubling adds the midpoint of each interval and doubles the first number, so every old beat
    // k keeps its time as beat 2k.
    const TempoMap d = map_of({0.0, 1.0, 3.0}, 5).doubled();
    EXPECT_EQ(d.beats(), (std::vector<double>{0.0, 0.5, 1.0, 2.0, 3.0}));
    EXPECT_EQ(d.first(), 10);
    const TempoMap s = map_of({0.0, 1.0}, 5).shifted(7);
    // Shifting subtracts its argument from the first number, 5 - 7 = -2, and leaves the times
    // alone.
    EXPECT_EQ(s.first(), -2);
    EXPECT_EQ(s.beats(), (std::vector<double>{0.0, 1.0}));
    // Beats one rounding step apart cannot be doubled.
    const TempoMap tight = map_of({1.0, std::nextafter(1.0, 2.0)}, 0);
    // The midpoint would round to one of its two neighbours and break the strictly rising order,
    // so the same map is returned.
    EXPECT_EQ(tight.doubled(), tight);
}

TEST(TempoMapBytes, RoundTrip) {
    const TempoMap m = map_of({-0.25, 0.5, 1.125, 99.0}, -123456789012345);
    const auto bytes = m.to_bytes();
    ASSERT_EQ(bytes.size(), 9u + 8 * 4);
    EXPECT_EQ(bytes, blob(-123456789012345, {-0.25, 0.5, 1.125, 99.0}));
    const auto back = TempoMap::from_bytes(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, m);
}

// Reading bytes enforces the rules of create as well as the version and the length. The one-beat
// case has a well-formed length, 17 bytes, and fails only on its beat count.
TEST(TempoMapBytes, Refusals) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A valid length is 1 more than a multiple of 8. This one grows from 25 to 26 bytes, and the
    // cut one shrinks from 33 to 32.
    auto with_extra = blob(0, {0.0, 1.0});
    with_extra.push_back(0);
    auto cut = blob(0, {0.0, 1.0, 2.0});
    cut.pop_back();
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
        {"empty", {}},
        {"one beat", blob(0, {1.0})},
        {"version 2", blob(0, {0.0, 1.0}, 2)},
        {"version 0", blob(0, {0.0, 1.0}, 0)},
        {"NaN time", blob(0, {0.0, nan})},
        {"infinite time", blob(0, {-inf, 1.0})},
        {"equal times", blob(0, {1.0, 1.0})},
        {"decreasing times", blob(0, {1.0, 2.0, 1.5})},
        {"length not 1 mod 8", with_extra},
        {"truncated", cut},
    };
    for (const auto& [what, bytes] : cases)
        EXPECT_FALSE(TempoMap::from_bytes(bytes).has_value()) << what;
    // The first beat number has no lower limit short of the type's own.
    const auto ok =
        TempoMap::from_bytes(blob(std::numeric_limits<std::int64_t>::min(), {0.0, 1.0}));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->first(), std::numeric_limits<std::int64_t>::min());
}

TEST(WaveformBytes, Layout) {
    Waveform w{150.0, {{1, 2, 3}, {250, 0, 7}}};
    const auto bytes = w.to_bytes();
    // The resolution takes 8 bytes, lowest first, and each column 3. There is no version byte or
    // column count, so the count follows from the length.
    ASSERT_EQ(bytes.size(), 8u + 6);
    std::uint64_t res = 0;
    for (int i = 0; i < 8; ++i) res |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    EXPECT_EQ(std::bit_cast<double>(res), 150.0);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 8, bytes.end()),
              (std::vector<std::uint8_t>{1, 2, 3, 250, 0, 7}));
    EXPECT_EQ(Waveform{}.to_bytes().size(), 8u);
}

namespace {
// A waveform at 10 columns per second: silent, then one column at `level`
// at index `loud_at`, then the peak at the end.
Waveform waveform(std::uint8_t peak, std::size_t loud_at, std::uint8_t level,
                  double resolution = 10.0) {
    // Forty columns at the default resolution last 4 s, which puts the peak column, index 39, at
    // 3.9 s.
    Waveform w{resolution, std::vector<std::array<std::uint8_t, 3>>(40, {0, 0, 0})};
    // The level and the peak go into different entries of their columns, so loudness cannot be
    // read from a single fixed entry.
    w.columns[loud_at] = {0, level, 0};
    w.columns.back() = {0, 0, peak};
    return w;
}
}  // namespace

TEST(CuePoint, FallsBackToFirstBeatAtOrAfterZero) {
    const BeatGrid grid{0.3, 0.5};  // beats at ... -0.2, 0.3, 0.8
    const TempoMap map = map_of({0.3, 0.8, 1.3}, 0);
    const Waveform quiet = waveform(7, 5, 7);
    const Waveform no_resolution = waveform(100, 5, 100, 0.0);
    const Waveform empty{10.0, {}};
    for (const Waveform* w :
         {static_cast<const Waveform*>(nullptr), &quiet, &no_resolution, &empty}) {
        EXPECT_DOUBLE_EQ(grid.cue_point(w), 0.3);
        EXPECT_DOUBLE_EQ(map.cue_point(w), 0.3);
    }
    // A beat exactly at zero is the first one; the fallback is not raised to 0.
    EXPECT_DOUBLE_EQ(BeatGrid({-1.0, 0.5}).cue_point(nullptr), 0.0);
    // A beat this close below zero still counts as being at zero. Without that tolerance the
    // answer would be the next beat, near 1.0.
    EXPECT_NEAR(BeatGrid({-1e-10, 1.0}).cue_point(nullptr), -1e-10, 1e-20);
}

TEST(CuePoint, ThresholdFollowsThePeak) {
    // Beats and columns are both 0.1 s apart, so snapping does not move the result and it shows
    // which column was found: index 12 is 1.2 s.
    const BeatGrid grid{0.0, 0.1};  // every column is a beat
    struct Case {
        std::uint8_t peak, level;
        double expected;
    };
    // Peak 20: threshold 4; peak 100: threshold 18; otherwise the peak
    // column at 3.9 s is the first loud one.
    for (const Case& c :
         {Case{20, 4, 1.2}, Case{20, 3, 3.9}, Case{100, 18, 1.2}, Case{100, 17, 3.9}}) {
        const Waveform w = waveform(c.peak, 12, c.level);
        // The braces widen the bytes to int, which a stream would otherwise print as characters.
        EXPECT_NEAR(grid.cue_point(&w), c.expected, 1e-12) << int{c.peak} << " " << int{c.level};
    }
}

TEST(CuePoint, SnapsToTheNearestBeat) {
    const Waveform w = waveform(100, 12, 100);  // loud from 1.2 s
    // The neighbouring beats are 1.05 and 1.55 s; 1.2 s is nearer to the first.
    EXPECT_DOUBLE_EQ(BeatGrid({0.05, 0.5}).cue_point(&w), 1.05);
    // Tempo map: beats at 0, 1, 1.5, 2; 1.2 s is beat 1.4, rounded to 1.
    EXPECT_DOUBLE_EQ(map_of({0.0, 1.0, 1.5, 2.0}, 0).cue_point(&w), 1.0);
    // Snapped time a hair below zero (within 1e-9) is raised to 0.
    const Waveform at_start = waveform(100, 0, 100);
    EXPECT_EQ(BeatGrid({-5e-10, 1.0}).cue_point(&at_start), 0.0);
    // Snapped well below zero: the first beat at or after zero instead.
    EXPECT_DOUBLE_EQ(BeatGrid({0.8, 1.0}).cue_point(&at_start), 0.8);
}
