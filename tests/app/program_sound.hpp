#pragma once
// The real program heard through a sound server of the test's own: a
// private PulseAudio server whose null sink's monitor is recorded, and the
// program sent there instead of the null output.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>

#include "common/test_env.hpp"
#include "common/xvfb.hpp"
#include "engine/sound_server.hpp"
#include "program_fixture.hpp"

namespace ks_test::program {

struct PrivateSound {
    ks_test::EnvVar devices{"KS_DEV_NULL_ENGINE", nullptr};
    ks_test::PulseServer server;
    std::optional<ks_test::EnvVar> pulse;
    ks_test::MonitorRecorder recorder;

    // Starts the server in `dir` and the recording of its sink; what went
    // wrong, or nothing.
    std::string start(const std::filesystem::path& dir) {
        auto started = server.start(dir / "pulse", {});
        if (!started) return started.error();
        pulse.emplace("PULSE_SERVER", server.address().c_str());
        auto recording = recorder.start(server, dir / "monitor.raw");
        if (!recording) return recording.error();
        return {};
    }
};

// Whether the last tenth of a second the sink's monitor recorded is heard.
inline bool sounding(const ks_test::MonitorRecorder& recorder) {
    const auto tail = recorder.last(0, 4800);
    return std::any_of(tail.begin(), tail.end(), [](float v) { return std::abs(v) > 0.05f; });
}

// A test of the real program heard through a private sound server: an X
// server of 1440×900, the program's folder, the sound server started in it
// and its sink recorded. Skipped where PulseAudio is not installed.
class ProgramWithSound : public ::testing::Test {
  protected:
    void SetUp() override {
        ks_test::quiet_alsa();
        if (auto missing = ks_test::PulseServer::missing_programs()) GTEST_SKIP() << *missing;
        x.emplace(1440, 900);
        ASSERT_TRUE(x->ok()) << x->error();
        const std::string problem = sound.start(f.dir.path());
        ASSERT_TRUE(problem.empty()) << problem;
    }

    std::optional<ks_test::Xvfb> x;
    Folder f;
    PrivateSound sound;
};

}  // namespace ks_test::program
