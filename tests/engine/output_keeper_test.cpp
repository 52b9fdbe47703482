#include "engine/output/device.hpp"
#include "engine/output/keeper.hpp"
#include "output_fixture.hpp"
#include "platform/fake_audio_host.hpp"
#include "platform/threads/thread_set.hpp"

#include <atomic>
#include <future>

#include <gtest/gtest.h>

using namespace ks_engine::output;
using namespace std::chrono_literals;
using ks_core::settings::AudioBackend;
using ks_core::settings::AudioSettings;
namespace audio = ks_platform::audio;
using ks_engine::output::test::ConstSource;

namespace {

// The engine's side of the keeper over fake hosts, with a fake clock.
struct KeeperRig {
    audio::FakeHost shared{"pulse"};
    audio::FakeHost multi{"jack"};
    std::shared_ptr<FaultQueue> faults = std::make_shared<FaultQueue>();
    std::optional<DeviceOutput> output;
    OutputKeeper::Clock::time_point clock{};
    std::vector<std::string> notices;
    std::vector<std::string> replays;
    std::vector<std::chrono::milliseconds> sleeps;
    std::vector<std::string> opened_ids;  // what each successful open played on
    bool driver_answers = true;
    std::optional<std::size_t> fail_on_call;

    KeeperHooks hooks() {
        KeeperHooks h;
        h.open = [this](const AudioSettings& s) -> std::expected<std::string, OutputError> {
            auto out = open_device_output(
                {shared, multi}, s,
                [this](std::uint32_t, const ks_engine::render::Routing&) {
                    auto src = ConstSource::pairs(0.1f);
                    src->fail_on_call = fail_on_call;
                    return src;
                },
                faults);
            if (!out) return std::unexpected(out.error());
            output = std::move(*out);
            opened_ids.push_back(ks_core::settings::multi_channel(s.backend) ? "multi" : "shared");
            return output->description;
        };
        h.open_null = [] { return std::string("null"); };
        h.close = [this] { output.reset(); };
        h.replay = [this](const std::string& d) { replays.push_back(d); };
        h.notice = [this](const std::string& t) { notices.push_back(t); };
        // The default device answers while the shared host has one.
        h.chosen_answers = [this](const AudioSettings& s) {
            return is_neutral(s) ? shared.default_output().has_value() : driver_answers;
        };
        h.device_open = [this] { return output.has_value(); };
        h.now = [this] { return clock; };
        h.sleep = [this](std::chrono::milliseconds d) {
            sleeps.push_back(d);
            clock += d;
        };
        return h;
    }
    ~KeeperRig() { output.reset(); }
};

AudioSettings multi_settings() {
    AudioSettings s;
    s.backend = AudioBackend::Jack;
    s.asio_driver = "jack:Card";
    return s;
}

}  // namespace

TEST(OutputKeeper, LostDeviceThreeTriesThenTheDefaultDeviceUntilItIsBack) {
    KeeperRig rig;
    rig.shared.add_device("Speakers", 2);
    rig.shared.set_default("Speakers");
    rig.shared.add_device("Usb", 2);
    AudioSettings chosen;
    chosen.wasapi_device = "pulse:Usb";
    OutputKeeper keeper(rig.hooks(), rig.faults, chosen);
    keeper.open_with_tries();
    ASSERT_EQ(rig.replays.size(), 1u);

    rig.shared.remove_device("Usb");  // unplugged while playing
    keeper.turn();
    EXPECT_EQ(rig.sleeps, (std::vector<std::chrono::milliseconds>{500ms, 500ms}));
    ASSERT_EQ(rig.notices.size(), 1u);
    EXPECT_EQ(rig.notices[0],
              "Could not open pulse:Usb (audio device not found: pulse:Usb). Playing through the "
              "system default device meanwhile: KestrunePlayer goes back to pulse:Usb as soon as "
              "it answers.");
    ASSERT_EQ(rig.replays.size(), 2u);
    EXPECT_EQ(rig.replays[1], "PulseAudio · Speakers · 48.0 kHz");
    EXPECT_EQ(rig.shared.live_streams(), 1u);
    ASSERT_TRUE(keeper.retry_at());  // the chosen device is tried again

    // Plugged in again: the next retry plays on it, not on the default.
    rig.shared.add_device("Usb", 2);
    rig.clock = *keeper.retry_at();
    keeper.turn();
    EXPECT_FALSE(keeper.retry_at());
    EXPECT_EQ(rig.replays.back(), "PulseAudio · Usb · 48.0 kHz");
    EXPECT_EQ(rig.shared.opened().back().id, "pulse:Usb");
    EXPECT_EQ(rig.shared.live_streams(), 1u);
    EXPECT_EQ(keeper.audio().wasapi_device, "pulse:Usb");
}

