// The analysis of whole files: accuracy on audio made here, the Part's
// failure outcomes and texts, independence of the decoder's block size, and
// the ks-analyze command.

#include "analysis/analysis.hpp"
#include "analysis/synth.hpp"
#include "common/fixture_cache.hpp"
#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "common/test_paths.hpp"
#include "core/decode.hpp"
#include "core/midi.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

namespace ks_analysis {
namespace {

namespace fs = std::filesystem;
namespace synth = ks_test::synth;
using ks_test::run_command;
using ks_test::sh_quote;

// The cancel flag for runs that are meant to finish; being const, it stays false.
const std::atomic<bool> KEEP_GOING{false};

// Runs ks-analyze; each line it prints is one JSON object.
struct ToolRun {
    int status;
    std::vector<nlohmann::json> lines;
    // The raw text, streamed into assertion messages when the lines aren't as expected.
    std::string output;
};
// Declared ahead of its definition near the end because the test of files cut short already needs
// it.
ToolRun run_tool(const std::string& args);

std::expected<Analysis, AnalysisError> analyze_file(const fs::path& path, double lo = 70,
                                                    double hi = 180) {
    return analyze(path, KEEP_GOING, lo, hi);
}

// Distance in seconds from `t` to the nearest line of the grid.
double grid_error(const BeatGrid& g, double t) {
    // The result is signed and at most half a period either way, so callers take its absolute
    // value. With anchor 0.1 and period 0.5, a time of 1.05 gives -0.05: the line at 1.1 is nearer
    // than the one at 0.6.
    return std::remainder(t - g.anchor, g.period);
}

// Gives a suite one temporary directory. The derived TempoAccuracy is a suite of its own and gets
// a fresh one through the same static pointer, which works because gtest runs suites one after
// another. Tests share the directory, so each writes its files before reading them, and the names
// used for absent files must stay unwritten.
class AnalyzeFiles : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { dir_ = new ks_test::TempDir("ks-analysis"); }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static fs::path file(const std::string& name) { return dir_->path() / name; }
    static ks_test::TempDir* dir_;
};
ks_test::TempDir* AnalyzeFiles::dir_ = nullptr;

// One row of the accuracy table. The default range is that of analyze_file; a row narrows it where
// the tempo needs it.
struct Accuracy {
    const char* kind;
    double bpm;
    double lo = 70;
    double hi = 180;
};

class TempoAccuracy : public AnalyzeFiles, public ::testing::WithParamInterface<Accuracy> {};

TEST_P(TempoAccuracy, TempoWithinATenthAndGridWithin10Ms) {
    const Accuracy a = GetParam();
    // The first beat is away from zero, so a grid that simply starts at the beginning of the file
    // fails.
    const double offset = 0.37;
    const double seconds = 60.0;
    const std::vector<double> beats = synth::steady_beats(a.bpm, offset, seconds - 0.3);
    // Any kind other than "clicks" and "drums" is rendered as a break.
    const std::string kind = a.kind;
    const synth::Track t = kind == "clicks"  ? synth::click_track(beats, seconds)
                           : kind == "drums" ? synth::drum_loop(beats, seconds)
                                             : synth::break_loop(beats, seconds);
    // Kind, tempo and lower bound together keep the rows apart, as in drums174-140.wav.
    const fs::path path = file(kind + std::to_string(static_cast<int>(a.bpm)) + "-" +
                               std::to_string(static_cast<int>(a.lo)) + ".wav");
    synth::write_stereo(path, t);

    const auto result = analyze_file(path, a.lo, a.hi);
    ASSERT_TRUE(result) << result.error().display();
    const AnalysisValues& v = result->values;
    ASSERT_TRUE(v.bpm);
    EXPECT_NEAR(*v.bpm, a.bpm, 0.1);
    // A steady track must give a grid and no tempo map. The message tells how many beats the map
    // had if the analysis chose one instead.
    ASSERT_TRUE(v.grid) << "map of " << (result->tempo_map ? result->tempo_map->beats().size() : 0);
    EXPECT_FALSE(result->tempo_map);
    // Tempo and period are separate values, so the grid is checked on its own: at 120 BPM the
    // period has to be close to 0.5 s.
    EXPECT_NEAR(60.0 / v.grid->period, a.bpm, 0.1);
    EXPECT_GE(v.grid->anchor, 0.0);
    // The anchor falls within the first four beats: below 2 s at 120 BPM.
    EXPECT_LT(v.grid->anchor, 4 * v.grid->period);
    // Every beat of the track lies on a grid line.
    double worst = 0.0;
    for (const double b : beats) worst = std::max(worst, std::abs(grid_error(*v.grid, b)));
    EXPECT_LT(worst, 0.010);
}

INSTANTIATE_TEST_SUITE_P(
    ClicksAndDrums, TempoAccuracy,
    ::testing::Values(Accuracy{"clicks", 80}, Accuracy{"clicks", 100}, Accuracy{"clicks", 120},
                      Accuracy{"clicks", 128}, Accuracy{"clicks", 140}, Accuracy{"clicks", 174},
                      Accuracy{"drums", 80}, Accuracy{"drums", 100}, Accuracy{"drums", 120},
                      Accuracy{"drums", 128}, Accuracy{"drums", 140},
                      // With eighth-note hats at 174 BPM the lag of two beats
                      // wins in the default range (see HalfTempoInTheAutoRange):
                      // the drum-and-bass range finds the beat.
                      Accuracy{"drums", 174, 140, 180}, Accuracy{"break", 140}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, hence the whole numbers:
        // drums174_140. They must also be unique, so two rows may not agree in kind, whole tempo
        // and whole lower bound.
        return std::string(info.param.kind) + std::to_string(static_cast<int>(info.param.bpm)) +
               "_" + std::to_string(static_cast<int>(info.param.lo));
    });

TEST_F(AnalyzeFiles, ATwoStepBreakAt174FindsTheTempoWithTheGridOnItsKicks) {
    // Kicks on beat one and half a beat after beat three. The grid's
    // half-beat check compares the low band on and between the beats; here
    // the kick on the half beat and the tails of both kicks favour the
    // positions between the beats, so the grid may sit half a beat off.
    const std::vector<double> beats = synth::steady_beats(174.0, 0.37, 59.7);
    synth::write_stereo(file("break174.wav"), synth::break_loop(beats, 60.0));
    const auto result = analyze_file(file("break174.wav"), 140, 180);
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->values.bpm && result->values.grid);
    EXPECT_NEAR(*result->values.bpm, 174.0, 0.1);
    // Measuring against half the period accepts a grid on the beats or exactly between them. It
    // still has force: half a period is 0.172 s here, so a grid a quarter beat off would show an
    // error of 0.086 s against the limit of 0.010 s.
    double worst = 0.0;
    for (const double b : beats)
        worst = std::max(worst, std::abs(std::remainder(b - result->values.grid->anchor,
                                                        result->values.grid->period / 2)));
    EXPECT_LT(worst, 0.010);
}

