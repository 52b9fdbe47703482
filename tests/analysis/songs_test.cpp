// The analysis of rendered songs whose beats, bars and keys are known from
// their scores: the tempo, whether the grid lies on the beats (not between
// them) and whether its bars start where the music's bars start.

#include "analysis/songs.hpp"
#include "analysis/analysis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>

namespace ks_analysis {
namespace {

namespace songs = ks_test::songs;

const std::atomic<bool> KEEP_GOING{false};

using songs::judge;
using songs::ON_BEAT;
using songs::Verdict;

struct Outcome {
    songs::Song song;
    bool analysed = false;
    std::optional<Analysis> analysis;
    std::string error;
    Verdict verdict;
};

class SongSet : public ::testing::Test {
  protected:
    // Every test runs in a program of its own, so a song is rendered and
    // analysed only when a test asks for it: a test of one song does not
    // wait for the whole set.
    static void SetUpTestSuite() {
        outcomes_ = new std::vector<Outcome>();
        for (songs::Song& song : songs::all_songs())
            outcomes_->push_back(Outcome{std::move(song), false, std::nullopt, {}, {}});
    }
    static void TearDownTestSuite() {
        delete outcomes_;
        outcomes_ = nullptr;
    }
    static const Outcome& analysed(Outcome& o) {
        if (o.analysed) return o;
        o.analysed = true;
        const auto wav = songs::render(o.song);
        if (!wav) {
            o.error = wav.error();
        } else if (auto result = analyze(*wav, KEEP_GOING, o.song.lo, o.song.hi)) {
            o.analysis = std::move(*result);
            o.verdict = judge(o.song, *o.analysis);
        } else {
            o.error = result.error().display();
        }
        return o;
    }
    static const Outcome& song(const std::string& name) {
        for (Outcome& o : *outcomes_)
            if (o.song.name == name) return analysed(o);
        throw std::runtime_error("no song " + name);
    }
    static const std::vector<Outcome>& every_song() {
        for (Outcome& o : *outcomes_) analysed(o);
        return *outcomes_;
    }
    static std::vector<Outcome>* outcomes_;
};
std::vector<Outcome>* SongSet::outcomes_ = nullptr;

std::string describe(const Outcome& o) {
    if (!o.analysis) return o.song.name + ": " + o.error;
    const Analysis& a = *o.analysis;
    char line[400];
    std::snprintf(
        line, sizeof line,
        "%-14s %6.2f -> %-7s %-22s key %2d/%2d  tempo %s beat %s bar %s (first bar %.3f, %+.3f)",
        o.song.name.c_str(), o.song.bpm,
        a.values.bpm ? std::to_string(*a.values.bpm).substr(0, 7).c_str() : "-",
        a.values.grid ? ("grid " + std::to_string(a.values.grid->anchor).substr(0, 6) + " / " +
                         std::to_string(a.values.grid->period).substr(0, 6))
                            .c_str()
        : a.tempo_map ? ("map of " + std::to_string(a.tempo_map->beats().size())).c_str()
                      : "none",
        a.values.key ? *a.values.key : -1, o.song.key, o.verdict.tempo ? "ok" : "--",
        o.verdict.on_beat ? "ok" : "--", o.verdict.downbeat ? "ok" : "--", o.verdict.first_bar,
        o.verdict.first_bar_error);
    return line;
}

// The distance from `t` to the nearest of `times`.
double off(const std::vector<double>& times, double t) {
    return songs::nearest(times, t);
}

TEST_F(SongSet, HouseWithOpenHatsAndABassOnTheOffBeatsHasItsGridOnTheKicks) {
    // The first kick at 0.000 s, 128 BPM: the anchor is that kick, not the
    // open hat half a beat later.
    const Outcome& o = song("house128");
    ASSERT_TRUE(o.analysis && o.analysis->values.grid) << describe(o);
    const BeatGrid g = *o.analysis->values.grid;
    EXPECT_NEAR(g.period, 60.0 / 128.0, 1e-6);
    EXPECT_NEAR(g.anchor, 0.0, ON_BEAT) << describe(o);
}

TEST_F(SongSet, ABreakbeatStartingAtTwoSecondsHasItsBarsFromTwoSeconds) {
    const Outcome& o = song("breakbeat132");
    ASSERT_TRUE(o.analysis && o.analysis->values.grid) << describe(o);
    const BeatGrid g = *o.analysis->values.grid;
    EXPECT_NEAR(60.0 / g.period, 132.0, 0.05);
    // Every grid line inside the music on a beat, and a bar line at 2.0 s.
    EXPECT_TRUE(o.verdict.on_beat) << describe(o);
    EXPECT_NEAR(std::remainder(2.0 - g.anchor, 4.0 * g.period), 0.0, ON_BEAT) << describe(o);
}

TEST_F(SongSet, ATempoMapFollowsAStepFrom128To100) {
    const Outcome& o = song("change128_100");
    ASSERT_TRUE(o.analysis && o.analysis->tempo_map) << describe(o);
    const TempoMap& map = *o.analysis->tempo_map;
    // Every beat of the music within the map has a map beat on it, before
    // and after the change at 37.8 s.
    std::size_t missed = 0, counted = 0;
    for (const double b : o.song.beats()) {
        if (b < map.beats().front() || b > map.beats().back()) continue;
        ++counted;
        if (off(map.beats(), b) > ON_BEAT) ++missed;
    }
    EXPECT_GT(counted, 120u);
    EXPECT_LE(missed, 1u) << describe(o);
    // The tempo over four beats stays between the two tempos (the range
    // the tempo column shows).
    const auto& t = map.beats();
    double lowest = 1e9, highest = 0.0;
    for (std::size_t i = 4; i < t.size(); ++i) {
        const double bpm = 240.0 / (t[i] - t[i - 4]);
        lowest = std::min(lowest, bpm);
        highest = std::max(highest, bpm);
    }
    EXPECT_NEAR(lowest, 100.0, 0.5);
    EXPECT_NEAR(highest, 128.0, 0.5);
    EXPECT_TRUE(o.verdict.downbeat) << describe(o);
}

TEST_F(SongSet, AWaltzAt93AndAHalfIsNotReadAsItsDottedEighths) {
    const Outcome& o = song("waltz93");
    ASSERT_TRUE(o.analysis && o.analysis->values.bpm) << describe(o);
    EXPECT_NEAR(*o.analysis->values.bpm, 93.5, 0.1) << describe(o);
    ASSERT_TRUE(o.analysis->values.grid);
    // Its anchor is the first beat of a bar of three.
    EXPECT_TRUE(o.verdict.downbeat) << describe(o);
}

TEST_F(SongSet, DrumAndBassReadAtHalfItsTempoKeepsTheBeatsThatStartTheBars) {
    // In the default range 174 BPM may be read as 87: the grid's lines then
    // fall on the first and third beats (the kick), not on the snare.
    const Outcome& o = song("dnb174");
    ASSERT_TRUE(o.analysis && o.analysis->values.grid) << describe(o);
    EXPECT_TRUE(o.verdict.on_beat) << describe(o);
    EXPECT_TRUE(o.verdict.downbeat) << describe(o);
}

TEST_F(SongSet, TheGridsLieOnTheBeatsAndTheirBarsOnTheBars) {
    std::size_t tempo = 0, on_beat = 0, downbeat = 0, key = 0;
    for (const Outcome& o : every_song()) {
        std::printf("%s\n", describe(o).c_str());
        ASSERT_TRUE(o.analysis) << describe(o);
        tempo += o.verdict.tempo;
        on_beat += o.verdict.on_beat;
        downbeat += o.verdict.downbeat;
        key += o.verdict.key;
    }
    std::printf("tempo %zu, on the beat %zu, first bar %zu, key %zu of %zu\n", tempo, on_beat,
                downbeat, key, every_song().size());
    EXPECT_GE(downbeat, 20u);
    EXPECT_GE(on_beat, 22u);
    EXPECT_GE(tempo, 20u);
}

}  // namespace
}  // namespace ks_analysis

