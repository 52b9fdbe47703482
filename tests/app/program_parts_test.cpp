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
#include <span>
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
#include "common/wait_until.hpp"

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

// The clicks and the tones of a recording from `from` on: the player fades
// its start in, which may hide the first click, so the one at 1 s is the
// reference and the tones are the last onsets; each must begin within 5 ms
// of its note's time.
void expect_tones(const std::vector<float>& left, std::size_t from, std::span<const double> notes) {
    ASSERT_GT(left.size(), from + static_cast<std::size_t>(7 * RATE));
    const std::vector<float> heard(left.begin() + static_cast<std::ptrdiff_t>(from), left.end());
    const auto starts = onsets(heard, 0.1f, 0.3);
    std::string seen;
    for (const double t : starts) seen += std::to_string(t) + " ";
    ::testing::Test::RecordProperty("onsets_s", seen);
    ASSERT_GE(starts.size(), notes.size() + 1) << "a click and the notes: " << seen;
    ASSERT_LE(starts.size(), notes.size() + 2) << "only the clicks and the notes: " << seen;
    const std::size_t first_tone = starts.size() - notes.size();
    const double click = starts[first_tone - 1];
    std::string offsets;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const double off = starts[first_tone + i] - click - (notes[i] - 1.0);
        offsets += std::to_string(static_cast<int>(std::lround(off * 1e4))) + " ";
        EXPECT_LT(std::abs(off), 0.005) << "note " << i << " sounds " << off * 1000 << " ms off its time; " << seen;
    }
    ::testing::Test::RecordProperty("tone_minus_note_0.1ms", offsets);
}

void keep(const Image& image, const std::string& name) {
    EXPECT_TRUE(ks_platform::window::write_png(image, ks_test::binary_dir() / name));
}

// The last run's track "Clicks" (a click at 0 s and at 1 s, then eight
// seconds of silence, paused at its start) and its stems folder under the
// program's "Stems" holding two MIDI files: the keys' (its one track takes
// the stem's label, "Keys") and a pad's. The folder, empty on failure.
fs::path clicks_with_two_parts(Folder& f) {
    const fs::path song = f.dir.path() / "music" / "Clicks.wav";
    const auto made = ks_test::fixture_copy(
        "sox -n -r 48000 -c 2 -b 16 {out} synth 0.004 sine 4000 fade q 0.0005 0.004 0.001 "
        "vol 0.5 pad 0 0.996 repeat 1 pad 0 8",
        song);
    EXPECT_TRUE(made) << made.error();
    const bool seeded = ks_test::program::last_run_with(f, {song}, "0.000").has_value();
    EXPECT_TRUE(seeded);
    if (!made || !seeded) return {};
    const fs::path stems = f.app() / "Stems" / "Clicks";
    fs::create_directories(stems);
    ks_core::midi::FilePart keys{"", {}};
    for (const double t : NOTES) {
        keys.events.push_back({t, 0, 69, 100});
        keys.events.push_back({t + 0.25, 0, 69, 0});
    }
    write_midi(stems / "Clicks (keys).mid", {keys});
    write_midi(stems / "Pad.mid", {{"Pad", {{7.0, 0, 40, 90}, {7.5, 0, 40, 0}}}});
    return stems;
}

// The log tells that the track's `n` parts were read.
bool parts_read(Folder& f, int n) {
    const std::string line = ": " + std::to_string(n) + " part(s)";
    return ks_test::wait_until([&] { return f.log_text().find(line) != std::string::npos; }, PATIENCE);
}

// A lane's chain holding the tests' VST3 instrument.
ks_core::settings::FxSlotSettings test_synth() {
    ks_core::settings::FxSlotSettings synth;
    synth.path = KS_TEST_VST3;
    synth.format = "vst3";
    synth.name = "KsTest Synth";
    return synth;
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

    const fs::path stems = clicks_with_two_parts(f);
    ASSERT_FALSE(stems.empty());

    // Lane 1 is the keys' and holds the instrument.
    ks_core::settings::Settings settings;
    auto& lane = settings.parts.lanes[0];
    lane.part = "keys";
    lane.chain.push_back(test_synth());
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
        ASSERT_TRUE(parts_read(f, 2)) << f.log_text();
        ASSERT_EQ(xdotool({"windowfocus", "--sync", window}), 0);
        ASSERT_EQ(xdotool({"key", "space"}), 0);
        played_at = recorder.frames();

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
            [&] { return recorder.frames() > played_at + static_cast<std::size_t>(8 * RATE); },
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

    expect_tones(recorder.channel(0), played_at, NOTES);
}

}  // namespace

