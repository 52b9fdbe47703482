/*
 * Exports playlists to NML and checks the result in three ways: against exact text, through
 * Python's XML parser, and by reading it back with read_playlists. Entries built by nml_entry are
 * grouped into NmlPlaylist lists, export_nml writes them inside a TempFolder, and the test then
 * inspects the file. The Python pass matters because a mistake shared by writer and reader would
 * cancel out in a round trip. The expected strings pin down attribute order and number formatting,
 * so a change to the writer's output needs a matching change here.
 */
#include <gtest/gtest.h>

#include <regex>

#include "library/files/playlist_io.hpp"
#include "library/files_test_util.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ks_library::playlist_io;
using ks_library::PlaylistFileEntry;
using ks_files_test::read_file;
using ks_files_test::run_python;
using ks_files_test::sh_quote;
using ks_files_test::TempFolder;

// Sets path and title and leaves the other fields at their defaults. The expected output depends
// on that: such an entry shows an empty ARTIST, FILESIZE 0 and no other INFO attributes.
PlaylistFileEntry nml_entry(const std::string& path, const std::string& title = "T") {
    PlaylistFileEntry e;
    e.path = path;
    e.title = title;
    return e;
}

// Checks the split of a path into volume, dir and file. In dir every folder name follows a "/:"
// and the text ends with one more, so a file directly in the root, or a bare file name, gives just
// "/:".
TEST(NmlExport, LocationsAndEscaping) {
    struct Case {
        const char* path;
        const char* volume;
        const char* dir;
        const char* file;
    };
    // Paths with a drive or a leading double backslash are cut at both kinds of slash, even when
    // mixed as in "C:/Music\a.mp3". A doubled slash adds no empty folder: "/home/me//Music/a.mp3"
    // gives "/:home/:me/:Music/:".
    const Case cases[] = {
        {"C:\\Music\\Artist\\a.mp3", "C:", "/:Music/:Artist/:", "a.mp3"},
        {"C:\\a.mp3", "C:", "/:", "a.mp3"},
        {"\\\\server\\share\\a.mp3", "", "/:server/:share/:", "a.mp3"},
        {"/home/me//Music/a.mp3", "", "/:home/:me/:Music/:", "a.mp3"},
        {"a.mp3", "", "/:", "a.mp3"},
        // A path of this system is cut at "/" only: a backslash belongs to its name.
        {"/home/me/a\\b/c\\d.mp3", "", "/:home/:me/:a\\b/:", "c\\d.mp3"},
        {"C:/Music\\a.mp3", "C:", "/:Music/:", "a.mp3"},
    };
    for (const auto& c : cases) {
        const NmlLocation loc = nml_location(c.path);
        EXPECT_EQ(loc.volume, c.volume) << c.path;
        EXPECT_EQ(loc.dir, c.dir) << c.path;
        EXPECT_EQ(loc.file, c.file) << c.path;
    }
    // The five markup characters become entities, the tab stays, and newline, carriage return and
    // \x01 are dropped, so "g\nh\ri\x01j" ends up as "ghij". The two UTF-8 bytes at the end pass
    // through unchanged.
    EXPECT_EQ(xml_escape("a\"b&c'd<e>f\tg\nh\ri\x01j\xC3\xA9"), "a&quot;b&amp;c&apos;d&lt;e&gt;f\tghij\xC3\xA9");
}

