// ks-sound-render on real files: pitch, every factory sound's chord and
// loudness, a wavetable from a WAV file's "clm " chunk, samples from MP3 and
// FLAC files, and its refusals.

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/fixture_cache.hpp"
#include "common/decoded_file.hpp"
#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "common/test_paths.hpp"
#include "engine/machines/factory.hpp"
#include "engine/machines/sound/layout.hpp"
#include "formats/sounds/sound_file.hpp"
#include "spectrum.hpp"

namespace {

using namespace ks_engine::machines;
using sound::layout::param;
namespace fs = std::filesystem;

const std::string TOOL = KS_SOUND_RENDER_TOOL;

using ToolRun = ks_test::CommandResult;

// Gives back the exit status and the printed text. A test checks the status before it opens the
// WAV file, because a refused run leaves none behind.
ToolRun render(const std::vector<std::string>& args) { return ks_test::run_tool(TOOL, args); }

struct Audio {
    std::vector<float> left, right;
    std::uint32_t rate = 0;
};

// Takes the samples as left and right pairs whatever the file's channel count, so it fits
// two-channel files only: mono frames would be dealt out alternately to the two sides.
Audio read_wav(const fs::path& path) {
    Audio a;
    const auto file = ks_test::decode_whole_file(path);
    a.rate = file.rate;
    // Testing i + 1 keeps a last unpaired sample from reading past the end, and an empty file
    // makes no pass at all.
    for (std::size_t i = 0; i + 1 < file.samples.size(); i += 2) {
        a.left.push_back(file.samples[i]);
        a.right.push_back(file.samples[i + 1]);
    }
    return a;
}

// The name serves both as the sound's own name and as the file's name, so two sounds in one folder
// need different names.
fs::path write_sound(const fs::path& dir, const std::string& name, bool bass,
                     const std::vector<float>& values, std::vector<std::string> tables = {},
                     std::string sample = {}) {
    ks_formats::sounds::SoundFile f;
    f.machine = bass ? "bass" : "synth";
    // upgrade_params leaves a version 4 list as it is. Marked as version 3, the same list would
    // get a 0 put in at index 187 and every later value would move up one place.
    f.version = 4;
    f.meta.name = name;
    f.meta.tables = std::move(tables);
    f.meta.sample = std::move(sample);
    f.numbers = values;
    const fs::path path = dir / (name + ".kssound");
    // EXPECT and not ASSERT, since ASSERT returns without a value and can't be used in a function
    // that returns a path.
    EXPECT_TRUE(ks_formats::sounds::write_sound_file(path, f));
    return path;
}

// A plain synth sound: one oscillator voice, no filters, no effects.
std::vector<float> plain_synth() {
    auto v = sound::layout::default_params(false);
    v[param("A UNI")] = 1;
    v[param("B LEVEL")] = 0;
    v[param("F1")] = 0;
    v[param("CHORUS")] = 0;
    v[param("REVERB")] = 0;
    v[param("E1 ATTACK")] = 0;
    v[param("E1 SUSTAIN")] = 1;
    // Values 188 to 267 hold the routings, five values each. The synth's defaults carry two of
    // them, both aimed at F1 CUT (54), and zeroing the whole range removes them.
    std::fill(v.begin() + 188, v.begin() + 268, 0.0f);
    return v;
}

TEST(SoundRenderTool, TheDefaultSynthFromBasicFrameZeroPlays440Hertz) {
    ks_test::TempDir dir;
    auto v = sound::layout::default_params(false);
    v[param("A POS")] = 0;  // BASIC frame 0: the sine
    const auto sound = write_sound(dir.path(), "sine", false, v);
    const auto out = dir / "a440.wav";
    const auto r = render(
        {"--machine", "synth", "--sound", sound.string(), "--notes", "69@0+5", out.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    const Audio a = read_wav(out);
    // The window below counts in frames at 48 kHz: 24000 is 0.5 s and it ends at 4.5 s, inside the
    // five-second note. At another rate both the window and the measured frequency would be wrong,
    // so the test stops here.
    ASSERT_EQ(a.rate, 48000u);
    // Four seconds from the middle of the held note.
    const std::vector<float> held(a.left.begin() + 24000, a.left.begin() + 24000 + 4 * 48000);
    // Note 69 is 440 Hz in equal temperament. A tolerance of 0.1 Hz is about 0.4 cents at this
    // pitch.
    EXPECT_NEAR(ks_test::peak_frequency(held, 48000.0, 100.0, 2000.0), 440.0, 0.1);
}

// Integrated loudness of the whole file in LUFS. The library takes interleaved frames, so the two
// sides that read_wav split are joined again first.
double loudness(const Audio& a) {
    ebur128_state* st = ebur128_init(2, a.rate, EBUR128_MODE_I);
    std::vector<float> inter;
    for (std::size_t i = 0; i < a.left.size(); ++i)
        inter.push_back(a.left[i]), inter.push_back(a.right[i]);
    // The count is in frames, not in floats: inter holds twice as many values as the number given
    // here.
    ebur128_add_frames_float(st, inter.data(), a.left.size());
    // If the measurement gives no value, minus infinity stays. It can't lie within 6 of a finite
    // median, so such a sound fails under its own name.
    double lufs = -HUGE_VAL;
    ebur128_loudness_global(st, &lufs);
    ebur128_destroy(&st);
    return lufs;
}

// Sorts its own copy, so the caller's order stays. An even count gives the mean of the middle two:
// -20, -14, -16, -12 gives -15. The list must not be empty, as size() / 2 - 1 would wrap around;
// the lists in by_category hold at least the entry that created them.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

TEST(SoundRenderTool, EveryFactorySoundPlaysAChordWithinSixLoudnessUnitsOfItsCategory) {
    ks_test::TempDir dir;
    struct Job {
        bool bass;
        std::string name, category;
        ToolRun run;
        fs::path out;
    };
    // Filled completely before a thread starts and not resized afterwards, so the references the
    // workers hold to their jobs stay valid.
    std::vector<Job> jobs;
    // The output file is numbered by the jobs listed so far (0.wav, 1.wav and on), which keeps
    // renders that run side by side from writing to the same file.
    for (const bool bass : {false, true})
        for (const auto& s : bass ? factory::bass_sounds() : factory::synth_sounds())
            jobs.push_back(
                {bass, s.name, s.category, {}, dir / (std::to_string(jobs.size()) + ".wav")});
    // Four renders at a time.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            // next++ hands out each index once, so no two workers touch the same job and no lock
            // is needed. A worker ends when it draws an index past the list: with 86 jobs the four
            // draw 86 to 89 last.
            for (std::size_t i = next++; i < jobs.size(); i = next++) {
                Job& j = jobs[i];
                // The bass gets the synth's chord 24 semitones lower: 60, 64, 67, 72 become 36,
                // 40, 43, 48.
                const std::string chord =
                    j.bass ? "36@0+3,40@0+3,43@0+3,48@0+3" : "60@0+3,64@0+3,67@0+3,72@0+3";
                // The result is only stored here; it is checked after the join, on the test's own
                // thread. --length fixes the file at 4 s although the notes end at 3 s, which
                // gives the 192000 frames expected below.
                j.run = render({"--machine", j.bass ? "bass" : "synth", "--sound", j.name,
                                "--notes", chord, "--length", "4", j.out.string()});
            }
        });
    for (auto& w : workers) w.join();
    // The machine is part of the key because both have a PLUCK category, and their loudness is not
    // to be compared. Eight categories each make the 16 expected below.
    std::map<std::pair<bool, std::string>, std::vector<std::pair<std::string, double>>> by_category;
    for (const Job& j : jobs) {
        ASSERT_EQ(j.run.status, 0) << j.name << ": " << j.run.output;
        const Audio a = read_wav(j.out);
        ASSERT_EQ(a.left.size(), 4u * 48000u) << j.name;
        float peak = 0.0f;
        for (std::size_t i = 0; i < a.left.size(); ++i) {
            ASSERT_TRUE(std::isfinite(a.left[i]) && std::isfinite(a.right[i]))
                << j.name << " at " << i;
            ASSERT_LE(std::fabs(a.left[i]), 1.0f) << j.name;
            ASSERT_LE(std::fabs(a.right[i]), 1.0f) << j.name;
            peak = std::max({peak, std::fabs(a.left[i]), std::fabs(a.right[i])});
        }
        // 0.01 of full scale is -40 dB.
        EXPECT_GT(peak, 0.01f) << j.name << " is silent";
        by_category[{j.bass, j.category}].push_back({j.name, loudness(a)});
    }
    EXPECT_EQ(by_category.size(), 16u);
    for (const auto& [category, list] : by_category) {
        std::vector<double> values;
        for (const auto& [name, lufs] : list) values.push_back(lufs);
        // A median is moved little by one sound that is far too loud or too quiet, so that sound
        // fails and not its neighbours. In a category of two the sounds may lie up to 12 apart:
        // -20 and -8 are both 6 from -14.
        const double m = median(values);
        for (const auto& [name, lufs] : list)
            EXPECT_NEAR(lufs, m, 6.0)
                << name << " (" << category.second << ") at " << lufs << " LUFS, median " << m;
    }
}

// A sox WAV of eight sawtooth cycles of 2048 samples with a "clm " chunk
// naming 2048, put in after its "fmt " chunk.
fs::path clm_wavetable(const fs::path& dir) {
    // 48000 / 23.4375 is 2048 samples a cycle, and 16384 samples make eight whole cycles.
    const auto made =
        ks_test::fixture("sox -n -r 48000 -c 1 -b 16 {out} synth 16384s saw 23.4375", "wav");
    EXPECT_TRUE(made) << made.error();
    std::ifstream in(*made, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::string text = "<!>2048 00000000 wavetable (kestrune)";
    std::string chunk = "clm ";
    // Chunk sizes are stored lowest byte first. The text has 37 characters, so the bytes are 25 00
    // 00 00 in hexadecimal.
    for (int k = 0; k < 4; ++k) chunk.push_back(static_cast<char>((text.size() >> (8 * k)) & 0xFF));
    chunk += text;
    // RIFF chunks start at even offsets. The padding byte is not counted in the chunk's size, and
    // without it the next chunk's header would be looked for one byte too far on.
    if (text.size() % 2) chunk.push_back('\0');
    const std::size_t fmt = bytes.find("fmt ");
    // The low two bytes of the size are enough for a format chunk. The casts keep a byte of 0x80
    // or more from turning negative and spoiling the sum.
    const std::uint32_t fmt_size =
        static_cast<std::uint8_t>(bytes[fmt + 4]) | static_cast<std::uint8_t>(bytes[fmt + 5]) << 8;
    bytes.insert(fmt + 8 + fmt_size, chunk);
    // The size at byte 4 counts everything after the first 8 bytes, so it has to grow with the
    // inserted chunk.
    const std::uint32_t riff = static_cast<std::uint32_t>(bytes.size() - 8);
    for (int k = 0; k < 4; ++k) bytes[4 + k] = static_cast<char>((riff >> (8 * k)) & 0xFF);
    const fs::path path = dir / "saw table.wav";
    // The unnamed stream closes at the end of this statement, so the bytes are written out before
    // the path is used.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(SoundRenderTool, AWavetableFromAClmChunkPlaysAtTheNotesPitch) {
    ks_test::TempDir dir;
    const auto table = clm_wavetable(dir.path());
    auto v = plain_synth();
    v[param("A WT")] = 9;  // USER
    // The table's file named relative to the sound file's folder.
    const auto sound = write_sound(dir.path(), "user table", false, v, {"saw table.wav"});
    const auto out = dir / "table.wav";
    const auto r = render(
        {"--machine", "synth", "--sound", sound.string(), "--notes", "64@0+3", out.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    const Audio a = read_wav(out);
    const std::vector<float> held(a.left.begin() + 4800, a.left.begin() + 4800 + 2 * 48000);
    // Note 64 is five semitones below 69, about 329.63 Hz. Two cents are about 0.38 Hz there.
    const double expected = 440.0 * std::exp2(-5.0 / 12.0);
    EXPECT_NEAR(ks_test::cents(ks_test::peak_frequency(held, 48000.0, 100.0, 2000.0), expected),
                0.0, 2.0);
}

TEST(SoundRenderTool, SamplesFromMp3AndFlacPlayAtTheNotesPitch) {
    for (const std::string ext : {"mp3", "flac"}) {
        const auto made = ks_test::fixture(
            "ffmpeg -nostdin -loglevel error -f lavfi -i "
            "sine=frequency=441:sample_rate=44100:duration=4 {out}",
            ext);
        ASSERT_TRUE(made) << made.error();
        ks_test::TempDir dir;
        auto v = plain_synth();
        v[param("A LEVEL")] = 0;
        v[param("C MODE")] = 1;  // SAMPLE
        // No loop is needed: four semitones up, the four-second file lasts about 3.17 s, longer
        // than the 2.5 s note.
        v[param("C LOOP")] = 0;
        v[param("C LEVEL")] = 1;
        const auto sound = write_sound(dir.path(), "sampled", false, v, {}, made->string());
        const auto out = dir / "sample.wav";
        // Note 60 plays the file at its own pitch; 64 four semitones up.
        const auto r = render(
            {"--machine", "synth", "--sound", sound.string(), "--notes", "64@0+2.5", out.string()});
        ASSERT_EQ(r.status, 0) << ext << ": " << r.output;
        const Audio a = read_wav(out);
        const std::vector<float> held(a.left.begin() + 9600, a.left.begin() + 9600 + 2 * 48000);
        // About 555.6 Hz. Playing the 44100 Hz file frame for frame at 48000 Hz would come out
        // about 147 cents sharp, far outside the tolerance.
        const double expected = 441.0 * std::exp2(4.0 / 12.0);
        EXPECT_NEAR(ks_test::cents(ks_test::peak_frequency(held, 48000.0, 100.0, 2000.0), expected),
                    0.0, 2.0)
            << ext;
    }
}

TEST(SoundRenderTool, RefusesWhatItCannotPlay) {
    ks_test::TempDir dir;
    const auto out = (dir / "x.wav").string();
    // Status 2 goes with a command line that is wrong in itself, status 1 with a sound that can't
    // be loaded.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const auto bass_file =
        write_sound(dir.path(), "a bass", true, sound::layout::default_params(true));
    const Case cases[] = {
        {{"--machine", "organ", "--sound", "supersaw", "--notes", "60@0+1", out},
         2,
         "bass or synth"},
        {{"--machine", "synth", "--sound", "no such sound", "--notes", "60@0+1", out},
         1,
         "no sound"},
        {{"--machine", "synth", "--sound", "supersaw", "--notes", "60@0", out},
         2,
         "NOTE@START+LENGTH"},
        {{"--machine", "synth", "--sound", "supersaw", "--notes", "200@0+1", out}, 2, "0 to 127"},
        {{"--machine", "synth", "--sound", "supersaw", "--notes", "60@0+1"}, 2, "OUT.wav"},
        {{"--machine", "synth", "--sound", bass_file.string(), "--notes", "60@0+1", out},
         1,
         "KESTRUNEBASS"},
        {{"--machine", "synth", "--sound", (dir / "missing.kssound").string(), "--notes", "60@0+1",
          out},
         1,
         "Could not open the sound"},
    };
    for (const Case& c : cases) {
        const auto r = render(c.args);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
    // The rows that name an output all name this one, so a single look shows that none of them
    // left a file.
    EXPECT_FALSE(fs::exists(out));
    // A wavetable file that is missing is named in the error.
    auto v = plain_synth();
    // The sound file itself is well formed here; the run fails only at the table it points to.
    v[param("A WT")] = 9;
    const auto sound = write_sound(dir.path(), "lost table", false, v, {"nowhere.wav"});
    const auto r =
        render({"--machine", "synth", "--sound", sound.string(), "--notes", "60@0+1", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("nowhere.wav"), std::string::npos) << r.output;
}

TEST(SoundRenderTool, HelpPrintsTheUsageAndSucceeds) {
    for (const char* flag : {"--help", "-h"}) {
        const auto r = render({flag});
        EXPECT_EQ(r.status, 0) << flag << ": " << r.output;
        EXPECT_NE(r.output.find("usage: ks-sound-render"), std::string::npos) << r.output;
    }
}

}  // namespace