// A sound server busy under load: the stalled sink does not reopen at once
// and the default device (ALSA's, the server not answering) stands in; the
// chosen backend and device come back as soon as the server answers.
TEST(OutputKeeper, StalledSinkComesBackOnTheChosenBackendAndDevice) {
    KeeperRig rig;
    rig.shared.add_device("Sink", 2);
    audio::FakeHost alsa{"alsa"};
    alsa.add_device("default", 2);
    alsa.set_default("default");
    AudioSettings chosen;
    chosen.wasapi_device = "pulse:Sink";
    KeeperHooks hooks = rig.hooks();
    // The desktop's default while the server does not answer is ALSA's.
    bool server_answers = true;
    hooks.open = [&rig, &alsa, &server_answers, open = hooks.open](const AudioSettings& s)
        -> std::expected<std::string, OutputError> {
        if (server_answers || s.wasapi_device) return open(s);
        auto out = open_device_output(
            {alsa, rig.multi}, s,
            [](std::uint32_t, const ks_engine::render::Routing&) { return ConstSource::pairs(0.1f); },
            rig.faults);
        if (!out) return std::unexpected(out.error());
        rig.output = std::move(*out);
        return rig.output->description;
    };
    hooks.chosen_answers = [&](const AudioSettings&) { return server_answers; };
    OutputKeeper keeper(std::move(hooks), rig.faults, chosen);
    keeper.open_with_tries();
    ASSERT_EQ(rig.replays, std::vector<std::string>{"PulseAudio · Sink · 48.0 kHz"});

    // No callback for more than 2 s, and the server refuses every open.
    server_answers = false;
    rig.shared.fail_next_opens({{audio::ErrorKind::HostNotAvailable, "no answer"},
                                {audio::ErrorKind::HostNotAvailable, "no answer"},
                                {audio::ErrorKind::HostNotAvailable, "no answer"}});
    keeper.turn();
    rig.clock += 2001ms;
    keeper.turn();
    ASSERT_EQ(rig.replays.size(), 2u);
    EXPECT_EQ(rig.replays[1], "ALSA · default · 48.0 kHz");
    ASSERT_TRUE(keeper.retry_at());

    // Still busy at the first retry: the stand-in keeps playing.
    std::vector<float> buf(2 * 16);
    rig.clock = *keeper.retry_at();
    ASSERT_TRUE(alsa.pump(buf.data(), 16));
    keeper.turn();
    EXPECT_EQ(rig.replays.size(), 2u);
    EXPECT_EQ(alsa.live_streams(), 1u);

    server_answers = true;
    rig.clock = *keeper.retry_at();
    keeper.turn();
    EXPECT_EQ(rig.replays.back(), "PulseAudio · Sink · 48.0 kHz");
    EXPECT_EQ(alsa.live_streams(), 0u);
    EXPECT_EQ(rig.shared.live_streams(), 1u);
    EXPECT_FALSE(keeper.retry_at());
    EXPECT_EQ(keeper.audio(), chosen);  // what the user chose, unchanged
}

