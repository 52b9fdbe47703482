// The own devices in the real program under a private X server, driven with
// xdotool as a person would, and heard through a private PulseAudio
// server's null sink, each alone on the master chain while a 120 BPM track
// plays and the FX chip has opened the devices panel:
// - the gate (its Custom pattern at 1/16 with the shortest attack and
//   release) under a steady tone gets its sixteen steps painted, every
//   other one open: the tone comes in every 250 ms within 2 ms and the
//   closed steps between are silent;
// - the repeat's pad held over a noise track: the output repeats one
//   sixteenth (125 ms) while it is held, and not before;
// - the voice looper records a one-bar take from REC: the output holds the
//   track and its take two seconds on; UNDO (no overdub to take back)
//   leaves it, CLEAR empties the looper and the track is alone again.
// The pictures are kept beside the test binary for a look.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/ui/player/transport.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "core/settings/settings.hpp"
#include "core/settings/storage/storage.hpp"
#include "devices/device.hpp"
#include "devices/state_blob.hpp"
#include "library/db/db.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "program_look.hpp"
#include "program_sound.hpp"
#include "recording_levels.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
using ks_platform::window::Image;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::xdotool;
using ks_test::recording::onsets;
using ks_test::recording::RATE;

std::string str(float v) { return std::to_string(static_cast<int>(std::lround(v))); }

// The gate's full step bars (steps 1, 5, 9 and 13 at their top value are
// drawn in the exact accent colour): the x ranges of columns holding a run
// of at least 50 pixels of it, and the bars' lowest row.
struct Bars {
    std::vector<std::pair<int, int>> columns;
    int bottom = 0;
};
Bars step_bars(const Image& shot) {
    Bars b;
    int start = -1;
    for (int x = 0; x < shot.width; ++x) {
        int run = 0;
        int best = 0;
        int low = 0;
        for (int y = 0; y < shot.height; ++y) {
            const std::uint8_t* p = shot.pixel(x, y);
            run = (p[0] == 0 && p[1] == 204 && p[2] == 255) ? run + 1 : 0;
            if (run > best) {
                best = run;
                low = y;
            }
        }
        const bool bar = best >= 50;
        if (bar && start < 0) start = x;
        if (!bar && start >= 0) {
            b.columns.emplace_back(start, x - 1);
            start = -1;
        }
        if (bar) b.bottom = std::max(b.bottom, low);
    }
    return b;
}

// A private X server and sound server, a 60 s track analysed as 120 BPM
// from 0 made by `sox_synth`, and the master chain holding one own device
// with its saved state.
struct Stage {
    ks_test::Xvfb x{1600, 1000};
    Folder f;
    ks_test::EnvVar size{"KS_DEV_SIZE", "1440x880"};
    ks_test::program::PrivateSound sound;
    ks_test::MonitorRecorder& recorder = sound.recorder;

    // Empty when all is set.
    std::string set_up(const char* sox_synth, const char* id, const char* name, const std::vector<std::uint8_t>& blob) {
        if (!x.ok()) return x.error();
        if (auto problem = sound.start(f.dir.path()); !problem.empty()) return problem;
        const fs::path song = f.dir.path() / "music" / "Track.wav";
        if (!ks_test::fixture_copy(std::string("sox -n -r 48000 -c 2 -b 16 {out} synth 60 ") + sox_synth, song))
            return "no track";
        const auto seeded = ks_test::program::last_run_with(f, {song}, "0.000");
        if (!seeded) return seeded.error();
        {
            auto opened = ks_library::db::Library::open(f.data() / "library.db");
            if (!opened) return "no library";
            ks_library::TrackAnalysis a;
            a.bpm = 120.0;
            a.grid = std::pair(0.0, 0.5);
            if (!opened->library.store_analysis_keeping_waveform(seeded->at(0), a, std::nullopt,
                                                                 ks_library::db::CURRENT_ANALYSIS_VERSION))
                return "no analysis";
        }
        ks_core::settings::Settings s;
        ks_core::settings::FxSlotSettings slot;
        slot.path = id;
        slot.format = "native";
        slot.name = name;
        slot.state_file = "fx-1-1.state";
        s.fx.chain.push_back(slot);
        if (!ks_core::settings::save(s, f.data() / "settings.toml")) return "no settings";
        fs::create_directories(f.data() / "fx");
        std::ofstream(f.data() / "fx" / "fx-1-1.state", std::ios::binary)
            .write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
        return {};
    }
};

