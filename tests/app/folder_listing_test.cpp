/*
 * Runs folder readers and path helpers from several modules against real files in a temporary
 * folder that each test makes for itself. A test fills the folder with entries that should and
 * should not pass, calls the function and compares what came back. Folder listings are compared as
 * sets of names, so their order does not matter; shares and pasted paths are compared by position,
 * because they must follow their input. A missing folder must give an empty result.
 */
#include "app/chat/chat_files.hpp"
#include "app/playback/pasted_paths.hpp"
#include "app/stems/stem_files.hpp"
#include "common/test_env.hpp"
#include "core/folder_list.hpp"
#include "core/text_helpers.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

// Replaces a file that already exists, since opening for output truncates it. The stream closes on
// return, so the size can be read from disk at once; zero bytes still creates the file.
void write_file(const fs::path& path, std::size_t bytes = 0) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(bytes, 'x');
}

// Keeps the last path component only, and a set hides duplicates: a listing that returned the same
// entry twice would still compare equal.
Names names_of(const std::vector<fs::path>& paths) {
    Names out;
    for (const fs::path& p : paths) out.insert(p.filename().native());
    return out;
}

TEST(FolderListing, ReaderKeepsWhatItChoosesAndAMissingFolderGivesNothing) {
    ks_test::TempDir dir;
    write_file(dir / "a.toml");
    write_file(dir / "b.txt");
    // A folder with a matching ending shows that list_folder leaves the choice by kind of entry to
    // its reader.
    fs::create_directory(dir / "sub.toml");
    const auto kept = ks_core::list_folder(dir.path(), [](const fs::directory_entry& e) {
        return e.path().extension() == ".toml" ? std::optional(e.path().filename().string())
                                               : std::nullopt;
    });
    EXPECT_EQ(Names(kept.begin(), kept.end()), (Names{"a.toml", "sub.toml"}));

    // The counter separates "the reader was never called" from "its results were thrown away".
    int calls = 0;
    const auto none = ks_core::list_folder(dir / "missing", [&](const fs::directory_entry&) {
        ++calls;
        return std::optional(1);
    });
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(calls, 0);
    // A file in place of the folder.
    EXPECT_TRUE(ks_core::list_folder(dir / "b.txt", [](const fs::directory_entry&) {
                    return std::optional(1);
                }).empty());
}

TEST(FolderListing, MidiFileEntries) {
    ks_test::TempDir dir;
    // std::filesystem gives ".mid" an empty extension, as a leading dot starts the stem, and
    // "song.mid.txt" has the extension ".txt"; neither counts as MIDI.
    for (const char* name : {"song.MID", "song.midi", "song.mid.txt", ".mid", "song.wav"})
        write_file(dir / name);
    fs::create_directory(dir / "x.mid");
    // The link's target is itself listed, so its absence from the result comes from its being a
    // link.
    fs::create_symlink(dir / "song.MID", dir / "link.mid");
    EXPECT_EQ(names_of(ks_core::midi_file_entries(dir.path())), (Names{"song.MID", "song.midi"}));
    EXPECT_TRUE(ks_core::midi_file_entries(dir / "missing").empty());
}

TEST(FolderListing, StemAudioFilesWhateverTheirType) {
    ks_test::TempDir dir;
    for (const char* name : {"vocals.wav", "drums.FLAC", "bass.mp3", "stems.json"})
        write_file(dir / name);
    fs::create_directory(dir / "old.wav");
    EXPECT_EQ(names_of(kestruneplayer::stems::stem_audio_files(dir.path())),
              (Names{"vocals.wav", "drums.FLAC", "old.wav"}));
}

TEST(FolderListing, AvatarFiles) {
    ks_test::TempDir dir;
    write_file(dir / "A.PNG", 3);
    write_file(dir / "b.jpeg", 5);
    write_file(dir / "c.gif", 7);
    write_file(dir / "d.Bmp", 1);
    write_file(dir / ".png", 1);
    // The byte FF cannot occur in UTF-8. The listed name carries U+FFFD in its place, the bytes EF
    // BF BD, so it no longer matches the name on disk.
    write_file(dir / "\xFF.jpg", 2);
    fs::create_directory(dir / "folder.png");

    const auto files = kestruneplayer::chat::list_avatar_files(dir.path());
    Names names;
    for (const auto& f : files) names.insert(f.name);
    EXPECT_EQ(names, (Names{"A.PNG", "b.jpeg", "d.Bmp", "\xEF\xBF\xBD.jpg", "folder.png"}));

    const auto a =
        std::find_if(files.begin(), files.end(), [](const auto& f) { return f.name == "A.PNG"; });
    ASSERT_NE(a, files.end());
    EXPECT_EQ(a->size, 3u);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "A.PNG").c_str(), &st), 0);
    // The seconds are widened to 64 bits before multiplying: 2 s and 5 ns give 2'000'000'005.
    EXPECT_EQ(a->modified_ns, std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec);

    // A second listing of an unchanged folder is equal; a rewritten file is not.
    EXPECT_EQ(kestruneplayer::chat::list_avatar_files(dir.path()), files);
    // The size goes from 3 to 4 bytes, so the listings differ even if both writes fall on the same
    // timestamp.
    write_file(dir / "A.PNG", 4);
    EXPECT_NE(kestruneplayer::chat::list_avatar_files(dir.path()), files);
    EXPECT_TRUE(kestruneplayer::chat::list_avatar_files(dir / "missing").empty());
}