TEST_F(AnalyzeFiles, FastDrumsInTheAutoRangeMayGiveHalfTheTempoOnTheSameBeats) {
    // At 174 BPM a beat is 34.48 frames of the onset curve: its hits fall
    // 34 and 35 frames apart in turn, so whole-frame lags 34 and 35 each see
    // half of them while lag 69 (two beats) sees nearly all, and 87 BPM wins
    // the prior-weighted comparison. The grid still lies on every other beat.
    const std::vector<double> beats = synth::steady_beats(174.0, 0.37, 59.7);
    synth::write_stereo(file("auto174.wav"), synth::break_loop(beats, 60.0));
    // The default range of 70 to 180 holds both 87 and 174, so either can come out.
    const auto result = analyze_file(file("auto174.wav"));
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->values.bpm && result->values.grid);
    const double bpm = *result->values.bpm;
    EXPECT_TRUE(std::abs(bpm - 174.0) < 0.1 || std::abs(bpm - 87.0) < 0.1) << bpm;
    // One check serves both outcomes. At 87 BPM half a period is 0.345 s, a whole beat of the
    // track, so all beats must fall on multiples of it; at 174 BPM it is half a beat, as in the
    // test above.
    double worst = 0.0;
    for (const double b : beats)
        worst = std::max(worst, std::abs(std::remainder(b - result->values.grid->anchor,
                                                        result->values.grid->period / 2)));
    EXPECT_LT(worst, 0.010);
}

