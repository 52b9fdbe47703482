// The real program on a private X server and a private PulseAudio server,
// started as a person starts it (its own sound output, no null engine):
// with nothing to play its output closes its stream a few seconds after
// start, so the sound server mixes nothing of it; a track handed over by a
// second start opens the stream again and is heard on the sink, and once
// the track has ended the stream goes again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/fixture_cache.hpp"
#include "common/wait_until.hpp"
#include "common/xvfb.hpp"
#include "platform/process/spawn.hpp"
#include "program_fixture.hpp"
#include "program_sound.hpp"

namespace {

namespace fs = std::filesystem;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::PROGRAM;
using ks_test::program::Running;
using ProgramOutputRest = ks_test::program::ProgramWithSound;

TEST_F(ProgramOutputRest, WithNothingToPlayTheSoundServerMixesNoStreamOfTheProgram) {
    const fs::path song = ks_test::tone(f.dir, "Tone.wav", 3.0);
    const auto streams = [&] { return sound.server.playback_streams(); };

    Running app(x->display());
    ASSERT_TRUE(app.ok());
    // Started with an empty library: the output opens and, with nothing to
    // play, leaves the server.
    EXPECT_TRUE(ks_test::wait_until([&] { return streams() == 0u; }, PATIENCE))
        << streams().value_or(0) << " stream(s) left open with nothing to play\n"
        << f.log_text();

    // A second start hands a track over: the stream opens again and the
    // track is heard on the sink.
    const auto second =
        ks_platform::process::run(std::vector<std::string>{PROGRAM, song.string()}, PATIENCE);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, 0) << "handed over";
    const bool heard =
        ks_test::wait_until([&] { return ks_test::program::sounding(sound.recorder); }, PATIENCE);
    EXPECT_TRUE(heard) << "the track was not heard\n" << f.log_text() << sound.server.log();
    // It ends after three seconds: the output rests and leaves the server again.
    EXPECT_TRUE(ks_test::wait_until([&] { return streams() == 0u; }, PATIENCE))
        << "the stream stayed open after the track\n" << f.log_text();

    ASSERT_TRUE(app.close());
    // The closed stream is not left to the close's time limit at the end.
    EXPECT_EQ(f.log_text().find("did not close"), std::string::npos) << f.log_text();
    EXPECT_EQ(f.log_text().find("ERROR"), std::string::npos) << f.log_text();
}

}  // namespace
