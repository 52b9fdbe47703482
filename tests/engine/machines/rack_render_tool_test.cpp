// ks-rack-render on real files: a drum pattern's onsets at the step times,
// a two-beat loop cut with sox from a longer track launched at beat 3.7
// (sample-exact at beat 4, then sample-periodic), a bass line and a synth
// arpeggio, both clocks, and its refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/fixture_cache.hpp"
#include "common/decoded_file.hpp"
#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "common/test_paths.hpp"
#include "engine/machines/sound/layout.hpp"

namespace {

namespace fs = std::filesystem;
using ks_engine::machines::sound::layout::param;

const std::string TOOL = KS_RACK_RENDER_TOOL;

using ToolRun = ks_test::CommandResult;

ToolRun render(const std::vector<std::string>& args) { return ks_test::run_tool(TOOL, args); }

struct Audio {
    std::vector<float> left, right;
    std::uint32_t rate = 0;
};

Audio read_wav(const fs::path& path) {
    Audio a;
    const auto file = ks_test::decode_whole_file(path);
    a.rate = file.rate;
    for (std::size_t i = 0; i + 1 < file.samples.size(); i += 2) {
        a.left.push_back(file.samples[i]);
        a.right.push_back(file.samples[i + 1]);
    }
    return a;
}

// Frames where the signal rises above `level` after at least `gap` frames
// below it.
std::vector<std::size_t> onsets(const std::vector<float>& x, float level, std::size_t gap) {
    std::vector<std::size_t> at;
    std::size_t quiet = gap;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) > level) {
            if (quiet >= gap) at.push_back(i);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return at;
}

TEST(RackRenderTool, DrumStepsStartAtTheirTimesOnBothClocks) {
    ks_test::TempDir dir;
    const auto click =
        ks_test::fixture("sox -n -r 48000 -c 2 -b 16 {out} synth 0.002 square 1000 vol 0.9", "wav");
    ASSERT_TRUE(click) << click.error();
    ks_test::write_file(dir / "drums.toml",
                        "[rack]\ninternal = true\nbpm = 120.0\n"
                        "[rack.drum]\non = true\nlevel = 1.0\n"
                        "[[rack.drum.channels]]\nlevel = 1.0\nsample = \"" + click->string() + "\"\n"
                        "[[rack.drum.patterns]]\nsteps = 16\nper_beat = 4\n"
                        "rows = [\"3333333333333333\"]\n");
    for (const std::string clock : {"own", "player"}) {
        const fs::path out = dir / ("drums-" + clock + ".wav");
        const auto run = render({"--settings", (dir / "drums.toml").string(), "--seconds", "2.1",
                                 "--clock", clock, out.string()});
        ASSERT_EQ(run.status, 0) << run.output;
        const Audio a = read_wav(out);
        ASSERT_EQ(a.rate, 48000u);
        const auto at = onsets(a.left, 0.05f, 1000);
        ASSERT_EQ(at.size(), 17u) << clock;  // 2.1 s: steps 0 to 16 at 1/16 = 0.125 s
        for (std::size_t k = 0; k < at.size(); ++k) {
            const double error_ms = (static_cast<double>(at[k]) - 6000.0 * k) / 48.0;
            EXPECT_LE(std::fabs(error_ms), 0.1) << clock << " step " << k;
        }
    }
}