namespace {

// The runs of rows in [y0, y1) whose pixel at x is exactly `c`.
std::vector<std::pair<int, int>> runs_down(const Image& image, int x, int y0, int y1, gui::Colour c) {
    std::vector<std::pair<int, int>> out;
    int start = -1;
    for (int y = y0; y <= y1; ++y) {
        const std::uint8_t* p = y < y1 && y < image.height ? image.pixel(x, y) : nullptr;
        const bool on = p && p[0] == c.r && p[1] == c.g && p[2] == c.b;
        if (on && start < 0) start = y;
        if (!on && start >= 0) {
            out.emplace_back(start, y);
            start = -1;
        }
    }
    return out;
}

// The first run of at least `least` columns of exactly `c` in row y,
// within [x0, x1).
std::optional<std::pair<int, int>> run_across(const Image& image, int y, int x0, int x1, gui::Colour c, int least) {
    int start = -1;
    for (int x = x0; x <= x1; ++x) {
        const std::uint8_t* p = x < x1 ? image.pixel(x, y) : nullptr;
        const bool on = p && p[0] == c.r && p[1] == c.g && p[2] == c.b;
        if (on && start < 0) start = x;
        if (!on && start >= 0) {
            if (x - start >= least) return std::pair{start, x};
            start = -1;
        }
    }
    return std::nullopt;
}

}  // namespace

