// Writing tags and marks into real files made by ffmpeg, read back with our
// reader and with python3-mutagen; the audio, the mode and the folder are
// left as they were.
#include <sys/stat.h>

#include "library/tags/marks.hpp"
#include "library/tags/meta.hpp"
#include "library/tags/tags.hpp"
#include "library/tags_test_util.hpp"

namespace {

using namespace ks_test;
using ks_library::marks::Marks;
using ks_library::meta::TagField;
namespace tags = ks_library::tags;
namespace marks = ks_library::marks;

// One file kind with what it is expected to store. Both columns differ by tag family: the mp3, wav
// and aiff cases expect a whole BPM and a rating on the 0 to 255 scale, where 4 stars is 196,
// while the other four expect two decimals and 20 points per star, so 4 stars is 80.
struct KindCase {
    const char* ext;
    const char* bpm_back;    // what our reader gives for BPM 127.994
    const char* rating_raw;  // the stored rating for 4 stars as mutagen shows it
};

// The parameter is the whole KindCase, so a new file kind is covered by adding one value to the
// Kinds list below.
class WriteEveryKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(WriteEveryKind, ValuesReadBackTheSameWithBothReadersAndTheAudioStays) {
    const auto& c = GetParam();
    TempDir dir;
    // The file starts with a title, so the first save has to replace a value and not just add one.
    const auto file = make_audio(dir.path(), "song", c.ext, "-metadata title=Before");
    // 0640 differs from the common default of 0644, so a rewritten file that took the default mode
    // would show up in the check at the end.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    auto before = tags::audio_fingerprint(file);
    ASSERT_TRUE(before) << before.error().display();

    // The outer spaces must be trimmed, while the accented letter and the curly quotes must come
    // through as UTF-8; both readers are compared with the trimmed text.
    auto r = tags::save_field(file, TagField::Title, "  Tïtle “quoted”  ");
    ASSERT_TRUE(r) << r.error().display();
    r = tags::save_field(file, TagField::Artist, "Ärtist");
    ASSERT_TRUE(r) << r.error().display();
    r = tags::save_field(file, TagField::Year, "2019");
    ASSERT_TRUE(r) << r.error().display();
    r = tags::save_field(file, TagField::Label, "Warp");
    ASSERT_TRUE(r) << r.error().display();
    r = marks::save_marks(file, Marks{4, 7});
    ASSERT_TRUE(r) << r.error().display();
    // 127.994 tells the two BPM forms apart: it is 127.99 with two decimals and 128 as a whole
    // number. The key goes in with the same call.
    r = tags::save_bpm_key(file, true, 127.994, std::string("8A"));
    ASSERT_TRUE(r) << r.error().display();

    // Six separate saves have been made by now, so this also shows that a later save keeps what
    // the earlier ones wrote.
    auto meta = ks_library::meta::read_tags(file);
    ASSERT_TRUE(meta) << meta.error().display();
    EXPECT_EQ(meta->title, "Tïtle “quoted”");
    EXPECT_EQ(meta->artist, "Ärtist");
    EXPECT_EQ(meta->year, 2019);
    EXPECT_EQ(meta->label, "Warp");
    EXPECT_EQ(meta->rating, 4);
    EXPECT_EQ(meta->intensity, 7);
    auto bk = tags::read_bpm_key(file);
    ASSERT_TRUE(bk);
    EXPECT_EQ(bk->bpm, c.bpm_back);
    EXPECT_EQ(bk->key, "8A");

    // The second reader sees the stored text and not our interpretation of it. Intensity 7 is
    // therefore expected with its number and name, and the rating in the scale of the kind.
    const auto j = mutagen_read(file);
    EXPECT_EQ(json_text(j, "title"), "Tïtle “quoted”") << j.dump();
    EXPECT_EQ(json_text(j, "artist"), "Ärtist");
    EXPECT_EQ(json_text(j, "year"), "2019");
    EXPECT_EQ(json_text(j, "label"), "Warp");
    EXPECT_EQ(json_text(j, "rating"), c.rating_raw);
    EXPECT_EQ(json_text(j, "intensity"), "(7) Groovy");
    EXPECT_EQ(json_text(j, "key"), "8A");
    EXPECT_EQ(json_text(j, "bpm"), c.bpm_back);

