// The real program with a track's MIDI parts, heard through a private
// PulseAudio server's null sink: the track (a click at 0 s and at 1 s, then
// silence) has a stems folder holding two MIDI files made here; the part
// "Keys" finds the lane named after it, whose chain holds the tests' own
// VST3 instrument (a sine at the note's pitch), and its four notes sound
// with the track: each tone begins within 5 ms of its note's time, taken
// from the click at 1 s; the pad's lane, without an instrument, is silent. View → Piano roll opens the roll on the track's parts;
// its screenshots at 1440 × 880 and at the window's minimum size are kept
// beside the test binary for a look.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/status_bar.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "core/midi.hpp"
#include "core/settings/settings.hpp"
#include "core/settings/storage/storage.hpp"
#include "engine/sound_server.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "program_look.hpp"
#include "wait_until.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
using ks_platform::window::Image;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::menu_boxes;
using ks_test::program::xdotool;

constexpr double RATE = 48000.0;
// The notes' starts, each 0.25 s of A4 (440 Hz).
constexpr double NOTES[] = {2.0, 3.0, 4.0, 5.0};

void write_midi(const fs::path& path, const std::vector<ks_core::midi::FilePart>& parts) {
    const auto bytes = ks_core::midi::write_midi_file(parts, 120.0);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Where the recording first rises above `level` after each quiet stretch
// of at least `gap` seconds.
std::vector<double> onsets(const std::vector<float>& x, float level, double gap) {
    std::vector<double> out;
    double last = -1e9;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::abs(x[i]) < level) continue;
        const double t = static_cast<double>(i) / RATE;
        if (t - last >= gap) out.push_back(t);
        last = t;
    }
    return out;
}

void keep(const Image& image, const std::string& name) {
    EXPECT_TRUE(ks_platform::window::write_png(image, ks_test::binary_dir() / name));
}

