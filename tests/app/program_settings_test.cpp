// The settings window of the real program under a private X server, driven
// with xdotool as a person would: the main bar's Settings button and Ctrl+,
// open it; a theme, one of its colours, the language, the key notation and
// the output device are changed and applied; after quitting, settings.toml
// holds every change and the next start shows them. The MIDI section's
// templates card saves a controller with its lights, and without them.
// Pictures of every section at 1440 × 880 and at 960 × 600 are kept beside
// the test binary.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/i18n/i18n.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "app/ui/theme/palette.hpp"
#include "formats/midi_templates/template_file.hpp"
#include "common/test_env.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "core/settings/storage/storage.hpp"
#include "engine/sound_server.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "program_look.hpp"
#include "program_still.hpp"
#include "common/wait_until.hpp"
#include "x_windows.hpp"

namespace {

namespace fs = std::filesystem;
namespace dlg = kestruneplayer::ui::dialogs;
using ks_platform::window::Image;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::Running;
using ks_test::program::click_and_see_change;
using ks_test::program::click_and_wait;
using ks_test::program::section_row;
using ks_test::program::still_picture;
using ks_test::program::xdotool;
using Colour = kestruneplayer::ui::theme::Colour;

void save(const Image& shot, const std::string& name) {
    ASSERT_TRUE(ks_platform::window::write_png(shot, ks_test::binary_dir() / name));
}

bool is(const Image& image, int x, int y, Colour c) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return false;
    const std::uint8_t* p = image.pixel(x, y);
    return p[0] == c.r && p[1] == c.g && p[2] == c.b;
}

// The middle of the first `size` × `size` block of `colour` in the rows
// and columns [x0, x1) × [y0, y1), scanning rows from the top.
std::optional<std::pair<int, int>> block_of(const Image& image, Colour colour, int x0, int y0, int x1,
                                            int y1, int size) {
    for (int y = y0; y + size <= y1; ++y)
        for (int x = x0; x + size <= x1; ++x) {
            bool all = true;
            for (int dy = 0; dy < size && all; ++dy)
                for (int dx = 0; dx < size && all; ++dx) all = is(image, x + dx, y + dy, colour);
            if (all) return std::pair{x + size / 2, y + size / 2};
        }
    return std::nullopt;
}

// The settings window's page: its left edge (the sidebar and the gap left
// of it) in a window `width` wide.
int page_left(int width) {
    return (width - 860) / 2 + 198 + 8;
}

// The tops of the group cards on the page: where a column just inside the
// cards' left edge turns from the panel into the cards' 1-point border.
std::vector<int> card_tops(const Image& image, Colour line, Colour panel) {
    const int x = page_left(image.width) + 10;
    std::vector<int> tops;
    for (int y = 1; y < image.height; ++y)
        if (is(image, x, y, line) && is(image, x, y - 1, panel)) tops.push_back(y);
    return tops;
}

void click_at(unsigned long w, int x, int y) {
    ASSERT_EQ(xdotool({"mousemove", "--window", std::to_string(w), std::to_string(x), std::to_string(y)}),
              0);
    ASSERT_EQ(xdotool({"click", "1"}), 0);
}

std::string settings_text(const Folder& f) {
    return ks_test::read_file(f.data() / "settings.toml");
}

// `key = "value"` in the table `[table]` of a settings text.
bool has_setting(const std::string& text, const std::string& table, const std::string& line) {
    const std::size_t at = text.find("\n[" + table + "]\n");
    if (at == std::string::npos) return false;
    const std::size_t end = text.find("\n[", at + 1);
    return text.substr(at, end == std::string::npos ? end : end - at).find("\n" + line + "\n") !=
           std::string::npos;
}

// The share of pixels that differ between two pictures of one size.
double changed(const Image& a, const Image& b) {
    if (a.rgba.empty() || a.width != b.width || a.height != b.height) return 1.0;
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < a.rgba.size(); i += 4)
        if (a.rgba[i] != b.rgba[i] || a.rgba[i + 1] != b.rgba[i + 1] || a.rgba[i + 2] != b.rgba[i + 2]) ++n;
    return static_cast<double>(n) / static_cast<double>(a.rgba.size() / 4);
}

