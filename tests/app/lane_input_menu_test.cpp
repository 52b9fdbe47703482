// A part lane's MIDI input menu drawn headless: its entries, the one that
// shows selected, and what a click chooses.

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "app/ui/parts/lane_input_menu.hpp"
#include "common/ui_fixture.hpp"
#include "hover_map.hpp"

namespace {

namespace gui = ks_platform::gui;
using kestruneplayer::ui::parts::lane_input_menu;
using ks_core::settings::MidiInput;
using ks_core::settings::MidiInputSourceKind;

struct MenuRig {
    ks_test::UiFixture ui{{400.0f, 600.0f}};
    std::optional<MidiInput> result;

    void draw(const MidiInput& current, const std::vector<std::string>& ports) {
        ui.frame([&](gui::Ui&) { lane_input_menu(current, ports, 3, result); });
    }
};

TEST(LaneInputMenu, TheSourcesInTheirOrderWithAPortNotConnected) {
    using kestruneplayer::ui::parts::source_entries;
    const auto labels = [](const MidiInput& current, std::vector<std::string> ports) {
        std::vector<std::string> out;
        for (const auto& e : source_entries(current, ports)) out.push_back(e.label);
        return out;
    };
    EXPECT_EQ(labels(MidiInput{}, {}), (std::vector<std::string>{"None", "KESTRUNESEQUENCER", "Every input"}));
    MidiInput keys;
    keys.source = {MidiInputSourceKind::Port, "Keys"};
    EXPECT_EQ(labels(keys, {"Pads"}),
              (std::vector<std::string>{"None", "KESTRUNESEQUENCER", "Every input", "Pads", "Keys (not connected)"}));
    EXPECT_EQ(labels(keys, {"Keys"}), (std::vector<std::string>{"None", "KESTRUNESEQUENCER", "Every input", "Keys"}));
    // The entry kept in view is the lane's own source: it shows selected.
    EXPECT_EQ(source_entries(keys, std::vector<std::string>{}).back().source, keys.source);
}

TEST(LaneInputMenu, ASourceKeepsTheChannelAndAChannelKeepsTheSource) {
    MenuRig rig;
    MidiInput current;
    current.source = {MidiInputSourceKind::Port, "Keys"};
    current.channel = 5;
    const std::vector<std::string> ports{"Pads"};
    rig.draw(current, ports);
    // The entries are rows of the frame height from the top; "Every input"
    // is the fourth row (after the caption, None and the sequencer).
    const float row = ImGui::GetTextLineHeightWithSpacing();
    const gui::Pos2 every{40.0f, row * 3.5f};
    rig.ui.click(every, [&](gui::Ui&) { lane_input_menu(current, ports, 3, rig.result); });
    ASSERT_TRUE(rig.result.has_value());
    EXPECT_EQ(rig.result->source.kind, MidiInputSourceKind::Any);
    EXPECT_EQ(rig.result->channel, 5);
}

// A port's name is the device's own: one holding "##" is shown and chosen
// whole, apart from a port whose name begins the same.
TEST(LaneInputMenu, APortNameIsShownAsItStands) {
    MenuRig rig;
    const MidiInput current;
    const std::vector<std::string> ports{"Pads##2", "Pads"};
    rig.draw(current, ports);
    const auto odd = ks_test::described(rig.ui.ctx(), "Pads##2");
    ASSERT_TRUE(odd);
    ASSERT_TRUE(ks_test::described(rig.ui.ctx(), "Pads"));
    rig.ui.click(odd->rect.center(), [&](gui::Ui&) { lane_input_menu(current, ports, 3, rig.result); });
    ASSERT_TRUE(rig.result.has_value());
    EXPECT_EQ(rig.result->source.kind, MidiInputSourceKind::Port);
    EXPECT_EQ(rig.result->source.port, "Pads##2");
}

}  // namespace
