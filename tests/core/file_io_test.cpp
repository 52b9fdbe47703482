// Replacing files: the old file or the new one, never a part, and no
// temporary file left behind by a failure.

#include "core/file_io.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/file_size_limit.hpp"
#include "common/shell.hpp"
#include "common/test_env.hpp"

namespace {

namespace fs = std::filesystem;
namespace fio = ks_core::file_io;
using ks_test::read_file;
using ks_test::TempDir;
using ks_test::write_file;

// Names directly inside the folder, including links and leftover temporary files. Directory order
// is unspecified, so they are sorted to compare with a fixed list.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Permission bits of the path itself: lstat does not follow a link, and the mask drops the file
// type, so 0100644 becomes 0644. If lstat fails, the failure is recorded and the zeroed struct
// gives 0.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Writes `bytes` through PendingFile in pieces of 4 KiB.
fio::Done write_in_pieces(const fs::path& target, const std::string& bytes, fio::ReplaceOptions options = {}) {
    // A return before commit() destroys the PendingFile uncommitted, and the tests below rely on
    // that to clear the temporary file away.
    auto file = fio::PendingFile::create(target, std::move(options));
    if (!file) return std::unexpected(file.error());
    // 10000 bytes go out as 4096, 4096 and 1808. An empty string skips the loop and is committed
    // as an empty file.
    for (std::size_t at = 0; at < bytes.size(); at += 4096)
        if (auto r = file->write(std::string_view(bytes).substr(at, 4096)); !r) return r;
    // The target changes at this step; until then the bytes are in the temporary file.
    return file->commit();
}

// Gives replace_file the same signature as write_in_pieces, so that a table of cases can hold
// either.
fio::Done write_whole(const fs::path& target, const std::string& bytes, fio::ReplaceOptions options = {}) {
    return fio::replace_file(target, bytes, options);
}

}  // namespace

TEST(ReplaceFile, PutsTheNewFileInPlaceAndLeavesNothingElse) {
    TempDir dir;
    const fs::path target = dir / "list.nml";
    write_file(target, "old");
    ASSERT_TRUE(fio::replace_file(target, "new"));
    EXPECT_EQ(read_file(target), "new");
    ASSERT_TRUE(write_in_pieces(target, std::string(10000, 'p')));
    EXPECT_EQ(read_file(target), std::string(10000, 'p'));
    // Two edge cases at once: there is no old file to replace, and there is no content to write.
    ASSERT_TRUE(fio::replace_file(dir / "fresh", ""));
    EXPECT_TRUE(fs::is_regular_file(dir / "fresh"));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"fresh", "list.nml"}));

    // The default mode follows the umask; a given mode is set exactly.
    const mode_t mask = ::umask(0027);
    // With umask 0027 the usual 0666 becomes 0640. The umask belongs to the whole process, so
    // these lines use EXPECT, not ASSERT: a failure must not leave the test before the old mask is
    // put back.
    EXPECT_TRUE(fio::replace_file(dir / "shared", "x"));
    fio::ReplaceOptions exact;
    // The umask would cut 0604 down to 0600, so this value shows whether the mode is set apart
    // from the file's creation.
    exact.mode = 0604;
    EXPECT_TRUE(fio::replace_file(dir / "exact", "x", exact));
    ::umask(mask);
    EXPECT_EQ(mode_of(dir / "shared"), 0640u);
    EXPECT_EQ(mode_of(dir / "exact"), 0604u);
}

