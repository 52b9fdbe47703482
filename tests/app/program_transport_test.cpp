// The real program under a private X server at two window widths, with the
// last run's track back in the player (paused): the transport band holds
// CUE lit, the loop strip, the filter, the effects and the Master knob on
// one row in a wide window; one point too narrow for that, the loop strip
// goes onto a second row under a line across the band. A click on COMP, as
// a person would make it with xdotool, switches the compressor on. In the
// tempo column, the fader dragged to its end and a click on KL set the
// player's rate and key lock. The screenshots are kept beside the test
// binary for a look.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ui/frame/frame.hpp"
#include "app/ui/player/transport.hpp"
#include "app/ui/player/view_layout.hpp"
#include "app/ui/status_bar.hpp"
#include "app/ui/theme/palette.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "core/settings/settings.hpp"
#include "core/settings/storage/storage.hpp"
#include "platform/process/spawn.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "program_look.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
namespace layout = kestruneplayer::ui::player_layout;
using ks_platform::window::Image;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::exactly;
using ks_test::program::inked;
using ks_test::program::xdotool;

std::string str(float v) {
    return std::to_string(static_cast<int>(std::lround(v)));
}

// Pixels in `r` clearly brighter than `dim`: text drawn in `dim` has none.
int brighter(const Image& image, gui::Rect r, gui::Colour dim) {
    const int above = dim.r + dim.g + dim.b + 30;
    int n = 0;
    for (int y = static_cast<int>(r.min.y); y < static_cast<int>(r.max.y); ++y)
        for (int x = static_cast<int>(r.min.x); x < static_cast<int>(r.max.x); ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            n += p[0] + p[1] + p[2] > above;
        }
    return n;
}

struct Width {
    const char* size;
    const char* shot;
    bool second_row;
};

class ProgramTransport : public ::testing::TestWithParam<Width> {};

INSTANTIATE_TEST_SUITE_P(Widths, ProgramTransport,
                         ::testing::Values(Width{"1440x880", "program_transport_wide.png", false},
                                           // 1380 points for the band: below its 1390.
                                           Width{"1400x880", "program_transport_narrow.png",
                                                 true}));

TEST_P(ProgramTransport, TheBandAtItsWidthAndCompSwitchedOnByAClick) {
    const Width& param = GetParam();
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    ks_test::EnvVar size{"KS_DEV_SIZE", param.size};
    fs::create_directories(f.data());

    // The last run's track, back in the player when the program starts.
    const fs::path song = f.dir.path() / "music" / "Tone.wav";
    const auto made =
        ks_test::fixture_copy("sox -n -r 44100 -c 2 {out} synth 30 sine 440 vol 0.1", song);
    ASSERT_TRUE(made) << made.error();
    const auto seeded = ks_test::program::last_run_with(f, {song}, "0.000");
    ASSERT_TRUE(seeded) << seeded.error();

    ks_test::program::Running run(x.display());
    ASSERT_TRUE(run.ok());

    // Where the band lies: at the bottom of the player panel, inside its
    // margins of 10, as the frame and the view lay it out.
    const auto facts = run.d.facts(run.w);
    ASSERT_TRUE(facts);
    const layout::ViewLayout l = ks_test::program::player_view_in(facts->width, facts->height);
    const gui::Rect band = l.transport;
    EXPECT_EQ(band.height(), param.second_row ? 134.0f : 64.0f);
    const auto places = kestruneplayer::ui::transport_layout(ks_core::settings::Blocks{}, band);
    ASSERT_TRUE(places.loop_strip && places.effects);
    EXPECT_EQ(places.loop_strip_second_row, param.second_row);

    const auto theme = ks_test::program::default_palette();
    ASSERT_TRUE(theme);
    const auto& pal = *theme;

    // CUE is lit (a track, paused): the accent fills it.
    const gui::Rect cue = gui::Rect::from_min_size(band.min, {46.0f, 36.0f}).shrink(4.0f);
    Image shot;
    const bool lit = ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            return !shot.rgba.empty() && exactly(shot, cue, pal.accent) > 200;
        },
        PATIENCE);
    ASSERT_TRUE(ks_platform::window::write_png(shot, ks_test::binary_dir() / param.shot));
    ASSERT_TRUE(lit) << "CUE is not lit; see " << param.shot;

    // The loop strip's chips where the layout puts them; on the second row
    // a line across the whole band above it.
    const gui::Rect strip = gui::Rect::from_min_size(*places.loop_strip, {570.0f, 60.0f});
    EXPECT_GT(inked(shot, strip, pal.bg), 2000) << param.shot;
    const gui::Rect line{{band.min.x + 20.0f, band.min.y + 67.0f},
                         {band.max.x - 20.0f, band.min.y + 68.0f}};
    if (param.second_row)
        EXPECT_GT(exactly(shot, line, pal.line), static_cast<int>(0.9f * line.width()));
    else
        EXPECT_LT(exactly(shot, line, pal.line), static_cast<int>(0.2f * line.width()));

    // COMP, clicked, lights up.
    const gui::Rect comp{{places.effects->x + 56.0f, places.effects->y + 2.0f},
                         {places.effects->x + 108.0f, places.effects->y + 30.0f}};
    EXPECT_LT(exactly(shot, comp.shrink(4.0f), pal.accent), 50);
    const std::string window = std::to_string(run.w);
    ASSERT_EQ(xdotool({"mousemove", "--window", window, str(comp.center().x), str(comp.center().y),
                       "sleep", "0.3", "click", "1"}),
              0);
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            return !shot.rgba.empty() && exactly(shot, comp.shrink(4.0f), pal.accent) > 300;
        },
        PATIENCE))
        << "COMP did not light up";

    EXPECT_TRUE(run.close());
    EXPECT_EQ(f.log_text().find("ERROR"), std::string::npos) << f.log_text();
    // The compressor's switch was saved with the settings.
    const auto saved = ks_core::settings::load(f.data() / "settings.toml");
    EXPECT_TRUE(saved.settings.dynamics.comp_on);
}

}  // namespace

