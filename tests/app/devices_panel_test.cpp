// The devices panel's rules and what it carries out, over an application
// object with real plugins: a module moved in from another chain takes its
// state into the plugin the add made (also when the add packed a gapped
// full chain first), a full chain refuses a move and keeps the source, a
// dropped browser row lands at its place, plugin files are added by their
// classes, the panel opens and closes on a chain; a DJ unit's move between
// processes and its restart without a host program, told; the insertion
// position, the pills that fit, the add tile and the module's texts.

#include <gtest/gtest.h>

#include "common/processes.hpp"

#include <signal.h>

#include <fstream>

#include "app/app/app.hpp"
#include "app/app/dj_ports.hpp"
#include "app/app/fx_ports.hpp"
#include "app/dj/actions.hpp"
#include "app/fx/chain_ops.hpp"
#include "app/hosted/hosted.hpp"
#include "app/hosted/unit_effect.hpp"
#include "app/plughost_file/plughost_file.hpp"
#include "app/ui/chain/adding.hpp"
#include "app/ui/chain/chain_editor.hpp"
#include "app/ui/devices/devices_panel.hpp"
#include "app/ui/devices/plugin_chooser.hpp"
#include "app_fixture.hpp"
#include "common/shell.hpp"
#include "engine/engine.hpp"
#include "common/test_env.hpp"
#include "common/test_paths.hpp"
#include "common/wait_until.hpp"
#include "core/settings/settings.hpp"