// As a person would: the last part lane's "+" opens the parts menu, whose
// "Add a MIDI file…" opens the program's own file dialog (this machine has
// no portal, zenity or kdialog) on the home folder, where "Third.mid" is
// chosen; the third part gets the lane named after it, whose chain holds the
// tests' instrument. Its lane's keys button opens the piano roll on it (a
// click on its ruler seeks the player, and one at its start goes back): four
// notes are drawn by double clicks, a click on empty grid leaves nothing
// selected, Quantize puts the file's own note (at 6.05 s) on the 1/16 grid
// and Ctrl+Z takes that back. The parts file then reads back the four
// notes and the one at 6.05 s, and played with the track they sound within
// 5 ms of their times.
TEST(ProgramParts, APartAddedFromTheMenusDialogIsDrawnInTheRollSavedAndPlayed) {
    ks_test::quiet_alsa();
    if (auto missing = ks_test::PulseServer::missing_programs()) GTEST_SKIP() << *missing;
    ks_test::Xvfb x(1440, 880);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    ks_test::EnvVar devices("KS_DEV_NULL_ENGINE", nullptr);
    ks_test::EnvVar log("KS_LOG", "info");
    const fs::path home = f.dir.path() / "home";
    fs::create_directories(home);
    ks_test::EnvVar home_var{"HOME", home.c_str()};
    ks_test::PulseServer server;
    auto started = server.start(f.dir.path() / "pulse", {});
    ASSERT_TRUE(started) << started.error();
    ks_test::EnvVar pulse("PULSE_SERVER", server.address().c_str());

    const fs::path stems = clicks_with_two_parts(f);
    ASSERT_FALSE(stems.empty());
    constexpr double OWN_NOTE = 6.05;
    write_midi(home / "Third.mid", {{"Third", {{OWN_NOTE, 0, 69, 100}, {OWN_NOTE + 0.25, 0, 69, 0}}}});
    // The lanes keep their parts' names; the third's chain holds the instrument.
    ks_core::settings::Settings settings;
    settings.parts.lanes[0].part = "keys";
    settings.parts.lanes[1].part = "pad";
    settings.parts.lanes[2].part = "third";
    settings.parts.lanes[2].chain.push_back(test_synth());
    ASSERT_TRUE(ks_core::settings::save(settings, f.data() / "settings.toml"));
    const auto pal = ks_test::program::default_palette();
    ASSERT_TRUE(pal);

    ks_test::MonitorRecorder recorder;
    auto recording = recorder.start(server, f.dir.path() / "monitor.raw");
    ASSERT_TRUE(recording) << recording.error();
    std::size_t played_at = 0;
    {
        ks_test::program::Running run(x.display());
        ASSERT_TRUE(run.ok());
        const std::string window = std::to_string(run.w);
        ASSERT_TRUE(parts_read(f, 2)) << f.log_text();
        const auto facts = run.d.facts(run.w);
        ASSERT_TRUE(facts);
        const auto move = [&](float px, float py) {
            ASSERT_EQ(xdotool({"mousemove", "--window", window, std::to_string(static_cast<int>(px)),
                               std::to_string(static_cast<int>(py)), "sleep", "0.3"}),
                      0);
        };
        const auto click = [&](float px, float py) {
            move(px, py);
            ASSERT_EQ(xdotool({"mousedown", "1", "sleep", "0.15", "mouseup", "1", "sleep", "0.4"}), 0);
        };
        Image shot;
        const auto see = [&](const std::string& name, const auto& ready) {
            const bool seen = ks_test::wait_until(
                [&] {
                    shot = run.d.picture(run.w);
                    return !shot.rgba.empty() && ready(shot);
                },
                PATIENCE);
            keep(shot, name);
            return seen;
        };

        // Two part lanes under the player: "+" sits on the second.
        const auto two = ks_test::program::player_view_in(facts->width, facts->height, 2 * 28.0f - 2.0f + 6.0f);
        ASSERT_TRUE(two.lanes);
        const float lane_x = two.lanes->min.x;
        const gui::Rect plus{{lane_x + 294.0f, two.lanes->min.y + 31.0f}, {lane_x + 314.0f, two.lanes->min.y + 51.0f}};
        ASSERT_TRUE(see("program_parts_lanes.png", [&](const Image& now) {
            return ks_test::program::inked(now, plus, pal->bg) > 100;
        })) << "no \"+\" on the last part lane; see program_parts_lanes.png";
        click(plus.center().x, plus.center().y);
        // The menu under it: its three buttons, "Add a MIDI file…" the second.
        std::vector<std::pair<int, int>> buttons;
        ASSERT_TRUE(see("program_parts_menu.png", [&](const Image& now) {
            for (int bx = static_cast<int>(plus.min.x) + 4; bx < static_cast<int>(plus.min.x) + 20 && buttons.size() < 3; ++bx)
                buttons = runs_down(now, bx, static_cast<int>(plus.max.y), static_cast<int>(plus.max.y) + 160, pal->panel_hi);
            return buttons.size() == 3;
        })) << "no parts menu; see program_parts_menu.png";
        click(plus.min.x + 40.0f, static_cast<float>(buttons[1].first + buttons[1].second) / 2.0f);

        // The program's own dialog in the middle of the window lists the
        // home folder's one MIDI file under its title and its folder line,
        // above the filter and the buttons. The listing comes from a thread
        // of its own after the dialog's first frames: until it arrives the
        // third line is the filter.
        const int mid = facts->width / 2;
        std::vector<std::pair<int, int>> lines;
        ASSERT_TRUE(see("program_parts_dialog.png", [&](const Image& now) {
            lines = ks_test::program::bands(now, mid - 310, mid - 100, facts->height / 2 - 230,
                                            facts->height / 2 + 230, mid - 316, 2);
            return lines.size() >= 5;
        })) << "no file dialog listing the home folder; see program_parts_dialog.png";
        click(static_cast<float>(mid - 200), static_cast<float>(lines[2].first + lines[2].second) / 2.0f);
        ASSERT_EQ(xdotool({"windowfocus", "--sync", window}), 0);
        ASSERT_EQ(xdotool({"key", "Return"}), 0);
        ASSERT_TRUE(parts_read(f, 3)) << f.log_text();

        // Its lane (the third, in its slot's colour: it has an instrument)
        // and the lane's keys button.
        const auto three = ks_test::program::player_view_in(facts->width, facts->height, 3 * 28.0f - 2.0f + 6.0f);
        ASSERT_TRUE(three.lanes);
        const gui::Colour violet{0x96, 0x00, 0xEC, 255};
        std::vector<std::pair<int, int>> bars;
        ASSERT_TRUE(see("program_parts_third_lane.png", [&](const Image& now) {
            bars = runs_down(now, static_cast<int>(three.lanes->min.x) + 1, static_cast<int>(three.lanes->min.y),
                             static_cast<int>(three.lanes->max.y), violet);
            return bars.size() == 1;
        })) << "no lane for the third part; see program_parts_third_lane.png";
        const float third_y = static_cast<float>(bars[0].first + bars[0].second) / 2.0f;
        click(three.lanes->min.x + 106.0f, third_y);

        // The roll's window at (140, 200): the keyboard's white keys from
        // the grid's top down its left side; the grid starts right of it.
        constexpr float GRID_LEFT = 150.0f + 46.0f;
        constexpr float PX_PER_SEC = 120.0f;
        int grid_top = 0;
        ASSERT_TRUE(see("program_parts_third_roll.png", [&](const Image& now) {
            const auto keys = runs_down(now, 190, 230, 700, {230, 230, 230, 255});
            if (keys.empty()) return false;
            grid_top = keys.front().first;
            return keys.size() > 10;
        })) << "no piano roll; see program_parts_third_roll.png";
        // The part's one key (69) puts the top row at key 93.
        const float row_y = static_cast<float>(grid_top) + (93.0f - 69.0f) * 12.0f + 6.0f;
        const auto at = [&](double t) { return GRID_LEFT + static_cast<float>(t * PX_PER_SEC); };
        // A click on the ruler above the grid seeks the player: the roll's
        // playhead comes to where it was clicked; a click at its left end
        // brings it back to the start.
        const auto playhead_at = [&](const Image& now, double t) {
            const int px = static_cast<int>(std::lround(at(t)));
            for (int dx = -1; dx <= 1; ++dx)
                if (!ks_test::program::near(now.pixel(px + dx, grid_top + 30), pal->playhead, 40)) continue;
                else return true;
            return false;
        };
        ASSERT_FALSE(playhead_at(shot, 3.3));
        click(at(3.3), static_cast<float>(grid_top) - 10.0f);
        ASSERT_TRUE(see("program_parts_ruler_seek.png", [&](const Image& now) { return playhead_at(now, 3.3); }))
            << "the ruler's click does not seek; see program_parts_ruler_seek.png";
        click(at(0.0) + 1.0f, static_cast<float>(grid_top) - 10.0f);
        ASSERT_TRUE(see("program_parts_third_roll.png", [&](const Image& now) { return !playhead_at(now, 3.3); }));
        const Image empty_roll = shot;
        for (const double t : NOTES) {
            move(at(t + 0.02), row_y);
            ASSERT_EQ(xdotool({"click", "--repeat", "2", "--delay", "90", "1", "sleep", "0.6"}), 0);
        }
        // Nothing selected: Quantize takes every note.
        click(at(0.6), row_y);
        ASSERT_TRUE(see("program_parts_drawn.png", [&](const Image& now) {
            for (const double t : NOTES)
                if (ks_test::program::differing(empty_roll, now, static_cast<int>(at(t)) + 2, static_cast<int>(row_y) - 3,
                                                static_cast<int>(at(t)) + 12, static_cast<int>(row_y) + 3) < 40)
                    return false;
            return true;
        })) << "the four notes are not drawn; see program_parts_drawn.png";
        // The toolbar between the title bar and the ruler: Quantize is its
        // first button (the combos' arrows are narrower).
        std::optional<std::pair<int, int>> quantize;
        int toolbar_y = 0;
        for (int y = grid_top - 50; y < grid_top - 20 && !quantize; ++y) {
            quantize = run_across(shot, y, 150, 1090, pal->panel_hi, 30);
            toolbar_y = y;
        }
        ASSERT_TRUE(quantize) << "no Quantize button; see program_parts_drawn.png";
        click(static_cast<float>(quantize->first + quantize->second) / 2.0f, static_cast<float>(toolbar_y + 8));
        keep(run.d.picture(run.w), "program_parts_quantized.png");
        // Ctrl+Z over the roll takes the quantize back.
        move(at(0.6), row_y);
        ASSERT_EQ(xdotool({"windowfocus", "--sync", window}), 0);
        ASSERT_EQ(xdotool({"key", "ctrl+z", "sleep", "0.3"}), 0);
        const auto undone_at = fs::file_time_type::clock::now();
        keep(run.d.picture(run.w), "program_parts_undone.png");

        // Written 1.5 s after the last edit: the drawn notes and the file's own.
        const fs::path parts_file = stems / "Clicks - MIDI parts.mid";
        std::vector<ks_core::midi::PartNote> third;
        const bool saved = ks_test::wait_until(
            [&] {
                std::error_code ec;
                if (fs::last_write_time(parts_file, ec) < undone_at || ec) return false;
                const auto read = ks_core::midi::read_midi_file(parts_file);
                if (!read) return false;
                for (const auto& part : *read)
                    if (part.name == "Third") third = ks_core::midi::notes_from_events(part);
                return third.size() == 5;
            },
            PATIENCE);
        std::string names;
        if (const auto read = ks_core::midi::read_midi_file(parts_file))
            for (const auto& part : *read) names += "\"" + part.name + "\" ";
        std::error_code ec;
        ASSERT_TRUE(saved) << third.size() << " notes of \"Third\" in " << parts_file << " holding " << names
                           << (fs::last_write_time(parts_file, ec) < undone_at ? "written before the undo" : "")
                           << f.log_text();
        std::sort(third.begin(), third.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(third[i].start, NOTES[i], 1e-3) << i;
            EXPECT_NEAR(third[i].end - third[i].start, 0.125, 1e-3) << i;
            EXPECT_EQ(third[i].key, 69) << i;
        }
        EXPECT_NEAR(third[4].start, OWN_NOTE, 1e-3) << "the quantize was not taken back";

        // Played with the track.
        ASSERT_EQ(xdotool({"windowfocus", "--sync", window}), 0);
        move(static_cast<float>(facts->width) - 60.0f, static_cast<float>(facts->height) - 120.0f);
        ASSERT_EQ(xdotool({"key", "space"}), 0);
        played_at = recorder.frames();
        ASSERT_TRUE(ks_test::wait_until(
            [&] { return recorder.frames() > played_at + static_cast<std::size_t>(8 * RATE); },
            PATIENCE));
        ASSERT_TRUE(run.close()) << f.log_text();
    }
    recorder.stop();
    const double heard_notes[] = {NOTES[0], NOTES[1], NOTES[2], NOTES[3], OWN_NOTE};
    expect_tones(recorder.channel(0), played_at, heard_notes);
}
