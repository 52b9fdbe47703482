// The DJ mixer end to end through ks-dj-render, with real files, real
// reader threads and Rubber Band: a loop repeats sample for sample, two
// decks at different tempos stay on the beat once synced, key lock keeps a
// tone's pitch, and a scratch back and forth returns to where it began.

#include "common/fixture_cache.hpp"
#include "common/test_env.hpp"
#include "common/decoded_file.hpp"
#include "common/shell.hpp"
#include "common/test_paths.hpp"
#include "dj_fixture.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace ks_dj_test;
namespace fs = std::filesystem;

// 16-bit stereo WAV of `audio`.
void write_wav(const fs::path& path, const Audio& audio) {
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(audio.samples.size() * 2);
    f.write("RIFF", 4);
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(audio.rate);
    u32(audio.rate * 4);
    u16(4);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    for (const float x : audio.samples) {
        const auto v = static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767));
        f.write(reinterpret_cast<const char*>(&v), 2);
    }
}

// `sound(t)` for the first `length` frames after every beat of `bpm`, t in
// seconds after the beat.
template <class Sound>
Audio on_the_beat(double bpm, double seconds, std::size_t length, Sound sound,
                  std::uint32_t rate = 48000) {
    Audio a;
    a.rate = rate;
    const std::size_t frames = static_cast<std::size_t>(seconds * rate);
    a.samples.assign(2 * frames, 0.0f);
    const double period = 60.0 / bpm * rate;
    for (double at = 0.0; at < static_cast<double>(frames); at += period) {
        const auto first = static_cast<std::size_t>(std::ceil(at));
        for (std::size_t i = 0; i < length && first + i < frames; ++i) {
            const double t = (static_cast<double>(first + i) - at) / rate;
            const auto v = static_cast<float>(sound(t));
            a.samples[2 * (first + i)] = a.samples[2 * (first + i) + 1] = v;
        }
    }
    return a;
}

// A click of 5 ms (2 kHz, decaying) on every beat of `bpm`.
Audio clicks(double bpm, double seconds) {
    return on_the_beat(bpm, seconds, 240, [](double t) {
        return 0.8 * std::sin(2 * std::numbers::pi * 2000 * t) * std::exp(-t / 0.002);
    });
}

// A kick on every beat of `bpm`: a click (3 kHz, 2 ms) on a body that falls
// from 150 to 50 Hz over 50 ms.
Audio kicks(double bpm, double seconds) {
    return on_the_beat(bpm, seconds, 48000 / 5, [](double t) {
        const double click = 0.8 * std::sin(2 * std::numbers::pi * 3000 * t) * std::exp(-t / 0.002);
        // The body's phase: the integral of its falling frequency.
        const double phase = 2 * std::numbers::pi * (50.0 * t + 100.0 * 0.03 * (1.0 - std::exp(-t / 0.03)));
        return click + 0.5 * std::sin(phase) * std::exp(-t / 0.05);
    });
}

Audio read_wav(const fs::path& path) {
    auto file = ks_test::decode_whole_file(path);
    Audio a;
    a.rate = file.rate;
    a.samples = std::move(file.samples);
    return a;
}

using ToolRun = ks_test::CommandResult;

ToolRun run_tool(const std::vector<std::string>& args) { return ks_test::run_tool(KS_DJ_RENDER_TOOL, args); }

// "deck D position X ..." of the tool's report.
double reported_position(const std::string& out, int deck) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        int d = -1;
        double position = 0.0;
        if (std::sscanf(line.c_str(), "deck %d position %lf", &d, &position) == 2 && d == deck)
            return position;
    }
    return -1.0;
}

