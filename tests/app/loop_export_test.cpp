// Loop export: the descriptive name, safe file names, the 68-byte
// WAVE_FORMAT_EXTENSIBLE file as soxi and our own reading see it, 24-bit
// clipping, mono sources written as stereo, names never taken twice (also
// by exports running at once) but the file chosen in the save dialog,
// replaced whole, and failures that leave no file.

#include "app/app/logic_ports.hpp"
#include "app/player/loop_export.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "app/app/app.hpp"
#include "app/file_dialogs/file_dialog.hpp"
#include "app/ui/player/loop_saves.hpp"
#include "app/ui/views.hpp"
#include "common/file_size_limit.hpp"
#include "common/fixture_cache.hpp"
#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "core/decode.hpp"
#include "library/db/track.hpp"
#include "player_rig.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = kestruneplayer::file_dialogs;
using kestruneplayer::LoopKind;
using kestruneplayer::LoopSpan;
using kestruneplayer::TrackGrid;
using kestruneplayer::playback::loop_export_name;
using kestruneplayer::playback::LoopExportResult;
using ks_core::settings::KeyNotation;
using ks_test::TempDir;

std::uint32_t u32_at(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}
// Little-endian like u32_at. The casts to unsigned char matter: where char is signed, a byte such
// as 0xFE would turn negative and fill the upper bits.
std::uint16_t u16_at(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      (static_cast<unsigned char>(b[at + 1]) << 8));
}
// The signed 24-bit samples of a written file, left and right in turn.
std::vector<std::int32_t> samples_of(const std::string& b) {
    std::vector<std::int32_t> out;
    // The samples start right behind the 68 header bytes; one or two bytes left over at the end
    // are not read as a sample.
    for (std::size_t at = 68; at + 3 <= b.size(); at += 3) {
        std::uint32_t v = static_cast<unsigned char>(b[at]) |
                          (static_cast<unsigned char>(b[at + 1]) << 8) |
                          (static_cast<unsigned char>(b[at + 2]) << 16);
        // Bit 23 is the sign, so it is carried into the top byte: 0x800001 becomes 0xFF800001,
        // which is -8388607.
        if (v & 0x800000) v |= 0xFF000000u;
        out.push_back(static_cast<std::int32_t>(v));
    }
    return out;
}

// A folder that does not exist gives an empty list, because the error goes into ec and is not
// thrown. The tests for failed exports rely on this.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        out.push_back(e.path().filename().string());
    // Directory order is not fixed. In byte order a space comes before a dot, so "x (2).wav" is
    // listed before "x.wav".
    std::sort(out.begin(), out.end());
    return out;
}

// Asks for one property, chosen by the flag, and cuts the line end off so that the answer can be
// compared as plain text. A failing command is recorded as a test failure, but the caller goes on.
std::string soxi(const char* flag, const fs::path& file) {
    auto r =
        ks_test::run_command(std::string("soxi ") + flag + " " + ks_test::sh_quote(file.string()));
    EXPECT_EQ(r.status, 0) << r.output;
    while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == ' '))
        r.output.pop_back();
    return r.output;
}

// One second at 44100 Hz, so 44100 frames. The tone peaks at about 0.9 of full scale, loud enough
// to tell from silence and below clipping.
fs::path mono_flac(const TempDir& dir) {
    auto made = ks_test::fixture_copy("sox -n -r 44100 -c 1 -b 16 {out} synth 1 sine 440 vol 0.9",
                                      dir / "mono.flac");
    // Thrown because gtest's ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    if (!made) throw std::runtime_error(made.error());
    return *made;
}

// A stereo 32-bit float WAV file holding exactly `samples` (pairs).
fs::path float_wav(const fs::path& file, const std::vector<float>& samples, std::uint32_t rate) {
    std::string b;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        b.push_back(static_cast<char>(v));
        b.push_back(static_cast<char>(v >> 8));
    };
    const auto data = static_cast<std::uint32_t>(samples.size() * 4);
    b += "RIFF";
    // The RIFF size leaves out the first 8 bytes: 4 for "WAVE", 24 for the format chunk with its
    // head and 8 for the head of the data chunk make 36.
    u32(36 + data);
    b += "WAVEfmt ";
    u32(16);
    u16(3);  // IEEE float
    u16(2);
    u32(rate);
    // Bytes per second: two channels of 4 bytes make the 8 bytes of a frame, the same 8 as in the
    // next field.
    u32(rate * 8);
    u16(8);
    u16(32);
    b += "data";
    u32(data);
    for (float x : samples) {
        std::uint32_t v;
        // Copies the bits of the float unchanged; a cast would convert the value to a whole
        // number.
        std::memcpy(&v, &x, 4);
        u32(v);
    }
    ks_test::write_file(file, b);
    return file;
}

