// FFmpeg's libraries opened at run time: what a missing library or function
// gives, and the decoder's error when FFmpeg cannot be loaded.

#include "core/ffmpeg_library.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/decode.hpp"
#include "core/wav_file.hpp"
#include "common/test_env.hpp"

namespace {

using ks_core::ffmpeg::Wanted;

// The first entry of the library list. at() throws on an empty list, so a test that needs this
// name fails there instead of reading past the end.
std::string avutil() { return ks_core::ffmpeg::library_names().at(0); }

TEST(FfmpegLibrary, NamesTheSonamesOfTheHeadersItWasBuiltWith) {
    const auto names = ks_core::ffmpeg::library_names();
    // Stops the test here on any other count, because the lines below index the list unchecked.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_TRUE(names[0].starts_with("libavutil.so.")) << names[0];
    EXPECT_TRUE(names[1].starts_with("libavcodec.so.")) << names[1];
    EXPECT_TRUE(names[2].starts_with("libavformat.so.")) << names[2];
    // Something has to follow the last dot, or the version is empty. "libavutil.so." has 13
    // characters with its last dot at index 12, and 13 > 13 fails; two digits more make 15 > 13,
    // which passes.
    for (const auto& n : names) EXPECT_GT(n.size(), n.rfind('.') + 1) << n;
}

TEST(FfmpegLibrary, ResolvesWhatItIsAskedInOrder) {
    const std::vector<Wanted> wanted = {{avutil(), {"av_malloc", "av_free"}},
                                        {ks_core::ffmpeg::library_names().at(1), {"av_packet_alloc"}}};
    auto found = ks_core::ffmpeg::resolve(wanted);
    ASSERT_TRUE(found) << found.error();
    // The addresses come back as one flat list across libraries, in the order asked: two from the
    // first library and one from the second make three.
    ASSERT_EQ(found->size(), 3u);
    for (void* address : *found) EXPECT_NE(address, nullptr);
    // Two different functions must not share an address, which a lookup that repeats its first
    // result would give.
    EXPECT_NE((*found)[0], (*found)[1]);
}

TEST(FfmpegLibrary, AMissingLibraryOrFunctionIsAnErrorThatNamesIt) {
    struct Case {
        const char* what;
        std::vector<Wanted> wanted;
        // Strings that must each occur somewhere in the error text; the rest of the wording is
        // left open.
        std::vector<std::string> named;
    };
    // The last case asks for no function of its second library, so the failure must come from
    // opening the library itself, after the first one has resolved.
    const std::vector<Case> cases = {
        {"no such library", {{"libks-no-such-library.so.1", {"av_malloc"}}}, {"libks-no-such-library.so.1"}},
        {"no such function", {{avutil(), {"av_malloc", "ks_no_such_function"}}}, {avutil(), "ks_no_such_function"}},
        {"the second library missing",
         {{avutil(), {"av_malloc"}}, {"libks-missing-second.so.9", {}}},
         {"libks-missing-second.so.9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto found = ks_core::ffmpeg::resolve(c.wanted);
        ASSERT_FALSE(found);
        for (const auto& name : c.named) EXPECT_NE(found.error().find(name), std::string::npos) << found.error();
    }
}

TEST(FfmpegLibrary, LoadsEveryFunctionTheDecoderUses) {
    auto loaded = ks_core::ffmpeg::load();
    ASSERT_TRUE(loaded) << loaded.error();
    // A repeated load must succeed too, since callers may ask again after the first success.
    EXPECT_TRUE(ks_core::ffmpeg::load());
}

// In a process of its own, whose first load finds no libavcodec: opening a
// file fails through the decoder's usual error, and the process goes on.
TEST(FfmpegLibraryDeathTest, ADecoderWithoutFfmpegSaysSoInsteadOfCrashing) {
    // In this style the child starts the test program afresh and runs this test from its top, so
    // no FFmpeg loaded by an earlier test is carried into it. The setup below therefore runs in
    // the child as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ks_test::TempDir tmp;
    const auto wav = tmp / "tone.wav";
    {
        // 4410 stereo frames, a tenth of a second at 44100 Hz. The file is a valid one, so that a
        // failure to open it can be put down to FFmpeg.
        const std::vector<float> samples(2 * 4410, 0.25f);
        std::ofstream(wav, std::ios::binary) << ks_core::wav::float_stereo_bytes(samples, 44100);
    }
    // The child reports through its exit code which check failed: 1 the file opened, 2 the error
    // text lacks a part, 3 a second open succeeded, 4 a direct load succeeded. The changed names
    // have to be set before the first open, as that is what triggers the load.
    EXPECT_EXIT(
        {
            auto names = ks_core::ffmpeg::library_names();
            names[1] = "libks-no-avcodec.so.59";
            ks_core::ffmpeg::use_library_names_for_tests(names);
            auto opened = ks_core::decode::Decoder::open(wav);
            if (opened) std::_Exit(1);
            const std::string shown = opened.error().display();
            if (shown.find("FFmpeg could not be loaded") == std::string::npos ||
                shown.find("libks-no-avcodec.so.59") == std::string::npos)
                std::_Exit(2);
            // Again, and the load is not tried a second time.
            if (ks_core::decode::Decoder::open(wav)) std::_Exit(3);
            if (ks_core::ffmpeg::load()) std::_Exit(4);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