// The program running with the track playing and the devices panel opened
// from the FX chip.
struct Devices {
    ks_test::program::Running run;
    std::string window;

    explicit Devices(Stage& s) : run(s.x.display()), window(std::to_string(run.w)) {}
    void move(float px, float py) {
        ASSERT_EQ(xdotool({"mousemove", "--window", window, str(px), str(py), "sleep", "0.15"}), 0);
    }
    void click(float px, float py) {
        move(px, py);
        ASSERT_EQ(xdotool({"mousedown", "1", "sleep", "0.1", "mouseup", "1", "sleep", "0.15"}), 0);
    }
    Image picture() { return run.d.picture(run.w); }
    // Under the player, where the devices panel shows.
    int panel_top() const { return static_cast<int>(ks_test::program::player_panel_bottom(1440, 880)); }
    void play_and_open() {
        ASSERT_EQ(xdotool({"windowfocus", "--sync", window}), 0);
        ASSERT_EQ(xdotool({"key", "space"}), 0);
        const auto facts = run.d.facts(run.w);
        ASSERT_TRUE(facts);
        const auto view = ks_test::program::player_view_in(facts->width, facts->height);
        const auto places = kestruneplayer::ui::transport_layout(ks_core::settings::Blocks{}, view.transport);
        ASSERT_TRUE(places.effects);
        click(places.effects->x + 26.0f, places.effects->y + 50.0f);
    }
    // Waits for a picture in which `found` finds what it looks for.
    template <typename Find>
    bool shows(Image& shot, Find found) {
        return ks_test::wait_until(
            [&] {
                shot = picture();
                return !shot.rgba.empty() && found(shot);
            },
            std::chrono::seconds(20));
    }
};

// Waits until the recording holds the track (a sample over 0.05 in its
// last tenth of a second) and gives its length then: the recorder runs from
// before the program starts, and on a busy machine the program can take
// seconds to play, so times that count from the track start here. Zero when
// nothing is heard within the patience.
std::size_t heard_from(const ks_test::MonitorRecorder& recorder) {
    std::size_t at = 0;
    const bool heard = ks_test::wait_until(
        [&] {
            const auto tail = recorder.last(0, static_cast<std::size_t>(RATE) / 10);
            if (std::none_of(tail.begin(), tail.end(), [](float v) { return std::abs(v) > 0.05f; })) return false;
            at = recorder.frames();
            return true;
        },
        PATIENCE);
    return heard ? at : 0;
}

// The centre of a button filled with exactly #313131 whose inside runs
// `from` to `to` pixels wide: the first such run from row `min_y` down,
// and the middle of the rows that hold it.
std::optional<gui::Pos2> idle_button(const Image& shot, int from, int to, int min_y) {
    for (int y = std::max(min_y, 0); y < shot.height; ++y) {
        int run = 0;
        for (int x = 0; x <= shot.width; ++x) {
            const bool fill = x < shot.width && [&] {
                const std::uint8_t* p = shot.pixel(x, y);
                return p[0] == 0x31 && p[1] == 0x31 && p[2] == 0x31;
            }();
            if (fill) {
                ++run;
                continue;
            }
            if (run >= from && run <= to) {
                const int left = x - run;
                int bottom = y;
                while (bottom + 1 < shot.height && [&] {
                    const std::uint8_t* p = shot.pixel(left + 4, bottom + 1);  // clear of the centred text
                    return p[0] == 0x31 && p[1] == 0x31 && p[2] == 0x31;
                }())
                    ++bottom;
                if (bottom - y >= 20) return gui::Pos2{static_cast<float>(left + run / 2), static_cast<float>(y + bottom) / 2.0f};
            }
            run = 0;
        }
    }
    return std::nullopt;
}

