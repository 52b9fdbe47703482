// The stem tools' jobs: the tool folder's state, the runner's lines, a
// fake runner (a shell script printing scripted lines) run as a job, the
// pump's queue and what a finished job files.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/test_env.hpp"
#include "app/stems/jobs.hpp"
#include "library/stems/stem_set.hpp"
#include "core/midi.hpp"
#include "core/read_journal.hpp"
#include "core/wav_file.hpp"
#include "platform/process/children.hpp"

namespace {

namespace fs = std::filesystem;
namespace st = kestruneplayer::stems;
using ks_test::TempDir;

// The parent folders are made first, so a test can name a deep path in an empty folder. Binary
// mode keeps the bytes as given, which WAV and MIDI contents need. The stream is a temporary, so
// the file is closed before the function returns.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The shebang is put before the body, so callers pass just the commands. Mode 0755 lets the file
// be started directly, which the pump tests need where a script stands at the private Python's
// path.
void write_script(const fs::path& path, const std::string& body) {
    write(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

// 2 * 4410 interleaved samples are 4410 stereo frames, a tenth of a second at 44100 Hz, so
// decoding costs next to nothing. The constant 0.25 gives a later test a known first sample to
// find in the work WAV.
fs::path short_track(const TempDir& dir) {
    std::vector<float> samples(2 * 4410, 0.25f);
    const fs::path path = dir / "Song.wav";
    write(path, ks_core::wav::float_stereo_bytes(samples, 44100));
    return path;
}

// An install record with both optional parts present. Pump uses it unless told otherwise, so jobs
// that need MIDI or lyrics are not turned away for a missing part.
const char* READY = R"({"device": "CPU", "torch": "2.5", "cuda": false, "midi": true, "lyrics": true})";

// --- the tool folder -----------------------------------------------------------

TEST(StemToolFolder, RefreshReadsTheInstallRecordAndThePrivatePython) {
    // One tool folder to look at and what the refresh must make of it. The lyrics field is
    // compared just for the rows that end up ready; in the others it is a filler.
    struct Case {
        const char* record;  // nullptr: no installed.json
        bool python;
        bool ready;
        bool lyrics;
    };
    // Both the record and the Python must be there. An unknown key such as "extra" does no harm
    // and an absent "lyrics" reads as false, but leaving out "cuda" or having text after the
    // closing brace spoils the record. The array form is taken by position, in the order torch,
    // cuda, device, midi, lyrics, so its last value, false, is the one compared.
    const Case cases[] = {
        {READY, true, true, true},
        {READY, false, false, false},
        {R"({"device": "CPU", "torch": "2.5", "cuda": false, "extra": 1})", true, true, false},
        {R"({"device": "CPU", "torch": "2.5"})", true, false, false},
        {R"(["2.5", false, "CPU", true, false])", true, true, false},
        {R"({"device": "CPU", "torch": "2.5", "cuda": false} x)", true, false, false},
        {nullptr, true, false, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path tool = st::tool_folder(dir.path());
        if (c.record) write(tool / "installed.json", c.record);
        if (c.python) write_script(st::python_path(tool), "exit 0\n");
        // Starting from an earlier failure shows that the refresh replaces the old state in either
        // outcome; a refresh that left it alone would fail both branches below.
        st::StemToolState state = st::ToolFailed{"earlier"};
        st::refresh_installed(state, tool, false);
        const auto* ready = std::get_if<st::ToolReady>(&state);
        EXPECT_EQ(ready != nullptr, c.ready) << (c.record ? c.record : "(none)");
        if (ready) {
            EXPECT_EQ(ready->installed.lyrics, c.lyrics);
        } else {
            EXPECT_TRUE(std::holds_alternative<st::ToolMissing>(state));
        }
    }
}

// The last argument of refresh_installed says whether a job runs. The work folder goes when it is
// false and no install is under way; an install keeps both its state and the folder even then.
// Removing the folder during a job would take the WAV the runner reads.
TEST(StemToolFolder, RefreshKeepsTheWorkFolderWhileAJobRunsAndLeavesAnInstallAlone) {
    TempDir dir;
    const fs::path tool = st::tool_folder(dir.path());
    write(tool / "work" / "job-1.wav", "x");
    st::StemToolState state = st::ToolInstalling{"Installing PyTorch", 3};
    st::refresh_installed(state, tool, false);
    EXPECT_EQ(state, st::StemToolState(st::ToolInstalling{"Installing PyTorch", 3}));
    EXPECT_TRUE(fs::exists(tool / "work" / "job-1.wav"));
    // From here no install is under way, so the two calls below differ just in the job flag: true
    // keeps the leftover WAV, false removes the whole work folder.
    state = st::ToolMissing{};
    st::refresh_installed(state, tool, true);
    EXPECT_TRUE(fs::exists(tool / "work" / "job-1.wav"));
    st::refresh_installed(state, tool, false);
    EXPECT_FALSE(fs::exists(tool / "work"));
}

// The worker flag starts true, as during an install. A progress report must leave it set, while
// the ready reports clear it and each add one toast.
TEST(StemToolFolder, InstallReportsSetTheStateAndSayWhenTheToolsAreReady) {
    st::StemToolState state;
    bool worker = true;
    std::vector<std::string> toasts;
    auto toast = [&](std::string t) { toasts.push_back(std::move(t)); };
    // The step number counts from zero and the shown text from one, so 4 becomes "step 5 of 8".
    // The status also words the step in its own way: the report says Demucs, the user reads stem
    // separation.
    st::apply_install_report(state, worker, {st::InstallReport::Kind::Progress, "Installing Demucs", 4, {}}, toast);
    EXPECT_TRUE(worker);
    EXPECT_EQ(st::tool_status_text(state), "Installing stem separation · step 5 of 8");
    st::InstallReport ready{st::InstallReport::Kind::Ready, {}, 0, {"2.5", true, "RTX 4070", true, false}};
    st::apply_install_report(state, worker, ready, toast);
    // The device name still says RTX 4070 here. With cuda false the toast must say "on the
    // processor" all the same, so the flag decides the wording and not the name.
    ready.installed.cuda = false;
    st::apply_install_report(state, worker, ready, toast);
    EXPECT_FALSE(worker);
    EXPECT_EQ(toasts, (std::vector<std::string>{"Stem separation is ready (RTX 4070).",
                                                "Stem separation is ready (on the processor)."}));
    st::apply_install_report(state, worker, {st::InstallReport::Kind::Failed, "pip failed", 0, {}}, toast);
    EXPECT_EQ(state, st::StemToolState(st::ToolFailed{"pip failed"}));
}

// The entries that are kept come first, in the caller's order, and the fixed ones follow.
// PYTHONPATH and PYTHONHOME would point the private Python at another installation's modules. The
// caller's TMP is dropped and set anew, so the variable does not appear twice with two values.
TEST(StemToolFolder, TheRunnerNeverGetsTheCallersPythonPath) {
    const std::vector<std::string> own = {"PATH=/usr/bin", "PYTHONPATH=/evil", "PYTHONHOME=/evil", "TMP=/x",
                                          "HOME=/home/u"};
    const auto env = st::runner_environment(own, "/app/demucs");
    const std::vector<std::string> want = {"PATH=/usr/bin",
                                           "HOME=/home/u",
                                           "PYTHONUTF8=1",
                                           "PYTHONUNBUFFERED=1",
                                           "PYTHONNOUSERSITE=1",
                                           "PIP_DISABLE_PIP_VERSION_CHECK=1",
                                           "TORCH_HOME=/app/demucs/models",
                                           "TEMP=/app/demucs/tmp",
                                           "TMP=/app/demucs/tmp"};
    EXPECT_EQ(env, want);
}

TEST(StemToolFolder, PreparingWritesTheRunnerAndAFolderThatCannotBeMadeFailsTheJob) {
    TempDir dir;
    const fs::path tool = st::tool_folder(dir.path());
    ASSERT_TRUE(st::prepare_tool_folder(tool));
    EXPECT_TRUE(fs::is_directory(tool / "tmp"));
    // The file is read back whole and compared with runner_script(), so a runner cut short or
    // changed on its way to disk is noticed.
    std::ifstream in(tool / "runner.py");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, st::runner_script());
    // A plain file stands where a parent folder would be needed, so making the folder fails
    // whatever rights the test runs with. Just the start of the error is compared, because the
    // rest is the system's wording.
    write(dir / "file", "x");
    auto failed = st::prepare_tool_folder(dir / "file" / "demucs");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("could not write the runner: ")) << failed.error();
}

// --- the runner's lines ----------------------------------------------------------

struct Sink {
    // Events stay in order of arrival, so a test can compare the whole sequence and not merely its
    // last entry.
    std::vector<st::StemJobEvent> events;
    // The returned function holds a pointer to this Sink, so the Sink must outlive the handler or
    // job that uses it and must not be moved meanwhile.
    st::EventSink fn() {
        return [this](st::StemJobEvent e) { events.push_back(std::move(e)); };
    }
};

TEST(RunnerLines, ProgressIsSharedOverThePassesAndDownloadsShowAPercentage) {
    Sink sink;
    st::LineHandler h(sink.fn(), "/out");
    // This line comes before "start", so the number of passes is not known yet. Half of run 1 is
    // therefore reported as 0 and not as a share that "start" would contradict.
    h.on_runner_line(R"({"event": "progress", "run": 1, "done": 5, "total": 10})", false);
    // One start line makes three events: the device, the stage "Separating" and a progress of
    // zero, which sets the bar back after whatever was shown before.
    h.on_runner_line(R"({"event": "start", "runs": 2, "device": "cpu", "sources": ["vocals"]})", false);
    // With two passes, one finished and the second half done, the share is (1 + 5/10) / 2 = 0.75.
    // Without the sharing the bar would run from zero to full once for each pass.
    h.on_runner_line(R"({"event": "progress", "run": 2, "done": 5, "total": 10})", false);
    // A total of zero leaves nothing to divide by, so this line yields no event at all. The next
    // one gives 512 / 2048 = 25%.
    h.on_runner_line(R"({"event": "download", "done": 0, "total": 0})", false);
    h.on_runner_line(R"({"event": "download", "done": 512, "total": 2048})", false);
    h.on_runner_line(R"({"event": "stage", "text": "Loading the htdemucs_ft model"})", false);
    using namespace st::job_event;
    const std::vector<st::StemJobEvent> want = {Progress{0.0f},
                                                Device{"cpu"},
                                                Stage{"Separating"},
                                                Progress{0.0f},
                                                Progress{0.75f},
                                                Stage{"Downloading the model · 25%"},
                                                Stage{"Loading the htdemucs_ft model"}};
    EXPECT_EQ(sink.events, want);
}

// Forty noise lines and two from standard error make 42. With thirty kept, the oldest twelve,
// numbers 0 to 11, drop out and "noise 12" is at the front.
TEST(RunnerLines, OtherLinesAreKeptThirtyDeepAndStandardErrorIsNeverAnEvent) {
    Sink sink;
    st::LineHandler h(sink.fn(), "/out");
    // The flag says whether the line came from standard error. It alternates here because lines
    // from both outputs must end up in the one list.
    for (int i = 0; i < 40; ++i) h.on_runner_line("noise " + std::to_string(i), i % 2 == 0);
    // These two would end or fail the job if they came on standard output. From standard error
    // they are plain text, so done() stays false and the last of them is quoted word for word as
    // the failure.
    h.on_runner_line(R"({"event": "done"})", true);
    h.on_runner_line(R"({"event": "error", "text": "from stderr"})", true);
    EXPECT_TRUE(sink.events.empty());
    EXPECT_FALSE(h.done());
    ASSERT_EQ(h.kept().size(), 30u);
    EXPECT_EQ(h.kept().front(), "noise 12");
    EXPECT_EQ(h.failure_text(1), R"({"event": "error", "text": "from stderr"})");
    // A handler that has kept no line has nothing to quote, so the failure text falls back to the
    // exit code.
    st::LineHandler empty(sink.fn(), "/out");
    EXPECT_EQ(empty.failure_text(0), "Demucs stopped (exit code: 0)");
}

// Five paths are reported and one is taken. The others leave the folder through "..", lie outside
// it, are a link inside it whose target is outside, or do not exist. The link shows that the name
// alone does not decide: the place it leads to counts.
TEST(RunnerLines, FilesAreTakenOnlyInsideTheJobsFolder) {
    TempDir dir;
    write(dir / "out" / "A (Vocals).wav", "x");
    write(dir / "elsewhere.wav", "x");
    fs::create_symlink(dir / "elsewhere.wav", dir / "out" / "A (Drums).wav");
    Sink sink;
    st::LineHandler h(sink.fn(), dir / "out");
    for (const fs::path& p : {dir / "out" / "A (Vocals).wav", dir / "out" / ".." / "elsewhere.wav",
                              dir / "elsewhere.wav", dir / "out" / "A (Drums).wav", dir / "out" / "missing.mid"}) {
        // The missing .mid file goes in as a "midi" event and the rest as "file" events, so the
        // check is exercised for both of the output's lists.
        const std::string kind = p.extension() == ".mid" ? "midi" : "file";
        h.on_runner_line(R"({"event": ")" + kind + R"(", "stem": "x", "path": ")" + p.string() + R"("})", false);
    }
    const st::StemJobOutput out = h.take_output();
    EXPECT_EQ(out.stems, (std::vector<fs::path>{dir / "out" / "A (Vocals).wav"}));
    EXPECT_TRUE(out.midi.empty());
}

TEST(RunnerLines, TextsAndNames) {
    EXPECT_EQ(st::stopped_text(0), "Demucs stopped (exit code: 0)");
    // Exit codes above 128 follow the shell's habit of 128 plus the signal number: 137 - 128 = 9.
    // The large negative code below is a 32-bit Windows status read as signed; seen as unsigned it
    // is 0xc0000005, the form people can look up.
    EXPECT_EQ(st::stopped_text(137), "Demucs stopped (signal: 9)");
    EXPECT_EQ(st::stopped_text(-1073741819), "Demucs stopped (exit code: 0xc0000005)");
    EXPECT_EQ(st::stage_text("Loading the turbo speech model"), "Loading the turbo speech model");
    EXPECT_EQ(st::stage_text("Something else"), "Something else");
    // A lyrics job on a vocals stem drops the "(Vocals)" so the words carry the song's name, while
    // a MIDI job keeps it, since its result belongs to that one stem. In the last case ':' and '?'
    // become '_', as file names may not hold them everywhere, and the extension goes.
    EXPECT_EQ(st::out_name("/m/Song (Vocals).wav", st::StemJobKind::ToLyrics), "Song");
    EXPECT_EQ(st::out_name("/m/Song (Vocals).wav", st::StemJobKind::ToMidi), "Song (Vocals)");
    EXPECT_EQ(st::out_name("/m/AC:DC?.mp3", st::StemJobKind::Separate), "AC_DC_");
}

// The order matters beyond this test: the fake runners below read the work WAV and the out base by
// their position, so --input and --out-base must stay in front. The out base is the folder joined
// with the out name, and maximum quality selects the model, the shifts and the overlap together.
TEST(RunnerLines, SettingsBecomeTheRunnersArguments) {
    st::JobSpec job;
    job.work_wav = "/t/work/job-3.wav";
    job.folder = "/s/Song";
    job.out_name = "Song";
    job.settings.quality = ks_core::settings::StemQuality::Maximum;
    job.settings.split = ks_core::settings::StemSplit::VocalsInstrumental;
    job.settings.midi = true;
    job.settings.lyrics = true;
    job.settings.lyrics_model = ks_core::settings::LyricsModel::Large;
    job.settings.language = "de";
    const std::vector<std::string> want = {"--input", "/t/work/job-3.wav", "--out-base", "/s/Song/Song", "--model",
                                           "htdemucs_ft", "--format", "wav24", "--shifts", "5", "--overlap", "0.5",
                                           "--two-stems", "vocals", "--midi", "--lyrics", "--lyrics-model",
                                           "large-v3", "--language", "de"};
    EXPECT_EQ(st::runner_arguments(job), want);
    // The settings still ask for MIDI, lyrics and two stems. A MIDI job passes none of them on,
    // because nothing is separated: it needs the input, the out base and its own switch.
    job.kind = st::StemJobKind::ToMidi;
    EXPECT_EQ(st::runner_arguments(job),
              (std::vector<std::string>{"--input", "/t/work/job-3.wav", "--out-base", "/s/Song/Song", "--to-midi"}));
}

// --- a fake runner run as a job -----------------------------------------------------

struct FakeRunner {
    // The folder is declared first because the track is written into it while the members are set
    // up. It is also destroyed last, after what uses it.
    TempDir dir;
    fs::path track = short_track(dir);
    ks_platform::process::Children children{false};
    Sink sink;

    // The script is the shell's first argument, so the runner's arguments start at $1 inside it:
    // $2 is the work WAV and $4 the out base. In the pump tests, where the script stands in for
    // Python itself, they are one place further on.
    st::JobSpec job(const std::string& script) {
        write_script(dir / "runner.sh", script);
        st::JobSpec j;
        j.id = 1;
        j.track = track;
        j.folder = dir / "stems" / "Song";
        j.out_name = "Song";
        j.work_wav = dir / "work" / "job-1.wav";
        j.command = {"/bin/sh", dir.path(), st::own_environment(), dir / "runner.sh"};
        return j;
    }
    // run_job is called on the test's own thread and comes back when the runner has ended, so a
    // test that wants to cancel has to do so from another thread. The work folder is made here,
    // the stems folder is left to the job.
    std::expected<st::StemJobOutput, std::string> run(const std::string& script, const std::atomic<bool>& cancel) {
        fs::create_directories(dir / "work");
        return st::run_job(job(script), cancel, sink.fn(), children);
    }
};

// A job is done when it has both a done line on standard output and exit code 0; either alone is a
// failure. The failure text is the runner's own error event if there was one, else the last line
// that is not blank, else the exit code.
TEST(FakeRunner, EndsByItsDoneLineAndExitCode) {
    struct Case {
        std::string script;
        std::optional<std::string> failure;  // none: done
    };
    const std::string out = "\"$4 (Vocals).wav\"";
    // In the first script touch works only because the job has made its folder by then. In the
    // second the blank last line is passed over for "last words". In the fifth the error event
    // wins although "Traceback" may come after it. In the last, the events on standard error count
    // as text, so the final line is quoted as it stands.
    const std::vector<Case> cases = {
        {"touch " + out + "\necho '{\"event\": \"file\", \"stem\": \"vocals\", \"path\": \"'\"$4\"' (Vocals).wav\"}'\n"
         "echo '{\"event\": \"done\"}'\nexit 0\n",
         std::nullopt},
        {"echo 'first line'\necho 'last words'\necho '  '\nexit 0\n", "last words"},
        {"exit 0\n", "Demucs stopped (exit code: 0)"},
        {"echo '{\"event\": \"done\"}'\nexit 1\n", "Demucs stopped (exit code: 1)"},
        {"echo '{\"event\": \"error\", \"text\": \"out of luck\"}'\necho 'Traceback' >&2\nexit 1\n", "out of luck"},
        {"echo '{\"event\": \"error\", \"text\": \"fake\"}' >&2\necho '{\"event\": \"done\"}' >&2\nexit 0\n",
         "{\"event\": \"done\"}"},
    };
    for (const Case& c : cases) {
        // A new folder and a new sink for each case, so a stem or an event from one script cannot
        // help the next one pass.
        FakeRunner f;
        const std::atomic<bool> cancel{false};
        auto result = f.run(c.script, cancel);
        if (!c.failure) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(result->stems, (std::vector<fs::path>{f.dir / "stems" / "Song" / "Song (Vocals).wav"}));
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.failure);
        }
    }
}