TEST(OutputKeeper, LostDeviceThatComesBackOnTheSecondTry) {
    KeeperRig rig;
    rig.multi.add_device("Card", 2);
    OutputKeeper keeper(rig.hooks(), rig.faults, multi_settings());
    keeper.open_with_tries();
    rig.multi.fail_next_opens({{audio::ErrorKind::DeviceNotAvailable, "gone for now"}});
    rig.faults->push(OutputFault::Lost);
    keeper.turn();
    EXPECT_EQ(rig.sleeps.size(), 1u);
    EXPECT_TRUE(rig.notices.empty());
    EXPECT_EQ(rig.opened_ids, (std::vector<std::string>{"multi", "multi"}));
}

TEST(OutputKeeper, BurstOfFaultsGivesOneRecovery) {
    KeeperRig rig;
    rig.multi.add_device("Card", 2);
    OutputKeeper keeper(rig.hooks(), rig.faults, multi_settings());
    keeper.open_with_tries();
    for (int i = 0; i < 20; ++i) rig.multi.raise(audio::ErrorKind::DeviceNotAvailable);
    keeper.turn();
    keeper.turn();
    EXPECT_EQ(rig.replays.size(), 2u);  // the first open and one reopen
    EXPECT_FALSE(rig.faults->pop());
}

TEST(OutputKeeper, OtherFaultIsOnlyLogged) {
    KeeperRig rig;
    rig.multi.add_device("Card", 2);
    OutputKeeper keeper(rig.hooks(), rig.faults, multi_settings());
    keeper.open_with_tries();
    rig.multi.raise(audio::ErrorKind::Unclassified);
    keeper.turn();
    EXPECT_EQ(rig.replays.size(), 1u);
    EXPECT_EQ(rig.multi.opened().size(), 1u);
    EXPECT_TRUE(rig.multi.opened()[0].alive);
}

TEST(OutputKeeper, FailingRendererSilencesAndReopensTheSameDevice) {
    KeeperRig rig;
    rig.multi.add_device("Card", 2);
    rig.fail_on_call = 1;
    OutputKeeper keeper(rig.hooks(), rig.faults, multi_settings());
    keeper.open_with_tries();
    std::vector<float> buf(2 * 256, 1.0f);
    ASSERT_TRUE(rig.multi.pump(buf.data(), 256));
    EXPECT_EQ(buf, std::vector<float>(512, 0.0f));
    rig.fail_on_call.reset();
    keeper.turn();
    ASSERT_EQ(rig.multi.opened().size(), 2u);
    EXPECT_FALSE(rig.multi.opened()[0].alive);
    EXPECT_TRUE(rig.multi.opened()[1].alive);
    ASSERT_TRUE(rig.multi.pump(buf.data(), 256));
    EXPECT_FLOAT_EQ(buf[0], 0.1f);  // the fresh renderer plays
}

TEST(OutputKeeper, DefaultDeviceFailingAtStartIsNotTriedTwice) {
    KeeperRig rig;  // no devices at all
    OutputKeeper keeper(rig.hooks(), rig.faults, AudioSettings{});
    keeper.open_with_tries();
    EXPECT_TRUE(rig.sleeps.empty());
    EXPECT_EQ(rig.notices, std::vector<std::string>{
                               "No audio output is available: audio device not found: system "
                               "default output"});
    EXPECT_EQ(rig.replays, std::vector<std::string>{"null"});
    // Tried again later, while the engine plays on nothing.
    ASSERT_TRUE(keeper.retry_at());
    EXPECT_EQ(*keeper.retry_at(), rig.clock + 1s);
    EXPECT_TRUE(keeper.standing_in());
}

