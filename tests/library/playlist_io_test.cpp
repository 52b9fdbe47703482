/*
 * Feeds playlist text to the importer and compares what comes back: single entry strings and key
 * strings go straight to their converters, while whole lists are written into a temporary folder
 * and read through read_playlists, which picks the format by file extension. A successful read
 * gives a vector of named playlists with their paths; a refusal gives an ImportError whose kind,
 * reason and display text are checked. Expected paths are compared as native strings, so
 * separators and undecodable bytes must match exactly. The last test runs the same reader in child
 * processes with a capped address space to measure its memory use.
 */
#include "library/files/playlist_io.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <random>

#include "library/files_test_util.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ks_library::playlist_io;
using namespace std::string_literals;
using ks_files_test::TempFolder;
using ks_files_test::write_file;

TEST(PlaylistEntryPath, Table) {
    const fs::path base = "/lists";
    struct Case {
        const char* entry;
        std::optional<std::string> path;
    };
    // Only complete, valid percent escapes are decoded: "%zz%41" becomes "%zzA" and a trailing
    // "%2" stays as written. Decoded bytes that are not UTF-8 become the replacement character, so
    // "%E9" ends as EF BF BD, while "%C3%A9" is a valid pair and is kept. A "#" after other text
    // belongs to the file name.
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
        // Both sides must agree on whether there is a path before either optional is dereferenced
        // below.
        ASSERT_EQ(got.has_value(), c.path.has_value());
        if (got) {
            // The native string is compared because fs::path equality works element by element and
            // would accept "/lists//a.mp3" for "/lists/a.mp3".
            EXPECT_EQ(got->native(), *c.path);
        }
    }
    // A bare playlist file name has an empty base: relative entries stay relative.
    EXPECT_EQ(entry_path("a.mp3", "")->native(), "a.mp3");
}

// Only the last extension is removed, so "a.b.m3u" gives "a.b", and a name that is nothing but a
// leading dot and letters is kept whole. A path without a file name falls back to "Playlist". A
// byte that is not UTF-8 is replaced here, whereas the same byte inside a list's text is read as
// Windows-1252.
TEST(PlaylistNames, StemOfTheFileName) {
    EXPECT_EQ(name_from_file("/x/a.b.m3u"), "a.b");
    EXPECT_EQ(name_from_file("/x/.m3u"), ".m3u");
    EXPECT_EQ(name_from_file("/x/.."), "..");
    EXPECT_EQ(name_from_file("/x/List"), "List");
    EXPECT_EQ(name_from_file("/x/Caf\xE9.m3u"), "Caf\xEF\xBF\xBD");
    EXPECT_EQ(name_from_file("/"), "Playlist");
}

// The UTF-16 bytes of `text` in little- or big-endian order.
std::string utf16(bool little, std::u16string_view text) {
    std::string out;
    // Units are written one at a time, so a character outside the basic plane goes out as two
    // units in their usual order, each with its own bytes swapped or not. For example U+2013 gives
    // 13 20 in little-endian order and 20 13 in big-endian order.
    for (const char16_t u : text) {
        const char lo = static_cast<char>(u & 0xFF);
        const char hi = static_cast<char>(u >> 8);
        out += little ? lo : hi;
        out += little ? hi : lo;
    }
    return out;
}

struct FileCase {
    const char* file;
    // A std::string carries its own length, which the UTF-16 and junk cases need because their
    // bytes include zeros.
    std::string bytes;
    std::string name;
    std::vector<std::string> paths;  // relative to the folder when not starting with "/" or "C:"
};

