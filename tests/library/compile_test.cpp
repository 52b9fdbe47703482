/*
 * Tests the export of a playlist to a folder or a zip archive, from the choice of names to the
 * clean-up after a killed process. The first tests check the name rules alone, then plan() turns
 * entries into file names, sizes and the M3U8 text, and run() carries out a job built from such a
 * plan on real files. ExportFixture supplies the sources and jobs, and at_third_file() lets a test
 * step in at a fixed point of the copy.
 */
#include "library/files/compile.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>


#include <algorithm>
#include <functional>

#include "common/file_size_limit.hpp"
#include "common/killed_child.hpp"
#include "core/leftovers.hpp"
#include "library/files_test_util.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ks_library::compile;
using ks_library::PlaylistFileEntry;
using ks_files_test::read_file;
using ks_files_test::run_command;
using ks_files_test::run_python;
using ks_files_test::sh_quote;
using ks_files_test::TempFolder;
using ks_files_test::write_file;

// The defaults leave out artist and duration; an absent duration is written as -1 in the M3U8.
PlaylistFileEntry entry(const fs::path& path, std::string title = "T", std::string artist = "",
                        std::optional<double> duration = std::nullopt) {
    PlaylistFileEntry e;
    e.path = path;
    e.title = std::move(title);
    e.artist = std::move(artist);
    e.duration_secs = duration;
    return e;
}

// The cases fix the order of the steps. Control characters become underscores before the ends are
// trimmed, so "Set \t" gives "Set _". White space is trimmed before trailing dots, so "Mix. "
// gives "Mix", but "Mix ." keeps the space that stood before its dot. A name with nothing left,
// such as "...", falls back to "Playlist".
TEST(ExportNames, SafeFileNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"a/b: c?", "a_b_ c_"},
        {"<x>|\"y\"*\\z", "_x___y___z"},
        {"...", "Playlist"},
        {"Mix. ", "Mix"},
        {"Mix .", "Mix "},
        {"  \xE2\x80\x83 Set \xE3\x80\x80", "Set"},
        {"Set \t", "Set _"},
        {"tab\there\x7F\xC2\x85", "tab_here__"},
        {"", "Playlist"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(safe_file_name(in), out) << in;
}

TEST(ExportNames, DeflateChoiceAndTakenNames) {
    // The text after the last dot decides, whatever its case, so "d.mp3.wav" counts as wav. A name
    // without a dot is looked up whole: "wv" matches an already compressed format, "noext" does
    // not.
    for (const char* n : {"a.mp3", "b.FLAC", "c.Ogg", "d.opus", "e.jpg", "wv", "x.tar.webm"}) EXPECT_FALSE(should_deflate(n)) << n;
    for (const char* n : {"a.wav", "b.aiff", "c.m3u8", "noext", "d.mp3.wav"}) EXPECT_TRUE(should_deflate(n)) << n;
    // The set holds lower-case names and name_taken() folds the candidate before the lookup,
    // beyond ASCII too. A name put into the set unfolded would not be found.
    const std::unordered_set<std::string> used = {"song.mp3", "\xC3\xA9t\xC3\xA9.flac"};
    EXPECT_TRUE(name_taken(used, "SONG.mp3"));
    EXPECT_TRUE(name_taken(used, "\xC3\x89T\xC3\x89.FLAC"));  // ÉTÉ
    EXPECT_FALSE(name_taken(used, "song (2).mp3"));
}

TEST(ExportNames, FirstFreePath) {
    TempFolder tmp;
    EXPECT_EQ(first_free_path(tmp.path(), "Party", ""), tmp / "Party");
    fs::create_directory(tmp / "Party");
    // A plain file blocks the name just as a folder does, so numbering, which starts at 2, moves
    // on to 3.
    write_file(tmp / "Party (2)", "");
    EXPECT_EQ(first_free_path(tmp.path(), "Party", ""), tmp / "Party (3)");
    write_file(tmp / "Party.zip", "");
    // The number goes before the extension, and only the full name with its extension counts: the
    // existing "Party" folder does not block "Party.zip".
    EXPECT_EQ(first_free_path(tmp.path(), "Party", ".zip"), tmp / "Party (2).zip");
}

