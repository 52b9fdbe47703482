// The real program under a private X server ends on SIGTERM, SIGINT and
// SIGHUP as when its window is closed: the last run left a tab of two tracks
// with the first at 12 s; a person lowers the volume (a setting waiting for
// its save), jumps 5 s on (the paused player's position, which only the
// exit saves) and removes the last row (a tab waiting for its save). The
// signal then ends the program with 0, and the settings, the session's row
// and position and the tab's rows are there when the library is read again.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/fixture_cache.hpp"
#include "common/xvfb.hpp"
#include "core/settings/storage/storage.hpp"
#include "library/db/db.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
using ks_platform::window::Image;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::Running;
using ks_test::program::xdotool;

// The share of the window's pixels that differ between two pictures.
double changed(const Image& before, const Image& now) {
    if (now.rgba.empty() || now.width != before.width || now.height != before.height) return 0.0;
    std::size_t differ = 0;
    for (std::size_t i = 0; i + 3 < now.rgba.size(); i += 4)
        if (now.rgba[i] != before.rgba[i] || now.rgba[i + 1] != before.rgba[i + 1] ||
            now.rgba[i + 2] != before.rgba[i + 2])
            ++differ;
    return static_cast<double>(differ) / static_cast<double>(now.rgba.size() / 4);
}

// Parts of the 1440 × 880 window: the master volume's knob and value, the
// player's time, the second row of the table.
struct Rect {
    int x0, y0, x1, y1;
};
constexpr Rect MASTER_VALUE{1350, 285, 1440, 360};
constexpr Rect TIME{1080, 15, 1200, 60};
constexpr Rect LAST_ROW{8, 466, 1432, 492};

// Whether a pixel inside `r` differs between the two pictures.
bool changed_in(const Image& before, const Image& now, Rect r) {
    if (now.rgba.empty() || now.width != before.width || now.height != before.height) return false;
    for (int y = r.y0; y < std::min(r.y1, now.height); ++y)
        for (int x = r.x0; x < std::min(r.x1, now.width); ++x) {
            const std::uint8_t* p = now.pixel(x, y);
            const std::uint8_t* q = before.pixel(x, y);
            if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]) return true;
        }
    return false;
}

// Whether the row's band holds one colour only (no text, no highlight).
bool empty_row(const Image& image, Rect r) {
    if (image.rgba.empty() || image.height < r.y1 || image.width < r.x1) return false;
    const std::uint8_t* first = image.pixel(r.x0, r.y0);
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            if (p[0] != first[0] || p[1] != first[1] || p[2] != first[2]) return false;
        }
    return true;
}

class ProgramSignals : public ::testing::TestWithParam<int> {};

TEST_P(ProgramSignals, TheSignalEndsTheProgramAsClosingItsWindowDoes) {
    const int signal = GetParam();
    // The player's steps in the log, told when the position comes out wrong.
    ks_test::EnvVar filter{"KS_LOG", "info,ks_engine::engine=debug"};
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    const fs::path first = ks_test::tone(f.dir, "First.wav", 60.0);
    const fs::path second = ks_test::tone(f.dir, "Second.wav", 60.0);
    const auto ids = ks_test::program::last_run_with(f, {first, second}, "12.000");
    ASSERT_TRUE(ids) << ids.error();

    Running run(x.display());
    ASSERT_TRUE(run.ok());
    // The restored row is loaded paused at 12 s and the window has settled
    // before the keys come.
    ASSERT_TRUE(ks_test::wait_until(
        [&] { return f.log_text().find("started at frame 576000") != std::string::npos; }, PATIENCE))
        << f.log_text();
    Image before;
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            const Image now = run.d.picture(run.w);
            const bool still = !before.rgba.empty() && changed(before, now) == 0.0;
            before = now;
            return still;
        },
        PATIENCE));

    // Volume down 1 dB, 5 s on, the last row selected and removed: a key at
    // a time, each seen taken where it shows (the master's value, the time,
    // the last row) before the next, so that the signal never comes while a
    // key still waits for its frame. A change elsewhere in the window (a
    // text drawn again once its glyphs have come) is no sign of the key.
    struct Key {
        const char* name;
        Rect shows;
    };
    const Key keys[] = {
        {"minus", MASTER_VALUE},
        {"Right", TIME},
        {"End", LAST_ROW},
        {"Delete", LAST_ROW},
    };
    const std::string window = std::to_string(run.w);
    for (const Key& key : keys) {
        ASSERT_EQ(xdotool({"windowfocus", "--sync", window, "key", key.name}), 0) << key.name;
        Image after;
        ASSERT_TRUE(ks_test::wait_until(
            [&] {
                after = run.d.picture(run.w);
                return changed_in(before, after, key.shows);
            },
            PATIENCE))
            << key.name << " was not taken";
        before = after;
    }
    // The removed row is gone: its place is as empty as the table below it.
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            before = run.d.picture(run.w);
            return empty_row(before, LAST_ROW);
        },
        PATIENCE))
        << "the last row was not removed";

    ASSERT_EQ(::kill(*run.pid, signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(*run.pid, &status, 0), *run.pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string log = f.log_text();
    EXPECT_NE(log.find(std::string(::strsignal(signal)) +
                       " received: ending as when the window is closed"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;

    const auto saved = ks_core::settings::load(f.data() / "settings.toml");
    EXPECT_FALSE(saved.message) << *saved.message;
    EXPECT_EQ(saved.settings.playback.volume_db, -1.0f);
    auto opened = ks_library::db::Library::open(f.data() / "library.db");
    ASSERT_TRUE(opened);
    auto& lib = opened->library;
    const auto current = lib.app_state_value("session.current");
    ASSERT_TRUE(current && *current);
    EXPECT_TRUE((*current)->ends_with(":0:" + std::to_string(ids->at(0)))) << **current;
    const auto position = lib.app_state_value("session.position");
    ASSERT_TRUE(position && *position);
    EXPECT_NEAR(std::stod(**position), 17.0, 0.5) << log;
    const auto playlists = lib.load_playlists();
    ASSERT_TRUE(playlists);
    ASSERT_EQ(playlists->size(), 1u);
    const auto& rows = playlists->front().entries;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::get<ks_library::EntryData::LibraryTrack>(rows.front().value).track_id,
              ids->at(0));
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignals, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(::sigabbrev_np(info.param));
                         });

}  // namespace
