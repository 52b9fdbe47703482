// The real program under a private X server with the last run's track,
// which has four stems in its stems folder: the stems switch above the
// lanes plays them, each stem gets its lane with its colour, label, M, S,
// fader and waveform; playing, the output meters move, and muting the four
// lanes silences the engine's mix of them. With the console open, it has a
// strip per stem after the DECK strip, and their M buttons silence the mix
// too. The screenshots are kept beside the test binary for a look.
//
// The Stems window, from its three ways in: Settings → Stem separation, a
// track's "Separate stems…" and the status bar's running job; first
// without the tools (it says how to set them up), then with a stand-in for
// the private Python that speaks the runner's protocol, set up with the
// window's own lines: one job runs to done, whose stems then play and whose
// folder the file manager shows, and one fails with its text.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/links.hpp"
#include "app/stems/tools.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "app/ui/dock/dock_layout.hpp"
#include "app/ui/field_helpers.hpp"
#include "app/ui/frame/frame.hpp"
#include "app/ui/player/view_layout.hpp"
#include "app/ui/status_bar.hpp"
#include "app/ui/stems_window/stems_window.hpp"
#include "common/dbus_session.hpp"
#include "common/fake_file_manager.hpp"
#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "core/settings/settings.hpp"
#include "core/settings/storage/storage.hpp"
#include "library/stems/stem_set.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "program_look.hpp"
#include "program_still.hpp"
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
    // A window tall enough for the player with its four lanes, the rows the
    // console leaves the playlist and the console at the height it is set to.
    ks_test::Xvfb x(1600, 1300);
    ASSERT_TRUE(x.ok()) << x.error();
    ks_test::EnvVar size("KS_DEV_SIZE", "1440x1200");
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

    // The console below the playlist's rows at its whole height (the
    // playlist's tab is underlined in the accent too, so the deck's band is
    // looked for from the console's top).
    const float area = static_cast<float>(shot.height) - kestruneplayer::ui::MAIN_BAR_HEIGHT;
    const float player = kestruneplayer::ui::frame::player_heights({}, static_cast<float>(shot.width) - 20.0f, area,
                                                                   MIXER, 148.0f + 30.0f)
                             .initial;
    const float console = kestruneplayer::ui::dock::mixer_start_height(MIXER, area - player);
    ASSERT_EQ(console, MIXER) << "the window leaves the console less than its height";
    const int console_top = static_cast<int>(area - console);

    // In the console, after the DECK strip, a strip per stem in the stems'
    // order, each with its stem's colour along its top.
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

// --- the Stems window ----------------------------------------------------------------

using Palette = kestruneplayer::ui::theme::Palette;

bool exact(const std::uint8_t* p, gui::Colour c) { return p[0] == c.r && p[1] == c.g && p[2] == c.b; }

// A pixel of text drawn in `c` on a grey ground: its hue is c's (thin
// glyphs never reach the colour itself).
bool tinted(const std::uint8_t* p, gui::Colour c) {
    const int r = p[0] - p[2];
    const int g = p[1] - p[2];
    const int cr = c.r - c.b;
    const int cg = c.g - c.b;
    return r > cr / 3 && g > cg / 3 && std::abs(r * cg - g * cr) < (cr * cg) / 2 + 1;
}

// The cards of the window: where a column just inside their left edge
// turns from the window's fill into their 1-point border, and back.
std::vector<std::pair<int, int>> window_cards(const Image& shot, const gui::Rect& win, const Palette& pal) {
    const int x = static_cast<int>(win.min.x) + 8 + 20;
    std::vector<std::pair<int, int>> cards;
    int top = -1;
    for (int y = static_cast<int>(win.min.y) + 24; y + 1 < static_cast<int>(win.max.y); ++y) {
        const bool line = exact(shot.pixel(x, y), pal.line);
        if (line && exact(shot.pixel(x, y - 1), pal.panel)) top = y;
        if (line && top >= 0 && y > top && exact(shot.pixel(x, y + 1), pal.panel)) {
            cards.emplace_back(top, y);
            top = -1;
        }
    }
    return cards;
}

