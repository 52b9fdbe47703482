// The live input console in the real program under a private X server,
// driven with xdotool as a person would. With three strips in use the
// console is drawn at full height, at 480 points (the plugin rows) and at
// 360 points (the compact source row); the tile after the strips adds a
// fourth. With a private PulseAudio server, a strip records a 1 kHz tone
// played into a second sink (its monitor is the recording device), through
// a plugin and +6 dB of gain, into the master: the strip's meter moves, and
// the master's recording holds the tone at twice its level. A strip's name
// opens its menu, which renames it and removes it with its plugins.
// Screenshots are kept beside the test binary for a look.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/fixture_cache.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "core/settings/settings.hpp"
#include "core/settings/storage/storage.hpp"
#include "engine/output/device.hpp"
#include "engine/sound_server.hpp"
#include "platform/audio_host.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "program_look.hpp"
#include "common/wait_until.hpp"
#include "app/ui/dock/dock_layout.hpp"
#include "app/ui/frame/frame.hpp"

namespace {

namespace fs = std::filesystem;
using ks_platform::window::Image;
using ks_test::program::Band;
using ks_test::program::band_of;
using ks_test::program::Folder;
using ks_test::program::is;
using ks_test::program::PATIENCE;
using ks_test::program::xdotool;

// Pixels of `rgb` (within 2 a channel) in the rectangle.
int count(const Image& shot, int x0, int y0, int x1, int y1, std::uint32_t rgb) {
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, static_cast<int>(shot.height)); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, static_cast<int>(shot.width)); ++x)
            if (is(shot.pixel(x, y), rgb)) ++n;
    return n;
}

constexpr std::uint32_t MIC_1 = 0xF09A3E, MIC_2 = 0x4FB0E0, MIC_3 = 0x9B7BE6, MIC_4 = 0x5CC48A;

ks_core::settings::Settings console_settings(float panel_height) {
    ks_core::settings::Settings s;
    s.inputs.panel = true;
    s.inputs.panel_height = panel_height;
    const char* names[3] = {"Mic 1", "Guitar", "Keys"};
    for (std::size_t k = 0; k < 3; ++k) {
        s.inputs.slots[k].used = true;
        s.inputs.slots[k].name = names[k];
    }
    s.inputs.slots[1].trim_db = 6.0f;
    s.inputs.slots[2].on = false;
    return s;
}

std::optional<ks_core::settings::Settings> saved(const Folder& f) {
    auto loaded = ks_core::settings::load(f.data() / "settings.toml");
    if (loaded.message) return std::nullopt;
    return loaded.settings;
}

void keep(const Image& image, const std::string& name) {
    (void)ks_platform::window::write_png(image, ks_test::binary_dir() / name);
}

}  // namespace

