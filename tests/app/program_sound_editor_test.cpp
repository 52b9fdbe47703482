// The real program's sound editor of the synth, driven with xdotool under
// Xvfb and heard through a private PulseAudio server's null sink: opened at
// start (KS_DEV_OPEN=sound-synth), a factory sound picked in the browser, a
// key played with the cutoff low and again with it high (the recording is
// brighter the second time), the LFO 2 tab dragged onto FILTER 2's cutoff,
// the sound saved as a file, set back with INIT and, after a new start,
// opened again from FILES with the same values. Screenshots of each lower
// page and of the browser at 1440 × 880 and in the program's least window
// (960 × 600), where the editor fits whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/machines/note_patterns.hpp"
#include "app/machines/sound_presets.hpp"
#include "app/sounds/browser.hpp"
#include "app/sounds/editor_geometry.hpp"
#include "app/sounds/routings.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "core/settings/settings.hpp"
#include "core/settings/storage/storage.hpp"
#include "engine/sound_server.hpp"
#include "formats/sounds/sound_file.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
namespace ks = kestruneplayer::sounds;
using ks_core::settings::NoteMachineKey;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::xdotool;

std::string str(float v) { return std::to_string(static_cast<int>(std::lround(v))); }

// Where the editor's parts lie, from its area as the log tells it.
struct EditorPlaces {
    gui::Rect area;

    gui::Pos2 header(float left, float width) const { return {area.min.x + left + width / 2.0f, area.min.y + 13.0f}; }
    gui::Rect body() const { return {{area.min.x, area.min.y + 34.0f}, {area.max.x, area.max.y - 92.0f}}; }
    float top_height() const { return 0.52f * (body().height() - 8.0f); }
    // Top panel i (0 OSC A ... 5 FILTER 2).
    gui::Rect top(std::size_t i) const {
        static constexpr float SHARE[6] = {0.195f, 0.195f, 0.17f, 0.11f, 0.165f, 0.165f};
        const float W = body().width() - 40.0f;
        float x = body().min.x;
        for (std::size_t k = 0; k < i; ++k) x += SHARE[k] * W + 8.0f;
        return {{x, body().min.y}, {x + SHARE[i] * W, body().min.y + top_height()}};
    }
    gui::Rect bottom(std::size_t i) const {
        static constexpr float SHARE[3] = {0.2f, 0.44f, 0.36f};
        const float W = body().width() - 16.0f, y = body().min.y + top_height() + 8.0f;
        float x = body().min.x;
        for (std::size_t k = 0; k < i; ++k) x += SHARE[k] * W + 8.0f;
        return {{x, y}, {i == 2 ? body().max.x : x + SHARE[i] * W, body().max.y}};
    }
    static gui::Rect content(gui::Rect panel) {
        return {{panel.min.x + 8.0f, panel.min.y + 24.0f}, {panel.max.x - 8.0f, panel.max.y - 6.0f}};
    }
    // A filter's response plot and its CUT knob.
    gui::Rect filter_plot(std::size_t filter) const {
        const gui::Rect c = content(top(4 + filter));
        return gui::Rect{c.min, {c.max.x, c.max.y - 96.0f}}.shrink(6.0f);
    }
    gui::Pos2 cut_knob(std::size_t filter) const {
        const gui::Rect c = content(top(4 + filter));
        return {c.min.x + c.width() / 8.0f, c.max.y - 92.0f + 15.5f};
    }
    gui::Pos2 modulator_tab(std::size_t i) const {
        const gui::Rect r = bottom(1);
        const float tw = (r.width() - 16.0f) / 7.0f;
        return {r.min.x + 8.0f + (static_cast<float>(i) + 0.5f) * tw - 2.0f, r.min.y + 16.0f};
    }
    gui::Pos2 page_tab(std::size_t page) const {
        static constexpr float LEFT[3] = {164.0f, 96.0f, 52.0f}, WIDTH[3] = {64.0f, 40.0f, 44.0f};
        const float right = bottom(2).max.x - 8.0f;
        return {right - LEFT[page] + WIDTH[page] / 2.0f, bottom(2).min.y + 11.5f};
    }
    // A white key's lower half.
    gui::Pos2 white_key(std::size_t j) const {
        const auto k = ks::keyboard_layout(area.min.x, area.max.x, area.max.y - 78.0f, area.max.y - 6.0f, 0);
        return {k.left + (static_cast<float>(j) + 0.5f) * k.key_width, k.bottom - 12.0f};
    }
    // The browser's corner below its header.
    gui::Pos2 browser() const { return content(body()).min; }
};