// Waits for a picture that `ok` accepts; the last one taken.
template <typename Ok>
Image wait_for_picture(const Running& app, Ok ok) {
    Image shot;
    EXPECT_TRUE(ks_test::wait_until([&] { return ok(shot = app.d.picture(app.w)); }, PATIENCE));
    return shot;
}

// A click, then the picture that `ok` accepts once the window holds still.
// On a busy machine the window can hold still on the hover of what was
// clicked before the release is drawn, so what the click shows is waited for.
template <typename Ok>
Image click_until(const Running& app, int x, int y, Ok ok) {
    click_and_see_change(app, x, y);
    (void)wait_for_picture(app, ok);
    return still_picture(app);
}

// A German translation of a few of the window's texts, as a user puts it in
// the lang folder.
void write_german(const Folder& f) {
    fs::create_directories(f.data() / "lang");
    std::ofstream(f.data() / "lang" / "de.toml") << "[language]\ncode = \"de\"\nname = \"Deutsch\"\n\n"
                                                    "[text]\n\"Settings\" = \"Einstellungen\"\n"
                                                    "\"Apply\" = \"Anwenden\"\n\"Close\" = \"Schließen\"\n"
                                                    "\"Language\" = \"Sprache\"\n";
}

TEST(ProgramSettings, ChangesAreAppliedKeptInTheFileAndShownAtTheNextStart) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    write_german(f);
    const auto midnight = *ks_test::program::palette_of("Midnight");
    const auto daylight = *ks_test::program::palette_of("Daylight");

    {
        Running app(x.display());
        ASSERT_TRUE(app.ok());
        const int W = app.first.width;
        const int H = app.first.height;
        ASSERT_EQ(W, 1440);
        ASSERT_EQ(H, 880);
        const dlg::SettingsLayout l = dlg::settings_layout(static_cast<float>(H));
        const int panel_x = (W - 860) / 2;
        const int top = static_cast<int>(l.top);
        const int controls = page_left(W) + 8 + 14 + 150 + 8;
        const auto section = [&](dlg::SettingsSection s) {
            const auto [sx, sy] = section_row(s, W, H);
            return click_and_wait(app, sx, sy);
        };

        // The main bar's Settings button, left of About at the right end.
        Image shot = click_until(app, W - 40, H - 13,
                                 [&](const Image& s) { return is(s, panel_x + 300, top + 4, midnight.panel); });
        ASSERT_TRUE(is(shot, panel_x + 300, top + 4, midnight.panel));
        save(shot, "program_settings_opened.png");

        std::vector<int> cards;
        // Keys & tags: keys shown as "Musical (Am)" (the third choice of
        // the group without a heading, the second card).
        shot = section(dlg::SettingsSection::KeysTags);
        save(shot, "program_settings_keys_page.png");
        cards = card_tops(shot, midnight.line, midnight.panel);
        ASSERT_GE(cards.size(), 2u);
        shot = click_and_wait(app, controls + 11 + 221, cards[1] + 12 + 11);
        save(shot, "program_settings_keys.png");

        // Language: German, from the translation file in the lang folder.
        shot = section(dlg::SettingsSection::Language);
        save(shot, "program_settings_language.png");
        cards = card_tops(shot, midnight.line, midnight.panel);
        ASSERT_GE(cards.size(), 1u);
        // The list: the automatic entry, then English and the built-in
        // languages 19 points apart, the user's German merged into its own.
        const auto listed = kestruneplayer::i18n::list_languages();
        const auto german = std::ranges::find_if(listed, [](const auto& l) { return l.code == "de"; });
        ASSERT_NE(german, listed.end());
        const int row = static_cast<int>(german - listed.begin());
        shot = click_and_wait(app, page_left(W) + 8 + 14 + 20, cards[0] + 12 + 17 + 6 + 9 + 25 + 19 * row);
        save(shot, "program_settings_german.png");

        // Appearance: the Daylight swatch, then its accent colour.
        shot = section(dlg::SettingsSection::Appearance);
        const auto swatch = block_of(shot, daylight.panel, page_left(W), top, W - panel_x,
                                     top + static_cast<int>(l.height), 12);
        ASSERT_TRUE(swatch);
        // The window takes Daylight's colours.
        shot = click_until(app, swatch->first, swatch->second,
                           [&](const Image& s) { return is(s, panel_x + 300, top + 4, daylight.panel); });
        EXPECT_TRUE(is(shot, panel_x + 300, top + 4, daylight.panel));
        save(shot, "program_settings_daylight.png");
        // Scrolled to the end of the page, the Customize group shows the
        // colour buttons; the accent's is a solid square of it.
        ASSERT_EQ(xdotool({"mousemove", "--window", std::to_string(app.w), std::to_string(W / 2),
                           std::to_string(H / 2)}),
                  0);
        const Image unscrolled = app.d.picture(app.w);
        ASSERT_EQ(xdotool({"click", "--repeat", "30", "5"}), 0);
        std::optional<std::pair<int, int>> accent;
        shot = wait_for_picture(app, [&](const Image& s) {
            accent = block_of(s, daylight.accent, page_left(W), top + 60, W - panel_x - 20,
                              top + static_cast<int>(l.height) - 60, 10);
            return changed(unscrolled, s) > 0.0 && accent.has_value();
        });
        ASSERT_TRUE(accent);
        // The picker opens below the button; a click in its colour square
        // picks another colour, a click beside it closes it.
        shot = click_and_wait(app, accent->first, accent->second);
        shot = click_and_wait(app, accent->first + 40, accent->second + 60);
        save(shot, "program_settings_picker.png");
        shot = click_and_wait(app, page_left(W) + 300, top + 20);
        save(shot, "program_settings_colour.png");

        // Apply, then quit.
        shot = click_and_wait(app, page_left(W) + 640 - 14 - 42, top + static_cast<int>(l.height) - 8 - 15 - 2);
        save(shot, "program_settings_applied.png");
        EXPECT_TRUE(app.close());
    }

    const std::string text = settings_text(f);
    EXPECT_TRUE(has_setting(text, "ui", "language = \"de\"")) << text;
    EXPECT_TRUE(has_setting(text, "ui", "key_notation = \"musical\"")) << text;
    EXPECT_TRUE(has_setting(text, "ui", "theme = \"Custom\"")) << text;
    ASSERT_TRUE(fs::exists(f.data() / "themes" / "Custom.toml"));
    const std::string custom = ks_test::read_file(f.data() / "themes" / "Custom.toml");
    EXPECT_EQ(custom.find("accent = \"" + kestruneplayer::ui::theme::hex_colour_text(daylight.accent) + "\""),
              std::string::npos)
        << custom;

    // The next start shows the custom theme (Daylight's ground) and keeps
    // every setting.
    {
        Running app(x.display());
        ASSERT_TRUE(app.ok());
        save(app.first, "program_settings_next_start.png");
        ASSERT_EQ(xdotool({"windowfocus", "--sync", std::to_string(app.w)}), 0);
        ASSERT_EQ(xdotool({"key", "ctrl+comma"}), 0);
        const dlg::SettingsLayout l = dlg::settings_layout(880.0f);
        const Image shot = wait_for_picture(
            app, [&](const Image& s) { return is(s, 290 + 300, static_cast<int>(l.top) + 4, daylight.panel); });
        save(shot, "program_settings_next_start_window.png");
        EXPECT_TRUE(app.close());
    }
    const std::string again = settings_text(f);
    EXPECT_TRUE(has_setting(again, "ui", "language = \"de\""));
    EXPECT_TRUE(has_setting(again, "ui", "key_notation = \"musical\""));
    EXPECT_TRUE(has_setting(again, "ui", "theme = \"Custom\""));
}