TEST(RackRenderTool, ALoopLaunchedAt37StartsAtBeat4AndRepeatsExactly) {
    ks_test::TempDir dir;
    // A track of plucked notes, and two beats (1 s at 120 BPM) cut from it.
    const auto track = ks_test::fixture(
        "sox -n -r 44100 -c 2 -b 16 {out} synth 6 pluck C3 pluck E4 tremolo 3 40", "wav");
    ASSERT_TRUE(track) << track.error();
    const fs::path loop = dir / "loop.wav";
    const auto cut = ks_test::run_command("sox " + ks_test::sh_quote(track->string()) + " " +
                                          ks_test::sh_quote(loop.string()) + " trim 2 1");
    ASSERT_EQ(cut.status, 0) << cut.output;
    ks_test::write_file(dir / "loop.toml",
                        "[rack]\ninternal = true\nbpm = 120.0\n"
                        "[rack.looper]\nlevel = 1.0\nquantize = 1.0\ncols = 8\n"
                        "col_level = [1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0]\n"
                        "[[rack.looper.slots]]\npath = \"loop.wav\"\nbeats = 2.0\n");
    const fs::path out = dir / "loop-out.wav";
    const auto run = render({"--settings", (dir / "loop.toml").string(), "--seconds", "5",
                             "--launch", "0@3.7", out.string()});
    ASSERT_EQ(run.status, 0) << run.output;
    const Audio a = read_wav(out);
    ASSERT_EQ(a.left.size(), 240000u);
    const std::size_t beat4 = 96000;
    for (std::size_t i = 0; i < beat4; ++i) ASSERT_EQ(a.left[i], 0.0f) << i;
    // It fades in from that very frame: the next frames sound.
    float early = 0.0f;
    for (std::size_t i = beat4 + 1; i < beat4 + 200; ++i) early = std::max(early, std::fabs(a.left[i]));
    EXPECT_GT(early, 1e-4f);
    // After the 4 ms fade-in (and the column's 5 ms gain, long settled two
    // beats later) each pass is the last one again, frame for frame.
    double diff = 0.0, level = 0.0;
    for (std::size_t i = beat4 + 48000; i < beat4 + 2 * 48000; ++i) {
        diff = std::max(diff, static_cast<double>(std::fabs(a.left[i + 48000] - a.left[i])));
        level = std::max(level, static_cast<double>(std::fabs(a.left[i])));
    }
    EXPECT_GT(level, 0.05);
    EXPECT_LT(diff, 1e-4);
}

TEST(RackRenderTool, BassLineAndSynthArpeggioSound) {
    ks_test::TempDir dir;
    std::string bass_steps;
    for (int k = 0; k < 16; ++k)
        bass_steps += "{ note = " + std::to_string(36 + (k % 4) * 3) + ", on = true, accent = " +
                      (k % 4 == 0 ? "true" : "false") + ", slide = " + (k % 3 == 0 ? "true" : "false") +
                      " },\n";
    ks_test::write_file(dir / "notes.toml",
                        "[rack]\ninternal = true\nbpm = 126.0\n"
                        "[rack.bass]\non = true\nlevel = 0.8\n"
                        "[[rack.bass.patterns]]\nsteps = 16\nper_beat = 4\nnotes = [\n" + bass_steps +
                        "]\n"
                        );
    const auto run_bass = render({"--settings", (dir / "notes.toml").string(), "--seconds", "3",
                                  (dir / "bass.wav").string()});
    ASSERT_EQ(run_bass.status, 0) << run_bass.output;
    const Audio bass = read_wav(dir / "bass.wav");
    double peak = 0.0, energy = 0.0;
    bool finite = true;
    for (float v : bass.left) {
        finite = finite && std::isfinite(v);
        peak = std::max(peak, static_cast<double>(std::fabs(v)));
        energy += static_cast<double>(v) * v;
    }
    EXPECT_TRUE(finite);
    EXPECT_GT(peak, 0.01);
    EXPECT_LE(peak, 1.0);
    EXPECT_GT(energy / static_cast<double>(bass.left.size()), 1e-6);

    // The arpeggio: keys held on the synth with its "ARP" switched on.
    auto values = ks_engine::machines::sound::layout::default_params(false);
    values[param("ARP")] = 1.0f;
    values[param("ARP MODE")] = 2.0f;  // UP-DN
    std::string knobs = "knobs = [";
    for (std::size_t i = 0; i < values.size(); ++i)
        knobs += (i > 0 ? ", " : "") + std::to_string(values[i]);
    knobs += "]\n";
    ks_test::write_file(dir / "arp.toml", "[rack]\ninternal = true\nbpm = 120.0\n"
                                          "[rack.synth]\nlevel = 0.8\n" + knobs);
    const auto run_arp = render({"--settings", (dir / "arp.toml").string(), "--seconds", "2",
                                 "--keys", "synth:60,64,67", (dir / "arp.wav").string()});
    ASSERT_EQ(run_arp.status, 0) << run_arp.output;
    const Audio arp = read_wav(dir / "arp.wav");
    peak = 0.0;
    for (float v : arp.left) {
        finite = finite && std::isfinite(v);
        peak = std::max(peak, static_cast<double>(std::fabs(v)));
    }
    EXPECT_TRUE(finite);
    EXPECT_GT(peak, 0.01);
}

