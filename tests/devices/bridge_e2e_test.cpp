// The plug-in host program run for real: plugins opened in a process of
// their own sound as they do in this one, and a host that hangs, is killed
// or whose plugin crashes leaves the program running, with the sound passed
// through, the crash reported and the plugin brought back by a restart.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/test_env.hpp"
#include "common/test_paths.hpp"
#include "devices/plugin_instance.hpp"
#include "platform/process/children.hpp"
#include "plugins/bridge/remote.hpp"
#include "plugins/instance.hpp"

namespace {

using namespace ks_plugins;
using namespace ks_plugins::bridge;

std::unique_ptr<RemotePlugin> launched(const char* path, PluginFormat format,
                                       bool instrument = false) {
    auto plugin = RemotePlugin::make(KS_PLUGHOST, PluginRef{path, std::nullopt, format}, 48000.0,
                                     instrument);
    EXPECT_TRUE(plugin) << (plugin ? "" : plugin.error());
    if (!plugin) return nullptr;
    auto up = (*plugin)->launch();
    EXPECT_TRUE(up) << (up ? "" : up.error());
    return std::move(*plugin);
}

std::vector<float> tone(std::size_t frames, std::size_t start) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = 0.6f * static_cast<float>(std::sin(0.03 * static_cast<double>(start + i)));
    return out;
}

// A transport whose time-out is a whole second: a loaded machine still
// answers every block in time.
Transport patient() {
    Transport t;
    t.sample_rate = 1.0;
    return t;
}

// Stops the host and waits until it is stopped (a signal lands a moment
// after kill returns).
void stop_host(pid_t pid) {
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    for (int tries = 0; tries < 60000; ++tries) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T') return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the host did not stop";
}

class Bridge : public ::testing::Test {
  protected:
    void SetUp() override {
        ks_devices::install_own_device_opener();
        ::unsetenv("KSTEST_OPTIONS");
    }
};

TEST_F(Bridge, ADeviceInTheHostSoundsAsInThisProcess) {
    auto remote = launched("kestrune:distortion", PluginFormat::Native);
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->name(), "KestruneDistortion");
    EXPECT_EQ(remote->vendor(), "KestrunePlayer");
    auto local = open_in_process(PluginRef{"kestrune:distortion", std::nullopt, PluginFormat::Native},
                                 48000.0, false);
    ASSERT_TRUE(local);
    for (auto [number, value] : {std::pair{0u, 0.8f}, {1u, 0.3f}}) {
        (*local)->set_param(number, value);
        ASSERT_TRUE(remote->request(req::SetParam{number, value}));
    }
    EXPECT_EQ(remote->param_name(0), (*local)->param_name(0));

    auto bridged = remote->make_processor();
    ASSERT_TRUE(bridged);
    EXPECT_FALSE(remote->make_processor());  // one at a time
    auto in_process = (*local)->make_processor();
    ASSERT_TRUE(in_process);
    const Transport t = patient();
    double difference = 0.0;
    double changed = 0.0;
    for (std::size_t block = 0; block < 200; ++block) {
        auto l1 = tone(256, block * 256), r1 = tone(256, block * 256 + 7);
        auto l2 = l1, r2 = r1;
        const auto input = l1;
        bridged->process(l1, r1, t);
        in_process->process(l2, r2, t);
        for (std::size_t i = 0; i < 256; ++i) {
            difference = std::max(difference, double(std::abs(l1[i] - l2[i])));
            difference = std::max(difference, double(std::abs(r1[i] - r2[i])));
            changed = std::max(changed, double(std::abs(l1[i] - input[i])));
        }
    }
    EXPECT_EQ(difference, 0.0);
    EXPECT_GT(changed, 0.01);  // the distortion did something
    EXPECT_EQ(remote->block().misses.load(), 0u);
    EXPECT_FALSE(remote->dead());
}