    auto after = tags::audio_fingerprint(file);
    ASSERT_TRUE(after);
    // The fingerprint was taken before the first save, so one comparison covers all six rewrites.
    EXPECT_EQ(*before, *after);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The song must be the only name left in the folder, which shows that no temporary copy
    // outlives a successful save.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{file.filename().string()});
}

// The last argument names each case after its extension. GoogleTest needs these names to be unique
// and made of letters, digits or underscores, so a second case with the same extension would need
// another naming rule.
INSTANTIATE_TEST_SUITE_P(Kinds, WriteEveryKind,
                         ::testing::Values(KindCase{"mp3", "128", "196"}, KindCase{"flac", "127.99", "80"},
                                           KindCase{"ogg", "127.99", "80"}, KindCase{"opus", "127.99", "80"},
                                           KindCase{"m4a", "127.99", "80"}, KindCase{"wav", "128", "196"},
                                           KindCase{"aiff", "128", "196"}),
                         [](const auto& info) { return std::string(info.param.ext); });

TEST(TagWrite, Mp4GetsBothBpmItemsRoundedAsWritten) {
    TempDir dir;
    const auto file = make_audio(dir.path(), "a", "m4a");
    ASSERT_TRUE(tags::save_bpm_key(file, true, 127.996, std::nullopt));
    auto j = mutagen_read(file);
    EXPECT_EQ(json_text(j, "tmpo"), "128");
    EXPECT_EQ(json_text(j, "bpm"), "128");
    // The second save goes to the same file, so both items must be replaced and not left beside
    // the old ones.
    ASSERT_TRUE(tags::save_bpm_key(file, true, 127.5, std::nullopt));
    j = mutagen_read(file);
    EXPECT_EQ(json_text(j, "tmpo"), "128");
    EXPECT_EQ(json_text(j, "bpm"), "127.50");
}

TEST(TagWrite, Id3VersionIsKept) {
    struct Case {
        const char* options;
        const char* version;
    };
    // Version 0 tells ffmpeg to write no ID3v2 tag at all. That case therefore covers a tag made
    // from nothing, which is expected to come out as 2.3.
    for (const Case c : {Case{"-id3v2_version 4", "2.4"}, Case{"-id3v2_version 3", "2.3"}, Case{"-id3v2_version 0", "2.3"}}) {
        TempDir dir;
        const auto file = make_audio(dir.path(), "v", "mp3", c.options);
        auto r = tags::save_field(file, TagField::Title, "Versioned");
        ASSERT_TRUE(r) << r.error().display();
        const auto j = mutagen_read(file);
        EXPECT_EQ(json_text(j, "id3"), c.version) << c.options;
        EXPECT_EQ(json_text(j, "title"), "Versioned");
    }
}

// Two ways of failing are covered. Marks are refused outright with a tag error, while BPM and key
// fail when the written value is read back and found missing. In both the original must stay byte
// for byte the same.
TEST(TagWrite, ApeTagKindsFailVerificationOrRefuseMarksAndLeaveNothingBehind) {
    TempDir dir;
    const auto file = make_audio(dir.path(), "w", "wv");
    const std::string bytes = read_file(file);

    auto r = marks::save_marks(file, Marks{3, std::nullopt});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "tag error: WavPack files have no place for a rating here");

    // The flag says whether BPM is part of the save. Here it is true with no key, so the error is
    // about BPM; in the next call it is false, the 0 is ignored and the error is about the key.
    r = tags::save_bpm_key(file, true, 120.0, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "verification failed: BPM reads back as None");
    r = tags::save_bpm_key(file, false, 0, std::string("8A"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "verification failed: key reads back as None");

    // Checked once after all three failed saves, since a change made by one of them would still be
    // visible here.
    EXPECT_EQ(read_file(file), bytes);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"w.wv"});

    // A field APE has a key for goes in.
    r = tags::save_field(file, TagField::Title, "In APE");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(json_text(mutagen_read(file), "title"), "In APE");
}

// The year has to be a number, and the error repeats the refused text. The folder listing shows
// that nothing is left beside the file afterwards.
TEST(TagWrite, BadYearIsRefusedBeforeAnyCopy) {
    TempDir dir;
    const auto file = make_audio(dir.path(), "y", "flac");
    auto r = tags::save_field(file, TagField::Year, "20x1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "tag error: year: 20x1");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"y.flac"});
}

TEST(TagWrite, UndecodableFileIsNotWritten) {
    TempDir dir;
    // An MPEG frame header followed by garbage: the tag side reads it, the decoder cannot.
    const auto file = dir / "bad.mp3";
    std::string bytes = "\xff\xfb\x90\x64";
    bytes += random_bytes(3000, 7);
    write_file(file, bytes);
    auto r = tags::save_field(file, TagField::Title, "x");
    ASSERT_FALSE(r);
    // The test accepts any error text; what counts is that the bytes and the folder are as they
    // were.
    EXPECT_EQ(read_file(file), bytes);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"bad.mp3"});
}