TEST(ReplaceFile, AWriteThatFailsPartWayLeavesTheOldFileAndNoTemporary) {
    using Writer = std::function<fio::Done(const fs::path&, const std::string&, fio::ReplaceOptions)>;
    struct Case {
        const char* what;
        Writer writer;
        // Empty asks for a unique temporary name; otherwise this is the fixed name to use.
        std::string temp_name;
    };
    const Case cases[] = {
        {"whole buffer, unique temporary", write_whole, ""},
        {"in pieces, unique temporary", write_in_pieces, ""},
        {"whole buffer, fixed temporary", write_whole, "list.nml.tmp"},
        {"in pieces, fixed temporary", write_in_pieces, "list.nml.tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so that a file left by one writer cannot show up in the
        // listing of the next.
        TempDir dir;
        const fs::path target = dir / "list.nml";
        write_file(target, "the old list");
        fio::ReplaceOptions options;
        options.temp_name = c.temp_name;
        // Declared outside the block so that the result outlives the size limit, which ends before
        // the checks read and list files.
        fio::Done r;
        {
            // The content is 1 MiB, far above the limit of 64 KiB. In pieces of 4 KiB, 16 fit and
            // the 17th does not, so the failure comes after part of the file has been written.
            ks_test::FileSizeLimit limit(64 * 1024);
            r = c.writer(target, std::string(1 << 20, 'n'), options);
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::errc::file_too_large);
        EXPECT_EQ(read_file(target), "the old list");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"list.nml"});
    }
}

TEST(ReplaceFile, AFailedRenameRemovesTheTemporaryUnlessAskedToKeepIt) {
    // The same failed rename with and without keep_written_temp; the old content must survive in
    // both rounds.
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "removed");
        TempDir dir;
        // A folder with something in it cannot be replaced by a file.
        const fs::path target = dir / "settings.toml";
        write_file(target / "inside", "x");
        fio::ReplaceOptions options;
        options.temp_name = "settings.toml.tmp";
        options.keep_written_temp = keep;
        // Writing the temporary file works here and the rename fails, which is the one step where
        // keep_written_temp makes a difference.
        const auto r = fio::replace_file(target, "version = 1\n", options);
        ASSERT_FALSE(r);
        EXPECT_EQ(read_file(target / "inside"), "x");
        if (keep) {
            // What is kept is the complete new text, so a caller can still recover it from the
            // temporary file.
            EXPECT_EQ(read_file(dir / "settings.toml.tmp"), "version = 1\n");
            EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"settings.toml", "settings.toml.tmp"}));
        } else {
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.toml"});
        }
    }
}

TEST(ReplaceFile, AFailedWriteRemovesTheTemporaryEvenWhenAskedToKeepIt) {
    // A full disk: the temporary file would stay empty or cut short.
    TempDir dir;
    const fs::path target = dir / "settings.toml";
    write_file(target, "version = 1\n");
    fio::ReplaceOptions options;
    options.temp_name = "settings.toml.tmp";
    // Asks to keep the temporary file, yet the option covers just a file that was written in full.
    // This one was not, so it has to go.
    options.keep_written_temp = true;
    fio::Done r;
    {
        // A limit of 0 makes the first byte fail, so the temporary file exists but is still empty.
        ks_test::FileSizeLimit limit(0);
        r = fio::replace_file(target, "version = 2\n", options);
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::file_too_large);
    EXPECT_EQ(read_file(target), "version = 1\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.toml"});
}

TEST(LinkTarget, FollowsLinksToTheFileTheyLeadTo) {
    TempDir dir;
    fs::create_directories(dir / "real" / "deep");
    write_file(dir / "real" / "deep" / "file", "x");
    fs::create_symlink("deep/file", dir / "real" / "rel");        // relative to the link's folder
    fs::create_symlink(dir / "real" / "rel", dir / "abs");       // a link to a link
    fs::create_symlink("nowhere", dir / "dangling");
    fs::create_symlink("loop", dir / "loop");
    // Two hops: abs leads to real/rel, whose text "deep/file" must then be resolved against real,
    // not against the folder of the first link.
    EXPECT_EQ(fio::link_target(dir / "abs"), dir / "real" / "deep" / "file");
    EXPECT_EQ(fio::link_target(dir / "real" / "deep" / "file"), dir / "real" / "deep" / "file");
    // A path with nothing there is returned unchanged and is not an error, so a new file can be
    // made under it.
    EXPECT_EQ(fio::link_target(dir / "new"), dir / "new");
    // A dangling link gives the place it points to, which is where a new file would have to go for
    // the link to become valid.
    EXPECT_EQ(fio::link_target(dir / "dangling"), dir / "nowhere");
    // The link names itself, so following it has no end; the walk must give up with an error
    // instead of hanging.
    const auto loop = fio::link_target(dir / "loop");
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error(), std::errc::too_many_symbolic_link_levels);
}

