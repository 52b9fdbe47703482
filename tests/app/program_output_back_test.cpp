// The real program on a private X server and a private PulseAudio server,
// playing a long track: the sound server is killed under it and started
// again with the same sink once the program has tried it three times. The
// program says the device stopped working, goes on silently, and plays on
// the new server by itself, heard on its sink, with no Apply and no restart.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/fixture_cache.hpp"
#include "common/test_paths.hpp"
#include "common/wait_until.hpp"
#include "common/xvfb.hpp"
#include "platform/process/spawn.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "program_sound.hpp"

namespace {

namespace fs = std::filesystem;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::PROGRAM;
using ks_test::program::Running;
using ks_test::program::sounding;
using ProgramOutputBack = ks_test::program::ProgramWithSound;

TEST_F(ProgramOutputBack, ASoundServerKilledAndStartedAgainIsPlayedOnByItself) {
    const fs::path song = ks_test::tone(f.dir, "Tone.wav", 120.0);

    Running app(x->display());
    ASSERT_TRUE(app.ok());
    const auto second =
        ks_platform::process::run(std::vector<std::string>{PROGRAM, song.string()}, PATIENCE);
    ASSERT_TRUE(second);
    ASSERT_TRUE(ks_test::wait_until([&] { return sounding(sound.recorder); }, PATIENCE))
        << "the track was not heard\n" << f.log_text();

    sound.server.stop(SIGKILL);
    EXPECT_TRUE(ks_test::wait_until(
        [&] { return f.log_text().find("could not open the audio output") != std::string::npos; },
        PATIENCE))
        << f.log_text();
    // The server stays away while the program tries it three times, each
    // wait longer than the one before (about seven seconds).
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            return f.log_text().find("the chosen output is still missing after 3 tries") !=
                   std::string::npos;
        },
        PATIENCE))
        << f.log_text();
    (void)ks_platform::window::write_png(app.d.picture(app.w),
                                         ks_test::binary_dir() / "program_output_away.png");

    auto restarted = sound.server.start(f.dir.path() / "pulse", {});
    ASSERT_TRUE(restarted) << restarted.error();
    ks_test::MonitorRecorder again;
    auto recording = again.start(sound.server, f.dir.path() / "monitor-again.raw");
    ASSERT_TRUE(recording) << recording.error();
    EXPECT_TRUE(ks_test::wait_until([&] { return sounding(again); }, PATIENCE))
        << "not heard on the server started again\n" << f.log_text() << sound.server.log();
    EXPECT_NE(f.log_text().find("back on the chosen output"), std::string::npos) << f.log_text();
    (void)ks_platform::window::write_png(app.d.picture(app.w),
                                         ks_test::binary_dir() / "program_output_back.png");
    ASSERT_TRUE(app.close());
}

}  // namespace
