/*
 * Checks the path text helpers against literal inputs, comparing each result with a value written
 * beside it. The stem and extension cases share one rule: the last dot of the final component
 * splits it, unless that dot is its first character. Each table loop streams its input into the
 * failure message, so a failing row can be identified.
 */
#include "core/path_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using ks_core::extension_of;
using ks_core::has_extension;
using ks_core::path_file_stem_text;

TEST(PathText, FileStemText) {
    struct Case {
        const char* path;
        // Expected text is valid UTF-8 even for a bad path: the lone byte FF comes back as U+FFFD,
        // the bytes EF BF BD.
        std::string stem;
    };
    const Case cases[] = {
        {"archive.tar.gz", "archive.tar"},
        {"/music/.hidden", ".hidden"},
        {"noext", "noext"},
        {"name.", "name"},
        {"..x", "."},
        {"a/b/..", ""},
        {"..", ""},
        {"/", ""},
        {"", ""},
        {"/music/Track 01.flac", "Track 01"},
        {"/music/album/", "album"},
        {"/music/album/.", "album"},
        {"/bad/\xFF"
         "name.wav",
         "\xEF\xBF\xBDname"},
    };
    for (const Case& c : cases) EXPECT_EQ(ks_core::path_file_stem_text(c.path), c.stem) << c.path;
}

TEST(PathText, ExtensionFollowsTheLastDotThatIsNotTheFirstCharacter) {
    EXPECT_EQ(ks_core::extension_of("a/song.mid.txt"), "txt");
    // A trailing dot gives an engaged optional holding empty text, whereas no usable dot gives
    // nullopt; callers can tell the two apart.
    EXPECT_EQ(ks_core::extension_of("a/name."), "");
    EXPECT_EQ(ks_core::extension_of("a/.mid"), std::nullopt);
    EXPECT_EQ(ks_core::extension_of("a/noext"), std::nullopt);
    // The dot in the folder "a.mid" doesn't count, and a final ".." has no extension.
    EXPECT_EQ(ks_core::extension_of("a.mid/.."), std::nullopt);

    EXPECT_TRUE(ks_core::has_extension("x/song.MID", {"mid", "midi"}));
    EXPECT_TRUE(ks_core::has_extension("x/song.Midi", {"mid", "midi"}));
    EXPECT_FALSE(ks_core::has_extension("x/song.mid.txt", {"mid", "midi"}));
    EXPECT_FALSE(ks_core::has_extension("x/.mid", {"mid"}));
    // Only ASCII letters fold: a dotless capital I is no "i".
    EXPECT_FALSE(
        ks_core::has_extension("x/song.M\xC4\xB0"
                               "D",
                               {"mid"}));
}

TEST(PathText, SamePathComparesComponentsAsWritten) {
    struct Case {
        const char* a;
        const char* b;
        // Equality is by whole components after "." and "x/.." fold away, so "/music/x/../loops"
        // matches "/music/loops", while letter case still matters.
        bool same;
    };
    for (const Case c : {Case{"/music/loops", "/music/loops/", true}, Case{"/music/./loops", "/music/loops", true},
                         Case{"/music/x/../loops", "/music/loops", true}, Case{"/music/loops", "/music/Loops", false},
                         Case{"/music/loops", "/music/loops2", false}, Case{"/", "/", true},
                         Case{"loops", "./loops/", true}, Case{"/music", "/music/loops", false}})
        EXPECT_EQ(ks_core::same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

}  // namespace
