// The real program under a private X server, driven with xdotool as a
// person would: the DJ mode switched on from the View menu, two tracks of
// the playlist loaded onto decks 1 and 2 (one from its row menu, one
// dragged), deck 1's tempo doubled and halved back from its beat-grid
// menu, deck 1 played, SYNC on deck 2 and deck 2 played, the crossfader
// moved and a 4-beat loop set on deck 1. The DJ side's state
// lines in the log (at debug level) confirm each step. Screenshots with two
// and four decks at 1440 × 880 and at the least size of 960 × 600 are kept
// beside the test binary for a look.

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/ui/dj/view_rules.hpp"
#include "app/ui/frame/frame.hpp"
#include "app/ui/status_bar.hpp"
#include "app/ui/theme/palette.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "core/settings/settings.hpp"
#include "core/settings/storage/storage.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "program_look.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
namespace view = kestruneplayer::ui::dj;
using ks_platform::window::Image;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::menu_boxes;
using ks_test::program::xdotool;

std::string str(float v) { return std::to_string(static_cast<int>(std::lround(v))); }

// The DJ view in a window of `width` × `height`: the "dj" panel at the top,
// its margins of 8.
struct DjLook {
    float width = 0.0f;
    float height = 0.0f;
    std::uint8_t decks = 2;

    float panel() const {
        return kestruneplayer::ui::frame::dj_heights(true, height - kestruneplayer::ui::MAIN_BAR_HEIGHT, 0.0f)
            .initial;
    }
    view::DjViewLayout layout() const {
        return view::dj_view_layout({{8.0f, 8.0f}, {width - 8.0f, panel() - 8.0f}}, decks, true, true);
    }
    gui::Rect panel_of(std::size_t d) const {
        for (const auto& [index, rect] : layout().deck_panels)
            if (index == d) return rect;
        return {};
    }
    view::DeckLayout deck(std::size_t d) const { return view::deck_layout(panel_of(d), false); }
};

gui::Pos2 in_row(gui::Rect row, float a, float b) { return {row.min.x + (a + b) / 2.0f, row.center().y}; }

struct DjProgram {
    ks_test::Xvfb& x;
    Folder& f;
    ks_test::program::Running run;
    std::string window;

    DjProgram(ks_test::Xvfb& xvfb, Folder& folder) : x(xvfb), f(folder), run(xvfb.display()) {
        window = std::to_string(run.w);
    }
    void move(gui::Pos2 p) {
        ASSERT_EQ(xdotool({"mousemove", "--window", window, str(p.x), str(p.y), "sleep", "0.2"}), 0);
    }
    void click(gui::Pos2 p, const char* button = "1") {
        move(p);
        ASSERT_EQ(xdotool({"mousedown", button, "sleep", "0.15", "mouseup", button, "sleep", "0.2"}), 0);
    }
    // A press at `from`, the pointer carried to `to` in steps and let go
    // there once a picture satisfies `arrived` (the target shows what is
    // dragged over it), or at once without one.
    void drag(gui::Pos2 from, gui::Pos2 to, const std::function<bool(const Image&)>& arrived = {}) {
        move(from);
        ASSERT_EQ(xdotool({"mousedown", "1", "sleep", "0.2"}), 0);
        for (int step = 1; step <= 8; ++step) {
            const gui::Pos2 p = from + (to - from) * (static_cast<float>(step) / 8.0f);
            ASSERT_EQ(xdotool({"mousemove", "--window", window, str(p.x), str(p.y), "sleep", "0.1"}), 0);
        }
        if (arrived) {
            ASSERT_TRUE(shows(arrived)) << "the drag is not seen over its target";
        }
        ASSERT_EQ(xdotool({"sleep", "0.2", "mouseup", "1", "sleep", "0.2"}), 0);
    }
    Image picture() { return run.d.picture(run.w); }
    // Waits for a picture that satisfies `seen`. A popup is drawn, and so
    // takes the pointer, only from the frame after the one that opened it:
    // a click into it has to wait until it shows, or on a slow frame the
    // click lands beside it and closes it.
    bool shows(const std::function<bool(const Image&)>& seen) {
        return ks_test::wait_until(
            [&] {
                const Image shot = picture();
                return !shot.rgba.empty() && seen(shot);
            },
            PATIENCE);
    }
    void keep(const Image& image, const std::string& name) {
        (void)ks_platform::window::write_png(image, ks_test::binary_dir() / name);
    }
    // The newest state line of the DJ side.
    std::string state() {
        const std::string log = f.log_text();
        static const std::regex line(R"(kestruneplayer::dj: (deck [^\n]*|crossfader[^\n]*))");
        std::string last;
        for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) last = (*it)[1];
        return last;
    }
    // Every state line so far, for a failure's message.
    std::string history() {
        const std::string log = f.log_text();
        static const std::regex line(R"(kestruneplayer::dj: (deck [^\n]*|crossfader[^\n]*))");
        std::string all;
        for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
            all += std::string((*it)[1]) + "\n";
        return all;
    }
    bool state_matches(const std::string& pattern) {
        const std::regex wanted(pattern);
        return ks_test::wait_until([&] { return std::regex_search(state(), wanted); }, PATIENCE);
    }
};