// Runs complete text lists through the reader and checks the playlist's name as well as its paths
// in order. Comments, blank lines and web addresses leave no path, and a list of nothing but
// comments is still a successful read.
TEST(PlaylistImport, TextAndPlsTable) {
    TempFolder tmp;
    const std::string d = tmp.path().string() + "/";
    // In Set.pls the entries are ordered by number, not by place in the file: File0 comes first
    // although it is written last. "File+5" and "File5" share a number and keep their file order,
    // f before g. "FILE4", a missing or non-numeric number and one as large as 99999999999 give no
    // path, and NumberOfEntries=3 does not cut the six results short.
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
        // One Windows-1252 line leaves the UTF-8 lines around it as they are.
        {"mixed.m3u8", "caf\xC3\xA9.mp3\nDon\x92t \x96 \x80.mp3\n\xE2\x82\xAC.mp3\n", "mixed",
         {"caf\xC3\xA9.mp3", "Don\xE2\x80\x99t \xE2\x80\x93 \xE2\x82\xAC.mp3", "\xE2\x82\xAC.mp3"}},
        {"mixed.pls", "File1=\x92" "a.mp3\nFile2=\xE2\x80\x99" "b.mp3\n", "mixed",
         {"\xE2\x80\x99" "a.mp3", "\xE2\x80\x99" "b.mp3"}},
        // UTF-16 by its byte-order mark, in either order, with a pair of surrogates.
        {"le.m3u", utf16(true, u"\uFEFFa\u00E9.mp3\r\n\U0001F300\n"), "le", {"a\xC3\xA9.mp3", "\xF0\x9F\x8C\x80"}},
        {"be.m3u8", utf16(false, u"\uFEFFb\n\u2013\n") + std::string("\xD8\x00", 2), "be",
         {"b", "\xE2\x80\x93", "\xEF\xBF\xBD"}},
        // Lines with control characters or longer than any path are no file names.
        {"junk.m3u",
         "a.mp3\n\x01\x02junk\nb\0c.mp3\n"s + std::string(MAX_LINE_BYTES + 1, 'x') + "\nta\tb.mp3\n" +
             std::string(MAX_LINE_BYTES, 'y'),
         "junk", {"a.mp3", "ta\tb.mp3", std::string(MAX_LINE_BYTES, 'y')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        write_file(tmp / c.file, c.bytes);
        const auto got = read_playlists(tmp / c.file);
        ASSERT_TRUE(got) << got.error().display();
        // A text list yields exactly one playlist, even when it holds no paths.
        ASSERT_EQ(got->size(), 1u);
        EXPECT_EQ((*got)[0].name, c.name);
        std::vector<std::string> want;
        for (const auto& p : c.paths) {
            // Rebuilds the absolute form the reader returns: "a.mp3" gets the temporary folder in
            // front, while "/abs/b.mp3" and "C:\Music\c.mp3" stay as they are. front() requires
            // that no expected path is empty.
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
    // std::filesystem treats ".m3u" as a name without an extension, so it is refused just like
    // "List", and both report the reason as a lone dot.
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
    // A directory passes the extension check and fails at the file itself, so the kind is Io
    // rather than NotPlaylist. Its message is the system's own, unlike the one for pipes and
    // devices.
    fs::create_directory(tmp / "dir.m3u");
    const auto dir = read_playlists(tmp / "dir.m3u");
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().kind, ImportError::Kind::Io);
    EXPECT_EQ(dir.error().display(), "file error: Is a directory");
}

TEST(PlaylistImport, OnlyRegularFilesUpToTheLimitAreOpened) {
    TempFolder tmp;
    // A device or a named pipe is never opened, whatever the link's name says.
    fs::create_symlink("/dev/zero", tmp / "zero.m3u");
    // Opening a named pipe for reading normally blocks until a writer appears, so a reader that
    // opened this one would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((tmp / "pipe.pls").c_str(), 0600), 0);
    for (const char* name : {"zero.m3u", "pipe.pls"}) {
        const auto got = read_playlists(tmp / name);
        ASSERT_FALSE(got) << name;
        EXPECT_EQ(got.error().kind, ImportError::Kind::Io);
        EXPECT_EQ(got.error().display(), "file error: not a regular file");
    }
    // A file over the limit is refused before anything is read (a sparse file: no data).
    const fs::path big = tmp / "big.m3u";
    // The file has to exist before resize_file can stretch it.
    write_file(big, "");
    fs::resize_file(big, MAX_FILE_BYTES + 1);
    const auto too_big = read_playlists(big);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().io.code, std::errc::file_too_large);
    EXPECT_EQ(too_big.error().display(), "file error: the file is larger than 256 MiB");
    // A list of more paths than the reader keeps at once (over 256 MiB of them) is refused.
    {
        std::string many;
        // This is only 4 MB on disk, far below the file limit. With 2,000,000 entries, 256 MiB is
        // used up once a path costs more than about 134 bytes, so the refusal comes from the paths
        // and not from the file's size.
        for (int i = 0; i < 2'000'000; ++i) many += "a\n";
        write_file(tmp / "many.m3u", many);
        const auto refused = read_playlists(tmp / "many.m3u");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().display(), "file error: the playlist lists more paths than can be read at once");
    }
    // Exactly at the limit is read (a single over-long line of zero bytes: no paths).
    fs::resize_file(big, MAX_FILE_BYTES);
    // The same file, now one byte shorter, is accepted, which fixes the limit as inclusive.
    const auto at_limit = read_playlists(big);
    ASSERT_TRUE(at_limit) << at_limit.error().display();
    EXPECT_TRUE((*at_limit)[0].paths.empty());
}

