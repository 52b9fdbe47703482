// The real program under a private X server with the last run's track,
// which has four stems in its stems folder: the stems switch above the
// lanes plays them, each stem gets its lane with its colour, label, M, S,
// fader and waveform; playing, the output meters move, and muting the four
// lanes silences the engine's mix of them. With the console open, it has a
// strip per stem after the DECK strip, and their M buttons silence the mix
// too. The screenshots are kept beside the test binary for a look.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/field_helpers.hpp"
#include "app/ui/frame/frame.hpp"
#include "app/ui/player/view_layout.hpp"
#include "app/ui/status_bar.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "core/settings/settings.hpp"
#include "core/settings/storage/storage.hpp"
#include "library/stems/stem_set.hpp"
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
using ks_test::program::inked;
using ks_test::program::PATIENCE;
using ks_test::program::xdotool;

std::string str(float v) { return std::to_string(static_cast<int>(std::lround(v))); }

bool same(const std::uint8_t* p, gui::Colour c) { return p[0] == c.r && p[1] == c.g && p[2] == c.b; }

const char* const NAMES[] = {"Vocals", "Drums", "Bass", "Other"};

// The last run's track with four stems of its own in its stems folder, long
// enough to play on through a slow run's waits.
void seed_song_with_stems(const Folder& f) {
    fs::create_directories(f.data());
    const fs::path song = f.dir.path() / "music" / "Song.wav";
    auto made = ks_test::fixture_copy("sox -n -r 44100 -c 2 {out} synth 150 sine 330 vol 0.3", song);
    ASSERT_TRUE(made) << made.error();
    const fs::path folder = f.app() / "Stems" / "Song";
    const char* tones[] = {"sine 440", "square 110", "sine 55", "pinknoise"};
    ks_library::stems::StemSet set{song, {}};
    for (int i = 0; i < 4; ++i) {
        const fs::path file = folder / (std::string("Song (") + NAMES[i] + ").wav");
        made = ks_test::fixture_copy(std::string("sox -n -r 44100 -c 2 {out} synth 150 ") + tones[i] + " vol 0.5",
                                     file);
        ASSERT_TRUE(made) << made.error();
        set.stems.push_back({NAMES[i], file});
    }
    ASSERT_TRUE(ks_library::stems::save_stem_set(folder, set));
    const auto seeded = ks_test::program::last_run_with(f, {song}, "5.000");
    ASSERT_TRUE(seeded) << seeded.error();
}

// The program with the seeded track, its stems switched on from the chip
// above the lanes once the scan found them, and its four lanes shown
// (`mixer`: the console's height below, 0 without it).
struct StemsOn {
    explicit StemsOn(ks_test::program::Running& r) : run(r) {}
    ks_test::program::Running& run;
    std::string window = std::to_string(run.w);
    std::optional<kestruneplayer::ui::theme::Palette> theme = ks_test::program::default_palette();
    layout::ViewLayout on;
    Image shot;

    int click(float cx, float cy) const {
        return xdotool({"mousemove", "--window", window, str(cx), str(cy), "sleep", "0.3", "mousedown", "1", "sleep",
                        "0.2", "mouseup", "1", "sleep", "0.3"});
    }
    float lane_y(int k) const { return on.lanes->min.y + 30.0f + 36.0f * static_cast<float>(k) + 17.0f; }
    float bar_x() const { return on.lanes->min.x + 1.0f; }