// Compares the whole file byte for byte. With no playlists every section is still written, with
// its count at 0, so whitespace and the order of the sections are fixed by this test as well.
TEST(NmlExport, EmptyExportIsTheBareDocument) {
    TempFolder tmp;
    ASSERT_TRUE(export_nml(tmp / "e.nml", {}));
    EXPECT_EQ(read_file(tmp / "e.nml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
              "<NML VERSION=\"19\"><HEAD COMPANY=\"www.native-instruments.com\" PROGRAM=\"Traktor\"></HEAD>\n"
              "<MUSICFOLDERS></MUSICFOLDERS>\n"
              "<COLLECTION ENTRIES=\"0\"></COLLECTION>\n"
              "<SETS ENTRIES=\"0\"></SETS>\n"
              "<PLAYLISTS><NODE TYPE=\"FOLDER\" NAME=\"$ROOT\"><SUBNODES COUNT=\"0\"></SUBNODES></NODE></PLAYLISTS>\n"
              "<INDEXING></INDEXING>\n"
              "</NML>\n");
}

TEST(NmlExport, EntryFieldsAsAnIndependentParserSeesThem) {
    TempFolder tmp;
    // The values are chosen so that conversions show. 200.5 seconds gives PLAYTIME 201 by
    // rounding, while 5000000 bytes / 1024 = 4882.8 gives FILESIZE 4882 by truncation. The anchor
    // 0.1235 becomes a cue START of 123.5, a factor of 1000, and rating 7 comes out as RANKING
    // 255.
    PlaylistFileEntry full = nml_entry("/music/full.mp3", "Line\nfeed & \"tab\"\there");
    full.artist = "A<r>t";
    full.album = "Alb";
    full.genre = "House";
    full.duration_secs = 200.5;
    full.bpm = 128.0;
    full.grid_anchor = 0.1235;
    full.file_size = 5'000'000;
    full.musical_key = 21;
    full.rating = 7;
    PlaylistFileEntry bpm_only = nml_entry("/music/bpm.mp3");
    // A tempo without a grid anchor writes TEMPO but no CUE_V2.
    bpm_only.bpm = 99.5;
    PlaylistFileEntry grid_only = nml_entry("/music/grid.mp3");
    // An anchor without a tempo writes neither CUE_V2 nor TEMPO. Rating 0 still produces RANKING
    // 0, unlike an unset rating, which leaves the attribute out.
    grid_only.grid_anchor = 1.0;
    grid_only.rating = 0;
    const PlaylistFileEntry bare = nml_entry("/music/bare.mp3");
    // Six entries name four different tracks, because "/music//./full.mp3" counts as the same path
    // as "/music/full.mp3". The collection keeps the fields of the first occurrence, not the title
    // "T" of the later one, while the playlists keep their repeats.
    std::vector<NmlPlaylist> lists = {{"One", {full, bpm_only, full}},
                                      {"Two", {grid_only, bare, nml_entry("/music//./full.mp3")}},
                                      {"Empty", {}}};
    ASSERT_TRUE(export_nml(tmp / "x.nml", lists));

    // Prints one line per track and per list. A child element that is absent prints as False, and
    // the INFO attributes are sorted, so their written order has to be checked on the raw text
    // further down.
    const char* script = R"(import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
c = root.find('COLLECTION')
print('collection', c.get('ENTRIES'), len(c.findall('ENTRY')))
for e in c.findall('ENTRY'):
    info = e.find('INFO')
    print('entry', repr(e.get('TITLE')), repr(e.get('ARTIST')), e.find('LOCATION').get('DIR'), e.find('LOCATION').get('FILE'),
          sorted(info.attrib.items()), e.find('ALBUM') is not None, e.find('TEMPO') is not None and e.find('TEMPO').get('BPM'),
          e.find('MUSICAL_KEY') is not None and e.find('MUSICAL_KEY').get('VALUE'),
          e.find('CUE_V2') is not None and e.find('CUE_V2').get('START'))
sub = root.find('PLAYLISTS/NODE/SUBNODES')
print('subnodes', sub.get('COUNT'))
for n in sub.findall('NODE'):
    p = n.find('PLAYLIST')
    print('list', n.get('NAME'), p.get('ENTRIES'), len(p.findall('ENTRY')), [k.get('KEY') for k in p.iter('PRIMARYKEY')])
)";
    const auto py = run_python(tmp.path(), script, sh_quote((tmp / "x.nml").string()));
    ASSERT_EQ(py.status, 0) << py.output;
    EXPECT_EQ(py.output,
              "collection 4 4\n"
              "entry 'Linefeed & \"tab\" here' 'A<r>t' /:music/: full.mp3 [('FILESIZE', '4882'), ('GENRE', 'House'), "
              "('PLAYTIME', '201'), ('PLAYTIME_FLOAT', '200.500000'), ('RANKING', '255')] True 128.000000 21 123.500000\n"
              "entry 'T' '' /:music/: bpm.mp3 [('FILESIZE', '0')] False 99.500000 False False\n"
              "entry 'T' '' /:music/: grid.mp3 [('FILESIZE', '0'), ('RANKING', '0')] False False False False\n"
              "entry 'T' '' /:music/: bare.mp3 [('FILESIZE', '0')] False False False False\n"
              "subnodes 3\n"
              "list One 3 3 ['/:music/:full.mp3', '/:music/:bpm.mp3', '/:music/:full.mp3']\n"
              "list Two 3 3 ['/:music/:grid.mp3', '/:music/:bare.mp3', '/:music/:full.mp3']\n"
              "list Empty 0 0 []\n");
    // The tab is written as itself (an XML reader sees a blank there).
    EXPECT_NE(read_file(tmp / "x.nml").find("TITLE=\"Linefeed &amp; &quot;tab&quot;\there\""), std::string::npos);
    // Attribute order of INFO as written: GENRE, PLAYTIME, PLAYTIME_FLOAT, RANKING, FILESIZE.
    const std::string text = read_file(tmp / "x.nml");
    EXPECT_NE(text.find("<INFO GENRE=\"House\" PLAYTIME=\"201\" PLAYTIME_FLOAT=\"200.500000\" RANKING=\"255\" "
                        "FILESIZE=\"4882\"></INFO>"),
              std::string::npos);
}

