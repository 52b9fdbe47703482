// The DJ effect units' effects as the application opens them: in its own
// process, or in a plug-in host process of their own (the real host program,
// copied out as the program does) when the unit asks; a crash of that
// process is told once and the unit's sound passes through meanwhile.

#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "app/fx/chain_ops.hpp"
#include "app/hosted/unit_effect.hpp"
#include "app/plughost_file/plughost_file.hpp"
#include "common/processes.hpp"
#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "common/test_paths.hpp"
#include "common/wait_until.hpp"
#include "core/settings/settings.hpp"
#include "plugins/bridge/remote.hpp"
#include "plugins/instance.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestruneplayer;

std::vector<float> tone(std::size_t frames, std::size_t start) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = 0.5f * static_cast<float>(std::sin(0.05 * static_cast<double>(start + i)));
    return out;
}

// A whole second for each block: a loaded machine still answers in time.
ks_plugins::Transport patient() {
    ks_plugins::Transport t;
    t.sample_rate = 1.0;
    return t;
}

struct HostedStage {
    ks_test::TempDir dir{"ks-hosted"};
    ks_test::EnvVar data_home{"XDG_DATA_HOME", (dir.path() / "share").c_str()};
    ks_test::EnvVar options{"KSTEST_OPTIONS", nullptr};
    plughost_file::HostFile file{fs::path(KS_PLUGHOST), "1"};
    std::vector<std::string> notices;
    hosted::Clock::time_point now{};
    dj::UnitOpener opener;

    explicit HostedStage(bool with_host = true) {
        file.set_data_folder(dir.path() / "data");
        hosted::HostPathSource source = hosted::host_path_source(file);
        if (!with_host)
            source = []() -> std::expected<fs::path, std::string> {
                return std::unexpected(plughost_file::no_host_text());
            };
        opener = hosted::unit_opener(
            source, [this](std::string text) { notices.push_back(std::move(text)); },
            [this] { return now; });
    }
};