// Reads a nested collection file and checks which nodes become playlists, in document order and
// whatever folder they sit in. The _RECORDINGS and _LOOPS nodes are left out, keys in the
// COLLECTION part add no tracks, and two playlists of the same name stay separate. The line break
// inside a NAME attribute comes back as a space.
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
    // "Self-closed" is a whole, empty playlist; the next node's name cannot be resolved,
    // so it starts no playlist.
    EXPECT_EQ(names, (std::vector<std::string>{"Set A & B", "Twin", "Twin", "Self-closed", "Line break"}));
    // Five entries give three paths: the one without a KEY and the one whose entity cannot be
    // resolved are skipped without failing the file.
    ASSERT_EQ((*got)[0].paths.size(), 3u);
    EXPECT_EQ((*got)[0].paths[0].native(), "/home/me/a.mp3");
    EXPECT_EQ((*got)[0].paths[1].native(), "C:\\Music\\b&c.mp3");
    EXPECT_EQ((*got)[0].paths[2].native(), "Macintosh HD\\Users\\me\\\xC3\xA9.mp3");
    // The first "Twin" is empty and the second holds one track, which shows that tracks go to the
    // playlist they stand in and not to an earlier one of the same name.
    EXPECT_TRUE((*got)[1].paths.empty());
    ASSERT_EQ((*got)[2].paths.size(), 1u);
    EXPECT_EQ((*got)[2].paths[0].native(), "/t.mp3");
}

// Separates damage that is tolerated from damage that is not: a playlist node without a name is
// skipped together with its tracks, while a document that is not well-formed is refused as a
// whole.
TEST(NmlImport, SelfClosedPlaylistIsAnEmptyPlaylistAndMalformedFilesFail) {
    TempFolder tmp;
    // "One" is written "<PLAYLIST/>": an empty playlist of its own. The tracks of the next
    // playlist, whose node has no name, belong to no playlist.
    write_file(tmp / "a.nml",
               "<NML><NODE TYPE=\"PLAYLIST\" NAME=\"One\"><PLAYLIST ENTRIES=\"0\" /></NODE>"
               "<NODE TYPE=\"PLAYLIST\"><PLAYLIST><ENTRY><PRIMARYKEY KEY=\"/:lost.mp3\"/></ENTRY></PLAYLIST></NODE>"
               "<NODE TYPE=\"PLAYLIST\" NAME=\"Two\"><PLAYLIST><ENTRY><PRIMARYKEY KEY=\"/:x.mp3\"/></ENTRY>"
               "</PLAYLIST></NODE><NODE TYPE=\"PLAYLIST\"><PLAYLIST></PLAYLIST></NODE></NML>");
    const auto got = read_playlists(tmp / "a.nml");
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0].name, "One");
    EXPECT_TRUE((*got)[0].paths.empty());
    EXPECT_EQ((*got)[1].name, "Two");
    ASSERT_EQ((*got)[1].paths.size(), 1u);
    EXPECT_EQ((*got)[1].paths[0].native(), "/x.mp3");

    // A well-formed document without playlists succeeds with an empty vector, unlike the
    // zero-length file further down, which is an error.
    write_file(tmp / "empty.nml", "<NML VERSION=\"19\"></NML>");
    const auto none = read_playlists(tmp / "empty.nml");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // The document declares no encoding and its E9 byte is not valid UTF-8, so it is read as
    // Windows-1252 and the name comes back as UTF-8.
    write_file(tmp / "Latin.nml", "<NML><NODE TYPE=\"PLAYLIST\" NAME=\"Caf\xE9\"><PLAYLIST></PLAYLIST></NODE></NML>");
    const auto latin = read_playlists(tmp / "Latin.nml");
    ASSERT_TRUE(latin);
    ASSERT_EQ(latin->size(), 1u);
    EXPECT_EQ((*latin)[0].name, "Caf\xC3\xA9");

    // In turn: a closing tag that does not match, an empty file, text without markup, and an
    // attribute value whose quote is never closed.
    for (const char* bad : {"<NML><NODE></NML>", "", "not xml at all", "<NML><A B=\"1></A></NML>"}) {
        write_file(tmp / "bad.nml", bad);
        const auto r = read_playlists(tmp / "bad.nml");
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind, ImportError::Kind::NotPlaylist);
        EXPECT_FALSE(r.error().why.empty());
        EXPECT_TRUE(r.error().display().starts_with("not a playlist this app can read: "));
    }
}