// A sound server that goes away under a playing output and comes back some
// seconds later: nothing opens meanwhile, the engine plays on nothing and
// tries again with a growing wait, and comes back by itself to the output
// the settings choose (the server's default, one of its devices, a JACK
// device), never to another one.
TEST(OutputKeeper, AServerThatGoesAwayIsTriedAgainUntilItIsBack) {
    struct Case {
        const char* name;
        AudioSettings chosen;
        const char* back;  // the description once it is back
    };
    AudioSettings usb;
    usb.wasapi_device = "pulse:Usb";
    const Case cases[] = {
        {"the server's default", AudioSettings{}, "PulseAudio · Speakers · 48.0 kHz"},
        {"a device of the server", usb, "PulseAudio · Usb · 48.0 kHz"},
        {"a JACK device", multi_settings(), "JACK · Card · 48.0 kHz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeeperRig rig;
        const auto server_up = [&rig] {
            rig.shared.add_device("Speakers", 2);
            rig.shared.add_device("Usb", 2);
            rig.shared.set_default("Speakers");
            rig.multi.add_device("Card", 2);
            rig.driver_answers = true;
        };
        server_up();
        OutputKeeper keeper(rig.hooks(), rig.faults, c.chosen);
        keeper.open_with_tries();
        ASSERT_EQ(rig.replays, std::vector<std::string>{c.back});
        EXPECT_FALSE(keeper.standing_in());

        // Every server gone at once: no device of either host.
        rig.shared.remove_device("Speakers");
        rig.shared.remove_device("Usb");
        rig.shared.set_default(std::nullopt);
        rig.multi.remove_device("Card");
        rig.driver_answers = false;
        rig.faults->push(OutputFault::Lost);
        keeper.turn();
        EXPECT_EQ(rig.sleeps, (std::vector<std::chrono::milliseconds>{500ms, 500ms}));
        ASSERT_EQ(rig.notices.size(), 1u);
        EXPECT_EQ(rig.notices[0],
                  "The audio device stopped working and could not be reopened. KestrunePlayer "
                  "tries it again while it is missing and plays on it as soon as it answers; "
                  "choosing it again in Settings tries at once.");
        EXPECT_EQ(rig.replays.back(), "null");
        EXPECT_TRUE(keeper.standing_in());

        // Tries 1, 2 and 4 s apart, then every 5 s; nothing opens meanwhile.
        std::vector<std::chrono::seconds> gaps;
        auto last = rig.clock;
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(keeper.retry_at());
            gaps.push_back(std::chrono::duration_cast<std::chrono::seconds>(*keeper.retry_at() - last));
            last = *keeper.retry_at();
            rig.clock = last - 1ms;
            keeper.turn();  // not yet due
            EXPECT_EQ(*keeper.retry_at(), last);
            rig.clock = last;
            keeper.turn();
        }
        EXPECT_EQ(gaps, (std::vector<std::chrono::seconds>{1s, 2s, 4s, 5s, 5s, 5s}));
        EXPECT_EQ(rig.replays.size(), 2u) << "no reopen while nothing answers";
        EXPECT_EQ(rig.shared.live_streams() + rig.multi.live_streams(), 0u);

        // The servers are back: the next try plays on the chosen output.
        server_up();
        rig.clock = *keeper.retry_at();
        keeper.turn();
        EXPECT_EQ(rig.replays.back(), c.back);
        EXPECT_FALSE(keeper.retry_at());
        EXPECT_FALSE(keeper.standing_in());
        EXPECT_EQ(rig.shared.live_streams() + rig.multi.live_streams(), 1u);
        EXPECT_EQ(keeper.audio(), c.chosen);
        EXPECT_EQ(rig.notices.size(), 1u);
    }
}

// The chosen device is still missing when the server's default is back:
// the default plays meanwhile (the tries slow to every 5 s, as after any
// fallback), and the chosen device takes over once it is there.
TEST(OutputKeeper, TheDefaultPlaysMeanwhileWhenItIsBackFirst) {
    KeeperRig rig;
    rig.shared.add_device("Usb", 2);
    AudioSettings chosen;
    chosen.wasapi_device = "pulse:Usb";
    OutputKeeper keeper(rig.hooks(), rig.faults, chosen);
    keeper.open_with_tries();
    rig.shared.remove_device("Usb");
    rig.driver_answers = false;
    rig.faults->push(OutputFault::Lost);
    keeper.turn();
    ASSERT_EQ(rig.replays.back(), "null");

    rig.shared.add_device("Speakers", 2);
    rig.shared.set_default("Speakers");
    rig.clock = *keeper.retry_at();
    keeper.turn();
    EXPECT_EQ(rig.replays.back(), "PulseAudio · Speakers · 48.0 kHz");
    EXPECT_TRUE(keeper.standing_in());
    EXPECT_EQ(*keeper.retry_at(), rig.clock + 5s);
    EXPECT_EQ(rig.shared.live_streams(), 1u);

    rig.clock = *keeper.retry_at();
    std::vector<float> buf(2 * 16);
    rig.shared.pump(buf.data(), 16);
    keeper.turn();  // still missing: the default plays on, untouched
    EXPECT_EQ(rig.replays.size(), 3u);
    EXPECT_TRUE(rig.shared.opened().back().alive);

    rig.shared.add_device("Usb", 2);
    rig.driver_answers = true;
    rig.clock = *keeper.retry_at();
    keeper.turn();
    EXPECT_EQ(rig.replays.back(), "PulseAudio · Usb · 48.0 kHz");
    EXPECT_FALSE(keeper.standing_in());
    EXPECT_EQ(rig.shared.live_streams(), 1u);
}