TEST(FolderListing, ShareEntries) {
    ks_test::TempDir dir;
    write_file(dir / "Set.mp3", 11);
    // Needs a file system that tells case apart; otherwise this would overwrite "Set.mp3" and
    // leave one file of 12 bytes.
    write_file(dir / "set.mp3", 12);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "Set.mp3", dir / "link.mp3");
    const std::vector<fs::path> paths = {dir / "Set.mp3",  dir / "folder",  dir / "link.mp3",
                                         dir / "gone.mp3", dir / "set.mp3", dir.path() / ".."};
    const auto shares = kestruneplayer::chat::share_entries(paths);
    // Stops the test here on a wrong count, before the indexing below could read past the end.
    ASSERT_EQ(shares.size(), 2u);
    EXPECT_EQ(shares[0].name, "Set.mp3");
    EXPECT_EQ(shares[0].size, 11u);
    // The id hashes the whole path, not the name, so share_id gets the same value from a path
    // alone.
    EXPECT_EQ(shares[0].id, ks_core::fnv1a32((dir / "Set.mp3").native()));
    EXPECT_EQ(shares[1].name, "set.mp3");
    // Two files whose names differ in case are two shares.
    EXPECT_NE(shares[0].id, shares[1].id);
    EXPECT_EQ(kestruneplayer::chat::share_id(dir / "set.mp3"), shares[1].id);
}

TEST(FolderListing, PastedAudioPaths) {
    ks_test::TempDir dir;
    write_file(dir / "a song.mp3");
    write_file(dir / "B.MP3");
    write_file(dir / "c.opus");
    write_file(dir / "d.flac");
    fs::create_directory(dir / "e.wav");
    fs::create_symlink(dir / "d.flac", dir / "f.flac");
    const std::string text = "  \"" + (dir / "a song.mp3").string() + "\"  \r\n" +  //
                             "\n" +                                                 // empty
                             (dir / "B.MP3").string() + "\r\n" +                    //
                             (dir / "c.opus").string() + "\n" +                     //
                             (dir / "e.wav").string() + "\n" +                      //
                             (dir / "f.flac").string() + "\n" +                     //
                             (dir / "missing.mp3").string() + "\n" +                //
                             "\t" + (dir / "d.flac").string();  // last line, no line feed
    // This step judges the text only: "c.opus" goes because of its ending, while a folder, a link
    // and a missing file stay.
    auto paths = kestruneplayer::playback::pasted_audio_paths(text);
    EXPECT_EQ(paths, (std::vector<fs::path>{dir / "a song.mp3", dir / "B.MP3", dir / "e.wav", dir / "f.flac",
                                            dir / "missing.mp3", dir / "d.flac"}))
        << "the text alone";
    // Edits the list in place using the disk: six paths become three, with the folder, the link
    // and the missing file gone and the order kept.
    kestruneplayer::playback::keep_pasted_files(paths);
    EXPECT_EQ(paths, (std::vector<fs::path>{dir / "a song.mp3", dir / "B.MP3", dir / "d.flac"}));
    EXPECT_TRUE(kestruneplayer::playback::pasted_audio_paths("").empty());
    EXPECT_TRUE(kestruneplayer::playback::pasted_audio_paths("\"\"\n \n").empty());
}

TEST(FolderListing, PictureFiles) {
    ks_test::TempDir dir;
    for (const char* name : {"cover.PNG", "a.jpg", "b.JpEg", "c.gif", "png", "d.png.txt"})
        write_file(dir / name);
    write_file(dir / ".png");  // the whole name is the ending
    // Sizes from the listing: a sparse file takes no room.
    write_file(dir / "huge.jpg");
    fs::resize_file(dir / "huge.jpg", 25'000'000);
    write_file(dir / "limit.jpg");
    // 20 << 20 is 20'971'520 bytes, a size still accepted, while 25'000'000 is refused.
    fs::resize_file(dir / "limit.jpg", 20u << 20);
    fs::create_directory(dir / "photos.jpg");
    fs::create_symlink(dir / "a.jpg", dir / "link.jpg");
    // Opening a pipe for reading normally blocks until a writer comes, so a listing that opened
    // its entries could hang here.
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);

    const auto texts = ks_core::list_picture_files(dir.path());
    Names names;
    for (const std::string& t : texts) {
        EXPECT_EQ(t.rfind(dir.path().string(), 0), 0u) << t;  // the whole path, as it is
        names.insert(fs::path(t).filename().string());
    }
    EXPECT_EQ(names, (Names{"cover.PNG", "a.jpg", "b.JpEg", ".png", "limit.jpg"}));
    EXPECT_TRUE(ks_core::list_picture_files(dir / "missing").empty());
}

TEST(FolderListing, FolderExceptNative) {
    ks_test::TempDir dir;
    write_file(dir / "a");
    fs::create_directory(dir / "sub");
    EXPECT_EQ(names_of(ks_core::list_folder_except_native(dir.path(), "vst")), (Names{"a", "sub"}));
    // The match is case-sensitive: "Native" lists everything, and only "native" gives nothing for
    // a folder that has entries.
    EXPECT_EQ(names_of(ks_core::list_folder_except_native(dir.path(), "Native")),
              (Names{"a", "sub"}));
    EXPECT_TRUE(ks_core::list_folder_except_native(dir.path(), "native").empty());
    EXPECT_TRUE(ks_core::list_folder_except_native(dir / "missing", "vst").empty());
}

}  // namespace