TEST(NmlImport, ErrorsGiveTheirPlaceInTheFile) {
    TempFolder tmp;
    // Windows-1252 and UTF-16 text take more or fewer bytes once decoded: the place is
    // the line and column of the file itself.
    struct Case {
        const char* file;
        std::string bytes;
        const char* place;
    };
    // In latin.nml the four E9 bytes fill columns 10 to 13, which puts the C of the wrong closing
    // tag at column 18; counted in decoded UTF-8 bytes it would be 22. In utf16.nml the B stands
    // at column 8, counted in characters and not in bytes. The cut file is 27 characters long and
    // the error points at its last one. An empty file has no line to name.
    const Case cases[] = {
        {"latin.nml", "<NML>\n<A B=\"caf\xE9\xE9\xE9\xE9\"></C>\n</NML>\n", " at line 2, column 18"},
        {"utf16.nml", utf16(true, u"\uFEFF<NML>\r\n  <A></B>\r\n</NML>\r\n"), " at line 2, column 8"},
        {"cut.nml", "<NML><NODE TYPE=\"PLAYLIST\">", " at line 1, column 27"},
        {"empty.nml", "", " at the end of the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        write_file(tmp / c.file, c.bytes);
        const auto got = read_playlists(tmp / c.file);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, ImportError::Kind::NotPlaylist);
        // Only the ending is compared, so the wording of the parse error in front of it may vary.
        EXPECT_TRUE(got.error().why.ends_with(c.place)) << got.error().why;
    }
}

// A key that starts with "/:" becomes a path with forward slashes; otherwise its first part is a
// volume name and the parts are joined with backslashes. Two leading separators mark a server
// share.
TEST(NmlImport, KeyToPath) {
    EXPECT_EQ(nml_key_to_path("C:/:Music/:a.mp3").native(), "C:\\Music\\a.mp3");
    EXPECT_EQ(nml_key_to_path("Macintosh HD/:Users/:me/:a.mp3").native(), "Macintosh HD\\Users\\me\\a.mp3");
    EXPECT_EQ(nml_key_to_path("/:home/:me/:a.mp3").native(), "/home/me/a.mp3");
    EXPECT_EQ(nml_key_to_path("/:home/:a/b.mp3").native(), "/home/a/b.mp3");
    // Only "/:" separates the parts of this system's paths: a backslash is part of a name.
    EXPECT_EQ(nml_key_to_path("/:home/:a\\b/:c\\d.mp3").native(), "/home/a\\b/c\\d.mp3");
    // The separator is consumed once, so in "/::x" the second colon already belongs to the name
    // and the part is ":x".
    EXPECT_EQ(nml_key_to_path("/:home/::x/:a.mp3").native(), "/home/:x/a.mp3");
    EXPECT_EQ(nml_key_to_path("/:/:server/:share/:a.mp3").native(), "\\\\server\\share\\a.mp3");
}

}  // namespace

