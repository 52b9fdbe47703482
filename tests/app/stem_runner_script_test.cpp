// The runner script as the program writes it out: it compiles, and run by
// a venv's Python over small stand-ins of the tools (tests/data/stem_tools)
// it reports and names its files as the program reads them.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../common/test_env.hpp"
#include "common/test_paths.hpp"
#include "app/stems/run.hpp"
#include "app/stems/tools.hpp"
#include "core/wav_file.hpp"
#include "platform/process/children.hpp"

namespace {

namespace fs = std::filesystem;
namespace st = kestruneplayer::stems;
using ks_test::TempDir;

const char* PYTHON = "/usr/bin/python3";

// A file that cannot be opened reads as an empty string, so a missing output shows up as a failed
// comparison in the test.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement.
    // Commands started afterwards therefore see the complete file.
    std::ofstream(path, std::ios::binary) << text;
}

// The value is the raw status from std::system, not a plain exit code, so the tests compare it
// with 0 and nothing else.
int run(const std::string& command) { return std::system(command.c_str()); }

std::string sha256_of(const fs::path& file, const TempDir& dir) {
    const fs::path out = dir / "sum";
    run("sha256sum '" + file.string() + "' > '" + out.string() + "'");
    // sha256sum prints 64 hex digits followed by the file name; the cut keeps just the digits.
    return read(out).substr(0, 64);
}

TEST(RunnerScript, Compiles) {
    TempDir dir;
    write(dir / "runner.py", std::string(st::runner_script()));
    // py_compile exits with a non-zero status on a syntax error, so this catches a broken script
    // without running any of it.
    EXPECT_EQ(run(std::string(PYTHON) + " -m py_compile '" + (dir / "runner.py").string() + "'"), 0);
}

// A tool folder whose private Python is a venv holding the stand-ins.
struct Tools {
    // Must stay the first member: the initializer of the tool path below uses it, and members are
    // initialized in the order they are declared.
    TempDir dir;
    fs::path tool = st::tool_folder(dir.path());
    ks_platform::process::Children children{false};
    // Grows across jobs on the same object, so a test that runs two jobs has to clear it before
    // looking for events of the second.
    std::vector<st::StemJobEvent> events;

    // GoogleTest's ASSERT macros cannot be used in a constructor. A venv that could not be made
    // therefore ends the setup early, and each test asks ready() before it goes on.
    Tools() {
        const fs::path venv = tool / "python";
        if (run(std::string(PYTHON) + " -m venv --system-site-packages --without-pip '" + venv.string() + "'") != 0)
            return;
        for (const auto& entry : fs::directory_iterator(venv / "lib"))
            fs::copy(ks_test::source_dir() / "data" / "stem_tools", entry.path() / "site-packages",
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        EXPECT_TRUE(st::prepare_tool_folder(tool));
    }
    bool ready() const { return fs::exists(st::python_path(tool)); }

    // A pinned, cached separation model.
    void pin_model() {
        const fs::path cached = tool / "models" / "hub" / "checkpoints" / "htdemucs_ft.th";
        fs::create_directories(cached.parent_path());
        // The model is a tiny pickled dictionary, enough to be a loadable file. An ASSERT here
        // returns from this helper alone, not from the calling test.
        ASSERT_EQ(run(std::string(PYTHON) + " -c \"import pickle,sys; open(sys.argv[1],'wb').write(pickle.dumps({'ok': 1}))\" '" +
                      cached.string() + "'"),
                  0);
        // The pin maps the download address to the hash of the bytes just written, so the model
        // file has to exist before this line.
        write(tool / "pins.json", "{\"https://models.invalid/htdemucs_ft.th\": \"" + sha256_of(cached, dir) + "\"}");
    }

    // Runs one job to its end and returns its outputs or the error text. Events are collected on
    // the side in the events member, and the cancel flag stays false throughout.
    std::expected<st::StemJobOutput, std::string> job(st::StemJobKind kind, const fs::path& track,
                                                      ks_core::settings::StemSettings settings = {}) {
        st::JobSpec j;
        j.id = 1;
        j.kind = kind;
        j.track = track;
        j.folder = dir / "Stems" / "Song";
        j.out_name = st::out_name(track, kind);
        j.settings = settings;
        j.work_wav = tool / "work" / "job-1.wav";
        // The parent folder of the work file is made here, before the job is started.
        fs::create_directories(j.work_wav.parent_path());
        j.command = {st::python_path(tool), tool, st::runner_environment(st::own_environment(), tool),
                     tool / "runner.py"};
        const std::atomic<bool> cancel{false};
        return st::run_job(j, cancel, [this](st::StemJobEvent e) { events.push_back(std::move(e)); }, children);
    }
};

// Writes a stereo tone of about 350 Hz with the same signal in both channels. Silence covers
// silent_from up to but not including silent_to, so equal bounds such as 1 and 1 leave no silent
// part.
fs::path tone(const TempDir& dir, std::uint32_t rate, double seconds, double silent_from, double silent_to) {
    const auto frames = static_cast<std::size_t>(rate * seconds);
    // Two interleaved samples per frame: 0.5 s at 44100 Hz is 22050 frames and 44100 floats.
    std::vector<float> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const float v = t >= silent_from && t < silent_to ? 0.0f : 0.25f * static_cast<float>(std::sin(t * 2200.0));
        samples[2 * i] = samples[2 * i + 1] = v;
    }
    const fs::path path = dir / "Song.wav";
    write(path, ks_core::wav::float_stereo_bytes(samples, rate));
    return path;
}