// The sinks the program's streams play to on `server`, by name.
std::vector<std::string> playing_on(const ks_test::PulseServer& server) {
    const std::string pactl = "pactl --server=" + ks_test::sh_quote(server.address());
    std::map<std::string, std::string> names;
    std::istringstream sinks(ks_test::run_command(pactl + " list short sinks").output);
    for (std::string line; std::getline(sinks, line);) {
        std::istringstream fields(line);
        std::string index, name;
        if (fields >> index >> name) names[index] = name;
    }
    std::vector<std::string> out;
    std::istringstream inputs(ks_test::run_command(pactl + " list short sink-inputs").output);
    for (std::string line; std::getline(inputs, line);) {
        std::istringstream fields(line);
        std::string index, sink;
        if (fields >> index >> sink && names.contains(sink)) out.push_back(names[sink]);
    }
    return out;
}

// An output of a sound server of the test's own, chosen in the Audio
// output section of the real engine's program: its list holds the default
// device and the server's two outputs; Apply moves the sound to the chosen
// one, which settings.toml keeps under the backend "pulse" and the next
// start plays on; an older file's "wasapi" opens on it and is written back
// as "pulse".
TEST(ProgramSettings, AnOutputOfTheDesktopIsChosenAppliedAndKept) {
    ks_test::quiet_alsa();
    if (auto missing = ks_test::PulseServer::missing_programs()) GTEST_SKIP() << *missing;
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    ks_test::TempDir sound("ks-settings-pulse");
    ks_test::PulseServer server;
    auto started = server.start(sound.path(), {});
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(server.plug_sink("ks_other", "KestruneOther"));
    ks_test::EnvVar pulse("PULSE_SERVER", server.address().c_str());
    ks_test::EnvVar devices("KS_DEV_NULL_ENGINE", nullptr);
    const auto midnight = *ks_test::program::palette_of("Midnight");
    const auto on = [&](const std::string& sink) {
        return ks_test::wait_until([&] {
            const auto sinks = playing_on(server);
            return sinks.size() == 1 && sinks.front() == sink;
        });
    };
    {
        Running app(x.display());
        ASSERT_TRUE(app.ok());
        EXPECT_TRUE(on("ks_loop")) << "the server's default output";
        const int W = app.first.width;
        const int H = app.first.height;
        const dlg::SettingsLayout l = dlg::settings_layout(static_cast<float>(H));
        const int top = static_cast<int>(l.top);
        const int controls = page_left(W) + 8 + 14 + 150 + 8;
        ASSERT_EQ(xdotool({"windowfocus", "--sync", std::to_string(app.w)}), 0);
        ASSERT_EQ(xdotool({"key", "ctrl+comma"}), 0);
        const Image shot = wait_for_picture(
            app, [&](const Image& s) { return is(s, (W - 860) / 2 + 300, top + 4, midnight.panel); });
        // The "Device" combo, the first group's second row: its list opens
        // below it with the default device and the server's two outputs, a
        // row of 19 points each (ALSA's devices are offered with JACK's).
        const std::vector<int> cards = card_tops(shot, midnight.line, midnight.panel);
        ASSERT_FALSE(cards.empty());
        const int device_row = cards[0] + 77;
        const Image before = still_picture(app);
        const Image list = click_and_wait(app, controls + 100, device_row);
        save(list, "program_settings_devices.png");
        int rows = 0;
        for (int y = device_row + 10; y < device_row + 200; ++y) {
            bool differs = false;
            for (int xx = controls; xx < controls + 300 && !differs; ++xx)
                differs = !is(list, xx, y, Colour::rgb(before.pixel(xx, y)[0], before.pixel(xx, y)[1],
                                                       before.pixel(xx, y)[2]));
            if (differs) ++rows;
        }
        EXPECT_GE(rows, 3 * 19) << "three entries: see program_settings_devices.png";
        // KestruneOther, the third entry; nothing moves before Apply.
        save(click_and_wait(app, controls + 60, device_row + 22 + 2 * 19), "program_settings_device_chosen.png");
        EXPECT_TRUE(on("ks_loop"));
        save(click_and_wait(app, page_left(W) + 640 - 14 - 42, top + static_cast<int>(l.height) - 8 - 15 - 2),
             "program_settings_device_applied.png");
        EXPECT_TRUE(on("ks_other")) << "Apply reopens the output on the chosen device";
        EXPECT_TRUE(app.close());
    }
    const std::string text = settings_text(f);
    // The backend is the usual one, which the file leaves out.
    EXPECT_EQ(text.find("backend"), std::string::npos) << text;
    EXPECT_EQ(ks_core::settings::load(f.data() / "settings.toml").settings.audio.backend,
              ks_core::settings::AudioBackend::Pulse);
    EXPECT_TRUE(has_setting(text, "audio", "wasapi_device = \"pulse:KestruneOther\"")) << text;
    {
        Running app(x.display());
        ASSERT_TRUE(app.ok());
        EXPECT_TRUE(on("ks_other")) << "the next start plays on the chosen device";
        EXPECT_TRUE(app.close());
    }

    // A file of an earlier version names the desktop's output "wasapi": the
    // program plays on its device, and the next Apply writes the Linux name.
    std::string older = settings_text(f);
    const std::size_t at = older.find("[audio]\n");
    ASSERT_NE(at, std::string::npos);
    older.insert(at + std::string("[audio]\n").size(), "backend = \"wasapi\"\n");
    ks_test::write_file(f.data() / "settings.toml", older);
    {
        Running app(x.display());
        ASSERT_TRUE(app.ok());
        EXPECT_TRUE(on("ks_other")) << "the older file's device";
        const int W = app.first.width;
        const int H = app.first.height;
        const dlg::SettingsLayout l = dlg::settings_layout(static_cast<float>(H));
        const int top = static_cast<int>(l.top);
        ASSERT_EQ(xdotool({"windowfocus", "--sync", std::to_string(app.w)}), 0);
        ASSERT_EQ(xdotool({"key", "ctrl+comma"}), 0);
        const Image shot = wait_for_picture(
            app, [&](const Image& s) { return is(s, (W - 860) / 2 + 300, top + 4, midnight.panel); });
        save(shot, "program_settings_older_file.png");
        save(click_and_wait(app, page_left(W) + 640 - 14 - 42, top + static_cast<int>(l.height) - 8 - 15 - 2),
             "program_settings_older_file_applied.png");
        EXPECT_TRUE(ks_test::wait_until(
            [&] {
                const std::string now = settings_text(f);
                return now.find("wasapi\"") == std::string::npos &&
                       has_setting(now, "audio", "wasapi_device = \"pulse:KestruneOther\"");
            },
            PATIENCE))
            << settings_text(f);
        EXPECT_TRUE(on("ks_other"));
        EXPECT_TRUE(app.close());
    }
    EXPECT_EQ(settings_text(f).find("wasapi\""), std::string::npos) << settings_text(f);
}

