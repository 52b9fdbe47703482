// The lyrics of the current track: which file the loader takes, the state's
// reset and answer, a picked LRC file kept with the track, and saving.
#include "library/lyrics/lyrics_store.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

#include "common/file_size_limit.hpp"
#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "library/db/track.hpp"
#include "library/stems/stem_set.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ks_library::lyrics;
using ks_library::Track;
using ks_library::TrackMap;
namespace stems = ks_library::stems;

// Sets a file's modification time to `seconds` since 1970.
void set_mtime(const fs::path& p, std::int64_t seconds) {
    // The first entry is the access time and the second the modification time; both get the same
    // whole second, so two files set to different values never tie.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    // A failed ASSERT leaves this helper only, not the test that called it; the test goes on with
    // whatever time the file had.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Each test gets a fresh temporary folder with a music folder, a stems base that is not created
// yet, and a map of two tracks. Track 1 is Song.mp3 and track 2 is Other.mp3.
class Lyrics_ : public ::testing::Test {
  protected:
    Lyrics_() {
        fs::create_directories(music);
        Track t;
        t.id = 1;
        t.path = music / "Song.mp3";
        tracks.insert(t);
        t.id = 2;
        t.path = music / "Other.mp3";
        tracks.insert(t);
        // Song.mp3 exists on disk as an empty file, while Other.mp3 is a path in the map and
        // nothing more. No test here needs real audio, since lyrics are looked up by path.
        ks_test::write_file(music / "Song.mp3", "");
    }
    // A stems folder under `base` holding the track's stem set.
    fs::path stems_folder(const std::string& name, const fs::path& track) {
        // The saved stem set is what ties the folder to the track. EXPECT is used because an
        // ASSERT cannot return from a function that gives back a value.
        fs::create_directories(base / name);
        EXPECT_TRUE(stems::save_stem_set(base / name, stems::StemSet{track, {}}));
        return base / name;
    }
    // Runs the loader at once on this thread.
    static bool run_now(std::function<void()> body) {
        // The body has ended before the start call returns, so its answer is already waiting when
        // the test polls. Returning true tells the caller that a loader was started.
        body();
        return true;
    }

    // This must stay the first member: the two paths below are built from it, and members are
    // initialised in the order they are declared.
    ks_test::TempDir dir;
    fs::path music = dir / "music";
    fs::path base = dir / "Stems";
    TrackMap tracks;
};

// The candidates are added from the weakest to the strongest, so each new file has to beat those
// already there. With no candidate the answer is nullopt.
TEST_F(Lyrics_, TheLoaderPrefersTheStemsFolderJsonThenItsNewestLrcThenTheSiblingLrc) {
    const fs::path song = music / "Song.mp3";
    EXPECT_EQ(find_lyrics_file(base, song), std::nullopt);

    ks_test::write_file(music / "Song.lrc", "[00:01.00]beside");
    EXPECT_EQ(find_lyrics_file(base, song), music / "Song.lrc");

    const fs::path folder = stems_folder("Song", song);
    // The capital ending is on purpose: an LRC file in the stems folder is found whatever the case
    // of its extension, unlike the JSON ending checked further down.
    ks_test::write_file(folder / "old.LRC", "[00:01.00]old");
    ks_test::write_file(folder / "new.lrc", "[00:01.00]new");
    // The times are set by hand because two files written in a row could carry nearly the same
    // one. With 1000 against 2000 the file new.lrc wins; raising the other to 3000 turns the
    // choice round, which no order by name could do.
    set_mtime(folder / "old.LRC", 1000);
    set_mtime(folder / "new.lrc", 2000);
    EXPECT_EQ(find_lyrics_file(base, song), folder / "new.lrc");
    set_mtime(folder / "old.LRC", 3000);
    EXPECT_EQ(find_lyrics_file(base, song), folder / "old.LRC");

    ks_test::write_file(folder / "Song (Lyrics).json", R"({"lines": []})");
    // Time 10 makes the JSON file older than both LRC files, so it can win by its kind and not by
    // its age.
    set_mtime(folder / "Song (Lyrics).json", 10);
    EXPECT_EQ(find_lyrics_file(base, song), folder / "Song (Lyrics).json") << "whatever the times";
    fs::create_directory(folder / "z (Lyrics).json");
    EXPECT_EQ(find_lyrics_file(base, song), folder / "Song (Lyrics).json") << "a folder is no lyrics file";
    // This file is written now and so is far newer than the one set to 10. It still loses, because
    // its ending has a small l.
    ks_test::write_file(folder / "Song (lyrics).json", R"({"lines": []})");
    EXPECT_EQ(find_lyrics_file(base, song), folder / "Song (Lyrics).json") << "the ending's letter case counts";

    // A folder named like the sibling file is not taken.
    fs::remove_all(folder);
    fs::remove(music / "Song.lrc");
    fs::create_directory(music / "Song.lrc");
    EXPECT_EQ(find_lyrics_file(base, song), std::nullopt);
}

// A start call sets the track and the loader; a poll takes the answer, clears the loader and fills
// in the file with either the lyrics or the error. The steps below share one state, so each begins
// from what the one before left.
TEST_F(Lyrics_, TheStateFollowsTheTrackAndTakesTheAnswer) {
    const fs::path folder = stems_folder("Song", music / "Song.mp3");
    ks_test::write_file(folder / "Song (Lyrics).json", "{\"lines\": [[1, 2, \"Hi\"]]}");
    LyricsState state;
    // A plain int is enough, as run_now calls the repaint on this same thread. One load gives one
    // repaint.
    int repaints = 0;
    auto repaint = [&] { ++repaints; };

    start_lyrics_load(state, 1, tracks, base, repaint, run_now);
    EXPECT_EQ(state.track, 1);
    ASSERT_TRUE(state.loader);
    poll_lyrics_load(state);
    EXPECT_FALSE(state.loader);
    EXPECT_EQ(state.file, folder / "Song (Lyrics).json");
    ASSERT_TRUE(state.lyrics);
    EXPECT_EQ(state.lyrics->lines.size(), 1u);
    EXPECT_EQ(repaints, 1);

    // The same track: nothing happens; a reload request loads again.
    state.followed = 3;
    // The value 3 is a marker: it survives only if the state was not reset. A start for the track
    // already held leaves it alone, while the later one with the reload flag clears it together
    // with the flag.
    start_lyrics_load(state, 1, tracks, base, repaint, run_now);
    EXPECT_EQ(state.followed, 3u);
    state.reload = true;
    // The document now breaks off after its 11th character, the opening bracket, which is where
    // the expected error text puts the fault.
    ks_test::write_file(folder / "Song (Lyrics).json", "{\"lines\": [");
    start_lyrics_load(state, 1, tracks, base, repaint, run_now);
    EXPECT_FALSE(state.followed);
    EXPECT_FALSE(state.reload);
    poll_lyrics_load(state);
    EXPECT_FALSE(state.lyrics);
    // The path is kept although the reading failed, so the error can be told together with the
    // file it belongs to.
    EXPECT_EQ(state.file, folder / "Song (Lyrics).json");
    EXPECT_EQ(state.error, "EOF while parsing a value at line 1 column 11");

    // Another track without lyrics: the state is reset and stays empty.
    start_lyrics_load(state, 2, tracks, base, repaint, run_now);
    poll_lyrics_load(state);
    EXPECT_EQ(state.track, 2);
    // Finding no lyrics file is a normal result: the poll ends the wait without setting an error.
    EXPECT_FALSE(state.loader || state.file || state.lyrics || state.error);

    // No track, or one not loaded: no load.
    start_lyrics_load(state, std::nullopt, tracks, base, repaint, run_now);
    EXPECT_FALSE(state.track || state.loader);
    // Id 99 is not in the track map. The state still takes the id, but there is no path to look
    // beside, so no loader starts.
    start_lyrics_load(state, 99, tracks, base, repaint, run_now);
    EXPECT_EQ(state.track, 99);
    EXPECT_FALSE(state.loader);
    // A loader that could not start leaves nothing to wait for.
    start_lyrics_load(state, 1, tracks, base, repaint, [](std::function<void()>) { return false; });
    // The state held 99 before this call, so asking for track 1 was a real change and a start was
    // tried.
    EXPECT_FALSE(state.loader);
}

TEST_F(Lyrics_, AnOldLoadersAnswerNeverReachesTheState) {
    std::function<void()> held;
    // Stores the body instead of running it and still reports a start, so the test decides when
    // each loader ends.
    auto hold = [&](std::function<void()> body) {
        held = std::move(body);
        return true;
    };
    ks_test::write_file(music / "Song.lrc", "[00:01.00]first track");
    LyricsState state;
    start_lyrics_load(state, 1, tracks, base, nullptr, hold);
    // The body is moved out first because the next start overwrites the held one.
    std::function<void()> first = std::move(held);
    start_lyrics_load(state, 2, tracks, base, nullptr, hold);
    // The state's loader now belongs to track 2, so an answer for track 1 must not clear it or
    // fill in the lyrics.
    first();  // the first track's loader ends only now
    poll_lyrics_load(state);
    EXPECT_FALSE(state.lyrics);
    EXPECT_TRUE(state.loader) << "still waiting for the second track's answer";
    // Track 2 has no lyrics file, so its own answer ends the wait and leaves the lyrics empty.
    held();
    poll_lyrics_load(state);
    EXPECT_FALSE(state.loader);
    EXPECT_FALSE(state.lyrics);
}

TEST_F(Lyrics_, TheLoaderThreadAnswersThroughItsChannel) {
    ks_test::write_file(music / "Song.lrc", "[00:01.00]Hi");
    auto [sender, receiver] = ks_core::make_channel<LyricsLoaded>();
    ks_platform::threads::ThreadSet threads;
    // The sender is moved into the closure, and the closure is mutable so that it can be moved on
    // into the load. The paths are captured by reference and belong to the fixture, which outlives
    // the test body.
    ASSERT_TRUE(spawn_lyrics_thread(threads, [&, s = std::move(sender)]() mutable {
        load_lyrics(base, music / "Song.mp3", std::move(s), nullptr);
    }));
    std::optional<LyricsLoaded> loaded;
    // This waits for the thread's message, so the test needs no sleep or polling.
    ASSERT_EQ(receiver.recv(loaded), ks_core::RecvStatus::Message);
    EXPECT_EQ(loaded->path, music / "Song.lrc");
    ASSERT_TRUE(loaded->read);
    EXPECT_EQ(loaded->read->lines.at(0).text, "Hi");
}

TEST_F(Lyrics_, APickedFileIsKeptInANewStemsFolderAndFoundFirstNextTime) {
    // The times stand in the wrong order here; the copy that is kept has them sorted.
    ks_test::write_file(dir / "picked.lrc", "[00:02.00]Two\n[00:01.00]One");
    ks_test::write_file(dir / "untimed.lrc", "[ar:Someone]\nno times");
    LyricsState state;
    state.track = 1;
    // Metadata and untimed text give no lines, and a file without lines is refused with a message
    // instead of replacing the lyrics by nothing.
    EXPECT_EQ(apply_chosen_lyrics(state, 1, {dir / "untimed.lrc"}, tracks, base), "That file has no timed lines.");
    EXPECT_EQ(apply_chosen_lyrics(state, 1, {dir / "missing.lrc"}, tracks, base),
              "Could not read the lyrics: No such file or directory");
    EXPECT_FALSE(state.lyrics);
    // The pick is for track 2 while the state is on track 1. It is dropped without a message, so
    // nullopt does not by itself mean that lyrics were taken.
    EXPECT_EQ(apply_chosen_lyrics(state, 2, {dir / "picked.lrc"}, tracks, base), std::nullopt) << "another track";
    EXPECT_FALSE(state.lyrics);
    // An empty list of paths changes nothing and is no error.
    EXPECT_EQ(apply_chosen_lyrics(state, 1, {}, tracks, base), std::nullopt);

    // The last path counts. Had the first been used, the message about timed lines would have come
    // back.
    EXPECT_EQ(apply_chosen_lyrics(state, 1, {dir / "untimed.lrc", dir / "picked.lrc"}, tracks, base), std::nullopt);
    const fs::path folder = base / "Song";
    EXPECT_EQ(state.file, folder / "Song (Lyrics).json");
    // The new folder is given a stem set that names the track and holds no stems, which lets the
    // later search match it to the song.
    EXPECT_EQ(stems::load_stem_set(folder), (stems::StemSet{music / "Song.mp3", {}}));
    EXPECT_EQ(ks_test::read_file(folder / "Song (Lyrics).lrc"), "[00:01.00]One\n[00:02.00]Two\n");
    const auto kept = read_lyrics_file(folder / "Song (Lyrics).json");
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, *state.lyrics);
    EXPECT_EQ(find_lyrics_file(base, music / "Song.mp3"), folder / "Song (Lyrics).json");
    // A directory is listed in no fixed order, hence the sort. Comparing the whole list also shows
    // that no temporary file was left behind.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Song (Lyrics).json", "Song (Lyrics).lrc", "stems.json"}));

    // Saving again goes into the same folder.
    state.lyrics->lines.pop_back();
    // The line removed was Two, the later one, so the LRC copy shrinks to One; the save rewrites
    // the file and does not append.
    EXPECT_EQ(save_lyrics(state, tracks, base), std::nullopt);
    EXPECT_EQ(ks_test::read_file(folder / "Song (Lyrics).lrc"), "[00:01.00]One\n");
}