TEST(TagWrite, LeftoverTemporaryLinkIsReplacedNotFollowed) {
    TempDir dir;
    const auto file = make_audio(dir.path(), "s", "flac");
    write_file(dir / "victim", "keep me");
    // The temporary name is taken in advance by a link to another file. A save that opened this
    // name and followed the link would write the audio into the victim file.
    fs::create_symlink(dir / "victim", tags::temp_path(file));
    auto r = tags::save_field(file, TagField::Title, "Linked");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(read_file(dir / "victim"), "keep me");
    // symlink_status looks at the name itself and not at its target, so even a link pointing
    // nowhere would count as left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tags::temp_path(file))));
    EXPECT_EQ(json_text(mutagen_read(file), "title"), "Linked");
}

TEST(TagWrite, ALinkedFileIsWrittenThroughItsLink) {
    TempDir dir;
    const auto file = make_audio(dir.path(), "real", "flac");
    fs::create_symlink(file, dir / "link.flac");
    ASSERT_TRUE(tags::save_field(dir / "link.flac", TagField::Title, "Through"));
    // A save that renamed its new copy over the name it was given would turn the link into a
    // regular file and leave the real one unchanged. The link must stay a link and the new title
    // must be in the real file.
    EXPECT_TRUE(fs::is_symlink(dir / "link.flac"));
    EXPECT_EQ(json_text(mutagen_read(file), "title"), "Through");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link.flac", "real.flac"}));
}

TEST(TagWrite, ClearingTheCommentKeepsItunesComments) {
    TempDir dir;
    const auto file = make_audio(dir.path(), "c", "mp3");
    // An ID3 tag can hold several COMM frames, told apart by language and description. The script
    // adds one with a description, which holds technical data, and one with an empty description,
    // which is the user's comment.
    mutagen(file, "from mutagen.id3 import ID3, COMM\nt = ID3(p)\n"
                  "t.add(COMM(encoding=3, lang='eng', desc='iTunNORM', text=' 0000 0001'))\n"
                  "t.add(COMM(encoding=3, lang='eng', desc='', text='old'))\nt.save(p)\n");
    // An empty value means removal. Only the frame without a description may go.
    ASSERT_TRUE(tags::save_field(file, TagField::Comment, ""));
    const auto out = mutagen(file, "from mutagen.id3 import ID3\nprint(sorted(f.desc for f in ID3(p).getall('COMM')))\n");
    EXPECT_EQ(out, "['iTunNORM']\n");
    // The frame that remains must not be offered as the comment, so our reader reports none.
    EXPECT_EQ(ks_library::meta::read_tags(file)->comment, std::nullopt);
}

// ---------------------------------------------------------------- marks in other writers' conventions

struct MarksCase {
    // Serves as the trace label and as the file's base name, so it must be unique within the
    // table.
    const char* name;
    const char* ext;
    const char* python;  // writes the file's marks; `p` is the path
    // Empty means that no rating may be read, which is also the expected result for a stored zero
    // that overrules other ratings.
    std::optional<std::uint8_t> rating;
    std::optional<std::int8_t> intensity;
};

// Opens the tag as `t` for the snippets that follow. They must end with t.save(p), or the added
// frames do not reach the file.
const char* const ID3_HEAD = "from mutagen.id3 import ID3, POPM, TXXX\nt = ID3(p)\n";