TEST(ReplaceFile, AFixedTemporaryNameStartsAfreshAndNeverWritesThroughALink) {
    TempDir dir;
    const fs::path target = dir / "a.zip";
    write_file(dir / "outside", "not ours");
    // Opening this name for writing without removing the link first would overwrite the file it
    // leads to.
    fs::create_symlink(dir / "outside", dir / "a.zip.tmp");  // left by someone else
    fio::ReplaceOptions options;
    options.temp_name = "a.zip.tmp";
    ASSERT_TRUE(fio::replace_file(target, "archive", options));
    EXPECT_EQ(read_file(target), "archive");
    EXPECT_EQ(read_file(dir / "outside"), "not ours");
    // symlink_status looks at the link itself, so a link left behind would be noticed even if its
    // target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "a.zip.tmp")));
}

TEST(ReplaceFile, ATemporaryNameThatMustBeFreeIsNeverTakenFromAnotherWriter) {
    TempDir dir;
    fio::ReplaceOptions options;
    options.temp_name = "loop.wav.tmp";
    // The opposite of the test above: a name already in use is refused instead of being cleared
    // and reused.
    options.temp_must_be_free = true;
    // Another writer's unfinished file, or a link under the name: refused,
    // and left as it is.
    write_file(dir / "loop.wav.tmp", "someone else's");
    // The refusal comes from create(), before a byte is written, so the caller learns of the other
    // writer early.
    auto refused = fio::PendingFile::create(dir / "loop.wav", options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::errc::file_exists);
    EXPECT_EQ(read_file(dir / "loop.wav.tmp"), "someone else's");
    fs::remove(dir / "loop.wav.tmp");
    // The link dangles, as "outside" does not exist. A create that followed it would make that
    // file, which the check two lines down rules out.
    fs::create_symlink(dir / "outside", dir / "loop.wav.tmp");
    EXPECT_EQ(fio::PendingFile::create(dir / "loop.wav", options).error(), std::errc::file_exists);
    EXPECT_FALSE(fs::exists(dir / "outside"));
    fs::remove(dir / "loop.wav.tmp");
    {
        // While one writer holds the name, a second is refused; the first
        // one's file goes when it gives up.
        auto first = fio::PendingFile::create(dir / "loop.wav", options);
        ASSERT_TRUE(first);
        ASSERT_TRUE(first->write("half"));
        EXPECT_EQ(fio::PendingFile::create(dir / "loop.wav", options).error(), std::errc::file_exists);
    }
    // Leaving the block destroyed `first` without a commit, and its destructor removed the
    // temporary file. The name is free again, which the next replace depends on.
    EXPECT_TRUE(names_in(dir.path()).empty());
    ASSERT_TRUE(fio::replace_file(dir / "loop.wav", "whole", options));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"loop.wav"});
}

