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
//   leaves it, CLEAR empties the looper and the track is alone again;
// - the distortion, picked in the browser where the own devices lead the
//   effects, goes onto the empty master chain and a clean tone comes out
//   rich in odd harmonics;
// - the gate, picked in the browser for a DJ effect unit (the unit's name
//   zone opens the devices panel on it), shows its step grid there with
//   its playing step moving along.
// The pictures are kept beside the test binary for a look.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/ui/dj/view_rules.hpp"
#include "app/ui/frame/frame.hpp"
#include "app/ui/player/transport.hpp"
#include "app/ui/status_bar.hpp"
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
        // No device: the master chain starts empty.
        if (id == nullptr) return ks_core::settings::save(s, f.data() / "settings.toml") ? "" : "no settings";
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

// The amplitude of the `freq` component of x over [at, at + length).
double tone_level(const std::vector<float>& x, std::size_t at, std::size_t length, double freq) {
    double re = 0.0, im = 0.0;
    std::size_t n = 0;
    for (std::size_t i = at; i < at + length && i < x.size(); ++i, ++n) {
        const double w = 2.0 * M_PI * freq * static_cast<double>(i) / RATE;
        re += x[i] * std::cos(w);
        im += x[i] * std::sin(w);
    }
    return n > 0 ? 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(n) : 0.0;
}

// The rows of the plugin browser in the devices panel's column: the rows
// of the kind stripe in `stripe`'s colour, top to bottom (each its y range).
std::vector<std::pair<int, int>> browser_rows(const Image& shot, gui::Colour stripe, int top) {
    const auto lit = [&](int x, int y) {
        const std::uint8_t* p = shot.pixel(x, y);
        return p[0] == stripe.r && p[1] == stripe.g && p[2] == stripe.b;
    };
    int column = -1;
    for (int x = 0; x < 300 && column < 0; ++x)
        for (int y = std::max(top, 0); y < shot.height && column < 0; ++y)
            if (lit(x, y)) column = x + 1;
    std::vector<std::pair<int, int>> rows;
    if (column < 0) return rows;
    int start = -1;
    for (int y = std::max(top, 0); y <= shot.height; ++y) {
        const bool on = y < shot.height && lit(column, y);
        if (on && start < 0) start = y;
        if (!on && start >= 0) {
            if (y - start >= 15) rows.emplace_back(start, y - 1);
            start = -1;
        }
    }
    return rows;
}