TEST(OutputKeeper, MultiDriverFailsFallsBackThenReturnsWhenItAnswers) {
    KeeperRig rig;
    rig.shared.add_device("Speakers", 2);
    rig.shared.set_default("Speakers");
    OutputKeeper keeper(rig.hooks(), rig.faults, multi_settings());
    keeper.open_with_tries();  // the driver is not there
    EXPECT_EQ(rig.sleeps.size(), 2u);  // three tries for a multi-channel driver
    ASSERT_EQ(rig.notices.size(), 1u);
    EXPECT_EQ(rig.notices[0],
              "Could not open jack:Card (audio device not found: jack:Card). Playing through the "
              "system default device meanwhile: KestrunePlayer goes back to jack:Card as soon as "
              "it answers.");
    const auto armed = rig.clock;
    ASSERT_TRUE(keeper.retry_at());
    EXPECT_EQ(*keeper.retry_at(), armed + 5s);

    // Twelve retries 5 s apart, then every 30 s; the driver does not answer.
    rig.driver_answers = false;
    std::vector<std::chrono::seconds> gaps;
    auto last = *keeper.retry_at();
    std::vector<float> buf(2 * 16);
    for (int i = 0; i < 14; ++i) {
        rig.clock = last;
        rig.shared.pump(buf.data(), 16);  // the default device keeps playing
        keeper.turn();
        gaps.push_back(std::chrono::duration_cast<std::chrono::seconds>(*keeper.retry_at() - last));
        last = *keeper.retry_at();
    }
    for (int i = 0; i < 11; ++i) EXPECT_EQ(gaps[i], 5s) << i;
    EXPECT_EQ(gaps[11], 30s);
    EXPECT_EQ(gaps[13], 30s);
    EXPECT_EQ(rig.opened_ids.size(), 1u);  // no reopen while it does not answer
    EXPECT_EQ(rig.notices.size(), 1u);

    // The driver is back.
    rig.multi.add_device("Card", 2);
    rig.driver_answers = true;
    rig.clock = last;
    keeper.turn();
    EXPECT_FALSE(keeper.retry_at());
    EXPECT_EQ(rig.opened_ids.back(), "multi");
    EXPECT_EQ(rig.replays.back(), "JACK · Card · 48.0 kHz");
    EXPECT_EQ(rig.shared.live_streams(), 0u);
    EXPECT_EQ(rig.multi.live_streams(), 1u);
}

TEST(OutputKeeper, DriverRejectingTheChosenRatePlaysAtItsOwn) {
    KeeperRig rig;
    rig.multi.add_device("Card", 2);
    auto s = multi_settings();
    s.asio_sample_rate = 192000;
    rig.multi.fail_next_opens({{audio::ErrorKind::ConfigNotSupported, "rate refused"}});
    OutputKeeper keeper(rig.hooks(), rig.faults, s);
    keeper.open_with_tries();
    EXPECT_EQ(rig.notices, std::vector<std::string>{
                               "jack:Card didn't take the sample rate or buffer size chosen in "
                               "Settings (rate refused): it plays at its own."});
    EXPECT_EQ(rig.multi.opened().back().params.rate, 48000u);
}