TEST_F(AnalyzeFiles, ADriftingTrackGetsATempoMapThatFollowsIt) {
    const double seconds = 120.0;
    const std::vector<double> beats = synth::ramp_beats(120.0, 124.0, 0.2, seconds - 0.3);
    synth::write_stereo(file("ramp.wav"), synth::drum_loop(beats, seconds));
    const auto result = analyze_file(file("ramp.wav"));
    ASSERT_TRUE(result) << result.error().display();
    ASSERT_TRUE(result->tempo_map);
    // Grid and map exclude each other: a drifting tempo can't be described by one period.
    EXPECT_FALSE(result->values.grid);
    const TempoMap& map = *result->tempo_map;
    ASSERT_TRUE(result->values.bpm);
    // With a map, the reported tempo is the map's own single figure, and it has to lie inside the
    // ramp.
    EXPECT_NEAR(*result->values.bpm, map.bpm(), 1e-9);
    EXPECT_GT(*result->values.bpm, 120.0);
    EXPECT_LT(*result->values.bpm, 124.0);
    // The map covers the track and every beat inside it lies on a map beat.
    EXPECT_LT(map.beats().front(), 2.0);
    EXPECT_GT(map.beats().back(), seconds - 3.0);
    double worst = 0.0;
    for (const double b : beats) {
        // Beats before the first or after the last map beat are left out, since the map makes no
        // statement there; the two checks above limit how much that can be.
        if (b < map.beats().front() || b > map.beats().back()) continue;
        // The position counts in map beats, so its distance to a whole number times the local beat
        // length is an error in seconds. Position 41.02 with beats of 0.49 s is 0.0098 s off and
        // passes.
        const double pos = map.beat_at(b);
        worst = std::max(worst, std::abs(pos - std::round(pos)) * map.beat_length_at(b));
    }
    EXPECT_LT(worst, 0.015);
    // Its tempo follows the ramp: the mean tempo of 16 beats around a time
    // is that of the ramp there (120 + 4 t / 120 BPM).
    for (const double at : {10.0, 40.0, 70.0, 100.0, seconds - 10.0}) {
        // Starts from the whole map beat nearest to the time and spans eight beats each way. Eight
        // beats last about 4 s, so the times, 10 s or more from either end, leave room. At 40 s
        // the expected tempo is 121.33 BPM.
        const double k = std::round(map.beat_at(at));
        const double bpm = 60.0 * 16.0 / (map.time_at(k + 8) - map.time_at(k - 8));
        EXPECT_NEAR(bpm, 120.0 + 4.0 * at / seconds, 0.25) << at;
    }
}

// A file holding `bytes` in the fixture cache, named after its content, for
// the recipes of outside tools to read.
fs::path cached_input(const std::string& ext, const std::string& bytes) {
    const fs::path dir = ks_test::fixture_cache_dir();
    fs::create_directories(dir);
    char name[40];
    // The prefix, 16 hex digits, the dot and a short extension fit well within the 40 bytes.
    std::snprintf(name, sizeof name, "in-%016llx.%s",
                  static_cast<unsigned long long>(ks_test::fixture_key(bytes)), ext.c_str());
    const fs::path path = dir / name;
    // The name follows the content, so a file that exists already holds the right bytes and isn't
    // written again.
    if (!fs::exists(path)) {
        // Written under a name of this process and then renamed within the directory, so a test
        // process running at the same time sees either no file or a complete one.
        const fs::path temp = dir / (std::string(name) + ".part-" + std::to_string(::getpid()));
        ks_test::write_file(temp, bytes);
        fs::rename(temp, path);
    }
    return path;
}

// An outside tool's output from the cache; fails the test when it cannot be
// made.
fs::path made(const std::string& recipe, const std::string& ext) {
    auto file = ks_test::fixture(recipe, ext);
    // ASSERT can't be used in a function that returns a value, so the failure is only recorded and
    // the code goes on.
    EXPECT_TRUE(file) << file.error();
    // The stand-by path doesn't exist, so the caller's analysis fails to open it instead of this
    // function dereferencing an empty result.
    return file ? *file : fs::path("/nonexistent");
}

// Renders a chord progression with fluidsynth; whole-note chords over a
// bass note, two seconds each, twice through.
fs::path render_chords(const std::vector<std::vector<int>>& chords) {
    using ks_core::midi::PartNote;
    std::vector<PartNote> notes;
    double t = 0.0;
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& chord : chords) {
            for (const int key : chord)
                notes.push_back({t, t + 1.9, 0, static_cast<std::uint8_t>(key), 90});
            // The bass doubles the chord's first note an octave lower, which is why the rows list
            // the root first.
            notes.push_back({t, t + 1.9, 0, static_cast<std::uint8_t>(chord[0] - 12), 80});
            // Notes last 1.9 s of the 2 s step, so a chord is released before the next begins.
            // Four chords played twice make 16 s.
            t += 2.0;
        }
    }
    const auto part = ks_core::midi::events_from_notes("chords", notes);
    const auto bytes = ks_core::midi::write_midi_file(std::span(&part, 1), 120.0);
    // As the MIDI file is named after its bytes, the command text below stays the same for as long
    // as the notes do.
    const fs::path mid = cached_input("mid", std::string(bytes.begin(), bytes.end()));
    return made("fluidsynth -ni -g 0.6 -r 44100 -F {out} /usr/share/sounds/sf2/TimGM6mb.sf2 " +
                    sh_quote(mid.string()),
                "wav");
}

