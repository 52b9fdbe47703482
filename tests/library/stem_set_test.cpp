// Stem sets (stems.json), installed.json, and finding or claiming a track's
// stems folder over real folder trees.
#include "library/stems/stem_set.hpp"

#include <gtest/gtest.h>

#include "common/shell.hpp"
#include "common/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ks_library::stems;

// Joins the names with commas and leaves out the paths. An empty set gives "", and repeated names
// stay visible.
std::string names(const StemSet& set) {
    std::string out;
    for (const StemFile& s : set.stems) out += (out.empty() ? "" : ",") + s.name;
    return out;
}

TEST(StemSetFile, ReaderTable) {
    struct Case {
        const char* text;
        std::string result;  // the stems' names in order, or the error
    };
    // Fields may come in any order, unknown ones are skipped, and plain arrays stand in for
    // objects by position. Known names come in a fixed order before unknown ones, and Vocals stays
    // ahead of vocals as in the text. Eight stems go in there and six come out, without piano and
    // instrumental. Error columns count from 1: in {"stems": []} the missing source is noticed at
    // the closing brace, column 13.
    const Case cases[] = {
        {R"({"source": "/m/a.mp3", "stems": []})", ""},
        {R"({"stems": [{"path": "/s/v.wav", "name": "vocals", "x": 1}], "source": "/m/a.mp3", "y": [null]})", "vocals"},
        {R"({"source": "/m/a.mp3", "stems": [["drums", "/s/d.wav"]]})", "drums"},
        {R"(["/m/a.mp3", []])", ""},
        // Names rank without regard to case ("Vocals" from a file name is vocals).
        {R"({"source": "/m/a.mp3", "stems": [{"name": "other", "path": "o"}, {"name": "bass", "path": "b"},
            {"name": "Vocals", "path": "V"}, {"name": "vocals", "path": "v"}, {"name": "drums", "path": "d"},
            {"name": "piano", "path": "p"}, {"name": "guitar", "path": "g"}, {"name": "instrumental", "path": "i"}]})",
         "Vocals,vocals,drums,bass,other,guitar"},
        {R"({"source": "/m/a.mp3", "stems": [{"name": "x", "path": "1"}, {"name": "bass", "path": "b"}, {"name": "x", "path": "2"}]})",
         "bass,x,x"},
        {R"({"stems": []})", "missing field `source` at line 1 column 13"},
        {R"({"source": "/m/a.mp3", "stems": [{"name": "vocals"}]})", "missing field `path` at line 1 column 51"},
        {R"({"source": "/m/a.mp3", "stems": []} x)", "trailing characters at line 1 column 37"},
        {R"({"source": "/m/a.mp3", "source": "/m/b.mp3", "stems": []})", "duplicate field `source` at line 1 column 31"},
        {R"({"source": null, "stems": []})", "invalid type: unit value, expected a string at line 1 column 15"},
    };
    for (const Case& c : cases) {
        const auto set = parse_stem_set(c.text);
        // One comparison serves both outcomes. A valid set without stems gives "", which no error
        // case in the table expects.
        EXPECT_EQ(set ? names(*set) : set.error(), c.result) << c.text;
    }
}

TEST(StemSetFile, WritesTheFixedLayoutAndReadsItBack) {
    ks_test::TempDir dir;
    const StemSet empty{"C:\\Music\\Song.mp3", {}};
    ASSERT_TRUE(save_stem_set(dir.path(), empty));
    // The comparison is exact: two spaces of indent, an empty array on one line and no newline at
    // the end. Each backslash of the path is doubled in the JSON text.
    EXPECT_EQ(ks_test::read_file(dir / "stems.json"), "{\n  \"source\": \"C:\\\\Music\\\\Song.mp3\",\n  \"stems\": []\n}");
    EXPECT_EQ(load_stem_set(dir.path()), empty);

    StemSet six{"/Müsic/Song.flac", {}};
    for (const char* n : {"vocals", "drums", "bass", "other", "guitar", "piano"})
        six.stems.push_back({n, fs::path("/s") / (std::string(n) + ".wav")});
    ASSERT_TRUE(save_stem_set(dir.path(), six));
    // The first 80 bytes cover the layout up to the first stem's name, and the reading back below
    // covers the rest. The ü is written as it is, not as an escape, and takes two of those bytes.
    EXPECT_EQ(ks_test::read_file(dir / "stems.json").substr(0, 80),
              "{\n  \"source\": \"/Müsic/Song.flac\",\n  \"stems\": [\n    {\n      \"name\": \"vocals\",\n  ");
    EXPECT_EQ(load_stem_set(dir.path()), six);
    // The old file was replaced whole; nothing else was left in the folder.
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir.path())) files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"stems.json"});

    // A path that is not Unicode can't be written: nothing is written.
    ks_test::TempDir other;
    // The byte FF cannot occur in UTF-8, so this path has no JSON form.
    const auto refused = save_stem_set(other.path(), StemSet{"/m/\xFF.mp3", {}});
    EXPECT_EQ(refused.error(), std::errc::illegal_byte_sequence);
    EXPECT_FALSE(fs::exists(other / "stems.json"));
}