TEST(RunnerScript, SeparatesIntoNamedStemsWithMidiFromAPinnedModel) {
    Tools t;
    ASSERT_TRUE(t.ready());
    const fs::path track = tone(t.dir, 44100, 0.5, 1, 1);
    ks_core::settings::StemSettings s;
    s.midi = true;
    s.quality = ks_core::settings::StemQuality::High;
    // Without a pin the model is never loaded.
    auto refused = t.job(st::StemJobKind::Separate, track, s);
    ASSERT_FALSE(refused);
    // This first run has to come before pin_model(), while no pin for the address has been
    // written.
    EXPECT_EQ(refused.error(), "the model file https://models.invalid/htdemucs_ft.th is not on the pinned list");
    t.pin_model();
    // Drops what the refused run reported, so the event checks below can match the second run
    // alone.
    t.events.clear();
    auto out = t.job(st::StemJobKind::Separate, track, s);
    ASSERT_TRUE(out) << out.error();
    const fs::path base = t.dir / "Stems" / "Song" / "Song";
    auto named = [&](const char* suffix) { return fs::path(base.string() + suffix); };
    // The stems are listed drums first and vocals last, which is not the rank order used for
    // sorting stem files. Drums get no MIDI file.
    EXPECT_EQ(out->stems, (std::vector<fs::path>{named(" (Drums).wav"), named(" (Bass).wav"), named(" (Other).wav"),
                                                 named(" (Vocals).wav")}));
    EXPECT_EQ(out->midi, (std::vector<fs::path>{named(" (Bass).mid"), named(" (Other).mid"), named(" (Vocals).mid")}));
    // 24-bit PCM stereo at the track's rate.
    const std::string wav = read(named(" (Vocals).wav"));
    // Guards the fixed offsets read below; 44 bytes is the size of a plain PCM WAV header, whose
    // bits-per-sample field starts at byte 34.
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(static_cast<unsigned char>(wav[34]), 24);
    // 22050 frames of two channels at 3 bytes each are 132300 bytes, plus the 44 of the header.
    // Any extra chunk or lost frame would change the size.
    EXPECT_EQ(wav.size(), 44u + 22050 * 6);
    // Two shifts: two passes, progress shared between them.
    using namespace st::job_event;
    // Looks for an equal event anywhere in the list, so the order and number of events are not
    // checked.
    auto has = [&](const st::StemJobEvent& e) { return std::find(t.events.begin(), t.events.end(), e) != t.events.end(); };
    EXPECT_TRUE(has(Stage{"Loading the htdemucs_ft model"}));
    EXPECT_TRUE(has(Device{"cpu"}));
    EXPECT_TRUE(has(Progress{0.5f}));
    EXPECT_TRUE(has(Progress{1.0f}));
    EXPECT_TRUE(has(Stage{"Converting to MIDI"}));
}

// Vocals and the rest: of a four-stem model, exactly two files, the second
// named as the instrumental.
TEST(RunnerScript, AVocalsAndInstrumentalSplitWritesTwoStems) {
    Tools t;
    ASSERT_TRUE(t.ready());
    t.pin_model();
    const fs::path track = tone(t.dir, 44100, 0.5, 1, 1);
    ks_core::settings::StemSettings s;
    s.quality = ks_core::settings::StemQuality::High;
    s.split = ks_core::settings::StemSplit::VocalsInstrumental;
    auto out = t.job(st::StemJobKind::Separate, track, s);
    ASSERT_TRUE(out) << out.error();
    const fs::path base = t.dir / "Stems" / "Song" / "Song";
    EXPECT_EQ(out->stems, (std::vector<fs::path>{fs::path(base.string() + " (Vocals).wav"),
                                                 fs::path(base.string() + " (Instrumental).wav")}));
    // Counting the files on disk catches stems that were written but not reported, which the
    // comparison of out->stems would miss.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(base.parent_path()))
        if (entry.path().extension() == ".wav") ++files;
    EXPECT_EQ(files, 2u);
}

