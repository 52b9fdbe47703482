// The audio files of a machine's folder (two levels down, links to folders
// not entered) and the quoted texts of the phone remote's page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/machines/audio_folder.hpp"
#include "app/remote/quoted.hpp"

namespace fs = std::filesystem;

// Case is ignored and only the last extension counts, so "a.b.wav" is audio while "a.wav.txt" is
// not. A name that is nothing but an extension, such as ".wav", has no stem and is refused.
TEST(AudioFolder, FileNames) {
    const std::pair<const char*, bool> cases[] = {
        {"a.wav", true},      {"LOOP.WAV", true}, {"x.Aiff", true},
        {"x.aif", true},      {"b.flac", true},   {"c.mp3", true},
        {"d.m4a", true},      {"e.ogg", true},    {"f.wv", true},
        {"a.b.wav", true},    {".wav", false},    {"wav", false},
        {"a.wav.txt", false}, {"a.", false},      {"..", false},
        {"a.wma", false},     {"a.wavx", false},  {"a.0123456789abcdef", false},
    };
    for (const auto& [name, audio] : cases)
        EXPECT_EQ(kestruneplayer::machines::is_audio_file_name(name), audio) << name;
}

TEST(AudioFolder, TwoLevelsDownLinksNotEntered) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder; what an earlier run with the same id left there is cleared before the tree is built.
    const fs::path root =
        fs::temp_directory_path() / ("ks-audio-folder-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // Makes the parent folders first, because an ofstream creates the file but not a missing
    // folder.
    auto touch = [&](const fs::path& relative) {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << "x";
    };
    touch("top.wav");
    touch("notes.txt");
    touch(".wav");
    touch("one/LOOP.WAV");
    touch("one/two/deep.flac");
    touch("one/two/three/deep.mp3");
    touch("one/two/three/four/too-deep.mp3");
    touch("elsewhere/linked.ogg");
    // The folder link sits inside "one", so a walk that entered links would list linked.ogg a
    // second time, as "one/link/linked.ogg". The link to a file lies at the root and is met only
    // by the second walk.
    fs::create_directory_symlink(root / "elsewhere", root / "one" / "link");
    fs::create_symlink(root / "elsewhere" / "linked.ogg", root / "file-link.ogg");

    std::vector<fs::path> found;
    // Depth is counted from the folder given: from "one", "two/three" is two levels down and its
    // deep.mp3 is still found, while "two/three/four" is one level too far.
    ASSERT_TRUE(kestruneplayer::machines::collect_audio_files(root / "one", 0, found));
    std::vector<std::string> names;
    for (const auto& p : found) names.push_back(p.lexically_relative(root).string());
    // The order in which a directory is iterated is unspecified, so the names are sorted before
    // they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one/LOOP.WAV", "one/two/deep.flac", "one/two/three/deep.mp3"}));

    found.clear();
    // The same tree from one level higher: "one/two" is now the deepest folder read, so deep.mp3
    // in "three" drops out. The linked file is listed under the link's own name.
    ASSERT_TRUE(kestruneplayer::machines::collect_audio_files(root, 0, found));
    names.clear();
    for (const auto& p : found) names.push_back(p.lexically_relative(root).string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"elsewhere/linked.ogg", "file-link.ogg",
                                               "one/LOOP.WAV", "one/two/deep.flac", "top.wav"}));

    // Only the folder given can fail.
    found.clear();
    EXPECT_FALSE(kestruneplayer::machines::collect_audio_files(root / "missing", 0, found));
    EXPECT_FALSE(kestruneplayer::machines::collect_audio_files(root / "top.wav", 0, found));
    EXPECT_TRUE(found.empty());
    fs::remove_all(root);
}

TEST(QuotedText, Reading) {
    struct Case {
        std::string_view text;
        bool read;
        std::string_view quoted, rest;
    };
    const Case cases[] = {
        {R"("Play" rest)", true, "Play", " rest"},
        {R"(""after)", true, "", "after"},
        {R"("a\"b")", true, "a\\", "b\""},
        {R"("no end)", false, "", ""},
        {R"( "lead")", false, "", ""},
        {"", false, "", ""},
        {"\"", false, "", ""},
        {"\"é\"", true, "é", ""},
    };
    for (const Case& c : cases) {
        auto q = kestruneplayer::remote::read_quoted(c.text);
        // For a text that is refused only the refusal is checked; the empty strings in its row are
        // fillers.
        ASSERT_EQ(q.has_value(), c.read) << c.text;
        if (q) {
            EXPECT_EQ(q->text, c.quoted) << c.text;
            EXPECT_EQ(q->rest, c.rest) << c.text;
        }
    }
}