TEST(Hosted, AUnitsEffectOpensWhereItAsksWhenItCan) {
    struct Case {
        const char* what;
        dj::UnitRef ref;
        bool host_there;
        bool own_process;  // where it runs
        bool notice;       // the user is told it runs inside the app
    };
    const std::vector<Case> cases{
        {"a built-in device, always in the app", {"kestrune:distortion", "native", {}, true}, true, false, false},
        {"a plugin asked for its own process", {KS_TEST_VST2, "vst2", {}, true}, true, true, false},
        {"a plugin in the app", {KS_TEST_VST2, "vst2", {}, false}, true, false, false},
        {"no host for it", {KS_TEST_VST2, "vst2", {}, true}, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostedStage s(c.host_there);
        auto effect = s.opener(c.ref, 48000);
        ASSERT_TRUE(effect) << effect.error();
        EXPECT_EQ((*effect)->own_process(), c.own_process);
        EXPECT_EQ((*effect)->is_device(), c.ref.format == "native");
        EXPECT_FALSE((*effect)->name().empty());
        ASSERT_EQ(s.notices.size(), c.notice ? 1u : 0u);
        if (c.notice) {
            EXPECT_EQ(s.notices.front(), hosted::no_host_notice());
        }
        EXPECT_TRUE((*effect)->set_rate(44100));
        auto processor = (*effect)->make_processor();
        ASSERT_TRUE(processor);
        EXPECT_TRUE((*effect)->any_running());
        processor.reset();
        EXPECT_FALSE((*effect)->any_running());
    }
}

TEST(Hosted, APluginTheHostCannotOpenGivesTheHostsReason) {
    HostedStage s;
    auto effect = s.opener({s.dir.path() / "missing.so", "vst2", {}, true}, 48000);
    ASSERT_FALSE(effect);
    auto local = ks_plugins::open_in_process(
        ks_plugins::PluginRef{s.dir.path() / "missing.so", std::nullopt, ks_plugins::PluginFormat::Vst2},
        48000.0, false);
    ASSERT_FALSE(local);
    EXPECT_EQ(effect.error(), local.error().display());
}

// The plug-in host processes this program started from the stage's copy.
std::vector<pid_t> hosts_of(const HostedStage& s) { return ks_test::processes_started_from(s.dir.path()); }

TEST(Hosted, AHostedEffectSoundsAsInTheAppAndItsCrashIsToldOnce) {
    HostedStage s;
    // One input for both outputs: the right channel comes out changed.
    ks_test::EnvVar mono{"KSTEST_OPTIONS", "inputs=1"};
    auto bridged = s.opener({KS_TEST_VST2, "vst2", {}, true}, 48000);
    auto local = s.opener({KS_TEST_VST2, "vst2", {}, false}, 48000);
    ASSERT_TRUE(bridged && local);
    ASSERT_TRUE((*bridged)->own_process());
    EXPECT_EQ((*bridged)->name(), (*local)->name());
    auto far = (*bridged)->make_processor();
    auto near = (*local)->make_processor();
    ASSERT_TRUE(far && near);
    const auto t = patient();
    const auto run = [&](ks_plugins::Processor& p, std::size_t block) {
        auto l = tone(256, block * 256), r = tone(256, block * 256 + 7);
        p.process(l, r, t);
        return r;
    };
    for (std::size_t block = 0; block < 50; ++block) {
        const auto r = run(*far, block);
        ASSERT_EQ(r, run(*near, block)) << block;
        ASSERT_NE(r, tone(256, block * 256 + 7)) << block;
    }

    (*bridged)->tick();
    EXPECT_TRUE(s.notices.empty());
    const auto hosts = hosts_of(s);
    ASSERT_EQ(hosts.size(), 1u);
    ASSERT_EQ(::kill(hosts.front(), SIGKILL), 0);
    // The watcher notices the end a moment later; the upkeep then tells it.
    for (int tries = 0; tries < 12000 && s.notices.empty(); ++tries) {
        (*bridged)->tick();
        if (s.notices.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(s.notices.size(), 1u);
    EXPECT_EQ(s.notices.front(), (*bridged)->name() + ": the plugin has crashed");
    (*bridged)->tick();
    s.now += std::chrono::seconds(30);
    (*bridged)->tick();
    EXPECT_EQ(s.notices.size(), 1u);
    // Meanwhile the unit's sound passes through, and nothing waits on the host.
    EXPECT_EQ(run(*far, 0), tone(256, 7));
    EXPECT_FALSE((*bridged)->state_changed());
    EXPECT_TRUE((*bridged)->take_param_changes().empty());
    // No state was taken before the crash: there is none to save, rather
    // than an empty one over the unit's saved state.
    auto state = (*bridged)->save_state();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), "the plugin has crashed");
}

// A chain's plugin in a plug-in host of its own whose host dies: the chains'
// upkeep tells the person once, in the program's words, and the slot keeps
// its plugin for a restart.
TEST(Hosted, AChainPluginWhoseHostDiesIsToldOnceAndKeepsItsPlace) {
    namespace fx = kestruneplayer::fx;
    HostedStage s;
    struct Services final : fx::FxServices {
        hosted::HostPathSource path;
        std::vector<std::string> notices;
        std::chrono::steady_clock::time_point at{std::chrono::hours(1)};
        void error_notice(std::string text) override { notices.push_back(std::move(text)); }
        std::expected<hosted::Hosted, std::string> open(const hosted::OpenRequest& request) override {
            return hosted::open_plugin(request, path, {});
        }
        unsigned long owner_window() override { return 0; }
        std::chrono::steady_clock::time_point now() override { return at; }
    } services;
    services.path = hosted::host_path_source(s.file);
    fx::Chains chains;
    fx::DevicesState devices;
    ks_core::settings::Settings settings;
    const fs::path fx_dir = s.dir.path() / "fx";
    fx::FxContext c{chains, devices, settings, services, fx_dir, false};
    const auto added = fx::add_plugin_to_chain(
        c, fx::ChainId::master(), {KS_TEST_VST2, std::nullopt, ks_plugins::PluginFormat::Vst2}, true);
    ASSERT_TRUE(added) << added.error();
    const fx::Slot& slot = fx::chain_of(chains, fx::ChainId::master()).slots[*added];
    ASSERT_TRUE(slot.plugin.own_process());
    fx::tick(c);
    EXPECT_TRUE(services.notices.empty());

    const auto hosts = hosts_of(s);
    ASSERT_EQ(hosts.size(), 1u);
    ASSERT_EQ(::kill(hosts.front(), SIGKILL), 0);
    // The host's watcher sees the end a moment later; the upkeep then tells it.
    ASSERT_TRUE(ks_test::wait_until([&] {
        fx::tick(c);
        return !services.notices.empty();
    }));
    ASSERT_EQ(services.notices.size(), 1u);
    EXPECT_EQ(services.notices.front(),
              slot.plugin.name() + " crashed. The sound goes on without it: restart it on its module.");
    for (int i = 0; i < 3; ++i) {
        services.at += std::chrono::seconds(30);
        fx::tick(c);
    }
    EXPECT_EQ(services.notices.size(), 1u) << "told once";
    EXPECT_TRUE(slot.occupied());
    EXPECT_TRUE(slot.plugin.crashed());
}

TEST(Hosted, ARestartStartsTheHostOnlyFromACopyThatIsTheBuildsAgain) {
    HostedStage s;
    std::vector<std::string> notices;
    auto opened = hosted::open_plugin(
        {ks_plugins::PluginRef{KS_TEST_VST2, std::nullopt, ks_plugins::PluginFormat::Vst2}, 48000.0,
         false, true},
        hosted::host_path_source(s.file), [&](std::string text) { notices.push_back(text); });
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(opened->own_process());
    const auto hosts = hosts_of(s);
    ASSERT_EQ(hosts.size(), 1u);
    ASSERT_EQ(::kill(hosts.front(), SIGKILL), 0);
    for (int tries = 0; tries < 12000 && !opened->crashed(); ++tries) {
        opened->tick(s.now);
        if (!opened->crashed()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(opened->crashed());

    // Someone changed the copy meanwhile: it is written again before it starts.
    const fs::path copy = *s.file.host_path();
    ks_test::write_file(copy, "#!/bin/sh\nexit 0\n");
    ASSERT_TRUE(opened->restart());
    EXPECT_FALSE(opened->crashed());
    EXPECT_EQ(ks_test::read_file(copy), ks_test::read_file(KS_PLUGHOST));
    EXPECT_EQ(hosts_of(s).size(), 1u);
    EXPECT_FALSE(opened->state_changed());
    EXPECT_TRUE(notices.empty());
}

}  // namespace

// The knob row of a unit in a plug-in host draws from what the host last
// told, and the DJ frame takes the plugin's reported changes the same way:
// asking never waits, the answers arrive with the upkeep, and a host that
// stops answering leaves the knobs as they were instead of holding the
// window for the request's time-out.
TEST(Hosted, AHostedEffectsParametersComeFromACacheAndNeverWait) {
    HostedStage s;
    auto opened = s.opener({KS_TEST_VST2, "vst2", {}, true}, 48000);
    ASSERT_TRUE(opened) << opened.error();
    dj::UnitEffect& effect = **opened;
    ASSERT_TRUE(effect.own_process());

    // Asked once, told with the upkeep.
    std::vector<std::pair<std::uint32_t, std::string>> list = effect.params();
    float value = effect.param_value(0);
    EXPECT_TRUE(list.empty()) << "nothing known yet";
    EXPECT_EQ(value, 0.0f) << "nothing known yet";
    for (int tries = 0; tries < 12000 && (list.empty() || value == 0.0f); ++tries) {
        effect.tick();
        list = effect.params();
        value = effect.param_value(0);
        if (list.empty() || value == 0.0f) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(list.size(), 5u);
    EXPECT_EQ(value, 0.5f);
    std::string text;
    for (int tries = 0; tries < 12000 && text.empty(); ++tries) {
        effect.tick();
        text = effect.param_text(0);
        if (text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(text.empty());
    // A knob turned here is its value at once.
    effect.set_param(1, 0.25f);
    EXPECT_EQ(effect.param_value(1), 0.25f);
    // What the plugin reports changed comes with the upkeep, taken without
    // waiting (the DJ frame asks every frame).
    std::vector<std::pair<std::uint32_t, float>> changes;
    for (int tries = 0; tries < 12000 && changes.empty(); ++tries) {
        effect.tick();
        changes = effect.take_param_changes();
        if (changes.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(changes, (std::vector<std::pair<std::uint32_t, float>>{{1, 0.25f}}));

    // The host stops answering: everything the knobs read still comes at
    // once (a request would wait 20 s for its answer).
    const auto hosts = hosts_of(s);
    ASSERT_EQ(hosts.size(), 1u);
    ASSERT_EQ(::kill(hosts.front(), SIGSTOP), 0);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(effect.param_value(0), 0.5f);
        EXPECT_EQ(effect.param_value(1), 0.25f);
        (void)effect.param_value(3);  // never asked before: asked now, 0 meanwhile
        (void)effect.param_text(1);
        EXPECT_EQ(effect.params().size(), 5u);
        EXPECT_TRUE(effect.take_param_changes().empty());
        effect.tick();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_EQ(::kill(hosts.front(), SIGCONT), 0);
}

// A unit's effect in a plug-in host keeps its state without waiting: the
// watchdog's answer says it changed, the upkeep asks for it and keeps the
// answer, and the saves write that copy. A host that stops (SIGSTOP) holds
// nothing: within the watchdog's time it is shown as not answering, not as
// crashed, its state still comes from the copy at once, and past 20 s the
// watchdog ends it and says why.
TEST(Hosted, AStoppedHostIsNotAnsweringAndNothingWaitsForIt) {
    HostedStage s;
    auto opened = s.opener({KS_TEST_VST2, "vst2", {}, true}, 48000);
    ASSERT_TRUE(opened) << opened.error();
    dj::UnitEffect& effect = **opened;
    ASSERT_TRUE(effect.own_process());
    EXPECT_FALSE(effect.kept_state()) << "no state kept yet";

    // A change in the host: the copy follows, asked without waiting.
    effect.set_param(1, 0.25f);
    const auto step = [&](std::chrono::milliseconds by) {
        s.now += by;
        effect.tick();
    };
    const auto kept = [&] { return !effect.hosted()->remote()->last_state().empty(); };
    for (int tries = 0; tries < 12000 && !kept(); ++tries) {
        step(std::chrono::milliseconds(500));
        if (!kept()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(effect.state_changed());
    const auto copy = effect.kept_state();
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->empty());
    EXPECT_FALSE(effect.state_changed()) << "the copy was taken";

    const auto hosts = hosts_of(s);
    ASSERT_EQ(hosts.size(), 1u);
    ASSERT_EQ(::kill(hosts.front(), SIGSTOP), 0);
    const auto start = std::chrono::steady_clock::now();
    bool seen_silent = false;
    for (int second = 1; second <= 20; ++second) {
        step(std::chrono::seconds(1));
        EXPECT_FALSE(effect.crashed()) << second;
        seen_silent = seen_silent || effect.not_answering();
        if (second >= 4) {
            EXPECT_TRUE(effect.not_answering()) << second;
            // What a save asks for comes at once: the copy.
            const auto saved = effect.save_state();
            ASSERT_TRUE(saved) << second;
            EXPECT_EQ(*saved, *copy);
            EXPECT_FALSE(effect.state_changed());
        }
        if (second == 4) {
            // Its window is not asked for either (the request would wait a minute).
            const auto opened = effect.open_editor(0);
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.error(), "the plugin host is not responding");
        }
    }
    EXPECT_TRUE(seen_silent);
    EXPECT_TRUE(s.notices.empty());
    step(std::chrono::seconds(2));
    EXPECT_TRUE(effect.crashed());
    EXPECT_TRUE(effect.ended_hung());
    EXPECT_FALSE(effect.not_answering());
    ASSERT_EQ(s.notices.size(), 1u);
    EXPECT_EQ(s.notices.front(),
              effect.name() + ": the plugin host stopped answering and was ended");
    // Bounded for a loaded machine: one request's wait would be 20 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    // The state survives for a restart and the next save.
    const auto after = effect.kept_state();
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *copy);
    ASSERT_TRUE(effect.restart());
    EXPECT_FALSE(effect.crashed());
    EXPECT_FALSE(effect.not_answering());
}

TEST(Hosted, AnEmptySlotHasNoStateToKeep) {
    hosted::Hosted empty;
    for (const auto& state : {empty.save_state(), empty.kept_state()}) {
        ASSERT_FALSE(state);
        EXPECT_EQ(state.error(), "no plugin");
    }
    EXPECT_FALSE(empty.state_changed());
    EXPECT_FALSE(empty.not_answering());
    EXPECT_FALSE(empty.crashed());
}