TEST_F(Bridge, ADebianVst2PluginInTheHostSoundsAsInThisProcess) {
    const char* path = "/usr/lib/vst/3BandEQ-vst.so";
    if (::access(path, R_OK) != 0) GTEST_SKIP() << "dpf-plugins-vst is not installed (scripts/setup.sh)";
    auto remote = launched(path, PluginFormat::Vst2);
    ASSERT_TRUE(remote);
    auto local = open_in_process(PluginRef{path, std::nullopt, PluginFormat::Vst2}, 48000.0, false);
    ASSERT_TRUE(local);
    EXPECT_EQ(remote->name(), (*local)->name());
    // Low band down: the output differs from the input.
    (*local)->set_param(0, 0.1f);
    ASSERT_TRUE(remote->request(req::SetParam{0, 0.1f}));
    auto bridged = remote->make_processor();
    auto in_process = (*local)->make_processor();
    ASSERT_TRUE(bridged && in_process);
    const Transport t = patient();
    double difference = 0.0;
    double changed = 0.0;
    for (std::size_t block = 0; block < 100; ++block) {
        auto l1 = tone(256, block * 256), r1 = tone(256, block * 256 + 3);
        auto l2 = l1, r2 = r1;
        const auto input = l1;
        bridged->process(l1, r1, t);
        in_process->process(l2, r2, t);
        for (std::size_t i = 0; i < 256; ++i) {
            difference = std::max(difference, double(std::abs(l1[i] - l2[i])));
            difference = std::max(difference, double(std::abs(r1[i] - r2[i])));
            changed = std::max(changed, double(std::abs(l1[i] - input[i])));
        }
    }
    EXPECT_EQ(difference, 0.0);
    EXPECT_GT(changed, 0.01);
    EXPECT_EQ(remote->block().misses.load(), 0u);
}

TEST_F(Bridge, TheTestVst3PluginInTheHostAnswersAsInThisProcess) {
    auto remote = launched(KS_TEST_VST3, PluginFormat::Vst3);
    ASSERT_TRUE(remote);
    auto local = open_in_process(PluginRef{KS_TEST_VST3, std::nullopt, PluginFormat::Vst3}, 48000.0, false);
    ASSERT_TRUE(local);
    EXPECT_EQ(remote->name(), (*local)->name());
    EXPECT_TRUE(remote->class_id());  // the class opened comes back with Loaded
    auto params = remote->request(req::ParamList{});
    ASSERT_TRUE(params);
    const auto& list = std::get<rep::Params>(*params).params;
    const auto local_list = (*local)->params();
    ASSERT_EQ(list.size(), local_list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].first, local_list[i].second);
        EXPECT_EQ(list[i].second, local_list[i].first);
    }
    auto bridged = remote->make_processor();
    auto in_process = (*local)->make_processor();
    ASSERT_TRUE(bridged && in_process);
    EXPECT_EQ(bridged->latency(), in_process->latency());
    const Transport t = patient();
    for (std::size_t block = 0; block < 20; ++block) {
        auto l1 = tone(256, block * 256), r1 = tone(256, block * 256);
        auto l2 = l1, r2 = r1;
        bridged->process(l1, r1, t);
        in_process->process(l2, r2, t);
        EXPECT_EQ(l1, l2) << block;
    }
    auto status = remote->request(req::GetStatus{});
    ASSERT_TRUE(status);
    EXPECT_EQ(std::get<rep::Status>(*status).latency, static_cast<int32_t>(in_process->latency()));
}

TEST_F(Bridge, AStateIsKeptOnlyOnceTheHostTookIt) {
    auto remote = launched("kestrune:gate", PluginFormat::Native);
    ASSERT_TRUE(remote);
    const auto status = [&] {
        auto r = remote->request(req::GetStatus{});
        EXPECT_TRUE(r && std::holds_alternative<rep::Status>(*r));
        return r && std::get<rep::Status>(*r).changed;
    };
    const auto good = remote->state();
    ASSERT_GE(good.size(), 4u);
    EXPECT_FALSE(status());
    ASSERT_TRUE(remote->set_state(good));
    EXPECT_EQ(remote->last_state(), good);

    // A damaged blob is refused, and never becomes the state a restart sends.
    std::vector<uint8_t> damaged = {'K', 'S', 'N', 'V', 0xff, 0xff};
    auto refused = remote->set_state(damaged);
    ASSERT_FALSE(refused);
    EXPECT_EQ(remote->last_state(), good);

    // The start check: a host with nothing loaded answers GetStatus.
    auto bare = RemotePlugin::check_host(KS_PLUGHOST);
    EXPECT_TRUE(bare) << (bare ? "" : bare.error());
}

