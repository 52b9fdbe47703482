// The real program under a private X server shows the now-playing panel at
// the top of the player: "Nothing playing" with the wave mark when it has no
// track; the track's title and details with the wave mark when the track
// has no cover; and, after Ctrl+→ moves on to a track with a cover beside
// it, that cover in the picture box. The screenshots are kept beside the
// test binary for a look.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "core/settings/storage/storage.hpp"
#include "platform/process/spawn.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "program_look.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
using ks_platform::gui::Colour;
using ks_platform::window::Image;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::xdotool;

// The picture box lies in the window's top-left corner (the player panel's
// margin, then 52 points); the title and details run right of it.
constexpr int CORNER = 110;

kestruneplayer::ui::theme::Palette midnight() {
    return ks_test::program::default_palette().value();
}

// Pixels of exactly `colour` in the rectangle [x0, x1) × [y0, y1).
int pixels_of(const Image& image, int x0, int y0, int x1, int y1, Colour colour) {
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, image.height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, image.width); ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            n += p[0] == colour.r && p[1] == colour.g && p[2] == colour.b;
        }
    return n;
}

// Pixels in the text column next to the box that stand out from the
// panel's ground.
// Pixels within a small distance of `colour` in the rectangle.
int pixels_near(const Image& image, int x0, int y0, int x1, int y1, Colour colour) {
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, image.height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, image.width); ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            n += std::abs(p[0] - colour.r) + std::abs(p[1] - colour.g) + std::abs(p[2] - colour.b) <
                 24;
        }
    return n;
}

int text_ink(const Image& image, Colour ground) {
    int n = 0;
    for (int y = 0; y < std::min(CORNER, image.height); ++y)
        for (int x = 70; x < std::min(420, image.width); ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            n += std::abs(p[0] - ground.r) + std::abs(p[1] - ground.g) + std::abs(p[2] - ground.b) >
                 60;
        }
    return n;
}

void save(const Image& shot, const char* name) {
    ASSERT_TRUE(ks_platform::window::write_png(shot, ks_test::binary_dir() / name));
}

TEST(ProgramNowPlaying, WithoutATrackThePanelSaysNothingIsPlaying) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    ks_test::program::Running run(x.display());
    ASSERT_TRUE(run.ok());
    const auto& pal = midnight();
    Image shot;
    const bool shown = ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            return pixels_of(shot, 0, 0, CORNER, CORNER, pal.panel_hi) > 1500 &&
                   pixels_near(shot, 0, 0, CORNER, CORNER,
                               kestruneplayer::ui::theme::muted_text(pal)) > 20 &&
                   text_ink(shot, pal.bg) > 300;
        },
        PATIENCE);
    save(shot, "program_now_playing_empty.png");
    EXPECT_TRUE(shown) << "see program_now_playing_empty.png";
    EXPECT_TRUE(run.close());
}

TEST(ProgramNowPlaying, ATrackShowsItsTitleAndTheNextOneItsCover) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    fs::create_directories(f.data());
    const fs::path plain = f.dir.path() / "music" / "a" / "Quiet Shore.wav";
    const fs::path covered = f.dir.path() / "music" / "b" / "Harbour Lights.wav";
    for (const fs::path& song : {plain, covered}) {
        const auto made =
            ks_test::fixture_copy("sox -n -r 44100 -c 2 {out} synth 60 sine 330 vol 0.05", song);
        ASSERT_TRUE(made) << made.error();
    }
    const Colour orange{230, 120, 40, 255};
    Image cover{300, 300, {}};
    for (int i = 0; i < 300 * 300; ++i)
        cover.rgba.insert(cover.rgba.end(), {orange.r, orange.g, orange.b, 255});
    ASSERT_TRUE(ks_platform::window::write_png(cover, covered.parent_path() / "cover.png"));

    // Both tracks in a playlist, the first current in the last run's session.
    const auto seeded = ks_test::program::last_run_with(f, {plain, covered}, "12.000");
    ASSERT_TRUE(seeded) << seeded.error();

    ks_test::program::Running run(x.display());
    ASSERT_TRUE(run.ok());
    const auto& pal = midnight();
    Image shot;
    // The wave mark on the panel colour, the title and the readouts.
    const bool track_shown = ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            return pixels_of(shot, 0, 0, CORNER, CORNER, pal.panel_hi) > 1500 &&
                   text_ink(shot, pal.bg) > 600 &&
                   pixels_of(shot, 0, 0, CORNER, CORNER, orange) == 0;
        },
        PATIENCE);
    save(shot, "program_now_playing_track.png");
    EXPECT_TRUE(track_shown) << "see program_now_playing_track.png";

    // Ctrl+→: the next track, whose cover fills the box.
    ASSERT_EQ(xdotool({"windowfocus", "--sync", std::to_string(run.w)}), 0);
    ASSERT_EQ(xdotool({"key", "ctrl+Right"}), 0);
    const bool cover_shown = ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            return pixels_of(shot, 0, 0, CORNER, CORNER, orange) > 2000;
        },
        PATIENCE);
    save(shot, "program_now_playing_cover.png");
    EXPECT_TRUE(cover_shown) << "see program_now_playing_cover.png";

    EXPECT_TRUE(run.close());
    EXPECT_EQ(f.log_text().find("ERROR"), std::string::npos) << f.log_text();
}

}  // namespace