// The lines of text of the popup menu opened at `at` in `image`, top to
// bottom: the menu is the run of `fill` pixels just inside its left edge
// through the pointer's row (or just above it), its lines the bands of ink
// right of that.
std::vector<std::pair<int, int>> popup_lines(const Image& image, gui::Pos2 at, gui::Colour fill) {
    const int x = static_cast<int>(at.x) + 4;
    const auto inside = [&](int y) {
        return y >= 0 && y < image.height && ks_test::program::near(image.pixel(x, y), fill, 0);
    };
    int y = static_cast<int>(at.y) + 3;
    if (!inside(y)) y = static_cast<int>(at.y) - 3;
    if (!inside(y)) return {};
    int top = y;
    int bottom = y;
    while (inside(top - 1)) --top;
    while (inside(bottom + 1)) ++bottom;
    return ks_test::program::bands(image, x + 4, x + 150, top, bottom + 1, x, 3);
}

TEST(ProgramDj, TwoDecksLoadedFromThePlaylistPlaySyncedThroughTheCrossfaderAndLoop) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    ks_test::EnvVar log{"KS_LOG", "info,kestruneplayer::dj=debug"};
    // Two minutes of kicks at 120 BPM, and one at 126.
    const fs::path a = f.dir.path() / "music" / "Kicks 120.wav";
    const fs::path b = f.dir.path() / "music" / "Kicks 126.wav";
    auto made = ks_test::fixture_copy(
        "sox -n -r 44100 -c 2 {out} synth 0.5 sine 90:45 fade q 0.002 0.5 0.45 vol 0.8 repeat 239", a);
    ASSERT_TRUE(made) << made.error();
    made = ks_test::fixture_copy(
        "sox -n -r 44100 -c 2 {out} synth 0.47619 sine 70:40 fade q 0.002 0.47619 0.43 vol 0.8 repeat 251", b);
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(ks_test::program::last_run_with(f, {a, b}));
    // Two decks shown.
    ks_core::settings::Settings settings;
    settings.dj.decks = 2;
    ASSERT_TRUE(ks_core::settings::save(settings, f.data() / "settings.toml"));

    DjProgram p(x, f);
    ASSERT_TRUE(p.run.ok());
    const auto facts = p.run.d.facts(p.run.w);
    ASSERT_TRUE(facts);
    const float width = static_cast<float>(facts->width);
    const float height = static_cast<float>(facts->height);
    const auto theme = ks_test::program::default_palette();
    ASSERT_TRUE(theme);
    const auto& pal = *theme;
    ASSERT_EQ(xdotool({"windowfocus", "--sync", p.window}), 0);

    // The View menu opens above its button near the bar's right end (left
    // of the About, Settings and Radio buttons); "DJ" is the second of its
    // checkboxes from the bottom (then "DJ view" and "Full screen").
    const gui::Pos2 view_button{width - 200.0f, height - kestruneplayer::ui::MAIN_BAR_HEIGHT / 2.0f};
    p.click(view_button);
    std::vector<gui::Pos2> boxes;
    Image menu;
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            menu = p.picture();
            if (menu.rgba.empty()) return false;
            boxes = menu_boxes(menu, static_cast<int>(width) - 600, static_cast<int>(width) - 60,
                               static_cast<int>(height) - 30);
            return !boxes.empty();
        },
        PATIENCE))
        << "no View menu with its checkboxes";
    p.keep(menu, "program_dj_view_menu.png");
    p.click(boxes[boxes.size() - 2]);
    ASSERT_TRUE(ks_test::wait_until(
        [&] { return ks_core::settings::load(f.data() / "settings.toml").settings.dj.on; }, PATIENCE))
        << "the DJ mode is not on; see program_dj_view_menu.png";
    p.click(view_button);  // closes the menu
    ASSERT_TRUE(p.shows([&](const Image& shot) {
        return menu_boxes(shot, static_cast<int>(width) - 600, static_cast<int>(width) - 60,
                          static_cast<int>(height) - 30)
            .empty();
    })) << "the View menu stays open";

    const DjLook look{width, height, 2};
    // The playlist under the DJ panel: its active tab's accent line, the
    // first row 50 points below it, the next 30 further.
    std::optional<int> underline;
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            const Image shot = p.picture();
            if (shot.rgba.empty()) return false;
            for (int y = static_cast<int>(look.panel()); y < static_cast<int>(height) - 30; ++y) {
                const std::uint8_t* px = shot.pixel(20, y);
                if (px[0] == pal.accent.r && px[1] == pal.accent.g && px[2] == pal.accent.b) {
                    underline = y;
                    return true;
                }
            }
            return false;
        },
        PATIENCE));
    const gui::Pos2 row1{300.0f, static_cast<float>(*underline) + 50.0f};
    const gui::Pos2 row2{300.0f, row1.y + 30.0f};

    // Track 1 onto deck 1 from its row menu, once the menu is there:
    // "Load into deck 1" is its first line. The menu opens at the pointer
    // or, when it does not fit below it, higher up: its lines are found in
    // the picture.
    std::vector<std::pair<int, int>> lines;
    p.click(row1, "3");
    ASSERT_TRUE(p.shows([&](const Image& shot) {
        lines = popup_lines(shot, row1, pal.panel);
        return lines.size() >= 3;
    })) << "no row menu";
    p.click({row1.x + 40.0f, (lines[0].first + lines[0].second) / 2.0f});
    ASSERT_TRUE(p.state_matches("deck 1: paused")) << p.history();

    // Track 2 dragged onto deck 2, let go once the deck's outline lights.
    const gui::Rect deck2 = look.panel_of(1);
    p.drag(row2, look.deck(1).inner.center(), [&](const Image& shot) {
        const gui::Rect top{{deck2.center().x - 40.0f, deck2.min.y - 1.0f},
                            {deck2.center().x + 40.0f, deck2.min.y + 3.0f}};
        return ks_test::program::exactly(shot, top, pal.accent) > 100;
    });
    ASSERT_TRUE(p.state_matches("deck 1: paused[^;]*; deck 2: paused")) << p.history();

    // Both tracks' tempos once the background analysis has them.
    ASSERT_TRUE(p.state_matches(R"(deck 1: paused, 120 BPM; deck 2: paused, \d+ BPM)")) << p.history();

    // Deck 1's beat-grid menu, from its GRID button at the key row's right
    // end (72 to 24 points from it): it opens under the button, and the
    // line above its first rule holds Halve and Double side by side. Double doubles the
    // tempo, Halve halves it back; the menu stays open for the second.
    const gui::Rect key_row = look.deck(0).key_row;
    const gui::Pos2 grid_button{key_row.max.x - 48.0f, key_row.center().y};
    const gui::Pos2 menu_at{key_row.max.x - 72.0f, key_row.max.y + 20.0f};
    // The words of that line: runs of ink with gaps of more than 4 pixels
    // between them, up to the menu's right edge.
    std::vector<std::pair<int, int>> words;
    int words_y = 0;
    const auto halve_double = [&](const Image& shot) {
        // The lines down to the menu's first rule, which is under them.
        const auto menu_lines = popup_lines(shot, menu_at, pal.panel);
        if (menu_lines.size() < 4) return false;
        const auto [top, bottom] = menu_lines.back();
        words_y = (top + bottom) / 2;
        words.clear();
        const int x0 = static_cast<int>(menu_at.x) + 6;
        // The menu's right edge: where the fill above the line ends.
        int x1 = x0;
        while (x1 < shot.width && ks_test::program::near(shot.pixel(x1, top - 2), pal.panel, 0)) ++x1;
        int gap = 99;
        for (int x = x0; x < x1; ++x) {
            bool ink = false;
            for (int y = top; y <= bottom && !ink; ++y)
                ink = !ks_test::program::near(shot.pixel(x, y), pal.panel, 60);
            if (ink) {
                if (gap > 4) words.emplace_back(x, x);
                words.back().second = x;
                gap = 0;
            } else {
                ++gap;
            }
        }
        return words.size() == 2;
    };
    // Waits for the menu with its two words and keeps the picture as `name`;
    // false when it does not come, the lines and words found said.
    const auto menu_kept = [&](const std::string& name) {
        Image shot;
        const bool shown = p.shows([&](const Image& s) {
            shot = s;
            return halve_double(s);
        });
        p.keep(shot, name);
        if (shown) return true;
        std::string seen;
        for (const auto& [a, b] : popup_lines(shot, menu_at, pal.panel)) seen += fmt::format(" {}-{}", a, b);
        for (const auto& [a, b] : words) seen += fmt::format(" w{}-{}", a, b);
        ADD_FAILURE() << "no beat-grid menu with Halve and Double at " << menu_at.x << "," << menu_at.y << ":"
                      << seen << "; see " << name;
        return false;
    };
    p.click(grid_button);
    ASSERT_TRUE(menu_kept("program_dj_grid_menu.png"));
    p.click({(words[1].first + words[1].second) / 2.0f, static_cast<float>(words_y)});
    ASSERT_TRUE(p.state_matches(R"(deck 1: paused, 240 BPM)")) << "Double; see program_dj_grid_menu.png\n"
                                                                << p.history();
    // The pointer off the line (a line under it is lit), on the caption.
    p.move(menu_at);
    ASSERT_TRUE(menu_kept("program_dj_grid_menu_doubled.png")) << "the menu closed after Double";
    p.click({(words[0].first + words[0].second) / 2.0f, static_cast<float>(words_y)});
    ASSERT_TRUE(p.state_matches(R"(deck 1: paused, 120 BPM)")) << "Halve\n" << p.history();
    // A click on the button closes the menu. The pointer then goes off the
    // button, whose hover text would lie over the place looked at.
    p.click(grid_button);
    p.move({width / 2.0f, height - 60.0f});
    {
        Image shot;
        const bool closed = p.shows([&](const Image& s) {
            shot = s;
            return popup_lines(s, menu_at, pal.panel).empty();
        });
        if (!closed) p.keep(shot, "program_dj_grid_menu_closed.png");
        ASSERT_TRUE(closed) << "the beat-grid menu stays open; see program_dj_grid_menu_closed.png";
    }

    // Deck 1 plays; SYNC on deck 2, then it plays too, at deck 1's tempo.
    p.click(in_row(look.deck(0).transport, 44, 82));
    ASSERT_TRUE(p.state_matches("deck 1: playing[^;]*; deck 2: paused")) << p.history();
    p.click(in_row(look.deck(1).transport, 86, 130));
    ASSERT_TRUE(p.state_matches("deck 2: paused, sync")) << p.history();
    p.click(in_row(look.deck(1).transport, 44, 82));
    ASSERT_TRUE(p.state_matches("deck 1: playing[^;]*; deck 2: playing, sync, 120 BPM")) << p.history();

    // The crossfader over to B.
    const gui::Rect xf = *look.layout().crossfader;
    const float track_left = xf.min.x + 20.0f;
    const float track_right = xf.max.x - 20.0f;
    p.drag({(track_left + track_right) / 2.0f, xf.center().y}, {track_right - 4.0f, xf.center().y});
    ASSERT_TRUE(p.state_matches(R"(crossfader (0\.9\d|1\.00))")) << p.history();

    // A 4-beat loop on deck 1: two seconds at 120 BPM.
    const view::TransportShows shows = view::transport_shows(look.deck(0).transport.width());
    ASSERT_TRUE(shows.loops);
    p.click(in_row(look.deck(0).transport, shows.u + 26.0f, shows.u + 60.0f));
    ASSERT_TRUE(p.state_matches(R"(deck 1: playing[^;]*, loop [0-9.]+-[0-9.]+ s)")) << p.history();
    {
        const std::string now = p.state();
        std::smatch loop;
        ASSERT_TRUE(std::regex_search(now, loop, std::regex(R"(loop ([0-9.]+)-([0-9.]+) s)")));
        EXPECT_NEAR(std::stod(loop[2]) - std::stod(loop[1]), 2.0, 0.02) << now;
    }

    // The look, once a frame of this size and deck count is drawn (the
    // mixer's outline where the layout puts it), with the waveforms in both
    // lanes right of the playhead. The pointer rests on the playlist.
    const auto look_at = [&](const DjLook& l, const std::string& name) {
        p.move({l.width / 2.0f, l.height - 60.0f});
        Image shot;
        const gui::Rect mixer = l.layout().mixer;
        const bool drawn = ks_test::wait_until(
            [&] {
                shot = p.picture();
                if (shot.rgba.empty() || shot.width != static_cast<int>(l.width)) return false;
                const gui::Rect edge{{mixer.min.x, mixer.min.y + 10.0f}, {mixer.min.x + 1.0f, mixer.max.y - 10.0f}};
                if (ks_test::program::exactly(shot, edge, pal.line) < edge.height() * 0.8f) return false;
                for (const std::size_t d : {0u, 1u}) {
                    const auto lane = l.deck(d).lane;
                    if (!lane) continue;
                    const gui::Rect ahead{{lane->center().x + 10.0f, lane->min.y + 4.0f},
                                          {lane->max.x - 10.0f, lane->max.y - 4.0f}};
                    if (ks_test::program::inked(shot, ahead, pal.bg) < 200) return false;
                }
                return true;
            },
            PATIENCE);
        p.keep(shot, name);
        EXPECT_TRUE(drawn) << "see " << name;
    };
    // The deck count from the DECKS popup: its buttons 1 to 4 under its
    // "Decks" line, 30 points apart, the one in use filled with the
    // selection's colour while the pointer is elsewhere.
    const auto selection = kestruneplayer::ui::theme::mix(pal.panel, pal.accent, 0.28f);
    const auto decks = [&](const DjLook& l, int n) {
        const view::HeaderLayout h = view::header_layout(l.layout().header, l.layout().header_one_row);
        const auto selected = [&](const Image& shot) {
            int seen = 0;
            for (int y = static_cast<int>(h.decks.max.y) + 16; y < static_cast<int>(h.decks.max.y) + 50; ++y)
                for (int x = static_cast<int>(h.decks.min.x); x < static_cast<int>(h.decks.min.x) + 140; ++x)
                    seen += ks_test::program::near(shot.pixel(x, y), selection, 6);
            return seen;
        };
        p.click(h.decks.center());
        ASSERT_TRUE(p.shows([&](const Image& shot) { return selected(shot) > 200; })) << "no DECKS popup";
        p.keep(p.picture(), "program_dj_decks_" + std::to_string(n) + ".png");
        p.click({h.decks.min.x + 19.0f + 30.0f * static_cast<float>(n - 1), h.decks.max.y + 33.0f});
        ASSERT_TRUE(ks_test::wait_until(
            [&] { return ks_core::settings::load(f.data() / "settings.toml").settings.dj.decks == n; }, PATIENCE))
            << "see program_dj_decks_" << n << ".png";
        p.click(h.decks.center());  // closes the popup
        ASSERT_TRUE(p.shows([&](const Image& shot) { return selected(shot) == 0; })) << "the DECKS popup stays open";
    };
    look_at(look, "program_dj_two_decks.png");
    ASSERT_NO_FATAL_FAILURE(decks(look, 4));
    look_at({width, height, 4}, "program_dj_four_decks.png");

    // The least window: 960 × 600.
    ASSERT_EQ(xdotool({"windowsize", p.window, "960", "600"}), 0);
    const DjLook small{960.0f, 600.0f, 4};
    look_at(small, "program_dj_four_decks_small.png");
    ASSERT_NO_FATAL_FAILURE(decks(small, 2));
    look_at({960.0f, 600.0f, 2}, "program_dj_two_decks_small.png");

    EXPECT_TRUE(p.run.close());
    EXPECT_EQ(f.log_text().find("ERROR"), std::string::npos) << f.log_text();
}

}  // namespace