TEST(ExportPlan, NamesNumbersAndTheM3u8) {
    TempFolder tmp;
    // The files have different sizes, 4, 6, 1 and 8 bytes, so the total shows which of them were
    // counted.
    write_file(tmp / "A/Song.mp3", "aaaa");
    write_file(tmp / "B/Song.mp3", "bbbbbb");
    write_file(tmp / "C/song.MP3", "c");
    write_file(tmp / "D/x.flac", "12345678");
    fs::create_symlink(tmp / "D/x.flac", tmp / "D/link.flac");
    fs::create_directory(tmp / "dir.mp3");
    ::mkfifo((tmp / "fifo.mp3").c_str(), 0600);
    // Each entry carries one difficulty. The line break in the artist must not start a line of its
    // own in the M3U8, where "../../evil.mp3" would read as a path. The fifth entry reaches the
    // first file by another spelling of its path.
    const std::vector<PlaylistFileEntry> entries = {
        entry(tmp / "A/Song.mp3", "One", "Art\r\n../../evil.mp3", 61.5),
        entry(tmp / "gone.mp3"),
        entry(tmp / "B/Song.mp3", "Two", "", std::nullopt),
        entry(tmp / "C/song.MP3", "Three\x01", "", 2.4),
        entry(tmp / "A/../A/Song.mp3", "One again", "", -0.5),
        entry(tmp / "D/link.flac", "Via link"),
        entry(tmp / "dir.mp3"),
        entry(tmp / "fifo.mp3"),
    };
    const ExportPlan plain = plan("My\nList", entries, false);
    // Eight entries less three that are not regular files leave five, and two of those name the
    // same file, which is copied once.
    ASSERT_EQ(plain.files.size(), 4u);
    EXPECT_EQ(plain.files[0].name, "Song.mp3");
    EXPECT_EQ(plain.files[1].name, "Song (2).mp3");
    // Names are compared without regard to case, so "song.MP3" clashes with "Song.mp3". As "(2)"
    // is taken as well it gets "(3)", while keeping its own spelling.
    EXPECT_EQ(plain.files[2].name, "song (3).MP3");
    EXPECT_EQ(plain.files[3].name, "link.flac");
    EXPECT_EQ(plain.files[3].source, tmp / "D/link.flac");  // as the playlist holds it
    EXPECT_EQ(plain.missing, 3u);                           // gone, a folder, a named pipe
    // The file listed twice adds its 4 bytes once.
    EXPECT_EQ(plain.total_bytes, 4u + 6u + 1u + 8u);
    // Durations are rounded to whole seconds, 61.5 to 62 and 2.4 to 2, and an absent or negative
    // one becomes -1. Each control character turns into a space, hence two spaces for the CR and
    // LF after "Art". The repeated entry gets its own title but points to the first copy.
    EXPECT_EQ(plain.m3u8,
              "#EXTM3U\r\n#PLAYLIST:My List\r\n"
              "#EXTINF:62,Art  ../../evil.mp3 - One\r\nSong.mp3\r\n"
              "#EXTINF:-1,Two\r\nSong (2).mp3\r\n"
              "#EXTINF:2,Three \r\nsong (3).MP3\r\n"
              "#EXTINF:-1,One again\r\nSong.mp3\r\n"
              "#EXTINF:-1,Via link\r\nlink.flac\r\n");

    const ExportPlan numbered = plan("L", entries, true);
    ASSERT_EQ(numbered.files.size(), 4u);
    // The prefix is the entry's position in the playlist. It already makes the names differ, so no
    // "(2)" is needed. Entry 5 repeats entry 1 and shares its copy, so there is no "05" either.
    EXPECT_EQ(numbered.files[0].name, "01 - Song.mp3");
    EXPECT_EQ(numbered.files[1].name, "03 - Song.mp3");  // entry 2 is missing: a gap
    EXPECT_EQ(numbered.files[2].name, "04 - song.MP3");
    EXPECT_EQ(numbered.files[3].name, "06 - link.flac");

    // The prefix is as wide as the largest position: 120 entries need three digits, even though
    // only two of them can be copied.
    std::vector<PlaylistFileEntry> many(120, entry(tmp / "gone.mp3"));
    many[0] = entry(tmp / "A/Song.mp3");
    many[119] = entry(tmp / "B/Song.mp3");
    const ExportPlan wide = plan("L", many, true);
    ASSERT_EQ(wide.files.size(), 2u);
    EXPECT_EQ(wide.files[0].name, "001 - Song.mp3");
    EXPECT_EQ(wide.files[1].name, "120 - Song.mp3");
    // Missing entries are counted one by one, although all 118 share the same path.
    EXPECT_EQ(wide.missing, 118u);

    // File names that mean something to other systems are made safe.
    write_file(tmp / "E/we:ird?.mp3", "w");
    const ExportPlan odd = plan("L", {entry(tmp / "E/we:ird?.mp3")}, false);
    ASSERT_EQ(odd.files.size(), 1u);
    EXPECT_EQ(odd.files[0].name, "we_ird_.mp3");
}