TEST(FakeRunner, GetsTheWorkWavAndTheOutBaseAndTheEnvironment) {
    FakeRunner f;
    const std::atomic<bool> cancel{false};
    // The copy is made by the runner itself, so it shows what the runner could read at that
    // moment. There is no exit line: the script ends with the status of its last echo, which is 0.
    auto result = f.run("cp \"$2\" \"$4.copy\"\necho \"$PWD\" > \"$4.cwd\"\necho '{\"event\": \"done\"}'\n", cancel);
    ASSERT_TRUE(result) << result.error();
    std::ifstream wav(f.dir / "stems" / "Song" / "Song.copy", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(wav)), {});
    // A header of 44 bytes and 4410 frames of two 4-byte floats: 44 + 35280 = 35324. A work WAV in
    // 16 bits or in mono would have another size.
    ASSERT_EQ(bytes.size(), 44u + 4410 * 8);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(36, 4), "data");
    float first = 0;
    // The "data" mark is at byte 36 and its length takes four more, so the first sample starts at
    // 44. memcpy reads it without treating the string's bytes as a float object.
    std::memcpy(&first, bytes.data() + 44, 4);
    EXPECT_FLOAT_EQ(first, 0.25f);
}

// The runner starts a process of its own and then waits for it. Killing the shell alone would
// leave that sleep running, so the test follows the grandchild's process id and not the shell's.
TEST(FakeRunner, CancelKillsTheRunnerAndItsChildren) {
    FakeRunner f;
    std::atomic<bool> cancel{false};
    const fs::path pid_file = f.dir / "grandchild.pid";
    // run() holds this thread until the runner ends, so the flag is set from a second one. It
    // waits for the pid file, which shows that the grandchild exists, and after 3000 * 10 ms = 30
    // s it cancels anyway, so a script that failed early cannot hang the test.
    std::thread setter([&] {
        for (int i = 0; i < 3000 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cancel = true;
    });
    // The pid is written to a .tmp file and then renamed. The setter thread watches for the final
    // name, so it cannot cancel while the number is still being written.
    auto result = f.run("sleep 60 &\necho $! > " + pid_file.string() + ".tmp\nmv " + pid_file.string() +
                            ".tmp " + pid_file.string() + "\necho '{\"event\": \"stage\", \"text\": \"x\"}'\nwait\n",
                        cancel);
    // Joined before the first ASSERT: a failing one returns from the test, and destroying a thread
    // that is still joinable ends the whole program.
    setter.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "cancelled");
    std::ifstream in(pid_file);
    pid_t grandchild = 0;
    in >> grandchild;
    ASSERT_GT(grandchild, 0);
    // Killed with its group; collected by init or still a zombie for a moment.
    bool gone = false;
    // Up to 500 * 10 ms = 5 s. A stat file that cannot be read leaves the string empty, which
    // means the process is gone. Otherwise the state letter follows the command name's closing
    // bracket, and Z marks a zombie.
    for (int i = 0; i < 500 && !gone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string s;
        std::getline(stat, s);
        gone = s.empty() || s.find(") Z") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
}

// The good track made by the fixture is overwritten with text. The script would report success, so
// the failure must come from decoding. The exact words are the decoder's and are not fixed here,
// only that there are some and that they do not claim a cancel.
TEST(FakeRunner, AnUndecodableTrackFailsWithTheDecodersWords) {
    FakeRunner f;
    write(f.track, "not audio");
    const std::atomic<bool> cancel{false};
    auto result = f.run("echo '{\"event\": \"done\"}'\n", cancel);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
    EXPECT_NE(result.error(), "cancelled");
}

// A track the read journal leaves out (reading it stopped the program) is
// not decoded: the job fails and says why.
TEST(FakeRunner, ATrackLeftOutByTheReadJournalIsNotDecoded) {
    FakeRunner f;
    TempDir data;
    // The list of left-out files holds paths ended by a zero byte. It has to be on disk before the
    // journal is opened, which is when this test expects it to be taken in.
    write(data / "reading-left-out", f.track.native() + std::string(1, '\0'));
    ASSERT_TRUE(ks_core::read_journal::open(data.path()));
    const std::atomic<bool> cancel{false};
    auto result = f.run("echo '{\"event\": \"done\"}'\n", cancel);
    // The journal is opened for the whole program and not for this fixture. It is closed before
    // the assertions so that a failing one cannot leave it open for the tests that follow, and the
    // second run below depends on it being closed.
    ks_core::read_journal::close();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Reading this file stopped the program; it is left out");
    // The missing work WAV shows that the job stopped before decoding and did not merely report
    // the reason afterwards.
    EXPECT_FALSE(fs::exists(f.dir / "work" / "job-1.wav"));
    // The same track once the journal lets it be read.
    result = f.run("echo '{\"event\": \"done\"}'\n", cancel);
    EXPECT_TRUE(result) << result.error();
}

// --- the pump ----------------------------------------------------------------------

struct Pump {
    // The order of the members matters: tool and track are built from the folder, and the ports
    // further down refer to side, tool and children, so these must exist first.
    TempDir dir;
    fs::path tool = st::tool_folder(dir.path());
    fs::path track = short_track(dir);
    st::StemsSide side;
    ks_platform::process::Children children{false};
    std::vector<std::string> toasts;
    // The toast function captures this and the ports work on this object's side, so a Pump must
    // stay where it was made. The last entry, the spawn function, is left empty, and jobs then run
    // on real threads; tests that want no thread set their own.
    st::StemsPorts ports{side, tool, children, [this](std::string t) { toasts.push_back(std::move(t)); }, {},
                         [] { return std::chrono::steady_clock::now(); }, {}};

    // The record and the script must both be in place before the refresh, which looks at the disk
    // once. Without either the tools would count as missing and no job would start.
    explicit Pump(const std::string& script, const char* record = READY) {
        write(tool / "installed.json", record);
        write_script(st::python_path(tool), script);
        st::refresh_installed(side.tool, tool, false);
    }
    // The folder is the same for each job added this way. A test that needs separate folders calls
    // st::add_job itself.
    std::uint64_t add(st::StemJobKind kind, ks_core::settings::StemSettings s = {}) {
        return st::add_job(side, "Song", track, dir / "stems" / "Song", s, kind);
    }
    // Runs the pump until no job runs (at most 30 s).
    void settle() {
        // Pumping comes before the check, so a job that is queued but not yet started gets its
        // start first and is not mistaken for an idle queue.
        for (int i = 0; i < 3000; ++i) {
            st::run_stem_tools(ports);
            if (!side.running_id) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "the jobs did not end";
    }
};

// The private Python's place is taken by a script: $1 is runner.py, $5 the
// out base. It writes seven stems and says so.
const char* SEPARATOR = R"(out="$5"
for s in Vocals Drums Bass Other Guitar Piano Extra; do
  : > "$out ($s).wav"
  printf '{"event": "file", "stem": "%s", "path": "%s"}\n' "$s" "$out ($s).wav"
done
echo "$out" >> "$(dirname "$out")/../order"
echo '{"event": "done"}'
)";

TEST(StemPump, TwoQueuedJobsRunInOrderAndASeparationFilesSixStems) {
    Pump p(SEPARATOR);
    const auto first = p.add(st::StemJobKind::Separate);
    // The second track needs a folder of its own, so the job is added directly and not through
    // add(), which would put it in "Song" as well.
    p.track = p.dir / "Other.wav";
    fs::copy_file(p.dir / "Song.wav", p.track);
    const auto second = st::add_job(p.side, "Other", p.track, p.dir / "stems" / "Other", {}, st::StemJobKind::Separate);
    // One call starts one job. The second must still be queued although the tools are ready, since
    // the jobs run one at a time.
    st::run_stem_tools(p.ports);
    EXPECT_EQ(p.side.running_id, first);
    EXPECT_TRUE(std::holds_alternative<st::job_state::Queued>(p.side.jobs[1].state));
    p.settle();
    p.settle();
    EXPECT_TRUE(std::holds_alternative<st::job_state::Done>(p.side.jobs[0].state));
    EXPECT_TRUE(std::holds_alternative<st::job_state::Done>(p.side.jobs[1].state));
    // Each run of the script appends its out base to "order" beside the song folders, so the two
    // lines show in which order the runners really ran, whatever the job list says.
    std::ifstream order(p.dir / "stems" / "order");
    std::string a, b;
    std::getline(order, a);
    std::getline(order, b);
    EXPECT_EQ(a, (p.dir / "stems" / "Song" / "Song").string());
    EXPECT_EQ(b, (p.dir / "stems" / "Other" / "Other").string());
    (void)second;
    auto set = ks_library::stems::load_stem_set(p.dir / "stems" / "Song");
    ASSERT_TRUE(set);
    // The script wrote seven files and reported all of them. "Extra" is not a stem name the set
    // knows, so it is left out and six remain, with their names in lower case.
    ASSERT_EQ(set->stems.size(), 6u);
    EXPECT_EQ(set->stems[0].name, "vocals");
    EXPECT_EQ(set->stems[5].name, "piano");
    EXPECT_EQ(set->source, p.dir / "Song.wav");
    EXPECT_TRUE(p.side.index.contains((p.dir / "Song.wav").string()));
    EXPECT_EQ(p.toasts.front(), "Stems ready: Song — switch STEMS on while it plays to mix them");
    EXPECT_TRUE(p.side.reload_parts);
    // The decoded copy of the track is needed just while the runner reads it, so it must be gone
    // once the job is done.
    EXPECT_FALSE(fs::exists(p.tool / "work" / "job-1.wav"));
}

// The pump's quiet check: no job to start while none is queued, while one
// runs, or while the tools are not ready; a job queued after a quiet
// stretch is one to start at once.
TEST(StemPump, AJobQueuedAfterAQuietStretchIsOneToStart) {
    Pump p(SEPARATOR);
    // Fifty calls with nothing queued. They must leave nothing behind that would make the pump
    // miss the job added afterwards.
    for (int f = 0; f < 50; ++f) {
        EXPECT_TRUE(st::no_job_to_start(p.side));
        st::run_stem_tools(p.ports);
    }
    const auto id = p.add(st::StemJobKind::Separate);
    EXPECT_FALSE(st::no_job_to_start(p.side));
    st::run_stem_tools(p.ports);
    EXPECT_EQ(p.side.running_id, id);
    EXPECT_TRUE(st::no_job_to_start(p.side)) << "one runs";
    p.settle();
    EXPECT_TRUE(std::holds_alternative<st::job_state::Done>(p.side.jobs[0].state));
    EXPECT_TRUE(st::no_job_to_start(p.side));
    // Without the tools, a queued job waits.
    st::StemsSide bare;
    st::add_job(bare, "Song", p.track, p.dir / "stems" / "Bare", {}, st::StemJobKind::Separate);
    EXPECT_TRUE(st::no_job_to_start(bare));
}

// The record has "lyrics" but no "midi", so the first job fails without a runner. The second is
// allowed to start, and its runner reports done with exit code 0 but names no lyrics file, which
// counts as a failure too. Failures are kept in the job's state and raise no toast.
TEST(StemPump, AMidiJobWithoutMidiFailsAndAMissingToolFailsAtOnce) {
    Pump p("echo '{\"event\": \"done\"}'\n", R"({"device": "CPU", "torch": "2", "cuda": false, "lyrics": true})");
    p.add(st::StemJobKind::ToMidi);
    const auto lyrics = p.add(st::StemJobKind::ToLyrics);
    st::run_stem_tools(p.ports);
    EXPECT_EQ(p.side.jobs[0].state,
              st::StemJobState(st::job_state::Failed{"Audio to MIDI isn't installed: add it in the Stems window"}));
    // The next job started in the same pump call.
    EXPECT_EQ(p.side.running_id, lyrics);
    p.settle();
    EXPECT_EQ(p.side.jobs[1].state, st::StemJobState(st::job_state::Failed{"Whisper wrote no lyrics"}));
    EXPECT_TRUE(p.toasts.empty());
    // The folder was claimed for the track before the job wrote into it.
    auto claim = ks_library::stems::load_stem_set(p.dir / "stems" / "Song");
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->source, p.track);
    EXPECT_TRUE(claim->stems.empty());
}