// The normalised correlation of `x` over [at, at + length) with itself
// `lag` samples earlier.
double correlation(const std::vector<float>& x, std::size_t at, std::size_t length, std::size_t lag) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (std::size_t i = at; i < at + length && i < x.size(); ++i) {
        const double a = x[i];
        const double b = x[i - lag];
        xy += a * b;
        xx += a * a;
        yy += b * b;
    }
    return xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
}

// The best correlation over lags around `lag`, `spread` samples either side.
double best_correlation(const std::vector<float>& x, std::size_t at, std::size_t length, std::size_t lag,
                        std::size_t spread) {
    double best = -1.0;
    for (std::size_t l = lag - spread; l <= lag + spread; ++l) best = std::max(best, correlation(x, at, length, l));
    return best;
}

std::vector<std::uint8_t> state_of(ks_devices::DeviceKind kind, std::vector<std::pair<std::size_t, float>> set) {
    const auto specs = ks_devices::param_specs(kind);
    std::vector<float> values;
    for (const auto& sp : specs) values.push_back(sp.normalize(sp.default_value));
    for (const auto& [i, v] : set) values[i] = v;
    return ks_devices::write_device_state(values);
}

}  // namespace

TEST(ProgramDevices, TheGatesPaintedStepsOpenTheTrackOnTheirSixteenths) {
    ks_test::quiet_alsa();
    if (auto missing = ks_test::PulseServer::missing_programs()) GTEST_SKIP() << *missing;
    Stage st;
    // Pattern Custom, rate 1/16, the shortest attack and release, every step open.
    std::vector<std::pair<std::size_t, float>> gate{{2, 0.0f}, {1, 4.0f / 6.0f}, {5, 0.0f}, {6, 0.0f}};
    for (std::size_t i = 15; i < 31; ++i) gate.emplace_back(i, 1.0f);
    const std::string problem =
        st.set_up("sine 1000 vol 0.5", "kestrune:gate", "KestruneGate", state_of(ks_devices::DeviceKind::Gate, gate));
    ASSERT_TRUE(problem.empty()) << problem;
    auto& f = st.f;
    auto& recorder = st.recorder;
    std::size_t painted_at = 0;
    {
        Devices d(st);
        auto& run = d.run;
        ASSERT_TRUE(run.ok()) << f.log_text();
        d.play_and_open();
        const auto click = [&](float px, float py) { d.click(px, py); };
        Image shot;
        Bars bars;
        ASSERT_TRUE(ks_test::wait_until(
            [&] {
                shot = run.d.picture(run.w);
                bars = shot.rgba.empty() ? Bars{} : step_bars(shot);
                return bars.columns.size() == 4;
            },
            PATIENCE))
            << "no gate steps on screen (" << bars.columns.size() << " bars)";
        (void)ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_gate.png");

        // The cells: a bar spans its cell less 2 points a side, and ends 2
        // points over the cell's bottom; step 5's bar starts four steps on.
        const float pitch = static_cast<float>(bars.columns[1].first - bars.columns[0].first) / 4.0f;
        const float first_cell = static_cast<float>(bars.columns[0].first) - 2.0f;
        const float cell_bottom = static_cast<float>(bars.bottom) + 3.0f;
        ASSERT_NEAR(pitch, (564.0f - 24.0f) / 16.0f, 1.0f);
        for (int i = 0; i < 16; ++i) {
            const float cx = first_cell + (static_cast<float>(i) + 0.5f) * pitch - 2.0f;
            // Open: near the top of the cell; closed: under 8 % of it.
            click(cx, i % 2 == 0 ? cell_bottom - 57.0f : cell_bottom - 2.0f);
        }
        painted_at = recorder.frames();
        ASSERT_TRUE(ks_test::wait_until(
            [&] { return recorder.frames() > painted_at + static_cast<std::size_t>(7 * RATE); }, PATIENCE));
        shot = run.d.picture(run.w);
        (void)ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_gate_painted.png");
        ASSERT_TRUE(run.close());
    }
    recorder.stop();

    const auto all = recorder.channel(0);
    const std::size_t from = painted_at + static_cast<std::size_t>(1 * RATE);
    ASSERT_GT(all.size(), from + static_cast<std::size_t>(6 * RATE));
    const std::vector<float> part(all.begin() + static_cast<std::ptrdiff_t>(from),
                                  all.begin() + static_cast<std::ptrdiff_t>(from + 6 * RATE));
    // Over 1 ms, one whole cycle of the tone: its level.
    std::vector<float> level(part.size(), 0.0f);
    double acc = 0.0;
    for (std::size_t i = 0; i < part.size(); ++i) {
        acc += std::abs(part[i]);
        if (i >= 48) acc -= std::abs(part[i - 48]);
        level[i] = static_cast<float>(acc / 48.0);
    }
    const float peak = *std::max_element(level.begin(), level.end());
    ASSERT_GT(peak, 0.05f) << "the track is not heard";
    const auto opens = onsets(level, 0.5 * peak, 0.15);
    ASSERT_GE(opens.size(), 16u) << "the gate does not open every other sixteenth";
    std::size_t closed_quiet = 0;
    std::string seen;
    for (std::size_t i = 1; i < opens.size(); ++i)
        seen += std::to_string(std::lround((opens[i] - opens[i - 1] - 0.25) * 1e5)) + " ";
    for (const double t : opens) {
        const auto at = static_cast<std::size_t>((t + 0.125 + 0.04) * RATE);
        if (at < level.size()) closed_quiet += level[at] < 0.1f * peak;
    }
    RecordProperty("open_step_errors_0.01ms", seen);
    // Over the longest stretch the sound server played without a gap.
    const auto run = ks_test::recording::steady_stretch(opens, 0.25, 0.002);
    RecordProperty("gaps", static_cast<int>(run.breaks));
    EXPECT_GE(run.last - run.first, 8u) << "no 2 s of open steps on their places within 2 ms (0.01 ms): " << seen;
    EXPECT_GE(closed_quiet + 2, opens.size()) << "the closed steps are not silent";
}