struct EditorProgram {
    Folder& f;
    ks_test::program::Running run;
    std::string window;

    EditorProgram(ks_test::Xvfb& x, Folder& folder) : f(folder), run(x.display()) { window = std::to_string(run.w); }
    void move(gui::Pos2 p) {
        ASSERT_EQ(xdotool({"mousemove", "--window", window, str(p.x), str(p.y), "sleep", "0.2"}), 0);
    }
    void click(gui::Pos2 p) {
        move(p);
        ASSERT_EQ(xdotool({"mousedown", "1", "sleep", "0.15", "mouseup", "1", "sleep", "0.3"}), 0);
    }
    void drag(gui::Pos2 from, gui::Pos2 to) {
        move(from);
        ASSERT_EQ(xdotool({"mousedown", "1", "sleep", "0.2"}), 0);
        for (int step = 1; step <= 8; ++step) {
            const gui::Pos2 p = from + (to - from) * (static_cast<float>(step) / 8.0f);
            ASSERT_EQ(xdotool({"mousemove", "--window", window, str(p.x), str(p.y), "sleep", "0.1"}), 0);
        }
        ASSERT_EQ(xdotool({"sleep", "0.2", "mouseup", "1", "sleep", "0.3"}), 0);
    }
    // The editor's area from the newest line of the log that tells it.
    std::optional<EditorPlaces> places() {
        static const std::regex line(R"(its area (-?\d+),(-?\d+) (\d+)x(\d+))");
        const std::string log = f.log_text();
        std::optional<EditorPlaces> last;
        for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
            const float x = std::stof((*it)[1]), y = std::stof((*it)[2]);
            last = EditorPlaces{{{x, y}, {x + std::stof((*it)[3]), y + std::stof((*it)[4])}}};
        }
        return last;
    }
    void keep(const std::string& name) {
        const auto shot = run.d.picture(run.w);
        (void)ks_platform::window::write_png(shot, ks_test::binary_dir() / name);
    }
};

// The settings file as the program reads it at its next start: the
// machines brought into shape (the file keeps only the knobs that differ
// from the default sound, by name).
std::optional<ks_core::settings::Settings> saved(const Folder& f) {
    auto loaded = ks_core::settings::load(f.data() / "settings.toml");
    if (loaded.message) return std::nullopt;
    namespace nm = kestruneplayer::note_machines;
    for (const auto m : {nm::NoteMachineKey::Bass, nm::NoteMachineKey::Synth, nm::NoteMachineKey::Seq})
        nm::normalize_machine(nm::machine_settings(loaded.settings.rack, m), m);
    return loaded.settings;
}

// How much of a stretch's energy lies in its first differences: small for
// a dark sound, larger for a bright one.
double brightness(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double all = 0.0, diff = 0.0;
    for (std::size_t i = from + 1; i < to && i < x.size(); ++i) {
        all += static_cast<double>(x[i]) * x[i];
        const double d = static_cast<double>(x[i]) - x[i - 1];
        diff += d * d;
    }
    return all > 0.0 ? diff / all : 0.0;
}