struct ExportFixture {
    // Must stay declared before dest, whose initialiser uses it; members are initialised in
    // declaration order.
    TempFolder tmp;
    fs::path dest;
    std::vector<PlaylistFileEntry> entries;
    std::vector<std::string> contents;

    // The destination is two levels deep and is not created here, so run() has to make both levels
    // itself unless a test does so first.
    ExportFixture() : dest(tmp / "out/deeper") {
        const char* names[] = {"01 intro.wav", "b.flac", "c.mp3", "d.wav"};
        for (int i = 0; i < 4; ++i) {
            // Gives files of 1000, 1777, 2554 and 3331 bytes, each filled with its own letter, so
            // a mixed-up or shortened copy shows.
            std::string data(static_cast<std::size_t>(1000 + 777 * i), static_cast<char>('a' + i));
            write_file(tmp / "src" / names[i], data);
            contents.push_back(data);
            entries.push_back(entry(tmp / "src" / names[i], std::string("Title ") + char('A' + i), "", 10.0 * i));
        }
    }

    ExportJob job(bool zip, std::string name = "a/b: c?") {
        ExportJob j;
        j.name = std::move(name);
        j.destination = dest;
        j.zip = zip;
        j.plan = plan(j.name, entries, false);
        // Progress and cancel are shared pointers, so a test can keep its own handle to them after
        // the job has been moved into run().
        j.progress = std::make_shared<std::atomic<std::uint64_t>>(0);
        j.cancel = std::make_shared<std::atomic<bool>>(false);
        return j;
    }
};

TEST(ExportRun, FolderHoldsTheCopiesAndTheM3u8) {
    ExportFixture f;
    ExportJob job = f.job(false);
    // The text and the progress handle are taken out first because the job is moved from on the
    // next lines.
    const std::string m3u8 = job.plan.m3u8;
    auto progress = job.progress;
    const auto out = run(std::move(job));
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(*out, f.dest / "a_b_ c_");
    EXPECT_EQ(read_file(*out / "a_b_ c_.m3u8"), m3u8);
    EXPECT_EQ(read_file(*out / "b.flac"), f.contents[1]);
    EXPECT_EQ(read_file(*out / "01 intro.wav"), f.contents[0]);
    // Only the music files count towards progress; the bytes of the M3U8 are not included.
    EXPECT_EQ(progress->load(), 1000u + 1777u + 2554u + 3331u);
    // A second export of the same name gets the next free folder.
    const auto again = run(f.job(false));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, f.dest / "a_b_ c_ (2)");
}

TEST(ExportRun, ZipHoldsOneFolderWithTheM3u8First) {
    ExportFixture f;
    write_file(f.dest / "Party.zip", "someone else's");
    const auto out = run(f.job(true, "Party"));
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(*out, f.dest / "Party (2).zip");
    EXPECT_EQ(read_file(f.dest / "Party.zip"), "someone else's");
    // The archive is read back by two independent programs, unzip and Python's zipfile, so an
    // error shared by the writer and one reader would still show.
    auto unzip = run_command("unzip -t " + sh_quote(out->string()));
    EXPECT_EQ(unzip.status, 0) << unzip.output;
    const char* script = R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist():
    print(i.filename, i.file_size, i.compress_type)
print(z.read('Party/Party.m3u8').decode().split('\r\n')[1])
)";
    auto py = run_python(f.tmp.path(), script, sh_quote(out->string()));
    ASSERT_EQ(py.status, 0) << py.output;
    const std::size_t list_size = plan("Party", f.entries, false).m3u8.size();
    // Method 8 is deflate and 0 is stored, following should_deflate(): the wav files and the list
    // are compressed, flac and mp3 are not. The last line is index 1 of the list, the one after
    // "#EXTM3U".
    EXPECT_EQ(py.output, "Party/Party.m3u8 " + std::to_string(list_size) +
                             " 8\n"
                             "Party/01 intro.wav 1000 8\n"
                             "Party/b.flac 1777 0\n"
                             "Party/c.mp3 2554 0\n"
                             "Party/d.wav 3331 8\n"
                             "#PLAYLIST:Party\n");
}

