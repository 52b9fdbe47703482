// The real program's MIDI mappings editor under Xvfb, driven with xdotool:
// opened at start with the demonstration set-up (KS_DEV_OPEN=midi:demo),
// each tab clicked and shown, a message added on the Messages tab, and the
// settings at exit holding the demonstration's rows and both messages.
// Screenshots of the three tabs at 1440 × 880 and of the Mappings tab in
// the window's least size.

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "core/settings/settings.hpp"
#include "core/settings/storage/storage.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "common/wait_until.hpp"

namespace {

namespace gui = ks_platform::gui;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::xdotool;

std::string str(float v) { return std::to_string(static_cast<int>(v)); }

struct Places {
    gui::Rect tabs[3];
    gui::Pos2 body;
};

// The newest line of the log that tells where the tabs lie.
std::optional<Places> places(const Folder& f) {
    static const std::regex line(
        R"(midi editor tabs at Mappings (\d+),(\d+) (\d+)x(\d+); Messages (\d+),(\d+) (\d+)x(\d+); Phone controller (\d+),(\d+) (\d+)x(\d+); body (\d+),(\d+))");
    const std::string log = f.log_text();
    std::optional<Places> last;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        Places p;
        for (int t = 0; t < 3; ++t) {
            const float x = std::stof((*it)[1 + 4 * t]), y = std::stof((*it)[2 + 4 * t]);
            p.tabs[t] = {{x, y}, {x + std::stof((*it)[3 + 4 * t]), y + std::stof((*it)[4 + 4 * t])}};
        }
        p.body = {std::stof((*it)[13]), std::stof((*it)[14])};
        last = p;
    }
    return last;
}

struct EditorProgram {
    ks_test::program::Running run;
    std::string window;

    explicit EditorProgram(ks_test::Xvfb& x) : run(x.display()) { window = std::to_string(run.w); }
    void click(gui::Pos2 p) {
        ASSERT_EQ(xdotool({"mousemove", "--window", window, str(p.x), str(p.y), "sleep", "0.3", "mousedown", "1",
                           "sleep", "0.15", "mouseup", "1", "sleep", "0.5"}),
                  0);
    }
    void keep(const std::string& name) {
        const auto shot = run.d.picture(run.w);
        ASSERT_TRUE(ks_platform::window::write_png(shot, ks_test::binary_dir() / name));
    }
};

TEST(ProgramMidiEditor, TheDemonstrationsTabsShowAndAMessageAddedIsSaved) {
    Folder f;
    ks_test::EnvVar open{"KS_DEV_OPEN", "midi:demo"};
    ks_test::EnvVar log_level{"KS_LOG", "info,kestruneplayer::ui::midi_editor=debug"};
    ks_test::EnvVar size{"KS_DEV_SIZE", "1440x880"};
    ks_test::Xvfb x(1440, 880);
    ASSERT_TRUE(x.ok()) << x.error();
    EditorProgram p(x);
    ASSERT_TRUE(p.run.ok()) << f.log_text();
    std::optional<Places> at;
    ASSERT_TRUE(ks_test::wait_until([&] { return (at = places(f)).has_value(); }, PATIENCE)) << f.log_text();
    p.keep("program_midi_mappings.png");
    p.click(at->tabs[1].center());
    // "+ Message" is the first button of the Messages tab.
    p.click({at->body.x + 20.0f, at->body.y + 12.0f});
    p.keep("program_midi_messages.png");
    p.click(at->tabs[2].center());
    p.keep("program_midi_phone.png");
    ASSERT_TRUE(p.run.close());
    const auto saved = ks_core::settings::load(f.data() / "settings.toml");
    const auto& midi = saved.settings.midi;
    EXPECT_EQ(midi.mappings.size(), 8u);
    EXPECT_EQ(midi.outs.size(), 7u);
    ASSERT_EQ(midi.sends.size(), 2u) << "the demonstration's message and the one added";
    EXPECT_EQ(midi.sends[1].name, "Message 2");
    EXPECT_EQ(midi.sends[1].hex, "F0 F7");
}

TEST(ProgramMidiEditor, TheMappingsTabInTheWindowsLeastSize) {
    Folder f;
    ks_test::EnvVar open{"KS_DEV_OPEN", "midi:demo"};
    ks_test::EnvVar log_level{"KS_LOG", "info,kestruneplayer::ui::midi_editor=debug"};
    ks_test::EnvVar size{"KS_DEV_SIZE", "960x600"};
    ks_test::Xvfb x(960, 600);
    ASSERT_TRUE(x.ok()) << x.error();
    EditorProgram p(x);
    ASSERT_TRUE(p.run.ok()) << f.log_text();
    ASSERT_TRUE(ks_test::wait_until([&] { return places(f).has_value(); }, PATIENCE)) << f.log_text();
    p.keep("program_midi_mappings_small.png");
    ASSERT_TRUE(p.run.close());
}

}  // namespace