namespace ks_analysis {
namespace {

namespace songs = ks_test::songs;

songs::Song shifted(songs::Song s, double by) {
    for (auto& n : s.notes) n.start += by, n.end += by;
    for (auto& b : s.time.beats) b += by;
    s.name += "+shift";
    return s;
}

// Only the drums, or everything but the drums and the bass.
songs::Song part_of(songs::Song s, bool drums) {
    std::vector<songs::Note> kept;
    for (const auto& n : s.notes) {
        const bool drum = n.channel == 9;
        const bool bass = n.channel == 0;
        if (drums ? (drum || bass) : !drum) kept.push_back(n);
    }
    s.notes = std::move(kept);
    s.name += drums ? "-drums+bass" : "-nodrums";
    return s;
}

// Every song of the set moved 0.77 s later, without its drums, and with its
// drums and bass alone (72 renders): a wider look at the first downbeats
// than the set itself, run by hand (--gtest_also_run_disabled_tests) as
// rendering them takes a few minutes the first time.
TEST(SongVariants, DISABLED_TheFirstBarsOfEveryVariant) {
    const std::atomic<bool> keep_going{false};
    std::size_t all = 0, bars = 0;
    for (const songs::Song& song : songs::all_songs()) {
        for (const songs::Song& s : {shifted(song, 0.77), part_of(song, false), part_of(song, true)}) {
            if (s.notes.empty()) continue;
            const auto wav = songs::render(s);
            ASSERT_TRUE(wav) << wav.error();
            const auto result = analyze(*wav, keep_going, s.lo, s.hi);
            ASSERT_TRUE(result) << s.name;
            const songs::Verdict v = songs::judge(s, *result);
            ++all;
            bars += v.downbeat;
            std::printf("%-26s tempo %s beat %s bar %s\n", s.name.c_str(), v.tempo ? "ok" : "--",
                        v.on_beat ? "ok" : "--", v.downbeat ? "ok" : "--");
        }
    }
    std::printf("first bar right on %zu of %zu\n", bars, all);
    EXPECT_GE(bars * 10, all * 8);
}

}  // namespace
}  // namespace ks_analysis