TEST(ProgramParts, ATracksPartPlaysOnItsLanesInstrumentAndThePianoRollShowsIt) {
    ks_test::quiet_alsa();
    if (auto missing = ks_test::PulseServer::missing_programs()) GTEST_SKIP() << *missing;
    ks_test::Xvfb x(1440, 880);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    ks_test::EnvVar devices("KS_DEV_NULL_ENGINE", nullptr);
    ks_test::EnvVar log("KS_LOG", "info");
    ks_test::PulseServer server;
    auto started = server.start(f.dir.path() / "pulse", {});
    ASSERT_TRUE(started) << started.error();
    ks_test::EnvVar pulse("PULSE_SERVER", server.address().c_str());

    // Clicks at 0 and 1 s, then eight seconds of silence.
    const fs::path song = f.dir.path() / "music" / "Clicks.wav";
    const auto made = ks_test::fixture_copy(
        "sox -n -r 48000 -c 2 -b 16 {out} synth 0.004 sine 4000 fade q 0.0005 0.004 0.001 "
        "vol 0.5 pad 0 0.996 repeat 1 pad 0 8",
        song);
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(ks_test::program::last_run_with(f, {song}, "0.000"));

    // The track's stems folder under the program's "Stems": the keys' file
    // (its one track takes the stem's label, "Keys") and a pad's.
    const fs::path stems = f.app() / "Stems" / "Clicks";
    fs::create_directories(stems);
    ks_core::midi::FilePart keys{"", {}};
    for (const double t : NOTES) {
        keys.events.push_back({t, 0, 69, 100});
        keys.events.push_back({t + 0.25, 0, 69, 0});
    }
    write_midi(stems / "Clicks (keys).mid", {keys});
    write_midi(stems / "Pad.mid", {{"Pad", {{7.0, 0, 40, 90}, {7.5, 0, 40, 0}}}});

    // Lane 1 is the keys' and holds the instrument.
    ks_core::settings::Settings settings;
    auto& lane = settings.parts.lanes[0];
    lane.part = "keys";
    ks_core::settings::FxSlotSettings synth;
    synth.path = KS_TEST_VST3;
    synth.format = "vst3";
    synth.name = "KsTest Synth";
    lane.chain.push_back(synth);
    ASSERT_TRUE(ks_core::settings::save(settings, f.data() / "settings.toml"));

    ks_test::MonitorRecorder recorder;
    auto recording = recorder.start(server, f.dir.path() / "monitor.raw");
    ASSERT_TRUE(recording) << recording.error();
    std::size_t played_at = 0;
    {
        ks_test::program::Running run(x.display());
        ASSERT_TRUE(run.ok());
        const std::string window = std::to_string(run.w);
        // The track's parts are read.
        ASSERT_TRUE(ks_test::wait_until(
            [&] { return f.log_text().find("2 part(s)") != std::string::npos; }, PATIENCE))
            << f.log_text();
        ASSERT_EQ(xdotool({"windowfocus", "--sync", window}), 0);
        ASSERT_EQ(xdotool({"key", "space"}), 0);
        played_at = recorder.channel(0).size();

        // View → Piano roll: the third checkbox from the bottom of the View
        // menu (then DJ and Full screen).
        const auto facts = run.d.facts(run.w);
        ASSERT_TRUE(facts);
        const int width = facts->width, height = facts->height;
        const auto click = [&](gui::Pos2 p) {
            ASSERT_EQ(xdotool({"mousemove", "--window", window, std::to_string(static_cast<int>(p.x)),
                               std::to_string(static_cast<int>(p.y)), "sleep", "0.2"}),
                      0);
            ASSERT_EQ(xdotool({"mousedown", "1", "sleep", "0.15", "mouseup", "1", "sleep", "0.2"}), 0);
        };
        click({static_cast<float>(width) - 200.0f, static_cast<float>(height) - kestruneplayer::ui::MAIN_BAR_HEIGHT / 2.0f});
        std::vector<gui::Pos2> boxes;
        Image shot;
        ASSERT_TRUE(ks_test::wait_until(
            [&] {
                shot = run.d.picture(run.w);
                if (shot.rgba.empty()) return false;
                boxes = menu_boxes(shot, width - 600, width - 60, height - 30);
                return !boxes.empty();
            },
            PATIENCE))
            << "no View menu with its checkboxes";
        keep(shot, "program_parts_view_menu.png");
        click(boxes[boxes.size() - 3]);
        // The roll's window, first placed at (140, 200): its keyboard's
        // white keys down its left side, right of the black keys' ends.
        const auto white_rows = [](const Image& image) {
            int n = 0;
            for (int y = 260; y < std::min(image.height, 700); ++y) {
                const std::uint8_t* p = image.pixel(150 + 40, y);
                n += p[0] == 230 && p[1] == 230 && p[2] == 230;
            }
            return n;
        };
        ASSERT_TRUE(ks_test::wait_until(
            [&] {
                shot = run.d.picture(run.w);
                return !shot.rgba.empty() && white_rows(shot) > 100;
            },
            PATIENCE))
            << "no piano roll; see program_parts_roll.png";
        keep(shot, "program_parts_roll.png");
        // The track plays on to its end.
        ASSERT_TRUE(ks_test::wait_until(
            [&] { return recorder.channel(0).size() > played_at + static_cast<std::size_t>(8 * RATE); },
            PATIENCE));
        // At the window's smallest size.
        ASSERT_EQ(xdotool({"windowsize", "--sync", window, "960", "600"}), 0);
        ASSERT_TRUE(ks_test::wait_until(
            [&] {
                shot = run.d.picture(run.w);
                return !shot.rgba.empty() && shot.width == 960;
            },
            PATIENCE));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        keep(run.d.picture(run.w), "program_parts_roll_small.png");
        ASSERT_TRUE(run.close()) << f.log_text();
    }
    recorder.stop();

    // The clicks and the tones, from the press of space on.
    const auto left = recorder.channel(0);
    ASSERT_GT(left.size(), played_at + static_cast<std::size_t>(7 * RATE));
    const std::vector<float> heard(left.begin() + static_cast<std::ptrdiff_t>(played_at), left.end());
    const auto starts = onsets(heard, 0.1f, 0.3);
    std::string seen;
    for (const double t : starts) seen += std::to_string(t) + " ";
    RecordProperty("onsets_s", seen);
    // The player fades its start in, which may hide the first click: the
    // one at 1 s is the reference, the tones the last four onsets.
    ASSERT_GE(starts.size(), 5u) << "a click and four notes: " << seen;
    ASSERT_LE(starts.size(), 6u) << "only the clicks and the keys' notes: " << seen;
    const std::size_t first_tone = starts.size() - 4;
    const double click = starts[first_tone - 1];
    std::string offsets;
    for (std::size_t i = 0; i < 4; ++i) {
        const double off = starts[first_tone + i] - click - (NOTES[i] - 1.0);
        offsets += std::to_string(static_cast<int>(std::lround(off * 1e4))) + " ";
        EXPECT_LT(std::abs(off), 0.005) << "note " << i << " sounds " << off * 1000 << " ms off its time; " << seen;
    }
    RecordProperty("tone_minus_note_0.1ms", offsets);
}

}  // namespace
