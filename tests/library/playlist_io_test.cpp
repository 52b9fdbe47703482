#include "library/files/playlist_io.hpp"

#include <gtest/gtest.h>

#include "library/files_test_util.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ks_library::playlist_io;
using ks_files_test::TempFolder;
using ks_files_test::write_file;

TEST(PlaylistEntryPath, Table) {
    const fs::path base = "/lists";
    struct Case {
        const char* entry;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"a.mp3", "/lists/a.mp3"},
        {"sub/a.mp3", "/lists/sub/a.mp3"},
        {"sub\\a.mp3", "/lists/sub/a.mp3"},
        {"/music/a.mp3", "/music/a.mp3"},
        {"\\music\\a.mp3", "/music/a.mp3"},
        {"  song.mp3 # x  ", "/lists/song.mp3 # x"},
        {"\xE2\x80\x83spaced.mp3\xC2\xA0", "/lists/spaced.mp3"},  // Unicode blanks trimmed
        {"file:///home/me/My%20Song.mp3", "/home/me/My Song.mp3"},
        {"file:///music/a%2", "/music/a%2"},
        {"file:///music/%zz%41.mp3", "/music/%zzA.mp3"},
        {"file:///music/%E9.mp3", "/music/\xEF\xBF\xBD.mp3"},
        {"file:///music/caf%C3%A9.mp3", "/music/caf\xC3\xA9.mp3"},
        {"file:///C:/Music/My%20Song.mp3", "C:\\Music\\My Song.mp3"},
        {"file://server/share/a.mp3", "\\\\server\\share\\a.mp3"},
        {"FILE:///music/a.mp3", std::nullopt},
        {"http://radio.example/stream", std::nullopt},
        {"rtsp://x/y.mp3", std::nullopt},
        {"C:\\Music\\a.mp3", "C:\\Music\\a.mp3"},
        {"C:/Music/a.mp3", "C:\\Music\\a.mp3"},
        {"\\\\server\\share\\a.mp3", "\\\\server\\share\\a.mp3"},
        {"//server/share/a.mp3", "\\\\server\\share\\a.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const auto got = entry_path(c.entry, base);
        ASSERT_EQ(got.has_value(), c.path.has_value());
        if (got) {
            EXPECT_EQ(got->native(), *c.path);
        }
    }
    // A bare playlist file name has an empty base: relative entries stay relative.
    EXPECT_EQ(entry_path("a.mp3", "")->native(), "a.mp3");
}

TEST(PlaylistNames, StemOfTheFileName) {
    EXPECT_EQ(name_from_file("/x/a.b.m3u"), "a.b");
    EXPECT_EQ(name_from_file("/x/.m3u"), ".m3u");
    EXPECT_EQ(name_from_file("/x/.."), "..");
    EXPECT_EQ(name_from_file("/x/List"), "List");
    EXPECT_EQ(name_from_file("/x/Caf\xE9.m3u"), "Caf\xEF\xBF\xBD");
    EXPECT_EQ(name_from_file("/"), "Playlist");
}

struct FileCase {
    const char* file;
    std::string bytes;
    std::string name;
    std::vector<std::string> paths;  // relative to the folder when not starting with "/" or "C:"
};