TEST(StemSetFile, MissingAndUnreadableAreToldApart) {
    ks_test::TempDir dir;
    EXPECT_EQ(load_stem_set(dir.path()).error().kind, NoStemSet::Kind::Missing);
    // The text breaks off after the key, as a file that was half written would. The file exists,
    // so the answer must differ from the one for an empty folder.
    ks_test::write_file(dir / "stems.json", "{\"source\": ");
    EXPECT_EQ(load_stem_set(dir.path()).error().kind, NoStemSet::Kind::Unreadable);
    ks_test::write_file(dir / "stems.json", "\xFF");
    EXPECT_EQ(load_stem_set(dir.path()).error().kind, NoStemSet::Kind::Unreadable);
}

TEST(InstalledFile, ReaderTable) {
    const auto plain = parse_installed(R"({"torch": "2.1", "cuda": true, "device": "GPU"})");
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, (Installed{"2.1", true, "GPU", false, false}));
    // The array form fills the fields by position, so the fourth value sets the fourth field. A
    // field left out at the end, like the last two in the object above, reads as false.
    EXPECT_EQ(parse_installed(R"(["2.1", false, "CPU", true])"), (Installed{"2.1", false, "CPU", true, false}));
    EXPECT_EQ(parse_installed(R"({"torch": "2.1", "cuda": true})").error(), "missing field `device` at line 1 column 30");
    // A wrong type is reported where the value ends: "yes" with its quotes takes columns 26 to 30.
    EXPECT_EQ(parse_installed(R"({"torch": "2.1", "cuda": "yes", "device": "CPU"})").error(),
              "invalid type: string \"yes\", expected a boolean at line 1 column 30");
}