TEST_F(AnalyzeFiles, ChordsInAKeyGiveThatKey) {
    struct Row {
        const char* name;
        std::vector<std::vector<int>> chords;  // MIDI notes, root first
        // 0 to 11 are the major keys counted in semitones from C, 12 to 23 the minor ones: E flat
        // major is 3, A minor 12 + 9 = 21.
        std::uint8_t key;
    };
    // Each row is the progression I-IV-V-I. The minor rows use a major fifth chord, so A minor
    // contains G sharp (68), a note outside its natural scale.
    const Row rows[] = {
        {"C-major", {{60, 64, 67}, {65, 69, 72}, {67, 71, 74}, {60, 64, 67}}, 0},
        {"G-major", {{55, 59, 62}, {60, 64, 67}, {62, 66, 69}, {55, 59, 62}}, 7},
        {"Eb-major", {{63, 67, 70}, {56, 60, 63}, {58, 62, 65}, {63, 67, 70}}, 3},
        {"A-minor", {{57, 60, 64}, {62, 65, 69}, {64, 68, 71}, {57, 60, 64}}, 21},
        {"E-minor", {{64, 67, 71}, {57, 60, 64}, {59, 63, 66}, {64, 67, 71}}, 16},
        {"F#-minor", {{66, 69, 73}, {59, 62, 66}, {61, 65, 68}, {66, 69, 73}}, 18},
    };
    for (const Row& r : rows) {
        const fs::path wav = render_chords(r.chords);
        const auto result = analyze_file(wav);
        ASSERT_TRUE(result) << r.name << ": " << result.error().display();
        ASSERT_TRUE(result->values.key) << r.name;
        EXPECT_EQ(*result->values.key, r.key) << r.name;
    }
}

TEST_F(AnalyzeFiles, APure440HzToneIsDMinor) {
    synth::Track t(10.0);
    synth::add_sine(t, 440.0, 0.5f);
    synth::write_stereo(file("a440.wav"), t);
    const auto result = analyze_file(file("a440.wav"));
    ASSERT_TRUE(result);
    // A single A belongs to many keys; this pins the choice at 12 + 2, D minor. Comparing the
    // optional itself makes a missing key fail as well.
    EXPECT_EQ(result->values.key, 14);
}

// What `ffmpeg -af ebur128=peak=true` reports: integrated loudness and
// true peak.
struct FfmpegLoudness {
    // NaN means that ffmpeg printed no such value; the test looks for it before comparing.
    double integrated = NAN;
    double true_peak = NAN;
};

FfmpegLoudness ffmpeg_loudness(const fs::path& path) {
    const auto run = run_command("ffmpeg -nostdin -hide_banner -nostats -i " + sh_quote(path.string()) +
                                 " -af ebur128=peak=true -f null -");
    FfmpegLoudness out;
    // The filter also logs lines with "I:" while it runs, so only the text after the last
    // "Summary:" is read.
    const auto summary = run.output.rfind("Summary:");
    if (summary == std::string::npos) return out;
    std::istringstream in(run.output.substr(summary));
    std::string line;
    while (std::getline(in, line)) {
        // The number follows the label, with its unit behind; stod skips the leading spaces and
        // stops at the unit. The heading "True peak:" has a small p and so doesn't match.
        const auto i = line.find("I:");
        const auto p = line.find("Peak:");
        if (i != std::string::npos) out.integrated = std::stod(line.substr(i + 2));
        if (p != std::string::npos) out.true_peak = std::stod(line.substr(p + 5));
    }
    return out;
}

TEST_F(AnalyzeFiles, LoudnessAndPeakOfA1kHzSineAgreeWithFfmpeg) {
    for (const double dbfs : {-20.0, -6.0}) {
        synth::Track t(20.0, 48000);
        // The level in dBFS becomes a peak amplitude: -20 gives 0.1 and -6 gives about 0.501.
        synth::add_sine(t, 1000.0, static_cast<float>(std::pow(10.0, dbfs / 20.0)));
        const fs::path path = file("sine" + std::to_string(static_cast<int>(-dbfs)) + ".wav");
        synth::write_stereo(path, t);
        const auto result = analyze_file(path);
        ASSERT_TRUE(result);
        const FfmpegLoudness ref = ffmpeg_loudness(path);
        // Without this check a missing ffmpeg would look like a wrong loudness, because no
        // comparison with NaN holds.
        ASSERT_FALSE(std::isnan(ref.integrated)) << "ffmpeg gave no summary";
        ASSERT_TRUE(result->values.loudness);
        EXPECT_NEAR(*result->values.loudness, ref.integrated, 0.1) << dbfs;
        ASSERT_TRUE(result->values.true_peak);
        EXPECT_NEAR(*result->values.true_peak, ref.true_peak, 0.1) << dbfs;
        // A check that doesn't lean on ffmpeg: the peak of a sine is its amplitude, so the level
        // it was made with must come back.
        EXPECT_NEAR(*result->values.true_peak, dbfs, 0.05) << dbfs;
    }
}

