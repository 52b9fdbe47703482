// The effect chains through the whole application on the null output, with
// real plugins: three plugins added to the master chain as the browser adds
// them, moved, one switched off, a knob of the gate's panel turned; the
// program quits and starts again, and when its output runs the chain comes
// back in its order with its bypass and its parameter values, and its
// processors reach the engine.

#include <gtest/gtest.h>

#include <fstream>

#include "app/app/app.hpp"
#include "app/app/dj_ports.hpp"
#include "app/app/fx_ports.hpp"
#include "app/app/library_load.hpp"
#include "app/app/start.hpp"
#include "app/dj/actions.hpp"
#include "app/fx/chain_ops.hpp"
#include "app/hosted/hosted.hpp"
#include "app/ui/chain/adding.hpp"
#include "app/ui/devices/devices_panel.hpp"
#include "common/fake_midi_ports.hpp"
#include "common/test_env.hpp"
#include "common/test_paths.hpp"
#include "common/ui_fixture.hpp"
#include "core/settings/storage/storage.hpp"
#include "engine/engine.hpp"
#include "fake_toolkit.hpp"
#include "silent_engine.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
namespace fx = kestruneplayer::fx;
using kestruneplayer::App;
using ks_plugins::PluginFormat;

struct AppRun {
    ks_test::TempDir dir{"ks-fx-app"};
    ks_test::EnvVar no_dev_open{"KS_DEV_OPEN", nullptr};
    ks_test::UiFixture ui;
    ks_test::FakeToolkit toolkit;

    std::unique_ptr<App> start() {
        kestruneplayer::app::LaunchRecord record{ks_core::AppDirs(dir.path())};
        record.writable = true;
        record.null_engine = true;
        record.engine_options = ks_test::app::silent_engine();
        record.midi_layer = std::make_shared<ks_test::FakeMidiPorts>();
        fs::create_directories(dir.path() / "data" / "logs");
        auto app = kestruneplayer::app::start_app(ui.ctx(), std::move(record));
        EXPECT_TRUE(app.has_value()) << (app ? "" : app.error().display());
        if (!app) return nullptr;
        kestruneplayer::app::wait_for_library(**app);
        return std::move(*app);
    }
    // Frames until the output runs and every slot has its processor.
    bool running(App& app) {
        return ks_test::wait_until([&] {
            app.logic(toolkit);
            const fx::Chain& master = fx::chain_of(app.fx.chains, fx::ChainId::master());
            return master.rate && !fx::any_slot_active(app.fx.chains);
        });
    }
};

fx::Chain& master(App& app) { return fx::chain_of(app.fx.chains, fx::ChainId::master()); }

std::vector<std::string> names(App& app) {
    std::vector<std::string> out;
    for (const fx::Slot& s : master(app).slots)
        if (s.occupied()) out.push_back(s.plugin.name());
    return out;
}