TEST(ProgramSoundEditor, ASoundShapedPlayedSavedAndOpenedAgain) {
    ks_test::quiet_alsa();
    if (auto missing = ks_test::PulseServer::missing_programs()) GTEST_SKIP() << *missing;
    ks_test::Xvfb x(1440, 900);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    ks_test::EnvVar devices("KS_DEV_NULL_ENGINE", nullptr);
    ks_test::PulseServer server;
    auto started = server.start(f.dir.path() / "pulse", {});
    ASSERT_TRUE(started) << started.error();
    ks_test::EnvVar pulse("PULSE_SERVER", server.address().c_str());
    ks_test::EnvVar log_level("KS_LOG", "info,kestruneplayer::ui::sound_editor=debug");
    {
        ks_core::settings::Settings s;
        s.rack.internal = false;
        s.rack.synth.on = true;
        fs::create_directories(f.data());
        ASSERT_TRUE(ks_core::settings::save(s, f.data() / "settings.toml"));
    }
    // The first factory sound of the synth with its first filter on, and
    // where the browser shows it.
    const auto& factory = kestruneplayer::machines::factory_sounds(NoteMachineKey::Synth);
    const auto categories = ks::factory_categories(NoteMachineKey::Synth);
    std::size_t tab = 0, index = 0;
    const ks_engine::machines::factory::FactorySound* chosen = nullptr;
    for (std::size_t c = 0; c < categories.size() && !chosen; ++c) {
        std::size_t i = 0;
        for (const auto& sound : factory) {
            if (sound.category != categories[c].name) continue;
            if (sound.values[52] >= 0.5f && sound.values[60] < 0.5f) {
                chosen = &sound;
                tab = c;
                index = i;
                break;
            }
            ++i;
        }
    }
    ASSERT_TRUE(chosen);

    ks_test::MonitorRecorder recorder;
    auto recording = recorder.start(server, f.dir.path() / "monitor.raw");
    ASSERT_TRUE(recording) << recording.error();
    std::vector<float> saved_values;
    {
        ks_test::EnvVar open("KS_DEV_OPEN", "sound-synth");
        EditorProgram p(x, f);
        ASSERT_TRUE(p.run.ok());
        std::optional<EditorPlaces> at;
        ASSERT_TRUE(ks_test::wait_until([&] { return (at = p.places()).has_value(); }, PATIENCE)) << f.log_text();
        const EditorPlaces e = *at;

        // The browser: the chosen sound from its category.
        p.click(e.header(308, 70));
        const gui::Pos2 b = e.browser();
        p.click({b.x + 65.0f, b.y + 44.0f + 24.0f * static_cast<float>(tab)});
        const std::size_t cols =
            std::max<std::size_t>(1, static_cast<std::size_t>((e.area.max.x - (b.x + 144.0f) + 8.0f) / 170.0f));
        p.click({b.x + 144.0f + 81.0f + 170.0f * static_cast<float>(index % cols),
                 b.y + 44.0f + 24.0f * static_cast<float>(index / cols)});
        p.keep("program_sound_browser.png");
        ASSERT_TRUE(ks_test::wait_until(
            [&] { auto s = saved(f); return s && s->rack.synth.meta.name == chosen->name; }, PATIENCE))
            << "see program_sound_browser.png";
        p.click(e.header(308, 70));

        // A key with the cutoff low, then again with it high.
        const gui::Rect plot = e.filter_plot(0);
        const auto play = [&](float cut) -> std::pair<std::size_t, std::size_t> {
            p.click({plot.min.x + cut * plot.width(), plot.max.y - 0.1f * plot.height()});
            p.move(e.white_key(14));
            EXPECT_EQ(xdotool({"mousedown", "1", "sleep", "0.6"}), 0);
            const std::size_t from = recorder.frames();
            EXPECT_EQ(xdotool({"sleep", "1.2"}), 0);
            const std::size_t to = recorder.frames();
            EXPECT_EQ(xdotool({"mouseup", "1", "sleep", "1.5"}), 0);
            return {from, to};
        };
        const auto dark = play(0.25f);
        const auto bright = play(0.95f);
        p.keep("program_sound_matrix.png");

        // LFO 2 dragged onto FILTER 2's cutoff.
        p.drag(e.modulator_tab(4), e.cut_knob(1));
        ASSERT_TRUE(ks_test::wait_until(
            [&] {
                auto s = saved(f);
                if (!s) return false;
                for (const auto& r : ks::routings(s->rack.synth.knobs))
                    if (r.source == 5 && r.target == 62) return true;
                return false;
            },
            PATIENCE))
            << "LFO 2 does not modulate F2 CUT";
        // The other lower pages.
        p.click(e.page_tab(1));
        p.keep("program_sound_effects.png");
        p.click(e.page_tab(2));
        p.keep("program_sound_arp.png");
        p.click(e.page_tab(0));

        // Saved as a file under a new name.
        p.click(e.header(308, 70));
        p.click({b.x + 150.0f, b.y + 11.0f});
        ASSERT_EQ(xdotool({"key", "End", "key", "--repeat", "24", "--delay", "30", "BackSpace", "sleep", "0.2"}), 0);
        ASSERT_EQ(xdotool({"type", "--delay", "60", "Test Pad"}), 0);
        p.keep("program_sound_named.png");
        p.click({b.x + 533.0f, b.y + 11.0f});
        const fs::path file = f.data() / "sounds" / "Test Pad.kssound";
        ASSERT_TRUE(ks_test::wait_until([&] { return fs::exists(file); }, PATIENCE))
            << "see program_sound_named.png; " << f.log_text();
        auto read = ks_formats::sounds::read_sound_file(file);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->meta.name, "Test Pad");
        saved_values = read->numbers;
        p.click(e.header(308, 70));

        // INIT sets every knob back.
        p.click(e.header(382, 50));
        ASSERT_TRUE(ks_test::wait_until(
            [&] { auto s = saved(f); return s && s->rack.synth.meta.name.empty(); }, PATIENCE));

        // The program's least window: the editor comes in with it, whole.
        ASSERT_EQ(xdotool({"windowsize", p.window, "960", "600"}), 0);
        ASSERT_TRUE(ks_test::wait_until(
            [&] { auto a = p.places(); return a && a->area.max.x <= 960.0f && a->area.max.y <= 600.0f; }, PATIENCE))
            << f.log_text();
        // A frame or two more at the new size before the picture.
        p.move({600.0f, 650.0f});
        p.move({610.0f, 655.0f});
        p.keep("program_sound_small.png");
        p.click(p.places()->header(308, 70));
        p.keep("program_sound_browser_small.png");
        ASSERT_TRUE(p.run.close());

        const auto left = recorder.channel(0);
        const double d = brightness(left, dark.first, dark.second);
        const double br = brightness(left, bright.first, bright.second);
        RecordProperty("brightness_low_high", std::to_string(d) + " " + std::to_string(br));
        double level = 0.0;
        for (std::size_t i = bright.first; i < bright.second && i < left.size(); ++i) level += std::fabs(left[i]);
        ASSERT_GT(level, 1.0) << "the key was not heard";
        EXPECT_GT(br, 2.0 * d) << "the sound with the cutoff up is not brighter: " << d << " then " << br;
    }
    recorder.stop();

    // A new start: the file opened again from FILES brings its values back.
    {
        ks_test::EnvVar open("KS_DEV_OPEN", "sound-synth");
        EditorProgram p(x, f);
        ASSERT_TRUE(p.run.ok());
        std::optional<EditorPlaces> at;
        ASSERT_TRUE(ks_test::wait_until([&] { return (at = p.places()).has_value(); }, PATIENCE));
        const EditorPlaces e = *at;
        p.click(e.header(308, 70));
        const gui::Pos2 b = e.browser();
        p.click({b.x + 65.0f, b.y + 44.0f + 24.0f * static_cast<float>(categories.size() + 1)});
        p.click({b.x + 144.0f + 100.0f, b.y + 44.0f});
        p.keep("program_sound_files.png");
        ASSERT_TRUE(ks_test::wait_until(
            [&] { auto s = saved(f); return s && s->rack.synth.meta.name == "Test Pad"; }, PATIENCE))
            << "see program_sound_files.png";
        EXPECT_EQ(saved(f)->rack.synth.knobs, saved_values);
        ASSERT_TRUE(p.run.close());
    }
    EXPECT_EQ(f.log_text().find("ERROR"), std::string::npos) << f.log_text();
}

}  // namespace