TEST(StemPump, ToMidiGathersTheMidiIntoThePartsFile) {
    TempDir scratch;
    // $0 is the private Python's path, and three folders above its own lies the test's folder,
    // where part.mid waits. The script copies it to the out base and reports it, in place of a
    // real conversion.
    Pump p(R"(out="$5"
cp "$(dirname "$0")/../../../part.mid" "$out.mid"
printf '{"event": "midi", "path": "%s"}\n' "$out.mid"
echo '{"event": "done"}'
)");
    // One part with two events. Counting them at the end shows that they came through writing,
    // copying and gathering unchanged in number.
    const std::vector<ks_core::midi::FilePart> parts = {{"lead", {{0.0, 0, 60, 100}, {0.5, 0, 60, 0}}}};
    const auto bytes = ks_core::midi::write_midi_file(parts, 120);
    // This has to be on disk before the job is pumped, because the script copies it.
    write(p.dir / "part.mid", std::string(bytes.begin(), bytes.end()));
    p.add(st::StemJobKind::ToMidi);
    p.settle();
    ASSERT_TRUE(std::holds_alternative<st::job_state::Done>(p.side.jobs[0].state));
    EXPECT_EQ(p.toasts, (std::vector<std::string>{"MIDI ready: Song"}));
    // The name is made of the folder's name and " - MIDI parts.mid". It is a file apart from the
    // "Song.mid" the runner wrote.
    auto gathered = ks_core::midi::read_midi_file(p.dir / "stems" / "Song" / "Song - MIDI parts.mid");
    ASSERT_TRUE(gathered);
    ASSERT_EQ(gathered->size(), 1u);
    EXPECT_EQ(gathered->front().events.size(), 2u);
}