TEST(PlaylistImport, TextAndPlsTable) {
    TempFolder tmp;
    const std::string d = tmp.path().string() + "/";
    const FileCase cases[] = {
        {"List.M3U",
         "#EXTM3U\r\n#EXTINF:123,Artist - Title\r\nsub/a.mp3\r\n   # comment\r\n\r\n  \r\nhttp://x/y\r\n/abs/b.mp3\n"
         "C:\\Music\\c.mp3",
         "List",
         {"sub/a.mp3", "/abs/b.mp3", "C:\\Music\\c.mp3"}},
        {"bom.m3u8", "\xEF\xBB\xBF" "a.mp3\nb.mp3\n", "bom", {"a.mp3", "b.mp3"}},
        {"nobom.m3u8", "a.mp3\nb.mp3\n", "nobom", {"a.mp3", "b.mp3"}},
        {"latin.m3u", "caf\xE9.mp3\r\n", "latin", {"caf\xC3\xA9.mp3"}},
        {"utf8.m3u", "caf\xC3\xA9.mp3\r\n", "utf8", {"caf\xC3\xA9.mp3"}},
        {"a.b.m3u", "#only comments\n", "a.b", {}},
        {"Set.pls",
         "[playlist]\nFile2=b.mp3\nFile1=a.mp3\n file3 = c.mp3\nFILE4=d.mp3\nFile=e.mp3\nFile+5=f.mp3\nFile5=g.mp3\n"
         "File99999999999=h.mp3\nFilex=i.mp3\nTitle1=x\nFile6=http://radio/stream\nFile7\nNumberOfEntries=3\n"
         "File0=file:///abs/z%20z.mp3\n",
         "Set",
         {"/abs/z z.mp3", "a.mp3", "b.mp3", "c.mp3", "f.mp3", "g.mp3"}},
        {"latin.pls", "File1=\xE9t\xE9.mp3\n", "latin", {"\xC3\xA9t\xC3\xA9.mp3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        write_file(tmp / c.file, c.bytes);
        const auto got = read_playlists(tmp / c.file);
        ASSERT_TRUE(got) << got.error().display();
        ASSERT_EQ(got->size(), 1u);
        EXPECT_EQ((*got)[0].name, c.name);
        std::vector<std::string> want;
        for (const auto& p : c.paths) {
            want.push_back(p.front() == '/' || p.starts_with("C:") ? p : d + p);
        }
        std::vector<std::string> paths;
        for (const auto& p : (*got)[0].paths) paths.push_back(p.native());
        EXPECT_EQ(paths, want);
    }
}

TEST(PlaylistImport, ExtensionAndReadErrors) {
    TempFolder tmp;
    write_file(tmp / "List.txt", "a.mp3\n");
    write_file(tmp / "List", "a.mp3\n");
    write_file(tmp / ".m3u", "a.mp3\n");
    struct Case {
        const char* file;
        const char* why;
    };
    for (const Case c : {Case{"List.txt", ".txt"}, Case{"List", "."}, Case{".m3u", "."}}) {
        const auto got = read_playlists(tmp / c.file);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, ImportError::Kind::NotPlaylist);
        EXPECT_EQ(got.error().why, c.why);
        EXPECT_EQ(got.error().display(), std::string("not a playlist this app can read: ") + c.why);
    }
    const auto missing = read_playlists(tmp / "gone.m3u");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ImportError::Kind::Io);
    EXPECT_EQ(missing.error().display(), "file error: No such file or directory");
    fs::create_directory(tmp / "dir.m3u");
    const auto dir = read_playlists(tmp / "dir.m3u");
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().kind, ImportError::Kind::Io);
}

TEST(NmlImport, PlaylistsKeysAndDroppedLists) {
    TempFolder tmp;
    const std::string nml = R"(<?xml version="1.0" encoding="UTF-8" standalone="no" ?>
<NML VERSION="19"><HEAD COMPANY="x" PROGRAM="Traktor"></HEAD>
<COLLECTION ENTRIES="1"><ENTRY TITLE="t"><LOCATION DIR="/:x/:" FILE="y.mp3" VOLUME="C:"></LOCATION>
<PRIMARYKEY TYPE="TRACK" KEY="C:/:outside/:any.mp3"/></ENTRY></COLLECTION>
<PLAYLISTS><NODE TYPE="FOLDER" NAME="$ROOT"><SUBNODES COUNT="5">
<NODE TYPE="PLAYLIST" NAME="_RECORDINGS"><PLAYLIST ENTRIES="1" TYPE="LIST"><ENTRY><PRIMARYKEY TYPE="TRACK" KEY="/:rec/:r.wav"></PRIMARYKEY></ENTRY></PLAYLIST></NODE>
<NODE TYPE="FOLDER" NAME="Crates"><SUBNODES COUNT="1"><NODE TYPE="FOLDER" NAME="Deep">
<NODE TYPE="PLAYLIST" NAME="Set A &amp; B"><PLAYLIST ENTRIES="4" TYPE="LIST">
<ENTRY><PRIMARYKEY TYPE="TRACK" KEY="/:home/:me/:a.mp3"></PRIMARYKEY></ENTRY>
<ENTRY><PRIMARYKEY KEY="C:/:Music/:b&amp;c.mp3"/></ENTRY>
<ENTRY><PRIMARYKEY TYPE="STEM" KEY="Macintosh HD/:Users/:me/:&#233;.mp3"/></ENTRY>
<ENTRY><PRIMARYKEY TYPE="TRACK"/></ENTRY>
<ENTRY><PRIMARYKEY TYPE="TRACK" KEY="&bogus;"/></ENTRY>
</PLAYLIST></NODE></NODE></SUBNODES></NODE>
<NODE TYPE="PLAYLIST" NAME="_LOOPS"><PLAYLIST ENTRIES="0" TYPE="LIST"></PLAYLIST></NODE>
<NODE TYPE="PLAYLIST" NAME="Twin"><PLAYLIST ENTRIES="0"></PLAYLIST></NODE>
<NODE TYPE="PLAYLIST" NAME="Twin"><PLAYLIST ENTRIES="1"><ENTRY><PRIMARYKEY KEY="/:t.mp3"/></ENTRY></PLAYLIST></NODE>
<NODE TYPE="PLAYLIST" NAME="Self-closed"><PLAYLIST ENTRIES="0"/></NODE>
<NODE TYPE="PLAYLIST" NAME="&unknown;"><PLAYLIST ENTRIES="0"></PLAYLIST></NODE>
<NODE TYPE="PLAYLIST" NAME="Line
break"><PLAYLIST></PLAYLIST></NODE>
</SUBNODES></NODE></PLAYLISTS></NML>
)";
    const std::string doc = nml;
    write_file(tmp / "c.NML", doc);
    const auto got = read_playlists(tmp / "c.NML");
    ASSERT_TRUE(got) << got.error().display();
    std::vector<std::string> names;
    for (const auto& p : *got) names.push_back(p.name);
    // "Self-closed" has no end tag of its own: it stays current until the end tag of the
    // next PLAYLIST, whose node's name cannot be resolved and so starts no playlist.
    EXPECT_EQ(names, (std::vector<std::string>{"Set A & B", "Twin", "Twin", "Self-closed", "Line break"}));
    ASSERT_EQ((*got)[0].paths.size(), 3u);
    EXPECT_EQ((*got)[0].paths[0].native(), "/home/me/a.mp3");
    EXPECT_EQ((*got)[0].paths[1].native(), "C:\\Music\\b&c.mp3");
    EXPECT_EQ((*got)[0].paths[2].native(), "Macintosh HD\\Users\\me\\\xC3\xA9.mp3");
    EXPECT_TRUE((*got)[1].paths.empty());
    ASSERT_EQ((*got)[2].paths.size(), 1u);
    EXPECT_EQ((*got)[2].paths[0].native(), "/t.mp3");
}