// Runs `act` from the repaint hook at the third chunk: each file is one
// chunk, and a clock that moves on a second between chunks repaints after
// every chunk.
void at_third_file(ExportJob& job, std::function<void()> act) {
    // The counter lives on the heap because the hook runs after this function has returned, and
    // because copies of a std::function must share one count.
    auto calls = std::make_shared<int>(0);
    job.repaint = [calls, act = std::move(act)] {
        if (++*calls == 3) act();
    };
    // Starts at the clock's epoch and moves on one second with each question, so the test depends
    // on no real time.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    job.clock = [now] { return *now += std::chrono::seconds(1); };
}

TEST(ExportRun, CancelOnTheThirdFileRemovesWhatWasMade) {
    for (const bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "zip" : "folder");
        ExportFixture f;
        fs::create_directories(f.dest);
        write_file(f.dest / "keep.txt", "mine");
        ExportJob job = f.job(zip, "Set");
        // The lambda holds its own shared pointer to the flag, which stays valid when the job is
        // moved.
        at_third_file(job, [cancel = job.cancel] { cancel->store(true); });
        auto progress = job.progress;
        const auto out = run(std::move(job));
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ExportError::Kind::Cancelled);
        EXPECT_EQ(out.error().display(), "cancelled");
        // The third file's bytes are already counted when the hook runs, and the fourth file is
        // not started.
        EXPECT_EQ(progress->load(), 1000u + 1777u + 2554u);
        EXPECT_FALSE(fs::exists(f.dest / "Set"));
        EXPECT_FALSE(fs::exists(f.dest / "Set.zip"));
        EXPECT_EQ(read_file(f.dest / "keep.txt"), "mine");
        // Counting everything in the destination also catches leftovers under temporary names,
        // which the two checks above would miss.
        std::size_t left = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(f.dest)) ++left;
        EXPECT_EQ(left, 1u);
    }
}

TEST(ExportRun, FailuresRemoveTheTargetAndReportTheFileError) {
    for (const bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "zip" : "folder");
        ExportFixture f;
        ExportJob job = f.job(zip, "Gone");
        // The plan still lists the file with its size, so the failure comes in the middle of the
        // run, after two files have been copied.
        fs::remove(f.tmp / "src" / "c.mp3");  // vanished after planning
        const auto out = run(std::move(job));
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ExportError::Kind::Io);
        EXPECT_EQ(out.error().display(), "file error: No such file or directory");
        EXPECT_FALSE(fs::exists(f.dest / "Gone"));
        EXPECT_FALSE(fs::exists(f.dest / "Gone.zip"));
    }
    // A disk that fills part-way through the archive: no archive and no part of one.
    {
        ExportFixture f;
        write_file(f.dest / "keep.txt", "mine");
        ExportJob job = f.job(true, "Full");
        // The two stored files alone need 1777 + 2554 = 4331 bytes, so the archive passes the
        // limit of 4000 however well the wav files compress.
        ks_test::FileSizeLimit limit(4000);
        const auto out = run(std::move(job));
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ExportError::Kind::Io);
        EXPECT_EQ(out.error().io.code, std::errc::file_too_large);
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(f.dest)) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"keep.txt"});
    }
    // A destination that cannot be made (its parent is a file) fails before creating anything.
    ExportFixture f;
    // A path below a regular file cannot be created, and the export must not replace that file to
    // make room for its folder.
    write_file(f.tmp / "file", "x");
    ExportJob job = f.job(false);
    job.destination = f.tmp / "file" / "sub";
    const auto out = run(std::move(job));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, ExportError::Kind::Io);
    EXPECT_EQ(read_file(f.tmp / "file"), "x");
}

}  // namespace

namespace {

// The child of the test below: an export whose third chunk (the third file)
// is being copied when a kill -9 comes.
void export_killed_at_third_file(ExportJob job, const fs::path& notes, const ks_test::KillPoint& here) {
    // Names the folder where the export notes what it is making. Without it the clean-up after the
    // kill would have nothing to go by.
    ks_core::leftovers::set_folder(notes);
    // Capturing by reference is fine here, since run() ends or the process is killed before this
    // function returns.
    at_third_file(job, [&here] { here.reached(); });
    (void)run(std::move(job));
    ::_exit(7);  // the export ended: it was never killed
}

}  // namespace