// Every section, opened from the start-up switch, in the default window and
// in the smallest one.
TEST(ProgramSettings, PicturesOfEverySection) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    for (const char* size : {"1440x880", "960x600"}) {
        Folder f;
        ks_test::EnvVar window_size("KS_DEV_SIZE", size);
        ks_test::EnvVar open("KS_DEV_OPEN", "settings");
        Running app(x.display());
        ASSERT_TRUE(app.ok()) << size;
        const int W = app.first.width;
        const int H = app.first.height;
        const auto midnight = *ks_test::program::palette_of("Midnight");
        const int panel_x = (W - 860) / 2;
        for (std::size_t n = 0; n < dlg::SECTION_COUNT; ++n) {
            const auto section = *dlg::section_number(n);
            const auto [rx, ry] = section_row(section, W, H);
            click_at(app.w, rx, ry);
            // The chosen row is drawn raised, with the accent's bar at its
            // left edge.
            Image shot;
            const bool chosen = ks_test::wait_until(
                [&] {
                    shot = app.d.picture(app.w);
                    return is(shot, panel_x + 10 + 1, ry, midnight.accent) &&
                           is(shot, panel_x + 10 + 176, ry, midnight.panel_hi);
                },
                std::chrono::seconds(30));
            if (!chosen) {
                const std::uint8_t* a = shot.pixel(panel_x + 11, ry);
                const std::uint8_t* b = shot.pixel(panel_x + 186, ry);
                ADD_FAILURE() << size << " section " << n << ": " << int(a[0]) << "," << int(a[1]) << "," << int(a[2]) << " / " << int(b[0]) << "," << int(b[1]) << "," << int(b[2]);
            }
            save(shot, "program_settings_" + std::to_string(n) + "_" + size + ".png");
        }
        EXPECT_TRUE(app.close());
    }
}