namespace {

namespace fs = std::filesystem;
namespace fx = kestruneplayer::fx;
namespace chain = kestruneplayer::ui::chain;
namespace devices = kestruneplayer::ui::devices;
using kestruneplayer::App;
using ks_plugins::PluginFormat;

ks_plugins::PluginRef device(const char* id) { return {id, std::nullopt, PluginFormat::Native}; }

struct Stage {
    ks_test::TempDir dir{"ks-devices"};
    std::unique_ptr<App> app;
    Stage() {
        fs::create_directories(dir.path() / "data");
        app = std::make_unique<App>(ks_core::AppDirs(dir.path()));
        app->app_folder_writable = true;
        // Files are described apart by the program, as at a scan.
        app->fx.catalog.emplace(dir.path() / "data");
        app->fx.describer = fs::path(KESTRUNEPLAYER_PROGRAM);
    }
    // The frames until the file being looked into apart has its answer.
    bool answered() {
        return ks_test::wait_until([&] {
            app->fx.catalog->poll(std::chrono::steady_clock::now());
            kestruneplayer::app::finish_plugin_listings(*app);
            return !app->fx.devices.listing;
        });
    }
    fx::Chain& chain_of(fx::ChainId id) { return fx::chain_of(app->fx.chains, id); }
    void add(fx::ChainId id, const char* what) {
        kestruneplayer::app::with_fx(*app, [&](fx::FxContext& c) {
            ASSERT_TRUE(fx::add_plugin_to_chain(c, id, device(what), false));
        });
    }
    std::vector<std::string> names(fx::ChainId id) {
        std::vector<std::string> out;
        for (const fx::Slot& s : chain_of(id).slots) out.push_back(s.occupied() ? s.plugin.name() : "-");
        return out;
    }
    std::vector<std::string> notices() {
        std::vector<std::string> out;
        for (const auto& t : app->toast_list) out.push_back(t.text);
        return out;
    }
};

TEST(DevicesPanel, AModuleMovedInTakesItsStateIntoThePluginTheAddMade) {
    Stage s;
    const fx::ChainId master = fx::ChainId::master();
    const fx::ChainId input = fx::ChainId::input(0);
    // A full master chain with a hole at slot 3 and its last slot taken.
    for (int i = 0; i < 8; ++i) s.add(master, "kestrune:repeat");
    kestruneplayer::app::with_fx(*s.app, [](fx::FxContext& c) { fx::remove_plugin(c, fx::ChainId::master(), 3); });
    const float kept = s.chain_of(master).slots[4].plugin.param_value(1);
    // The gate on the input, with a rate of its own and switched off.
    s.add(input, "kestrune:gate");
    s.chain_of(input).slots[0].plugin.set_param(1, 0.125f);
    kestruneplayer::app::with_fx(*s.app, [&](fx::FxContext& c) { fx::set_slot_bypass(c, input, 0, true); });

    devices::carry_out(*s.app, master, {{chain::SlotAction::MoveFromChain{input, 0, 0}}});
    // Packed, then the gate added at the end and moved to the front.
    EXPECT_EQ(s.names(master), (std::vector<std::string>{"KestruneGate", "KestruneRepeat", "KestruneRepeat",
                                                         "KestruneRepeat", "KestruneRepeat", "KestruneRepeat",
                                                         "KestruneRepeat", "KestruneRepeat"}));
    EXPECT_NEAR(s.chain_of(master).slots[0].plugin.param_value(1), 0.125f, 1e-6f);
    EXPECT_TRUE(s.chain_of(master).slots[0].bypass);
    // The plugin packed into slot 3 keeps its own state.
    EXPECT_EQ(s.chain_of(master).slots[4].plugin.param_value(1), kept);
    EXPECT_TRUE(s.chain_of(input).occupied_slots().empty());
    EXPECT_TRUE(s.notices().empty());
}

// A plugin moved between the program and a process of its own keeps its
// state file, written at once with what it was given.
TEST(DevicesPanel, APluginMovedToAnotherPlaceHasItsStateWrittenAtOnce) {
    Stage s;
    kestruneplayer::app::with_fx(*s.app, [&](fx::FxContext& c) {
        ASSERT_TRUE(fx::add_plugin_to_chain(c, fx::ChainId::master(), {KS_TEST_VST2, std::nullopt, PluginFormat::Vst2},
                                            false));
    });
    fx::Slot& slot = s.chain_of(fx::ChainId::master()).slots[0];
    const fs::path file = s.dir.path() / "data" / "fx" / slot.state_file;
    const auto before = ks_test::read_file(file);
    slot.plugin.set_param(0, 0.125f);
    // No plug-in host here: it opens in the app again, as a new instance.
    devices::carry_out(*s.app, fx::ChainId::master(), {{chain::SlotAction::MoveProcess{0, false}}});
    EXPECT_TRUE(s.notices().empty()) << ::testing::PrintToString(s.notices());
    EXPECT_NEAR(slot.plugin.param_value(0), 0.125f, 1e-6f);
    const auto after = ks_test::read_file(file);
    EXPECT_NE(after, before);
    auto saved = slot.plugin.save_state();
    ASSERT_TRUE(saved);
    EXPECT_EQ(after, std::string(saved->begin(), saved->end()));
}

TEST(DevicesPanel, AFullChainRefusesAMoveAndTheSourceStays) {
    Stage s;
    for (int i = 0; i < 8; ++i) s.add(fx::ChainId::master(), "kestrune:repeat");
    s.add(fx::ChainId::input(1), "kestrune:gate");
    devices::carry_out(*s.app, fx::ChainId::master(),
                       {{chain::SlotAction::MoveFromChain{fx::ChainId::input(1), 0, 2}}});
    EXPECT_EQ(s.notices(), std::vector<std::string>{"The chain is full (8 effects)."});
    EXPECT_EQ(s.chain_of(fx::ChainId::input(1)).occupied_slots(), std::vector<std::size_t>{0});
}

TEST(DevicesPanel, ADroppedRowLandsAtItsPlaceAndAFileGoesInByItsClasses) {
    Stage s;
    const fx::ChainId master = fx::ChainId::master();
    s.add(master, "kestrune:gate");
    s.add(master, "kestrune:repeat");
    fx::PluginRow row{"KsTest Gain", "", KS_TEST_VST2, std::nullopt, PluginFormat::Vst2, fx::RowKind::Effect};
    devices::carry_out(*s.app, master, {{chain::SlotAction::AddDropped{row, 1}}});
    EXPECT_EQ(s.names(master)[1], "KsTest Gain");
    EXPECT_EQ(s.names(master)[2], "KestruneRepeat");

    // The VST3 test plugin holds two instruments and one effect. Not
    // scanned, it is looked into apart first; then the master takes its
    // effect, dropped at its place, and a part's chain asks which class.
    const fs::path vst3 = KS_TEST_VST3;
    s.app->fx.devices.chain = master;
    const fx::PluginRow file{"ks_test_vst3", "", vst3, std::nullopt, PluginFormat::Vst3, fx::RowKind::NotScanned};
    devices::carry_out(*s.app, master, {{chain::SlotAction::AddDropped{file, 0}}});
    ASSERT_TRUE(s.app->fx.devices.listing);
    EXPECT_EQ(s.names(master)[3], "-");
    ASSERT_TRUE(s.answered());
    EXPECT_FALSE(s.app->fx.devices.error) << *s.app->fx.devices.error;
    EXPECT_EQ(s.names(master)[0], "KsTest Gain");
    EXPECT_EQ(s.names(master)[1], "KestruneGate");
    s.app->fx.devices.chain = fx::ChainId::part(2);
    kestruneplayer::app::add_plugin_file(*s.app, vst3, PluginFormat::Vst3);
    ASSERT_TRUE(s.answered());
    ASSERT_TRUE(s.app->fx.devices.pending_classes);
    EXPECT_EQ(s.app->fx.devices.pending_classes->classes.size(), 3u);
    EXPECT_TRUE(s.chain_of(fx::ChainId::part(2)).occupied_slots().empty());
    // A class chosen is added and the choice goes.
    kestruneplayer::app::add_plugin(*s.app, {vst3, s.app->fx.devices.pending_classes->classes[0].class_id, PluginFormat::Vst3});
    EXPECT_FALSE(s.app->fx.devices.pending_classes);
    EXPECT_EQ(s.chain_of(fx::ChainId::part(2)).occupied_slots().size(), 1u);
    // A file that cannot be read is the panel's error line.
    kestruneplayer::app::add_plugin_file(*s.app, "/no/such.vst3", PluginFormat::Vst3);
    ASSERT_TRUE(s.answered());
    ASSERT_TRUE(s.app->fx.devices.error);
}

// A VST3 file with nothing the target can take adds nothing and says why in
// the panel's error line: instruments alone on an effect chain, nothing at
// all on a part's chain. The describer answers as the program would for
// such files.
TEST(DevicesPanel, AFileWithNothingTheChainTakesNamesItself) {
    const char* pads =
        R"({"classes":[{"name":"Pad","vendor":"X","cid":"4B535041440000000000000000000003",)"
        R"("categories":"Instrument|Synth"}],"error":null})";
    const char* none = R"({"classes":[],"error":null})";
    struct Case {
        fx::ChainId chain;
        const char* answer;
        const char* error;
    } cases[] = {
        {fx::ChainId::input(0), pads, "pads.vst3 holds no audio effect (instruments can't go on the master)."},
        {fx::ChainId::master(), pads, "pads.vst3 holds no audio effect (instruments can't go on the master)."},
        {fx::ChainId::part(1), none, "pads.vst3 holds no instrument or effect."},
    };
    for (const Case& c : cases) {
        Stage s;
        const fs::path describer = s.dir.path() / "describe.sh";
        {
            std::ofstream out(describer);
            out << "#!/bin/sh\nprintf '%s\\n' '" << c.answer << "'\n";
        }
        fs::permissions(describer, fs::perms::owner_all);
        s.app->fx.describer = describer;
        const fs::path file = s.dir.path() / "pads.vst3";
        fs::copy_file(KS_TEST_VST3, file);
        s.app->fx.devices.chain = c.chain;
        kestruneplayer::app::add_plugin_file(*s.app, file, PluginFormat::Vst3);
        ASSERT_TRUE(s.answered());
        ASSERT_TRUE(s.app->fx.devices.error) << fx::log_form(c.chain);
        EXPECT_EQ(*s.app->fx.devices.error, c.error);
        EXPECT_FALSE(s.app->fx.devices.pending_classes);
        EXPECT_TRUE(s.chain_of(c.chain).occupied_slots().empty());
    }
}

// A VST3 file the scan has not described is never opened in the program to
// list its classes: one that crashes as it is entered takes down only the
// child that looked into it, and the panel says so.
TEST(DevicesPanel, AFileThatCrashesWhenListedTakesOnlyItsChildDown) {
    Stage s;
    const fs::path bundle = s.dir.path() / "plugins" / "crashes.vst3";
    fs::create_directories(bundle / "Contents" / "x86_64-linux");
    fs::copy_file(KS_TEST_VST3, bundle / "Contents" / "x86_64-linux" / "crashes.so");
    kestruneplayer::app::add_plugin_file(*s.app, bundle, PluginFormat::Vst3);
    ASSERT_TRUE(s.app->fx.devices.listing);
    ASSERT_TRUE(s.answered());
    ASSERT_TRUE(s.app->fx.devices.error);
    EXPECT_EQ(*s.app->fx.devices.error, "It crashed while being opened.");
    EXPECT_TRUE(s.chain_of(fx::ChainId::master()).occupied_slots().empty());
}

// A lane's instrument menu picks a file not scanned yet: its first
// instrument class, once a child has listed them.
TEST(DevicesPanel, ALanesInstrumentFromAFileNotScannedComesAfterItsListing) {
    Stage s;
    const fx::PluginRow row{"ks_test_vst3", "", KS_TEST_VST3, std::nullopt, PluginFormat::Vst3, fx::RowKind::NotScanned};
    kestruneplayer::app::add_lane_instrument(*s.app, 4, row);
    ASSERT_TRUE(s.app->fx.devices.listing);
    EXPECT_EQ(s.app->fx.devices.listing->lane, 4);
    ASSERT_TRUE(s.answered());
    EXPECT_EQ(s.names(fx::ChainId::part(4))[0], "KsTest Synth");
    EXPECT_TRUE(s.notices().empty()) << ::testing::PrintToString(s.notices());
}

TEST(DevicesPanel, OpeningOnAChainAndClosingItAgain) {
    Stage s;
    auto& ui = s.app->settings.ui;
    chain::toggle_plugin_browser(*s.app, 0, 0);
    EXPECT_TRUE(s.app->fx.devices.open);
    // An empty chain opens with its chooser.
    EXPECT_TRUE(s.app->fx.devices.chooser);
    EXPECT_EQ(ui.main_view, ks_core::settings::PanelKey::Devices);
    // The same chain again, while shown: it closes, the playlist comes back.
    chain::toggle_plugin_browser(*s.app, 0, 0);
    EXPECT_FALSE(s.app->fx.devices.open);
    EXPECT_EQ(ui.main_view, ks_core::settings::PanelKey::Playlist);
    // At the side the main view stays as it is.
    ui.devices_dock = ks_core::settings::DockSide::Side;
    s.add(fx::ChainId::input(1), "kestrune:gate");
    chain::open_plugin_browser_for_strip(*s.app, 1, false);
    EXPECT_TRUE(s.app->fx.devices.open);
    EXPECT_FALSE(s.app->fx.devices.chooser);
    EXPECT_EQ(s.app->fx.devices.chain, fx::ChainId::input(1));
    EXPECT_EQ(ui.main_view, ks_core::settings::PanelKey::Playlist);
}

TEST(DevicesPanel, TheFileDialogsPathStandsForItsBundle) {
    EXPECT_EQ(devices::plugin_path_of("/home/u/.vst3/Zam.vst3/Contents/x86_64-linux/Zam.so"),
              fs::path("/home/u/.vst3/Zam.vst3"));
    EXPECT_EQ(devices::plugin_path_of("/usr/lib/vst/x.so"), fs::path("/usr/lib/vst/x.so"));
}

// The PLUGIN FILE… dialog's answer: cancelled, nothing is added; else its
// last file goes on the panel's chain.
TEST(DevicesPanel, ThePluginFileDialogAddsItsLastFileAndACancelAddsNothing) {
    Stage s;
    devices::plugin_file_chosen(*s.app, {});
    EXPECT_FALSE(s.app->fx.devices.listing);
    EXPECT_FALSE(s.app->fx.devices.error);
    EXPECT_TRUE(s.chain_of(fx::ChainId::master()).occupied_slots().empty());
    devices::plugin_file_chosen(*s.app, {"/no/such.vst3", KS_TEST_VST2});
    ASSERT_TRUE(s.answered());
    EXPECT_FALSE(s.app->fx.devices.error) << *s.app->fx.devices.error;
    ASSERT_EQ(s.chain_of(fx::ChainId::master()).occupied_slots().size(), 1u);
    EXPECT_EQ(s.names(fx::ChainId::master())[0], "KsTest Gain");
}

TEST(DevicesPanelRules, InsertionPositionsCountTheCentresBeforeThePointer) {
    using ks_platform::gui::Rect;
    const std::vector<std::pair<std::size_t, Rect>> row{
        {0, {{0, 0}, {100, 50}}}, {1, chain::empty_rect()}, {3, {{110, 0}, {210, 50}}}};
    EXPECT_EQ(devices::insertion_position(row, {10, 20}, false), 0u);
    EXPECT_EQ(devices::insertion_position(row, {60, 20}, false), 1u);
    EXPECT_EQ(devices::insertion_position(row, {500, 20}, false), 2u);
    EXPECT_EQ(devices::insertion_position(row, {500, 40}, true), 2u);
    EXPECT_EQ(devices::insertion_position(row, {500, 10}, true), 0u);
    EXPECT_EQ(devices::insertion_position({}, {5, 5}, false), 0u);
}

TEST(DevicesPanelRules, PillsThatDoNotFitAreLeftOutInOrder) {
    const std::vector<float> chains{60.0f, 100.0f, 30.0f};
    const std::vector<float> units{40.0f, 40.0f};
    // Room for the first chain pill and one unit pill after it.
    const auto fit = devices::fit_pills(chains, units, 0.0f, 110.0f);
    ASSERT_EQ(fit.size(), 5u);
    EXPECT_EQ(fit[0], 0.0f);
    EXPECT_FALSE(fit[1]);
    EXPECT_FALSE(fit[2]);  // the chain pills stop at the first that does not fit
    EXPECT_EQ(fit[3], 64.0f);
    EXPECT_FALSE(fit[4]);
}

TEST(ChainEditorRules, TheAddTileAndTheModulesTexts) {
    struct Case {
        bool side;
        std::size_t held;
        fx::ChainKind kind;
        float w, h;
        const char* text;
        std::optional<std::string> empty;
    };
    const std::vector<Case> cases{
        {false, 0, fx::ChainKind::Part, 132, 142, "Add instrument\u2026", "No instrument yet"},
        {false, 1, fx::ChainKind::Part, 132, 120, "Add effect\u2026", std::nullopt},
        {false, 0, fx::ChainKind::Master, 132, 142, "Add effect\u2026", "No effects yet"},
        {true, 3, fx::ChainKind::Input, 300, 120, "Add effect\u2026", std::nullopt},
        {false, 8, fx::ChainKind::Master, 132, 120, "The chain holds 8 effects.", std::nullopt},
    };
    for (const Case& c : cases) {
        const chain::AddTile t = chain::add_tile_of(c.side, 300.0f, c.held, c.kind);
        EXPECT_EQ(t.size.x, c.w);
        EXPECT_EQ(t.size.y, c.h);
        EXPECT_EQ(t.text, c.text);
        EXPECT_EQ(t.empty_text, c.empty);
        EXPECT_EQ(t.full, c.held == 8);
    }
    EXPECT_EQ(chain::module_width(false, 900, true), 580.0f);
    EXPECT_EQ(chain::module_width(false, 900, false), 236.0f);
    EXPECT_EQ(chain::module_width(true, 420, true), 420.0f);
    EXPECT_EQ(chain::body_state_text(true, true, true), "Loading\u2026");
    EXPECT_EQ(chain::body_state_text(false, true, true), "Its window opened on its own, apart from the app's.");
    EXPECT_EQ(chain::body_state_text(false, false, true), "Its controls are in its own window: EDIT.");
    EXPECT_EQ(chain::body_state_text(false, false, false), "This plugin has no window of its own.");
    EXPECT_EQ(chain::body_bottom_line(1, true, false),
              (std::pair<std::string, bool>{"1 block passed through unprocessed", true}));
    EXPECT_EQ(chain::body_bottom_line(0, true, false),
              (std::pair<std::string, bool>{"In the app: the plugin host is missing.", false}));
    EXPECT_EQ(chain::body_bottom_line(0, true, true), std::nullopt);
    EXPECT_EQ(chain::body_info_line("", PluginFormat::Vst3, false), "VST3");
    EXPECT_EQ(chain::body_info_line("", PluginFormat::Vst2, true), "VST2 \u00b7 own process");
    EXPECT_EQ(chain::body_info_line("Zam", PluginFormat::Vst3, false), "Zam \u00b7 VST3");
}

// A plugin whose plug-in host has ended processes nothing: its lamp is out
// whether it was switched on or not, until RESTART.
TEST(DevicesPanelRules, ThePluginsLampIsOutOnceItsHostHasEnded) {
    struct Case {
        bool on;
        chain::ModuleStatus status;
        bool lit;
    };
    const Case cases[] = {
        {true, {}, true},
        {false, {}, false},
        {true, {.crashed = true}, false},
        {true, {.crashed = true, .hung = true}, false},
        {false, {.crashed = true}, false},
        {true, {.not_answering = true}, true},  // still running: it may answer again
        {true, {.unprocessed = 3}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chain::lamp_lit(c.on, c.status), c.lit)
            << c.on << " crashed " << c.status.crashed << " hung " << c.status.hung;
}

}  // namespace

#include "app/ui/frame/frame_state.hpp"
#include "app/ui/views.hpp"
#include "common/ui_fixture.hpp"
#include "hover_map.hpp"

namespace {

// What the panel shows is always something it can show: a strip switched
// out of use gives the master back (and the choice does not come back with
// the strip), the DJ mixer switched off gives the chain back from its unit.
TEST(DevicesPanel, AStripOutOfUseAndTheDjMixerOffGiveTheChainBack) {
    Stage s;
    ks_test::UiFixture ui({1200.0f, 700.0f});
    const auto frame = [&](ks_platform::gui::Ui& u) { devices::show(*s.app, u); };
    fx::DevicesState& d = s.app->fx.devices;
    auto& strip = s.app->settings.inputs.slots[1];
    strip.used = true;
    d.open = true;
    d.chain = fx::ChainId::input(1);
    ui.frame(frame);
    EXPECT_TRUE(d.chain == fx::ChainId::input(1));
    strip.used = false;
    ui.frame(frame);
    EXPECT_TRUE(d.chain == fx::ChainId::master()) << fx::log_form(d.chain);
    strip.used = true;
    ui.frame(frame);
    EXPECT_TRUE(d.chain == fx::ChainId::master()) << fx::log_form(d.chain);

    d.chain = fx::ChainId::input(1);
    s.app->settings.dj.on = true;
    d.unit = 2;
    ui.frame(frame);
    EXPECT_EQ(d.unit, std::optional<std::size_t>(2));
    s.app->settings.dj.on = false;
    ui.frame(frame);
    EXPECT_FALSE(d.unit);
    EXPECT_TRUE(d.chain == fx::ChainId::input(1)) << fx::log_form(d.chain);
}

// The header's buttons: the cross closes the panel and gives the main place
// back to the playlist; the arrows ask the frame to dock it at the side, and
// from the side back in the playlist's place.
TEST(DevicesPanel, TheHeadersCloseAndDockButtons) {
    namespace dock = kestruneplayer::ui::dock;
    Stage s;
    ks_test::UiFixture ui({1200.0f, 700.0f});
    const auto frame = [&](ks_platform::gui::Ui& u) { devices::show(*s.app, u); };
    auto& settings = s.app->settings.ui;
    chain::toggle_plugin_browser(*s.app, 0, 0);
    ASSERT_EQ(settings.main_view, ks_core::settings::PanelKey::Devices);
    ui.frames(2, frame);
    s.app->settings_changed = false;
    ASSERT_TRUE(ks_test::click_described(ui, "close", frame));
    EXPECT_FALSE(s.app->fx.devices.open);
    EXPECT_EQ(settings.main_view, ks_core::settings::PanelKey::Playlist);
    EXPECT_TRUE(s.app->settings_changed);

    auto& state = kestruneplayer::ui::views(*s.app).frame_state;
    for (const auto& [dock_side, want] : {std::pair{ks_core::settings::DockSide::Main, dock::DockPlace::Side},
                                         std::pair{ks_core::settings::DockSide::Side, dock::DockPlace::Main}}) {
        settings.devices_dock = dock_side;
        state.pending_move.reset();
        ui.frames(2, frame);
        ASSERT_TRUE(ks_test::click_described(ui, "dock-move", frame));
        ASSERT_TRUE(state.pending_move);
        EXPECT_EQ(state.pending_move->first, dock::DockPanel::Devices);
        EXPECT_EQ(state.pending_move->second, want);
    }
}

TEST(SlotModule, ItsLampPillsAndHeaderEachTakeTheirClick) {
    Stage s;
    ks_test::UiFixture ui({1200.0f, 700.0f});
    s.add(fx::ChainId::master(), "kestrune:gate");
    kestruneplayer::app::with_fx(*s.app, [](fx::FxContext& c) {
        ASSERT_TRUE(fx::add_plugin_to_chain(c, fx::ChainId::master(), {KS_TEST_VST2, std::nullopt, PluginFormat::Vst2},
                                            false));
    });
    std::vector<chain::SlotAction> actions;
    std::vector<std::pair<std::size_t, ks_platform::gui::Rect>> rects;
    const auto frame = [&](ks_platform::gui::Ui& u) {
        actions.clear();
        rects.clear();
        chain::ChainAreaInputs in{s.chain_of(fx::ChainId::master()).held_slots(),
                                  false,
                                  1100.0f,
                                  fx::ChainId::master(),
                                  &actions,
                                  &rects,
                                  {}};
        chain::chain_modules(u, *s.app, in);
    };
    ui.frame(frame);
    ui.frame(frame);
    ASSERT_EQ(rects.size(), 2u);
    // An own device's module is 580 wide, the plugin's 236.
    EXPECT_EQ(rects[0].second.width(), 580.0f);
    EXPECT_EQ(rects[1].second.width(), 236.0f);
    const auto rect_of = [&](std::string_view label, std::size_t nth) {
        std::size_t seen = 0;
        for (const auto& w : ui.ctx().described())
            if (w.label == label && seen++ == nth) return w.rect;
        ADD_FAILURE() << "no " << label;
        return ks_platform::gui::Rect{};
    };
    const auto kinds = [&] {
        std::vector<std::size_t> out;
        for (const auto& a : actions) out.push_back(a.value.index());
        return out;
    };
    ui.click(rect_of("on", 1).center(), frame);
    ASSERT_EQ(actions.size(), 1u);
    const auto* bypass = std::get_if<chain::SlotAction::SetBypass>(&actions[0].value);
    ASSERT_TRUE(bypass);
    EXPECT_EQ(bypass->slot, 1u);
    EXPECT_TRUE(bypass->bypass);
    ui.click(rect_of("EDIT", 0).center(), frame);
    EXPECT_EQ(kinds(), std::vector<std::size_t>{2});  // OpenEditor
    ui.click(rect_of("\u00d7", 1).center(), frame);
    ASSERT_EQ(kinds(), std::vector<std::size_t>{1});  // Remove
    EXPECT_EQ(std::get<chain::SlotAction::Remove>(actions[0].value).slot, 1u);
    // A drag of the header starts the module's drag.
    const auto header = rects[1].second;
    ui.press_and_carry({header.min.x + 120.0f, header.min.y + 15.0f}, {header.min.x + 200.0f, header.min.y + 40.0f},
                       frame);
    ASSERT_TRUE(s.app->fx.devices.module_drag);
    EXPECT_EQ(s.app->fx.devices.module_drag->second, 1u);
    ui.release();
    ui.frame(frame);
}

// An instrument's card carries its INSTRUMENT tag in orange, see-through:
// the colour goes to the painter premultiplied.
TEST(SlotModule, AnInstrumentsTagIsTintedOrange) {
    ks_test::UiFixture ui({600.0f, 300.0f});
    chain::ModuleInputs in;
    in.instrument = true;
    in.name = "Synth";
    ui.frame([&](ks_platform::gui::Ui& u) { (void)chain::plugin_body(u, 236.0f, in); });
    EXPECT_GT(ui.vertices_in_colour(IM_COL32(255, 139, 0, 46)), 0);
    EXPECT_EQ(ui.vertices_in_colour(IM_COL32(255, 255, 0, 46)), 0);
}

}  // namespace

#include "app/ui/parts/lane_instrument.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "hover_map.hpp"
#include "plugins/instance.hpp"

namespace {

TEST(LaneInstrumentMenu, ItShowsTheLanesInstrumentAndItsEffectsAndRemovesIt) {
    Stage s;
    ks_test::UiFixture ui({900.0f, 700.0f});
    bool close = false;
    const auto frame = [&](ks_platform::gui::Ui& u) { close = kestruneplayer::ui::parts::lane_instrument_menu(*s.app, u, 1); };
    const auto labels = [&] {
        std::vector<std::string> out;
        for (const auto& w : ui.ctx().described()) out.push_back(w.label);
        return out;
    };
    ui.frame(frame);
    auto seen = labels();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "No instrument yet"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Effects after it\u2026"), seen.end());

    kestruneplayer::app::with_fx(*s.app, [](fx::FxContext& c) {
        ASSERT_TRUE(fx::add_lane_plugin(c, 1, device("kestrune:gate")));
        auto classes = ks_plugins::describe_classes({KS_TEST_VST3, std::nullopt, PluginFormat::Vst3});
        ASSERT_TRUE(classes);
        ASSERT_TRUE(fx::add_lane_plugin(c, 1, {KS_TEST_VST3, (*classes)[0].class_id, PluginFormat::Vst3}));
    });
    ui.frame(frame);
    seen = labels();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "1 effect after it\u2026"), seen.end());
    ks_platform::gui::Rect remove{};
    for (const auto& w : ui.ctx().described())
        if (w.label == "Remove") remove = w.rect;
    ui.click(remove.center(), frame);
    EXPECT_TRUE(close);
    EXPECT_FALSE(fx::lane_instrument(s.chain_of(fx::ChainId::part(1))));
    EXPECT_EQ(s.chain_of(fx::ChainId::part(1)).occupied_slots().size(), 1u);
}

