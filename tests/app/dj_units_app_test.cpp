// The DJ effect units in the application, with a real DJ engine on the null
// output: names for the state files that an edited settings file gives are
// replaced at start, nothing outside the data folder's fx folder is written
// or deleted, and an effect's processor reaches the mixer once the output's
// rate is known.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <tuple>

#include "app/app/dj_ports.hpp"
#include "app/dj/actions.hpp"
#include "app_fixture.hpp"
#include "devices/plugin_instance.hpp"
#include "engine/engine.hpp"
#include "common/wait_until.hpp"

namespace {

using namespace std::chrono_literals;
namespace dj = kestruneplayer::dj;

struct Counted {
    std::atomic<int> running{0};
};

struct Effect final : dj::UnitEffect {
    explicit Effect(std::shared_ptr<Counted> c) : c_(std::move(c)) {}
    struct Proc final : ks_plugins::Processor {
        explicit Proc(std::shared_ptr<Counted> c) : c_(std::move(c)) { ++c_->running; }
        ~Proc() override { --c_->running; }
        void process(std::span<float> l, std::span<float> r, const ks_plugins::Transport&) noexcept override {
            for (auto& x : l) x *= 0.5f;
            for (auto& x : r) x *= 0.5f;
        }
        void queue_midi(std::span<const ks_plugins::NoteEvent>) noexcept override {}
        std::uint32_t latency() const noexcept override { return 0; }
        std::optional<std::span<const ks_plugins::NoteEvent>> out_events() const noexcept override {
            return std::nullopt;
        }
        std::shared_ptr<Counted> c_;
    };
    std::string name() const override { return "Half"; }
    bool any_running() const override { return c_->running > 0; }
    std::expected<void, std::string> set_rate(std::uint32_t) override { return {}; }
    std::unique_ptr<ks_plugins::Processor> make_processor() override { return std::make_unique<Proc>(c_); }
    std::vector<std::pair<std::uint32_t, float>> take_param_changes() override { return {}; }
    std::string param_name(std::uint32_t) override { return {}; }
    bool state_changed() override { return false; }
    std::expected<std::vector<std::uint8_t>, std::string> save_state() override {
        return std::vector<std::uint8_t>{'o', 'k'};
    }
    std::shared_ptr<Counted> c_;
};

TEST(DjUnitsInTheApplication, BadStateFileNamesAreReplacedAndNothingOutsideFxIsTouched) {
    ks_test::app::AppWorld w;
    auto& app = *w.app;
    const auto data = w.dir.path() / "data";
    const auto outside = data / "settings-copy.toml";
    { std::ofstream(outside) << "keep me"; }
    for (const char* name : {"../settings-copy.toml", "/tmp/../etc/x.state", "fx-1-2.state"}) {
        ks_core::settings::DjUnitSettings u;
        u.plugin = ks_core::settings::FxSlotSettings{};
        u.plugin->state_file = name;
        app.settings.dj.units.push_back(u);
    }
    app.engine = std::make_unique<ks_engine::EngineHandle>(
        ks_engine::engine::Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {}));
    kestruneplayer::app::start_dj(app);
    for (std::size_t u = 0; u < 3; ++u)
        EXPECT_TRUE(dj::valid_state_file(app.settings.dj.units[u].plugin->state_file))
            << app.settings.dj.units[u].plugin->state_file;
    EXPECT_EQ(app.settings.dj.units[2].plugin->state_file, "fx-1-2.state");
    EXPECT_TRUE(app.settings_changed);