TEST(OutputKeeper, WatchdogReopensAStalledDevice) {
    KeeperRig rig;
    rig.multi.add_device("Card", 2);
    OutputKeeper keeper(rig.hooks(), rig.faults, multi_settings());
    keeper.open_with_tries();
    keeper.turn();
    rig.clock += 2s;
    keeper.turn();  // exactly 2 s: not yet
    EXPECT_EQ(rig.multi.opened().size(), 1u);
    std::vector<float> buf(2 * 16);
    rig.multi.pump(buf.data(), 16);  // a callback restarts the time
    rig.clock += 1500ms;
    keeper.turn();
    rig.clock += 1500ms;
    keeper.turn();
    EXPECT_EQ(rig.multi.opened().size(), 1u);
    rig.clock += 2001ms;
    keeper.turn();
    EXPECT_EQ(rig.multi.opened().size(), 2u);
    EXPECT_EQ(rig.replays.size(), 2u);
}

// An output whose stream takes no samples while its backend reports
// nothing (a sound server's write that never returns): the watchdog drops
// it, without waiting for a close that hangs, and opens it again; when the
// stream opened again takes none either, nothing plays rather than
// something that only seems to, the user is told that no output is
// available, and the chosen output is tried again until it plays.
TEST(OutputKeeper, AnOutputThatTakesNoSamplesIsReopenedThenLeftForNoDevice) {
    KeeperRig rig;
    rig.multi.add_device("Card", 2);
    bool resting = false;
    KeeperHooks hooks = rig.hooks();
    // A close that hangs is given up at once, as the engine's bound does.
    hooks.close = [&rig] {
        if (rig.output) close_within(std::move(*rig.output), std::chrono::milliseconds(0));
        rig.output.reset();
    };
    hooks.device_resting = [&resting] { return resting; };
    OutputKeeper keeper(std::move(hooks), rig.faults, multi_settings());
    keeper.open_with_tries();
    std::vector<float> buf(2 * 16);
    ASSERT_TRUE(rig.multi.pump(buf.data(), 16));
    keeper.turn();

    // Resting, the stream calls back no more by right.
    resting = true;
    rig.clock += 5s;
    keeper.turn();
    EXPECT_EQ(rig.multi.opened().size(), 1u);
    resting = false;

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    rig.multi.hold_closes([released] { released.wait(); });
    const std::size_t left_before = ks_platform::threads::left_running();
    rig.clock += 2001ms;
    keeper.turn();
    ASSERT_EQ(rig.multi.opened().size(), 2u) << "reopened";
    EXPECT_EQ(ks_platform::threads::left_running(), left_before + 1) << "the hanging close is given up";
    EXPECT_EQ(rig.replays.back(), rig.output->description);
    EXPECT_TRUE(rig.notices.empty());
    EXPECT_FALSE(keeper.standing_in());

    // The reopened stream takes nothing from its first block on.
    rig.clock += 2001ms;
    keeper.turn();
    EXPECT_EQ(rig.multi.opened().size(), 2u) << "not opened a third time at once";
    EXPECT_FALSE(rig.output.has_value());
    EXPECT_EQ(rig.replays.back(), "null");
    EXPECT_EQ(rig.notices, std::vector<std::string>{
                               "No audio output is available: the audio output takes no samples"});
    ASSERT_TRUE(keeper.standing_in());

    // The device takes samples again: the next try plays on it, and a
    // stream that plays is left alone.
    release.set_value();
    EXPECT_TRUE(ks_platform::threads::wait_left_running(std::chrono::seconds(20)));
    rig.clock = *keeper.retry_at();
    keeper.turn();
    ASSERT_EQ(rig.multi.opened().size(), 3u);
    ASSERT_TRUE(rig.output.has_value());
    EXPECT_FALSE(keeper.standing_in());
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(rig.multi.pump(buf.data(), 16));
        rig.clock += 1500ms;
        keeper.turn();
    }
    EXPECT_EQ(rig.multi.opened().size(), 3u);

    // A stream that played and then stops is reopened again, not left.
    rig.clock += 2001ms;
    keeper.turn();
    EXPECT_EQ(rig.multi.opened().size(), 4u);
    EXPECT_TRUE(rig.output.has_value());
    EXPECT_EQ(rig.notices.size(), 1u);

    // The closes given up above still run on their threads: they end before
    // the fake host they close goes.
    if (rig.output) close_within(std::move(*rig.output), std::chrono::seconds(20));
    rig.output.reset();
    EXPECT_TRUE(ks_platform::threads::wait_left_running(std::chrono::seconds(20)));
}