TEST_F(Bridge, AStoppedHostIsPassedThroughThenKilledByTheWatchdog) {
    auto remote = launched("kestrune:distortion", PluginFormat::Native);
    ASSERT_TRUE(remote);
    ASSERT_TRUE(remote->request(req::SetParam{0, 1.0f}));
    auto processor = remote->make_processor();
    ASSERT_TRUE(processor);
    remote->set_timeouts(
        Timeouts{Millis(60000), Millis(20000), Millis(5000), Millis(20000), Millis(5000)});
    const auto t0 = RemotePlugin::Clock::now();
    stop_host(remote->host_pid());

    // The audio keeps going: each block passes through unprocessed, and
    // misses alone never mark the plugin dead.
    Transport t;  // 256 frames at 48 kHz: 4 ms at most per block
    for (int i = 0; i < 30; ++i) {
        auto l = tone(256, 0), r = tone(256, 0);
        const auto input = l;
        processor->process(l, r, t);
        EXPECT_EQ(l, input) << i;
    }
    EXPECT_FALSE(remote->dead());
    // The watchdog finds the host holding a block and finishing none: hung
    // once that has lasted longer than the audio time-out (5 s exactly is
    // not enough), its process killed.
    remote->watchdog(t0);
    remote->watchdog(t0 + std::chrono::seconds(5));
    EXPECT_FALSE(remote->dead());
    remote->watchdog(t0 + std::chrono::seconds(5) + Millis(1));
    EXPECT_TRUE(remote->dead());
    auto failed = remote->request(req::GetStatus{});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "the plugin has crashed");

    // A host that stops answering Pings is killed once 20 s have passed.
    auto other = launched("kestrune:gate", PluginFormat::Native);
    ASSERT_TRUE(other);
    stop_host(other->host_pid());
    other->watchdog(t0);  // sends a Ping that gets no Pong
    other->watchdog(t0 + std::chrono::seconds(20));
    EXPECT_FALSE(other->dead());  // 20 s exactly is not enough
    other->watchdog(t0 + std::chrono::seconds(20) + Millis(1));
    EXPECT_TRUE(other->dead());
}

// A host too slow for its blocks (as on a loaded machine) answers each one
// late: every block passes through unprocessed meanwhile, yet the plugin is
// neither dead nor taken for hung, however long the watchdog watches, and
// a block given time comes back processed.
TEST_F(Bridge, AHostWhoseBlocksAreOnlyLateIsNeverTakenForDead) {
    ::setenv("KSTEST_OPTIONS", "process_sleep_ms=12", 1);
    auto remote = launched(KS_TEST_VST2, PluginFormat::Vst2);
    ::unsetenv("KSTEST_OPTIONS");
    ASSERT_TRUE(remote);
    ASSERT_TRUE(remote->request(req::SetParam{0, 1.0f}));  // its gain doubles the input
    auto processor = remote->make_processor();
    ASSERT_TRUE(processor);
    const auto t0 = RemotePlugin::Clock::now();
    Transport t;  // 256 frames at 48 kHz: 4 ms at most per block, the plugin takes 12
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 40; ++i) {
            auto l = tone(256, 0), r = tone(256, 0);
            processor->process(l, r, t);
        }
        EXPECT_FALSE(remote->dead()) << round;
        // Given the time, the host finishes what it holds and this block too.
        auto l = tone(256, 0), r = tone(256, 0);
        const auto input = l;
        processor->process(l, r, patient());
        EXPECT_FLOAT_EQ(l[100], 2.0f * input[100]) << round;
        remote->watchdog(t0 + std::chrono::minutes(round));
        EXPECT_FALSE(remote->dead()) << round;
    }
    auto status = remote->request(req::GetStatus{});
    EXPECT_TRUE(status) << (status ? "" : status.error());
}