    void start(float mixer) {
        const auto facts = run.d.facts(run.w);
        ASSERT_TRUE(facts);
        ASSERT_TRUE(theme);
        const layout::ViewLayout off = ks_test::program::player_view_in(facts->width, facts->height, 34.0f, mixer);
        ASSERT_TRUE(off.lanes);
        const gui::Rect chip{{off.lanes->min.x, off.lanes->min.y + 3.0f},
                             {off.lanes->min.x + 64.0f, off.lanes->min.y + 25.0f}};
        ASSERT_TRUE(ks_test::wait_until(
            [&] {
                shot = run.d.picture(run.w);
                return !shot.rgba.empty() && inked(shot, chip, theme->panel) > 200;
            },
            PATIENCE))
            << "no stems switch";
        ASSERT_EQ(click(chip.center().x, chip.center().y), 0);

        // Four lanes, each with its stem's colour bar and, once measured, its waveform.
        on = ks_test::program::player_view_in(facts->width, facts->height, 148.0f + 30.0f, mixer);
        ASSERT_TRUE(on.lanes);
        const float top = on.lanes->min.y + 30.0f;
        const gui::Rect waves{{on.lanes->min.x + 326.0f, top}, {on.lanes->max.x, top + 142.0f}};
        const bool lanes = ks_test::wait_until(
            [&] {
                shot = run.d.picture(run.w);
                if (shot.rgba.empty()) return false;
                for (int k = 0; k < 4; ++k)
                    if (!same(shot.pixel(static_cast<int>(bar_x()), static_cast<int>(lane_y(k))),
                              kestruneplayer::stem_colour(NAMES[k])))
                        return false;
                return inked(shot, waves, theme->bg) > 20000;
            },
            PATIENCE);
        ASSERT_TRUE(ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_stems.png"));
        ASSERT_TRUE(lanes) << "no stem lanes with waveforms; see program_stems.png";
    }
};

TEST(ProgramStems, TheSwitchPlaysTheStemsInLanesAndMutingThemSilencesTheMix) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    ASSERT_NO_FATAL_FAILURE(seed_song_with_stems(f));
    ks_test::program::Running run(x.display());
    ASSERT_TRUE(run.ok());
    StemsOn stems{run};
    ASSERT_NO_FATAL_FAILURE(stems.start(0.0f));
    const auto& theme = stems.theme;
    const std::string& window = stems.window;
    const layout::ViewLayout& on = stems.on;
    Image& shot = stems.shot;
    const float bar_x = stems.bar_x();
    const auto lane_y = [&](int k) { return stems.lane_y(k); };
    const auto click = [&](float cx, float cy) { return stems.click(cx, cy); };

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

TEST(ProgramStems, TheConsoleHasAStripPerStemWhoseMuteSilencesIt) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    ASSERT_NO_FATAL_FAILURE(seed_song_with_stems(f));
    constexpr float MIXER = 420.0f;
    ks_core::settings::Settings settings;
    settings.inputs.panel = true;
    settings.inputs.panel_height = MIXER;
    ASSERT_TRUE(ks_core::settings::save(settings, f.data() / "settings.toml"));
    ks_test::program::Running run(x.display());
    ASSERT_TRUE(run.ok());
    StemsOn stems{run};
    ASSERT_NO_FATAL_FAILURE(stems.start(MIXER));
    Image& shot = stems.shot;
    const auto& theme = stems.theme;

