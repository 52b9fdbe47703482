// Names written right to left inside the program's own words, in the real
// program under a private X server: a station named in Hebrew in the Radio
// menu's "{name} on {server}" line, and a track with a Hebrew artist and
// album in the player's header. The program's words keep their places: the
// name first, then "on" and the server's address at the line's right end.
// The screenshots are kept beside the test binary for a look.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/fixture_cache.hpp"
#include "common/shell.hpp"
#include "common/wait_until.hpp"
#include "common/xvfb.hpp"
#include "core/settings/storage/storage.hpp"
#include "program_fixture.hpp"
#include "program_look.hpp"
#include "program_radio_seat.hpp"

namespace {

namespace fs = std::filesystem;
using ks_platform::window::Image;
using ks_test::program::Folder;
using ks_test::program::last_boxed;
using ks_test::program::keep;
using ks_test::program::PATIENCE;
using ks_test::program::Running;
using ks_test::program::Seat;
using namespace std::chrono_literals;

// The runs of inked columns of the rows [y0, y1) between x0 and x1 (pixels
// that differ from the ground at `ground_x` on their row), split where at
// least `gap` columns hold no ink: the words of a line, left to right.
std::vector<std::pair<int, int>> words(const Image& shot, int x0, int x1, int y0, int y1, int ground_x, int gap) {
    std::vector<std::pair<int, int>> out;
    int start = -1, last = -1;
    for (int x = std::max(x0, 0); x < std::min(x1, shot.width); ++x) {
        bool ink = false;
        for (int y = std::max(y0, 0); y < std::min(y1, shot.height) && !ink; ++y) {
            const std::uint8_t* g = shot.pixel(ground_x, y);
            const std::uint8_t* p = shot.pixel(x, y);
            ink = std::abs(p[0] - g[0]) + std::abs(p[1] - g[1]) + std::abs(p[2] - g[2]) > 60;
        }
        if (!ink) continue;
        if (start < 0 || x - last > gap) {
            if (start >= 0) out.emplace_back(start, last + 1);
            start = x;
        }
        last = x;
    }
    if (start >= 0) out.emplace_back(start, last + 1);
    return out;
}

}  // namespace

TEST(ProgramRightToLeftWords, AHebrewStationAndArtistKeepTheProgramsWordsInTheirPlaces) {
    ks_test::EnvVar log{"KS_LOG", "info,kestruneplayer::glyphs=debug"};
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    const fs::path song = f.dir.path() / "music" / "song.flac";
    const auto made = ks_test::fixture_copy(
        "ffmpeg -loglevel error -f lavfi -i sine=frequency=330:duration=60 -metadata title=Morning "
        "-metadata artist=" + ks_test::sh_quote("עפרה חזה") + " -metadata album=" + ks_test::sh_quote("שירים") +
            " {out}",
        song);
    ASSERT_TRUE(made) << made.error();
    const auto seeded = ks_test::program::last_run_with(f, {song}, "12.000");
    ASSERT_TRUE(seeded) << seeded.error();
    ks_core::settings::Settings settings;
    settings.radio.server = "127.0.0.1:18764";
    settings.radio.name = "רדיו שלום";
    ASSERT_TRUE(ks_core::settings::save(settings, f.data() / "settings.toml"));

    Running run(x.display());
    ASSERT_TRUE(run.ok()) << f.log_text();
    Seat seat(run, x.display());
    // The Hebrew letters come on demand: no glyph drawn as a box once
    // they are in.
    seat.move(static_cast<float>(seat.width) / 2, static_cast<float>(seat.height) / 2);
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            const auto boxed = last_boxed(f.log_text());
            return boxed && *boxed == 0;
        },
        PATIENCE))
        << f.log_text();
    std::this_thread::sleep_for(300ms);
    keep(seat.picture(), "program_rtl_words_header.png");

    const auto menu = seat.open_menu();
    ASSERT_TRUE(menu) << "the Radio menu";
    std::this_thread::sleep_for(300ms);
    const Image shot = seat.picture();
    keep(shot, "program_rtl_words_radio_menu.png");
    // The menu's lines of text, top to bottom; the first with four words
    // or more is the station's: "רדיו שלום on 127.0.0.1:18764".
    const int x0 = static_cast<int>(menu->min.x) + 4;
    const int x1 = static_cast<int>(menu->max.x) - 4;
    const int ground = static_cast<int>(menu->min.x) + 2;
    std::optional<std::vector<std::pair<int, int>>> line;
    for (const auto& [top, bottom] : ks_test::program::bands(shot, x0, x1, static_cast<int>(menu->min.y),
                                                             static_cast<int>(menu->max.y), ground, 1)) {
        if (bottom - top < 6 || bottom - top > 24) continue;
        auto found = words(shot, x0, x1, top, bottom, ground, 3);
        if (found.size() >= 4) {
            line = std::move(found);
            break;
        }
    }
    ASSERT_TRUE(line) << "the station's line";
    std::string widths;
    for (const auto& [a, b] : *line) widths += std::to_string(b - a) + " ";
    // The server's address, the line's widest word, at its right end; the
    // narrow "on" before it, and not at the line's left end.
    const auto widest = std::max_element(line->begin(), line->end(), [](const auto& a, const auto& b) {
        return a.second - a.first < b.second - b.first;
    });
    EXPECT_EQ(widest, line->end() - 1) << widths;
    EXPECT_GT(line->back().second - line->back().first, 60) << widths;
    const auto narrowest = std::min_element(line->begin(), line->end(), [](const auto& a, const auto& b) {
        return a.second - a.first < b.second - b.first;
    });
    EXPECT_EQ(narrowest, line->end() - 2) << widths;
    EXPECT_TRUE(run.close());
}