TEST_F(Lyrics_, ASaveThatCannotWriteSaysSo) {
    LyricsState state;
    state.track = 1;
    state.lyrics = Lyrics{"", "edited", {{1, 2, "A", {}}}};

    // The stems folder of the settings can't be made (a file has its name).
    ks_test::write_file(dir / "file", "");
    // The base is a regular file, so no folder can be made below it and the system's reason ends
    // the message.
    EXPECT_EQ(save_lyrics(state, tracks, dir / "file"), "Could not save the lyrics: Not a directory");
    EXPECT_FALSE(state.file);

    // The document can't be put in place in an existing stems folder.
    const fs::path folder = stems_folder("Song", music / "Song.mp3");
    // A folder with something in it stands where the JSON document should go, and a file cannot
    // replace it.
    fs::create_directories(folder / "Song (Lyrics).json" / "x");
    EXPECT_EQ(save_lyrics(state, tracks, base), "Could not save the lyrics: Is a directory");
    EXPECT_FALSE(state.file);
    // No LRC copy may be left when its JSON document could not be stored.
    EXPECT_FALSE(fs::exists(folder / "Song (Lyrics).lrc"));
}

TEST_F(Lyrics_, AFolderWithABrokenStemSetIsNotUsedForAnotherTrack) {
    fs::create_directories(base / "Song");
    ks_test::write_file(base / "Song" / "stems.json", "{broken");
    LyricsState state;
    state.track = 1;
    state.lyrics = Lyrics{"", "edited", {{1, 2, "A", {}}}};
    EXPECT_EQ(save_lyrics(state, tracks, base), std::nullopt);
    // The folder name Song is taken by a stem set that cannot be read, so the next name is used.
    // The lyrics files are named after the folder, which is why (2) appears twice in the path.
    EXPECT_EQ(state.file, base / "Song (2)" / "Song (2) (Lyrics).json");
    EXPECT_EQ(ks_test::read_file(base / "Song" / "stems.json"), "{broken");
}

