// What a job killed in its middle left outside the data folder: its note
// lets the next start remove exactly the files the job made, and nothing
// else. Each job runs in a child process killed with SIGKILL mid-way.

#include "core/leftovers.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/killed_child.hpp"
#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "core/file_io.hpp"

namespace {

namespace fs = std::filesystem;
namespace fio = ks_core::file_io;
namespace lo = ks_core::leftovers;
using ks_test::TempDir;
using ks_test::write_file;

std::vector<std::string> tree_of(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out.push_back(fs::relative(e.path(), dir).string() + (e.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

// The job: a folder of its own, a file put in place, a second one being
// written when the kill comes; with `finish`, the second put in place and
// then the file that finishes the job.
void job(const fs::path& notes, const fs::path& out, bool finish, const ks_test::KillPoint& here) {
    lo::set_folder(notes);
    auto note = lo::Note::open();
    if (note.file().empty()) ::_exit(3);
    if (::mkdir(out.c_str(), 0777) != 0) ::_exit(4);
    note.made(out);
    const auto put = [&](const std::string& name, const std::string& bytes, bool whole, bool finishes) {
        fio::ReplaceOptions options;
        options.keep_existing = true;
        options.note = &note;
        options.finishes_job = finishes;
        auto file = fio::PendingFile::create(out / name, std::move(options));
        if (!file || !file->write(bytes)) ::_exit(5);
        if (!whole) here.reached();
        if (!file->commit()) ::_exit(6);
    };
    put("a.wav", "aaaa", true, false);
    put("b.wav", "bbbb", finish, false);
    put("list.m3u8", "#EXTM3U\n", true, true);
    here.reached();
}

}  // namespace

TEST(Leftovers, TheNextStartRemovesWhatAKilledJobMadeAndNothingElse) {
    struct Case {
        const char* name;
        bool finish;                                    // the job finished before the kill
        std::function<void(const fs::path&)> meanwhile;  // done to the job's folder before the next start
        std::vector<std::string> left;                   // what is left of it after the clean-up
        std::size_t removed;
    };
    const Case cases[] = {
        {"killed while a file is written", false, {}, {}, 3},
        {"a file of the person's put in the folder", false,
         [](const fs::path& out) { write_file(out / "mine.txt", "mine"); }, {"mine.txt"}, 2},
        {"a file put in place replaced by another of the same name", false,
         [](const fs::path& out) {
             fs::remove(out / "a.wav");
             write_file(out / "a.wav", "someone else's");
         },
         {"a.wav"}, 1},
        {"the folder moved away and another made in its place", false,
         [](const fs::path& out) {
             fs::rename(out, out.parent_path() / "moved");
             fs::create_directory(out);
             write_file(out / "a.wav", "new");
         },
         {"a.wav"}, 0},
        {"killed after the job finished", true, {}, {"a.wav", "b.wav", "list.m3u8"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path notes = dir / "data/unfinished";
        const fs::path out = dir / "music/Set";
        fs::create_directories(out.parent_path());
        const auto run = ks_test::kill_at_signal([&](const ks_test::KillPoint& here) { job(notes, out, c.finish, here); });
        ASSERT_TRUE(run.killed_there) << run.status;
        // The file being written never stands under its own name.
        if (!c.finish) {
            EXPECT_TRUE(fs::exists(out / "a.wav"));
            EXPECT_FALSE(fs::exists(out / "b.wav"));
            EXPECT_FALSE(fs::exists(out / "list.m3u8"));
        }
        ASSERT_EQ(tree_of(notes).size(), 1u);
        if (c.meanwhile) c.meanwhile(out);

        const auto cleaned = lo::clean_up(notes);
        EXPECT_EQ(cleaned.notes, 1u);
        EXPECT_EQ(cleaned.removed, c.removed);
        EXPECT_EQ(cleaned.finished, c.finish ? 1u : 0u);
        EXPECT_EQ(tree_of(out), c.left);
        EXPECT_EQ(fs::exists(out), !c.left.empty());
        EXPECT_TRUE(tree_of(notes).empty()) << "the note goes";
        if (fs::exists(dir / "music/moved")) {
            EXPECT_EQ(tree_of(dir / "music/moved").size(), 2u);
        }
    }
}

// A note whose last line the kill cut short, and a note of another form in
// the folder: the whole lines are acted on, the other note is left alone.
TEST(Leftovers, ALineCutShortIsPassedOverAndForeignNotesStay) {
    TempDir dir;
    const fs::path notes = dir / "data/unfinished";
    const fs::path out = dir / "music/Set";
    fs::create_directories(out.parent_path());
    const auto run = ks_test::kill_at_signal([&](const ks_test::KillPoint& here) { job(notes, out, false, here); });
    ASSERT_TRUE(run.killed_there);
    const auto files = tree_of(notes);
    ASSERT_EQ(files.size(), 1u);
    std::ofstream(notes / files[0], std::ios::app) << "F 1 2 - - /a/cut/sh";
    write_file(notes / "other.note", "a note of some other form\nF 1 2 - - " + (out / "a.wav").string() + "\n");
    const auto cleaned = lo::clean_up(notes);
    EXPECT_EQ(cleaned.notes, 1u);
    EXPECT_EQ(cleaned.removed, 3u);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(tree_of(notes), std::vector<std::string>{"other.note"});
}

// A job of this run is not an earlier run's: its note and files stay while
// it runs, and its note goes when it ends.
TEST(Leftovers, ThisRunsJobsAreLeftAloneAndTheirNotesGoWhenTheyEnd) {
    TempDir dir;
    const fs::path notes = dir / "data/unfinished";
    lo::set_folder(notes);
    {
        auto note = lo::Note::open();
        ASSERT_FALSE(note.file().empty());
        fio::ReplaceOptions options;
        options.note = &note;
        auto file = fio::PendingFile::create(dir / "x.wav", std::move(options));
        ASSERT_TRUE(file);
        const auto cleaned = lo::clean_up(notes);
        EXPECT_EQ(cleaned.notes, 0u);
        EXPECT_TRUE(fs::exists(file->temp_path()));
        EXPECT_EQ(tree_of(notes).size(), 1u);
    }
    EXPECT_TRUE(tree_of(notes).empty());
    lo::set_folder({});
    // Without a folder, a note keeps nothing.
    EXPECT_TRUE(lo::Note::open().file().empty());
}

namespace planned {
const ks_test::KillPoint* kill_point = nullptr;
void kill_here(const fs::path&) { kill_point->reached(); }
}  // namespace planned

// A kill between making a file and naming it in the note: the file was noted
// as planned before it was made, and the next start removes it when it is
// still the empty file the job made; a file that was there before the plan,
// or one that holds bytes, is not the job's and stays.
TEST(Leftovers, AFileKilledBeforeItsNameIsNotedIsRemovedWhenItIsTheEmptyFileThePlanMade) {
    struct Case {
        const char* name;
        bool existed_before;  // an empty file of someone else's at the path, made before the plan
        bool bytes_after;     // bytes put into the file after the kill (not the job's doing)
        bool removed;
    };
    const Case cases[] = {
        {"made and killed before it was named", false, false, true},
        {"someone else's older file at the path", true, false, false},
        {"bytes in it that the job never wrote", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path notes = dir / "data/unfinished";
        const fs::path target = dir / "music/x.wav";
        fs::create_directories(target.parent_path());
        const fs::path temp = dir / "music/.x.wav.job";
        if (c.existed_before) write_file(temp, "");
        const auto run = ks_test::kill_at_signal([&](const ks_test::KillPoint& here) {
            lo::set_folder(notes);
            auto note = lo::Note::open();
            if (note.file().empty()) ::_exit(3);
            planned::kill_point = &here;
            lo::set_made_hook(planned::kill_here);
            fio::ReplaceOptions options;
            options.temp_name = temp.filename().native();
            options.temp_must_be_free = c.existed_before;
            options.note = &note;
            // Killed before it plans anything: the plan is written below, as
            // one made after the file that stands there.
            if (c.existed_before) here.reached();
            (void)fio::PendingFile::create(target, std::move(options));
            ::_exit(4);
        });
        ASSERT_TRUE(run.killed_there) << run.status;
        ASSERT_TRUE(fs::exists(temp));
        if (c.existed_before) {
            const auto left = tree_of(notes);
            ASSERT_EQ(left.size(), 1u);
            const auto later = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch()).count() + 3600;
            std::ofstream(notes / left[0], std::ios::app) << "P 0 0 " << later << " 0 " << temp.native() << "\n";
        }
        if (c.bytes_after) write_file(temp, "not empty");
        const auto cleaned = lo::clean_up(notes);
        EXPECT_EQ(cleaned.notes, 1u);
        EXPECT_EQ(cleaned.removed, c.removed ? 1u : 0u);
        EXPECT_EQ(fs::exists(temp), !c.removed);
        EXPECT_TRUE(tree_of(notes).empty());
    }
}