// Three spellings give two tracks: the kind and number of separators make no difference, but
// "C:\Music" and "c:\music" stay apart because letter case counts.
TEST(NmlExport, SamePathsByComponentsAndCase) {
    TempFolder tmp;
    ASSERT_TRUE(
        export_nml(tmp / "c.nml", {{"L",
                                    {nml_entry("C:\\Music\\a.mp3"), nml_entry("C:/Music//a.mp3"),
                                     nml_entry("c:\\music\\a.mp3")}}}));
    const std::string text = read_file(tmp / "c.nml");
    EXPECT_NE(text.find("<COLLECTION ENTRIES=\"2\">"), std::string::npos);
    // A drive that is not there keeps its own text as the volume id.
    EXPECT_NE(text.find("VOLUME=\"C:\" VOLUMEID=\"C:\""), std::string::npos);
    EXPECT_NE(text.find("VOLUME=\"c:\" VOLUMEID=\"c:\""), std::string::npos);
    // This system's root has an eight-digit id.
    ASSERT_TRUE(export_nml(tmp / "r.nml", {{"L", {nml_entry("/music/a.mp3")}}}));
    // Checks only the form of the id, not its value.
    EXPECT_TRUE(std::regex_search(read_file(tmp / "r.nml"), std::regex("VOLUME=\"\" VOLUMEID=\"[0-9a-f]{8}\"")));
}

TEST(NmlExport, ReadBackGivesTheSameNamesPathsAndOrder) {
    TempFolder tmp;
    const std::vector<NmlPlaylist> lists = {
        {"Warm-up & \"friends\"",
         {nml_entry("/music/b.mp3"), nml_entry("/music/caf\xC3\xA9/a'1.flac"),
          nml_entry("/music/b.mp3")}},
        {"_LOOPS", {nml_entry("/loops/l.wav")}},
        {"Peak <time>", {nml_entry("/x/z.mp3"), nml_entry("C:\\Music\\w.mp3")}},
        {"Empty", {}},
    };
    ASSERT_TRUE(export_nml(tmp / "round.nml", lists));
    const auto back = read_playlists(tmp / "round.nml");
    ASSERT_TRUE(back) << back.error().display();
    ASSERT_EQ(back->size(), 3u);
    // "_LOOPS" at index 1 does not come back from the round trip, so the three lists that do are
    // matched with indexes 0, 2 and 3 of the input. The size check above must stop the test on a
    // mismatch, since the loop indexes into the result.
    const std::vector<std::size_t> kept = {0, 2, 3};
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const NmlPlaylist& want = lists[kept[i]];
        EXPECT_EQ((*back)[i].name, want.name);
        ASSERT_EQ((*back)[i].paths.size(), want.entries.size());
        // Compares position by position, which also shows that "/music/b.mp3" is still listed
        // twice in the first list and not merged.
        for (std::size_t k = 0; k < want.entries.size(); ++k)
            EXPECT_EQ((*back)[i].paths[k], want.entries[k].path);
    }
}