// The instrument's row in a lane's menu: "Its window" is greyed out for a
// plugin without a window of its own and a click on it does nothing; with a
// window it opens the instrument's and closes the menu.
TEST(LaneInstrumentMenu, ItsWindowIsOfferedOnlyForAnInstrumentWithAWindow) {
    Stage s;
    s.add(fx::ChainId::part(2), "kestrune:gate");
    for (const bool has_window : {false, true}) {
        SCOPED_TRACE(has_window);
        s.app->fx.devices.open = false;
        ks_test::UiFixture ui({600.0f, 300.0f});
        bool close = false;
        const auto frame = [&](ks_platform::gui::Ui& u) {
            close = kestruneplayer::ui::chain::instrument_row(u, "Gate", *s.app, fx::ChainId::part(2), 0,
                                                               has_window) || close;
        };
        ui.frame(frame);
        const auto window = ks_test::described(ui.ctx(), "Its window");
        ASSERT_TRUE(window);
        EXPECT_EQ(window->enabled, has_window);
        ASSERT_TRUE(ks_test::described(ui.ctx(), "Gate"));
        ui.click(window->rect.center(), frame);
        EXPECT_EQ(close, has_window);
        EXPECT_EQ(s.app->fx.devices.open, has_window) << "the instrument's window";
        EXPECT_EQ(s.chain_of(fx::ChainId::part(2)).occupied_slots().size(), 1u) << "nothing removed";
    }
}