TEST_F(AnalyzeFiles, SilenceAndEmptyFilesSucceedWithNothingFound) {
    synth::write_stereo(file("silence.wav"), synth::Track(30.0));
    auto result = analyze_file(file("silence.wav"));
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_DOUBLE_EQ(result->duration, 30.0);
    // Silence is a success with the values left unset, not an error and not a row of zeros.
    EXPECT_FALSE(result->values.bpm);
    EXPECT_FALSE(result->values.grid);
    EXPECT_FALSE(result->tempo_map);
    EXPECT_FALSE(result->values.key);
    EXPECT_FALSE(result->values.loudness);
    EXPECT_FALSE(result->values.true_peak);
    // 30 s at 150 columns a second. The columns are there for silence too, all zero, while the
    // empty file below has none.
    EXPECT_EQ(result->waveform.columns.size(), 4500u);
    for (const auto& c : result->waveform.columns) EXPECT_EQ(c, (std::array<std::uint8_t, 3>{0, 0, 0}));

    synth::write_stereo(file("empty.wav"), synth::Track(0.0));
    result = analyze_file(file("empty.wav"));
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->duration, 0.0);
    EXPECT_FALSE(result->values.bpm);
    EXPECT_FALSE(result->values.key);
    EXPECT_FALSE(result->values.loudness);
    EXPECT_FALSE(result->values.true_peak);
    EXPECT_TRUE(result->waveform.columns.empty());
}

