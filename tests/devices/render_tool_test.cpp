// ks-device-render: each device over a WAV file and back, read with the
// program's own decoder, and the command's refusals.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "common/decoded_file.hpp"
#include "common/test_paths.hpp"

namespace {

namespace fs = std::filesystem;
using ks_test::run_command;
using ks_test::sh_quote;

// A 32-bit float stereo WAV file.
void write_wav(const fs::path& path, const std::vector<float>& interleaved, uint32_t rate) {
    std::string b;
    // Appends the low n bytes of v, least significant first, as RIFF fields are little-endian:
    // put(3, 2) gives 03 00.
    const auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
    };
    const auto data = static_cast<uint32_t>(interleaved.size() * 4);
    b += "RIFF";
    // The RIFF size counts what follows it: 4 bytes for "WAVE", 24 for the fmt chunk with its
    // header and 8 for the data chunk's header make 36, then the samples.
    put(36 + data, 4);
    b += "WAVEfmt ";
    // In order: 16 bytes of chunk, format 3 (IEEE float), 2 channels, frames per second, bytes per
    // second (352800 at 44.1 kHz), 8 bytes per frame, 32 bits per sample.
    put(16, 4), put(3, 2), put(2, 2), put(rate, 4), put(rate * 8, 4), put(8, 2), put(32, 2);
    b += "data";
    put(data, 4);
    for (float v : interleaved) put(std::bit_cast<uint32_t>(v), 4);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the tool is run on it.
    std::ofstream(path, std::ios::binary) << b;
}

std::vector<float> read_audio(const fs::path& path, uint32_t* rate = nullptr) {
    auto file = ks_test::decode_whole_file(path);
    if (rate) *rate = file.rate;
    // The explicit move is needed because a member of a local is not moved by return on its own.
    return std::move(file.samples);
}

// gtest builds a new fixture for each test, so SetUp writes in.wav afresh and input_ holds exactly
// the floats in it. Both are interleaved: channel c of frame n is at 2 * n + c. The channels
// differ in pitch and level, so swapped channels would show.
class DeviceRender : public testing::Test {
  protected:
    void SetUp() override {
        // Two seconds of a 440 Hz sine (left) and a 660 Hz one (right) at 44.1 kHz.
        for (int i = 0; i < 2 * 44100; ++i) {
            input_.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * i / 44100.0)));
            input_.push_back(static_cast<float>(0.4 * std::sin(2 * M_PI * 660.0 * i / 44100.0)));
        }
        write_wav(in(), input_, 44100);
    }
    fs::path in() const { return dir_.path() / "in.wav"; }
    fs::path out() const { return dir_.path() / "out.wav"; }
    // Args go into the shell line as they are, so callers quote the paths themselves.
    ks_test::CommandResult render(const std::string& args) const {
        return run_command(sh_quote(KS_DEVICE_RENDER_TOOL) + " " + args);
    }
    ks_test::TempDir dir_{"ks-device-render"};
    std::vector<float> input_;
};

// A delay of 15.5 samples falls between two input samples; the expected value is the mean of those
// 15 and 16 frames back, times the -6 dB gain of about 0.501.
TEST_F(DeviceRender, DistortionAtMixZeroIsTheInputDelayed15AndAHalfSamplesAtMinus6Db) {
    const auto r =
        render("distortion " + sh_quote(in()) + " " + sh_quote(out()) + " --param Mix=0");
    ASSERT_EQ(r.status, 0) << r.output;
    uint32_t rate = 0;
    const auto y = read_audio(out(), &rate);
    EXPECT_EQ(rate, 44100u);
    ASSERT_EQ(y.size(), input_.size());
    const float gain = std::pow(10.0f, -6.0f / 20.0f);
    double worst = 0;
    // Starting one second in leaves out the start and keeps n - 16 from wrapping below zero. Frame
    // 44100 is compared with the mean of frames 44085 and 44084.
    for (std::size_t n = 44100; n < y.size() / 2; ++n)
        for (std::size_t c = 0; c < 2; ++c) {
            const float expected =
                gain * 0.5f * (input_[2 * (n - 15) + c] + input_[2 * (n - 16) + c]);
            worst = std::max(worst, static_cast<double>(std::fabs(y[2 * n + c] - expected)));
        }
    EXPECT_LT(worst, 1e-6);
}

TEST_F(DeviceRender, EveryDeviceTakesItsParametersByNameValueOrChoice) {
    struct Row {
        const char* kind;
        const char* params;
        bool changes;  // the output differs from the input
    };
    // A row with no parameters must give back the input bit for bit. The first row also shows that
    // a kind is accepted with its "kestrune:" prefix.
    const Row rows[] = {
        {"kestrune:distortion", "--param Type=Fuzz --param Oversampling=4× --param Drive=30", true},
        {"gate", "--param Mode=Rate --param Rate=1/16", true},
        {"repeat", "--param Repeat=On --param Grid=1/4", true},
        {"repeat", "", false},
        {"voice", "--param Voice=Telephone --param Amount=0.8", true},
        {"voice", "", false},
    };
    for (const Row& row : rows) {
        const std::string args = std::string(row.kind) + " " + row.params;
        const auto r = render(std::string(row.kind) + " " + sh_quote(in()) + " " + sh_quote(out()) +
                              " " + row.params);
        ASSERT_EQ(r.status, 0) << args << ": " << r.output;
        const auto y = read_audio(out());
        ASSERT_EQ(y.size(), input_.size()) << args;
        double diff = 0;
        bool finite = true;
        // After the repeat's 4 ms fade-in at the start.
        for (std::size_t i = 2 * 400; i < y.size(); ++i) {
            // Checked apart from diff because std::max(diff, NaN) returns diff, so a NaN would
            // leave no trace there.
            finite = finite && std::isfinite(y[i]);
            diff = std::max(diff, static_cast<double>(std::fabs(y[i] - input_[i])));
        }
        EXPECT_TRUE(finite) << args;
        if (row.changes)
            EXPECT_GT(diff, 0.05) << args;
        else
            EXPECT_EQ(diff, 0.0) << args;
    }
}

