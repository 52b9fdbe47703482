// The analysis of rendered songs whose beats, bars and keys are known from
// their scores: the tempo, whether the grid lies on the beats (not between
// them) and whether its bars start where the music's bars start.

#include "analysis/songs.hpp"
#include "analysis/analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <thread>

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

// Renders and analyses a song once; the error is fluidsynth's or the
// analysis's.
void analyse(Outcome& o) {
    if (o.analysed) return;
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
}

// Every song of a set rendered and analysed, three at a time.
std::vector<Outcome> analyse_all(std::vector<songs::Song> set) {
    std::vector<Outcome> out;
    for (songs::Song& song : set)
        out.push_back(Outcome{std::move(song), false, std::nullopt, {}, {}});
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i)
        workers.emplace_back([&] {
            for (std::size_t j; (j = next++) < out.size();) analyse(out[j]);
        });
    for (std::thread& t : workers) t.join();
    return out;
}

// The songs of a set, each rendered and analysed only when a test asks for
// it: every test runs in a program of its own, so a test of one song does
// not wait for the whole set.
class LazySet {
  public:
    explicit LazySet(std::vector<songs::Song> set) {
        for (songs::Song& song : set)
            outcomes_.push_back(Outcome{std::move(song), false, std::nullopt, {}, {}});
    }
    const Outcome& song(const std::string& name) {
        for (Outcome& o : outcomes_)
            if (o.song.name == name) {
                analyse(o);
                return o;
            }
        throw std::runtime_error("no song " + name);
    }
    // Every song, or those named, analysed three at a time.
    const std::vector<Outcome>& every_song(const std::vector<std::string>& only = {}) {
        const auto wanted = [&](const Outcome& o) {
            return only.empty() || std::find(only.begin(), only.end(), o.song.name) != only.end();
        };
        std::vector<songs::Song> rest;
        for (const Outcome& o : outcomes_)
            if (!o.analysed && wanted(o)) rest.push_back(o.song);
        std::vector<Outcome> done = analyse_all(std::move(rest));
        for (Outcome& o : outcomes_)
            if (!o.analysed)
                for (Outcome& d : done)
                    if (d.song.name == o.song.name) o = std::move(d);
        return outcomes_;
    }

  private:
    std::vector<Outcome> outcomes_;
};

// A suite over one set of songs, made when the suite starts.
template <std::vector<songs::Song> (*Make)()>
class SetSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { set_ = new LazySet(Make()); }
    static void TearDownTestSuite() {
        delete set_;
        set_ = nullptr;
    }
    static const Outcome& song(const std::string& name) { return set_->song(name); }
    static const std::vector<Outcome>& every_song(const std::vector<std::string>& only = {}) {
        return set_->every_song(only);
    }
    static LazySet* set_;
};
template <std::vector<songs::Song> (*Make)()>
LazySet* SetSuite<Make>::set_ = nullptr;

class SongSet : public SetSuite<songs::all_songs> {};