TEST(ReplaceFile, KeepExistingPutsAFileOnlyWhereThereIsNone) {
    TempDir dir;
    const fs::path target = dir / "key";
    fio::ReplaceOptions options;
    options.mode = 0600;
    // Turns the replace into a create: an existing target is an error and keeps its content.
    options.keep_existing = true;
    ASSERT_TRUE(fio::replace_file(target, "first", options));
    EXPECT_EQ(mode_of(target), 0600u);
    const auto second = fio::replace_file(target, "second", options);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), std::errc::file_exists);
    EXPECT_EQ(read_file(target), "first");
    // A file that appears while the new one is written wins as well.
    auto pending = fio::PendingFile::create(dir / "late", options);
    ASSERT_TRUE(pending);
    ASSERT_TRUE(pending->write("mine"));
    write_file(dir / "late", "theirs");
    // The target was free at create() and was taken before the commit, so a check made at the
    // start alone would miss it. The commit itself has to refuse, and the listing below shows that
    // the temporary file is removed then too.
    EXPECT_EQ(pending->commit().error(), std::errc::file_exists);
    EXPECT_EQ(read_file(dir / "late"), "theirs");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"key", "late"}));
}

TEST(ReplaceFile, FinalOwnershipIsTakenOnOnlyAtTheCommit) {
    TempDir dir;
    const fs::path target = dir / "song.mp3";
    write_file(target, "old");
    fs::permissions(target, fs::perms(0644));
    fio::ReplaceOptions options;
    options.temp_name = ".song.mp3.kstmp";
    options.mode = 0600;
    // The mode is a full st_mode value: 0100000 marks a regular file and 0644 are its permissions.
    // The owner and group are the process's own, so the change needs no special rights.
    options.final_ownership = fio::Ownership{::getuid(), ::getgid(), 0100644};
    auto pending = fio::PendingFile::create(target, options);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->temp_path(), dir / ".song.mp3.kstmp");
    // While the content is being written the file stays at 0600, so nobody else can read a
    // half-finished copy; 0644 appears with the commit.
    EXPECT_EQ(mode_of(pending->temp_path()), 0600u);
    ASSERT_TRUE(pending->write("new"));
    ASSERT_TRUE(pending->commit());
    EXPECT_EQ(mode_of(target), 0644u);
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"song.mp3"});
}

// SIGKILL cannot be caught, so no destructor runs in the writer and a temporary file may stay
// behind. That is why this test checks the target's content and not the folder listing.
TEST(ReplaceFile, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
    TempDir dir;
    const fs::path target = dir / "state";
    constexpr std::size_t SIZE = 256 * 1024;
    // Each version is one character repeated, '@' first and then letters from the child, so a mix
    // of two versions shows as two different characters.
    write_file(target, std::string(SIZE, '@'));
    // A fixed seed gives the same commit counts on each run; the exact moment of the kill still
    // varies.
    std::mt19937 rng(20261217);
    for (int round = 0; round < 8; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            // Rewrites the file over and over in small pieces, saying after each commit.
            for (int i = 0;; ++i) {
                // One version is 64 writes of 4 KiB, which leaves much room for the kill to land
                // inside one. The child leaves by _exit, so it does not run the test program's
                // cleanup or delete the folder it shares with the parent.
                if (!write_in_pieces(target, std::string(SIZE, static_cast<char>('a' + i % 26)))) ::_exit(2);
                if (::write(fds[1], "c", 1) != 1) ::_exit(3);
            }
        }
        ::close(fds[1]);
        // Kills the writer after a random number of commits: it is then part-way into the next.
        const int commits = 1 + static_cast<int>(rng() % 4);
        char c = 0;
        // Blocks until the child reports a commit, one byte for each. The parent has closed its
        // own write end, so if the child dies early the read returns 0 and the test fails instead
        // of waiting for ever.
        for (int i = 0; i < commits; ++i) ASSERT_EQ(::read(fds[0], &c, 1), 1);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(fds[0]);
        // The child loops without end, so a normal exit means that a write or a report failed;
        // codes 2 and 3 tell which.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with " << WEXITSTATUS(status);
        const std::string now = read_file(target);
        // Rules out a file cut short, and keeps front() below from being called on an empty
        // string.
        ASSERT_EQ(now.size(), SIZE);
        EXPECT_EQ(std::count(now.begin(), now.end(), now.front()), static_cast<long>(SIZE)) << "a mixed file";
    }
}