TEST(LoopExport, AMonoLoopIsWrittenAsStereo24BitBehindTheExtensibleHeader) {
    TempDir dir("ks-loop");
    const fs::path source = mono_flac(dir);
    const fs::path loops = dir / "Loops";
    // From 0.25 s to 0.75 s is frame 11025 up to 33075, which makes the 22050 frames expected
    // below. The Loops folder does not exist yet and is made by the export.
    auto written = kestruneplayer::export_loop(source, 0.25, 0.75, loops, "loop");
    ASSERT_TRUE(written) << written.error().text;
    EXPECT_EQ(*written, loops / "loop.wav");
    EXPECT_EQ(names_in(loops), std::vector<std::string>{"loop.wav"});

    const std::string b = ks_test::read_file(*written);
    const std::uint32_t frames = 22050;
    // Two channels of 3 bytes each make 6 bytes a frame, although the source has one channel.
    ASSERT_EQ(b.size(), 68u + frames * 6);
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    // The whole file without its first 8 bytes: 68 - 8 is 60, plus the samples.
    EXPECT_EQ(u32_at(b, 4), 60 + frames * 6);
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32_at(b, 16), 40u);
    EXPECT_EQ(u16_at(b, 20), 0xFFFE);
    EXPECT_EQ(u16_at(b, 22), 2);
    EXPECT_EQ(u32_at(b, 24), 44100u);
    EXPECT_EQ(u32_at(b, 28), 44100u * 6);
    EXPECT_EQ(u16_at(b, 32), 6);
    EXPECT_EQ(u16_at(b, 34), 24);
    // The format chunk's content starts at byte 20 and has 40 bytes: 16 of basic fields, 2 for
    // this size and the 22 it counts. That ends it at byte 60, where "data" must follow.
    EXPECT_EQ(u16_at(b, 36), 22);
    EXPECT_EQ(u16_at(b, 38), 24);
    EXPECT_EQ(u32_at(b, 40), 3u);
    const unsigned char pcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    EXPECT_EQ(std::memcmp(b.data() + 44, pcm, 16), 0);
    EXPECT_EQ(b.substr(60, 4), "data");
    EXPECT_EQ(u32_at(b, 64), frames * 6);

    // The samples are the source's own from frame 11025 on, in both channels.
    auto decoder = ks_core::decode::Decoder::open(source);
    ASSERT_TRUE(decoder);
    // Frame 11025 is 0.25 s at 44100 Hz, the start of the exported loop.
    ASSERT_TRUE(decoder->seek(11025));
    std::vector<float> want;
    ASSERT_TRUE(decoder->read(want, frames));
    const auto got = samples_of(b);
    // Equal lengths also show that the decoder hands out the mono source as two interleaved
    // channels, so both lists can be walked with one index.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Worked out in double, since a float has too few digits to decide the rounding of a
        // 24-bit value reliably.
        ASSERT_EQ(got[i], std::lround(double(want[i]) * 8388607.0)) << i;
        // Odd places hold the right channel, which must repeat the left sample just before it.
        if (i % 2 == 1) {
            ASSERT_EQ(got[i], got[i - 1]) << i;
        }
    }
    // Two silent lists would pass the comparison above; 0.9 of 8388607 is about 7.55 million, so a
    // real tone gets past this.
    EXPECT_GT(*std::max_element(got.begin(), got.end()), 7000000);

    EXPECT_EQ(soxi("-t", *written), "wav");
    EXPECT_EQ(soxi("-c", *written), "2");
    EXPECT_EQ(soxi("-b", *written), "24");
    EXPECT_EQ(soxi("-r", *written), "44100");
    EXPECT_EQ(soxi("-s", *written), "22050");
}