// The plugin folders' link under the chooser's list and under a lane's
// instrument menu opens the settings window on its Plugins section; the
// lane's menu closes.
TEST(PluginFoldersLink, TheChooserAndALanesMenuOpenThePluginsSettings) {
    namespace dialogs = kestruneplayer::ui::dialogs;
    for (const bool lane : {false, true}) {
        Stage s;
        ks_test::UiFixture ui({900.0f, 700.0f});
        bool close = false;
        const auto frame = [&](ks_platform::gui::Ui& u) {
            if (lane)
                close = kestruneplayer::ui::parts::lane_instrument_menu(*s.app, u, 0);
            else
                devices::plugin_chooser(*s.app, u, {{0.0f, 0.0f}, {300.0f, 600.0f}});
        };
        ui.frames(3, frame);  // the list takes the height of what it holds
        EXPECT_FALSE(dialogs::open_settings_window(*s.app));
        ASSERT_TRUE(ks_test::click_described(ui, "Plugin folders and scanning\u2026", frame)) << lane;
        const dialogs::SettingsWindow* window = dialogs::open_settings_window(*s.app);
        ASSERT_TRUE(window) << lane;
        EXPECT_EQ(window->section, dialogs::SettingsSection::Plugins);
        EXPECT_EQ(close, lane);
    }
}

}  // namespace