// The rows of the jobs: the runs of at least 10 pixel rows of a job's bar
// (4 points wide at the card's inner left edge) in its state's colour.
std::vector<std::pair<int, int>> job_bars(const Image& shot, const gui::Rect& win, gui::Colour c) {
    const int x = static_cast<int>(win.min.x) + 8 + 14 + 2;
    std::vector<std::pair<int, int>> out;
    int start = -1;
    for (int y = static_cast<int>(win.min.y); y <= static_cast<int>(win.max.y); ++y) {
        const bool in = y < static_cast<int>(win.max.y) && exact(shot.pixel(x, y), c);
        if (in && start < 0) start = y;
        if (!in && start >= 0) {
            if (y - start >= 10) out.emplace_back(start, y);
            start = -1;
        }
    }
    return out;
}

// The buttons on a row: runs of at least 20 pixels of the buttons' fill
// along the row `y` (in their padding, above their text), left to right.
std::vector<std::pair<int, int>> buttons_at(const Image& shot, const gui::Rect& win, int y, const Palette& pal) {
    std::vector<std::pair<int, int>> out;
    int start = -1;
    for (int x = static_cast<int>(win.min.x) + 20; x <= static_cast<int>(win.max.x) - 8; ++x) {
        const bool in = x < static_cast<int>(win.max.x) - 8 && ks_test::program::near(shot.pixel(x, y), pal.panel_hi, 6);
        if (in && start < 0) start = x;
        if (!in && start >= 0) {
            if (x - start >= 20) out.emplace_back(start, x);
            start = -1;
        }
    }
    return out;
}

// The rows of text in [x0, x1) × [y0, y1) on the ground at `ground_x`,
// at least 5 pixel rows tall (a menu's rules are left out).
std::vector<std::pair<int, int>> text_rows(const Image& shot, int x0, int x1, int y0, int y1, int ground_x) {
    std::vector<std::pair<int, int>> out;
    for (const auto& band : ks_test::program::bands(shot, x0, x1, y0, y1, ground_x, 2))
        if (band.second - band.first >= 5) out.push_back(band);
    return out;
}

// A stand-in for the private Python: the runner's check, and a job that
// says what it does, is half done, waits for the test's "go" beside it,
// then writes four stems and is done; a track named Broken fails with the
// runner's own words for a graphics card out of memory.
void fake_private_python(const fs::path& tool) {
    const fs::path python = kestruneplayer::stems::python_path(tool);
    fs::create_directories(python.parent_path());
    ks_test::write_file(python, R"(#!/bin/sh
if [ "$2" = --check ]; then
  echo '{"event": "check", "torch": "2.5.1", "cuda": false, "device": "CPU", "midi": false, "lyrics": false}'
  echo '{"event": "done"}'
  exit 0
fi
while [ $# -gt 0 ]; do
  case "$1" in --input) input="$2"; shift ;; --out-base) out="$2"; shift ;; esac
  shift
done
echo '{"event": "stage", "text": "Loading the htdemucs_ft model"}'
case "$out" in
  *Broken*) echo 'Traceback (most recent call last):' >&2
            echo '{"event": "error", "text": "The graphics card ran out of memory. Close other GPU programs and try again."}'
            exit 1 ;;
esac
echo '{"event": "start", "runs": 1, "device": "cpu", "sources": ["vocals", "drums", "bass", "other"]}'
echo '{"event": "progress", "run": 1, "done": 1, "total": 2}'
n=0
while [ ! -e go ] && [ $n -lt 1200 ]; do sleep 0.1; n=$((n + 1)); done
echo '{"event": "stage", "text": "Writing the stems"}'
for s in Vocals Drums Bass Other; do
  cp "$input" "$out ($s).wav"
  printf '{"event": "file", "stem": "%s", "path": "%s"}\n' "$s" "$out ($s).wav"