TEST(LoopExport, SamplesAreClippedAndScaledBy2To23Minus1) {
    TempDir dir("ks-loop");
    const std::vector<float> in{1.0f,  -1.0f,  1.5f, -7.0f, 0.5f,      -0.5f,
                                0.25f, -0.25f, 0.0f, 1e-9f, 0.999999f, -0.999999f};
    const fs::path source = float_wav(dir / "float.wav", in, 48000);
    // Six frames at 48 kHz, exactly the twelve samples given.
    auto written = kestruneplayer::export_loop(source, 0.0, 6.0 / 48000.0, dir / "out", "clip");
    ASSERT_TRUE(written) << written.error().text;
    // Values beyond ±1 are cut to ±1 before scaling, so the lowest result is -8388607 and never
    // -8388608. Halves round away from zero: 0.5 gives 4194303.5 and so 4194304, and -0.5 gives
    // -4194304.
    const std::vector<std::int32_t> want{8388607, -8388607, 8388607, -8388607, 4194304, -4194304,
                                         2097152, -2097152, 0,       0,        8388599, -8388599};
    EXPECT_EQ(samples_of(ks_test::read_file(*written)), want);
}

TEST(LoopExport, ALoopPastTheEndHoldsTheAudioUpToTheEnd) {
    TempDir dir("ks-loop");
    const fs::path source = mono_flac(dir);
    // The source ends at 1.0 s, so of the half second asked for only 0.1 s exists, which is 4410
    // frames.
    auto written = kestruneplayer::export_loop(source, 0.9, 1.4, dir / "out", "tail");
    ASSERT_TRUE(written) << written.error().text;
    EXPECT_EQ(soxi("-s", *written), "4410");
    const std::string b = ks_test::read_file(*written);
    // Both sizes in the header must fit the frames really written, not the 22050 asked for, or
    // readers would look for samples past the end of the file.
    EXPECT_EQ(u32_at(b, 64), 4410u * 6);
    EXPECT_EQ(u32_at(b, 4), 60u + 4410u * 6);
}

TEST(LoopExport, ATakenNameMovesOnAndAnotherExportsUnfinishedFileIsLeftAlone) {
    TempDir dir("ks-loop");
    const fs::path source = mono_flac(dir);
    const fs::path out = dir / "Loops";
    // The first export gets the plain name, and counting starts at 2.
    for (const char* want : {"x.wav", "x (2).wav", "x (3).wav"}) {
        auto written = kestruneplayer::export_loop(source, 0.0, 0.1, out, "x");
        ASSERT_TRUE(written) << written.error().text;
        EXPECT_EQ(written->filename(), want);
    }
    // Another export still writing "y.wav": this one takes "y (2).wav".
    ks_test::write_file(out / "y.wav.tmp", "half written");
    auto written = kestruneplayer::export_loop(source, 0.0, 0.1, out, "y");
    ASSERT_TRUE(written) << written.error().text;
    EXPECT_EQ(written->filename(), "y (2).wav");
    EXPECT_EQ(ks_test::read_file(out / "y.wav.tmp"), "half written");
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"x (2).wav", "x (3).wav", "x.wav",
                                                       "y (2).wav", "y.wav.tmp"}));
}