TEST_F(Bridge, AStoppedHostTimesARequestOut) {
    auto remote = launched("kestrune:gate", PluginFormat::Native);
    ASSERT_TRUE(remote);
    remote->set_timeouts(Timeouts{Millis(200), Millis(200), Millis(200), Millis(20000)});
    stop_host(remote->host_pid());
    auto r = remote->request(req::GetStatus{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the plugin host is not responding");
    EXPECT_TRUE(remote->dead());
    EXPECT_EQ(remote->param_name(3), "#3");
}

TEST_F(Bridge, AKilledHostIsReportedAndARestartBringsTheSoundBack) {
    auto remote = launched("kestrune:distortion", PluginFormat::Native);
    ASSERT_TRUE(remote);
    ASSERT_TRUE(remote->request(req::SetParam{0, 1.0f}));
    const auto kept = remote->state();
    auto processor = remote->make_processor();
    ASSERT_TRUE(processor);
    const Transport t = patient();
    const auto processed = [&] {
        auto l = tone(256, 0), r = tone(256, 0);
        const auto input = l;
        processor->process(l, r, t);
        return l != input;
    };
    EXPECT_TRUE(processed());

    ASSERT_EQ(::kill(remote->host_pid(), SIGKILL), 0);
    auto r = remote->request(req::GetStatus{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the plugin has crashed");
    EXPECT_TRUE(remote->dead());
    EXPECT_FALSE(processed());  // passed through

    // The restart loads the plugin, gives it the kept state and starts the
    // processor the chain still holds.
    ASSERT_TRUE(remote->restart());
    EXPECT_FALSE(remote->dead());
    EXPECT_TRUE(processed());
    EXPECT_EQ(remote->state(), kept);
}

// A restart while the audio side keeps going: blocks written while the new
// host starts are served by it, so the host is neither left holding a
// block it never took nor taken for hung after the watchdog's audio time;
// with Debian's Dragonfly reverb and ZamComp, restarted eight times each.
TEST_F(Bridge, ARestartedHostServesTheBlocksOfItsStartAndStays) {
    for (const char* path :
         {"/usr/lib/lxvst/DragonflyHallReverb-vst.so", "/usr/lib/vst/ZamComp-vst.so"}) {
        if (::access(path, R_OK) != 0)
            GTEST_SKIP()
                << "dragonfly-reverb-vst or zam-plugins is not installed (scripts/setup.sh)";
        auto remote = launched(path, PluginFormat::Vst2);
        ASSERT_TRUE(remote);
        auto processor = remote->make_processor();
        ASSERT_TRUE(processor);
        // The audio side: a block of 512 frames every 10 ms, as an output
        // plays, counting the blocks the host gave back in time.
        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> served{0};
        std::thread audio([&] {
            Transport t;
            t.sample_rate = 48000.0;
            for (std::size_t block = 0; !stop.load(); ++block) {
                auto l = tone(512, block * 512), r = tone(512, block * 512 + 5);
                processor->process(l, r, t);
                if (remote->block().misses.load() == 0 && !remote->dead()) served.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        struct Joined {
            std::atomic<bool>& stop;
            std::thread& thread;
            ~Joined() {
                stop = true;
                thread.join();
            }
        } joined{stop, audio};
        // A bound for a loaded machine, not a timing requirement.
        const auto served_again = [&] {
            const std::uint64_t before = served.load();
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (served.load() < before + 20 && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return served.load() >= before + 20;
        };
        ASSERT_TRUE(served_again()) << path;
        for (int round = 0; round < 8; ++round) {
            ASSERT_TRUE(remote->restart()) << path << " " << round;
            EXPECT_TRUE(served_again()) << path << " round " << round;
            // The watchdog's view later on: the host finishes what it is
            // given, so it holds no block for longer than the audio time.
            const auto now = RemotePlugin::Clock::now();
            remote->watchdog(now);
            // A block the host was working on at that moment is finished a
            // moment later; only then is the watchdog's clock moved on, so
            // what it sees held is a block the host never finishes.
            const std::uint32_t done = remote->block().done_counter().load();
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (remote->block().done_counter().load() == done &&
                   remote->block().request_counter().load() != done &&
                   std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            remote->watchdog(now + std::chrono::seconds(6));
            remote->poll_events();
            EXPECT_FALSE(remote->dead()) << path << " round " << round;
            if (remote->dead()) break;
        }
    }
}

// A sanitizer's options with the names in its reports' stacks left out.
std::string unsymbolized(const char* options) {
    const char* old = std::getenv(options);
    return std::string(old && *old ? old : "") + (old && *old ? ":" : "") + "symbolize=0";
}

TEST_F(Bridge, APluginThatCrashesOnRequestNeverTakesThisProgramDown) {
    ::setenv("KSTEST_OPTIONS", "crash_in_process", 1);
    // In a sanitizer build the host reports each crash it is asked for; the
    // names in the stack of a crash made on purpose tell nothing, and
    // looking them up took half of the test's time there.
    const ks_test::EnvVar tsan{"TSAN_OPTIONS", unsymbolized("TSAN_OPTIONS").c_str()};
    const ks_test::EnvVar asan{"ASAN_OPTIONS", unsymbolized("ASAN_OPTIONS").c_str()};
    for (int i = 0; i < 100; ++i) {
        auto remote = launched(KS_TEST_VST2, PluginFormat::Vst2);
        ASSERT_TRUE(remote);
        auto processor = remote->make_processor();
        ASSERT_TRUE(processor);
        // The block that crashes the plugin comes back unprocessed, and the
        // host's end is noticed (a crashing process may take a while to
        // end: the bound is generous, not a timing requirement).
        auto l = tone(64, 0), r = tone(64, 0);
        const auto input = l;
        processor->process(l, r, patient());
        EXPECT_EQ(l, input);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!remote->dead() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(remote->dead()) << i;
        EXPECT_EQ(remote->block().misses.load(), 1u);
        // Whether the watcher or the answer pipe tells it first, the crash is what is reported.
        auto status = remote->request(req::GetStatus{});
        ASSERT_FALSE(status) << i;
        EXPECT_EQ(status.error(), "the plugin has crashed");
        processor.reset();
    }
    ::unsetenv("KSTEST_OPTIONS");
}

TEST_F(Bridge, TheHostProgramChecksItsCommandLineAndItsBlock) {
    auto& children = ks_platform::process::program_children();
    const auto exit_of = [&](std::vector<std::string> argv,
                             std::vector<ks_platform::process::ChildFd> fds = {}) {
        ks_platform::process::ChildSpec spec;
        spec.argv = std::move(argv);
        spec.fds = std::move(fds);
        auto pid = children.spawn(spec);
        EXPECT_TRUE(pid);
        auto status = children.wait(*pid);
        return status ? *status : -1;
    };
    EXPECT_EQ(exit_of({KS_PLUGHOST}), 2);
    EXPECT_EQ(exit_of({KS_PLUGHOST, "bridge"}), 2);
    EXPECT_EQ(exit_of({KS_PLUGHOST, "bridge", "3", "4", "5", "6"}), 2);
    EXPECT_EQ(exit_of({KS_PLUGHOST, "quiet", "3", "4", "5", "6", "7"}), 2);
    // Descriptors that are no shared memory.
    EXPECT_EQ(exit_of({KS_PLUGHOST, "bridge", "3", "4", "5", "6", "7"}), 3);

    auto block = SharedBlock::make();
    ASSERT_TRUE(block);
    (*block)->bytes().version = 1;
    int requests[2], answers[2];
    ASSERT_EQ(::pipe2(requests, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(answers, O_CLOEXEC), 0);
    EXPECT_EQ(exit_of({KS_PLUGHOST, "bridge", "x", "3", "4", "5", "6", "7", "quiet"},
                      {{(*block)->memory_fd(), 3},
                       {(*block)->ready().fd(), 4},
                       {(*block)->done().fd(), 5},
                       {requests[0], 6},
                       {answers[1], 7}}),
              4);
    for (int fd : {requests[0], requests[1], answers[0], answers[1]}) ::close(fd);
}

}  // namespace