// Sample indices where |x| first exceeds `level` after 100 ms below it.
std::vector<double> onsets(const Audio& a, float level = 0.1f) {
    std::vector<double> out;
    std::size_t quiet = a.rate;
    for (std::size_t f = 0; f < a.frames(); ++f) {
        if (std::fabs(a.left(f)) > level) {
            if (quiet >= a.rate / 10) out.push_back(static_cast<double>(f));
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return out;
}

// How far each onset of `b` between `from` and `to` (frames) lies from the
// nearest of `a`: the worst, where it was, and how many were looked at.
struct Offsets {
    double worst = 0.0;
    double at = 0.0;
    std::size_t checked = 0;
};
Offsets onset_offsets(const std::vector<double>& a, const std::vector<double>& b, double from, double to) {
    Offsets o;
    for (const double t : b) {
        if (t < from || t > to) continue;
        double nearest = 1e300;
        for (const double u : a) nearest = std::min(nearest, std::fabs(u - t));
        if (nearest > o.worst) {
            o.worst = nearest;
            o.at = t;
        }
        ++o.checked;
    }
    return o;
}

// Decks 1 and 2 playing `a` and `b` (`b` from 0.2 s) with steady grids at
// their tempos and key lock as given, deck 2 synced after a second, for
// `seconds`: the two decks' own outputs, or none (the failure added).
std::optional<std::pair<Audio, Audio>> synced_decks(const fs::path& dir, const Audio& a, double a_bpm,
                                                   const Audio& b, double b_bpm, bool keylock,
                                                   double seconds) {
    write_wav(dir / "a.wav", a);
    write_wav(dir / "b.wav", b);
    const fs::path a_out = dir / "deck0.wav", b_out = dir / "deck1.wav";
    const std::string lock = keylock ? "1" : "0";
    const ToolRun r = run_tool(
        {(dir / "a.wav").string(), (dir / "b.wav").string(), "--script",
         fmt::format("load 0 0; load 1 1 0.2; grid 0 {}; grid 1 {}; keylock 0 {}; keylock 1 {}; play 0; "
                     "play 1; wait 1; sync 1 1",
                     a_bpm, b_bpm, lock, lock),
         "--frames", std::to_string(static_cast<std::uint64_t>(48000 * seconds)), "--out",
         (dir / "master.wav").string(), "--deck-out", "0", a_out.string(), "--deck-out", "1",
         b_out.string()});
    if (r.status != 0) {
        ADD_FAILURE() << r.output;
        return std::nullopt;
    }
    return std::pair{read_wav(a_out), read_wav(b_out)};
}

TEST(DjRender, ALoopRepeatsSampleForSampleAtItsLength) {
    ks_test::TempDir dir("ks-dj-render");
    const auto noise = ks_test::fixture_copy(
        "sox -n -r 48000 -c 2 -b 16 {out} synth 10 whitenoise vol 0.5", dir / "noise.wav");
    ASSERT_TRUE(noise.has_value()) << noise.error();
    const fs::path out = dir / "out.wav";
    // Set once the deck plays, and in the same block as the load, which
    // keeps it until the track is there (the guide's example, docs/guide.md).
    for (const char* script : {"load 0 0; keylock 0 0; play 0; wait 0.1; loop 0 1 3",
                               "load 0 0; keylock 0 0; play 0; loop 0 1 3"}) {
        SCOPED_TRACE(script);
        const ToolRun r = run_tool({noise->string(), "--script", script, "--frames",
                                    std::to_string(48000 * 9), "--out", out.string()});
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NEAR(reported_position(r.output, 0), 48000.0, 1.0);
        const Audio a = read_wav(out);
        ASSERT_EQ(a.frames(), 48000u * 9);
        double worst = 0.0, level = 0.0;
        for (std::size_t f = 48000 * 4; f < 48000 * 7; ++f) {
            worst = std::max(worst, static_cast<double>(std::fabs(a.left(f) - a.left(f + 96000))));
            level = std::max(level, static_cast<double>(std::fabs(a.left(f))));
        }
        EXPECT_GT(level, 0.1);
        EXPECT_LT(worst, 1e-5);
    }
    // With key lock on, as the example leaves it, the deck ends inside the
    // loop too.
    const ToolRun locked = run_tool({noise->string(), "--script", "load 0 0; play 0; loop 0 1 3",
                                     "--frames", std::to_string(48000 * 9), "--out", out.string()});
    ASSERT_EQ(locked.status, 0) << locked.output;
    EXPECT_NEAR(reported_position(locked.output, 0), 48000.0, 480.0) << locked.output;
}

TEST(DjRender, TwoDecksSyncedFrom120And126BpmStayWithinAMillisecondOverAMinute) {
    ks_test::TempDir dir("ks-dj-render");
    const auto decks = synced_decks(dir.path(), clicks(120.0, 70.0), 120.0, clicks(126.0, 70.0), 126.0, false, 62.0);
    ASSERT_TRUE(decks);
    const Offsets o = onset_offsets(onsets(decks->first), onsets(decks->second), 48000.0 * 2, 48000.0 * 62);
    EXPECT_GE(o.checked, 115u);  // two beats a second for a minute
    EXPECT_LT(o.worst, 48.0) << "frames";
}

TEST(DjRender, KeyLockAtPlusEightPercentKeepsA440HzToneWithinTwoCents) {
    ks_test::TempDir dir("ks-dj-render");
    const auto tone = ks_test::fixture_copy(
        "sox -n -r 48000 -c 2 -b 24 {out} synth 30 sine 440 vol 0.5", dir / "tone.wav");
    ASSERT_TRUE(tone.has_value()) << tone.error();
    const fs::path out = dir / "out.wav";
    const ToolRun r =
        run_tool({tone->string(), "--script", "load 0 0; keylock 0 1; rate 0 1.08; play 0",
                  "--frames", std::to_string(48000 * 10), "--out", out.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    const Audio a = read_wav(out);
    std::vector<float> left(a.frames());
    for (std::size_t f = 0; f < a.frames(); ++f) left[f] = a.left(f);
    for (const std::size_t second : {2u, 5u, 8u}) {
        const double f = peak_frequency(left, 48000 * second, 65536, 48000.0);
        EXPECT_LT(std::fabs(1200.0 * std::log2(f / 440.0)), 2.0) << second << " s: " << f;
    }
    // And the track went by 8 % faster.
    EXPECT_NEAR(reported_position(r.output, 0) / 48000.0, 10.0 * 1.08, 0.1);

    // Two semitones up on top: the tone moves to 493.88 Hz at the same pace.
    const ToolRun shifted = run_tool(
        {tone->string(), "--script", "load 0 0; keylock 0 1; rate 0 1.08; shift 0 2; play 0",
         "--frames", std::to_string(48000 * 6), "--out", out.string()});
    ASSERT_EQ(shifted.status, 0) << shifted.output;
    const Audio b = read_wav(out);
    std::vector<float> bl(b.frames());
    for (std::size_t f = 0; f < b.frames(); ++f) bl[f] = b.left(f);
    const double f = peak_frequency(bl, 48000 * 3, 65536, 48000.0);
    EXPECT_LT(std::fabs(1200.0 * std::log2(f / (440.0 * std::exp2(2.0 / 12.0)))), 2.0) << f;
    EXPECT_NEAR(reported_position(shifted.output, 0) / 48000.0, 6.0 * 1.08, 0.1);
}

TEST(DjRender, AScratchBackAndForthReturnsToTheSameSamplePosition) {
    ks_test::TempDir dir("ks-dj-render");
    const auto noise = ks_test::fixture_copy(
        "sox -n -r 48000 -c 2 -b 16 {out} synth 10 whitenoise vol 0.5", dir / "noise.wav");
    ASSERT_TRUE(noise.has_value()) << noise.error();
    std::string script = "load 0 0 2; wait 0.5; touch 0";
    for (int i = 0; i < 25; ++i) script += "; move 0 0.01; wait 0.01";
    for (int i = 0; i < 40; ++i) script += "; move 0 -0.01; wait 0.005";
    for (int i = 0; i < 15; ++i) script += "; move 0 0.01; wait 0.02";
    script += "; wait 0.3; release 0; wait 0.3";
    const ToolRun r = run_tool({noise->string(), "--script", script, "--frames",
                                std::to_string(48000 * 3), "--out", (dir / "out.wav").string()});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NEAR(reported_position(r.output, 0), 96000.0, 0.01) << r.output;
    // It did move: the scratch made sound.
    const Audio a = read_wav(dir / "out.wav");
    float peak = 0.0f;
    for (std::size_t f = 0; f < a.frames(); ++f) peak = std::max(peak, std::fabs(a.left(f)));
    EXPECT_GT(peak, 0.05f);
}

TEST(DjRender, AWrongScriptOrFileIsRefused) {
    ks_test::TempDir dir("ks-dj-render");
    const fs::path out = dir / "out.wav";
    EXPECT_EQ(run_tool({"--frames", "10", "--out", out.string(), "--script", "play 7"}).status,
              2);
    EXPECT_EQ(run_tool({(dir / "none.wav").string(), "--frames", "10", "--out",
                                    out.string(), "--script", "load 0 0"})
                              .status,
              1);
    EXPECT_EQ(run_tool({"--frames", "x"}).status, 2);
    EXPECT_FALSE(fs::exists(out));
}

// Each kick's onset: where the energy of its click (the signal's steps from
// frame to frame, over 2 ms) first reaches half of its peak, which a
// time-stretcher's smearing of the body's attack does not move.
std::vector<double> kick_onsets(const Audio& a) {
    std::vector<double> out;
    for (const double start : onsets(a)) {
        const auto from = static_cast<std::size_t>(std::max(start - 0.03 * a.rate, 0.0));
        const std::size_t to = std::min(a.frames(), from + a.rate / 8);
        std::vector<double> energy(to - from);
        double level = 0.0, peak = 0.0;
        for (std::size_t f = from; f < to; ++f) {
            const double x = f > 0 ? static_cast<double>(a.left(f)) - a.left(f - 1) : 0.0;
            level += (x * x - level) / (0.002 * a.rate);
            energy[f - from] = level;
            peak = std::max(peak, level);
        }
        for (std::size_t f = from; f < to; ++f) {
            if (energy[f - from] >= 0.5 * peak) {
                out.push_back(static_cast<double>(f));
                break;
            }
        }
    }
    return out;
}

// Key lock is on by default, so this is how synced decks usually play: the
// stretcher's output has to stay where the deck says it is while the sync
// moves the speed a little every block.
TEST(DjRender, TwoKeyLockedDecksSyncedFrom120And122BpmKeepTheirKicksWithinTwoMsForFiveMinutes) {
    ks_test::TempDir dir("ks-dj-render");
    const auto decks = synced_decks(dir.path(), kicks(120.0, 310.0), 120.0, kicks(122.0, 310.0), 122.0, true, 301.0);
    ASSERT_TRUE(decks);
    // From when the sync has pulled the deck into phase to the last kick of
    // both.
    const Offsets o =
        onset_offsets(kick_onsets(decks->first), kick_onsets(decks->second), 48000.0 * 10, 48000.0 * 300);
    EXPECT_GE(o.checked, 575u);  // two beats a second for almost five minutes
    EXPECT_LT(o.worst, 96.0) << "frames, at " << o.at / 48000.0 << " s";
}

// The mean signed distance (frames) of the onsets of `b` between `from` and
// `to` from the nearest onsets of `a`: positive when `b` comes late.
double mean_offset(const std::vector<double>& a, const std::vector<double>& b, double from, double to) {
    double sum = 0.0;
    std::size_t n = 0;
    for (const double t : b) {
        if (t < from || t > to) continue;
        double nearest = 1e300;
        for (const double u : a)
            if (std::fabs(t - u) < std::fabs(nearest)) nearest = t - u;
        sum += nearest;
        ++n;
    }
    return n > 0 ? sum / static_cast<double>(n) : 1e300;
}

// A change of the leader's tempo makes the stretchers of both decks change
// their hop, and the follower's speed moves by as much at once: its kicks
// stay on the leader's through every change, and the phase lock brings it
// back to the leader's kicks, not to some offset of its own. A deck pulled
// far from its own tempo places each kick somewhere in a hop of its
// stretcher, up to hop × (1 - 1 / speed) from an even pace (70 frames at
// 1.26): the kicks of a track pulled from 100 to 126 BPM scatter about the
// leader's, within the same bounds.
TEST(DjRender, AKeyLockedFollowerStaysOnTheLeadersKicksThroughItsTempoChanges) {
    struct Case {
        const char* name;
        double leader_bpm, follower_bpm;
        std::vector<double> rates;  // the leader's, 15 s each
    };
    const Case cases[] = {
        {"120 and 122 BPM, six changes", 120.0, 122.0, {1.0, 1.02, 1.05, 0.97, 1.04, 1.0, 1.06}},
        {"a track pulled from 100 to 126 BPM", 126.0, 100.0, {1.0, 0.96, 1.03}},
    };
    constexpr double SEGMENT = 15.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ks_test::TempDir dir("ks-dj-render");
        const double seconds = SEGMENT * static_cast<double>(c.rates.size()) + 1.0;
        write_wav(dir.path() / "a.wav", kicks(c.leader_bpm, seconds + 10.0));
        write_wav(dir.path() / "b.wav", kicks(c.follower_bpm, 1.3 * seconds + 10.0));
        const fs::path a_out = dir.path() / "deck0.wav", b_out = dir.path() / "deck1.wav";
        std::string script = fmt::format(
            "load 0 0; load 1 1 0.2; grid 0 {}; grid 1 {}; keylock 0 1; keylock 1 1; play 0; play 1; "
            "wait 1; sync 1 1",
            c.leader_bpm, c.follower_bpm);
        for (std::size_t k = 1; k < c.rates.size(); ++k)
            script += fmt::format("; at {}; rate 0 {}", SEGMENT * static_cast<double>(k), c.rates[k]);
        const ToolRun r = run_tool({(dir.path() / "a.wav").string(), (dir.path() / "b.wav").string(),
                                    "--script", script, "--frames",
                                    std::to_string(static_cast<std::uint64_t>(48000 * seconds)), "--out",
                                    (dir.path() / "master.wav").string(), "--deck-out", "0",
                                    a_out.string(), "--deck-out", "1", b_out.string()});
        ASSERT_EQ(r.status, 0) << r.output;
        const auto leader = kick_onsets(read_wav(a_out));
        const auto follower = kick_onsets(read_wav(b_out));
        // Every kick from when the sync has pulled the deck in (3 s after it
        // was switched on) to the end.
        const Offsets o = onset_offsets(leader, follower, 48000.0 * 4, 48000.0 * (seconds - 0.5));
        EXPECT_GE(o.checked, static_cast<std::size_t>(1.5 * (seconds - 5.0)));
        EXPECT_LT(o.worst, 96.0) << "frames, at " << o.at / 48000.0 << " s";
        // And at the end of each tempo, back on the leader's kicks.
        for (std::size_t k = 0; k < c.rates.size(); ++k) {
            const double end = 48000.0 * SEGMENT * static_cast<double>(k + 1);
            EXPECT_LT(std::fabs(mean_offset(leader, follower, end - 48000.0 * 5, end)), 24.0)
                << "frames, at rate " << c.rates[k];
        }
    }
}

}  // namespace