    // The saved units here carry state-file names only: the effects saved
    // last time are not opened again when the output starts.
    app.dj.units.restored = true;
    // Each effect counts its own processors.
    std::vector<std::shared_ptr<Counted>> counts;
    app.dj.units.opener = [&counts](const dj::UnitRef&, std::uint32_t)
        -> std::expected<std::unique_ptr<dj::UnitEffect>, std::string> {
        counts.push_back(std::make_shared<Counted>());
        return std::make_unique<Effect>(counts.back());
    };
    const auto running = [&counts] {
        int n = 0;
        for (const auto& c : counts) n += c->running;
        return n;
    };
    app.settings.dj.on = true;
    for (std::size_t u = 0; u < 2; ++u) {
        bool ok = kestruneplayer::app::with_dj(app, [&](dj::DjContext& c) {
            EXPECT_FALSE(dj::load_fx_unit(c, u, dj::UnitRef{"half", "native", {}, false},
                                          std::chrono::system_clock::now(), w.clock->at));
        });
        ASSERT_TRUE(ok);
    }
    // The processors reach the mixer once the engine has told its rate.
    ASSERT_TRUE(ks_test::wait_until([&] {
        w.clock->at += 16ms;
        app.logic(w.toolkit);
        return running() == 2;
    }));
    kestruneplayer::app::with_dj(app, [&](dj::DjContext& c) {
        dj::clear_fx_unit(c, 0);
        dj::clear_fx_unit(c, 1);
    });
    // The mixer lets go of them; the retired effects are released.
    ASSERT_TRUE(ks_test::wait_until([&] {
        w.clock->at += 16ms;
        app.logic(w.toolkit);
        return running() == 0 && app.dj.units.retired.empty();
    }));
    std::ifstream in(outside);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
        const auto rel = std::filesystem::relative(entry.path(), data);
        if (rel.begin()->string() == "fx") {
            EXPECT_TRUE(entry.is_directory() || dj::valid_state_file(rel.filename().string())) << rel;
        }
    }
}

ks_core::settings::DjUnitSettings gate_unit(const char* state_file) {
    ks_core::settings::DjUnitSettings u;
    u.plugin = ks_core::settings::FxSlotSettings{};
    u.plugin->path = "kestrune:gate";
    u.plugin->format = "native";
    u.plugin->name = "KestruneGate";
    u.plugin->state_file = state_file;
    u.knobs.push_back({1, "Depth"});
    return u;
}

void start_on_null_output(kestruneplayer::App& app) {
    app.engine = std::make_unique<ks_engine::EngineHandle>(
        ks_engine::engine::Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {}));
    kestruneplayer::app::start_dj(app);
}

// The program's own gate saved in unit 2 last time comes back when the
// output first runs, with its saved settings, and its processor reaches the
// mixer; the marker is gone once it is done.
TEST(DjUnitsInTheApplication, SavedEffectsComeBackWhenTheOutputRuns) {
    ks_test::app::AppWorld w;
    auto& app = *w.app;
    const auto fx = w.dir.path() / "data" / "fx";
    std::filesystem::create_directories(fx);
    std::vector<std::uint8_t> saved;
    {
        auto gate = ks_devices::open_own_device(
            ks_plugins::PluginRef{"kestrune:gate", std::nullopt, ks_plugins::PluginFormat::Native},
            48000.0);
        ASSERT_TRUE(gate);
        (*gate)->set_param(0, 0.25f);
        (*gate)->set_param(1, 0.75f);
        saved = (*gate)->save_state();
    }
    {
        std::ofstream out(fx / "fx-5-6.state", std::ios::binary);
        out.write(reinterpret_cast<const char*>(saved.data()), static_cast<std::streamsize>(saved.size()));
    }
    app.settings.dj.units = {{}, gate_unit("fx-5-6.state")};
    app.settings.dj.on = true;
    start_on_null_output(app);
    ASSERT_TRUE(ks_test::wait_until([&] {
        w.clock->at += 16ms;
        app.logic(w.toolkit);
        const auto* effect = app.dj.units.slots[1].effect.get();
        return effect && effect->any_running();
    }));
    auto* gate = app.dj.units.slots[1].effect.get();
    EXPECT_TRUE(gate->is_device());
    EXPECT_EQ(gate->name(), "KestruneGate");
    auto state = gate->save_state();
    ASSERT_TRUE(state);
    EXPECT_EQ(*state, saved);
    EXPECT_FALSE(app.dj.units.slots[0].effect);
    EXPECT_FALSE(std::filesystem::exists(fx / "dj-loading"));
    EXPECT_TRUE(app.toast_list.empty());
    EXPECT_EQ(app.settings.dj.units[1].knobs.size(), 1u);
}