// The centre of the browser's search field: the first band of rows from
// `top` to `bottom` holding at least 150 pixels of its colour.
std::optional<gui::Pos2> search_field(const Image& shot, gui::Colour field, int top, int bottom) {
    std::optional<int> start;
    for (int y = std::max(top, 0); y < std::min(bottom, shot.height); ++y) {
        int n = 0;
        for (int x = 0; x < 300; ++x) {
            const std::uint8_t* p = shot.pixel(x, y);
            n += p[0] == field.r && p[1] == field.g && p[2] == field.b;
        }
        if (n >= 150 && !start) start = y;
        if (n < 150 && start) return gui::Pos2{140.0f, static_cast<float>(*start + y) / 2.0f};
    }
    return std::nullopt;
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

// The browser offers the program's own devices first among the effects:
// the distortion picked there goes onto the master chain and is heard at
// once, a steady tone turning into one rich in odd harmonics.
TEST(ProgramDevices, TheDistortionPickedInTheBrowserIsHeardOnTheMaster) {
    ks_test::quiet_alsa();
    if (auto missing = ks_test::PulseServer::missing_programs()) GTEST_SKIP() << *missing;
    Stage st;
    const std::string problem = st.set_up("sine 1000 vol 0.5", nullptr, nullptr, {});
    ASSERT_TRUE(problem.empty()) << problem;
    const auto second = static_cast<std::size_t>(RATE);
    std::size_t picked_at = 0;
    std::size_t added_at = 0;
    {
        Devices d(st);
        ASSERT_TRUE(d.run.ok()) << st.f.log_text();
        d.play_and_open();
        const auto pal = ks_test::program::default_palette();
        ASSERT_TRUE(pal);
        Image shot;
        std::vector<std::pair<int, int>> rows;
        // The four own devices lead the effect rows.
        const bool listed = d.shows(shot, [&](const Image& i) {
            rows = browser_rows(i, pal->playhead, d.panel_top() + 60);
            return rows.size() >= 4;
        });
        (void)ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_devices_browser.png");
        ASSERT_TRUE(listed) << "no effect rows in the browser (" << rows.size() << ")";
        const std::size_t heard_at = heard_from(st.recorder);
        ASSERT_GT(heard_at, 0u) << "the track is not heard";
        ASSERT_TRUE(ks_test::wait_until([&] { return st.recorder.frames() > heard_at + 2 * second; }, PATIENCE));
        picked_at = st.recorder.frames();
        d.click(150.0f, static_cast<float>(rows[0].first + rows[0].second) / 2.0f);
        // Its module: the distortion's stripe colour beside the browser.
        const bool added = d.shows(shot, [&](const Image& i) {
            return ks_test::program::exactly(i, {{290.0f, static_cast<float>(d.panel_top())}, {1440.0f, 880.0f}},
                                             gui::Colour::rgb(255, 0, 77)) > 200;
        });
        added_at = st.recorder.frames();
        (void)ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_devices_distortion.png");
        ASSERT_TRUE(added) << "no distortion module on the master";
        ASSERT_TRUE(ks_test::wait_until([&] { return st.recorder.frames() > added_at + 3 * second; }, PATIENCE));
        ASSERT_TRUE(d.run.close());
    }
    st.recorder.stop();
    const auto all = st.recorder.channel(0);
    ASSERT_GT(picked_at, 2 * second);
    ASSERT_GT(all.size(), added_at + 3 * second);
    const auto harmonics = [&](std::size_t at) {
        const double fundamental = tone_level(all, at, second / 2, 1000.0);
        return std::pair{fundamental, fundamental > 0.0 ? tone_level(all, at, second / 2, 3000.0) / fundamental : 0.0};
    };
    const auto [clean_level, clean] = harmonics(picked_at - 3 * second / 2);
    const auto [driven_level, driven] = harmonics(added_at + second);
    RecordProperty("third_harmonic_clean_driven", std::to_string(clean) + " " + std::to_string(driven));
    EXPECT_GT(clean_level, 0.05) << "the track is not heard before";
    EXPECT_GT(driven_level, 0.02) << "nothing is heard through the distortion";
    EXPECT_LT(clean, 0.01) << "the tone is not clean before the distortion";
    EXPECT_GT(driven, 0.05) << "the distortion is not heard";
}

// A DJ effect unit takes an own device from the browser as a chain does:
// the unit's name zone opens the devices panel on it with the browser, the
// gate picked there shows its page in the panel, and its playing step
// moves along the grid while the mixer runs.
TEST(ProgramDevices, TheGatePickedForADjUnitShowsItsStepsMoving) {
    ks_test::Xvfb x{1600, 1000};
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    ks_test::EnvVar size{"KS_DEV_SIZE", "1440x880"};
    {
        ks_core::settings::Settings s;
        s.dj.on = true;
        s.dj.decks = 2;
        fs::create_directories(f.data());
        ASSERT_TRUE(ks_core::settings::save(s, f.data() / "settings.toml"));
    }
    ks_test::program::Running run(x.display());
    ASSERT_TRUE(run.ok()) << f.log_text();
    const std::string window = std::to_string(run.w);
    const auto click = [&](gui::Pos2 at) {
        ASSERT_EQ(xdotool({"mousemove", "--window", window, str(at.x), str(at.y), "sleep", "0.15", "mousedown", "1",
                           "sleep", "0.1", "mouseup", "1", "sleep", "0.15"}),
                  0);
    };
    const auto pal = ks_test::program::default_palette();
    ASSERT_TRUE(pal);
    const float panel = kestruneplayer::ui::frame::dj_heights(true, 880.0f - kestruneplayer::ui::MAIN_BAR_HEIGHT, 0.0f)
                            .initial;
    const auto layout = kestruneplayer::ui::dj::dj_view_layout({{8.0f, 8.0f}, {1432.0f, panel - 8.0f}}, 2, true, true);
    const gui::Rect unit = layout.units[0];
    Image shot;
    const auto shows = [&](const std::function<bool(const Image&)>& found) {
        return ks_test::wait_until(
            [&] {
                shot = run.d.picture(run.w);
                return !shot.rgba.empty() && found(shot);
            },
            PATIENCE);
    };
    // The unit, empty, waits for its plugin.
    ASSERT_TRUE(shows([&](const Image& i) { return ks_test::program::inked(i, unit.shrink(8.0f), pal->bg) > 100; }));
    click(kestruneplayer::ui::dj::unit_header(unit, false, false).name_zone.center());
    std::vector<std::pair<int, int>> rows;
    const bool listed = shows([&](const Image& i) {
        rows = browser_rows(i, pal->playhead, static_cast<int>(panel) + 60);
        return !rows.empty();
    });
    (void)ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_dj_unit_browser.png");
    ASSERT_TRUE(listed) << "no effect rows in the unit's browser (" << rows.size() << ")";
    // Under the DJ panel the list has room for a row or two: a search finds
    // the gate, first of what it leaves.
    // (the devices panel's field fill, #111111)
    const auto field = search_field(shot, gui::Colour::rgb(17, 17, 17), static_cast<int>(panel) + 60, rows[0].first);
    ASSERT_TRUE(field) << "no search field above the rows";
    click(*field);
    ASSERT_EQ(xdotool({"type", "--delay", "60", "gate"}), 0);
    ASSERT_TRUE(shows([&](const Image& i) {
        rows = browser_rows(i, pal->playhead, static_cast<int>(panel) + 60);
        return !rows.empty() && ks_test::program::inked(i, {{20.0f, static_cast<float>(rows[0].first)},
                                                            {120.0f, static_cast<float>(rows[0].first + 14)}},
                                                        pal->panel) > 20;
    }));
    (void)ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_dj_unit_search.png");
    click({150.0f, static_cast<float>(rows[0].first + rows[0].second) / 2.0f});  // KestruneGate

    // Its page in the panel: the step grid, its playing step outlined.
    Bars bars;
    ASSERT_TRUE(shows([&](const Image& i) {
        bars = step_bars(i);
        return bars.columns.size() >= 4;
    })) << "no gate steps for the unit";
    (void)ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_dj_unit_gate.png");
    const float pitch = static_cast<float>(bars.columns[1].first - bars.columns[0].first) / 4.0f;
    const float first_cell = static_cast<float>(bars.columns[0].first) - 2.0f;
    const auto playing = [&](const Image& i) -> std::optional<int> {
        double sum = 0.0;
        int n = 0;
        for (int y = bars.bottom - 58; y <= bars.bottom + 3; ++y)
            for (int px = static_cast<int>(first_cell) - 2; px < static_cast<int>(first_cell + 16.0f * pitch) + 2; ++px) {
                const std::uint8_t* p = i.pixel(px, y);
                if (p[0] == 0xE0 && p[1] == 0xE0 && p[2] == 0xE0) {
                    sum += px;
                    ++n;
                }
            }
        if (n < 20) return std::nullopt;
        return static_cast<int>(std::floor((sum / n - first_cell) / pitch));
    };
    std::set<int> seen;
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            if (shot.rgba.empty()) return false;
            if (const auto step = playing(shot)) seen.insert(*step);
            return seen.size() >= 3;
        },
        PATIENCE))
        << "the playing step does not move: " << ::testing::PrintToString(seen);
    (void)ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_dj_unit_gate_moved.png");
    for (const int step : seen) EXPECT_TRUE(step >= 0 && step < 16) << step;
    EXPECT_TRUE(run.close());
    const auto saved = ks_core::settings::load(f.data() / "settings.toml");
    ASSERT_FALSE(saved.settings.dj.units.empty());
    ASSERT_TRUE(saved.settings.dj.units[0].plugin);
    EXPECT_EQ(saved.settings.dj.units[0].plugin->path, "kestrune:gate");
}