namespace {

// A file that holds several plugins for the target: the chooser names the
// file, offers each class with its vendor and whether it is an instrument,
// adds exactly the class clicked, and "Back to the list" adds nothing.
TEST(PluginChooser, AFileOfSeveralClassesOffersEachAndBackAddsNothing) {
    auto classes = ks_plugins::describe_classes({KS_TEST_VST3, std::nullopt, PluginFormat::Vst3});
    ASSERT_TRUE(classes);
    ASSERT_EQ(classes->size(), 3u);
    for (const bool back : {false, true}) {
        SCOPED_TRACE(back ? "back" : "a class");
        Stage s;
        const fx::ChainId part = fx::ChainId::part(1);
        s.app->fx.devices.chain = part;
        s.app->fx.devices.pending_classes = fx::PendingClasses{KS_TEST_VST3, *classes};
        ks_test::UiFixture ui({1200.0f, 800.0f});
        const auto frame = [&](ks_platform::gui::Ui& u) {
            devices::plugin_chooser(*s.app, u, {{0.0f, 0.0f}, {400.0f, 800.0f}});
        };
        ui.frames(2, frame);
        std::vector<std::string> labels;
        for (const auto& w : ui.ctx().described()) labels.push_back(w.label);
        const std::string file = fs::path(KS_TEST_VST3).filename().string();
        EXPECT_NE(std::find(labels.begin(), labels.end(), file + " holds several plugins:"), labels.end())
            << ::testing::PrintToString(labels);
        const std::string pad = "KsTest Pad  \u00b7  Pad Makers  \u00b7  instrument";
        EXPECT_NE(std::find(labels.begin(), labels.end(), pad), labels.end()) << ::testing::PrintToString(labels);
        // Neither the list nor its footer is drawn meanwhile.
        EXPECT_EQ(std::find(labels.begin(), labels.end(), "Plugin folders and scanning\u2026"), labels.end());
        ASSERT_TRUE(ks_test::click_described(ui, back ? "Back to the list" : pad, frame));
        EXPECT_FALSE(s.app->fx.devices.pending_classes);
        EXPECT_FALSE(s.app->fx.devices.error) << *s.app->fx.devices.error;
        EXPECT_EQ(s.names(part)[0], back ? "-" : "KsTest Pad");
        if (back) {
            ui.frames(2, frame);
            labels.clear();
            for (const auto& w : ui.ctx().described()) labels.push_back(w.label);
            EXPECT_NE(std::find(labels.begin(), labels.end(), "Plugin folders and scanning\u2026"), labels.end());
        }
    }
    // An effect chain's heading speaks of effects.
    Stage s;
    s.app->fx.devices.pending_classes = fx::PendingClasses{KS_TEST_VST3, *classes};
    ks_test::UiFixture ui({1200.0f, 800.0f});
    ui.frame([&](ks_platform::gui::Ui& u) { devices::plugin_chooser(*s.app, u, {{0.0f, 0.0f}, {400.0f, 800.0f}}); });
    bool named = false;
    for (const auto& w : ui.ctx().described())
        named |= w.label == fs::path(KS_TEST_VST3).filename().string() + " holds several effects:";
    EXPECT_TRUE(named);
}

// The program's own devices are offered like plugins: first among the
// effects, in their one order, by "KestrunePlayer", and a click adds one.
TEST(PluginChooser, TheOwnDevicesLeadTheEffectsAndAClickAddsOne) {
    const std::vector<fx::PluginRow> rows = fx::own_device_rows();
    std::vector<std::string> ids;
    for (const auto& [ref, name] : ks_plugins::own_devices()) ids.push_back(ref.path.string());
    ASSERT_EQ(rows.size(), ids.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].path, ids[i]);
        EXPECT_EQ(rows[i].vendor, "KestrunePlayer");
        EXPECT_EQ(rows[i].format, PluginFormat::Native);
        EXPECT_EQ(rows[i].kind, fx::RowKind::Effect);
        EXPECT_FALSE(rows[i].class_id);
    }

    struct Case {
        const char* what;
        fx::ChainId chain;
    };
    for (const Case& k : {Case{"the master", fx::ChainId::master()}, Case{"a part's chain", fx::ChainId::part(1)}}) {
        SCOPED_TRACE(k.what);
        Stage s;
        s.app->fx.devices.chain = k.chain;
        ks_test::UiFixture ui({1200.0f, 800.0f});
        const auto frame = [&](ks_platform::gui::Ui& u) {
            devices::plugin_chooser(*s.app, u, {{0.0f, 0.0f}, {284.0f, 800.0f}});
        };
        ui.frame(frame);
        ui.frame(frame);
        std::vector<std::string> shown;
        ks_platform::gui::Rect distortion;
        for (const auto& w : ui.ctx().described())
            if (w.kind == ks_platform::gui::WidgetKind::Button && w.label.starts_with("Kestrune")) {
                shown.push_back(w.label);
                if (w.label == "KestruneDistortion") distortion = w.rect;
            }
        EXPECT_EQ(shown, (std::vector<std::string>{"KestruneDistortion", "KestruneGate", "KestruneRepeat",
                                                   "KestruneVoice"}));
        ui.click(distortion.center(), frame);
        EXPECT_FALSE(s.app->fx.devices.error) << *s.app->fx.devices.error;
        EXPECT_EQ(s.names(k.chain)[0], "KestruneDistortion");
    }
}

}  // namespace