namespace {

// The address space the process holds now, in bytes.
std::uint64_t address_space_now() {
    // The first field of statm is the total program size in pages, so it has to be multiplied by
    // the page size: 25,600 pages of 4096 bytes are 100 MiB. If the file cannot be read, the
    // result is 0.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

// Each read runs in a child process that may take at most 512 MiB more address space
// than it started with; its peak resident size must stay under 512 MiB as well.
TEST(PlaylistImport, JunkFilesAreReadInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve address space far beyond any limit";
#endif
    // Used for two separate checks below: how much the child's address space may grow, and its
    // peak resident size.
    constexpr std::uint64_t LIMIT = 512ull << 20;
    TempFolder tmp;
    {
        // 200 MB of random bytes.
        std::ofstream out(tmp / "junk.m3u", std::ios::binary);
        // The fixed seed gives the same bytes on each run, so a failure can be repeated.
        std::mt19937_64 random(17);
        std::vector<std::uint64_t> block(1 << 16);
        // Each block is 524,288 bytes, so the loop stops after 382 of them at 200,278,016 bytes.
        // That stays under the reader's 256 MiB limit, so the junk is really parsed and not
        // refused for its size.
        for (std::size_t written = 0; written < 200'000'000; written += block.size() * 8) {
            for (auto& v : block) v = random();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
        ASSERT_TRUE(out.good());
    }
    // Hard links offer the same data under the other two extensions without writing it again, and
    // they still count as regular files.
    fs::create_hard_link(tmp / "junk.m3u", tmp / "junk.pls");
    fs::create_hard_link(tmp / "junk.m3u", tmp / "junk.nml");
    // A large file of another kind is never read; a sparse one takes no disk space.
    write_file(tmp / "film.mkv", "");
    fs::resize_file(tmp / "film.mkv", 1ull << 30);
    {
        // Short lines cost little in the file and much as paths: the read stops in time.
        std::string many;
        for (int i = 0; i < 2'000'000; ++i) many += "a\n";
        write_file(tmp / "many.m3u", many);
    }

    struct Case {
        const char* name;
        // Junk succeeds as M3U or PLS because unusable lines are simply dropped, but fails as NML
        // because it is not well-formed XML.
        bool read;  // a playlist is returned (else an error)
    };
    for (const Case c : {Case{"junk.m3u", true}, Case{"junk.pls", true}, Case{"junk.nml", false},
                         Case{"film.mkv", false}, Case{"many.m3u", false}}) {
        SCOPED_TRACE(c.name);
        const fs::path file = tmp / c.name;
        // The limit is set in a child because it would otherwise stay on the test process and all
        // that runs after it. A separate child per file also keeps one file's peak out of the next
        // file's figure.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            rlimit limit{};
            // Measured in the child just before the limit is set, so what it inherited from the
            // test process does not count against the 512 MiB.
            limit.rlim_cur = limit.rlim_max = address_space_now() + LIMIT;
            // The child leaves only through _exit, which runs no destructors or exit handlers, so
            // it does not clean up objects such as tmp that the parent still uses. Its status
            // tells the parent what happened: 0 read, 1 refused with an error, 3 limit not set, 5
            // out of memory.
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
            try {
                const auto got = read_playlists(file);
                ::_exit(got ? 0 : 1);
            } catch (const std::bad_alloc&) {
                ::_exit(5);  // out of memory
            }
        }
        int status = 0;
        rusage usage{};
        // wait4 returns the resource usage of this one child along with its status.
        ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), c.read ? 0 : 1) << "5: out of memory";
        // Linux reports ru_maxrss in KiB, hence the factor of 1024.
        EXPECT_LT(static_cast<std::uint64_t>(usage.ru_maxrss) * 1024, LIMIT);
        std::cout << c.name << ": peak " << usage.ru_maxrss / 1024 << " MiB\n";
    }
}
