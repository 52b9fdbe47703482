// Parsing the developer switch's words.

#include <gtest/gtest.h>

#include "app/ui/dialogs/dev_open.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <variant>

#include "app/fx/devices_state.hpp"
#include "app/ui/dialog_slot.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "app_fixture.hpp"
#include "app/midi/midi_side.hpp"
#include "common/captured_log.hpp"
#include "common/shell.hpp"
#include "common/test_paths.hpp"
#include "plugins/plugin_ref.hpp"

namespace {

using kestruneplayer::ui::dialogs::DevWord;
using kestruneplayer::ui::dialogs::parse_dev_open;
using kestruneplayer::ui::dialogs::apply_dev_open;
using kestruneplayer::ui::dialogs::dev_start_seconds;

TEST(DevOpen, WordsAreSplitTrimmedAndKeptInOrder) {
    struct Case {
        const char* value;
        std::vector<DevWord> words;
    };
    const Case cases[] = {
        {" eq , help ", {{"eq", ""}, {"help", ""}}},
        {"eq,eq", {{"eq", ""}, {"eq", ""}}},
        {"dj:9/x/0", {{"dj", "9/x/0"}}},
        {"sound:bass:ACID LINE", {{"sound", "bass:ACID LINE"}}},
        {"settings:ra@1.5,Help", {{"settings", "ra@1.5"}, {"Help", ""}}},
        // 2 to 12 characters only.
        {"x,thirteenchars,twelve_chars", {{"twelve_chars", ""}}},
        {"", {}},
        {",,", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_dev_open(c.value), c.words) << c.value;
}

TEST(DevOpen, PlayStartsFromTheSecondsGivenOrFromTheStart) {
    struct Case {
        const char* argument;
        double seconds;
    };
    const Case cases[] = {{"12.5", 12.5}, {"+3", 0.0}, {"", 0.0}, {"-4", 0.0}, {"x", 0.0},
                          {"7s", 0.0},    {"inf", 0.0}, {"nan", 0.0}, {"90", 90.0}};
    for (const auto& c : cases) EXPECT_EQ(dev_start_seconds(c.argument), c.seconds) << c.argument;
}

// The words act on the application itself: the first library track of the
// current tab plays, the export window and the Re-analyze BPM menu are asked
// for, the devices panel opens on the master chain.
TEST(DevOpen, WordsActOnTheApplication) {
    ks_test::app::AppWorld w;
    const std::int64_t track = w.add_track(w.dir.path() / "a.flac", "A");
    auto& tab = w.model().tabs.at(w.model().active_tab);
    tab.playlist.entries = {{ks_library::EntryData::label("Side A"), 1}, {ks_library::EntryData::track(track), 2}};
    tab.playlist.next_row_id = 3;

    apply_dev_open(*w.app, "play:12.5, bpm-menu, export, fx");
    ASSERT_TRUE(w.model().current);
    EXPECT_EQ(w.model().current->row_id, 2u) << "the label row is passed over";
    EXPECT_EQ(w.model().current->track_id, track);
    EXPECT_TRUE(w.app->reanalyze_menu_request);
    const auto* exported = std::get_if<kestruneplayer::ui::Dialog::Export>(&w.app->dialog.value);
    ASSERT_TRUE(exported) << "the export window opens on the current tab";
    EXPECT_EQ(exported->state.name, tab.playlist.name);
    EXPECT_TRUE(w.app->fx.devices.open);
    EXPECT_EQ(w.app->fx.devices.chain, kestruneplayer::fx::ChainId::master());
    EXPECT_TRUE(w.app->fx.devices.chooser) << "an empty chain shows what can be added";
    w.finish_tasks();
}

TEST(DevOpen, ADjUnitWordTurnsTheMixerOnAndAnUnknownDeviceLoadsNothing) {
    ks_test::app::AppWorld w;
    ks_test::CapturedLog log;
    apply_dev_open(*w.app, "dj-unit:NoSuchDevice, nosuchword");
    EXPECT_TRUE(w.app->settings.dj.on);
    EXPECT_TRUE(w.app->settings_changed);
    for (const auto& slot : w.app->dj.units.slots) EXPECT_FALSE(slot.effect);
    const std::string text = log.text();
    EXPECT_NE(text.find("\"nosuchword\" is not available"), std::string::npos) << text;
}

// "midi" opens the mappings editor: on its Phone controller tab with
// "phone", with the demonstration rows added by "demo" (twice, twice over),
// any other argument ignored.
TEST(DevOpen, TheMidiWordOpensTheMappingsEditor) {
    namespace me = kestruneplayer::midi_editor;
    const struct {
        const char* words;
        me::EditorTab tab;
        std::size_t ins, outs;
    } cases[] = {
        {"midi", me::EditorTab::Mappings, 0, 0},
        {"midi:phone", me::EditorTab::PhoneController, 0, 0},
        {"midi:demo", me::EditorTab::Mappings, 8, 7},
        {"midi:demo, midi:demo", me::EditorTab::Mappings, 16, 14},
        {"midi:lights", me::EditorTab::Mappings, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        ks_test::app::AppWorld w;
        apply_dev_open(*w.app, c.words);
        EXPECT_TRUE(w.app->midi->editor.open);
        EXPECT_EQ(w.app->midi->editor.tab, c.tab);
        EXPECT_EQ(w.app->settings.midi.mappings.size(), c.ins);
        EXPECT_EQ(w.app->settings.midi.outs.size(), c.outs);
        w.finish_tasks();
    }
}

// Words act in their order and again when repeated: a second "eq" closes the
// Equalizer, the later of "help" and "about" stays, "settings" opens on the
// section its argument begins (Audio output without one, or when none does)
// and a word in capitals is no word.
TEST(DevOpen, RepeatedAndLaterWordsWin) {
    namespace dlg = kestruneplayer::ui::dialogs;
    using kestruneplayer::ui::Dialog;
    enum class Shown { None, Help, About, Settings };
    const struct {
        const char* words;
        bool eq;
        Shown shown;
        dlg::SettingsSection section;
    } cases[] = {
        {"eq", true, Shown::None, {}},
        {"eq,eq", false, Shown::None, {}},
        {" eq , help ", true, Shown::Help, {}},
        {"help, about", false, Shown::About, {}},
        {"about, help", false, Shown::Help, {}},
        {"Help, EQ", false, Shown::None, {}},
        {"settings", false, Shown::Settings, dlg::SettingsSection::AudioOutput},
        {"settings:ra", false, Shown::Settings, dlg::SettingsSection::Radio},
        {"settings:Key@40", false, Shown::Settings, dlg::SettingsSection::KeysTags},
        {"settings:nothing", false, Shown::Settings, dlg::SettingsSection::AudioOutput},
        {"settings:ra, about", false, Shown::About, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        ks_test::app::AppWorld w;
        apply_dev_open(*w.app, c.words);
        EXPECT_EQ(w.app->eq_window_open, c.eq);
        const auto& shown = w.app->dialog.value;
        switch (c.shown) {
            case Shown::None:
                EXPECT_TRUE(std::holds_alternative<Dialog::None>(shown));
                break;
            case Shown::Help:
                EXPECT_TRUE(std::holds_alternative<Dialog::Shortcuts>(shown));
                break;
            case Shown::About:
                EXPECT_TRUE(std::holds_alternative<Dialog::About>(shown));
                break;
            case Shown::Settings: {
                const dlg::SettingsWindow* window = dlg::open_settings_window(*w.app);
                ASSERT_NE(window, nullptr);
                EXPECT_EQ(window->section, c.section);
                break;
            }
        }
        w.finish_tasks();
    }
}

// "devices" fills the master chain with the program's own devices and then
// every effect of the VST3 plug-ins in the application's "plugins" folder
// (an extension "vst3" in any case; files that are no plug-in are passed
// over); "devices:native" adds the own devices only.
TEST(DevOpen, TheDevicesWordAddsTheOwnDevicesThenThePluginFoldersEffects) {
    namespace fs = std::filesystem;
    const struct {
        const char* words;
        std::size_t plugins;  // from the folder
    } cases[] = {{"devices", 2}, {"devices:native", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        ks_test::app::AppWorld w;
        const fs::path folder = w.dir.path() / "plugins";
        fs::create_directories(folder / "Hollow.vst3");
        fs::copy_file(KS_TEST_VST3, folder / "Gain.vst3");
        fs::copy_file(KS_TEST_VST3, folder / "Loud.VST3");
        fs::copy_file(KS_TEST_VST3, folder / "gain.so");
        ks_test::write_file(folder / "Broken.vst3", "not a plug-in");
        apply_dev_open(*w.app, c.words);

        const auto& chain = w.app->settings.fx.chain;
        const auto own = ks_plugins::own_devices();
        ASSERT_EQ(chain.size(), own.size() + c.plugins);
        for (std::size_t i = 0; i < own.size(); ++i) EXPECT_EQ(chain[i].path, own[i].first.path) << i;
        std::vector<std::string> files;
        for (std::size_t i = own.size(); i < chain.size(); ++i) {
            EXPECT_EQ(chain[i].name, "KsTest Gain") << "the plug-in's one effect class, not its instruments";
            files.push_back(fs::path(chain[i].path).filename().string());
        }
        std::ranges::sort(files);
        if (c.plugins) {
            EXPECT_EQ(files, (std::vector<std::string>{"Gain.vst3", "Loud.VST3"}));
        }
        EXPECT_TRUE(w.app->fx.devices.open);
        EXPECT_EQ(w.app->fx.devices.chain, kestruneplayer::fx::ChainId::master());
        w.finish_tasks();
    }
}

}  // namespace