// A bass note once every 16 beats through the sound's delay (two beats, one
// second at 120 BPM): each echo comes a second after the one before, across
// the silences between them that last longer than the machine's half a
// second of rest, and the next note brings no echo left over from before.
TEST(RackRenderTool, ABassDelaysEchoesSoundThroughTheSilencesBetweenThem) {
    ks_test::TempDir dir;
    auto values = ks_engine::machines::sound::layout::default_params(true);
    values[param("DELAY")] = 1.0f;
    values[param("DLY MIX")] = 0.8f;
    values[param("DLY TIME")] = 6.0f;  // 2 beats
    values[param("DLY FDBK")] = 0.6f;
    std::string knobs = "knobs = [";
    for (std::size_t i = 0; i < values.size(); ++i) knobs += (i > 0 ? ", " : "") + std::to_string(values[i]);
    knobs += "]\n";
    std::string steps = "{ note = 45, on = true },\n";
    for (int k = 1; k < 64; ++k) steps += "{ note = 45, on = false },\n";
    ks_test::write_file(dir / "echo.toml", "[rack]\ninternal = true\nbpm = 120.0\n"
                                           "[rack.bass]\non = true\nlevel = 0.8\n" + knobs +
                                               "[[rack.bass.patterns]]\nsteps = 64\nper_beat = 4\nnotes = [\n" +
                                               steps + "]\n");
    const auto run = render({"--settings", (dir / "echo.toml").string(), "--seconds", "10.5",
                             (dir / "echo.wav").string()});
    ASSERT_EQ(run.status, 0) << run.output;
    const Audio a = read_wav(dir / "echo.wav");
    // Both sides: the delay throws its echoes from one to the other.
    std::vector<float> both(a.left.size());
    float peak = 0.0f;
    for (std::size_t i = 0; i < both.size(); ++i) {
        both[i] = std::max(std::fabs(a.left[i]), std::fabs(a.right[i]));
        peak = std::max(peak, both[i]);
    }
    ASSERT_GT(peak, 0.05f);
    // The note at 0 s and its echoes a second apart, the next note at 8 s
    // and its first echoes: nothing else starts.
    const auto at = onsets(both, 0.01f * peak, 9600);
    std::string seen;
    for (const std::size_t f : at) seen += std::to_string(static_cast<double>(f) / 48000.0) + " ";
    std::vector<double> whole;
    for (const std::size_t f : at) {
        const double s = static_cast<double>(f) / 48000.0;
        EXPECT_LT(std::fabs(s - std::round(s)), 0.02) << "an onset off the echoes' seconds: " << seen;
        whole.push_back(std::round(s));
    }
    for (const double s : {0.0, 1.0, 2.0, 3.0, 8.0, 9.0, 10.0})
        EXPECT_TRUE(std::find(whole.begin(), whole.end(), s) != whole.end())
            << "nothing starts at " << s << " s: " << seen;
}

TEST(RackRenderTool, Refusals) {
    ks_test::TempDir dir;
    ks_test::write_file(dir / "bad.toml", "[rack\n");
    ks_test::write_file(dir / "ok.toml", "[rack]\n");
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::string out = (dir / "x.wav").string();
    const Case cases[] = {
        {{"--seconds", "1", out}, 2},
        {{"--settings", (dir / "ok.toml").string(), out}, 2},
        {{"--settings", (dir / "ok.toml").string(), "--seconds", "1", "--clock", "midi", out}, 2},
        {{"--settings", (dir / "ok.toml").string(), "--seconds", "1", "--launch", "40@1", out}, 2},
        {{"--settings", (dir / "missing.toml").string(), "--seconds", "1", out}, 1},
        {{"--settings", (dir / "bad.toml").string(), "--seconds", "1", out}, 1},
        {{"--settings", (dir / "ok.toml").string(), "--seconds", "0.5", out}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(render(c.args).status, c.status) << c.args[1];
    // An empty rack renders silence.
    const Audio a = read_wav(out);
    ASSERT_EQ(a.left.size(), 24000u);
    for (float v : a.left) ASSERT_EQ(v, 0.0f);
}

TEST(RackRenderTool, HelpPrintsTheUsageAndSucceeds) {
    for (const char* flag : {"--help", "-h"}) {
        const auto r = render({flag});
        EXPECT_EQ(r.status, 0) << flag << ": " << r.output;
        EXPECT_NE(r.output.find("usage: ks-rack-render"), std::string::npos) << r.output;
    }
}

}  // namespace