TEST_F(Lyrics_, SaveAsLrcWritesTheLastPickedPath) {
    // The start is rounded to hundredths before it is split: 119.996 becomes 120.00 and is written
    // as 02:00.00, not as 01:60.00.
    const Lyrics doc{"", "lrc", {{119.996, 121, "A", {}}}};
    EXPECT_EQ(save_lyrics_as_lrc(doc, {}), std::nullopt);
    EXPECT_EQ(save_lyrics_as_lrc(doc, {dir / "x.lrc", dir / "out.lrc"}), std::nullopt);
    EXPECT_EQ(ks_test::read_file(dir / "out.lrc"), "[02:00.00]A\n");
    EXPECT_FALSE(fs::exists(dir / "x.lrc"));
    // The parent folder is not created for a path the user picked; the missing folder is reported.
    EXPECT_EQ(save_lyrics_as_lrc(doc, {dir / "no" / "out.lrc"}), "Could not save the lyrics: No such file or directory");
}

// A save that fails part-way (a full disk) leaves the file that was there
// whole, and no temporary file beside it.
TEST_F(Lyrics_, ASaveAsLrcThatFailsPartWayLeavesTheOldFile) {
    const fs::path out = dir / "saved" / "kept.lrc";
    fs::create_directories(out.parent_path());
    ks_test::write_file(out, "[00:01.00]the old words\n");
    Lyrics doc{"", "lrc", {}};
    // Each row comes to 30 bytes, a 10-byte time tag, 19 bytes of text and a line feed, so 400
    // rows need 12000 bytes, far above the limit of 256 set below.
    for (int i = 0; i < 400; ++i) doc.lines.push_back({i * 1.0, i * 1.0 + 1.0, "a line of new words", {}});
    std::optional<std::string> failed;
    {
        // The limit has a block of its own, so it is gone before the checks read files or print.
        ks_test::FileSizeLimit limit(256);
        failed = save_lyrics_as_lrc(doc, {out});
    }
    ASSERT_TRUE(failed);
    // Only the fixed beginning is compared, as the rest is the system's reason.
    EXPECT_TRUE(failed->starts_with("Could not save the lyrics: ")) << *failed;
    EXPECT_EQ(ks_test::read_file(out), "[00:01.00]the old words\n");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out.parent_path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"kept.lrc"});
}

}  // namespace