TEST_F(AnalyzeFiles, FilesThatCannotBeDecodedGiveTheDecoderText) {
    ks_test::write_file(file("garbage.mp3"), std::string(20000, '\x5a') + "not audio at all");
    ks_test::write_file(file("zero.flac"), "");
    // The fixed seed makes the noise the same in every run, so it can't turn into something
    // decodable by chance one day.
    std::mt19937 random(7);
    std::string noise(50000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    ks_test::write_file(file("noise.wav"), noise);
    struct Row {
        const char* name;
        const char* starts;
    };
    // missing.wav is never written, so it fails at opening, while the other three open and fail in
    // the decoder.
    const Row rows[] = {
        {"missing.wav", "cannot open the file: "},
        {"garbage.mp3", "unsupported or corrupt audio: "},
        {"zero.flac", "unsupported or corrupt audio: "},
        {"noise.wav", "unsupported or corrupt audio: "},
    };
    for (const Row& r : rows) {
        const auto result = analyze_file(file(r.name));
        ASSERT_FALSE(result) << r.name;
        // All four share one kind; only the start of the text tells a file that can't be opened
        // from a damaged one.
        EXPECT_EQ(result.error().kind(), AnalysisError::Kind::Decode) << r.name;
        EXPECT_TRUE(result.error().display().starts_with(r.starts))
            << r.name << ": " << result.error().display();
        EXPECT_FALSE(band_energy_file(file(r.name), KEEP_GOING)) << r.name;
    }
}

TEST_F(AnalyzeFiles, TruncatedFilesAnalyseWhatIsThere) {
    const std::vector<double> beats = synth::steady_beats(120.0, 0.3, 29.7);
    const synth::Track t = synth::drum_loop(beats, 30.0);
    const fs::path wav = cached_input("wav", synth::wav_bytes(t.rate, 2, synth::stereo_frames(t)));
    for (const char* ext : {"wav", "mp3", "flac", "ogg"}) {
        const fs::path encoded =
            std::string(ext) == "wav"
                ? wav
                : made("ffmpeg -nostdin -loglevel error -y -i " + sh_quote(wav.string()) + " {out}", ext);
        const std::string bytes = ks_test::read_file(encoded);
        const fs::path cut = file(std::string("cut.") + ext);
        // 60 % of 30 s is the 18 s expected below. The tolerance of 1 s is for the compressed
        // formats, whose bytes aren't spread evenly over time.
        ks_test::write_file(cut, bytes.substr(0, bytes.size() * 6 / 10 + 3));
        const auto result = analyze_file(cut);
        ASSERT_TRUE(result) << ext << ": " << result.error().display();
        EXPECT_NEAR(result->duration, 18.0, 1.0) << ext;
        ASSERT_TRUE(result->values.bpm) << ext;
        EXPECT_NEAR(*result->values.bpm, 120.0, 0.1) << ext;
    }
}

TEST_F(AnalyzeFiles, AFileCutShortIsMarkedWithTheLengthItDeclares) {
    // 30 s declared in the FLAC stream info and the MP3's information frame;
    // 60 % of the bytes left. The decoder takes a WAV file's length from its
    // size and an Ogg file's from its last page, so a cut of those cannot be
    // told from a short song.
    const std::vector<double> beats = synth::steady_beats(120.0, 0.3, 29.7);
    const synth::Track t = synth::drum_loop(beats, 30.0);
    const fs::path wav = cached_input("wav", synth::wav_bytes(t.rate, 2, synth::stereo_frames(t)));
    struct Row {
        const char* ext;
        // Whether the format still declares the full length after the cut, and so whether
        // stopped_early must be true.
        bool told;
    };
    for (const Row r :
         {Row{"wav", false}, Row{"flac", true}, Row{"mp3", true}, Row{"ogg", false}}) {
        const std::string ext = r.ext;
        const fs::path encoded =
            ext == "wav"
                ? wav
                : made("ffmpeg -nostdin -loglevel error -y -i " + sh_quote(wav.string()) + " {out}",
                       ext);
        // The uncut file comes first: it must not be marked, or the mark on the cut one would
        // prove nothing.
        const auto whole = analyze_file(encoded);
        ASSERT_TRUE(whole) << ext;
        EXPECT_FALSE(whole->stopped_early()) << ext;
        const std::string bytes = ks_test::read_file(encoded);
        const fs::path cut = file("short." + ext);
        ks_test::write_file(cut, bytes.substr(0, bytes.size() * 6 / 10 + 3));
        const auto part = analyze_file(cut);
        ASSERT_TRUE(part) << ext << ": " << part.error().display();
        EXPECT_NEAR(part->duration, 18.0, 1.0) << ext;
        EXPECT_EQ(part->stopped_early(), r.told) << ext;
        // The declared length is read only where it is expected; the other formats may have none
        // to dereference.
        if (r.told) {
            EXPECT_NEAR(*part->declared_duration, 30.0, 0.1) << ext;
        }
    }
    // The command says so too.
    const ToolRun run =
        run_tool(sh_quote(file("short.flac").string()) + " " + sh_quote(wav.string()));
    // The loop above left short.flac behind. The lines come in the order of the arguments, so the
    // cut file is first and the whole WAV, with null, second.
    ASSERT_EQ(run.lines.size(), 2u) << run.output;
    EXPECT_NEAR(run.lines[0]["declared_duration"].get<double>(), 30.0, 0.1);
    EXPECT_TRUE(run.lines[1]["declared_duration"].is_null());
}

TEST_F(AnalyzeFiles, NonFiniteSamplesDoNotBreakTheAnalysis) {
    synth::Track t(20.0);
    synth::add_sine(t, 300.0, 0.5f);
    // Every 997th sample is replaced in turn: sample 0 is NaN, 997 plus infinity, 1994 minus
    // infinity, and so on.
    for (std::size_t i = 0; i < t.mono.size(); i += 997)
        t.mono[i] = (i / 997) % 3 == 0 ? NAN : (i / 997) % 3 == 1 ? INFINITY : -INFINITY;
    synth::write_stereo(file("nonfinite.wav"), t);
    const auto result = analyze_file(file("nonfinite.wav"));
    ASSERT_TRUE(result) << result.error().display();
    // 20 s at 150 columns a second. Only success and the number of columns are promised for such
    // input, not the values.
    EXPECT_EQ(result->waveform.columns.size(), 3000u);
}

TEST_F(AnalyzeFiles, ACancelledAnalysisStillOpensTheFileFirst) {
    synth::write_stereo(file("short.wav"), synth::Track(3.0));
    // Set before the call, so the analysis is cancelled before it has read anything.
    const std::atomic<bool> stop{true};
    auto result = analyze(file("short.wav"), stop, 70, 180);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AnalysisError::Kind::Cancelled);
    EXPECT_EQ(result.error().display(), "cancelled");
    // The same flag with a file that doesn't exist gives the opening error and not "cancelled",
    // which shows that opening comes before the first look at the flag.
    result = analyze(file("nothing-here.wav"), stop, 70, 180);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AnalysisError::Kind::Decode);
    const auto waveform = band_energy_file(file("short.wav"), stop);
    ASSERT_FALSE(waveform);
    EXPECT_EQ(waveform.error().kind(), AnalysisError::Kind::Cancelled);
}

TEST(AnalyzeStream, AReadFailureStopsWithTheSecondsAnalysed) {
    // 33 full blocks at 44.1 kHz, then the decoder fails: 540672 frames,
    // 12.26 s.
    int calls = 0;
    const ReadBlock read = [&](std::vector<float>& out, std::size_t frames)
        -> std::expected<std::size_t, ks_core::decode::DecodeError> {
        // Calls 0 to 32 deliver 16384 frames each, 540672 in all; the 34th call fails.
        if (calls++ == 33) {
            // These 100 floats are 50 stereo frames. Were they counted, the result would be 540722
            // frames and the exact comparison of the seconds would fail.
            out.resize(out.size() + 100, 1.0f);  // what the failed read left behind
            return std::unexpected(ks_core::decode::DecodeError::decode("damaged frame"));
        }
        // Samples are interleaved stereo, two floats a frame, and are appended to what the buffer
        // already holds.
        out.resize(out.size() + 2 * frames, 0.25f);
        return frames;
    };
    const auto result = analyze_stream(44100, read, KEEP_GOING, 70, 180);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AnalysisError::Kind::DecodingStopped);
    EXPECT_DOUBLE_EQ(result.error().secs(), 540672.0 / 44100.0);
    // The seconds are rounded to one decimal, 12.26 to 12.3, and the decoder's own text follows.
    EXPECT_EQ(result.error().display(), "decoding stopped at 12.3 s: decoding failed: damaged frame");
}