TEST(ProgramDevices, TheRepeatPadRepeatsItsSliceWhileHeld) {
    ks_test::quiet_alsa();
    if (auto missing = ks_test::PulseServer::missing_programs()) GTEST_SKIP() << *missing;
    Stage st;
    const std::string problem =
        st.set_up("whitenoise vol 0.3", "kestrune:repeat", "KestruneRepeat", state_of(ks_devices::DeviceKind::Repeat, {}));
    ASSERT_TRUE(problem.empty()) << problem;
    std::size_t pressed_at = 0;
    {
        Devices d(st);
        ASSERT_TRUE(d.run.ok()) << st.f.log_text();
        d.play_and_open();
        Image shot;
        std::optional<gui::Pos2> pad;
        const bool found = d.shows(shot, [&](const Image& i) { return (pad = idle_button(i, 170, 180, d.panel_top())).has_value(); });
        (void)ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_repeat.png");
        ASSERT_TRUE(found) << "no repeat pad on screen";
        const std::size_t heard_at = heard_from(st.recorder);
        ASSERT_GT(heard_at, 0u) << "the track is not heard";
        ASSERT_TRUE(ks_test::wait_until(
            [&] { return st.recorder.frames() > heard_at + static_cast<std::size_t>(3 * RATE); }, PATIENCE));
        d.move(pad->x, pad->y);
        pressed_at = st.recorder.frames();
        ASSERT_EQ(xdotool({"mousedown", "1", "sleep", "1.6"}), 0);
        shot = d.picture();
        (void)ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_repeat_held.png");
        ASSERT_EQ(xdotool({"mouseup", "1", "sleep", "0.5"}), 0);
        ASSERT_TRUE(d.run.close());
    }
    st.recorder.stop();
    const auto all = st.recorder.channel(0);
    const auto second = static_cast<std::size_t>(RATE);
    ASSERT_GT(all.size(), pressed_at + 2 * second);
    ASSERT_GT(pressed_at, 2 * second);
    // A sixteenth at 120 BPM: 125 ms, 6000 samples.
    const double before = best_correlation(all, pressed_at - 2 * second, second * 7 / 10, 6000, 48);
    const double held = best_correlation(all, pressed_at + second / 2, second * 7 / 10, 6000, 48);
    RecordProperty("correlation_before_held", std::to_string(before) + " " + std::to_string(held));
    EXPECT_LT(before, 0.3) << "the track repeats on its own";
    EXPECT_GT(held, 0.6) << "the held pad does not repeat a sixteenth";
}