TEST(LoopExport, ExportsOfTheSameLoopAtOnceGiveOneWholeFileEach) {
    TempDir dir("ks-loop");
    const fs::path source = mono_flac(dir);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<LoopExportResult> results;
    int repaints = 0;
    constexpr int N = 4;
    {
        // Declared after the mutex, the condition and the results, so it is destroyed before them;
        // its threads use all of these by reference.
        kestruneplayer::playback::LoopExports exports;
        for (int i = 0; i < N; ++i)
            exports.spawn(
                {source, 0.1, 0.6, dir / "Loops", "Artist - Title"},
                [&](LoopExportResult r) {
                    // The callbacks run on the export threads, so what they share with the test is
                    // changed under the lock.
                    std::lock_guard lock(mutex);
                    results.push_back(std::move(r));
                },
                [&] {
                    std::lock_guard lock(mutex);
                    ++repaints;
                    changed.notify_all();
                });
        std::unique_lock lock(mutex);
        // Counts repaints and not results: the test relies on an export handing over its result
        // before it asks for a repaint. The wait lets go of the mutex, without which the callbacks
        // could not run.
        changed.wait(lock, [&] { return repaints == N; });
    }
    std::set<fs::path> paths;
    for (const auto& r : results) {
        ASSERT_TRUE(r) << r.error();
        paths.insert(*r);
        EXPECT_EQ(soxi("-s", *r), "22050");
        EXPECT_EQ(soxi("-c", *r), "2");
    }
    // A set drops duplicates, so four entries mean that no two exports were given the same file.
    EXPECT_EQ(paths.size(), std::size_t{N});
    EXPECT_EQ(names_in(dir / "Loops"),
              (std::vector<std::string>{"Artist - Title (2).wav", "Artist - Title (3).wav",
                                        "Artist - Title (4).wav", "Artist - Title.wav"}));
}

// Whatever escapes an export, even what is no std::exception, ends it as a
// failure the sink hears of, and the thread counts as done.
TEST(LoopExport, AnExportThatThrowsAnythingIsReportedAndCountsAsDone) {
    TempDir dir("ks-loop");
    const fs::path source = mono_flac(dir);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<LoopExportResult> results;
    // Last of the locals that the callback uses, so it goes first and no export outlives what it
    // refers to.
    kestruneplayer::playback::LoopExports exports;
    exports.spawn({source, 0.1, 0.6, dir / "Loops", "Thrown"},
                  [&](LoopExportResult r) {
                      {
                          std::lock_guard lock(mutex);
                          results.push_back(r);
                      }
                      changed.notify_all();
                      // Thrown only for the successful result. The sink is then called a second
                      // time with the failure, which must pass through without another throw.
                      if (r) throw 42;  // no std::exception at all
                  },
                  {});
    std::unique_lock lock(mutex);
    // Two calls are expected for the one export: the success, then the failure made from the
    // thrown value. The time limit turns a lost report into a failed test and not a hang.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return results.size() == 2; }));
    EXPECT_TRUE(results[0]);
    ASSERT_FALSE(results[1]);
    EXPECT_EQ(results[1].error(), "an unknown error");
    lock.unlock();
    // The export may still be finishing after its second report, so its end is polled for, for up
    // to about 30 s.
    for (int i = 0; i < 3000 && exports.running() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(exports.running(), 0u);
}

// The file chosen in the save dialog is written exactly, replacing the one
// there once the new one is complete; a failed export leaves the old file.
TEST(LoopExport, TheChosenFileIsWrittenExactlyAndReplacedOnlyWhenComplete) {
    TempDir dir("ks-loop");
    const fs::path source = mono_flac(dir);
    const fs::path out = dir / "Elsewhere";
    // A file already there under the chosen name; with the usual naming the export would have
    // moved on to "my loop (2).wav".
    ks_test::write_file(out / "my loop.wav", "the old loop");
    auto written = kestruneplayer::export_loop(source, 0.0, 0.1, out, "my loop", {},
                                               kestruneplayer::LoopFileName::Exactly);
    ASSERT_TRUE(written) << written.error().text;
    EXPECT_EQ(*written, out / "my loop.wav");
    EXPECT_EQ(soxi("-s", *written), "4410");
    EXPECT_EQ(names_in(out), std::vector<std::string>{"my loop.wav"});
    const std::string first = ks_test::read_file(out / "my loop.wav");

    {
        // One second takes 44100 × 6 = 264,600 bytes, so this limit stops the export partway,
        // after its file has been started. The block ends the limit again for what follows.
        ks_test::FileSizeLimit limit(64 * 1024);
        auto full = kestruneplayer::export_loop(source, 0.0, 1.0, out, "my loop", {},
                                                kestruneplayer::LoopFileName::Exactly);
        ASSERT_FALSE(full);
    }
    auto missing = kestruneplayer::export_loop(dir / "gone.flac", 0.0, 0.5, out, "my loop", {},
                                               kestruneplayer::LoopFileName::Exactly);
    ASSERT_FALSE(missing);
    // The file from the first export is untouched by both failures, which holds only if a new file
    // takes its place after it is complete.
    EXPECT_EQ(ks_test::read_file(out / "my loop.wav"), first);
    EXPECT_EQ(names_in(out), std::vector<std::string>{"my loop.wav"});
}

TEST(LoopExport, TheSaveDialogsChoiceGivesTheFolderTheNameAndWhetherTheFolderJoinsTheLibrary) {
    namespace pb = kestruneplayer::playback;
    const pb::LoopExportJob job{"/music/a.flac", 1.0, 3.0, "/app/Loops", "A [120.00 BPM] 4 beats", false};
    // An empty answer is a cancelled dialog and gives no job.
    EXPECT_FALSE(pb::chosen_loop_file(job, {}));
    // With several paths the last one counts. Only the final extension goes, so "take.one.mp3"
    // gives "take.one"; the export adds its own ".wav".
    const auto chosen = pb::chosen_loop_file(job, {"/ignored/first.wav", "/tmp/out/take.one.mp3"});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->folder, fs::path("/tmp/out"));
    EXPECT_EQ(chosen->name, "take.one");
    EXPECT_TRUE(chosen->exact);
    EXPECT_EQ(chosen->track, fs::path("/music/a.flac"));
    // A dot at the very start does not begin an extension, so the name stays whole.
    EXPECT_EQ(pb::chosen_loop_file(job, {"/tmp/out/.hidden"})->name, ".hidden");

    const std::vector<std::string> folders{"/music/loops/"};
    // A folder joins only when it is neither the Loops folder nor listed already.
    EXPECT_TRUE(pb::joins_loop_folders("/tmp/out", "/app/Loops", folders));
    EXPECT_FALSE(pb::joins_loop_folders("/app/Loops", "/app/Loops", folders));
    // Folders are compared by where they lead and not letter by letter: a "." step or a slash at
    // the end makes no difference, here and in the next check.
    EXPECT_FALSE(pb::joins_loop_folders("/app/./Loops/", "/app/Loops", folders));
    EXPECT_FALSE(pb::joins_loop_folders("/music/loops", "/app/Loops", folders));
}

