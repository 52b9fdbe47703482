// The real program under a private X server takes up the last run's track,
// which has an LRC file beside it, with the lyrics panel on: the panel at the window's right
// edge shows the lines with the sung one in the theme's accent colour. The
// screenshot is kept beside the test binary for a look.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/theme/palette.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "core/settings/storage/storage.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "program_look.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;

// Pixels of exactly `colour` in the columns from `x0` on.
int pixels_of(const ks_platform::window::Image& image, int x0, ks_platform::gui::Colour colour) {
    int n = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = std::max(x0, 0); x < image.width; ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            n += p[0] == colour.r && p[1] == colour.g && p[2] == colour.b;
        }
    return n;
}

TEST(ProgramLyrics, ThePlayingTracksLyricsShowInThePanelWithTheSungLineLit) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    fs::create_directories(f.data());
    ks_core::settings::Settings settings;
    settings.ui.lyrics_panel = true;
    settings.ui.lyrics_width = 420.0f;
    ASSERT_TRUE(ks_core::settings::save(settings, f.data() / "settings.toml"));

    const fs::path song = f.dir.path() / "music" / "Song.wav";
    const auto made =
        ks_test::fixture_copy("sox -n -r 44100 -c 2 {out} synth 90 sine 330 vol 0.05", song);
    ASSERT_TRUE(made) << made.error();
    std::string lrc = "[ti:Song]\n";
    const char* words[] = {"Morning comes over the water", "and the boats go out again",
                           "every light along the harbour", "one by one is going dim"};
    for (int i = 0; i < 30; ++i) {
        char time[16];
        std::snprintf(time, sizeof time, "[%02d:%02d.00]", (i * 3) / 60, (i * 3) % 60);
        lrc += std::string(time) + words[i % 4] + "\n";
    }
    std::ofstream(f.dir.path() / "music" / "Song.lrc") << lrc;
    // A cover beside it: the program makes its texture while it runs.
    ks_platform::window::Image cover{400, 400, std::vector<std::uint8_t>(400 * 400 * 4, 200)};
    ASSERT_TRUE(ks_platform::window::write_png(cover, f.dir.path() / "music" / "cover.png"));

    // The track in a playlist, and the session of the last run holding it
    // at 31.5 s: the program takes it up again at start.
    const auto seeded = ks_test::program::last_run_with(f, {song}, "31.500");
    ASSERT_TRUE(seeded) << seeded.error();

    ks_test::program::Running run(x.display());
    ASSERT_TRUE(run.ok());

    const auto pal = ks_test::program::palette_of(settings.ui.theme);
    ASSERT_TRUE(pal);
    const ks_platform::gui::Colour accent = pal->accent;
    // The sung line is drawn in the accent colour inside the lyrics panel.
    ks_platform::window::Image shot;
    const bool lit = ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            return !shot.rgba.empty() && pixels_of(shot, shot.width - 400, accent) > 40;
        },
        PATIENCE);
    ASSERT_TRUE(ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_lyrics.png"));
    EXPECT_TRUE(lit) << "no sung line in the panel; see program_lyrics.png";

    EXPECT_TRUE(run.close());
    EXPECT_EQ(f.log_text().find("ERROR"), std::string::npos) << f.log_text();
}

}  // namespace
