// Stem sets (the manifest, names, the start-up scan, the index) and the
// player's stem mix.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../common/test_env.hpp"
#include "app/stems/mix.hpp"
#include "app/stems/sets.hpp"
#include "app/stems/stem_label.hpp"

namespace {

namespace fs = std::filesystem;
namespace st = kestruneplayer::stems;
using ks_library::stems::StemFile;
using ks_library::stems::StemSet;
using ks_test::TempDir;

// Creates missing parent folders first. The scan tests write just "x" as audio, since what counts
// there is which files exist and what they are called.
void write_stem_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A library track's path finds its set under the key its path as a file
// path has: plain, with characters beyond ASCII, and with bytes that are no
// valid text (replaced the same way).
TEST(StemSets, ATracksPathTextAndItsFilePathHaveOneIndexKey) {
    for (const std::string& path : {std::string("/music/A (Mix).flac"), std::string("/music/Ünïcode.flac"),
                                   std::string("/music/\xff\xfe bad.mp3"), std::string()}) {
        const fs::path file(path);
        // Both forms must give the same key, or a set stored under one would not be found through
        // the other. The empty path is included.
        EXPECT_EQ(st::index_key(ks_library::PathText(file)), st::index_key(file)) << path;
    }
    EXPECT_EQ(st::index_key(ks_library::PathText(fs::path("/a/b.flac"))), "/a/b.flac");
}

TEST(StemSets, TheManifestsBytesAndWhatItRefuses) {
    // The source holds a backslash and a letter beyond ASCII: the expected text doubles the first
    // and leaves the second as it is.
    const StemSet set{"/music/Ünïcode\\x.flac",
                      {{"vocals", "/s/A (Vocals).wav"}, {"drums", "/s/A (Drums).wav"}}};
    const std::string golden = "{\n  \"source\": \"/music/Ünïcode\\\\x.flac\",\n  \"stems\": [\n    {\n"
                               "      \"name\": \"vocals\",\n      \"path\": \"/s/A (Vocals).wav\"\n    },\n    {\n"
                               "      \"name\": \"drums\",\n      \"path\": \"/s/A (Drums).wav\"\n    }\n  ]\n}";
    EXPECT_EQ(ks_library::stems::stem_set_json(set).value(), golden);
    // An empty list stays on one line as [], unlike a filled one.
    EXPECT_EQ(ks_library::stems::stem_set_json(StemSet{"/a", {}}).value(),
              "{\n  \"source\": \"/a\",\n  \"stems\": []\n}");
    // An unknown key is tolerated, while the next two lines show that a repeated key and a leading
    // byte order mark are each refused.
    EXPECT_TRUE(ks_library::stems::parse_stem_set(R"({"source": "/a", "stems": [], "modified": 3})"));
    EXPECT_FALSE(ks_library::stems::parse_stem_set(R"({"source": "/a", "source": "/b", "stems": []})"));
    EXPECT_FALSE(ks_library::stems::parse_stem_set("\xEF\xBB\xBF{\"source\": \"/a\", \"stems\": []}"));
    // Names compare without regard to case: the runner writes "Vocals".
    auto sorted = ks_library::stems::parse_stem_set(
        R"({"source": "/a", "stems": [{"name": "Drums", "path": "/d"}, {"name": "x", "path": "/x"},)"
        R"( {"name": "Vocals", "path": "/v"}]})");
    ASSERT_TRUE(sorted);
    // Parsing also sorts: the input order Drums, x, Vocals becomes Vocals, Drums, x, with the
    // unknown name last. The spelling from the file is kept.
    EXPECT_EQ(sorted->stems[0].name, "Vocals");
    EXPECT_EQ(sorted->stems[2].name, "x");
    EXPECT_EQ(st::stem_label("Vocals"), "Vocals");
    EXPECT_EQ(st::stem_label("synth"), "Synth");
    // A name of its own gets a capital first letter in any script.
    for (const auto& [name, label] : std::vector<std::pair<std::string, std::string>>{
             {"élan", "Élan"}, {"ßounds", "SSounds"}, {"2nd", "2nd"}, {"", ""}, {"\xff" "x", "\xff" "x"}, {"ÿx", "Ÿx"}})
        EXPECT_EQ(st::stem_label(name), label) << name;
}

TEST(StemSets, SafeFileNamesFromTitles) {
    using ks_library::stems::file_name_from_title;
    // Each of the slash, the colon and the question mark turns into one underscore; spaces inside
    // the title stay.
    EXPECT_EQ(file_name_from_title("AC/DC: Live?"), "AC_DC_ Live_");
    // A title with nothing left after trimming, be it empty, dots or blanks, falls back to a fixed
    // name, so the result is not empty.
    EXPECT_EQ(file_name_from_title(""), "Track");
    EXPECT_EQ(file_name_from_title("..."), "Track");
    EXPECT_EQ(file_name_from_title("  "), "Track");
    // Just the final dot goes here; the space before it stays, and so does the dot after the
    // letter.
    EXPECT_EQ(file_name_from_title("a. ."), "a. ");
    EXPECT_EQ(file_name_from_title("Ünïcödé"), "Ünïcödé");
    // Longer titles are cut: 200 characters come back as 120.
    EXPECT_EQ(file_name_from_title(std::string(200, 'x')), std::string(120, 'x'));
}

TEST(StemSets, SevenFilesMakeASetOfSixInStemOrder) {
    const std::vector<fs::path> files = {"/s/A (Other).wav", "/s/A (Piano).wav", "/s/A.wav",       "/s/A (Extra).wav",
                                         "/s/A (Vocals).wav", "/s/A (Guitar).wav", "/s/A (Drums).wav", "/s/A (Bass).wav"};
    const StemSet set = st::stem_set_from_files("/m/A.mp3", files);
    std::vector<std::string> names;
    for (const StemFile& f : set.stems) names.push_back(f.name);
    // Eight files go in. "A.wav" has no stem name and drops out, and of the seven left "extra" has
    // no known rank, sorts last and falls off at the limit of six.
    EXPECT_EQ(names, (std::vector<std::string>{"vocals", "drums", "bass", "other", "guitar", "piano"}));
    EXPECT_EQ(set.source, "/m/A.mp3");
}

TEST(StemSets, TheScanTakesUsableSetsOnly) {
    TempDir dir;
    const fs::path root = dir / "Stems";
    // A manifest whose stems all exist.
    write_stem_file(root / "A" / "A (Vocals).wav", "x");
    write_stem_file(root / "A" / "A (Drums).wav", "x");
    // The manifest's source becomes the key of the set in the index, which is why A is later
    // looked up as "/m/A.mp3".
    ASSERT_TRUE(ks_library::stems::save_stem_set(
        root / "A", StemSet{"/m/A.mp3", {{"vocals", root / "A" / "A (Vocals).wav"}, {"drums", root / "A" / "A (Drums).wav"}}}));
    // A manifest with a missing stem: the set goes, its files are not looked at.
    write_stem_file(root / "B" / "B (Vocals).wav", "x");
    write_stem_file(root / "B" / "B (Drums).wav", "x");
    // Both of B's audio files exist, but the manifest names gone.wav. Falling back to the folder's
    // files would make a usable set under "name:B" and raise the count below to three.
    ASSERT_TRUE(ks_library::stems::save_stem_set(
        root / "B", StemSet{"/m/B.mp3", {{"vocals", root / "B" / "B (Vocals).wav"}, {"drums", root / "B" / "gone.wav"}}}));
    // No manifest: its WAV and FLAC files, under "name:".
    write_stem_file(root / "C" / "C (Vocals).wav", "x");
    // The extension in capitals checks that it is matched without regard to case; if it were not,
    // C would have one stem and drop out like D.
    write_stem_file(root / "C" / "C (Drums).FLAC", "x");
    // No manifest and one stem only.
    write_stem_file(root / "D" / "D (Vocals).wav", "x");
    write_stem_file(root / "file.txt", "x");
    const st::StemIndex index = st::scan_stem_sets(root);
    // A and C remain. B is refused for its missing stem, D has one stem, and file.txt is not a
    // folder.
    EXPECT_EQ(index.size(), 2u);
    EXPECT_TRUE(index.contains("/m/A.mp3"));
    ASSERT_TRUE(index.contains("name:C"));
    // Without a manifest the track is unknown, so the source is empty and the folder's name
    // supplies the key.
    EXPECT_TRUE(index.at("name:C").source.empty());
    EXPECT_TRUE(st::scan_stem_sets(dir / "missing").empty());

    // Merging keeps the sets the scan missed while their files are there.
    st::StemIndex held = {{"/m/E.mp3", index.at("/m/A.mp3")},
                          {"/m/F.mp3", StemSet{"/m/F.mp3", {{"vocals", root / "A" / "A (Vocals).wav"}, {"drums", "/gone"}}}}};
    // E borrows the set of A, whose files exist, and stays although the scan has no such key. F
    // goes because one of its two stems is missing; a single surviving file is not enough.
    st::merge_scanned_index(held, index);
    EXPECT_TRUE(held.contains("/m/E.mp3"));
    EXPECT_FALSE(held.contains("/m/F.mp3"));
    EXPECT_TRUE(held.contains("name:C"));
}

TEST(StemSets, AFolderWithAudioButNoManifestIsNotHandedToAnotherTrack) {
    TempDir dir;
    write_stem_file(dir / "Song" / "Song (Vocals).wav", "x");
    auto claimed = ks_library::stems::claim_stems_folder(dir.path(), "Song", "/b/Song.mp3");
    ASSERT_TRUE(claimed);
    // The existing folder holds audio with no manifest to say whose it is, so the claim moves on
    // to a numbered name instead of mixing two tracks' files.
    EXPECT_EQ(*claimed, dir / "Song (2)");
    fs::create_directories(dir / "Empty");
    // An empty folder holds nothing to protect and is handed out under its own name.
    EXPECT_EQ(ks_library::stems::claim_stems_folder(dir.path(), "Empty", "/b/Empty.mp3").value(), dir / "Empty");
}

// --- the stem mix ------------------------------------------------------------------

TEST(StemMix, GainsFromVolumeMuteAndSolo) {
    struct Case {
        const char* what;
        // Number of stems in the set; slots from this index on must come out as 0 whatever their
        // controls say.
        std::size_t count;
        bool part_soloed;
        // Controls for the slots that differ from the default, which plays at full volume with
        // neither mute nor solo.
        std::vector<std::pair<std::size_t, st::StemControl>> set;
        st::Gains want;
    };
    // Expected gains are the squared volume, so 0.5 gives 0.25. For 0.8 the product is written out
    // in float so that it can match exactly, where a literal 0.64f might differ in the last bit.
    const std::vector<Case> cases = {
        {"all play, gain is volume squared", 3, false, {{0, {0.5f, false, false}}}, {0.25f, 1, 1, 0, 0, 0}},
        {"a soloed stem alone", 3, false, {{1, {0.8f, false, true}}}, {0, 0.8f * 0.8f, 0, 0, 0, 0}},
        {"solo wins over mute", 3, false, {{1, {0.8f, true, true}}}, {0, 0.8f * 0.8f, 0, 0, 0, 0}},
        {"a muted stem", 3, false, {{2, {1, true, false}}}, {1, 1, 0, 0, 0, 0}},
        {"a soloed part silences unsoloed stems", 3, true, {}, {0, 0, 0, 0, 0, 0}},
        {"a solo beyond the count does not count", 3, false, {{4, {1, false, true}}}, {1, 1, 1, 0, 0, 0}},
        {"no set", 0, false, {}, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        st::StemMix mix{};
        for (const auto& [slot, control] : c.set) mix[slot] = control;
        EXPECT_EQ(st::stem_gains(mix, c.count, c.part_soloed).gains, c.want) << c.what;
    }
}

TEST(StemMix, OperationsStoreAndSendAndSlotsAboveFiveDoNothing) {
    st::PlayerStems stems;
    std::vector<st::Gains> sent;
    const st::SendGains send = [&](const st::Gains& g) { sent.push_back(g); };
    // Volumes are held to the range 0 to 1: 1.7 is stored as 1, and -0.2 below as 0.
    st::set_stem_volume(stems, 0, 1.7f, false, send);
    EXPECT_EQ(stems.mix[0].volume, 1.0f);
    st::set_stem_volume(stems, 0, -0.2f, false, send);
    EXPECT_EQ(stems.mix[0].volume, 0.0f);
    // Both calls sent something although the gains were six zeros each time: these operations send
    // on each change and do not compare with the last gains sent.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], (st::Gains{}));  // no set: six zeros
    // The mix has slots 0 to 5, so 6 is the first index out of range. Such a call must neither
    // write to the mix nor send.
    st::toggle_stem_solo(stems, 6, false, send);
    st::toggle_stem_mute(stems, 9, false, send);
    EXPECT_EQ(sent.size(), 2u);
    stems.set = StemSet{"/a", {{"vocals", "/v"}, {"drums", "/d"}}};
    stems.track = 7;
    st::toggle_stem_mute(stems, 1, false, send);
    // The drums are muted, and the vocals are still at the volume 0 stored before the set was
    // given, so all slots are silent.
    EXPECT_EQ(sent.back(), (st::Gains{0, 0, 0, 0, 0, 0}));
    st::set_stem_volume(stems, 0, 0.5f, false, send);
    // The volume change brings back the vocals alone at 0.5 squared; the mute on slot 1 persists.
    EXPECT_EQ(sent.back(), (st::Gains{0.25f, 0, 0, 0, 0, 0}));
}

TEST(StemMix, TheFrameSendsChangedGainsAndDropsASetOfAnotherTrack) {
    st::PlayerStems stems;
    stems.set = StemSet{"/a", {{"vocals", "/v"}, {"drums", "/d"}}};
    stems.track = 7;
    std::vector<st::Gains> sent;
    const st::SendGains send = [&](const st::Gains& g) { sent.push_back(g); };
    st::keep_stem_gains(stems, 7, false, send);
    // The second call sees the same gains as the first and sends nothing, so it can run every
    // frame without repeating itself.
    st::keep_stem_gains(stems, 7, false, send);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (st::Gains{1, 1, 0, 0, 0, 0}));
    // A part lane soloed: the stems fall silent at the next frame.
    st::keep_stem_gains(stems, 7, true, send);
    EXPECT_EQ(sent.back(), (st::Gains{}));
    stems.mix[0].mute = true;
    // The set belongs to track 7 and the player is now at 8. The set is dropped and the mix
    // returns to its defaults, so the mute from the line above does not carry over to the next
    // track's stems.
    st::keep_stem_gains(stems, 8, false, send);
    EXPECT_FALSE(stems.set);
    EXPECT_EQ(stems.mix[0], st::StemControl{});
}

}  // namespace