// kill -9 in the middle of an export: no copy stands under its own name cut
// short and no playlist names a folder without all its files; the start
// after it removes what the export made (the folder, the archive's
// temporary file) and leaves what was there before.
TEST(ExportRun, AKillMidCopyLeavesNoPartUnderItsNameAndTheNextStartRemovesIt) {
    for (const bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "zip" : "folder");
        ExportFixture f;
        fs::create_directories(f.dest);
        write_file(f.dest / "keep.txt", "mine");
        // Looks just like a temporary file of an export. It must survive, which shows that the
        // clean-up goes by its notes and not by file names.
        write_file(f.dest / "Old.zip.tmp", "someone else's");
        const fs::path notes = f.tmp / "data/unfinished";
        const auto killed = ks_test::kill_at_signal(
            [&](const ks_test::KillPoint& here) { export_killed_at_third_file(f.job(zip, "Set"), notes, here); });
        // An export that ran to its end exits with 7 instead, which would make the checks below
        // meaningless.
        ASSERT_TRUE(killed.killed_there) << killed.status;
        if (zip) {
            EXPECT_FALSE(fs::exists(f.dest / "Set.zip"));
            // A killed process runs no destructors, so the temporary file is still there for the
            // next start to remove.
            EXPECT_TRUE(fs::exists(f.dest / "Set.zip.tmp"));
        } else {
            // The two files copied before stand whole, the third only under a
            // temporary name, and there is no playlist.
            EXPECT_EQ(read_file(f.dest / "Set/01 intro.wav"), f.contents[0]);
            EXPECT_EQ(read_file(f.dest / "Set/b.flac"), f.contents[1]);
            EXPECT_FALSE(fs::exists(f.dest / "Set/c.mp3"));
            EXPECT_FALSE(fs::exists(f.dest / "Set/Set.m3u8"));
        }

        const auto cleaned = ks_core::leftovers::clean_up(notes);
        EXPECT_EQ(cleaned.notes, 1u);
        // For the archive this is its one temporary file. For the folder it is the two finished
        // copies, the temporary third one and the folder itself.
        EXPECT_EQ(cleaned.removed, zip ? 1u : 4u);
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(f.dest)) left.push_back(e.path().filename().string());
        // Directory iteration has no fixed order. Upper case sorts before lower case, hence
        // "Old.zip.tmp" first.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"Old.zip.tmp", "keep.txt"}));
        EXPECT_EQ(read_file(f.dest / "Old.zip.tmp"), "someone else's");
        // The note has to go as well, or each later start would act on it again.
        EXPECT_TRUE(fs::is_empty(notes));
    }
}

// An export that finished leaves no note, and a temporary name that
// something already holds is not taken: the archive gets the next free name.
TEST(ExportRun, AFinishedExportLeavesNoNoteAndATakenTemporaryNameIsNotTaken) {
    ExportFixture f;
    fs::create_directories(f.dest);
    write_file(f.dest / "Set.zip.tmp", "someone else's");
    const fs::path notes = f.tmp / "data/unfinished";
    ks_core::leftovers::set_folder(notes);
    const auto zipped = run(f.job(true, "Set"));
    const auto folder = run(f.job(false, "Set"));
    // The notes folder is state of the whole process, so it is reset before the first ASSERT,
    // which could leave the test early and let the setting reach later tests.
    ks_core::leftovers::set_folder({});
    ASSERT_TRUE(zipped) << zipped.error().display();
    ASSERT_TRUE(folder) << folder.error().display();
    // "Set.zip" itself is free, but its temporary name is not, so the whole name moves on to the
    // next number.
    EXPECT_EQ(*zipped, f.dest / "Set (2).zip");
    EXPECT_EQ(read_file(f.dest / "Set.zip.tmp"), "someone else's");
    EXPECT_TRUE(fs::is_empty(notes));
    // With no note left the clean-up has nothing to do, so the finished folder and its playlist
    // stay.
    EXPECT_EQ(ks_core::leftovers::clean_up(notes).removed, 0u);
    EXPECT_TRUE(fs::exists(*folder / "Set.m3u8"));
}