TEST(AnalyzeStream, TheCancelFlagIsReadBeforeEveryBlock) {
    std::atomic<bool> stop{false};
    int calls = 0;
    const ReadBlock read = [&](std::vector<float>& out, std::size_t frames)
        -> std::expected<std::size_t, ks_core::decode::DecodeError> {
        // The flag rises during the third read, which still delivers its block. The fourth read
        // must not happen, so the count stays at 3.
        if (++calls == 3) stop = true;
        out.resize(out.size() + 2 * frames, 0.0f);
        return frames;
    };
    const auto result = analyze_stream(48000, read, stop, 70, 180);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AnalysisError::Kind::Cancelled);
    EXPECT_EQ(calls, 3);
}

// Compares with exact equality, floating-point values included, since the same samples have to
// give the same bits. The ASSERT inside leaves only this helper; the calling test goes on.
void expect_same(const Analysis& a, const Analysis& b) {
    EXPECT_EQ(a.duration, b.duration);
    EXPECT_EQ(a.values.bpm, b.values.bpm);
    ASSERT_EQ(a.values.grid.has_value(), b.values.grid.has_value());
    if (a.values.grid) {
        EXPECT_EQ(a.values.grid->anchor, b.values.grid->anchor);
        EXPECT_EQ(a.values.grid->period, b.values.grid->period);
    }
    EXPECT_EQ(a.tempo_map, b.tempo_map);
    EXPECT_EQ(a.values.key, b.values.key);
    EXPECT_EQ(a.values.loudness, b.values.loudness);
    EXPECT_EQ(a.values.true_peak, b.values.true_peak);
    EXPECT_EQ(a.waveform.columns, b.waveform.columns);
    EXPECT_EQ(a.waveform.resolution, b.waveform.resolution);
}

TEST(AnalyzeStream, ResultsDoNotDependOnTheBlockSize) {
    const std::vector<double> beats = synth::steady_beats(128.0, 0.1, 39.0);
    synth::Track t = synth::drum_loop(beats, 40.0);
    // The steady tone adds pitched content, so the key is compared on more than drums.
    synth::add_sine(t, 220.0, 0.1f);
    std::vector<float> frames(t.mono.size() * 2);
    for (std::size_t i = 0; i < t.mono.size(); ++i) {
        frames[2 * i] = t.mono[i];
        // The right channel is quieter than the left, so a block boundary that mixed up the
        // channels would change the result.
        frames[2 * i + 1] = 0.7f * t.mono[i];
    }
    // Runs the analysis on the same frames with block sizes drawn from next_size.
    const auto run = [&](auto next_size) {
        std::size_t at = 0;
        const ReadBlock read = [&](std::vector<float>& out, std::size_t wanted)
            -> std::expected<std::size_t, ks_core::decode::DecodeError> {
            // A read gives no more than was asked for or than is left. At the end that is 0
            // frames, which tells the analysis that the stream is over.
            const std::size_t n = std::min({wanted, next_size(), frames.size() / 2 - at});
            out.insert(out.end(), frames.begin() + 2 * at, frames.begin() + 2 * (at + n));
            at += n;
            return n;
        };
        return analyze_stream(44100, read, KEEP_GOING, 70, 180);
    };
    const auto whole = run([] { return BLOCK_FRAMES; });
    ASSERT_TRUE(whole);
    ASSERT_TRUE(whole->values.bpm);
    std::mt19937 random(3);
    // Sizes from 1 to 5000. The 1 matters: a size of 0 would look like the end of the stream.
    const auto odd = run([&] { return std::size_t{1} + random() % 5000; });
    ASSERT_TRUE(odd);
    expect_same(*whole, *odd);
    // 441 frames are 10 ms at 44.1 kHz.
    const auto tiny = run([] { return std::size_t{441}; });
    ASSERT_TRUE(tiny);
    expect_same(*whole, *tiny);
}