#include "ui_draw_probe.hpp"

namespace {

// A module's menu moves its plugin to another chain: a secondary click on
// the header, "Move to", the chain. The panel puts it at that chain's end,
// with its settings, and turns to it.
TEST(SlotModule, ItsMenuMovesThePluginToAnotherChain) {
    Stage s;
    ks_test::UiFixture ui({1200.0f, 700.0f});
    const fx::ChainId master = fx::ChainId::master();
    const fx::ChainId mic = fx::ChainId::input(1);
    s.add(master, "kestrune:gate");
    s.chain_of(master).slots[0].plugin.set_param(1, 0.125f);
    s.add(mic, "kestrune:repeat");
    std::vector<chain::SlotAction> actions;
    std::vector<std::pair<std::size_t, ks_platform::gui::Rect>> rects;
    std::vector<chain::SlotAction> gathered;
    const auto frame = [&](ks_platform::gui::Ui& u) {
        actions.clear();
        rects.clear();
        chain::ChainAreaInputs in{s.chain_of(master).held_slots(),
                                  false,
                                  1100.0f,
                                  master,
                                  &actions,
                                  &rects,
                                  {{mic, "Mic 2"}}};
        chain::chain_modules(u, *s.app, in);
        gathered.insert(gathered.end(), actions.begin(), actions.end());
    };
    ui.frame(frame);
    ASSERT_EQ(rects.size(), 1u);
    const auto header = rects[0].second;
    ui.pause(frame);
    ui.move_to({header.min.x + 200.0f, header.min.y + 15.0f});
    ui.frame(frame);
    ui.press(1);
    ui.frame(frame);
    ui.release(1);
    ui.frame(frame);
    const auto rect_of = [&](std::string_view label) {
        for (const auto& w : ui.ctx().described())
            if (w.label == label) return std::optional(w.rect);
        return std::optional<ks_platform::gui::Rect>();
    };
    const auto move_to = rect_of("Move to");
    ASSERT_TRUE(move_to) << "no Move to in the module's menu";
    ui.move_to(move_to->center());
    ui.frames(3, frame);
    const auto target = rect_of("Mic 2");
    ASSERT_TRUE(target) << "no chain to move to";
    gathered.clear();
    ui.click(target->center(), frame);
    std::optional<chain::SlotAction::MoveToChain> chosen;
    for (const auto& a : gathered)
        if (const auto* m = std::get_if<chain::SlotAction::MoveToChain>(&a.value)) chosen = *m;
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->slot, 0u);
    EXPECT_EQ(chosen->target, mic);

