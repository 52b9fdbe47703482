/*
 * Builds real folders, a file and a link in a temporary folder and checks which name a set of
 * dropped paths gets: the first folder's, plus a count of the further ones.
 */
#include "library/files/dropped_name.hpp"

#include <gtest/gtest.h>

#include "library/files_test_util.hpp"

namespace {

namespace fs = std::filesystem;
using ks_files_test::TempFolder;

TEST(DroppedFoldersName, Table) {
    TempFolder tmp;
    fs::create_directory(tmp / "Techno");
    fs::create_directory(tmp / "House");
    fs::create_directory(tmp / "Ambient");
    ks_files_test::write_file(tmp / "a.mp3", "x");
    fs::create_directory_symlink(tmp / "House", tmp / "link");
    struct Case {
        std::vector<fs::path> paths;
        std::string name;
    };
    // Only real folders count: a file, a link to a folder and a missing path are passed over, so
    // "gone" with "House" gives plain "House".
    const Case cases[] = {
        {{tmp / "Techno", tmp / "House"}, "Techno + 1 more"},
        {{tmp / "a.mp3", tmp / "Techno", tmp / "House", tmp / "Ambient"}, "Techno + 2 more"},
        {{tmp / "a.mp3"}, "Dropped files"},
        {{}, "Dropped files"},
        {{tmp / "link"}, "Dropped files"},
        {{tmp / "gone", tmp / "House"}, "House"},
        {{tmp.path() / "Techno/"}, "Techno"},
        {{"/"}, "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(ks_library::dropped_folders_name(c.paths), c.name);
}

}  // namespace
