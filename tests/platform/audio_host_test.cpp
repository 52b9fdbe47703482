/*
 * Drives the scripted FakeHost through the calls a real host offers, then the helper functions,
 * then the machine's own hosts. A fake host is given devices first; streams are then opened by id,
 * started, and fed when the test pumps a buffer, so callbacks and errors arrive at known points.
 * Callbacks write to locals by reference, and these are declared ahead of the streams so that they
 * outlive them.
 */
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
    // With "first" gone, "second" is no longer the second device, so a remembered position would
    // go wrong. The id, made of the host's api name, a colon and the device name, still finds the
    // one with 8 outputs.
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
    // The arrow reaches the owning pointer inside the expected, so this closes the stream on a,
    // and only the one on b still counts as live.
    sa->reset();
    EXPECT_EQ(host.live_streams(), 1u);
}

TEST(FakeAudioHost, ScriptedOpenFailuresComeInOrderThenOpensWork) {
    audio::FakeHost host;
    host.add_device("d", 2);
    // The list is used up one failure per open: r1 gets DeviceBusy, r2 gets Other, and r3 finds
    // none left and succeeds.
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

TEST(FakeAudioHost, InputStreamsTakePumpedBuffersAndHearErrors) {
    audio::FakeHost host("pulse");
    host.add_device("Speakers", 2);
    host.add_input_device("Mic", 2);
    // Adding an input device does not choose it; a default exists only once set_default_input
    // names a device that can record.
    EXPECT_FALSE(host.default_input());
    host.set_default_input("Speakers");  // plays only: not a recording device
    EXPECT_FALSE(host.default_input());
    host.set_default_input("Mic");
    EXPECT_EQ(host.default_input(), "pulse:Mic");

    int played = 0;
    std::vector<float> recorded;
    std::vector<audio::ErrorKind> errors;
    auto out = host.open_output("pulse:Speakers", {},
                                [&](void*, std::size_t, audio::CallbackTimes) { ++played; },
                                [](audio::ErrorKind) {});
    auto in = host.open_input(
        "pulse:Mic", {},
        [&](const void* b, std::size_t frames) {
            auto* f = static_cast<const float*>(b);
            // Samples are interleaved in two channels, so the number of floats is twice the number
            // of frames: 1 frame gives 2.
            recorded.assign(f, f + 2 * frames);
        },
        [&](audio::ErrorKind k) { errors.push_back(k); });
    ASSERT_TRUE(out && in);
    EXPECT_TRUE(host.opened().back().input);
    const float frame[2] = {0.5f, -0.5f};
    EXPECT_FALSE(host.pump_input(frame, 1));  // not started yet
    ASSERT_TRUE((*in)->start());
    ASSERT_TRUE((*out)->start());
    EXPECT_TRUE(host.pump_input(frame, 1));
    EXPECT_EQ(recorded, (std::vector<float>{0.5f, -0.5f}));
    float buffer[4];
    // Two frames of two channels fill the 4 floats. pump has to pick the output stream even though
    // the input was opened last.
    EXPECT_TRUE(host.pump(buffer, 2));  // the output, though the input is newer
    EXPECT_EQ(played, 1);
    host.raise(audio::ErrorKind::BufferXrun, "Mic");
    host.remove_device("Mic");
    EXPECT_EQ(errors, (std::vector{audio::ErrorKind::BufferXrun,
                                   audio::ErrorKind::DeviceNotAvailable}));
    EXPECT_FALSE(host.open_input("pulse:Speakers", {}, [](const void*, std::size_t) {},
                                 [](audio::ErrorKind) {}));
}

TEST(FakeAudioHost, ScriptedInputFailuresLeaveOutputsAlone) {
    audio::FakeHost host;
    // One device serves both directions, so the failures queued for input must be kept back by
    // direction, not by device, while the output opens and starts.
    host.add_device("d", 2).inputs = 2;
    host.fail_next_input_open({audio::ErrorKind::DeviceBusy, "busy"});
    host.fail_next_input_start({audio::ErrorKind::Other, "no start"});
    auto noop = [](void*, std::size_t, audio::CallbackTimes) {};
    auto record = [](const void*, std::size_t) {};
    auto quiet = [](audio::ErrorKind) {};
    auto out = host.open_output("fake:d", {}, noop, quiet);
    ASSERT_TRUE(out);
    EXPECT_TRUE((*out)->start());
    auto first = host.open_input("fake:d", {}, record, quiet);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().text, "busy");
    auto second = host.open_input("fake:d", {}, record, quiet);
    ASSERT_TRUE(second);
    auto started = (*second)->start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text, "no start");
    EXPECT_TRUE((*second)->start());
    // Neither failure leaves a mark: the refused open is not in opened(), whose second item is the
    // second input stream, and the refused start takes no number, so the output has 1 and the
    // input 2.
    EXPECT_EQ(host.opened()[0].start_order, 1u);
    EXPECT_EQ(host.opened()[1].start_order, 2u);
}

TEST(DefaultInputConfig, ReadsTheDevicesInputSide) {
    audio::DeviceInfo d;
    d.id = "alsa:Card";
    d.name = "Card";
    d.inputs = 6;
    d.default_rate = 96000;
    d.input_format = audio::SampleFormat::I32;
    auto config = audio::default_input_config(d);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->channels, 6);
    EXPECT_EQ(config->rate, 96000u);
    EXPECT_EQ(config->format, audio::SampleFormat::I32);
    // A rate of 0 falls back to 48000, whereas a missing format is an error.
    d.default_rate = 0;
    EXPECT_EQ(audio::default_input_config(d)->rate, 48000u);
    d.input_format.reset();
    EXPECT_EQ(audio::default_input_config(d).error().text, "Card reports no input configuration");
    d.inputs = 0;
    // The format is still missing here, so this text shows that the input count is checked first.
    EXPECT_EQ(audio::default_input_config(d).error().text, "Card cannot record");
}

TEST(BoundedQuery, GivesNoneWhenTheQueryDoesNotAnswerInTime) {
    // The query may still be running after bounded_query has given up, so the lock and the flag
    // are shared and captured by value; references to locals could dangle.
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
    // Lets the blocked query end instead of waiting for ever. The flag was set under the lock, so
    // the query cannot miss the change between testing it and going to sleep.
    gate->second.notify_all();
}

TEST(BoundedQuery, GivesTheAnswerAndSurvivesAThrowingQuery) {
    EXPECT_EQ(audio::bounded_query<int>([] { return 7; }, std::chrono::seconds(30)), 7);
    // The exception must not reach the caller: it becomes an empty result. The 30 seconds are only
    // an upper limit.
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
            // The stream is opened and closed without being started, so no sound is played.
            auto s = host->open_output(*def, {}, [](void*, std::size_t, audio::CallbackTimes) {},
                                       [](audio::ErrorKind) {});
            if (s) (*s).reset();
        }
        if (auto in = host->default_input()) {
            auto s = host->open_input(*in, {}, [](const void*, std::size_t) {},
                                      [](audio::ErrorKind) {});
            if (s) (*s).reset();
        }
        // An unknown id must give an error on both hosts, whatever devices the machine has.
        EXPECT_FALSE(host->open_input("nowhere:none", {}, [](const void*, std::size_t) {},
                                      [](audio::ErrorKind) {}));
        auto missing = host->open_output("nowhere:none", {},
                                         [](void*, std::size_t, audio::CallbackTimes) {},
                                         [](audio::ErrorKind) {});
        EXPECT_FALSE(missing);
    }
}
