// The real program under a private X server with the Equalizer window open
// from the start (KS_DEV_OPEN=eq): the curve editor over the live spectrum
// of a playing sweep, the spectrum line moving from one picture to the next,
// and a band point dragged with the pointer, which the saved settings keep.
// The pictures are kept beside the test binary for a look.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ui/eq/eq_plot.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "core/settings/storage/storage.hpp"
#include "platform/process/spawn.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
using ks_platform::window::Image;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::xdotool;

struct Spot {
    int count = 0;
    double x = 0.0;
    double y = 0.0;
};

// The pixels of exactly `c` within the box, and their centre.
Spot find(const Image& image, ks_platform::gui::Colour c, int x0, int y0, int x1, int y1) {
    Spot s;
    for (int y = std::max(y0, 0); y < std::min(y1, image.height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, image.width); ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            if (p[0] == c.r && p[1] == c.g && p[2] == c.b) {
                ++s.count;
                s.x += x;
                s.y += y;
            }
        }
    if (s.count > 0) s.x /= s.count, s.y /= s.count;
    return s;
}

// Pixels that differ between two pictures within the box.
int changed(const Image& a, const Image& b, int x0, int y0, int x1, int y1) {
    if (a.width != b.width || a.height != b.height) return 0;
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, a.height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, a.width); ++x) {
            const std::uint8_t* p = a.pixel(x, y);
            const std::uint8_t* q = b.pixel(x, y);
            n += p[0] != q[0] || p[1] != q[1] || p[2] != q[2];
        }
    return n;
}

void save(const Image& shot, const char* name) {
    ASSERT_TRUE(ks_platform::window::write_png(shot, ks_test::binary_dir() / name));
}

}  // namespace

TEST(ProgramEq, TheEqualizerShowsTheLiveSpectrumAndAPointFollowsADrag) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    ks_test::EnvVar open{"KS_DEV_OPEN", "eq"};
    fs::create_directories(f.data());

    // A rising sweep, last run's track, taken up again at start.
    const fs::path song = f.dir.path() / "music" / "Sweep.wav";
    const auto made =
        ks_test::fixture_copy("sox -n -r 44100 -c 2 {out} synth 120 sine 60-12000 vol 0.7", song);
    ASSERT_TRUE(made) << made.error();
    const auto seeded = ks_test::program::last_run_with(f, {song});
    ASSERT_TRUE(seeded) << seeded.error();

    ks_test::program::Running run(x.display());
    ASSERT_TRUE(run.ok());
    const std::string w = std::to_string(run.w);

    // The window sits at (120, 140); its plot's band points are drawn in
    // their own colours. Band 5 (a bell at 2.5 kHz, 0 dB) is found by its
    // colour, above the band chips (whose numbers have the colours too).
    constexpr int X0 = 110, Y0 = 130, X1 = 1060, Y1 = 460;
    const ks_platform::gui::Colour band5 = kestruneplayer::ui::eq::band_colour(4);
    Image quiet;
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            quiet = run.d.picture(run.w);
            return find(quiet, band5, X0, Y0, X1, Y1).count > 100;
        },
        PATIENCE))
        << "no equalizer window";
    save(quiet, "program_eq_quiet.png");
    const Spot point = find(quiet, band5, X0, Y0, X1, Y1);

    // Play: the spectrum line rises from the plot's floor and follows the
    // sweep from picture to picture.
    // A press that comes while the restored track is still being opened on
    // a busy machine plays nothing: press again, as a person would.
    Image playing;
    bool moving = false;
    for (int press = 0; press < 4 && !moving; ++press) {
        ASSERT_EQ(xdotool({"windowfocus", "--sync", w}), 0);
        ASSERT_EQ(xdotool({"key", "space"}), 0);
        moving = ks_test::wait_until(
            [&] {
                playing = run.d.picture(run.w);
                return changed(quiet, playing, X0, Y0, X1, Y1) > 400;
            },
            PATIENCE / 4);
    }
    EXPECT_TRUE(moving);
    save(playing, "program_eq_playing_1.png");
    Image later;
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            later = run.d.picture(run.w);
            return changed(playing, later, X0, Y0, X1, Y1) > 400;
        },
        PATIENCE));
    save(later, "program_eq_playing_2.png");

    // Drag band 5's point 60 pixels up: it follows, and the gain is kept.
    const int px = static_cast<int>(std::lround(point.x));
    const int py = static_cast<int>(std::lround(point.y));
    ASSERT_EQ(xdotool({"mousemove", "--window", w, std::to_string(px), std::to_string(py)}), 0);
    ASSERT_EQ(xdotool({"mousedown", "1"}), 0);
    ASSERT_EQ(xdotool({"mousemove", "--window", w, std::to_string(px), std::to_string(py - 30)}),
              0);
    ASSERT_EQ(xdotool({"mousemove", "--window", w, std::to_string(px), std::to_string(py - 60)}),
              0);
    Image dragged;
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            dragged = run.d.picture(run.w);
            return find(dragged, band5, px - 12, py - 72, px + 12, py - 48).count > 100;
        },
        PATIENCE));
    ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
    save(dragged, "program_eq_dragged.png");

    EXPECT_TRUE(run.close());
    ASSERT_TRUE(fs::exists(f.data() / "settings.toml")) << "no settings saved";
    const ks_core::settings::LoadResult saved = ks_core::settings::load(f.data() / "settings.toml");
    EXPECT_TRUE(saved.settings.eq.on);
    // 60 pixels of the plot's 115 per 18 dB.
    EXPECT_NEAR(saved.settings.eq.bands[4].gain_db, 60.0f * 18.0f / 115.0f, 0.3f);
    EXPECT_EQ(f.log_text().find("ERROR"), std::string::npos) << f.log_text();
}