TEST(ProgramConsole, ThreeStripsAtFullHeightAt480AndCompactAndTheTileAddsAFourth) {
    ks_test::quiet_alsa();
    // A window tall enough for the console at its full height below the
    // player and the few rows the console leaves the playlist.
    ks_test::Xvfb x(1600, 1100);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    ks_test::EnvVar size("KS_DEV_SIZE", "1440x1000");
    fs::create_directories(f.data());

    struct Look {
        float height;
        const char* shot;
        int least_card;  // the strips' cards are at least this tall
    };
    for (const Look& look :
         {Look{820.0f, "console_full.png", 500}, Look{480.0f, "console_480.png", 400},
          Look{360.0f, "console_360.png", 300}}) {
        ASSERT_TRUE(
            ks_core::settings::save(console_settings(look.height), f.data() / "settings.toml"));
        ks_test::program::Running run(x.display());
        ASSERT_TRUE(run.ok()) << f.log_text();
        std::optional<Band> mic1, mic2, mic3;
        Image shot;
        ASSERT_TRUE(ks_test::wait_until(
            [&] {
                shot = run.d.picture(run.w);
                if (shot.rgba.empty()) return false;
                mic1 = band_of(shot, MIC_1);
                mic2 = band_of(shot, MIC_2);
                mic3 = band_of(shot, MIC_3);
                return mic1 && mic2 && mic3;
            },
            PATIENCE))
            << look.shot;
        keep(shot, look.shot);
        // Side by side, 112 points wide (the band 110), 6 apart, in the
        // order of the strips.
        EXPECT_NEAR(mic1->right - mic1->left, 110, 1) << look.shot;
        EXPECT_NEAR(mic2->left - mic1->left, 118, 1) << look.shot;
        EXPECT_NEAR(mic3->left - mic2->left, 118, 1) << look.shot;
        EXPECT_EQ(mic1->top, mic2->top);
        EXPECT_FALSE(band_of(shot, MIC_4)) << "the fourth input is not in use";
        // The cards reach down near the panel's bottom.
        EXPECT_GT(static_cast<int>(shot.height) - mic1->top, look.least_card) << look.shot;

        if (look.height == 820.0f) {
            // The tile after the three strips adds the fourth input.
            const int tile_x = mic3->left - 1 + 118 + 56;
            const int tile_y = mic3->top - 1 + 60;
            const std::string window = std::to_string(run.w);
            ASSERT_EQ(xdotool({"mousemove", "--window", window, std::to_string(tile_x),
                               std::to_string(tile_y), "sleep", "0.2", "mousedown", "1", "sleep",
                               "0.15", "mouseup", "1", "sleep", "0.2"}),
                      0);
            std::optional<Band> mic4;
            ASSERT_TRUE(ks_test::wait_until(
                [&] {
                    shot = run.d.picture(run.w);
                    return !shot.rgba.empty() && (mic4 = band_of(shot, MIC_4));
                },
                PATIENCE));
            EXPECT_NEAR(mic4->left - mic3->left, 118, 1);
            keep(shot, "console_four.png");
            ASSERT_TRUE(ks_test::wait_until(
                [&] {
                    const auto s = saved(f);
                    return s && s->inputs.slots[3].used;
                },
                PATIENCE));
            EXPECT_EQ(saved(f)->inputs.slots[3].name, "Mic 4");
        }
        ASSERT_TRUE(run.close());
    }
}

// With the DJ view on and the console opened in a window 880 high, in
// German, Spanish, Japanese and Portuguese: the playlist between them keeps
// its whole tab row (the active tab's underline in the accent colour below
// the DJ panel) and a few rows' room above the console's strips.
TEST(ProgramConsole, UnderTheDjViewTheConsoleLeavesThePlaylistItsTabsAndAFewRows) {
    ks_test::quiet_alsa();
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    ks_test::EnvVar size("KS_DEV_SIZE", "1440x880");
    ks_test::EnvVar open("KS_DEV_OPEN", "dj:4");
    const auto pal = ks_test::program::default_palette();
    ASSERT_TRUE(pal);
    const float dj_bottom =
        kestruneplayer::ui::frame::dj_heights(true, 880.0f - kestruneplayer::ui::MAIN_BAR_HEIGHT, 480.0f).initial;
    for (const char* code : {"de", "es", "ja", "pt-BR"}) {
        SCOPED_TRACE(code);
        Folder f;
        fs::create_directories(f.data());
        ks_core::settings::Settings s = console_settings(480.0f);
        s.ui.language = code;
        s.dj.on = true;
        s.dj.decks = 4;
        ASSERT_TRUE(ks_core::settings::save(s, f.data() / "settings.toml"));
        ks_test::program::Running run(x.display());
        ASSERT_TRUE(run.ok()) << f.log_text();
        std::optional<Band> mic1;
        Image shot;
        ASSERT_TRUE(ks_test::wait_until(
            [&] {
                shot = run.d.picture(run.w);
                if (shot.rgba.empty()) return false;
                mic1 = band_of(shot, MIC_1);
                return mic1.has_value();
            },
            PATIENCE));
        keep(shot, std::string("console_under_dj_") + code + ".png");
        const auto tab_line =
            ks_test::program::first_line(shot, 0, 300, pal->accent, static_cast<int>(dj_bottom));
        ASSERT_TRUE(tab_line) << "no active tab under the DJ view";
        EXPECT_LT(*tab_line, static_cast<int>(dj_bottom) + 40);
        EXPECT_GE(mic1->top, static_cast<int>(dj_bottom + kestruneplayer::ui::dock::MIXER_LEAVES))
            << "the console's strips start " << mic1->top - static_cast<int>(dj_bottom)
            << " points below the DJ view";
        ASSERT_TRUE(run.close());
    }
}