// Answers every file dialog at once with nothing; the test hands the
// pending dialog its answer.
class NoAnswer final : public files::DialogBackend {
  public:
    std::optional<files::DialogPaths> show(const files::DialogRequest&, files::DialogKind) const override {
        // An answer that is present but empty, so no window opens and nothing is waited for.
        return files::DialogPaths{};
    }
};

// "Save the loop as…" through the application: a cancelled dialog writes
// nothing and changes no setting; a file chosen in another folder is
// written there under exactly its name (again: replaced, no "(2)"), and
// that folder joins the loop library's folders once.
TEST(LoopExport, TheSaveDialogWritesTheChosenFileAndTheLoopLibraryListsItsFolder) {
    TempDir dir("ks-loop");
    kestruneplayer::App app{ks_core::AppDirs(dir / "app")};
    app.dialog_backend = std::make_shared<NoAnswer>();
    ks_test::PlayerRig rig;
    // A copy with its path changed is put back under the same id, so the player's current track is
    // now a file that can be decoded.
    ks_library::Track track = *rig.tracks.get(ks_test::PlayerRig::TRACK);
    track.path = mono_flac(dir);
    rig.tracks.insert(track);
    rig.state.remembered_loop = LoopSpan{0.0, 0.1};
    auto player = rig.ctx();
    auto& saves = kestruneplayer::ui::views(app).player_view.loop_saves;
    // A reference, so each later check sees the folders as they are at that moment.
    const auto& folders = app.settings.rack.looper.folders;
    // Waits for the export threads to end, then collects their results on this thread, and returns
    // the toasts. The list is emptied each time, so a call reports only what happened since the
    // one before.
    const auto saved = [&] {
        EXPECT_TRUE(ks_test::wait_until([&] { return saves.exports.running() == 0; }));
        kestruneplayer::ui::take_loop_saves(app);
        std::vector<std::string> out;
        for (const auto& t : app.toast_list) out.push_back((t.error ? "error: " : "") + t.text);
        app.toast_list.clear();
        return out;
    };

    kestruneplayer::ui::save_loop(app, player, true);
    ASSERT_TRUE(app.pending_dialog);
    const files::DialogRequest& r = app.pending_dialog->request;
    EXPECT_EQ(r.title, "Save the loop as");
    EXPECT_EQ(r.filters, (std::vector<files::DialogFilter>{{"WAV", {"wav"}}}));
    EXPECT_EQ(app.pending_dialog->kind, files::DialogKind::SaveFile);
    files::finish_dialog(app, {});
    EXPECT_TRUE(saved().empty());
    EXPECT_TRUE(folders.empty());
    EXPECT_FALSE(app.settings_changed);
    // Cancelling need not create the Loops folder, but if it is there it must hold nothing.
    EXPECT_TRUE(!fs::exists(app.dirs.loops_dir()) || fs::is_empty(app.dirs.loops_dir()));

    const fs::path elsewhere = dir / "Elsewhere";
    // The second round repeats the same choice: the file is replaced under its name, and the
    // folder is still listed once.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        kestruneplayer::ui::save_loop(app, player, true);
        ASSERT_TRUE(app.pending_dialog);
        // The chosen extension is replaced, since what is written is a WAV file whatever the name
        // says.
        files::finish_dialog(app, {elsewhere / "take.one.mp3"});
        EXPECT_EQ(saved(), std::vector<std::string>{"Loop saved: take.one"});
        EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"take.one.wav"});
        EXPECT_EQ(soxi("-s", elsewhere / "take.one.wav"), "4410");
        EXPECT_EQ(folders, std::vector<std::string>{elsewhere.string()});
        EXPECT_TRUE(app.settings_changed);
    }

    // Into the Loops folder itself: nothing joins.
    kestruneplayer::ui::save_loop(app, player, true);
    ASSERT_TRUE(app.pending_dialog);
    files::finish_dialog(app, {app.dirs.loops_dir() / "mine.wav"});
    EXPECT_EQ(saved(), std::vector<std::string>{"Loop saved: mine"});
    EXPECT_TRUE(fs::exists(app.dirs.loops_dir() / "mine.wav"));
    // Still only the folder from before, as the Loops folder needs no entry of its own.
    EXPECT_EQ(folders.size(), 1u);
}