// Gathering keeps what the parts file held first, adds only the MIDI files
// made after it, in path order, skips what is no MIDI, and a second
// gathering with nothing new holds every part once.
TEST(StemPump, GatheringPutsTheSavedPartsFirstAndAddsOnlyNewerFilesInPathOrder) {
    TempDir dir;
    const fs::path folder = dir / "Song";
    // The file's time is set by hand after writing, because gathering decides by time what is new.
    // Left to the clock, files written within moments of each other could fall on either side.
    const auto midi = [&](const fs::path& path, const std::string& name,
                          fs::file_time_type when) {
        const std::vector<ks_core::midi::FilePart> parts = {{name, {{0.0, 0, 60, 100}, {0.5, 0, 60, 0}}}};
        const auto bytes = ks_core::midi::write_midi_file(parts, 120);
        write(path, std::string(bytes.begin(), bytes.end()));
        fs::last_write_time(path, when);
    };
    // An hour in the past leaves room for files that are newer than the parts file and still older
    // than the moment of gathering, which the second gathering relies on.
    const auto saved = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const fs::path parts_file = folder / "Song - MIDI parts.mid";
    midi(parts_file, "kept", saved);
    midi(folder / "Song (Bass).mid", "merged before", saved - std::chrono::minutes(5));
    // Vocals is written first and has the same time as drums, so neither the order of writing nor
    // the time can put drums in front: the path does. The capital .MID below must be accepted as
    // well.
    midi(folder / "Song (Vocals).mid", "vocals", saved + std::chrono::minutes(5));
    midi(folder / "Song (Drums).MID", "drums", saved + std::chrono::minutes(5));
    // It is as new as the other two, so its age does not rule it out. It has to be skipped for its
    // content, without failing the whole gathering.
    write(folder / "Song (Other).mid", "not a MIDI file");
    fs::last_write_time(folder / "Song (Other).mid", saved + std::chrono::minutes(5));

    // A parts file that cannot be read gives an empty list, which then fails the comparison and
    // does not crash the test.
    const auto names = [&] {
        std::vector<std::string> out;
        if (auto read = ks_core::midi::read_midi_file(parts_file))
            for (const auto& part : *read) out.push_back(part.name);
        return out;
    };
    // "merged before" is missing on purpose. Its file is five minutes older than the parts file,
    // so its content counts as already gathered, and adding it would double those parts.
    const std::vector<std::string> want{"kept", "drums", "vocals"};
    ASSERT_EQ(st::gather_midi(folder), parts_file);
    EXPECT_EQ(names(), want);
    // The first gathering wrote the parts file just now, while drums and vocals date from about 55
    // minutes ago. They are now the older ones, so nothing is added again.
    ASSERT_EQ(st::gather_midi(folder), parts_file);
    EXPECT_EQ(names(), want) << "a second gathering reads no file twice";
}

