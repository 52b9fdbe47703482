#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

#include <cstdlib>
#include <thread>

#include "plugins/library.hpp"

namespace {

namespace fs = std::filesystem;

struct CwdKeeper {
    fs::path before = fs::current_path();
    ~CwdKeeper() { fs::current_path(before); }
};

TEST(LoadLibrary, AFolderOrAMissingFileIsNotFoundAndTheFolderStays) {
    CwdKeeper keep;
    const fs::path tmp = fs::temp_directory_path();
    for (const fs::path& p : {tmp, tmp / "ks_no_such_plugin.so"}) {
        auto lib = ks_plugins::load_library(p);
        ASSERT_FALSE(lib);
        EXPECT_EQ(lib.error().display(),
                  "could not load " + p.string() + ": the file was not found");
        EXPECT_EQ(fs::current_path(), keep.before);
    }
}

TEST(LoadLibrary, TheSystemsReasonsAreTold) {
    const fs::path dir = fs::temp_directory_path() / ("ks_load_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // A 32-bit ELF header: class 1.
    {
        std::ofstream f(dir / "old.so", std::ios::binary);
        const unsigned char header[64] = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0,
                                          0,    0,   0,   0,   0, 0, 3, 0, 3, 0};
        f.write(reinterpret_cast<const char*>(header), sizeof header);
    }
    auto old = ks_plugins::load_library(dir / "old.so");
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().display(),
              "could not load " + (dir / "old.so").string() + ": it is not a 64-bit plugin");
    // Garbage: the system's own text.
    std::ofstream(dir / "junk.so") << "not a library";
    auto junk = ks_plugins::load_library(dir / "junk.so");
    ASSERT_FALSE(junk);
    EXPECT_NE(junk.error().display().find("could not load " + (dir / "junk.so").string() + ": "),
              std::string::npos);
    fs::remove_all(dir);
}

TEST(LoadLibrary, ARelativePathIsLoadedFromTheCurrentFolderNotTheSearchPath) {
    CwdKeeper keep;
    // "libm.so.6" names a library the system search would find; as a path
    // from the current folder it names nothing.
    fs::current_path(fs::temp_directory_path());
    auto lib = ks_plugins::load_library("libm.so.6");
    ASSERT_FALSE(lib);
    EXPECT_NE(lib.error().display().find("the file was not found"), std::string::npos);
}

TEST(WorkingFolder, AStepRunsInThePluginsFolderAndTheFolderComesBack) {
    CwdKeeper keep;
    fs::path seen;
    ks_plugins::with_plugin_folder(fs::temp_directory_path(), [&] { seen = fs::current_path(); });
    EXPECT_EQ(seen, fs::canonical(fs::temp_directory_path()));
    EXPECT_EQ(fs::current_path(), keep.before);
    // An empty folder is passed over.
    ks_plugins::with_plugin_folder({}, [&] { seen = fs::current_path(); });
    EXPECT_EQ(seen, keep.before);
}

TEST(WorkingFolder, RestoringAfterAnEditorActivationWaitsForTheLockAndSurvivesAMissingFolder) {
    CwdKeeper keep;
    // Nothing was activated: nothing happens.
    ks_plugins::bridge::restore_working_dir();
    EXPECT_EQ(fs::current_path(), keep.before);
    EXPECT_FALSE(ks_plugins::bridge::working_dir_restore_pending());

    const fs::path plugin_dir = fs::temp_directory_path();
    ks_plugins::editor_activated(plugin_dir);
    EXPECT_TRUE(ks_plugins::bridge::working_dir_restore_pending());
    EXPECT_EQ(fs::current_path(), fs::canonical(plugin_dir));

    // A plugin load on another thread holds the lock: the restore waits a frame.
    std::atomic<bool> held{false}, release{false};
    std::thread loader([&] {
        ks_plugins::with_working_folder_lock([&] {
            held = true;
            while (!release) std::this_thread::yield();
        });
    });
    while (!held) std::this_thread::yield();
    ks_plugins::bridge::restore_working_dir();
    EXPECT_TRUE(ks_plugins::bridge::working_dir_restore_pending());
    EXPECT_EQ(fs::current_path(), fs::canonical(plugin_dir));
    release = true;
    loader.join();
    ks_plugins::bridge::restore_working_dir();
    EXPECT_FALSE(ks_plugins::bridge::working_dir_restore_pending());
    EXPECT_EQ(fs::current_path(), keep.before);
}

// A relative plugin path is taken from the program's working folder, also
// while an editor's activation has lent the current folder to its plugin.
TEST(WorkingFolder, APluginPathIsMadeAbsoluteFromTheProgramsFolder) {
    EXPECT_EQ(ks_plugins::absolute_plugin_path("/usr/lib/vst/x.so"), fs::path("/usr/lib/vst/x.so"));
    EXPECT_EQ(ks_plugins::absolute_plugin_path(""), fs::path());
    // The saved folder is kept once per process: a fresh process records it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        const fs::path program = fs::canonical(fs::temp_directory_path());
        fs::current_path(program);
        const bool plain = ks_plugins::absolute_plugin_path("plugins/../vst/x.so") == program / "vst" / "x.so";
        const fs::path plugin_dir = fs::canonical("/");
        ks_plugins::editor_activated(plugin_dir);
        const bool lent = fs::current_path() == plugin_dir &&
                          ks_plugins::absolute_plugin_path("vst/x.so") == program / "vst" / "x.so";
        ks_plugins::bridge::restore_working_dir();
        std::exit(plain && lent ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST(WorkingFolder, ASavedFolderThatIsGoneLeavesTheFolderAndLowersTheFlag) {
    // The saved folder is kept once per process: a fresh process records it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        const fs::path gone = fs::temp_directory_path() / ("ks_gone_" + std::to_string(::getpid()));
        fs::create_directories(gone);
        fs::current_path(gone);
        const fs::path plugin_dir = fs::canonical(fs::temp_directory_path());
        ks_plugins::editor_activated(plugin_dir);  // records `gone` as the saved folder
        fs::current_path(plugin_dir);
        fs::remove(gone);
        ks_plugins::bridge::restore_working_dir();
        const bool stayed = fs::current_path() == plugin_dir;
        const bool lowered = !ks_plugins::bridge::working_dir_restore_pending();
        std::exit(stayed && lowered ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