TEST_F(DeviceRender, TheRepeatHoldsTheSecondBeatOnTheToolsOwnClock) {
    const auto r = render("repeat " + sh_quote(in()) + " " + sh_quote(out()) +
                          " --param Repeat=On --param Grid=1/4");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto y = read_audio(out());
    // 120 BPM at 44.1 kHz: a beat is 22050 frames. Beat 0 is captured from
    // the first frame and repeats from frame 22050.
    for (std::size_t n = 22050 + 300; n < 44100 - 96; n += 17)
        EXPECT_EQ(y[2 * n], input_[2 * (n - 22050)]) << n;
    // The second repeat, read on the right channel this time: frame 44196 must equal frame 96 of
    // the captured beat. The 96-frame margins keep clear of the joins between repeats.
    for (std::size_t n = 44100 + 96; n < 66150 - 96; n += 17)
        EXPECT_EQ(y[2 * n + 1], input_[2 * (n - 44100) + 1]) << n;
}

// A file that declares a rate of a few hertz: every filter's corner lies
// past half the rate, and every device still writes what it was given,
// bounded (the distortion wrote 1e38).
TEST_F(DeviceRender, EveryDeviceAtARateOfAFewHertzWritesBoundedSamples) {
    std::vector<float> slow;
    for (int i = 0; i < 2000; ++i) {
        slow.push_back(static_cast<float>(0.25 * std::sin(0.7 * i)));
        slow.push_back(static_cast<float>(0.25 * std::cos(0.3 * i)));
    }
    for (const uint32_t rate : {1u, 2u, 3u, 30u}) {
        // Replaces the in.wav from SetUp, so from here the output is compared with slow and not
        // with input_.
        write_wav(in(), slow, rate);
        for (const char* kind : {"distortion", "gate", "repeat", "voice"}) {
            const auto r = render(std::string(kind) + " " + sh_quote(in()) + " " + sh_quote(out()));
            ASSERT_EQ(r.status, 0) << kind << " at " << rate << " Hz: " << r.output;
            const auto y = read_audio(out());
            ASSERT_EQ(y.size(), slow.size()) << kind << " at " << rate << " Hz";
            float peak = 0.0f;
            // One NaN or infinity sets the peak to infinity, and std::max keeps it there for the
            // remaining samples, so the check below fails.
            for (const float v : y) peak = std::isfinite(v) ? std::max(peak, std::fabs(v)) : INFINITY;
            EXPECT_LT(peak, 4.0f) << kind << " at " << rate << " Hz";
        }
    }
}

TEST_F(DeviceRender, RefusesWhatItCannotDo) {
    struct Row {
        std::string args;
        int status;
        const char* says;
    };
    const std::string files = sh_quote(in()) + " " + sh_quote(out());
    // Status 2 stands for a mistake in the arguments, 1 for a file that can't be read or written.
    // The text in says need only occur somewhere in the output.
    const Row rows[] = {
        {"reverb " + files, 2, "\"reverb\" is not a device"},
        {"gate " + files + " --param Nope=1", 2, "has no parameter \"Nope\""},
        {"gate " + files + " --param Depth=3", 2, "Depth takes a value from 0 to 1"},
        {"gate " + files + " --param Rate=1/5", 2, "Rate is \"1/2\", \"1/4\", "},
        {"gate " + files + " --param Mode=Loud", 2, "Mode is \"Pattern\", \"Rate\" or \"Threshold\", not \"Loud\""},
        {"gate " + files + " --param", 2, "missing a value after --param"},
        {"gate " + files + " Depth=1", 2, "\"Depth=1\" is one argument too many"},
        {"gate " + files + " --Depth=1", 2, "unknown option \"--Depth=1\""},
        {"gate " + sh_quote(in()), 2, "KIND, IN and OUT are needed"},
        {"gate " + sh_quote(dir_.path() / "missing.wav") + " " + sh_quote(out()), 1, "can't read"},
        {"gate " + sh_quote(in()) + " " + sh_quote(dir_.path() / "no" / "such" / "out.wav"), 1,
         "can't write"},
    };
    for (const Row& row : rows) {
        const auto r = render(row.args);
        EXPECT_EQ(r.status, row.status) << row.args << ": " << r.output;
        EXPECT_NE(r.output.find(row.says), std::string::npos) << row.args << ": " << r.output;
    }
    // Checked once after all the rows, which works because nothing in this test writes out.wav
    // beforehand: a single row that wrote it would fail here.
    EXPECT_FALSE(fs::exists(out())) << "nothing is written on a refusal";
}

// Needs no fixture, as the flag is given alone, without KIND, IN and OUT.
TEST(DeviceRenderHelp, HelpPrintsTheUsageAndSucceeds) {
    for (const char* flag : {"--help", "-h"}) {
        const auto r = run_command(sh_quote(KS_DEVICE_RENDER_TOOL) + " " + flag);
        EXPECT_EQ(r.status, 0) << flag << ": " << r.output;
        EXPECT_NE(r.output.find("usage: ks-device-render"), std::string::npos) << r.output;
    }
}

}  // namespace
