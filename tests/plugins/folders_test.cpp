/*
 * Builds small folder trees under the system's temporary folder and checks what the plugin scan,
 * the bundle module lookup and the plugin folder list make of them. Every test gets a fresh root_
 * from the fixture, fills it as needed, then compares what a ks_plugins function returns. Scan
 * results are compared by position, so the tests fix their order as well as their content.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "plugins/folders.hpp"

namespace {

namespace fs = std::filesystem;
using ks_plugins::PluginFormat;

class Folders : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep runs going on at the same time out of each
        // other's folders.
        root_ = fs::temp_directory_path() /
                ("ks_plugin_folders_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    // The parent folders come first because ofstream doesn't create them. The content is a single
    // letter, so the scan has to list these files without loading them.
    void touch(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
    fs::path root_;
};

TEST_F(Folders, PluginsAreFoundFourLevelsDownAndNotFive) {
    touch(root_ / "a/b/c/d/Deep4.so");
    // Deep4.so sits in d, the fourth folder below the root; e is the fifth, so Deep5.so must not
    // appear.
    touch(root_ / "a/b/c/d/e/Deep5.so");
    touch(root_ / "Top.SO");
    touch(root_ / "notes.txt");
    fs::create_directories(root_ / "Folder.so");  // a folder named like a plugin is walked
    touch(root_ / "Folder.so/Inner.so");
    const auto found = ks_plugins::scan_plugin_files({root_});
    std::vector<std::string> names;
    for (const auto& f : found) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Deep4", "Inner", "Top"}));
}

TEST_F(Folders, BundlesAreFoundButNotEntered) {
    // Were the walk to enter the bundle, its inner Foo.so would be a third result and break the
    // size check.
    touch(root_ / "Foo.VST3/Contents/x86_64-linux/Foo.so");
    touch(root_ / "Bar.vst3");
    const auto found = ks_plugins::scan_plugin_files({root_});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "Bar");
    EXPECT_EQ(found[0].format, PluginFormat::Vst3);
    EXPECT_EQ(found[1].name, "Foo");
    EXPECT_EQ(found[1].format, PluginFormat::Vst3);
}

TEST_F(Folders, EqualLowerCaseNamesKeepTheWalksOrderAndCopiesMergeOnce) {
    touch(root_ / "one/zeta.so");
    touch(root_ / "two/Alpha.vst3");
    touch(root_ / "three/alpha.so");
    const auto names_of = [](const std::vector<ks_plugins::PluginFile>& found) {
        std::vector<std::string> names;
        for (const auto& f : found) names.push_back(f.path.filename().string());
        return names;
    };
    // "Alpha" and "alpha" are equal in lower case, so folder two, given before three, puts
    // Alpha.vst3 first. zeta.so is met first but sorts last.
    EXPECT_EQ(
        names_of(ks_plugins::scan_plugin_files({root_ / "one", root_ / "two", root_ / "three"})),
        (std::vector<std::string>{"Alpha.vst3", "alpha.so", "zeta.so"}));
    EXPECT_EQ(
        names_of(ks_plugins::scan_plugin_files({root_ / "one", root_ / "two", root_ / "two"})),
        (std::vector<std::string>{"Alpha.vst3", "zeta.so"}));
}

TEST_F(Folders, AnUnreadableFolderAddsNothing) {
    EXPECT_TRUE(ks_plugins::scan_plugin_files({root_ / "missing"}).empty());
}

TEST_F(Folders, BundleModulePathFindsTheLinuxModule) {
    touch(root_ / "Foo.vst3/Contents/x86_64-linux/Foo.so");
    touch(root_ / "Foo.vst3/Contents/x86_64-linux/Other.so");
    touch(root_ / "Bar.vst3/Contents/x86_64-linux/Other.SO");
    fs::create_directories(root_ / "Empty.vst3");
    // The module with the bundle's own name wins over Other.so. Bar has no such module, so its
    // Other.SO is taken; with no module at all, the path comes back unchanged.
    EXPECT_EQ(ks_plugins::vst3::bundle_module_path(root_ / "Foo.vst3"),
              root_ / "Foo.vst3/Contents/x86_64-linux/Foo.so");
    EXPECT_EQ(ks_plugins::vst3::bundle_module_path(root_ / "Bar.vst3"),
              root_ / "Bar.vst3/Contents/x86_64-linux/Other.SO");
    EXPECT_EQ(ks_plugins::vst3::bundle_module_path(root_ / "Empty.vst3"), root_ / "Empty.vst3");
    EXPECT_EQ(ks_plugins::vst3::bundle_module_path(root_ / "file.so"), root_ / "file.so");
}

TEST_F(Folders, TheFolderListTakesTheEnvironmentOnceEachAndOnlyExistingFolders) {
    fs::create_directories(root_ / "app/plugins");
    fs::create_directories(root_ / "home/.vst3");
    fs::create_directories(root_ / "mine");
    ks_plugins::FolderEnvironment env{(root_ / "home").string(),
                                      (root_ / "mine").string() + ":" + (root_ / "gone").string(),
                                      (root_ / "mine").string()};
    const auto folders = ks_plugins::plugin_folders(root_ / "app", env);
    // At least three, since further folders may follow the ones checked here.
    ASSERT_GE(folders.size(), 3u);
    EXPECT_EQ(folders[0], root_ / "app/plugins");
    EXPECT_EQ(folders[1], root_ / "mine");
    EXPECT_EQ(folders[2], root_ / "home/.vst3");
    EXPECT_EQ(std::count(folders.begin(), folders.end(), root_ / "mine"), 1);
    EXPECT_EQ(std::count(folders.begin(), folders.end(), root_ / "gone"), 0);
}

}  // namespace
