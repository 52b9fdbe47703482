// Folder walks never throw: a folder that cannot be listed is an error
// value, every entry is handed over once, and a walk can stop early.

#include "core/folder_walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>

#include "common/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using ks_core::file_io::folder_entries;
using ks_core::file_io::walk_folder;

TEST(FolderWalk, EveryEntryOnceAndAnEarlyStop) {
    ks_test::TempDir dir;
    std::set<std::string> made;
    // 50 files and one folder make 51 entries, so subfolders are shown to be handed over like
    // files.
    for (int i = 0; i < 50; ++i) {
        const std::string name = "f" + std::to_string(i);
        std::ofstream(dir / name) << i;
        made.insert(name);
    }
    fs::create_directory(dir / "sub");
    made.insert("sub");

    // A multiset keeps repeats: comparing as a set finds missing or extra names, and comparing the
    // sizes finds an entry handed over twice.
    std::multiset<std::string> seen;
    // The walk returns an error code, which is false when nothing went wrong. Returning true from
    // the callback asks for the next entry.
    EXPECT_FALSE(walk_folder(dir.path(), [&](const fs::directory_entry& e) {
        seen.insert(e.path().filename().string());
        return true;
    }));
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), made);
    EXPECT_EQ(seen.size(), made.size()) << "each once";

    int visits = 0;
    // Gives true, true, false, so the walk ends at the third entry. Stopping early is not reported
    // as an error.
    EXPECT_FALSE(walk_folder(dir.path(), [&](const fs::directory_entry&) { return ++visits < 3; }));
    EXPECT_EQ(visits, 3);

    const auto listed = folder_entries(dir.path());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), made.size());
}

TEST(FolderWalk, AFolderThatCannotBeListedIsAnErrorNotAnException) {
    ks_test::TempDir dir;
    std::ofstream(dir / "file") << "x";
    int visits = 0;
    // The count is raised before the comparison, so a single call would show up in the check for 0
    // visits below.
    const auto count = [&](const fs::directory_entry&) { return ++visits > 0; };
    EXPECT_EQ(walk_folder(dir / "missing", count), std::errc::no_such_file_or_directory);
    EXPECT_EQ(walk_folder(dir / "file", count), std::errc::not_a_directory);
    EXPECT_EQ(visits, 0);
    EXPECT_FALSE(folder_entries(dir / "missing"));
    EXPECT_EQ(folder_entries(dir / "file").error(), std::errc::not_a_directory);
}

}  // namespace