    devices::carry_out(*s.app, master, {{*chosen}});
    EXPECT_TRUE(s.chain_of(master).occupied_slots().empty());
    EXPECT_EQ(s.names(mic)[0], "KestruneRepeat");
    EXPECT_EQ(s.names(mic)[1], "KestruneGate");
    EXPECT_NEAR(s.chain_of(mic).slots[1].plugin.param_value(1), 0.125f, 1e-6f);
    EXPECT_EQ(s.app->fx.devices.chain, mic);
    EXPECT_TRUE(s.notices().empty());
}

// The chain views' wrapped texts stay in their boxes wherever their window
// lies and however far it is scrolled: the add tile's text at the end of a
// long row, and a crashed plugin's text in its card.
TEST(SlotModule, WrappedTextsStayInTheirBoxesInAMovedOrScrolledWindow) {
    for (const float scroll : {0.0f, 900.0f}) {
        SCOPED_TRACE(scroll);
        Stage s;
        ks_test::UiFixture ui({1400.0f, 700.0f});
        std::optional<ks_platform::gui::Rect> tile_text, tile;
        std::optional<ks_platform::gui::Rect> crash_text, card;
        const auto frame = [&](ks_platform::gui::Ui& u) {
            ImGui::SetCursorScreenPos({300.0f, 40.0f});
            ImGui::BeginChild("moved", {500.0f, 600.0f}, false,
                              ImGuiWindowFlags_HorizontalScrollbar);
            ImGui::SetScrollX(scroll);
            ImGui::Dummy({1800.0f, 1.0f});
            ImGui::SetCursorPos({scroll + 60.0f, 20.0f});
            {
                ks_test::DrawProbe probe;
                std::vector<chain::SlotAction> actions;
                std::vector<std::pair<std::size_t, ks_platform::gui::Rect>> rects;
                ks_platform::gui::Ui inner(u.ctx());
                chain::ChainAreaInputs in{{},       false,  1100.0f, fx::ChainId::master(),
                                          &actions, &rects, {}};
                chain::chain_modules(inner, *s.app, in);
                tile_text = probe.bounds(chain::colours::DIM);
                for (const auto& w : ui.ctx().described())
                    if (w.label == "Add effect\u2026") tile = w.rect;
            }
            ImGui::SetCursorPos({scroll + 60.0f, 220.0f});
            {
                ks_test::DrawProbe probe;
                chain::ModuleInputs in;
                in.name = "Dragonfly Hall Reverb";
                in.status.in_host = true;
                in.status.crashed = true;
                ks_platform::gui::Ui inner(u.ctx());
                const auto at = inner.cursor();
                (void)chain::plugin_body(inner, 236.0f, in);
                card = ks_platform::gui::Rect{at, {at.x + 236.0f, at.y + 112.0f}};
                crash_text = probe.bounds(chain::colours::DANGER);
            }
            ImGui::EndChild();
        };
        ui.frames(3, frame);
        ASSERT_TRUE(tile);
        ASSERT_TRUE(tile_text);
        ASSERT_TRUE(card);
        ASSERT_TRUE(crash_text);
        EXPECT_GE(tile_text->min.x, tile->min.x);
        EXPECT_LE(tile_text->max.x, tile->max.x);
        EXPECT_LE(tile_text->max.y, tile->max.y) << "the tile's text runs below it";
        EXPECT_LE(crash_text->max.x, card->max.x) << "the crash text runs past its card";
        EXPECT_LE(crash_text->max.y, card->max.y);
    }
}

}  // namespace


namespace {

// A DJ unit's plugin that cannot be opened again where it is asked to run
// stays where it ran, and the person is told why; once it can be opened the
// move goes through and the settings keep the wish.
TEST(SlotModule, ADjUnitsMoveBetweenProcessesThatFailsIsToldAndChangesNothing) {
    ks_test::app::AppWorld w;
    auto& app = *w.app;
    app.engine = std::make_unique<ks_engine::EngineHandle>(
        ks_engine::engine::Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {}));
    kestruneplayer::app::start_dj(app);
    app.dj.units.restored = true;
    app.settings.dj.on = true;
    std::optional<std::string> failed;
    ASSERT_TRUE(kestruneplayer::app::with_dj(app, [&](kestruneplayer::dj::DjContext& c) {
        failed = kestruneplayer::dj::load_fx_unit(c, 0, kestruneplayer::dj::UnitRef{KS_TEST_VST2, "vst2", {}, false},
                                  std::chrono::system_clock::now(), w.clock->at);
    }));
    ASSERT_FALSE(failed) << *failed;
    ASSERT_TRUE(app.settings.dj.units.at(0).plugin);
    app.fx.devices.open = true;
    app.fx.devices.unit = 0;