// This machine's own hosts: with no sound card the open fails and the user
// gets the notice; nothing crashes.
TEST(OutputKeeper, RealHostsWithoutASoundCard) {
    auto shared = audio::make_shared_host();
    auto multi = audio::make_multi_host();
    auto faults = std::make_shared<FaultQueue>();
    std::optional<DeviceOutput> output;
    std::vector<std::string> notices, replays;
    OutputKeeper::Clock::time_point clock{};
    KeeperHooks h;
    h.open = [&](const AudioSettings& s) -> std::expected<std::string, OutputError> {
        auto out = open_device_output(
            {*shared, *multi}, s,
            [](std::uint32_t, const ks_engine::render::Routing&) { return ConstSource::pairs(0.0f); },
            faults);
        if (!out) return std::unexpected(out.error());
        output = std::move(*out);
        return output->description;
    };
    bool null_open = false;
    h.open_null = [&] {
        null_open = true;
        return std::string("No audio device (test output)");
    };
    h.close = [&] {
        output.reset();
        null_open = false;
    };
    h.replay = [&](const std::string& d) { replays.push_back(d); };
    h.notice = [&](const std::string& t) { notices.push_back(t); };
    h.chosen_answers = [](const AudioSettings&) { return false; };
    h.device_open = [&] { return output.has_value(); };
    h.now = [&] { return clock; };
    h.sleep = [&](std::chrono::milliseconds d) { clock += d; };
    OutputKeeper keeper(std::move(h), faults, AudioSettings{});
    keeper.open_with_tries();
    ASSERT_EQ(replays.size(), 1u);
    if (!output) {
        EXPECT_TRUE(null_open);
        EXPECT_EQ(replays[0], "No audio device (test output)");
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_TRUE(notices[0].starts_with("No audio output is available: ")) << notices[0];
    }
    output.reset();
}

// A stream whose close blocks (a sound server that does not let go) is given
// up after the bound: the closing thread goes on, and the stream is closed
// as soon as it lets go, on its own thread.
TEST(OutputClose, AStreamThatDoesNotLetGoIsGivenUpAfterTheBound) {
    audio::FakeHost host{"jack"};
    host.add_device("Card", 2);
    AudioSettings s = multi_settings();
    auto faults = std::make_shared<FaultQueue>();
    auto make = [](std::uint32_t, const ks_engine::render::Routing&) {
        return ConstSource::pairs(0.1f);
    };
    audio::FakeHost shared{"pulse"};

    // An ordinary close ends within the bound.
    auto first = open_device_output({shared, host}, s, make, faults);
    ASSERT_TRUE(first);
    EXPECT_TRUE(close_within(std::move(*first)));
    EXPECT_FALSE(host.opened()[0].alive);

    auto second = open_device_output({shared, host}, s, make, faults);
    ASSERT_TRUE(second);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> closing{false};
    host.hold_closes([&closing, released] {
        closing = true;
        released.wait();
    });
    const std::size_t left_before = ks_platform::threads::left_running();
    EXPECT_FALSE(close_within(std::move(*second), std::chrono::milliseconds(0)));
    EXPECT_EQ(ks_platform::threads::left_running(), left_before + 1);

    release.set_value();
    EXPECT_TRUE(ks_platform::threads::wait_left_running(std::chrono::seconds(20)));
    EXPECT_TRUE(closing);
    EXPECT_FALSE(host.opened()[1].alive);
}