TEST(LoopExport, AFailedExportLeavesNoFile) {
    TempDir dir("ks-loop");
    const fs::path source = mono_flac(dir);
    const fs::path out = dir / "Loops";

    auto missing = kestruneplayer::export_loop(dir / "gone.flac", 0.0, 0.5, out, "a");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "cannot open the file: No such file or directory");
    // The source is opened before the folder is made, so a missing source leaves not even an empty
    // folder.
    EXPECT_FALSE(fs::exists(out));

    {
        ks_test::FileSizeLimit limit(64 * 1024);
        auto full = kestruneplayer::export_loop(source, 0.0, 1.0, out, "b");
        ASSERT_FALSE(full);
        // The system's own reason must reach the message, whatever text stands around it.
        EXPECT_NE(full.error().text.find("File too large"), std::string::npos) << full.error().text;
    }
    EXPECT_TRUE(names_in(out).empty());

    std::stop_source stop;
    // Stopped before the export begins, so the outcome does not depend on timing.
    stop.request_stop();
    auto cancelled = kestruneplayer::export_loop(source, 0.0, 1.0, out, "c", stop.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().text, "cancelled");
    EXPECT_TRUE(names_in(out).empty());

    // A plain file where a parent folder would have to be, so the folder cannot be made.
    ks_test::write_file(dir / "file", "in the way");
    auto no_folder = kestruneplayer::export_loop(source, 0.0, 0.5, dir / "file" / "Loops", "d");
    ASSERT_FALSE(no_folder);
    // Searching backwards from position 0 finds the text only at the very start. What follows it,
    // the path and the system's reason, is left open.
    EXPECT_EQ(no_folder.error().text.rfind("cannot create the folder ", 0), 0u)
        << no_folder.error().text;
}