// Shows which stored form wins and how it is scaled. A frame under our own owner name decides even
// at 0, so a foreign 204 beside it is ignored, while a foreign 0 is skipped for the next foreign
// frame. The traktor frames count 51 per star, so 153 gives 3. In Vorbis comments 80 is 80 / 20 =
// 4 stars, 7 is taken as out of ten and gives 4, and a plain RATING of 0 beats a RATING with a
// user suffix.
TEST(MarksTable, PopmRatingAndRateConventionsRead) {
    const std::string id3 = ID3_HEAD;
    const std::vector<MarksCase> cases = {
        {"popm_ours_128", "mp3", "t.add(POPM(email='Windows Media Player 9 Series', rating=128, count=0))", 3, {}},
        {"popm_traktor_153", "mp3", "t.add(POPM(email='traktor@native-instruments.de', rating=153, count=0))", 3, {}},
        {"popm_traktor_51", "mp3", "t.add(POPM(email='Traktor', rating=51, count=0))", 1, {}},
        {"popm_ours_0_beats_foreign", "mp3",
         "t.add(POPM(email='traktor@native-instruments.de', rating=204, count=0))\n"
         "t.add(POPM(email='Windows Media Player 9 Series', rating=0, count=5))",
         {}, {}},
        {"popm_foreign_200", "mp3", "t.add(POPM(email='x@y', rating=200, count=0))", 4, {}},
        {"popm_foreign_zero_skipped", "mp3",
         "t.add(POPM(email='a@b', rating=0, count=0))\nt.add(POPM(email='c@d', rating=255, count=0))", 5, {}},
        {"txxx_label", "mp3", "t.add(TXXX(encoding=3, desc='Intensity', text='(7) Groovy'))", {}, 7},
        {"txxx_name", "mp3", "t.add(TXXX(encoding=3, desc='INTENSITY', text='groovy'))", {}, 7},
        {"txxx_unknown_code", "mp3", "t.add(TXXX(encoding=3, desc='intensity', text='(42)'))", {}, 42},
        {"vorbis_rating_80", "flac", "f['RATING'] = '80'", 4, {}},
        {"vorbis_rating_7_of_10", "flac", "f['rating'] = '7'", 4, {}},
        {"vorbis_rating_user_only", "flac", "f['RATING:someone'] = '60'", 3, {}},
        {"vorbis_rating_zero", "flac", "f['RATING'] = '0'\nf['RATING:x'] = '100'", {}, {}},
        {"vorbis_intensity", "ogg", "f['INTENSITY'] = '-1'", {}, -1},
        {"mp4_rate", "m4a", "f['rate'] = ['80']", 4, {}},
        {"mp4_intensity", "m4a",
         "from mutagen.mp4 import MP4FreeForm\nf['----:com.apple.iTunes:INTENSITY'] = [MP4FreeForm(b'(5) Driving')]", {},
         5},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = make_audio(dir.path(), c.name, c.ext);
        // The mp3 snippets work on the raw ID3 tag `t`, the others on the file object `f` that
        // mutagen.File picks by format, so each needs its own opening and saving lines.
        std::string code = std::string(c.ext) == "mp3" ? id3 + c.python + "\nt.save(p)\n"
                                                       : std::string("f = mutagen.File(p)\n") + c.python + "\nf.save()\n";
        // The scripts print nothing, so any output means that the marks were not prepared as
        // intended.
        EXPECT_EQ(mutagen(file, code), "");
        auto m = marks::read_file_marks(file);
        ASSERT_TRUE(m) << m.error().display();
        EXPECT_EQ(m->rating, c.rating);
        EXPECT_EQ(m->intensity, c.intensity);
    }
}

// Removing our rating alone would bring the foreign one back: 204 reads as 4 stars. Clearing
// therefore stores an explicit 0 of ours, which the reader takes as unrated and as the final word,
// and the foreign frame stays untouched.
TEST(MarksWrite, ClearingARatingBesideForeignOnesLeavesAnUnratedFrameOfOurs) {
    TempDir dir;
    const auto mp3 = make_audio(dir.path(), "m", "mp3");
    mutagen(mp3, std::string(ID3_HEAD) + "t.add(POPM(email='traktor@native-instruments.de', rating=204, count=0))\nt.save(p)\n");
    ASSERT_TRUE(marks::save_marks(mp3, Marks{5, -1}));
    EXPECT_EQ(json_text(mutagen_read(mp3), "intensity"), "(-1) Broken");
    ASSERT_TRUE(marks::save_marks(mp3, Marks{}));
    EXPECT_EQ(json_text(mutagen_read(mp3), "rating"), "0");
    EXPECT_EQ(mutagen(mp3, "from mutagen.id3 import ID3\nprint([f.rating for f in ID3(p).getall('POPM') if f.email.startswith('traktor')])\n"),
              "[204]\n");
    EXPECT_EQ(marks::read_file_marks(mp3)->rating, std::nullopt);

    const auto flac = make_audio(dir.path(), "f", "flac");
    mutagen(flac, "f = mutagen.File(p)\nf['RATING:someone'] = '60'\nf.save()\n");
    // The same rule for Vorbis comments: without a plain RATING of 0, the user's 60 would still
    // read as 3 stars.
    ASSERT_TRUE(marks::save_marks(flac, Marks{}));
    EXPECT_EQ(json_text(mutagen_read(flac), "rating"), "0");
    EXPECT_EQ(marks::read_file_marks(flac)->rating, std::nullopt);
}

// A known code is stored with its name, as in (7) Groovy. For 42 there is no name, so only the
// bracketed number is written, and the reader gets the code back from it.
TEST(MarksWrite, CodeWithoutANameIsWrittenAsItsNumber) {
    TempDir dir;
    const auto file = make_audio(dir.path(), "n", "ogg");
    ASSERT_TRUE(marks::save_marks(file, Marks{std::nullopt, 42}));
    EXPECT_EQ(json_text(mutagen_read(file), "intensity"), "(42)");
    EXPECT_EQ(marks::read_file_marks(file)->intensity, 42);
}

}  // namespace