// A separation asked to convert its stems to MIDI (and to write down the
// lyrics) tells of each result once it has it; one that made neither tells
// only of the stems.
TEST(StemPump, ASeparationThatAlsoMadeMidiAndLyricsSaysSo) {
    // The script looks through its arguments and makes MIDI or lyrics when it finds the switch, so
    // the toasts below also depend on the settings reaching the runner. The files it makes are
    // empty: the toasts follow from what was reported and not from the contents.
    const char* script = R"(out="$5"
for s in Vocals Drums; do
  : > "$out ($s).wav"
  printf '{"event": "file", "stem": "%s", "path": "%s"}\n' "$s" "$out ($s).wav"
done
for a in "$@"; do
  if [ "$a" = "--midi" ]; then
    : > "$out (Vocals).mid"
    printf '{"event": "midi", "path": "%s"}\n' "$out (Vocals).mid"
  fi
  if [ "$a" = "--lyrics" ]; then
    : > "$out.json"
    printf '{"event": "lyrics", "path": "%s"}\n' "$out.json"
  fi
done
echo '{"event": "done"}'
)";
    // The label is printed with a failing check, as the rows share one loop. The toasts are
    // compared as a whole list, so an extra one, a missing one or another order fails.
    struct Case {
        const char* what;
        bool midi;
        bool lyrics;
        std::vector<std::string> toasts;
    };
    const std::string stems = "Stems ready: Song — switch STEMS on while it plays to mix them";
    const std::vector<Case> cases{
        {"stems alone", false, false, {stems}},
        {"with MIDI", true, false, {stems, "MIDI ready: Song"}},
        {"with lyrics", false, true, {stems, "Lyrics ready: Song"}},
        {"with both", true, true, {stems, "MIDI ready: Song", "Lyrics ready: Song"}},
    };
    for (const Case& c : cases) {
        Pump p(script, R"({"device": "CPU", "torch": "2", "cuda": false, "midi": true, "lyrics": true})");
        ks_core::settings::StemSettings s;
        s.midi = c.midi;
        s.lyrics = c.lyrics;
        p.add(st::StemJobKind::Separate, s);
        p.settle();
        ASSERT_TRUE(std::holds_alternative<st::job_state::Done>(p.side.jobs[0].state)) << c.what;
        EXPECT_EQ(p.toasts, c.toasts) << c.what;
    }
}