    // In the console below, after the DECK strip, a strip per stem in the
    // stems' order, each with its stem's colour along its top.
    const int console_top = static_cast<int>(shot.height) - static_cast<int>(MIXER) - 60;
    const auto rgb = [](gui::Colour c) {
        return (static_cast<std::uint32_t>(c.r) << 16) | (static_cast<std::uint32_t>(c.g) << 8) | c.b;
    };
    // The cards lie 118 points apart from the deck's (accent) band on.
    std::vector<ks_test::program::Band> cards;
    const bool shown = ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            if (shot.rgba.empty()) return false;
            const auto deck = ks_test::program::band_of(shot, rgb(theme->accent), console_top);
            if (!deck) return false;
            cards.clear();
            for (int k = 0; k < 4; ++k) {
                const ks_test::program::Band b{deck->left + 118 * (k + 1), deck->right + 118 * (k + 1), deck->top};
                if (!ks_test::program::is(shot.pixel((b.left + b.right) / 2, b.top + 1),
                                          rgb(kestruneplayer::stem_colour(NAMES[k]))))
                    return false;
                cards.push_back(b);
            }
            return true;
        },
        PATIENCE);
    ASSERT_TRUE(ks_platform::window::write_png(shot, ks_test::binary_dir() / "console_stems.png"));
    ASSERT_TRUE(shown) << "no stem strips after the deck's in the console; see console_stems.png";
    // The deck strip's meter, at the right of its fader.
    const gui::Rect deck_meter{{static_cast<float>(cards[0].left - 118 + 80), static_cast<float>(cards[0].top + 60)},
                               {static_cast<float>(cards[0].left - 118 + 108), static_cast<float>(shot.height) - 90.0f}};
    const int deck_resting = inked(shot, deck_meter, theme->panel);

    // Playing, the player's meters move; the console's M of each stem
    // mutes it: its pill lights, its lane dims and the mix goes silent.
    ASSERT_TRUE(stems.on.meter_column);
    const gui::Rect meters = *stems.on.meter_column;
    const int resting = inked(shot, meters, theme->panel);
    ASSERT_EQ(xdotool({"windowfocus", "--sync", stems.window}), 0);
    ASSERT_EQ(xdotool({"key", "space"}), 0);
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            return !shot.rgba.empty() && inked(shot, meters, theme->panel) > resting + 300 &&
                   inked(shot, deck_meter, theme->panel) >= deck_resting + 20;
        },
        PATIENCE))
        << "the meters never moved";
    // Paused, the deck strip's meter falls back to rest (it falls frame by
    // frame, so frames must come until it has), and playing again lights it.
    ASSERT_EQ(xdotool({"key", "space"}), 0);
    const bool fell = ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            return !shot.rgba.empty() && inked(shot, deck_meter, theme->panel) < deck_resting + 20;
        },
        PATIENCE);
    ASSERT_TRUE(ks_platform::window::write_png(shot, ks_test::binary_dir() / "console_stems_paused.png"));
    ASSERT_TRUE(fell) << "the deck strip's meter stays lit after a pause; see console_stems_paused.png";
    ASSERT_EQ(xdotool({"key", "space"}), 0);
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            return !shot.rgba.empty() && inked(shot, deck_meter, theme->panel) >= deck_resting + 20;
        },
        PATIENCE))
        << "the deck strip's meter never moved again";
    // A card 112 wide from the band's left less 1: M is the left half of
    // its inner width, 61 to 81 below its top.
    const auto m_pill = [&](const ks_test::program::Band& b) {
        const float left = static_cast<float>(b.left - 1);
        const float top = static_cast<float>(b.top - 1);
        return gui::Rect{{left + 6.0f, top + 61.0f}, {left + 54.0f, top + 81.0f}};
    };
    for (const auto& card : cards) ASSERT_EQ(stems.click(m_pill(card).center().x, m_pill(card).center().y), 0);
    const bool silent = ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            if (shot.rgba.empty() || inked(shot, meters, theme->panel) >= resting + 100 ||
                inked(shot, deck_meter, theme->panel) >= deck_resting + 20)
                return false;
            for (int k = 0; k < 4; ++k)
                if (same(shot.pixel(static_cast<int>(stems.bar_x()), static_cast<int>(stems.lane_y(k))),
                         kestruneplayer::stem_colour(NAMES[k])))
                    return false;
            return true;
        },
        PATIENCE);
    ASSERT_TRUE(ks_platform::window::write_png(shot, ks_test::binary_dir() / "console_stems_muted.png"));
    EXPECT_TRUE(silent) << "the stems muted in the console still sound; see console_stems_muted.png";
    const auto lit = [&](gui::Rect r) {
        int n = 0;
        for (int y = static_cast<int>(r.min.y); y < static_cast<int>(r.max.y); ++y)
            for (int x = static_cast<int>(r.min.x); x < static_cast<int>(r.max.x); ++x)
                n += ks_test::program::near(shot.pixel(x, y), theme->danger, 40);
        return n;
    };
    for (const auto& card : cards) EXPECT_GT(lit(m_pill(card)), 300) << "an unlit M";

    EXPECT_TRUE(run.close());
    EXPECT_EQ(f.log_text().find("ERROR"), std::string::npos) << f.log_text();
}

}  // namespace
