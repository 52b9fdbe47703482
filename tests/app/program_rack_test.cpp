// The real program's rack view under a private X server, driven with
// xdotool as a person would, and heard through a private PulseAudio
// server's null sink: the RACK tab shows the transport over the drum
// machine and the looper; PLAY starts the rack, CLEAR empties the pattern,
// a kick on every beat and a closed hat between them are clicked into the
// grid, and two loop pads are launched (their pads light once they play).
// In the recording the kicks lie one beat (500 ms at 120 BPM) apart and the
// hats half a beat after them, each within 1 ms, over the stretches the
// sound server played without a gap. Then a WAV file of the Loops folder,
// listed in the looper's library, is picked, loaded onto a pad chosen by a
// click and launched: it sounds from the next bar on, each pass with the
// bar's kick. Screenshots of the view at 1440 x 880 are kept beside the
// test binary for a look.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/fixture_cache.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "core/settings/settings.hpp"
#include "core/settings/storage/storage.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "program_sound.hpp"
#include "recording_levels.hpp"

namespace {

namespace fs = std::filesystem;
using ks_platform::window::Image;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::xdotool;
using ks_test::recording::onsets;

using ks_test::recording::RATE;
constexpr double BEAT = 0.5;  // 120 BPM

std::string str(float v) { return std::to_string(static_cast<int>(std::lround(v))); }

bool near_colour(const std::uint8_t* px, std::uint32_t rgb, int tolerance = 12) {
    return std::abs(px[0] - static_cast<int>((rgb >> 16) & 0xFF)) <= tolerance &&
           std::abs(px[1] - static_cast<int>((rgb >> 8) & 0xFF)) <= tolerance &&
           std::abs(px[2] - static_cast<int>(rgb & 0xFF)) <= tolerance;
}

// The first row, from `from_y` down, holding a run of at least 300 pixels
// of `rgb`: the accent line along a machine card's top. Its row and ends.
struct Line {
    int y = -1;
    int x0 = 0;
    int x1 = 0;
};
Line accent_line(const Image& shot, std::uint32_t rgb, int from_y = 0) {
    for (int y = std::max(from_y, 0); y < shot.height; ++y) {
        int run = 0;
        for (int x = 0; x < shot.width; ++x) {
            run = near_colour(shot.pixel(x, y), rgb) ? run + 1 : 0;
            if (run >= 300) {
                int end = x;
                while (end + 1 < shot.width && near_colour(shot.pixel(end + 1, y), rgb)) ++end;
                return {y, x - 299, end};
            }
        }
    }
    return {};
}

// The first row above `below_y` with a run of one colour as long as
// `like` (within 3 pixels) at the same place: the card above's accent line.
int line_above(const Image& shot, const Line& like, int below_y) {
    for (int y = below_y - 6; y > 0; --y) {
        const std::uint8_t* first = shot.pixel(like.x0 + 2, y);
        if (first[0] + first[1] + first[2] < 120) continue;  // the dark panels
        bool same = true;
        for (int x = like.x0 + 2; x < like.x1 - 2 && same; x += 7)
            same = near_colour(shot.pixel(x, y), (std::uint32_t(first[0]) << 16) | (first[1] << 8) | first[2], 6);
        if (same) return y;
    }
    return -1;
}

// The high band: the first difference's magnitude averaged over 1 ms (the
// hat's noise).
std::vector<float> high_level(const std::vector<float>& x) {
    std::vector<float> out(x.size(), 0.0f);
    double acc = 0.0;
    std::vector<double> d(x.size(), 0.0);
    for (std::size_t i = 1; i < x.size(); ++i) {
        d[i] = std::abs(static_cast<double>(x[i]) - x[i - 1]);
        acc += d[i];
        if (i >= 48) acc -= d[i - 48];
        out[i] = static_cast<float>(acc / 48.0);
    }
    return out;
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The rack in the main view on its own clock at 120 BPM, the drum
// machine on with the kick alone heard (the other channels at 0) and the
// note machines silent and shut.
ks_core::settings::Settings kick_rack() {
    ks_core::settings::Settings s;
    s.ui.blocks.waveform = s.ui.blocks.loops = s.ui.blocks.filter = s.ui.blocks.effects = false;
    s.ui.main_view = ks_core::settings::PanelKey::Rack;
    auto& rack = s.rack;
    rack.open = true;
    rack.internal = true;
    rack.bpm = 120.0f;
    rack.drum.on = true;
    rack.drum.kit = 0;
    rack.drum.channels.resize(10);
    for (auto& ch : rack.drum.channels) ch.level = 0.0f;
    rack.drum.channels[0].level = 1.0f;
    rack.bass.level = rack.synth.level = rack.seq.level = 0.0f;
    rack.bass_view.open = rack.synth_view.open = rack.seq_view.open = false;
    return s;
}

ks_core::settings::Settings rack_settings(const fs::path& loop_a, const fs::path& loop_b) {
    ks_core::settings::Settings s = kick_rack();
    auto& rack = s.rack;
    // The kick and the closed hat are heard; the loops play silently.
    rack.drum.channels[7].level = 0.6f;
    rack.looper.level = 0.0f;
    rack.looper.slots.resize(32);
    rack.looper.slots[0].path = loop_a.string();
    rack.looper.slots[1].path = loop_b.string();
    return s;
}

// The program on a private X server, heard through a private PulseAudio
// server's recorded sink.
struct RackStage {
    ks_test::Xvfb x{1440, 900};
    Folder f;
    ks_test::program::PrivateSound sound;
    std::string problem;

    RackStage() { problem = x.ok() ? sound.start(f.dir.path()) : x.error(); }
};

// A click and a look at the running program's window.
struct Pointer {
    ks_test::program::Running& run;

    void click(float px, float py) const {
        const std::string window = std::to_string(run.w);
        ASSERT_EQ(xdotool({"mousemove", "--window", window, str(px), str(py), "sleep", "0.15"}), 0);
        ASSERT_EQ(xdotool({"mousedown", "1", "sleep", "0.1", "mouseup", "1", "sleep", "0.15"}), 0);
    }
    Image picture() const { return run.d.picture(run.w); }
    // The first card whose accent line is `rgb` once it shows, and the
    // picture it shows in.
    Line card(std::uint32_t rgb, Image& shot) const {
        Line line;
        ks_test::wait_until(
            [&] {
                shot = picture();
                line = shot.rgba.empty() ? Line{} : accent_line(shot, rgb);
                return line.y >= 0;
            },
            PATIENCE);
        return line;
    }
    // Whether the pixel at (px, py) comes to be near `rgb` within `patience`.
    bool turns(float px, float py, std::uint32_t rgb, int tolerance, std::chrono::seconds patience,
               Image& shot) const {
        return ks_test::wait_until(
            [&] {
                shot = picture();
                return !shot.rgba.empty() &&
                       near_colour(shot.pixel(static_cast<int>(px), static_cast<int>(py)), rgb, tolerance);
            },
            patience);
    }
};

}  // namespace

TEST(ProgramRack, AKickAndHatPatternClickedIntoTheGridPlaysOnItsStepsAndTwoLoopsLaunch) {
    ks_test::quiet_alsa();
    if (auto missing = ks_test::PulseServer::missing_programs()) GTEST_SKIP() << *missing;
    RackStage stage;
    ASSERT_TRUE(stage.problem.empty()) << stage.problem;
    Folder& f = stage.f;
    auto& recorder = stage.sound.recorder;

    const fs::path loop_a = f.dir.path() / "loops" / "Pad A 4 beats.wav";
    const fs::path loop_b = f.dir.path() / "loops" / "Pad B 4 beats.wav";
    ASSERT_TRUE(ks_test::fixture_copy("sox -n -r 48000 -c 2 -b 16 {out} synth 2 sine 330 vol 0.3", loop_a));
    ASSERT_TRUE(ks_test::fixture_copy("sox -n -r 48000 -c 2 -b 16 {out} synth 2 sine 550 vol 0.3", loop_b));
    fs::create_directories(f.data());
    ASSERT_TRUE(ks_core::settings::save(rack_settings(loop_a, loop_b), f.data() / "settings.toml"));

    std::size_t pattern_done = 0;
    {
        ks_test::program::Running run(stage.x.display());
        ASSERT_TRUE(run.ok()) << f.log_text();
        const Pointer pointer{run};
        const auto click = [&](float px, float py) { pointer.click(px, py); };
        const auto picture = [&] { return pointer.picture(); };

        // The drum machine's card, found by its accent line, and the rack's
        // card above it.
        Image shot;
        const Line drum = pointer.card(0xFF5A36, shot);
        ASSERT_GE(drum.y, 0) << "no drum machine on screen";
        const float x0 = static_cast<float>(drum.x0) - 8.0f;  // the card's edges
        const float x1 = static_cast<float>(drum.x1) + 9.0f;
        const float top = static_cast<float>(drum.y);
        const int rack_line = line_above(shot, drum, drum.y);
        ASSERT_GT(rack_line, 0) << "no transport card above the drum machine";
        (void)ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_rack.png");

        // PLAY, then CLEAR, then the steps.
        click(x0 + 10.0f + 32.0f, static_cast<float>(rack_line) + 30.0f + 16.0f);
        click(x0 + 10.0f + 532.0f, top + 30.0f + 12.0f);
        const float left = x0 + 160.0f;
        const float pitch = (x1 - 10.0f - 44.0f - left) / 16.0f;
        const auto step = [&](int row, int s) {
            click(left + (static_cast<float>(s) + 0.5f) * pitch, top + 118.0f + static_cast<float>(row) * 26.0f + 12.0f);
        };
        for (const int s : {0, 4, 8, 12}) step(0, s);
        for (const int s : {2, 6, 10, 14}) step(7, s);
        pattern_done = recorder.frames();

        // Two loop pads: the looper's card below the drum machine.
        const Line looper = accent_line(picture(), 0x3DDC84, drum.y + 100);
        ASSERT_GE(looper.y, 0) << "no looper on screen";
        const float lx0 = static_cast<float>(looper.x0) - 8.0f;
        const float lx1 = static_cast<float>(looper.x1) + 9.0f;
        const float pads_left = lx0 + 10.0f + 40.0f;
        const float pad_pitch = (lx1 - 10.0f - pads_left) / 8.0f;
        const float pad_y = static_cast<float>(looper.y) + 30.0f + 56.0f + 22.0f;
        click(pads_left + pad_pitch * 0.5f, pad_y);
        click(pads_left + pad_pitch * 1.5f, pad_y);
        // Launched on the next bar: both pads light.
        ASSERT_TRUE(pointer.turns(pads_left + pad_pitch * 0.5f, pad_y + 12.0f, 0x3DDC84, 20, std::chrono::seconds(20), shot) &&
                    pointer.turns(pads_left + pad_pitch * 1.5f, pad_y + 12.0f, 0x3DDC84, 20, std::chrono::seconds(20), shot))
            << "the loop pads do not light";
        (void)ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_rack_playing.png");

        ASSERT_TRUE(ks_test::wait_until(
            [&] { return recorder.frames() > pattern_done + static_cast<std::size_t>(12 * RATE); }, PATIENCE));
        ASSERT_TRUE(run.close());
    }
    recorder.stop();

    // Ten seconds from two seconds after the last step was clicked.
    const auto all = recorder.channel(0);
    const std::size_t from = pattern_done + static_cast<std::size_t>(2 * RATE);
    ASSERT_GT(all.size(), from + static_cast<std::size_t>(10 * RATE));
    const std::vector<float> part(all.begin() + static_cast<std::ptrdiff_t>(from),
                                  all.begin() + static_cast<std::ptrdiff_t>(from + 10 * RATE));
    const auto lows = ks_test::recording::low_level(part);
    const auto highs = high_level(part);
    const float low_peak = *std::max_element(lows.begin(), lows.end());
    const float high_peak = *std::max_element(highs.begin(), highs.end());
    ASSERT_GT(low_peak, 0.02f) << "no kicks heard";
    ASSERT_GT(high_peak, 0.002f) << "no hats heard";
    const auto kicks = onsets(lows, 0.5f * low_peak, 0.3);
    const auto all_highs = onsets(highs, 0.5f * high_peak, 0.1);
    ASSERT_GE(kicks.size(), 10u);
    // The hats are the high onsets away from the kicks.
    std::vector<double> hats;
    for (const double h : all_highs) {
        double nearest = 1.0;
        for (const double k : kicks) nearest = std::min(nearest, std::abs(h - k));
        if (nearest > 0.1) hats.push_back(h);
    }
    ASSERT_GE(hats.size(), 10u);

    // Kicks one beat apart within 1 ms over the longest stretch the sound
    // server played without a gap, and the hats between them half a beat
    // after their kick, within 1 ms of each other.
    const auto run = ks_test::recording::steady_stretch(kicks, BEAT, 0.001);
    std::string seen;
    for (std::size_t i = 1; i < kicks.size(); ++i) seen += std::to_string(std::lround((kicks[i] - kicks[i - 1] - BEAT) * 1e5)) + " ";
    RecordProperty("kick_step_errors_0.01ms", seen);
    RecordProperty("gaps", static_cast<int>(run.breaks));
    ASSERT_GE(run.last - run.first, 4u) << "no 2 s of kicks one beat apart within 1 ms (0.01 ms): " << seen;
    std::vector<double> offsets;
    for (const double h : hats)
        if (h > kicks[run.first] && h < kicks[run.last]) {
            const auto after = std::upper_bound(kicks.begin(), kicks.end(), h);
            offsets.push_back(h - *(after - 1));
        }
    ASSERT_GE(offsets.size(), 4u);
    const double offset_median = median(offsets);
    EXPECT_NEAR(offset_median, BEAT / 2.0, 0.002) << "the hats' onsets lie apart from the kicks'";
    for (const double d : offsets) EXPECT_NEAR(d, offset_median, 0.001) << "a hat off its step";
}

namespace {

// A rack that plays a kick on the first step of each bar (2 s at 120 BPM)
// and launches loops on the bar, with the looper alone below the transport.
ks_core::settings::Settings library_settings() {
    ks_core::settings::Settings s = kick_rack();
    auto& rack = s.rack;
    ks_core::settings::PatternSettings bar;
    bar.rows.assign(10, std::string(16, '0'));
    bar.rows[0][0] = '3';
    rack.drum.patterns.assign(1, bar);
    rack.drum_view.open = false;
    rack.looper.level = 1.0f;
    rack.looper.quantize = 4.0f;  // BAR
    rack.looper.cols = 8;
    return s;
}

}  // namespace

// A WAV file of the Loops folder, seen in the looper's library, picked and
// loaded onto an empty pad chosen by a click, then launched: in the
// recording it sounds from the next bar on, each pass with the bar's kick.
TEST(ProgramRack, ALoopFromTheLoopsFolderPutOnAPadPlaysFromTheNextBar) {
    ks_test::quiet_alsa();
    if (auto missing = ks_test::PulseServer::missing_programs()) GTEST_SKIP() << *missing;
    RackStage stage;
    ASSERT_TRUE(stage.problem.empty()) << stage.problem;
    Folder& f = stage.f;
    auto& recorder = stage.sound.recorder;
    // A bar long: a 3 kHz blip, then silence.
    ASSERT_TRUE(ks_test::fixture_copy("sox -n -r 48000 -c 2 -b 16 {out} synth 0.03 sine 3000 vol 0.5 pad 0 1.97",
                                      f.app() / "Loops" / "Blip 4 beats.wav"));
    fs::create_directories(f.data());
    ASSERT_TRUE(ks_core::settings::save(library_settings(), f.data() / "settings.toml"));

    std::size_t playing_from = 0;
    std::size_t launched_at = 0;
    {
        ks_test::program::Running run(stage.x.display());
        ASSERT_TRUE(run.ok()) << f.log_text();
        const Pointer pointer{run};
        const auto click = [&](float px, float py) { pointer.click(px, py); };
        Image shot;
        const Line looper = pointer.card(0x3DDC84, shot);
        ASSERT_GE(looper.y, 0) << "no looper on screen";
        const int rack_line = line_above(shot, looper, looper.y);
        ASSERT_GT(rack_line, 0) << "no transport card above the looper";
        const float x0 = static_cast<float>(looper.x0) - 8.0f;
        const float inside = static_cast<float>(looper.y) + 30.0f;
        // The library lists the loop under the pads.
        const float row_y = inside + 322.0f;
        ASSERT_TRUE(ks_test::wait_until(
            [&] {
                shot = pointer.picture();
                // The row's name: light text over the list's dark ground.
                for (int px = static_cast<int>(x0) + 20; px < static_cast<int>(x0) + 90; ++px)
                    if (shot.pixel(px, static_cast<int>(row_y))[0] > 150) return true;
                return false;
            },
            PATIENCE))
            << "the library lists no loop";
        (void)ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_rack_library.png");

        // PLAY; the loop picked, the first pad chosen, LOAD.
        click(x0 + 10.0f + 32.0f, static_cast<float>(rack_line) + 30.0f + 16.0f);
        playing_from = recorder.frames();
        click(x0 + 60.0f, row_y);
        const float pads_left = x0 + 10.0f + 40.0f;
        const float pad_pitch = (static_cast<float>(looper.x1) + 9.0f - 10.0f - pads_left) / 8.0f;
        const float pad_y = inside + 56.0f + 22.0f;
        click(pads_left + pad_pitch * 0.5f, pad_y);
        click(x0 + 10.0f + 150.0f, inside + 294.0f);
        // Filled: the pad turns green.
        ASSERT_TRUE(pointer.turns(pads_left + 4.0f, pad_y, 0x1F3A2B, 6, PATIENCE, shot)) << "the pad holds no loop";
        (void)ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_rack_library_loaded.png");
        // A second of the kick alone, then the pad launched.
        ASSERT_TRUE(ks_test::wait_until(
            [&] { return recorder.frames() > playing_from + static_cast<std::size_t>(3 * RATE); }, PATIENCE));
        launched_at = recorder.frames();
        click(pads_left + pad_pitch * 0.5f, pad_y);
        ASSERT_TRUE(pointer.turns(pads_left + pad_pitch * 0.5f, pad_y + 12.0f, 0x3DDC84, 20, std::chrono::seconds(20), shot))
            << "the pad does not light";
        (void)ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_rack_library_playing.png");
        ASSERT_TRUE(ks_test::wait_until(
            [&] { return recorder.frames() > launched_at + static_cast<std::size_t>(9 * RATE); }, PATIENCE));
        ASSERT_TRUE(run.close());
    }
    recorder.stop();

    const auto all = recorder.channel(0);
    ASSERT_GT(all.size(), launched_at + static_cast<std::size_t>(9 * RATE));
    const std::size_t from = playing_from + static_cast<std::size_t>(RATE / 2);
    const std::vector<float> part(all.begin() + static_cast<std::ptrdiff_t>(from),
                                  all.begin() + static_cast<std::ptrdiff_t>(launched_at + 9 * RATE));
    const double launch = static_cast<double>(launched_at - from) / RATE;
    const auto lows = ks_test::recording::low_level(part);
    const auto highs = high_level(part);
    const float low_peak = *std::max_element(lows.begin(), lows.end());
    const float high_peak = *std::max_element(highs.begin(), highs.end());
    ASSERT_GT(low_peak, 0.02f) << "no kicks heard";
    ASSERT_GT(high_peak, 0.02f) << "the loop is not heard";
    const auto kicks = onsets(lows, 0.5f * low_peak, 0.3);
    auto blips = onsets(highs, 0.5f * high_peak, 0.3);
    // A pass that starts in the recording's last tenth of a second can have
    // its bar's kick still below the level that counts it (the low band's
    // level rises more slowly than the high band's): it is left out.
    const double recorded = static_cast<double>(part.size()) / RATE;
    std::erase_if(blips, [&](double b) { return b > recorded - 0.1; });
    ASSERT_GE(kicks.size(), 4u);
    ASSERT_GE(blips.size(), 3u);
    std::string seen;
    for (const double b : blips) {
        double nearest = 10.0;
        for (const double k : kicks)
            if (std::abs(b - k) < std::abs(nearest)) nearest = b - k;
        seen += std::to_string(std::lround((b - launch) * 1000.0)) + " ms after the press, " +
                std::to_string(std::lround(nearest * 1e5)) + " (0.01 ms) from a kick; ";
    }
    RecordProperty("blips", seen);
    // Nothing before the press; the first pass on the first bar after it,
    // each pass with its bar's kick.
    EXPECT_GT(blips.front(), launch) << seen;
    EXPECT_LT(blips.front(), launch + 2.0 + 0.2) << "not on the next bar: " << seen;
    std::vector<double> offsets;
    for (const double b : blips) {
        double nearest = 10.0;
        for (const double k : kicks)
            if (std::abs(b - k) < std::abs(nearest)) nearest = b - k;
        EXPECT_LT(std::abs(nearest), 0.005) << "a pass off its bar: " << seen;
        offsets.push_back(nearest);
    }
    // After the first pass's fade-in, every pass lies where the last did.
    for (std::size_t i = 2; i < offsets.size(); ++i)
        EXPECT_NEAR(offsets[i], offsets[1], 0.001) << seen;
}