TEST(FxInTheApp, TheMasterChainComesBackAfterAQuitInItsOrderWithItsBypassAndValues) {
    AppRun r;
    {
        auto app = r.start();
        ASSERT_TRUE(app);
        ASSERT_TRUE(r.running(*app));
        // As the browser adds them: the panel on the master chain.
        kestruneplayer::ui::chain::toggle_plugin_browser(*app, 0, 0);
        ASSERT_TRUE(kestruneplayer::app::add_plugin(*app, {"kestrune:gate", std::nullopt, PluginFormat::Native}));
        ASSERT_TRUE(kestruneplayer::app::add_plugin(*app, {KS_TEST_VST2, std::nullopt, PluginFormat::Vst2}));
        ASSERT_TRUE(kestruneplayer::app::add_plugin(*app, {"kestrune:repeat", std::nullopt, PluginFormat::Native}));
        ASSERT_FALSE(app->fx.devices.error) << *app->fx.devices.error;
        // The repeat moved to the front, the test plugin switched off, the
        // gate's rate turned, the test plugin's first parameter set.
        namespace chain = kestruneplayer::ui::chain;
        kestruneplayer::ui::devices::carry_out(*app, fx::ChainId::master(), {{chain::SlotAction::Reorder{2, 0}}});
        ASSERT_EQ(names(*app), (std::vector<std::string>{"KestruneRepeat", "KestruneGate", "KsTest Gain"}));
        kestruneplayer::ui::devices::carry_out(*app, fx::ChainId::master(), {{chain::SlotAction::SetBypass{2, true}}});
        master(*app).slots[1].plugin.set_param_automated(1, 0.375f);
        master(*app).slots[2].plugin.set_param(0, 0.625f);
        ASSERT_TRUE(r.running(*app));
        kestruneplayer::on_exit(*app);
    }
    const auto saved = ks_core::settings::load(r.dir.path() / "data" / "settings.toml");
    ASSERT_EQ(saved.settings.fx.chain.size(), 3u);
    EXPECT_TRUE(saved.settings.fx.chain[2].bypass);
    for (const auto& e : saved.settings.fx.chain)
        EXPECT_TRUE(fs::exists(r.dir.path() / "data" / "fx" / e.state_file)) << e.state_file;

    auto app = r.start();
    ASSERT_TRUE(app);
    ASSERT_TRUE(r.running(*app));
    EXPECT_EQ(names(*app), (std::vector<std::string>{"KestruneRepeat", "KestruneGate", "KsTest Gain"}));
    EXPECT_FALSE(master(*app).slots[0].bypass);
    EXPECT_FALSE(master(*app).slots[1].bypass);
    EXPECT_TRUE(master(*app).slots[2].bypass);
    EXPECT_NEAR(master(*app).slots[1].plugin.param_value(1), 0.375f, 1e-6f);
    EXPECT_NEAR(master(*app).slots[2].plugin.param_value(0), 0.625f, 1e-6f);
    // Their processors run in the engine.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(master(*app).slots[i].plugin.any_running()) << i;
    EXPECT_TRUE(app->toast_list.empty());
    // The test plugin runs in the program's process: the crash guard names
    // it and its chain through its first seconds, and a quit takes the
    // guard down.
    std::ifstream marker(r.dir.path() / "data" / "fx" / "loading", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(marker), {}), "Master\tstarting\tKsTest Gain\n");
    marker.close();
    kestruneplayer::on_exit(*app);
    EXPECT_FALSE(fs::exists(r.dir.path() / "data" / "fx" / "loading"));
}

// Without a plug-in host program (none beside the test binary) a plugin that
// asks for its own process opens in the program, and the person is told so
// once a run: not again for a second chain plugin, nor for a DJ unit's.
TEST(FxInTheApp, WithoutThePluginHostItsNoticeComesOnceForChainsAndUnitsAlike) {
    AppRun r;
    auto app = r.start();
    ASSERT_TRUE(app);
    ASSERT_TRUE(r.running(*app));
    const auto told = [&] {
        int n = 0;
        for (const auto& t : app->toast_list) n += t.text == kestruneplayer::hosted::no_host_notice();
        return n;
    };
    const ks_plugins::PluginRef gain{KS_TEST_VST2, std::nullopt, PluginFormat::Vst2};
    for (int i = 0; i < 2; ++i)
        kestruneplayer::app::with_fx(*app, [&](fx::FxContext& c) {
            auto added = fx::add_plugin_to_chain(c, fx::ChainId::master(), gain, true);
            ASSERT_TRUE(added) << added.error();
        });
    EXPECT_FALSE(master(*app).slots[0].plugin.own_process());
    EXPECT_EQ(told(), 1);
    std::optional<std::string> failed;
    ASSERT_TRUE(kestruneplayer::app::with_dj(*app, [&](kestruneplayer::dj::DjContext& c) {
        failed = kestruneplayer::dj::load_fx_unit(c, 0, {KS_TEST_VST2, "vst2", {}, true},
                                                  std::chrono::system_clock::now(), app->clock->now());
    }));
    EXPECT_FALSE(failed) << *failed;
    EXPECT_EQ(told(), 1);
    kestruneplayer::on_exit(*app);
}

}  // namespace