// The MIDI section's templates card with a controller whose lights the
// settings send to a port of another name: "lights to" starts on that port
// and a template saved with it keeps the lights; "no output", chosen in its
// list, saves one without them.
TEST(ProgramSettings, ATemplateKeepsTheLightsOfItsDeviceOrNoneWhenNoOutputIsChosen) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    fs::create_directories(f.data());
    std::ofstream(f.data() / "settings.toml")
        << "[[midi.mappings]]\nport = \"ctl:pad\"\nchannel = 1\ncontrol = { note = 60 }\ntarget = \"play_pause\"\n"
           "mode = \"button\"\n\n[[midi.outs]]\nport = \"lamps:out\"\nchannel = 1\nmessage = { note = 60 }\n"
           "source = \"beat\"\n";
    ks_test::EnvVar window_size("KS_DEV_SIZE", "1440x880");
    ks_test::EnvVar open("KS_DEV_OPEN", "settings:midi");
    Running app(x.display());
    ASSERT_TRUE(app.ok());
    const int W = app.first.width;
    const int H = app.first.height;
    const auto midnight = *ks_test::program::palette_of("Midnight");
    const int window_top = static_cast<int>(dlg::settings_layout(static_cast<float>(H)).top);
    (void)wait_for_picture(
        app, [&](const Image& s) { return is(s, (W - 860) / 2 + 300, window_top + 4, midnight.panel); });
    // The fourth card is the templates card; its save row holds the device,
    // "lights to" and its chooser, and below them the name and Save.
    const Image shown = still_picture(app);
    save(shown, "program_settings_templates.png");
    const std::vector<int> cards = card_tops(shown, midnight.line, midnight.panel);
    ASSERT_GE(cards.size(), 4u);
    const int left = page_left(W), top = cards[3];
    const int chooser_x = left + 399, chooser_y = top + 83;
    const int name_x = left + 125, save_x = left + 272, name_y = top + 108;
    const fs::path folder = f.app() / "MIDI templates";
    const auto saved_as = [&](const std::string& name) {
        click_and_see_change(app, name_x, name_y);
        EXPECT_EQ(xdotool({"type", "--delay", "60", name}), 0);
        (void)click_and_wait(app, save_x, name_y);
        const fs::path file = folder / (name + ".ksmidi");
        EXPECT_TRUE(ks_test::wait_until([&] { return fs::exists(file); }, PATIENCE)) << name;
        return ks_formats::midi_templates::parse_template(file);
    };
    const auto lit = saved_as("Lit");
    ASSERT_TRUE(lit) << "see program_settings_templates.png";
    EXPECT_EQ(lit->out_device, "lamps:out");
    EXPECT_EQ(lit->outs.size(), 1u);

    // The chooser's list: "no output" first, then the port.
    save(click_and_wait(app, chooser_x, chooser_y), "program_settings_templates_lights.png");
    save(click_and_wait(app, left + 333, chooser_y + 24), "program_settings_templates_no_output.png");
    const auto dark = saved_as("Dark");
    ASSERT_TRUE(dark) << "see program_settings_templates_no_output.png";
    EXPECT_EQ(dark->mappings.size(), 1u);
    EXPECT_TRUE(dark->outs.empty());
    EXPECT_TRUE(dark->out_device.empty());
    EXPECT_TRUE(app.close());
}