TEST(LoopExport, ALoopPastTheWavSizeLimitIsRefusedWithAClearReason) {
    TempDir dir("ks-loop");
    const fs::path source = mono_flac(dir);
    // 16,300 s at 44.1 kHz is 718,830,000 frames: past the 715,827,872 a
    // WAV file holds.
    auto refused = kestruneplayer::export_loop(source, 0.0, 16300.0, dir / "Loops", "long");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text,
              "the loop is too long for a WAV file, which holds at most 4 h 30 min at 44100 Hz");
    // Refused from the length asked for, before anything is created, although the source itself is
    // only one second long.
    EXPECT_FALSE(fs::exists(dir / "Loops"));
    // 16,200 s is 714,420,000 frames and so within the limit. The file written stays small,
    // because the audio ends after one second.
    EXPECT_TRUE(kestruneplayer::export_loop(source, 0.0, 16200.0, dir / "Loops", "long"));
}

TEST(LoopExport, ResultsBecomeTheirNotices) {
    // The notice shows the file's name without folder or extension, while the full path is kept
    // beside it.
    const auto saved =
        kestruneplayer::playback::loop_export_notice(fs::path("/x/Loops/A - B 4 beats.wav"));
    EXPECT_EQ(saved.notice.text, "Loop saved: A - B 4 beats");
    EXPECT_FALSE(saved.notice.error);
    EXPECT_EQ(saved.path, fs::path("/x/Loops/A - B 4 beats.wav"));
    const auto failed =
        kestruneplayer::playback::loop_export_notice(std::unexpected(std::string("disk full")));
    EXPECT_EQ(failed.notice.text, "Could not export the loop: disk full");
    EXPECT_TRUE(failed.notice.error);
    // A failure has no file to point to.
    EXPECT_FALSE(failed.path);
}