TEST(RunnerScript, WritesTheLyricsAsJsonAndLrc) {
    Tools t;
    ASSERT_TRUE(t.ready());
    // Sung but for 1 s to 2 s, where "Thank you." is heard in the silence.
    const fs::path track = tone(t.dir, 16000, 62, 1, 2);
    auto out = t.job(st::StemJobKind::ToLyrics, track);
    ASSERT_TRUE(out) << out.error();
    const fs::path json = t.dir / "Stems" / "Song" / "Song (Lyrics).json";
    EXPECT_EQ(out->lyrics, (std::vector<fs::path>{json}));
    const std::string doc = read(json);
    // The first 42 bytes fix the order of the leading keys and the one-space indent.
    EXPECT_EQ(doc.substr(0, 42), "{\n \"language\": \"en\",\n \"source\": \"whisper\",");
    EXPECT_NE(doc.find("\"text\": \"Hello wörld\""), std::string::npos) << doc;
    // Words keep their leading space, and the umlaut is stored as UTF-8 text, not as an escape.
    EXPECT_NE(doc.find("\"text\": \" wörld\""), std::string::npos);
    EXPECT_NE(doc.find("\"end\": 1.0,"), std::string::npos);
    EXPECT_NE(doc.find("\"start\": 59.996,"), std::string::npos);
    EXPECT_EQ(doc.find("Thank you"), std::string::npos);
    EXPECT_EQ(doc.find("Unsure"), std::string::npos);
    // LRC stamps have hundredths of a second, so 59.996 rounds to 60.00 and must carry into the
    // minutes: 01:00.00, not 00:60.00.
    EXPECT_EQ(read(t.dir / "Stems" / "Song" / "Song (Lyrics).lrc"), "[00:00.00]Hello wörld\n[01:00.00]Late\n");
    using namespace st::job_event;
    auto has = [&](const st::StemJobEvent& e) { return std::find(t.events.begin(), t.events.end(), e) != t.events.end(); };
    EXPECT_TRUE(has(Stage{"Loading the turbo speech model"}));
    EXPECT_TRUE(has(Stage{"Downloading the model · 50%"}));
    EXPECT_TRUE(has(Stage{"Writing down the lyrics"}));
    EXPECT_TRUE(has(Progress{0.5f}));
}

TEST(RunnerScript, ReportsWhatIsInstalledAndAFailureAsOneErrorLine) {
    Tools t;
    ASSERT_TRUE(t.ready());
    const fs::path out = t.dir / "check.txt";
    // The script is named relative to the tool folder, hence the cd. Standard error is discarded
    // because the events are expected on standard output.
    ASSERT_EQ(run("cd '" + t.tool.string() + "' && '" + st::python_path(t.tool).string() + "' runner.py --check > '" +
                  out.string() + "' 2>/dev/null"),
              0);
    EXPECT_EQ(read(out), "{\"event\": \"check\", \"torch\": \"0.0-standin\", \"cuda\": false, \"device\": \"CPU\", "
                         "\"midi\": true, \"lyrics\": true}\n{\"event\": \"done\"}\n");
    // The redirect truncates the file left by the check above, so its "done" line cannot leak into
    // the search below.
    EXPECT_NE(run("cd '" + t.tool.string() + "' && '" + st::python_path(t.tool).string() +
                  "' runner.py --input /missing.wav --out-base x > '" + out.string() + "' 2>/dev/null"),
              0);
    const std::string lines = read(out);
    // The output ends in a newline, so the search starts one character before it to find where the
    // last line begins. For "a\nb\n" it starts at 2, finds 1, and the last line is "b\n". With a
    // single line nothing is found, and adding 1 to npos wraps to 0, which takes the whole text.
    const std::size_t last = lines.rfind('\n', lines.size() - 2);
    EXPECT_TRUE(lines.substr(last + 1).starts_with("{\"event\": \"error\", \"text\": ")) << lines;
    EXPECT_EQ(lines.find("done"), std::string::npos);
}

}  // namespace
