/*
 * Checks where AppDirs places its folders, how ensure_writable prepares them, and how
 * lock_instance keeps a second holder out. The disk tests work in temporary folders, and the lock
 * tests fork real child processes. ensure_writable has to come before lock_instance, which needs
 * the data folder to exist. A lock lasts as long as the returned outcome is held or until its
 * process ends, so the tests keep that value in a named variable while they probe from elsewhere.
 */
#include "core/app_dirs.hpp"

#include <gtest/gtest.h>

#include "common/test_env.hpp"

#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using ks_core::AppDirs;

namespace {

using ks_test::EnvVar;
using ks_test::TempDir;

// The outcome reduced to a small number, so that a child can hand it back as its exit status.
enum class Outcome { taken, busy, failed };

Outcome outcome_of(const ks_core::LockOutcome& o) {
    if (std::holds_alternative<ks_core::LockTaken>(o)) return Outcome::taken;
    if (std::holds_alternative<ks_core::LockBusy>(o)) return Outcome::busy;
    return Outcome::failed;
}

// Runs lock_instance in a child process and gives its outcome.
Outcome lock_in_child(const AppDirs& dirs) {
    const pid_t pid = ::fork();
    // _exit ends the child at once, without the exit handlers and buffered output it inherited
    // from the test process. Its lock goes with it, so the parent can take the lock after waitpid.
    if (pid == 0) _exit(static_cast<int>(outcome_of(dirs.lock_instance())));
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status to decode.
    EXPECT_TRUE(WIFEXITED(status));
    return static_cast<Outcome>(WEXITSTATUS(status));
}

}  // namespace

TEST(AppDirs, RootFromEnvironmentOrExecutableFolder) {
    // On Linux this link names the running binary, here the test program itself, so its folder is
    // the expected fallback.
    const fs::path exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
    struct Case {
        const char* value;
        fs::path expected;
    };
    for (const Case& c :
         {Case{nullptr, exe_dir}, Case{"", exe_dir}, Case{"/opt/ks app", "/opt/ks app"},
          Case{"portable/here", "portable/here"}}) {
        // Set anew for each case. An empty value counts like an unset one, and a relative path is
        // kept as written, not made absolute.
        EnvVar env("KS_APP_DIR", c.value);
        const auto dirs = AppDirs::from_env();
        ASSERT_TRUE(dirs.has_value());
        EXPECT_EQ(dirs->root(), c.expected) << (c.value ? c.value : "(unset)");
    }
}

TEST(AppDirs, PathsUnderTheRoot) {
    // Nothing is created here: the paths are only joined, so a relative root gives relative paths.
    const AppDirs dirs("rel/app");
    EXPECT_EQ(dirs.data_dir(), fs::path("rel/app/data"));
    EXPECT_EQ(dirs.settings_file(), fs::path("rel/app/data/settings.toml"));
    EXPECT_EQ(dirs.library_db(), fs::path("rel/app/data/library.db"));
    EXPECT_EQ(dirs.logs_dir(), fs::path("rel/app/data/logs"));
    EXPECT_EQ(dirs.sounds_dir(), fs::path("rel/app/data/sounds"));
    EXPECT_EQ(dirs.loops_dir(), fs::path("rel/app/Loops"));
    EXPECT_EQ(dirs.defaults_file(), fs::path("rel/app/defaults.toml"));
    EXPECT_TRUE(dirs.settings_file().is_relative());
}

TEST(AppDirs, EnsureWritableCreatesFoldersAndRemovesTheProbe) {
    TempDir tmp;
    // The app folder does not exist yet, so ensure_writable must create the missing parents too.
    const AppDirs dirs(tmp.path() / "app");
    ASSERT_TRUE(dirs.ensure_writable().has_value());
    EXPECT_TRUE(fs::is_directory(dirs.logs_dir()));
    EXPECT_FALSE(fs::exists(dirs.data_dir() / ".write-test"));
    // A probe left behind by an earlier failed delete is simply reused.
    std::ofstream(dirs.data_dir() / ".write-test") << "left over from before";
    ASSERT_TRUE(dirs.ensure_writable().has_value());
    EXPECT_FALSE(fs::exists(dirs.data_dir() / ".write-test"));
}