TEST(ProgramDevices, AVoiceTakeRecordedFromRecPlaysUntilClearLeavesTheTrackAlone) {
    ks_test::quiet_alsa();
    if (auto missing = ks_test::PulseServer::missing_programs()) GTEST_SKIP() << *missing;
    Stage st;
    // Length: one bar.
    const std::string problem = st.set_up("whitenoise vol 0.3", "kestrune:voice", "KestruneVoice",
                                          state_of(ks_devices::DeviceKind::Voice, {{5, 0.25f}}));
    ASSERT_TRUE(problem.empty()) << problem;
    std::size_t rec_at = 0;
    std::size_t clear_at = 0;
    const auto second = static_cast<std::size_t>(RATE);
    {
        Devices d(st);
        ASSERT_TRUE(d.run.ok()) << st.f.log_text();
        d.play_and_open();
        Image shot;
        std::optional<gui::Pos2> rec;
        const bool found = d.shows(shot, [&](const Image& i) { return (rec = idle_button(i, 110, 122, d.panel_top())).has_value(); });
        (void)ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_voice.png");
        ASSERT_TRUE(found) << "no REC button on screen";
        const auto grown = [&](std::size_t from, std::size_t by) {
            return ks_test::wait_until([&] { return st.recorder.frames() > from + by; }, PATIENCE);
        };
        const std::size_t heard_at = heard_from(st.recorder);
        ASSERT_GT(heard_at, 0u) << "the track is not heard";
        ASSERT_TRUE(grown(heard_at, 3 * second));
        rec_at = st.recorder.frames();
        d.click(rec->x, rec->y);
        // Armed until the next bar, then one bar recorded: playing within 4 s
        // of the click's arrival, which a busy machine can hold back.
        ASSERT_TRUE(grown(rec_at, 8 * second));
        shot = d.picture();
        (void)ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_voice_playing.png");
        // UNDO takes the last overdub back; there is none, so the take plays
        // on. CLEAR, under STOP, empties the looper.
        d.click(rec->x - 60.0f + 128.0f + 86.0f + 6.0f + 43.0f, rec->y - 33.0f + 15.0f);
        clear_at = st.recorder.frames();
        d.click(rec->x - 60.0f + 128.0f + 43.0f, rec->y - 33.0f + 36.0f + 15.0f);
        ASSERT_TRUE(grown(clear_at, 4 * second));
        ASSERT_TRUE(d.run.close());
    }
    st.recorder.stop();
    const auto all = st.recorder.channel(0);
    ASSERT_GT(all.size(), clear_at + 4 * second);
    // One bar at 120 BPM: 2 s, 96000 samples. Once the take plays, what is
    // heard repeats every bar; looked at 6.5 s on, the click had 2.5 s to
    // arrive.
    const double playing = best_correlation(all, rec_at + 13 * second / 2, second * 8 / 10, 96000, 96);
    // Two seconds on from the undo, so that both ends of the lag are past it.
    const double cleared = best_correlation(all, clear_at + 5 * second / 2, second * 8 / 10, 96000, 96);
    RecordProperty("correlation_playing_cleared", std::to_string(playing) + " " + std::to_string(cleared));
    EXPECT_GT(playing, 0.2) << "the take does not play two seconds after the track";
    EXPECT_LT(cleared, 0.1) << "the cleared take still plays";
}