    ks_test::UiFixture ui({1200.0f, 700.0f});
    const auto frame = [&](ks_platform::gui::Ui& u) { kestruneplayer::ui::devices::show(app, u); };
    const auto choose_own_process = [&] {
        ui.frames(2, frame);
        const auto lamp = ks_test::described(ui.ctx(), "on");
        ASSERT_TRUE(lamp);
        // A secondary click on the header's title opens its process menu.
        ui.pause(frame);
        ui.move_to({lamp->rect.center().x + 60.0f, lamp->rect.center().y});
        ui.frame(frame);
        ui.press(1);
        ui.frame(frame);
        ui.release(1);
        ui.frames(2, frame);
        ASSERT_TRUE(ks_test::click_described(ui, "Run in its own process", frame));
    };
    {
        // The plugin refuses to be opened again.
        ks_test::EnvVar refuse{"KSTEST_OPTIONS", "entry_returns_null"};
        choose_own_process();
    }
    const auto toasts = w.toasts();
    ASSERT_FALSE(toasts.empty());
    EXPECT_TRUE(toasts.back().starts_with("error: KsTest Gain could not move: ")) << toasts.back();
    EXPECT_FALSE(app.settings.dj.units[0].plugin->own_process.value_or(false));

    ks_test::EnvVar again{"KSTEST_OPTIONS", "entry_returns_null=0"};
    choose_own_process();
    EXPECT_EQ(w.toasts().size(), toasts.size()) << w.toasts().back();
    EXPECT_TRUE(app.settings.dj.units[0].plugin->own_process.value_or(false));
    EXPECT_TRUE(app.settings_changed);
}

}  // namespace

namespace {

// The plug-in host processes started from a copy inside `folder`.
std::vector<pid_t> hosts_started_from(const fs::path& folder) { return ks_test::processes_started_from(folder); }

// A DJ unit's plugin whose plug-in host crashed, and whose host program is
// gone from the data folder when RESTART is clicked: the copy is written
// again and the host starts without a word. When no copy can be written
// there (a file stands where its folder was), the person is told the plugin
// could not restart and why, and the unit stays crashed until the folder can
// be made again.
TEST(SlotModule, ADjUnitsRestartWritesItsRemovedHostProgramAgainOrSaysWhyItCannot) {
    ks_test::app::AppWorld w;
    auto& app = *w.app;
    ks_test::EnvVar data_home{"XDG_DATA_HOME", (w.dir.path() / "share").c_str()};
    ks_test::EnvVar options{"KSTEST_OPTIONS", nullptr};
    app.engine = std::make_unique<ks_engine::EngineHandle>(
        ks_engine::engine::Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {}));
    kestruneplayer::app::start_dj(app);
    // The units' opener over a host copy of this test's own, in its data folder.
    kestruneplayer::plughost_file::HostFile host_file{fs::path(KS_PLUGHOST), "1"};
    host_file.set_data_folder(app.dirs.data_dir());
    app.dj.units.opener = kestruneplayer::hosted::unit_opener(
        kestruneplayer::hosted::host_path_source(host_file),
        [&app](std::string text) { kestruneplayer::push_error_toast(app, std::move(text)); },
        [&app] { return app.clock->now(); });
    app.dj.units.restored = true;
    app.settings.dj.on = true;
    std::optional<std::string> failed;
    ASSERT_TRUE(kestruneplayer::app::with_dj(app, [&](kestruneplayer::dj::DjContext& c) {
        failed = kestruneplayer::dj::load_fx_unit(c, 0, kestruneplayer::dj::UnitRef{KS_TEST_VST2, "vst2", {}, true},
                                                  std::chrono::system_clock::now(), w.clock->at);
    }));
    ASSERT_FALSE(failed) << *failed;
    kestruneplayer::dj::UnitEffect* effect = app.dj.units.slots[0].effect.get();
    ASSERT_TRUE(effect && effect->own_process());
    const fs::path copy = *host_file.host_path();
    ASSERT_TRUE(copy.string().starts_with((app.dirs.data_dir() / "bin").string())) << copy;
    const auto hosts = hosts_started_from(copy.parent_path());
    ASSERT_EQ(hosts.size(), 1u);
    app.fx.devices.open = true;
    app.fx.devices.unit = 0;

    ks_test::UiFixture ui({1200.0f, 700.0f});
    const auto frame = [&](ks_platform::gui::Ui& u) { kestruneplayer::ui::devices::show(app, u); };
    ui.frames(2, frame);
    EXPECT_FALSE(ks_test::described(ui.ctx(), "RESTART")) << "nothing to restart while it runs";

    ASSERT_EQ(::kill(hosts.front(), SIGKILL), 0);
    ASSERT_TRUE(ks_test::wait_until([&] {
        ui.frame(frame);
        return effect->crashed() && ks_test::described(ui.ctx(), "RESTART");
    }));

    // The host program went from the data folder meanwhile: RESTART writes
    // it again where it was and starts the host, with nothing to tell.
    ASSERT_TRUE(fs::remove(copy));
    const std::size_t before = w.toasts().size();
    ASSERT_TRUE(ks_test::click_described(ui, "RESTART", frame));
    EXPECT_EQ(w.toasts().size(), before) << w.toasts().back();
    EXPECT_FALSE(effect->crashed());
    EXPECT_EQ(ks_test::read_file(copy), ks_test::read_file(KS_PLUGHOST));
    const auto restarted = hosts_started_from(copy.parent_path());
    ASSERT_EQ(restarted.size(), 1u);
    ui.frames(2, frame);
    EXPECT_FALSE(ks_test::described(ui.ctx(), "RESTART"));

    // Crashed again, and a file stands where the copy's folder was: the
    // person is told why it could not restart, and it stays crashed.
    ASSERT_EQ(::kill(restarted.front(), SIGKILL), 0);
    ASSERT_TRUE(ks_test::wait_until([&] {
        ui.frame(frame);
        return effect->crashed() && ks_test::described(ui.ctx(), "RESTART");
    }));
    ASSERT_TRUE(
        ks_test::wait_until([&] { return hosts_started_from(copy.parent_path()).empty(); }));
    fs::remove_all(copy.parent_path());
    ks_test::write_file(copy.parent_path(), "not a folder");
    ASSERT_TRUE(ks_test::click_described(ui, "RESTART", frame));
    const auto toasts = w.toasts();
    ASSERT_EQ(toasts.size(), before + 1);
    const std::string told = "error: KsTest Gain could not restart: ";
    EXPECT_TRUE(toasts.back().starts_with(told) && toasts.back().size() > told.size())
        << toasts.back();
    EXPECT_TRUE(effect->crashed());

    // The folder can be made again: RESTART starts the host again.
    fs::remove(copy.parent_path());
    ui.frames(2, frame);
    ASSERT_TRUE(ks_test::click_described(ui, "RESTART", frame));
    EXPECT_EQ(w.toasts().size(), before + 1) << w.toasts().back();
    EXPECT_FALSE(effect->crashed());
    EXPECT_EQ(hosts_started_from(copy.parent_path()).size(), 1u);
    ui.frames(2, frame);
    EXPECT_FALSE(ks_test::described(ui.ctx(), "RESTART"));
}

}  // namespace
