// The console's input strip pieces driven headless: the channel chooser's
// mono entries and pairs, the recording-device chooser with and without the
// output's multi-channel device, the strip menu of a guest and of an own
// input (its name field stops at 24 characters), and removing an own input
// with its plugins.

#include "app/ui/console/strip_lists.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app/app.hpp"
#include "app/app/fx_ports.hpp"
#include "app/fx/chain_ops.hpp"
#include "app/fx/chains.hpp"
#include "common/test_env.hpp"
#include "common/ui_fixture.hpp"
#include "core/settings/records/dj_settings.hpp"
#include "hover_map.hpp"

namespace {

namespace console = kestruneplayer::ui::console;
namespace fx = kestruneplayer::fx;
namespace gui = ks_platform::gui;

// Draws one list or menu through a callback and reads back what the fixture described. A test sets
// draw before the first frame; its lambda refers to the test's own variables, so they must outlive
// the last frame, and changing one shows at the next frame.
struct Lists {
    ks_test::UiFixture ui{{400.0f, 600.0f}};
    std::function<void(gui::Ui&)> draw;

    void frame() { ui.frame(draw); }
    // The entries described in the last frame, "*" before a selected one.
    std::vector<std::string> entries() {
        std::vector<std::string> out;
        // An entry that has no selected state at all reads the same as one that is not selected:
        // both come out without the star.
        for (const auto& w : ui.ctx().described()) out.push_back((w.selected.value_or(false) ? "*" : "") + w.label);
        return out;
    }
    // The label is given without the star of entries(). A label that isn't found fails the
    // expectation but lets the test run on.
    void click(const std::string& label) { EXPECT_TRUE(ks_test::click_described(ui, label, draw)) << "no " << label; }
};

// With 5 channels the pairs start at 1 and 3, and the fifth channel has no partner, so it is
// offered as mono only. One channel makes no pair, and none makes an empty list although channel
// is 0.
TEST(StripLists, AChannelIsOfferedAloneAndInPairsFromTheOddChannels) {
    struct Case {
        std::uint16_t channels;
        std::vector<std::string> want;
    };
    for (const Case& c : {Case{2, {"*1 mono", "2 mono", "1-2 stereo"}},
                          Case{5, {"*1 mono", "2 mono", "3 mono", "4 mono", "5 mono", "1-2 stereo", "3-4 stereo"}},
                          Case{1, {"*1 mono"}}, Case{0, {}}}) {
        Lists l;
        std::uint16_t channel = 0;
        bool stereo = false;
        bool changed = false;
        l.draw = [&](gui::Ui& u) { console::channel_list(u, c.channels, channel, stereo, changed); };
        l.frame();
        EXPECT_EQ(l.entries(), c.want) << c.channels;
    }

    Lists l;
    // Channels count from 0 while the labels count from 1: 2 with stereo set is the pair "3-4
    // stereo". "3 mono" stays unmarked, since the stereo flag is part of the choice.
    std::uint16_t channel = 2;
    bool stereo = true;
    bool changed = false;
    l.draw = [&](gui::Ui& u) { console::channel_list(u, 4, channel, stereo, changed); };
    l.frame();
    EXPECT_EQ(l.entries(), (std::vector<std::string>{"1 mono", "2 mono", "3 mono", "4 mono", "1-2 stereo", "*3-4 stereo"}));
    l.click("2 mono");
    EXPECT_EQ(channel, 1);
    EXPECT_FALSE(stereo);
    EXPECT_TRUE(changed);
    // Cleared by hand, so that the check below sees only what the second click does.
    changed = false;
    l.click("2 mono");
    EXPECT_FALSE(changed) << "the same choice again changes nothing";
    // A pair is stored by its first channel, so channel goes from 1 back to 0.
    l.click("1-2 stereo");
    EXPECT_EQ(channel, 0);
    EXPECT_TRUE(stereo);
    EXPECT_TRUE(changed);
}

TEST(StripLists, TheDeviceListOffersTheOutputsDeviceTheDefaultAndEachDevice) {
    const std::vector<console::RecordingDevice> devices{{"alsa:USB Mic", "USB Mic (2 channels)", 2},
                                                        {"pulse:Webcam", "Webcam", 1}};
    // No value stands for the default recording device, which is why that entry starts out
    // selected.
    std::optional<std::string> device;
    std::optional<console::AsioInputs> asio;
    bool changed = false;
    Lists l;
    l.draw = [&](gui::Ui& u) { console::device_list(u, asio, device, devices, changed); };
    l.frame();
    EXPECT_EQ(l.entries(), (std::vector<std::string>{"*Default recording device", "USB Mic (2 channels)", "Webcam"}));

    asio = console::AsioInputs{"system", 8};
    device = "gone";  // stored, no longer listed: nothing selected
    l.frame();
    EXPECT_EQ(l.entries(),
              (std::vector<std::string>{"system (ASIO, 8 inputs)", "Default recording device", "USB Mic (2 channels)", "Webcam"}));
    // What is stored is the device's id, not the text shown in the list.
    l.click("Webcam");
    EXPECT_EQ(device, "pulse:Webcam");
    EXPECT_TRUE(changed);
    // The multi-channel device is stored as the fixed word "asio", whatever its name is.
    l.click("system (ASIO, 8 inputs)");
    EXPECT_EQ(device, "asio");
    changed = false;
    l.click("Default recording device");
    EXPECT_FALSE(device);
    EXPECT_TRUE(changed);
}

TEST(StripLists, AGuestsMenuTakesTheVoiceBackAndAnOwnInputsRenamesOrRemoves) {
    std::string name = "Anna";
    console::StripMenuChoice choice;
    bool guest = true;
    Lists l;
    l.draw = [&](gui::Ui& u) { console::strip_menu(u, guest, name, choice); };
    l.frame();
    EXPECT_EQ(l.entries(), std::vector<std::string>{"Take Anna's voice back (off the air)"});
    l.click("Take Anna's voice back (off the air)");
    EXPECT_TRUE(choice.take_back);
    EXPECT_FALSE(choice.remove);

    // The same lambda now draws the other menu. The choice is reset as well, or take_back from the
    // first half would still be set at the last check.
    guest = false;
    name = "Mic 2";
    choice = {};
    l.frame();
    EXPECT_EQ(l.entries(), (std::vector<std::string>{"Name", "Remove Mic 2 and its plugins"}));
    // Typing past 24 characters: the name stops there.
    l.click("Name");
    // The cursor is moved to the end first, so that the typed text follows "Mic 2" wherever the
    // click put it.
    l.ui.key(ImGuiKey_End, true);
    l.frame();
    l.ui.key(ImGuiKey_End, false);
    // "Mic 2" has 5 characters, which leaves room for 19: " with a rather long" fits exactly and
    // the rest is dropped.
    l.ui.type(" with a rather long name, too long");
    l.frame();
    l.frame();
    EXPECT_TRUE(choice.name_changed);
    EXPECT_EQ(name, "Mic 2 with a rather long");
    EXPECT_FALSE(choice.remove);
    // The label is made from the name as edited, so the entry is found only under the new name.
    l.click("Remove Mic 2 with a rather long and its plugins");
    EXPECT_TRUE(choice.remove);
    EXPECT_FALSE(choice.take_back);
}

TEST(StripLists, RemovingAnOwnInputTakesItsPluginsAndFreesItsEntry) {
    ks_test::TempDir dir{"ks-strip-remove"};
    std::filesystem::create_directories(dir.path() / "data");
    auto app = std::make_unique<kestruneplayer::App>(ks_core::AppDirs(dir.path()));
    app->app_folder_writable = true;
    // The chain and the settings slot share the index 2, counted from 0; its default name is "Mic
    // 3".
    const fx::ChainId input = fx::ChainId::input(2);
    kestruneplayer::app::with_fx(*app, [&](fx::FxContext& c) {
        for (const char* id : {"kestrune:gate", "kestrune:repeat"})
            ASSERT_TRUE(fx::add_plugin_to_chain(c, input, {id, std::nullopt, ks_plugins::PluginFormat::Native}, false));
    });
    // A reference, so the checks after the removal read the slot in the settings and not an old
    // copy.
    auto& entry = app->settings.inputs.slots[2];
    ASSERT_EQ(entry.chain.size(), 2u);
    entry.used = true;
    entry.name = "Vocals";
    entry.device = "alsa:USB Mic";
    entry.stereo = true;
    entry.fader = 0.3f;
    // Cleared after the set-up, so that the flag seen at the end comes from the removal.
    app->settings_changed = false;

    console::remove_own_input(*app, 2);
    EXPECT_TRUE(fx::chain_of(app->fx.chains, input).held_slots().empty());
    // Comparing the whole entry also covers the device, stereo and fader values set above, which
    // have no check of their own.
    EXPECT_EQ(entry, ks_core::settings::default_input_slots()[2]);
    EXPECT_EQ(entry.name, "Mic 3");
    EXPECT_FALSE(entry.used);
    EXPECT_TRUE(entry.chain.empty());
    EXPECT_TRUE(app->settings_changed);
    EXPECT_EQ(app->settings.inputs.slots[1], ks_core::settings::default_input_slots()[1]) << "the others stay";
}

}  // namespace