// The Chat section scrolled from its top to the bot's Test with the wheel,
// and the Radio section, in both window sizes: each picture shows the page's
// cards, and every turn of the wheel moves them.
TEST(ProgramSettings, PicturesOfTheChatSectionScrolledAndOfTheRadioSection) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    for (const char* size : {"1440x880", "960x600"}) {
        Folder f;
        // A radio server's address written wrong earlier: the Radio section
        // says what is wrong with it.
        const bool wrong_server = std::string_view(size) == "1440x880";
        if (wrong_server) {
            std::filesystem::create_directories(f.data());
            ks_test::write_file(f.data() / "settings.toml", "[radio]\nserver = \"ftp://radio.example.org\"\n");
        }
        ks_test::EnvVar window_size("KS_DEV_SIZE", size);
        ks_test::EnvVar open("KS_DEV_OPEN", "settings:chat");
        Running app(x.display());
        ASSERT_TRUE(app.ok()) << size;
        const auto midnight = *ks_test::program::palette_of("Midnight");
        const int W = app.first.width;
        const int H = app.first.height;
        const int chat_row = section_row(dlg::SettingsSection::Chat, W, H).second;
        Image shot;
        // The window is open on the Chat section: its row is chosen, with the
        // accent's bar at its left edge, and the page shows its cards.
        ASSERT_TRUE(ks_test::wait_until(
            [&] {
                shot = app.d.picture(app.w);
                return is(shot, (W - 860) / 2 + 10 + 1, chat_row, midnight.accent) &&
                       !card_tops(shot, midnight.line, midnight.panel).empty();
            },
            PATIENCE))
            << size;
        save(shot, std::string("program_settings_chat_0_") + size + ".png");
        ASSERT_EQ(xdotool({"mousemove", "--window", std::to_string(app.w), std::to_string(page_left(W) + 300),
                           std::to_string(H / 2)}),
                  0);
        for (int page = 1; page <= 5; ++page) {
            const Image before = shot;
            ASSERT_EQ(xdotool({"click", "--repeat", "6", "5"}), 0);
            const bool moved = ks_test::wait_until(
                [&] {
                    shot = app.d.picture(app.w);
                    return changed(before, shot) > 0.01;
                },
                std::chrono::seconds(10));
            save(shot, std::string("program_settings_chat_") + std::to_string(page) + "_" + size + ".png");
            if (!moved) break;  // the end of the page
        }
        const auto [rx, ry] = section_row(dlg::SettingsSection::Radio, W, H);
        click_at(app.w, rx, ry);
        const Image chat_page = shot;
        EXPECT_TRUE(ks_test::wait_until(
            [&] {
                shot = app.d.picture(app.w);
                return changed(chat_page, shot) > 0.01 && !card_tops(shot, midnight.line, midnight.panel).empty();
            },
            PATIENCE));
        save(shot, std::string("program_settings_radio_") + size + ".png");
        if (wrong_server) {
            // The server's card comes last: down the page to it, where the
            // sentence in the danger colour stands under the field.
            ASSERT_EQ(xdotool({"mousemove", "--window", std::to_string(app.w), std::to_string(page_left(W) + 300),
                               std::to_string(H / 2)}),
                      0);
            ASSERT_EQ(xdotool({"click", "--repeat", "30", "5"}), 0);
            const auto said = [&] {
                shot = app.d.picture(app.w);
                int n = 0;
                // The window's page, below the program's own red mark.
                for (int y = H / 3; y < H * 5 / 6; ++y)
                    for (int x = page_left(W); x < std::min(shot.width, page_left(W) + 700); ++x) {
                        // The thin text's pixels reach its colour's hue, not its full
                        // strength: red well above green and blue.
                        const std::uint8_t* p = shot.pixel(x, y);
                        n += p[0] > 120 && p[0] > 2 * p[1] && p[0] > 2 * p[2];
                    }
                return n > 40;
            };
            EXPECT_TRUE(ks_test::wait_until(said, PATIENCE)) << "the address's fault said in the danger colour";
            save(shot, "program_settings_radio_wrong_server.png");
        }
        EXPECT_TRUE(app.close());
    }
}

}  // namespace