TEST(StemsFolderName, SafeNames) {
    struct Case {
        const char* track;
        // Empty when the path has no file name, as with /m/.
        std::optional<std::string> name;
    };
    const std::string long_name(130, 'x');
    // Just the last extension is cut, so Song.final stays, and .mp3 counts as a name without
    // extension. Characters such as : and ? become _, spaces at the ends and dots at the end are
    // trimmed, and a name with nothing left becomes Track.
    const Case cases[] = {
        {"/m/Song.mp3", "Song"},
        {"/m/Song.final.mp3", "Song.final"},
        {"/m/.mp3", ".mp3"},
        {"/m/a:b?.mp3", "a_b_"},
        {"/m/  spaced  .mp3", "spaced"},
        {"/m/dots....mp3", "dots"},
        {"/m/ .mp3", "Track"},
        {"/m/Song", "Song"},
        {"/m/", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(stems_folder_name(c.track), c.name) << c.track;
    EXPECT_EQ(file_name_from_title(long_name), std::string(120, 'x'));
    // The limit of 120 counts characters and not bytes: 119 x and one é make 120 characters but
    // 121 bytes. Cutting by bytes would split the é.
    EXPECT_EQ(file_name_from_title(std::string(119, 'x') + "éé"), std::string(119, 'x') + "é");
}

class StemsFolders : public ::testing::Test {
  protected:
    // Without a source this makes a bare folder; with one it also saves a set with no stems that
    // names the track. A failed ASSERT in here leaves this helper but not the calling test.
    void folder(const std::string& name, std::optional<std::string> source) {
        fs::create_directories(base / name);
        if (source) {
            ASSERT_TRUE(save_stem_set(base / name, StemSet{*source, {}}));
        }
    }
    // Must stay before base, which is built from it; members are initialised in the order of
    // declaration.
    ks_test::TempDir dir;
    fs::path base = dir / "Stems";
};

TEST_F(StemsFolders, FindFollowsTheNumberedSeries) {
    const fs::path song = "/m/a/Song.mp3";
    // The Stems folder itself does not exist yet, which counts as nothing found and not as an
    // error.
    EXPECT_EQ(find_stems_folder(base, song), std::nullopt);

    // Another track's set, then this one's.
    folder("Song", "/m/b/Song.mp3");
    // The series runs Song, Song (2), Song (3). The source in each set decides, so the first
    // folder is passed over although its name fits.
    folder("Song (2)", song.string());
    EXPECT_EQ(find_stems_folder(base, song), base / "Song (2)");
    EXPECT_EQ(find_stems_folder(base, "/m/b/Song.mp3"), base / "Song");
    // Paths compare exactly: another letter case or separator is another track.
    EXPECT_EQ(find_stems_folder(base, "/m/A/Song.mp3"), std::nullopt);
    EXPECT_EQ(find_stems_folder(base, "/m/a//Song.mp3"), std::nullopt);

    // A gap ends the search.
    fs::remove_all(base / "Song (2)");
    // Song (3) does hold this track, but with (2) gone the search stops before reaching it.
    folder("Song (3)", song.string());
    EXPECT_EQ(find_stems_folder(base, song), std::nullopt);
}

TEST_F(StemsFolders, APlainFolderWithoutAStemSetIsTheFallbackABrokenOneIsNobodys) {
    const fs::path song = "/m/a/Song.mp3";
    folder("Song", std::nullopt);
    EXPECT_EQ(find_stems_folder(base, song), base / "Song");
    folder("Song (2)", "/m/other/Song.mp3");
    // A set that belongs to another track further on does not cancel the fallback to the bare
    // folder.
    EXPECT_EQ(find_stems_folder(base, song), base / "Song");

    // Now stems.json exists but is cut off, so the folder's owner is unknown. It no longer serves
    // as the fallback, yet it is no gap either: the search goes on to Song (2).
    ks_test::write_file(base / "Song" / "stems.json", "{\"source\": \"/m/a/So");
    EXPECT_EQ(find_stems_folder(base, song), std::nullopt);
    EXPECT_EQ(find_stems_folder(base, "/m/other/Song.mp3"), base / "Song (2)");
    // Nor is it claimed: the next free name is.
    EXPECT_EQ(claim_stems_folder(base, "Song", song), base / "Song (3)");
}

TEST_F(StemsFolders, ClaimGivesEachTrackItsOwnFolder) {
    // Nothing exists yet, so the plain name is free.
    EXPECT_EQ(claim_stems_folder(base, "Song", "/m/a/Song.mp3"), base / "Song");
    folder("Song", "/m/a/Song.mp3");
    EXPECT_EQ(claim_stems_folder(base, "Song", "/m/a/Song.mp3"), base / "Song");
    EXPECT_EQ(claim_stems_folder(base, "Song", "/m/b/Song.mp3"), base / "Song (2)");
    // Song (2) is offered again, to a different track, because a claim by itself leaves no mark on
    // disk. Also, song.mp3 in another letter case counts as another track and does not get the
    // folder Song.
    EXPECT_EQ(claim_stems_folder(base, "Song", "/m/a/song.mp3"), base / "Song (2)");
    folder("Song (2)", "/m/b/Song.mp3");
    EXPECT_EQ(claim_stems_folder(base, "Song", "/m/c/Song.mp3"), base / "Song (3)");
    // Unlike the lookup, the claim looks past gaps.
    folder("Song (4)", "/m/d/Song.mp3");
    EXPECT_EQ(claim_stems_folder(base, "Song", "/m/d/Song.mp3"), base / "Song (3)");
    folder("Song (3)", std::nullopt);
    // A bare folder without a set is free to claim.
    EXPECT_EQ(claim_stems_folder(base, "Song", "/m/c/Song.mp3"), base / "Song (3)");
    // Folders other tracks hold though nothing on disk says so are passed by.
    const std::vector<fs::path> held{base / "Song (3)", base / "Song (5)"};
    // Song, (2) and (4) belong to other tracks by their sets, (3) and (5) by the held list, so 6
    // is the first number left.
    EXPECT_EQ(claim_stems_folder(base, "Song", "/m/c/Song.mp3", held), base / "Song (6)");
}

TEST_F(StemsFolders, AllCandidatesTakenIsAnError) {
    folder("X", "/other/1.mp3");
    // The plain name X counts as the first candidate, so numbering starts at 2 and the loop fills
    // all MAX_CANDIDATES names.
    for (int n = 2; n <= MAX_CANDIDATES; ++n) folder("X (" + std::to_string(n) + ")", "/other/" + std::to_string(n) + ".mp3");
    const auto chosen = claim_stems_folder(base, "X", "/mine.mp3");
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().display(), "every folder named after “X” belongs to another track");
    // A full series is an error just for a track without a folder in it; the owner of X (999)
    // still gets its own back.
    EXPECT_EQ(claim_stems_folder(base, "X", "/other/999.mp3"), base / "X (999)");
    EXPECT_EQ(find_stems_folder(base, "/other/999.mp3"), std::nullopt);  // its file is named 999, not X
}

}  // namespace