TEST(StemPump, ACancelledJobEndsCancelledAndTheNextStarts) {
    // The stage line gives the test something to wait for, and the long sleep keeps the runner
    // alive until it is cancelled.
    Pump p("echo '{\"event\": \"stage\", \"text\": \"Writing the stems\"}'\nsleep 30\n");
    const auto first = p.add(st::StemJobKind::Separate);
    p.add(st::StemJobKind::Separate);
    st::run_stem_tools(p.ports);
    // The stage text can come only from the runner's own output, so once it shows in the job's
    // state the runner is really running. Cancelling earlier would test a job that had not got
    // that far.
    for (int i = 0; i < 3000; ++i) {
        st::run_stem_tools(p.ports);
        const auto* r = std::get_if<st::job_state::Running>(&p.side.jobs[0].state);
        if (r && r->text == "Writing the stems") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    st::cancel_job(p.side, first);
    // The loop ends with the call that takes in the cancelled job. The check below expects the
    // second job to be running right then, so the same call must have started it.
    for (int i = 0; i < 3000 && p.side.running_id == first; ++i) {
        st::run_stem_tools(p.ports);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(std::holds_alternative<st::job_state::Cancelled>(p.side.jobs[0].state));
    EXPECT_EQ(p.side.running_id, p.side.jobs[1].id);
    // The second runner would sleep for 30 s as well, so it is cancelled before waiting for the
    // queue to empty.
    st::cancel_job(p.side, p.side.jobs[1].id);
    p.settle();
}

TEST(StemPump, AThreadThatCannotStartFailsTheJob) {
    Pump p("exit 0\n");
    // Returning false says that no thread was started, and the body is dropped without being run.
    // The job must then fail at once and free running_id, or the queue would wait for an answer
    // that cannot come.
    p.ports.spawn = [](std::move_only_function<void()>) { return false; };
    p.add(st::StemJobKind::Separate);
    st::run_stem_tools(p.ports);
    EXPECT_EQ(p.side.jobs[0].state, st::StemJobState(st::job_state::Failed{"could not start"}));
    EXPECT_FALSE(p.side.running_id);
}

TEST(StemPump, EventsKeepWhatTheyDoNotChange) {
    Pump p("exit 0\n");
    // This one claims a thread was started but drops the body. The job counts as running with no
    // runner behind it, so the events below are the only ones it gets.
    p.ports.spawn = [](std::move_only_function<void()>) { return true; };
    const auto id = p.add(st::StemJobKind::Separate);
    st::run_stem_tools(p.ports);
    // Each event changes its own part of the running state: the stage keeps the 0.5, and the
    // device keeps both the text and the 0.5.
    st::apply_job_event(p.ports, id, st::job_event::Progress{0.5f});
    st::apply_job_event(p.ports, id, st::job_event::Stage{"Writing the stems"});
    st::apply_job_event(p.ports, id, st::job_event::Device{"cpu"});
    EXPECT_EQ(p.side.jobs[0].state,
              st::StemJobState(st::job_state::Running{"Writing the stems", "cpu", true, 0.5f}));
    // No job has the id 99. The event must be ignored: had it cancelled the running job, the Done
    // below would find nothing to finish.
    st::apply_job_event(p.ports, 99, st::job_event::Cancelled{});
    st::apply_job_event(p.ports, id, st::job_event::Done{{{p.dir / "A.wav"}, {}, {}}});
    // No stem names in the file names: an empty set, still filed and told.
    ASSERT_TRUE(std::holds_alternative<st::job_state::Done>(p.side.jobs[0].state));
    EXPECT_TRUE(p.side.index.at(p.track.string()).stems.empty());
    EXPECT_EQ(p.toasts.size(), 1u);
    EXPECT_FALSE(p.side.running_id);
}


// --- queueing and looking at the tool folder off the UI thread ---------------------

// A pump whose workers wait in a list until the test runs them, each on a
// thread of its own.
struct HeldWorkers {
    // The tool folder starts empty and nothing has looked at it, so the tools count as missing
    // here until a test fills the folder and asks for a refresh.
    TempDir dir;
    fs::path tool = st::tool_folder(dir.path());
    st::StemsSide side;
    ks_platform::process::Children children{false};
    std::vector<std::string> toasts;
    std::vector<std::string> errors;
    std::vector<std::move_only_function<void()>> held;
    st::StemsPorts ports{side, tool, children, [this](std::string t) { toasts.push_back(std::move(t)); }, {},
                         [] { return std::chrono::steady_clock::now(); },
                         [this](std::move_only_function<void()> body) {
                             // Keeping the body and returning true looks to the caller like a
                             // started thread that has not finished yet. The test can then examine
                             // the state in between for as long as it needs.
                             held.push_back(std::move(body));
                             return true;
                         },
                         [this](std::string t) { errors.push_back(std::move(t)); }};

    // Runs the first held worker on a thread of its own, then the tool pump.
    void run_first() {
        // The body is taken out of the list before it runs, because the pump call at the end may
        // add the next worker, and the tests count what is held afterwards. Joining first means
        // the answer is complete when the pump looks for it.
        ASSERT_FALSE(held.empty());
        auto body = std::move(held.front());
        held.erase(held.begin());
        std::thread(std::move(body)).join();
        st::run_stem_tools(ports);
    }
    // Ids count from 1 in the order of the tracks, and the title is the file name without its
    // extension. Two requests therefore both start at id 1.
    st::QueueRequest request(std::vector<fs::path> tracks) {
        st::QueueRequest r;
        std::int64_t id = 1;
        for (const fs::path& t : tracks) r.tracks.push_back({id++, t.stem().string(), t});
        r.base = dir / "Stems";
        return r;
    }
};

// The stems folders of queued tracks are found (up to 999 candidates each),
// made and claimed on a worker, one request at a time: the second request
// sees the folders the first one's jobs hold, and the jobs join the queue
// when the tool pump takes the answer.
TEST(StemQueue, FoldersAreClaimedOnAWorkerOneRequestAtATime) {
    HeldWorkers w;
    // Two tracks with the same file name in different folders, so both want the stems folder
    // "Song" and the second has to get another.
    const fs::path a = w.dir / "a" / "Song.wav";
    const fs::path b = w.dir / "b" / "Song.wav";
    st::queue_jobs(w.ports, w.request({a}));
    st::queue_jobs(w.ports, w.request({b}));
    EXPECT_TRUE(w.side.jobs.empty()) << "nothing is queued before the folders are found";
    EXPECT_FALSE(fs::exists(w.dir / "Stems")) << "the disk is left to the worker";
    ASSERT_EQ(w.held.size(), 1u) << "the second request waits for the first";
    EXPECT_TRUE(w.side.claiming);

    w.run_first();
    ASSERT_EQ(w.side.jobs.size(), 1u);
    EXPECT_EQ(w.side.jobs[0].folder, w.dir / "Stems" / "Song");
    EXPECT_EQ(w.side.jobs[0].track_id, 1);
    // The claim on disk names the track, which is how the second request can tell that "Song" is
    // taken, although no stem has been written yet.
    EXPECT_EQ(ks_library::stems::load_stem_set(w.dir / "Stems" / "Song")->source, a);
    ASSERT_EQ(w.held.size(), 1u) << "the second request's worker starts once the first is in";
    w.run_first();
    ASSERT_EQ(w.side.jobs.size(), 2u);
    // The first candidate belongs to the other track, so the next name is tried. If both requests
    // had looked at the same time, both could have found "Song" free.
    EXPECT_EQ(w.side.jobs[1].folder, w.dir / "Stems" / "Song (2)");
    EXPECT_FALSE(w.side.claiming);
    EXPECT_TRUE(std::holds_alternative<st::job_state::Queued>(w.side.jobs[1].state));
    // The tools are missing: said once, after the jobs are in.
    EXPECT_EQ(w.errors, std::vector<std::string>(
                            2, "Stem separation is not installed: the jobs wait for the tools in the demucs folder"));
    EXPECT_TRUE(w.toasts.empty());
}

TEST(StemQueue, TracksWithoutAFolderAreToldAndAThreadThatCannotStartFailsTheirJobs) {
    {
        // Every candidate belongs to another track: the request queues
        // nothing and says why.
        HeldWorkers w;
        const fs::path track = w.dir / "Song.wav";
        // The candidates are "Song" and then "Song (2)" to "Song (999)". Each is claimed for
        // another track with an empty set, so no name is left to try.
        for (int n = 1; n <= 999; ++n) {
            const fs::path folder = w.dir / "Stems" / (n == 1 ? std::string("Song") : "Song (" + std::to_string(n) + ")");
            fs::create_directories(folder);
            ASSERT_TRUE(ks_library::stems::save_stem_set(folder, {w.dir / "other.wav", {}}));
        }
        st::queue_jobs(w.ports, w.request({track}));
        w.run_first();
        EXPECT_TRUE(w.side.jobs.empty());
        ASSERT_EQ(w.errors.size(), 1u);
        EXPECT_NE(w.errors[0].find("Song"), std::string::npos) << w.errors[0];
        EXPECT_EQ(w.toasts, std::vector<std::string>{"Nothing to separate yet"});
    }
    {
        // A name that is not UTF-8 has no place in stems.json: refused
        // before any folder is made, the other track queued.
        HeldWorkers w;
        // The byte e9 is followed by a plain dot, which makes the name invalid UTF-8. The message
        // shows the replacement character in its place, so the text itself stays valid. The good
        // track in the same request must not suffer for it.
        st::queue_jobs(w.ports, w.request({w.dir / "caf\xe9.wav", w.dir / "Fine.wav"}));
        w.run_first();
        ASSERT_EQ(w.side.jobs.size(), 1u);
        EXPECT_EQ(w.side.jobs[0].track, w.dir / "Fine.wav");
        // Just the first error is compared, because the tools are missing here too and a note
        // about that can follow once the other job is in.
        ASSERT_FALSE(w.errors.empty());
        EXPECT_EQ(w.errors[0], "“caf\uFFFD.wav” can't be separated into stems: its name is not valid UTF-8, and "
                               "stems.json, which ties the stems to their track, can only hold UTF-8.");
        EXPECT_FALSE(fs::exists(w.dir / "Stems" / "caf\uFFFD"));
    }
    HeldWorkers w;
    // No worker can look for folders, yet both tracks still appear as jobs, marked as failed, so
    // the user sees what became of them. The claiming flag must be cleared, or a later request
    // would wait behind this one for good.
    w.ports.spawn = [](std::move_only_function<void()>) { return false; };
    st::queue_jobs(w.ports, w.request({w.dir / "Song.wav", w.dir / "Other.wav"}));
    ASSERT_EQ(w.side.jobs.size(), 2u);
    for (const st::StemJob& job : w.side.jobs)
        EXPECT_EQ(job.state, st::StemJobState(st::job_state::Failed{"could not start"}));
    EXPECT_FALSE(w.side.claiming);
}

// "Check again": the tool folder is looked at on a worker, which writes
// the runner there first for the set-up's check; no job starts until the
// answer is in, a second ask meanwhile looks again after it, and nothing is
// looked at while an install runs.
TEST(StemTools, TheToolFolderIsLookedAtOnAWorkerAndHoldsTheJobsBackMeanwhile) {
    HeldWorkers w;
    // The folder is complete before the first ask, so the state stays "missing" below only because
    // nobody has looked yet.
    write(w.tool / "installed.json", READY);
    write_script(st::python_path(w.tool), "exit 0\n");
    st::add_job(w.side, "Song", w.dir / "Song.wav", w.dir / "Stems" / "Song", {}, st::StemJobKind::Separate);
    st::request_refresh(w.ports);
    // The second ask comes while the first is still open. It starts no second worker but sets
    // refresh_again, so a change made after the first look is not overlooked.
    st::request_refresh(w.ports);
    EXPECT_TRUE(w.side.refreshing);
    EXPECT_TRUE(w.side.refresh_again);
    ASSERT_EQ(w.held.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<st::ToolMissing>(w.side.tool));
    EXPECT_FALSE(fs::exists(w.tool / "runner.py"));
    w.run_first();
    EXPECT_TRUE(fs::exists(w.tool / "runner.py"));
    ASSERT_TRUE(std::holds_alternative<st::ToolReady>(w.side.tool));
    EXPECT_TRUE(w.side.refreshing) << "asked twice: it looks again";
    // The tools are known to be ready by now, but another look is under way, and the job waits for
    // that one too.
    EXPECT_TRUE(std::holds_alternative<st::job_state::Queued>(w.side.jobs[0].state));
    EXPECT_TRUE(st::no_job_to_start(w.side));
    w.run_first();
    EXPECT_FALSE(w.side.refreshing);
    EXPECT_EQ(w.side.running_id, w.side.jobs[0].id) << "the job starts once the state is known";

    HeldWorkers installing;
    // With an install under way the request is dropped: no worker is started and the flag stays
    // clear, so nothing is left to hold the jobs back later.
    installing.side.tool = st::ToolInstalling{"Installing PyTorch", 3};
    st::request_refresh(installing.ports);
    EXPECT_TRUE(installing.held.empty());
    EXPECT_FALSE(installing.side.refreshing);
}

}  // namespace
