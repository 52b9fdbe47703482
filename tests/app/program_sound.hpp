#pragma once
// The real program heard through a sound server of the test's own: a
// private PulseAudio server whose null sink's monitor is recorded, and the
// program sent there instead of the null output.

#include <filesystem>
#include <optional>
#include <string>

#include "common/test_env.hpp"
#include "engine/sound_server.hpp"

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

}  // namespace ks_test::program
