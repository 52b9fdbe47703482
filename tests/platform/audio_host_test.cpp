#include "platform/audio_host.hpp"
#include "platform/fake_audio_host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace audio = ks_platform::audio;

TEST(FakeAudioHost, DevicesAreFoundByIdentifierNotByPlace) {
    audio::FakeHost host("jack");
    host.add_device("first", 2);
    host.add_device("second", 8);
    auto before = audio::find_device(host, "jack:second");
    ASSERT_TRUE(before);
    host.remove_device("first");
    auto after = audio::find_device(host, "jack:second");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->outputs, 8);
    EXPECT_FALSE(audio::find_device(host, "jack:first"));
    EXPECT_FALSE(audio::find_device(host, "second"));  // the api prefix is part of the id
}

TEST(FakeAudioHost, VanishingDeviceReportsToItsStreamsOnly) {
    audio::FakeHost host("alsa");
    host.add_device("a", 2);
    host.add_device("b", 2);
    std::vector<audio::ErrorKind> seen_a, seen_b;
    auto sa = host.open_output("alsa:a", {}, [](void*, std::size_t, audio::CallbackTimes) {},
                               [&](audio::ErrorKind k) { seen_a.push_back(k); });
    auto sb = host.open_output("alsa:b", {}, [](void*, std::size_t, audio::CallbackTimes) {},
                               [&](audio::ErrorKind k) { seen_b.push_back(k); });
    ASSERT_TRUE(sa && sb);
    host.remove_device("a");
    EXPECT_EQ(seen_a, std::vector{audio::ErrorKind::DeviceNotAvailable});
    EXPECT_TRUE(seen_b.empty());
    sa->reset();
    EXPECT_EQ(host.live_streams(), 1u);
}

TEST(FakeAudioHost, ScriptedOpenFailuresComeInOrderThenOpensWork) {
    audio::FakeHost host;
    host.add_device("d", 2);
    host.fail_next_opens({{audio::ErrorKind::DeviceBusy, "busy"}, {audio::ErrorKind::Other, "x"}});
    auto noop = [](void*, std::size_t, audio::CallbackTimes) {};
    auto quiet = [](audio::ErrorKind) {};
    auto r1 = host.open_output("fake:d", {}, noop, quiet);
    auto r2 = host.open_output("fake:d", {}, noop, quiet);
    auto r3 = host.open_output("fake:d", {}, noop, quiet);
    ASSERT_FALSE(r1);
    EXPECT_EQ(r1.error().kind, audio::ErrorKind::DeviceBusy);
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().kind, audio::ErrorKind::Other);
    EXPECT_TRUE(r3);
}

TEST(BoundedQuery, GivesNoneWhenTheQueryDoesNotAnswerInTime) {
    auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto open = std::make_shared<bool>(false);
    auto answer = audio::bounded_query<int>(
        [gate, open] {
            std::unique_lock lock(gate->first);
            gate->second.wait(lock, [&] { return *open; });
            return 1;
        },
        std::chrono::milliseconds(20));
    EXPECT_FALSE(answer);
    {
        std::lock_guard lock(gate->first);
        *open = true;
    }
    gate->second.notify_all();
}

TEST(BoundedQuery, GivesTheAnswerAndSurvivesAThrowingQuery) {
    EXPECT_EQ(audio::bounded_query<int>([] { return 7; }, std::chrono::seconds(30)), 7);
    EXPECT_FALSE(audio::bounded_query<int>([]() -> int { throw std::runtime_error("x"); },
                                           std::chrono::seconds(30)));
}

// This machine's real hosts: listing and opening never crash; a machine
// without a sound card lists nothing usable or fails to open.
TEST(RtAudioHosts, ListAndOpenWithoutCrashing) {
    std::vector<std::unique_ptr<audio::Host>> hosts;
    hosts.push_back(audio::make_shared_host());
    hosts.push_back(audio::make_multi_host());
    for (auto& host : hosts) {
        auto list = host->devices();
        if (list) {
            for (const auto& d : *list) {
                EXPECT_NE(d.id.find(':'), std::string::npos);
            }
        }
        auto def = host->default_output();
        if (def) {
            auto s = host->open_output(*def, {}, [](void*, std::size_t, audio::CallbackTimes) {},
                                       [](audio::ErrorKind) {});
            if (s) (*s).reset();
        }
        auto missing = host->open_output("nowhere:none", {},
                                         [](void*, std::size_t, audio::CallbackTimes) {},
                                         [](audio::ErrorKind) {});
        EXPECT_FALSE(missing);
    }
}