std::string describe(const Outcome& o) {
    if (!o.analysis) return o.song.name + ": " + o.error;
    const Analysis& a = *o.analysis;
    char line[400];
    std::snprintf(
        line, sizeof line,
        "%-40s %6.2f -> %-7s %-22s key %2d/%2d  tempo %s beat %s bar %s (first bar %.3f, %+.3f)",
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

// The four figures of a set: first downbeat right, grid on the beat,
// tempo right (counts) and the mean MIREX key score; printed with every
// song's line.
struct Figures {
    std::size_t songs = 0, downbeat = 0, on_beat = 0, tempo = 0, key = 0;
    double mirex = 0.0;
};

Figures figures(const char* set, const std::vector<Outcome>& outcomes) {
    Figures f;
    for (const Outcome& o : outcomes) {
        std::printf("%s\n", describe(o).c_str());
        ++f.songs;
        f.downbeat += o.verdict.downbeat;
        f.on_beat += o.verdict.on_beat;
        f.tempo += o.verdict.tempo;
        f.key += o.verdict.key;
        f.mirex += o.verdict.key_score;
    }
    if (f.songs > 0) f.mirex /= static_cast<double>(f.songs);
    std::printf(
        "%s: first downbeat right %zu, grid on the beat %zu, tempo %zu, key %zu of %zu; key MIREX "
        "%.3f\n",
        set, f.downbeat, f.on_beat, f.tempo, f.key, f.songs, f.mirex);
    return f;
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
    for (const Outcome& o : every_song()) ASSERT_TRUE(o.analysis) << describe(o);
    const Figures f = figures("the written set", every_song());
    EXPECT_GE(f.downbeat, 23u);
    EXPECT_GE(f.on_beat, 23u);
    EXPECT_GE(f.tempo, 22u);
    EXPECT_GE(f.mirex, 0.90);
}

// The songs made from seeds: other kits and mixes, tempos from 70 to 175,
// swing, pickups, intros without drums, fades. Each set's floors are the
// figures this analysis reaches on it less a song or two, so that a rule
// that does worse fails here.
TEST(SongKinds, TheTuningSetsGridsLieOnTheBeatsAndTheirBarsOnTheBars) {
    const std::vector<Outcome> outcomes = analyse_all(songs::tuning_songs());
    for (const Outcome& o : outcomes) ASSERT_TRUE(o.analysis) << describe(o);
    const Figures f = figures("tuning set", outcomes);
    EXPECT_GE(f.downbeat, 21u);
    EXPECT_GE(f.on_beat, 23u);
    EXPECT_GE(f.tempo, 20u);
    EXPECT_GE(f.mirex, 0.85);
}

// The held-out set: its songs are never used to tune the rules, so these
// figures are the ones to quote for music the analysis was not shaped on.
TEST(SongKinds, TheHeldOutSetsGridsLieOnTheBeatsAndTheirBarsOnTheBars) {
    const std::vector<Outcome> outcomes = analyse_all(songs::held_out_songs());
    for (const Outcome& o : outcomes) ASSERT_TRUE(o.analysis) << describe(o);
    const Figures f = figures("held-out set", outcomes);
    EXPECT_GE(f.downbeat, 22u);
    EXPECT_GE(f.on_beat, 22u);
    EXPECT_GE(f.tempo, 21u);
    EXPECT_GE(f.mirex, 0.80);
}

// Songs arranged as records are: breakdowns, count-ins, lead-ins, tempo
// steps and drifts, 6/8 and 3/4, one-drops, slow backbeats, fast half-time.
class ArrangedSongs : public SetSuite<songs::arranged_tuning_songs> {};

// The kinds that were seen to go wrong, each with what a DJ needs of it: the
// tempo counted (the half of a slow song with fast hats, not its double),
// the grid's lines on the beats, and its first bar line on the music's
// first beat of a bar.
TEST_F(ArrangedSongs, EachKindThatWentWrongHasItsTempoItsBeatsAndItsBars) {
    const std::vector<std::string> kinds{
        "house128-breakdown",  // a kick on every beat from 0:00, four bars without
        "drift120-124",        // a little faster every beat
        "pop96-104",           // a faster chorus
        "break126-leadin",     // two seconds out of time before the beat
        "punk168-countin",     // four stick clicks before the first bar
        "ballad68-78",         // two beats a bar and a pickup
        "onedrop76",           // kick and rim on three only: not 152
        "trap70",              // hats twice as fast as the beat: not 140
    };
    for (const Outcome& o : every_song(kinds)) {
        if (std::find(kinds.begin(), kinds.end(), o.song.name) == kinds.end()) continue;
        ASSERT_TRUE(o.analysis) << describe(o);
        EXPECT_TRUE(o.verdict.tempo) << describe(o);
        EXPECT_TRUE(o.verdict.on_beat) << describe(o);
        EXPECT_TRUE(o.verdict.downbeat) << describe(o);
    }
}

TEST_F(ArrangedSongs, HouseWithABreakdownHasEveryKickOnItsGridNotBetween) {
    const Outcome& o = song("house128-breakdown");
    ASSERT_TRUE(o.analysis && o.analysis->values.grid) << describe(o);
    const BeatGrid g = *o.analysis->values.grid;
    EXPECT_NEAR(60.0 / g.period, 128.0, 0.01) << describe(o);
    std::size_t kicks = 0, on = 0;
    for (const songs::Note& n : o.song.notes) {
        if (n.channel != 9 || n.key != songs::KICK) continue;
        ++kicks;
        const double from_line = std::remainder(n.start - g.anchor, g.period);
        if (std::abs(from_line) <= ON_BEAT) ++on;
    }
    EXPECT_GT(kicks, 100u);
    EXPECT_EQ(on, kicks) << describe(o);
    // The first bar line is the first kick's, at 0:00.
    EXPECT_NEAR(std::remainder(g.anchor, 4.0 * g.period), 0.0, ON_BEAT) << describe(o);
}

TEST_F(ArrangedSongs, ABreakbeatAfterALeadInHasABarLineWhereTheBeatStarts) {
    const Outcome& o = song("break126-leadin");
    ASSERT_TRUE(o.analysis && o.analysis->values.grid) << describe(o);
    const BeatGrid g = *o.analysis->values.grid;
    EXPECT_NEAR(std::remainder(2.0 - g.anchor, 4.0 * g.period), 0.0, ON_BEAT) << describe(o);
}

TEST_F(ArrangedSongs, SlowSongsWithFastHatsAreReadAtTheTempoCountedWithTheirBars) {
    for (const auto& [name, bpm] : {std::pair{"onedrop76", 76.0}, std::pair{"trap70", 70.0}}) {
        const Outcome& o = song(name);
        ASSERT_TRUE(o.analysis && o.analysis->values.grid) << describe(o);
        EXPECT_NEAR(*o.analysis->values.bpm, bpm, 0.05) << describe(o);
        EXPECT_NEAR(o.analysis->values.grid->period, 60.0 / bpm, 1e-3) << describe(o);
        EXPECT_TRUE(o.verdict.downbeat) << describe(o);
    }
}

TEST_F(ArrangedSongs, TheTuningSetsGridsLieOnTheBeatsAndTheirBarsOnTheBars) {
    const std::vector<Outcome>& outcomes = every_song();
    for (const Outcome& o : outcomes) ASSERT_TRUE(o.analysis) << describe(o);
    const Figures f = figures("arranged tuning set", outcomes);
    // A grid between the beats is never right: every song's lies on them.
    EXPECT_GE(f.downbeat, 20u);
    EXPECT_EQ(f.on_beat, f.songs);
    EXPECT_GE(f.tempo, 21u);
}

// The arranged held-out set: never used to tune the rules, so these figures
// are the ones to quote for arrangements the analysis was not shaped on.
TEST(ArrangedHeldOut, TheHeldOutSetsGridsLieOnTheBeatsAndTheirBarsOnTheBars) {
    const std::vector<Outcome> outcomes = analyse_all(songs::arranged_held_out_songs());
    for (const Outcome& o : outcomes) ASSERT_TRUE(o.analysis) << describe(o);
    const Figures f = figures("arranged held-out set", outcomes);
    EXPECT_GE(f.downbeat, 22u);
    EXPECT_GE(f.on_beat, 23u);
    EXPECT_GE(f.tempo, 22u);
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