TEST(ProgramConsole, AStripRecordsAToneThroughItsPluginAndGainIntoTheMaster) {
    ks_test::quiet_alsa();
    if (auto missing = ks_test::PulseServer::missing_programs()) GTEST_SKIP() << *missing;
    if (!ks_test::find_program("paplay")) GTEST_SKIP() << "paplay is not installed";
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    ks_test::EnvVar size("KS_DEV_SIZE", "1440x880");
    ks_test::EnvVar devices("KS_DEV_NULL_ENGINE", nullptr);
    ks_test::PulseServer server;
    auto started = server.start(f.dir.path() / "pulse", {});
    ASSERT_TRUE(started) << started.error();
    ks_test::EnvVar pulse("PULSE_SERVER", server.address().c_str());
    ASSERT_TRUE(server.plug_sink("ks_mic", "KestruneMic"));

    // A 1 kHz tone at a tenth of full scale, played into the second sink.
    const fs::path tone = f.dir.path() / "tone.wav";
    const auto made =
        ks_test::fixture_copy("sox -n -r 48000 -c 2 -b 16 {out} synth 120 sine 1000 vol 0.1", tone);
    ASSERT_TRUE(made) << made.error();
    auto player = ks_test::ChildProcess::spawn(
        {ks_test::find_program("paplay")->string(), "--server=" + server.address(),
         "--device=ks_mic", tone.string()},
        {}, f.dir.path() / "paplay.out", f.dir.path() / "paplay.err");
    ASSERT_TRUE(player) << player.error();

    // The second sink's monitor as the device layer lists it.
    std::optional<std::string> mic;
    {
        auto shared = ks_platform::audio::make_shared_host();
        auto multi = ks_platform::audio::make_multi_host();
        for (const auto& d : ks_engine::output::list_input_devices({*shared, *multi}))
            if (d.name.find("KestruneMic") != std::string::npos) mic = d.id;
    }
    ASSERT_TRUE(mic) << "the sink's monitor is not listed";

    // Strip 1 records it (mono, channel 1) at +6 dB through the test
    // plugin (a gain of 1 as it starts); the master plays it.
    fs::create_directories(f.data());
    fs::create_directories(f.app() / "plugins");
    fs::copy_file(KS_TEST_VST2, f.app() / "plugins" / "KsTestGain.so");
    ks_core::settings::Settings s;
    s.inputs.panel = true;
    s.inputs.panel_height = 480.0f;
    auto& strip = s.inputs.slots[0];
    strip.used = true;
    strip.name = "Tone";
    strip.device = *mic;
    strip.trim_db = 6.0f;
    ks_core::settings::FxSlotSettings plugin;
    plugin.path = (f.app() / "plugins" / "KsTestGain.so").string();
    plugin.format = "vst2";
    plugin.name = "KsTest Gain";
    plugin.own_process = false;
    strip.chain.push_back(plugin);
    ASSERT_TRUE(ks_core::settings::save(s, f.data() / "settings.toml"));

    ks_test::MonitorRecorder recorder;
    auto recording = recorder.start(server, f.dir.path() / "master.raw");
    ASSERT_TRUE(recording) << recording.error();
    constexpr std::size_t RATE = 48000;
    const auto level_of_last = [&](double seconds) {
        const std::size_t n = static_cast<std::size_t>(seconds * RATE);
        const auto left = recorder.last(0, n);
        if (left.size() < n) return 0.0;
        double sum = 0.0;
        for (const float x : left) sum += static_cast<double>(x) * x;
        return std::sqrt(2.0 * sum / static_cast<double>(n));  // a sine's peak from its RMS
    };
    {
        ks_test::program::Running run(x.display());
        ASSERT_TRUE(run.ok()) << f.log_text();
        ASSERT_TRUE(ks_test::wait_until([&] { return level_of_last(0.5) > 0.15; }, PATIENCE))
            << "the tone does not reach the master\n"
            << f.log_text();
        // The strip's meter beside its fader moves: the theme's "ok" green
        // lights in the card of strip 1.
        const auto theme = ks_test::program::default_palette();
        ASSERT_TRUE(theme);
        const auto& ok = theme->ok;
        const std::uint32_t green = (static_cast<std::uint32_t>(ok.r) << 16) | (ok.g << 8) | ok.b;
        Image shot;
        std::optional<Band> card;
        ASSERT_TRUE(ks_test::wait_until(
            [&] {
                shot = run.d.picture(run.w);
                if (shot.rgba.empty() || !(card = band_of(shot, MIC_1))) return false;
                // The meter column, right of the fader, below the EQ row.
                return count(shot, card->right - 30, card->top + 260, card->right,
                             static_cast<int>(shot.height) - 90, green) > 30;
            },
            PATIENCE))
            << "the strip's meter stays still; see console_tone.png";
        keep(shot, "console_tone.png");
        // Two seconds more of the tone.
        const std::size_t at = recorder.frames();
        ASSERT_TRUE(ks_test::wait_until([&] { return recorder.frames() > at + 2 * RATE; },
                                        PATIENCE));
        ASSERT_TRUE(run.close());
    }
    recorder.stop();
    player->stop();

    // The recording: the tone, twice as loud as it was played (+6 dB).
    const auto left = recorder.channel(0);
    std::size_t loudest_end = 0;
    double best = 0.0;
    for (std::size_t end = RATE; end <= left.size(); end += RATE / 4) {
        double sum = 0.0;
        for (std::size_t i = end - RATE; i < end; ++i)
            sum += static_cast<double>(left[i]) * left[i];
        if (sum > best) {
            best = sum;
            loudest_end = end;
        }
    }
    ASSERT_GT(loudest_end, 0u);
    const double peak = std::sqrt(2.0 * best / RATE);
    EXPECT_NEAR(peak, 0.1 * std::pow(10.0, 6.0 / 20.0), 0.02) << "the tone at +6 dB";
    // Its pitch from the half periods between its zero crossings there; a
    // gap in the sound (a loaded machine's late block) is left out with the
    // time it spans instead of counting as a lower tone.
    std::size_t halves = 0;
    std::size_t span = 0;
    std::optional<std::size_t> last;
    for (std::size_t i = loudest_end - RATE + 1; i < loudest_end; ++i) {
        if ((left[i - 1] < 0.0f) == (left[i] < 0.0f)) continue;
        if (last && i - *last <= RATE / 1000) {
            ++halves;
            span += i - *last;
        }
        last = i;
    }
    ASSERT_GT(span, RATE / 2) << "less than half a second of the tone";
    const double hertz = static_cast<double>(halves) / 2.0 / (static_cast<double>(span) / RATE);
    EXPECT_NEAR(hertz, 1000.0, 10.0) << "a 1 kHz tone";
    const std::string log = f.log_text();
    EXPECT_NE(log.find("capturing"), std::string::npos) << log;
}

