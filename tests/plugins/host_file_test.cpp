// The copy of the plug-in host that plugins are started from lives in a
// folder a user can write: it is used only while its bytes are the build's.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "plugins/bridge/host_file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ks_plugins::bridge;

class HostFile : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("ks-host-file-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        source_ = root_ / "build-host";
        write(source_, "the build's host program");
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(root_ / "locked", fs::perms::owner_all, ec);
        fs::remove_all(root_, ec);
    }
    static void write(const fs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path root_;
    fs::path source_;
};

TEST_F(HostFile, ACopyIsTrustedByItsBytesNotItsSize) {
    const fs::path bin = root_ / "data" / "bin";
    const std::vector<fs::path> folders{bin};
    auto path = write_plugin_host(source_, folders, "1.2.3");
    ASSERT_TRUE(path);
    EXPECT_EQ(path->parent_path(), bin);
    EXPECT_TRUE(path->filename().string().starts_with("kestruneplayer-plughost-1.2.3-"));
    EXPECT_EQ(path->filename().string().size(), std::string("kestruneplayer-plughost-1.2.3-").size() + 12);
    EXPECT_EQ(read(*path), read(source_));
    struct stat st {};
    ASSERT_EQ(::stat(bin.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    // The same bytes are used as they are; other builds' copies and
    // temporary files left by a crash go.
    write(bin / "kestruneplayer-plughost-1.0.0-aaaaaaaaaaaa", "old");
    write(bin / "kestruneplayer-plughost-1.2.3-bbbbbbbbbbbb.77.tmp", "partial");
    write(bin / "other-file", "kept");
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    const auto inode = st.st_ino;
    EXPECT_EQ(write_plugin_host(source_, folders, "1.2.3"), path);
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode);
    EXPECT_FALSE(fs::exists(bin / "kestruneplayer-plughost-1.0.0-aaaaaaaaaaaa"));
    EXPECT_FALSE(fs::exists(bin / "kestruneplayer-plughost-1.2.3-bbbbbbbbbbbb.77.tmp"));
    EXPECT_TRUE(fs::exists(bin / "other-file"));

    // A copy of the right size with other bytes is written again, at start
    // and before a launch.
    write(*path, "THE BUILD'S HOST PROGRAM");
    EXPECT_EQ(write_plugin_host(source_, folders, "1.2.3"), path);
    EXPECT_EQ(read(*path), read(source_));
    write(*path, "tampered after the start");
    auto checked = checked_plugin_host(source_, *path);
    ASSERT_TRUE(checked);
    EXPECT_EQ(read(*path), read(source_));

    // A link in its place is replaced, never followed.
    fs::remove(*path);
    fs::create_symlink(root_ / "elsewhere", *path);
    ASSERT_TRUE(checked_plugin_host(source_, *path));
    EXPECT_FALSE(fs::is_symlink(*path));
    EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
}

TEST_F(HostFile, AFolderThatCannotBeUsedPassesToTheNext) {
    if (::geteuid() == 0) {
        // Root writes into any folder: a file where the folder should be stands in.
        write(root_ / "locked", "a file, not a folder");
    } else {
        fs::create_directories(root_ / "locked");
        fs::permissions(root_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    }
    const std::vector<fs::path> folders{root_ / "locked" / "bin", root_ / "second"};
    auto path = write_plugin_host(source_, folders, "1");
    ASSERT_TRUE(path);
    EXPECT_EQ(path->parent_path(), root_ / "second");

    EXPECT_FALSE(write_plugin_host(source_, std::vector<fs::path>{}, "1"));
    EXPECT_FALSE(write_plugin_host(root_ / "missing", std::vector<fs::path>{root_ / "third"}, "1"));
}

TEST_F(HostFile, TheFoldersFollowTheDataFolderThenXdgDataHome) {
    const char* home = std::getenv("HOME");
    const std::string saved_home = home != nullptr ? home : "";
    ::setenv("XDG_DATA_HOME", "/x/data", 1);
    EXPECT_EQ(plugin_host_folders(fs::path("/app/data")),
              (std::vector<fs::path>{"/app/data/bin", "/x/data/KestrunePlayer/bin"}));
    ::setenv("XDG_DATA_HOME", "relative", 1);
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(plugin_host_folders(std::nullopt),
              (std::vector<fs::path>{"/home/u/.local/share/KestrunePlayer/bin"}));
    ::unsetenv("XDG_DATA_HOME");
    if (home != nullptr) ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