TEST(AppDirs, EnsureWritableFailsAtTheProbeAfterMakingTheLogsFolder) {
    TempDir tmp;
    const AppDirs dirs(tmp.path());
    // The probe's path is taken by a folder, so writing it must fail.
    fs::create_directories(dirs.data_dir() / ".write-test");
    const auto r = dirs.ensure_writable();
    ASSERT_FALSE(r.has_value());
    // Opening a folder for writing gives this error, which shows that the failure came from the
    // probe. The logs folder checked next shows that folders are made before the probe is written.
    EXPECT_EQ(r.error(), std::errc::is_a_directory);
    EXPECT_TRUE(fs::is_directory(dirs.logs_dir()));
}

TEST(AppDirs, EnsureWritableFailsWhenTheDataFolderCannotBeMade) {
    // The application folder lies under a regular file: no user, root
    // included, can make the data folder there.
    TempDir tmp;
    std::ofstream(tmp / "file") << "a file";
    const AppDirs dirs(tmp / "file" / "app");
    const auto r = dirs.ensure_writable();
    ASSERT_FALSE(r.has_value());
    // The error of a path that goes through a regular file as if it were a folder.
    EXPECT_EQ(r.error(), std::errc::not_a_directory);
    EXPECT_TRUE(fs::is_regular_file(tmp / "file"));
}

TEST(AppDirs, EnsureWritableFailsWhenTheDataFolderIsAFile) {
    TempDir tmp;
    const AppDirs dirs(tmp.path());
    std::ofstream(dirs.data_dir()) << "not a folder";
    EXPECT_FALSE(dirs.ensure_writable().has_value());
}

TEST(InstanceLock, SecondProcessFindsTheLockBusyUntilTheFirstEnds) {
    TempDir tmp;
    const AppDirs dirs(tmp.path());
    ASSERT_TRUE(dirs.ensure_writable().has_value());
    {
        // Holds the lock until the end of this block; the checks after the block rely on its
        // release there.
        auto first = dirs.lock_instance();
        ASSERT_EQ(outcome_of(first), Outcome::taken);
        EXPECT_EQ(lock_in_child(dirs), Outcome::busy);
        // The lock belongs to one opening of the file, not to the process, so the holder's own
        // process is refused as well.
        EXPECT_EQ(outcome_of(dirs.lock_instance()), Outcome::busy);  // a second open here too
    }
    // The file stays, empty, and the next start takes the lock again.
    EXPECT_TRUE(fs::exists(dirs.data_dir() / "instance.lock"));
    // Nothing is written into the file; its existence alone does not mean that the lock is held.
    EXPECT_EQ(fs::file_size(dirs.data_dir() / "instance.lock"), 0u);
    EXPECT_EQ(lock_in_child(dirs), Outcome::taken);
    EXPECT_EQ(outcome_of(dirs.lock_instance()), Outcome::taken);
}

TEST(InstanceLock, ReleasedWhenTheHolderDies) {
    TempDir tmp;
    const AppDirs dirs(tmp.path());
    ASSERT_TRUE(dirs.ensure_writable().has_value());
    // The pipe tells the parent when the child has tried for the lock, so the busy check below
    // cannot run too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Must stay in scope while the child pauses, or the lock would be released before the
        // parent looks.
        auto held = dirs.lock_instance();
        const char c = outcome_of(held) == Outcome::taken ? 't' : 'x';
        if (::write(ready[1], &c, 1) != 1) _exit(1);
        ::pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 't');
    EXPECT_EQ(outcome_of(dirs.lock_instance()), Outcome::busy);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // A killed process runs no destructors, so the release comes from the kernel closing its
    // files. Waiting for the child first makes sure that this has happened.
    EXPECT_EQ(outcome_of(dirs.lock_instance()), Outcome::taken);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(InstanceLock, DifferentFoldersHaveTheirOwnLocks) {
    TempDir a, b;
    const AppDirs first(a.path()), second(b.path());
    ASSERT_TRUE(first.ensure_writable().has_value());
    ASSERT_TRUE(second.ensure_writable().has_value());
    auto held = first.lock_instance();
    ASSERT_EQ(outcome_of(held), Outcome::taken);
    // Taken while the first folder's lock is still held, so the lock is tied to the folder and is
    // not global.
    EXPECT_EQ(lock_in_child(second), Outcome::taken);
}

TEST(InstanceLock, MissingDataFolderFails) {
    TempDir tmp;
    // lock_instance does not create the data folder itself; it reports the failed open with its
    // error code.
    const auto outcome = AppDirs(tmp.path() / "nowhere").lock_instance();
    ASSERT_EQ(outcome_of(outcome), Outcome::failed);
    EXPECT_EQ(std::get<ks_core::LockFailed>(outcome).error, std::errc::no_such_file_or_directory);
}