done
echo '{"event": "progress", "run": 1, "done": 2, "total": 2}'
echo '{"event": "done"}'
)");
    fs::permissions(python, fs::perms::owner_all);
}

TEST(ProgramStems, TheStemsWindowFromItsThreeWaysInRunsAJobToDoneAndOneToFailed) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    ks_test::DbusSession bus;
    ASSERT_TRUE(bus.running());
    ks_test::FakeFileManager file_manager;
    fs::create_directories(f.data());
    const fs::path song = f.dir.path() / "music" / "Song.wav";
    const fs::path broken = f.dir.path() / "music" / "Broken.wav";
    for (const fs::path& p : {song, broken}) {
        auto made = ks_test::fixture_copy("sox -n -r 44100 -c 2 {out} synth 150 sine 330 vol 0.3", p);
        ASSERT_TRUE(made) << made.error();
    }
    ASSERT_TRUE(ks_test::program::last_run_with(f, {song, broken}));
    const fs::path tool = kestruneplayer::stems::tool_folder(f.app());

    ks_test::program::Running run(x.display());
    ASSERT_TRUE(run.ok());
    const int W = run.first.width;
    const int H = run.first.height;
    const auto pal = *ks_test::program::default_palette();
    const gui::Rect win = kestruneplayer::ui::stems_window::first_window_rect({0.0f, 0.0f}, {static_cast<float>(W),
                                                                                              static_cast<float>(H)});
    const std::string window = std::to_string(run.w);
    const auto save = [&](const Image& shot, const char* name) {
        ASSERT_TRUE(ks_platform::window::write_png(shot, ks_test::binary_dir() / name));
    };
    // The pointer rests where it hovers nothing of the window's.
    const auto rest = [&] { ASSERT_EQ(xdotool({"mousemove", "--window", window, "5", std::to_string(H / 2)}), 0); };
    const auto picture_until = [&](const char* name, const std::function<bool(const Image&)>& ok) {
        Image shot;
        const bool seen = ks_test::wait_until([&] { return !(shot = run.d.picture(run.w)).rgba.empty() && ok(shot); },
                                              PATIENCE);
        EXPECT_TRUE(ks_platform::window::write_png(shot, ks_test::binary_dir() / name));
        EXPECT_TRUE(seen) << "see " << name;
        return shot;
    };
    // The window is open: its title bar in the buttons' fill across its top.
    const auto window_open = [&](const Image& shot) {
        int n = 0;
        for (int px = static_cast<int>(win.min.x) + 60; px < static_cast<int>(win.max.x) - 40; ++px)
            n += exact(shot.pixel(px, static_cast<int>(win.min.y) + 4), pal.panel_hi);
        return n > 400;
    };
    // The tools card: tall while it says how to set them up, short once
    // they are there.
    const auto tools_card = [&](const Image& shot) -> std::optional<std::pair<int, int>> {
        const auto cards = window_cards(shot, win, pal);
        if (cards.size() < 2) return std::nullopt;
        return cards[0];
    };
    const auto close_window = [&] {
        ASSERT_EQ(xdotool({"mousemove", "--window", window, str(win.max.x - 14.0f), str(win.min.y + 10.0f), "click",
                           "1"}),
                  0);
        rest();
        (void)picture_until("program_stems_window_closed.png", [&](const Image& s) { return !window_open(s); });
    };

    // 1. Settings → Stem separation: "Set up in the Stems window…" closes
    // the settings and opens the window, which says how to set the tools
    // up; the runner is written there for the set-up's check.
    ASSERT_EQ(xdotool({"windowfocus", "--sync", window}), 0);
    ASSERT_EQ(xdotool({"key", "ctrl+comma"}), 0);
    const auto [sx, sy] = ks_test::program::section_row(kestruneplayer::ui::dialogs::SettingsSection::Stems, W, H);
    ASSERT_TRUE(ks_test::wait_until([&] { return exact(run.d.picture(run.w).pixel(sx, sy - 20), pal.panel); }, PATIENCE))
        << "no settings window";
    Image shot = ks_test::program::click_and_wait(run, sx, sy);
    save(shot, "program_stems_settings.png");
    const int controls = (W - 860) / 2 + 198 + 8 + 8 + 14 + 150 + 8;
    std::vector<int> tops;
    for (int y = 1; y < H; ++y)
        if (exact(shot.pixel(controls - 150, y), pal.line) && exact(shot.pixel(controls - 150, y - 1), pal.panel))
            tops.push_back(y);
    ASSERT_GE(tops.size(), 2u);
    const auto set_up = ks_test::program::lowest_fill(shot, controls, controls + 150, tops[0], tops[1], pal.panel_hi);
    ASSERT_TRUE(set_up) << "no button in the Demucs group";
    ASSERT_EQ(xdotool({"mousemove", "--window", window, std::to_string(controls + 40), std::to_string(*set_up), "click",
                       "1"}),
              0);
    rest();
    shot = picture_until("program_stems_window_missing.png", [&](const Image& s) {
        const auto card = tools_card(s);
        return window_open(s) && card && card->second - card->first > 300;
    });
    EXPECT_TRUE(fs::exists(tool / "runner.py"));
    close_window();

    // 2. "Separate stems…" in the row menu of both tracks selected: the
    // window opens with both jobs waiting for the tools.
    std::optional<int> underline;
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            const Image s = run.d.picture(run.w);
            for (int y = static_cast<int>(ks_test::program::player_panel_bottom(W, H)); y < H - 30; ++y)
                if (exact(s.pixel(20, y), pal.accent)) {
                    underline = y;
                    return true;
                }
            return false;
        },
        PATIENCE));
    const int row1 = *underline + 50;
    const int row2 = row1 + 30;
    ASSERT_EQ(xdotool({"mousemove", "--window", window, "200", std::to_string(row1), "click", "1", "sleep", "0.6",
                       "mousemove", "--window", window, "200", std::to_string(row2), "keydown", "shift", "click", "1",
                       "keyup", "shift", "sleep", "0.6", "click", "3"}),
              0);
    std::vector<std::pair<int, int>> lines;
    shot = picture_until("program_stems_row_menu.png", [&](const Image& s) {
        lines = text_rows(s, 215, 330, row2, std::min(H, row2 + 380), 212);
        return lines.size() >= 11;
    });
    ASSERT_GE(lines.size(), 11u);
    // Play, Cue, Share, Show, Remove, Copy, Cut, Paste, Rating, Intensity,
    // then "Separate stems…".
    ASSERT_EQ(xdotool({"mousemove", "--window", window, "240", std::to_string((lines[10].first + lines[10].second) / 2),
                       "click", "1"}),
              0);
    rest();
    shot = picture_until("program_stems_window_waiting.png", [&](const Image& s) {
        return window_open(s) && job_bars(s, win, pal.text_dim).size() == 2;
    });

    // 3. The tools set up with the window's lines (the private Python a
    // stand-in), then Check again: the first job runs, half done, with its
    // Stop; the second waits.
    fake_private_python(tool);
    const auto steps = kestruneplayer::ui::stems_window::set_up_steps(tool);
    ASSERT_EQ(ks_test::run_command(steps[0].line + " && " + steps[3].line).status, 0);
    const auto card = tools_card(shot);
    ASSERT_TRUE(card);
    // Check again, the one button of the card: the first row that crosses
    // one run of the buttons' fill (in its padding above the text).
    std::optional<std::pair<int, std::pair<int, int>>> check;
    for (int y = card->first + 2; y < card->second && !check; ++y)
        if (const auto runs = buttons_at(shot, win, y, pal); runs.size() == 1) check.emplace(y, runs[0]);
    ASSERT_TRUE(check) << "no Check again";
    ASSERT_EQ(xdotool({"mousemove", "--window", window,
                       std::to_string((check->second.first + check->second.second) / 2), std::to_string(check->first + 7),
                       "click", "1"}),
              0);
    rest();
    std::vector<std::pair<int, int>> running;
    shot = picture_until("program_stems_window_running.png", [&](const Image& s) {
        const auto c = tools_card(s);
        running = job_bars(s, win, pal.accent);
        return window_open(s) && c && c->second - c->first < 120 && running.size() == 1 &&
               job_bars(s, win, pal.text_dim).size() == 1;
    });
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(buttons_at(shot, win, running[0].first + 2, pal).size(), 1u) << "Stop";
    close_window();

    // 4. The status bar's item of the running job opens the window again.
    std::optional<std::pair<int, int>> item;
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            const Image s = run.d.picture(run.w);
            int lo = W, hi = -1;
            for (int y = H - 22; y < H - 4; ++y)
                for (int px = 0; px < W * 2 / 3; ++px)
                    if (tinted(s.pixel(px, y), pal.accent)) {
                        lo = std::min(lo, px);
                        hi = std::max(hi, px);
                    }
            if (hi < 0) return false;
            item.emplace(lo, hi);
            return true;
        },
        PATIENCE))
        << "no running job in the status bar";
    ASSERT_EQ(xdotool({"mousemove", "--window", window, std::to_string((item->first + item->second) / 2),
                       std::to_string(H - 13), "click", "1"}),
              0);
    rest();
    shot = picture_until("program_stems_window_from_status.png", [&](const Image& s) {
        return window_open(s) && job_bars(s, win, pal.accent).size() == 1;
    });

    // 5. The first job goes on to done, the second fails with the runner's
    // words.
    ks_test::write_file(tool / "go", "");
    std::vector<std::pair<int, int>> done;
    shot = picture_until("program_stems_window_done_failed.png", [&](const Image& s) {
        done = job_bars(s, win, pal.ok);
        return done.size() == 1 && job_bars(s, win, pal.danger).size() == 1 && job_bars(s, win, pal.accent).empty();
    });
    ASSERT_EQ(done.size(), 1u);
    const auto set = ks_library::stems::load_stem_set(f.app() / "Stems" / "Song");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->source, song);
    EXPECT_EQ(set->stems.size(), 4u);
    const auto done_buttons = buttons_at(shot, win, done[0].first + 2, pal);
    ASSERT_EQ(done_buttons.size(), 2u) << "Play stems and Show in the file manager";

    // 6. Play stems: the track plays as its four stems, each in its lane,
    // and the output meters move.
    const gui::Rect meters = *ks_test::program::player_view_in(W, H, 0.0f, 0.0f).meter_column;
    const int resting = inked(shot, meters, pal.panel);
    ASSERT_EQ(xdotool({"mousemove", "--window", window, std::to_string((done_buttons[0].first + done_buttons[0].second) / 2),
                       std::to_string(done[0].first + 8), "click", "1"}),
              0);
    rest();
    const layout::ViewLayout on = ks_test::program::player_view_in(W, H, 148.0f + 30.0f, 0.0f);
    ASSERT_TRUE(on.lanes);
    shot = picture_until("program_stems_window_played.png", [&](const Image& s) {
        for (int k = 0; k < 4; ++k)
            if (!same(s.pixel(static_cast<int>(on.lanes->min.x + 1.0f),
                              static_cast<int>(on.lanes->min.y + 30.0f + 36.0f * static_cast<float>(k) + 17.0f)),
                      kestruneplayer::stem_colour(NAMES[k])))
                return false;
        return inked(s, *on.meter_column, pal.panel) > resting + 300;
    });

    // 7. Show in the file manager: the file manager is asked to show the
    // first stem in its folder.
    ASSERT_EQ(xdotool({"mousemove", "--window", window, std::to_string((done_buttons[1].first + done_buttons[1].second) / 2),
                       std::to_string(done[0].first + 8), "click", "1"}),
              0);
    const auto calls = file_manager.calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::vector<std::string>{kestruneplayer::file_uri(f.app() / "Stems" / "Song" / "Song (Vocals).wav")});

    EXPECT_TRUE(run.close());
    const std::string log = f.log_text();
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

}  // namespace