TEST(NmlImport, UnclosedPlaylistIsReplacedAndMalformedFilesFail) {
    TempFolder tmp;
    // The first PLAYLIST is self-closed: no end tag, so the second one replaces it.
    write_file(tmp / "a.nml",
               "<NML><NODE TYPE=\"PLAYLIST\" NAME=\"One\"><PLAYLIST ENTRIES=\"0\" /></NODE>"
               "<NODE TYPE=\"PLAYLIST\" NAME=\"Two\"><PLAYLIST><ENTRY><PRIMARYKEY KEY=\"/:x.mp3\"/></ENTRY>"
               "</PLAYLIST></NODE><NODE TYPE=\"PLAYLIST\"><PLAYLIST></PLAYLIST></NODE></NML>");
    const auto got = read_playlists(tmp / "a.nml");
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].name, "Two");

    write_file(tmp / "empty.nml", "<NML VERSION=\"19\"></NML>");
    const auto none = read_playlists(tmp / "empty.nml");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    write_file(tmp / "Latin.nml", "<NML><NODE TYPE=\"PLAYLIST\" NAME=\"Caf\xE9\"><PLAYLIST></PLAYLIST></NODE></NML>");
    const auto latin = read_playlists(tmp / "Latin.nml");
    ASSERT_TRUE(latin);
    ASSERT_EQ(latin->size(), 1u);
    EXPECT_EQ((*latin)[0].name, "Caf\xC3\xA9");

    for (const char* bad : {"<NML><NODE></NML>", "", "not xml at all", "<NML><A B=\"1></A></NML>"}) {
        write_file(tmp / "bad.nml", bad);
        const auto r = read_playlists(tmp / "bad.nml");
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind, ImportError::Kind::NotPlaylist);
        EXPECT_FALSE(r.error().why.empty());
        EXPECT_TRUE(r.error().display().starts_with("not a playlist this app can read: "));
    }
}

TEST(NmlImport, KeyToPath) {
    EXPECT_EQ(nml_key_to_path("C:/:Music/:a.mp3").native(), "C:\\Music\\a.mp3");
    EXPECT_EQ(nml_key_to_path("Macintosh HD/:Users/:me/:a.mp3").native(), "Macintosh HD\\Users\\me\\a.mp3");
    EXPECT_EQ(nml_key_to_path("/:home/:me/:a.mp3").native(), "/home/me/a.mp3");
    EXPECT_EQ(nml_key_to_path("/:home/:a/b.mp3").native(), "/home/a/b.mp3");
}

}  // namespace