// A strip's name opens its menu: the name typed there is the strip's new
// name (and saved), and "Remove {name} and its plugins" frees the strip,
// its built-in device with it, for the add tile.
TEST(ProgramConsole, AStripsNameMenuRenamesTheStripAndRemovesItWithItsPlugins) {
    ks_test::quiet_alsa();
    ks_test::Xvfb x(1600, 1100);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    ks_test::EnvVar size("KS_DEV_SIZE", "1440x1000");
    fs::create_directories(f.data());
    auto s = console_settings(820.0f);
    ks_core::settings::FxSlotSettings gate;
    gate.path = std::string("kestrune:gate");
    gate.format = "native";
    gate.name = "Gate";
    s.inputs.slots[1].chain.push_back(gate);
    ASSERT_TRUE(ks_core::settings::save(s, f.data() / "settings.toml"));

    ks_test::program::Running run(x.display());
    ASSERT_TRUE(run.ok()) << f.log_text();
    const std::string window = std::to_string(run.w);
    const auto click = [&](int px, int py) {
        return xdotool({"mousemove", "--window", window, std::to_string(px), std::to_string(py), "sleep",
                        "0.2", "mousedown", "1", "sleep", "0.15", "mouseup", "1", "sleep", "0.3"});
    };
    std::optional<Band> guitar;
    Image shot;
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            return !shot.rgba.empty() && (guitar = band_of(shot, MIC_2));
        },
        PATIENCE));
    // The strip's name, right of its on switch, opens the menu under it:
    // the name's field, then the remove button.
    const int name_x = guitar->left + 40, name_y = guitar->top + 14;
    const int field_x = guitar->left + 105, field_y = guitar->top + 58;
    const int remove_x = guitar->left + 110, remove_y = guitar->top + 85;
    ASSERT_EQ(click(name_x, name_y), 0);
    ASSERT_EQ(click(field_x, field_y), 0);
    ASSERT_EQ(xdotool({"key", "ctrl+a"}), 0);
    ASSERT_EQ(xdotool({"type", "--delay", "40", "Bass"}), 0);
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            const auto now = saved(f);
            return now && now->inputs.slots[1].name == "Bass";
        },
        PATIENCE))
        << "the new name is not saved\n"
        << f.log_text();
    ASSERT_TRUE(ks_test::wait_until([&] { return !(shot = run.d.picture(run.w)).rgba.empty(); }, PATIENCE));
    keep(shot, "console_strip_renamed.png");
    // Return ends the edit (Escape would take it back); a click on the
    // console's empty middle closes the menu.
    ASSERT_EQ(xdotool({"key", "Return", "sleep", "0.2"}), 0);
    ASSERT_EQ(click(guitar->left + 520, guitar->top + 300), 0);

    // Opened again, its button now names the strip as it is called.
    ASSERT_EQ(click(name_x, name_y), 0);
    ASSERT_TRUE(ks_test::wait_until([&] { return !(shot = run.d.picture(run.w)).rgba.empty(); }, PATIENCE));
    keep(shot, "console_strip_menu.png");
    ASSERT_EQ(click(remove_x, remove_y), 0);
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            const auto now = saved(f);
            return now && !now->inputs.slots[1].used;
        },
        PATIENCE))
        << "the strip is not removed\n"
        << f.log_text();
    const auto after = *saved(f);
    EXPECT_EQ(after.inputs.slots[1].name, "Mic 2");
    EXPECT_TRUE(after.inputs.slots[1].chain.empty()) << "its gate stays";
    EXPECT_TRUE(after.inputs.slots[0].used && after.inputs.slots[2].used) << "the other strips stay";
    EXPECT_EQ(after.inputs.slots[2].name, "Keys");
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            return !shot.rgba.empty() && !band_of(shot, MIC_2) && band_of(shot, MIC_3);
        },
        PATIENCE))
        << "the strip is still drawn; see console_strip_removed.png";
    keep(shot, "console_strip_removed.png");
    ASSERT_TRUE(run.close());
}