// The tempo fader dragged to its end, as a person would with xdotool, makes
// the player's rate +8 % (the readout under the fader, which shows the rate
// last sent to the engine, turns from dim to bright), and a click on KL
// lights it; both are kept in the saved settings.
TEST(ProgramTempo, TheFaderSetsThePlayersRateAndKlLights) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    const fs::path song = f.dir.path() / "music" / "Tone.wav";
    const auto made =
        ks_test::fixture_copy("sox -n -r 44100 -c 2 {out} synth 30 sine 440 vol 0.1", song);
    ASSERT_TRUE(made) << made.error();
    const auto seeded = ks_test::program::last_run_with(f, {song}, "0.000");
    ASSERT_TRUE(seeded) << seeded.error();

    ks_test::program::Running run(x.display());
    ASSERT_TRUE(run.ok());

    // The tempo column as the frame and the view lay it out.
    const auto facts = run.d.facts(run.w);
    ASSERT_TRUE(facts);
    const layout::ViewLayout l = ks_test::program::player_view_in(facts->width, facts->height);
    ASSERT_TRUE(l.tempo_column);
    const gui::Rect column = *l.tempo_column;
    const float b = column.max.y;
    const gui::Rect fader{{column.min.x, column.min.y + 51.0f}, {column.max.x, b - 90.0f}};
    const gui::Rect readout =
        gui::Rect::from_center_size({column.center().x, b - 78.0f}, {column.width(), 12.0f});
    const gui::Rect kl{{column.min.x, b - 44.0f}, {column.max.x, b - 24.0f}};

    const auto theme = ks_test::program::default_palette();
    ASSERT_TRUE(theme);
    const auto& pal = *theme;

    // At the track's own tempo the readout is dim.
    Image shot = run.d.picture(run.w);
    ASSERT_FALSE(shot.rgba.empty());
    EXPECT_EQ(brighter(shot, readout, pal.text_dim), 0);
    EXPECT_LT(exactly(shot, kl.shrink(4.0f), pal.accent), 50);

    // The cap sits in the middle; dragged down past the end it gives the
    // range's top, +8 %.
    const std::string window = std::to_string(run.w);
    const float cx = fader.center().x;
    const float cy = fader.center().y;
    ASSERT_EQ(xdotool({"mousemove", "--window", window, str(cx), str(cy), "sleep", "0.3",
                       "mousedown", "1", "sleep", "0.3", "mousemove", "--window", window, str(cx),
                       str(cy + 40.0f), "sleep", "0.3", "mousemove", "--window", window, str(cx),
                       str(fader.max.y + 60.0f), "sleep", "0.3", "mouseup", "1"}),
              0);
    const bool fast = ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            return !shot.rgba.empty() && brighter(shot, readout, pal.text_dim) >= 5;
        },
        PATIENCE);
    ASSERT_TRUE(ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_tempo.png"));
    ASSERT_TRUE(fast) << "the readout stayed dim; see program_tempo.png";

    ASSERT_EQ(xdotool({"mousemove", "--window", window, str(kl.center().x), str(kl.center().y),
                       "sleep", "0.3", "click", "1"}),
              0);
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            return !shot.rgba.empty() && exactly(shot, kl.shrink(4.0f), pal.accent) > 200;
        },
        PATIENCE))
        << "KL did not light up";

    EXPECT_TRUE(run.close());
    EXPECT_EQ(f.log_text().find("ERROR"), std::string::npos) << f.log_text();
    const auto saved = ks_core::settings::load(f.data() / "settings.toml");
    EXPECT_EQ(saved.settings.playback.tempo, 8.0f);
    EXPECT_TRUE(saved.settings.playback.keylock);
    EXPECT_FALSE(saved.settings.playback.sync);
}