TEST(NmlExport, EveryLinuxNameReadsBackAsItself) {
    TempFolder tmp;
    using namespace std::string_literals;
    // Holds names that are hard to carry through XML: control characters XML 1.0 cannot represent,
    // bytes that are not UTF-8, a leading colon that resembles the "/:" separator, and
    // "100%41.mp3", which must not be decoded to "100A.mp3".
    const std::vector<std::string> names = {
        "back\\slash.mp3", "tab\there.mp3", "line\nfeed.mp3", "carriage\rreturn.mp3", "\x01\x1F controls.mp3",
        "caf\xE9 latin-1.mp3", "\xFF\xFE.mp3", "&<>\"' marks.mp3", ":colon", "100%41.mp3", " spaced .mp3",
        "\xF0\x9F\x8C\x80.flac", "\x7F.mp3",
    };
    std::vector<PlaylistFileEntry> entries;
    // Uses each name both as folder and as file, so that the dir and file parts are tested alike.
    for (const auto& name : names) entries.push_back(nml_entry("/music/" + name + "/" + name));
    ASSERT_TRUE(export_nml(tmp / "names.nml", {{"Names", entries}}));
    const auto back = read_playlists(tmp / "names.nml");
    ASSERT_TRUE(back) << back.error().display();
    ASSERT_EQ(back->size(), 1u);
    ASSERT_EQ((*back)[0].paths.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ((*back)[0].paths[i].native(), entries[i].path.native()) << i;
    // Distinct names stay distinct tracks (a backslash is no separator here).
    EXPECT_NE(read_file(tmp / "names.nml").find("<COLLECTION ENTRIES=\"13\">"), std::string::npos);

    // Names that XML 1.0 can hold read the same with an independent reader.
    ASSERT_TRUE(export_nml(tmp / "xml.nml", {{"L", {nml_entry("/m/a\tb\nc\rd\\e.mp3")}}}));
    const auto py = run_python(tmp.path(), R"(import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
print(repr(root.find('COLLECTION/ENTRY/LOCATION').get('FILE')), repr(root.find('.//PRIMARYKEY').get('KEY')))
)",
                               sh_quote((tmp / "xml.nml").string()));
    ASSERT_EQ(py.status, 0) << py.output;
    // An XML parser turns a literal tab or line break inside an attribute into a blank. Seeing \t,
    // \n and \r here therefore means that paths are written with character references, unlike
    // titles, where line breaks are dropped.
    EXPECT_EQ(py.output, "'a\\tb\\nc\\rd\\\\e.mp3' '/:m/:a\\tb\\nc\\rd\\\\e.mp3'\n");
}

TEST(NmlExport, UuidsDifferAndTheTargetIsReplacedWhole) {
    TempFolder tmp;
    const fs::path target = tmp / "collection.nml";
    ks_files_test::write_file(target, "the user's old collection");
    // Captures 32 lower-case hex digits; the search stops at the first UUID in the file.
    const std::regex uuid("UUID=\"([0-9a-f]{32})\"");
    std::smatch m;
    ASSERT_TRUE(export_nml(target, {{"Same", {}}}));
    // The match object points into the searched string, so the text is kept in a named variable
    // and the id is copied out before the match object is used again.
    std::string first = read_file(target);
    ASSERT_TRUE(std::regex_search(first, m, uuid));
    const std::string a = m[1];
    ASSERT_TRUE(export_nml(target, {{"Same", {}}}));
    std::string second = read_file(target);
    ASSERT_TRUE(std::regex_search(second, m, uuid));
    // The same list exported twice to the same path still gets a new id.
    EXPECT_NE(a, m[1].str());
    // Only the target is left in the folder: no temporary file stays behind.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path())) ++files;
    EXPECT_EQ(files, 1u);

    // A target in a folder that cannot exist (its parent is a file) fails and leaves nothing.
    const auto bad = export_nml(tmp / "collection.nml" / "x.nml", {{"L", {}}});
    // The parent of the bad path is the file exported just before. The failed call must leave that
    // file exactly as the second export wrote it.
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, std::errc::not_a_directory);
    EXPECT_EQ(read_file(target), second);
}

}  // namespace