TEST(LoopExportName, SaysTrackTempoKeyLengthAndStart) {
    ks_library::Track analysed;
    analysed.path = "/m/a.flac";
    analysed.meta.artist = "Artist";
    analysed.meta.title = "Title";
    analysed.analysis.emplace();
    analysed.analysis->bpm = 128.0;
    // A beat at 128 BPM lasts 0.46875 s, so the 4-beat loop below is 1.875 s long.
    analysed.analysis->grid = {{0.0, 60.0 / 128.0}};
    analysed.analysis->key = 21;  // A minor
    const auto fixed = std::optional(TrackGrid::fixed({0.0, 60.0 / 128.0}));

    ks_library::Track plain;
    plain.path = "/m/Title.mp3";
    // An empty artist counts like a missing one: the name starts with the title, without a dash.
    // The title is taken from the file name, as none is set.
    plain.meta.artist = "";

    // Keeps the 128 BPM of its analysis but has no artist, fixed grid or key, so the expected name
    // shows which tempo is used when the grid is a changing one.
    ks_library::Track mapped = analysed;
    mapped.meta.artist.reset();
    mapped.analysis->grid.reset();
    mapped.analysis->key.reset();
    const auto map = std::optional(TrackGrid::map(ks_test::changing_map()));

    const double beat = 60.0 / 128.0;
    // One call and the name it must give. The size is in beats or milliseconds depending on the
    // kind, and it is used only while the loop still has that length.
    struct Case {
        const ks_library::Track* track;
        LoopSpan loop;
        std::optional<LoopKind> kind;
        double size;
        const std::optional<TrackGrid>* grid;
        KeyNotation notation;
        const char* name;
    };
    const std::optional<TrackGrid> none;
    // In the third case 3 ms more than 4 beats is no longer 4 beats, so the name gives 1.878 s. A
    // loop without a fitting size falls back to seconds, too. In the last case 4 beats over 1.8 s
    // are 0.45 s each, so the name says 133.33 BPM and not the 128 of the analysis.
    const Case cases[] = {
        {&analysed,
         {65.25, 65.25 + 4 * beat},
         LoopKind::Beats,
         4.0,
         &fixed,
         KeyNotation::Camelot,
         "Artist - Title [128.00 BPM 8A] 4 beats @ 01m05.250s"},
        {&analysed,
         {65.25, 65.25 + 0.5 * beat},
         LoopKind::Beats,
         0.5,
         &fixed,
         KeyNotation::OpenKey,
         "Artist - Title [128.00 BPM 1m] 1/2 beats @ 01m05.250s"},
        {&analysed,
         {65.25, 65.25 + 4 * beat + 0.003},
         LoopKind::Beats,
         4.0,
         &fixed,
         KeyNotation::Camelot,
         "Artist - Title [128.00 BPM 8A] 1.878 s @ 01m05.250s"},
        {&plain,
         {10.0, 11.0},
         LoopKind::Free,
         0.0,
         &none,
         KeyNotation::Camelot,
         "Title 1.000 s @ 00m10.000s"},
        {&plain,
         {10.0, 10.5},
         LoopKind::Millis,
         500.0,
         &none,
         KeyNotation::Camelot,
         "Title 500 ms @ 00m10.000s"},
        {&plain,
         {10.0, 10.501},
         LoopKind::Free,
         500.0,
         &none,
         KeyNotation::Camelot,
         "Title 0.501 s @ 00m10.000s"},
        {&plain,
         {725.5, 726.0},
         std::nullopt,
         0.0,
         &none,
         KeyNotation::Camelot,
         "Title 0.500 s @ 12m05.500s"},
        {&mapped,
         {1.0, 2.8},
         LoopKind::Beats,
         4.0,
         &map,
         KeyNotation::Camelot,
         "Title [133.33 BPM] 4 beats @ 00m01.000s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loop_export_name(*c.track, c.loop, c.kind, c.size, *c.grid, c.notation), c.name);
    }
}

TEST(LoopExportName, SafeFileNamesReplaceReservedCharactersAndTrimTheEnds) {
    struct Case {
        const char* text;
        const char* safe;
    };
    // A control character becomes one underscore even when it takes two bytes in UTF-8. Spaces go
    // at both ends, the wide one included, but dots only at the end: ".intro" keeps its dot, and
    // "..." is left empty.
    for (const Case& c :
         {Case{"AC/DC: Live?", "AC_DC_ Live_"}, Case{"  demo.. ", "demo"},
          Case{"a<b>c\"d\\e|f*g", "a_b_c_d_e_f_g"}, Case{"tab\there\x7f", "tab_here_"},
          Case{"c1 \xc2\x85 ctl", "c1 _ ctl"}, Case{"Ünïcödé 日本 ", "Ünïcödé 日本"},
          Case{"\xe3\x80\x80wide space\xe3\x80\x80", "wide space"}, Case{"...", ""},
          Case{".intro", ".intro"}})
        EXPECT_EQ(kestruneplayer::safe_file_name(c.text), c.safe) << c.text;
}

TEST(LoopExportName, TheJobTakesTheRunningLoopElseTheRememberedOne) {
    ks_test::PlayerRig rig;
    auto p = rig.ctx();
    // With neither a running nor a remembered loop there is no job, and the user is told why.
    EXPECT_FALSE(kestruneplayer::playback::loop_export_job(p, "/L"));
    ASSERT_EQ(rig.notices.size(), 1u);
    EXPECT_EQ(rig.notices[0].text, "Set a loop first, then export it.");

    rig.state.remembered_loop = LoopSpan{10.0, 11.0};
    auto job = kestruneplayer::playback::loop_export_job(p, "/L");
    ASSERT_TRUE(job);
    EXPECT_EQ(job->track, fs::path("/music/track.flac"));
    EXPECT_EQ(job->name, "Title 1.000 s @ 00m10.000s");
    EXPECT_EQ(job->folder, fs::path("/L"));
    // The remembered loop is still set, so the next job shows that the running one comes first.
    rig.state.running_loop = LoopSpan{20.0, 20.25};
    job = kestruneplayer::playback::loop_export_job(p, "/L");
    EXPECT_EQ(job->start, 20.0);
    EXPECT_EQ(job->end, 20.25);
    // The name offered in the dialog has the extension; the job's own name does not.
    EXPECT_EQ(kestruneplayer::playback::proposed_file_name(*job), "Title 0.250 s @ 00m20.000s.wav");

    rig.state.current_track = 999;  // not loaded: nothing, silently
    EXPECT_FALSE(kestruneplayer::playback::loop_export_job(p, "/L"));
    // Still the one notice from the start: a track that is not loaded gives no job and adds no
    // message.
    EXPECT_EQ(rig.notices.size(), 1u);
}

}  // namespace