TEST_F(AnalyzeFiles, MonoAndManyChannelFilesUseTheirFirstTwoChannels) {
    const std::vector<double> beats = synth::steady_beats(100.0, 0.2, 29.0);
    const synth::Track t = synth::drum_loop(beats, 30.0);
    synth::write_stereo(file("two.wav"), t);
    // The mono file has to match the stereo one in everything, loudness included, so its channel
    // must count as both left and right.
    synth::write_mono(file("one.wav"), t);
    std::vector<float> three(t.mono.size() * 3);
    synth::Noise noise;
    for (std::size_t i = 0; i < t.mono.size(); ++i) {
        three[3 * i] = three[3 * i + 1] = t.mono[i];
        // Loud noise in the third channel alone: any of it leaking into the analysis would break
        // the exact comparison.
        three[3 * i + 2] = noise.next();
    }
    // The rate has to be that of the track, because expect_same compares durations exactly.
    synth::write_wav(file("three.wav"), 44100, 3, three);
    const auto two = analyze_file(file("two.wav"));
    ASSERT_TRUE(two);
    for (const char* name : {"one.wav", "three.wav"}) {
        const auto other = analyze_file(file(name));
        ASSERT_TRUE(other) << name;
        expect_same(*two, *other);
    }
}

TEST_F(AnalyzeFiles, TheWaveformAloneEqualsTheAnalysisWaveform) {
    synth::Track t(5.0, 32000);
    synth::add_sine(t, 150.0, 0.4f);
    synth::add_sine(t, 3000.0, 0.2f, 1.0, 3.0);
    synth::write_stereo(file("bands.wav"), t);
    const auto all = analyze_file(file("bands.wav"));
    const auto alone = band_energy_file(file("bands.wav"), KEEP_GOING);
    ASSERT_TRUE(all && alone);
    EXPECT_EQ(alone->columns, all->waveform.columns);
    EXPECT_EQ(alone->resolution, 150.0);
    // 5 s at 150 columns a second; the column rate doesn't follow the sample rate, here 32 kHz.
    EXPECT_EQ(alone->columns.size(), 750u);
}

ToolRun run_tool(const std::string& args) {
    const auto run = run_command(sh_quote(KS_ANALYZE_TOOL) + " " + args);
    ToolRun out{run.status, {}, run.output};
    std::istringstream in(run.output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // With exceptions off, a line that isn't JSON becomes a discarded value. It still counts
        // as a line, so the tests' checks on number and content catch stray output.
        out.lines.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return out;
}

TEST_F(AnalyzeFiles, TheCommandPrintsOneJsonLineAFile) {
    synth::write_stereo(file("cli.wav"),
                        synth::click_track(synth::steady_beats(120.0, 0.25, 29.5), 30.0));
    ks_test::write_file(file("cli-bad.mp3"), "definitely not an mp3 file");
    ToolRun run = run_tool(sh_quote(file("cli.wav").string()) + " " +
                           sh_quote(file("cli-bad.mp3").string()));
    // One bad file makes the status 1 although the other was analysed; both still get their line.
    EXPECT_EQ(run.status, 1) << run.output;
    ASSERT_EQ(run.lines.size(), 2u) << run.output;
    const nlohmann::json& ok = run.lines[0];
    EXPECT_EQ(ok["file"], file("cli.wav").string());
    // Practically exact, unlike the tolerance of 0.1 BPM in the accuracy tests: clicks at 120 BPM
    // must come out as 120 with a period of 0.5 s.
    EXPECT_DOUBLE_EQ(ok["bpm"].get<double>(), 120.0);
    EXPECT_DOUBLE_EQ(ok["grid"]["period"].get<double>(), 0.5);
    // Any beat may serve as the anchor, so 0.25 and 0.75 are equally right; the remainder removes
    // whole periods.
    EXPECT_NEAR(std::remainder(ok["grid"]["anchor"].get<double>() - 0.25, 0.5), 0.0, 0.01);
    EXPECT_EQ(ok["map_beats"], 0);
    EXPECT_TRUE(ok["key"].is_number());
    EXPECT_TRUE(ok["loudness"].is_number());
    EXPECT_TRUE(ok["true_peak"].is_number());
    EXPECT_DOUBLE_EQ(ok["duration"].get<double>(), 30.0);
    EXPECT_EQ(ok["columns"], 4500);
    EXPECT_GT(ok["cpu_seconds"].get<double>(), 0.0);
    const nlohmann::json& bad = run.lines[1];
    EXPECT_EQ(bad["error_kind"], "decode");
    EXPECT_TRUE(bad["error"].get<std::string>().starts_with("unsupported or corrupt audio: "));

    // A range folds the tempo into it.
    run = run_tool("--range 50 70 " + sh_quote(file("cli.wav").string()));
    EXPECT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(run.lines.size(), 1u);
    // 120 lies above the range, and its half, 60, is inside it.
    EXPECT_DOUBLE_EQ(run.lines[0]["bpm"].get<double>(), 60.0);

    // A wrong command line.
    EXPECT_EQ(run_tool("").status, 2);
    // Status 2 is kept for usage errors: no file, a range with one number, an unknown option. The
    // x.wav below doesn't exist, but the option is refused first.
    EXPECT_EQ(run_tool("--range 1").status, 2);
    EXPECT_EQ(run_tool("--bogus x.wav").status, 2);
}

}  // namespace
}  // namespace ks_analysis