// A marker left in the fx folder (the program died while the effects were
// being opened) leaves the units empty this time, with a notice, and the
// saved effects are dropped from the settings.
TEST(DjUnitsInTheApplication, AMarkerLeftByACrashLeavesTheUnitsEmpty) {
    ks_test::app::AppWorld w;
    auto& app = *w.app;
    const auto fx = w.dir.path() / "data" / "fx";
    std::filesystem::create_directories(fx);
    { std::ofstream(fx / "dj-loading"); }
    app.settings.dj.units = {gate_unit("fx-5-6.state")};
    app.settings.dj.on = true;
    start_on_null_output(app);
    ASSERT_TRUE(ks_test::wait_until([&] {
        w.clock->at += 16ms;
        app.logic(w.toolkit);
        return app.dj.units.restored;
    }));
    EXPECT_FALSE(app.dj.units.slots[0].effect);
    EXPECT_FALSE(app.settings.dj.units[0].plugin);
    EXPECT_TRUE(app.settings.dj.units[0].knobs.empty());
    EXPECT_FALSE(std::filesystem::exists(fx / "dj-loading"));
    ASSERT_EQ(app.toast_list.size(), 1u);
    EXPECT_EQ(app.toast_list[0].text,
              "An effect plugin crashed the app while loading last time, so the DJ effect units "
              "were left empty. Load them again.");
}

// What start-up pushes into the DJ mixer's shared controls from the saved
// settings: each of the first four units' switch, routing and mix (a mix
// that is no number leaves the control alone), and the clock's mode and tempo.
TEST(DjUnitsInTheApplication, TheSavedUnitsAndClockReachTheSharedControlsAtStart) {
    ks_test::app::AppWorld w;
    auto& app = *w.app;
    auto& dj_settings = app.settings.dj;
    dj_settings.units.resize(6);
    dj_settings.units[0].mix = std::numeric_limits<float>::quiet_NaN();  // and no effect
    dj_settings.units[1].plugin = ks_core::settings::FxSlotSettings{};
    dj_settings.units[1].plugin->bypass = true;
    dj_settings.units[1].insert = true;
    dj_settings.units[1].target = 2;
    dj_settings.units[1].mix = 0.25f;
    dj_settings.units[2].plugin = ks_core::settings::FxSlotSettings{};
    dj_settings.units[2].target = 4;
    dj_settings.units[2].mix = 0.5f;
    dj_settings.units[3].mix = 0.75f;
    dj_settings.units[4].mix = 0.1f;
    dj_settings.units[5].mix = 0.2f;
    dj_settings.clock_main = true;
    dj_settings.clock_ext = true;
    dj_settings.clock_bpm = 128.0f;
    start_on_null_output(app);
    const auto& sh = *app.dj.engine->shared();
    struct Want {
        float on, insert, target, mix;
    };
    const Want want[] = {{1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 2.0f, 0.25f}, {1.0f, 0.0f, 4.0f, 0.5f},
                         {1.0f, 0.0f, 0.0f, 0.75f}};
    for (std::size_t u = 0; u < 4; ++u) {
        EXPECT_EQ(sh.units[u].on.load(), want[u].on) << u;
        EXPECT_EQ(sh.units[u].insert.load(), want[u].insert) << u;
        EXPECT_EQ(sh.units[u].target.load(), want[u].target) << u;
        EXPECT_EQ(sh.units[u].mix.load(), want[u].mix) << u;
    }
    EXPECT_EQ(sh.clock_mode.load(), 3.0f) << "the outside clock wins over the main one";
    EXPECT_EQ(sh.main_bpm.load(), 128.0f);
}

TEST(DjUnitsInTheApplication, TheClockModeAtStartFollowsItsSwitches) {
    for (const auto& [main, ext, mode] : std::vector<std::tuple<bool, bool, float>>{
             {false, false, 0.0f}, {true, false, 1.0f}, {false, true, 3.0f}}) {
        ks_test::app::AppWorld w;
        w.app->settings.dj.clock_main = main;
        w.app->settings.dj.clock_ext = ext;
        start_on_null_output(*w.app);
        EXPECT_EQ(w.app->dj.engine->shared()->clock_mode.load(), mode) << main << ext;
    }
}

}  // namespace
