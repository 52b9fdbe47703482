// The real program under a private X server with the last run's track,
// which has four stems in its stems folder: the stems switch above the
// lanes plays them, each stem gets its lane with its colour, label, M, S,
// fader and waveform; playing, the output meters move, and muting the four
// lanes silences the engine's mix of them. The screenshots are kept beside
// the test binary for a look.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ui/field_helpers.hpp"
#include "app/ui/frame/frame.hpp"
#include "app/ui/player/view_layout.hpp"
#include "app/ui/status_bar.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "library/stems/stem_set.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "program_look.hpp"
#include "wait_until.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
namespace layout = kestruneplayer::ui::player_layout;
using ks_platform::window::Image;
using ks_test::program::Folder;
using ks_test::program::inked;
using ks_test::program::PATIENCE;
using ks_test::program::xdotool;

std::string str(float v) { return std::to_string(static_cast<int>(std::lround(v))); }

bool same(const std::uint8_t* p, gui::Colour c) { return p[0] == c.r && p[1] == c.g && p[2] == c.b; }

TEST(ProgramStems, TheSwitchPlaysTheStemsInLanesAndMutingThemSilencesTheMix) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    fs::create_directories(f.data());
    const fs::path song = f.dir.path() / "music" / "Song.wav";
    auto made = ks_test::fixture_copy("sox -n -r 44100 -c 2 {out} synth 60 sine 330 vol 0.3", song);
    ASSERT_TRUE(made) << made.error();
    const fs::path folder = f.app() / "Stems" / "Song";
    const char* names[] = {"Vocals", "Drums", "Bass", "Other"};
    const char* tones[] = {"sine 440", "square 110", "sine 55", "pinknoise"};
    ks_library::stems::StemSet set{song, {}};
    for (int i = 0; i < 4; ++i) {
        const fs::path file = folder / (std::string("Song (") + names[i] + ").wav");
        made = ks_test::fixture_copy(std::string("sox -n -r 44100 -c 2 {out} synth 60 ") + tones[i] + " vol 0.5", file);
        ASSERT_TRUE(made) << made.error();
        set.stems.push_back({names[i], file});
    }
    ASSERT_TRUE(ks_library::stems::save_stem_set(folder, set));
    const auto seeded = ks_test::program::last_run_with(f, {song}, "5.000");
    ASSERT_TRUE(seeded) << seeded.error();

    ks_test::program::Running run(x.display());
    ASSERT_TRUE(run.ok());
    const auto facts = run.d.facts(run.w);
    ASSERT_TRUE(facts);
    const auto theme = ks_test::program::default_palette();
    ASSERT_TRUE(theme);
    const std::string window = std::to_string(run.w);
    auto click = [&](float cx, float cy) {
        return xdotool({"mousemove", "--window", window, str(cx), str(cy), "sleep", "0.3", "mousedown", "1", "sleep",
                        "0.2", "mouseup", "1", "sleep", "0.3"});
    };

    // The scan finds the stems: the switch shows above the lanes.
    const layout::ViewLayout off = ks_test::program::player_view_in(facts->width, facts->height, 34.0f);
    ASSERT_TRUE(off.lanes);
    const gui::Rect chip{{off.lanes->min.x, off.lanes->min.y + 3.0f}, {off.lanes->min.x + 64.0f, off.lanes->min.y + 25.0f}};
    Image shot;
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            return !shot.rgba.empty() && inked(shot, chip, theme->panel) > 200;
        },
        PATIENCE))
        << "no stems switch";
    ASSERT_EQ(click(chip.center().x, chip.center().y), 0);

    // Four lanes, each with its stem's colour bar and, once measured, its waveform.
    const layout::ViewLayout on = ks_test::program::player_view_in(facts->width, facts->height, 148.0f + 30.0f);
    ASSERT_TRUE(on.lanes);
    const float top = on.lanes->min.y + 30.0f;
    auto lane_y = [&](int k) { return top + 36.0f * static_cast<float>(k) + 17.0f; };
    const float bar_x = on.lanes->min.x + 1.0f;
    const gui::Rect waves{{on.lanes->min.x + 326.0f, top}, {on.lanes->max.x, top + 142.0f}};
    const bool lanes = ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            if (shot.rgba.empty()) return false;
            for (int k = 0; k < 4; ++k)
                if (!same(shot.pixel(static_cast<int>(bar_x), static_cast<int>(lane_y(k))),
                          kestruneplayer::stem_colour(names[k])))
                    return false;
            return inked(shot, waves, theme->bg) > 20000;
        },
        PATIENCE);
    ASSERT_TRUE(ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_stems.png"));
    ASSERT_TRUE(lanes) << "no stem lanes with waveforms; see program_stems.png";

    // Playing, the meters move; muting all four stems silences them.
    ASSERT_TRUE(on.meter_column);
    const gui::Rect meters = *on.meter_column;
    const int resting = inked(shot, meters, theme->panel);
    ASSERT_EQ(xdotool({"windowfocus", "--sync", window}), 0);
    ASSERT_EQ(xdotool({"key", "space"}), 0);
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            return !shot.rgba.empty() && inked(shot, meters, theme->panel) > resting + 300;
        },
        PATIENCE))
        << "the meters never moved";
    for (int k = 0; k < 4; ++k) ASSERT_EQ(click(on.lanes->min.x + 188.0f, lane_y(k)), 0);
    const bool silent = ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            return !shot.rgba.empty() && inked(shot, meters, theme->panel) < resting + 100 &&
                   !same(shot.pixel(static_cast<int>(bar_x), static_cast<int>(lane_y(0))),
                         kestruneplayer::stem_colour("Vocals"));
        },
        PATIENCE);
    ASSERT_TRUE(ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_stems_muted.png"));
    EXPECT_TRUE(silent) << "the muted stems still sound; see program_stems_muted.png";

    EXPECT_TRUE(run.close());
    EXPECT_EQ(f.log_text().find("ERROR"), std::string::npos) << f.log_text();
}

}  // namespace
