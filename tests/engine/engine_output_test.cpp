// The running engine on a sound device (a scripted fake one): a track heard
// through the device, a device that goes away and comes back, the fallback
// to the default device and back to a chosen multi-channel driver, no device
// at all, a device that stops calling back, and driver queries.

#include "engine/engine.hpp"

#include "engine/inputs/inputs.hpp"
#include "engine_fixture.hpp"
#include "platform/fake_audio_host.hpp"
#include "platform/threads/thread_set.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

namespace {

using namespace ks_test::engine_run;
using ks_core::settings::AudioBackend;
using ks_core::settings::AudioSettings;
using ks_core::settings::PlaybackSettings;
using ks_engine::engine::Engine;
using ks_engine::engine::EngineCommand;
using ks_engine::engine::OUTPUT_DEVICES;
namespace audio = ks_platform::audio;

// The fake host used from two threads: the engine opens and drops streams
// while the test calls them back.
class LockedHost final : public audio::Host {
  public:
    explicit LockedHost(std::string api) : fake_(std::move(api)) {}

    template <typename F>
    auto with(F f) {
        std::lock_guard guard(mutex_);
        return f(fake_);
    }

    // One callback of `frames` frames from the newest started stream; the
    // left channel, or nothing without a stream.
    std::vector<float> pump(std::size_t frames) {
        std::lock_guard guard(mutex_);
        const auto& opened = fake_.opened();
        std::size_t channels = 0;
        for (auto it = opened.rbegin(); it != opened.rend(); ++it) {
            if (it->alive && it->started) {
                channels = it->params.channels;
                break;
            }
        }
        if (channels == 0) return {};
        std::vector<float> buffer(frames * channels);
        if (!fake_.pump(buffer.data(), frames)) return {};
        std::vector<float> left(frames);
        for (std::size_t f = 0; f < frames; ++f) left[f] = buffer[f * channels];
        return left;
    }

    // Streams opened from now on may pause while the mix rests.
    std::atomic<bool> pausable{false};

    // Whether the newest stream is paused now, and how often it was.
    std::pair<bool, std::uint32_t> paused() {
        std::lock_guard guard(mutex_);
        const auto& p = *fake_.opened().back().pausing;
        return {p.paused.load(), p.pauses.load()};
    }

    std::string api() const override { return fake_.api(); }
    std::expected<std::vector<audio::DeviceInfo>, audio::HostError> devices() override {
        std::lock_guard guard(mutex_);
        return fake_.devices();
    }
    std::optional<std::string> default_output() override {
        std::lock_guard guard(mutex_);
        return fake_.default_output();
    }
    std::expected<std::unique_ptr<audio::Stream>, audio::HostError> open_output(
        const std::string& id, const audio::StreamParams& params, audio::DataFn data,
        audio::ErrorFn error) override {
        std::lock_guard guard(mutex_);
        return locked(fake_.open_output(id, params, std::move(data), std::move(error)));
    }

    std::optional<std::string> default_input() override {
        std::lock_guard guard(mutex_);
        return fake_.default_input();
    }
    std::expected<std::unique_ptr<audio::Stream>, audio::HostError> open_input(
        const std::string& id, const audio::StreamParams& params, audio::InputFn data,
        audio::ErrorFn error) override {
        std::lock_guard guard(mutex_);
        return locked(fake_.open_input(id, params, std::move(data), std::move(error)));
    }

  private:
    class Locked final : public audio::Stream {
      public:
        Locked(LockedHost& host, std::unique_ptr<audio::Stream> inner)
            : host_(host), inner_(std::move(inner)) {}
        ~Locked() override {
            std::lock_guard guard(host_.mutex_);
            inner_.reset();
        }
        std::expected<void, audio::HostError> start() override {
            std::lock_guard guard(host_.mutex_);
            return inner_->start();
        }
        // The fake's pause touches only the stream's own record.
        bool can_pause() const override { return host_.pausable && inner_->can_pause(); }
        std::expected<void, audio::HostError> pause() override { return inner_->pause(); }
        std::expected<void, audio::HostError> resume() override { return inner_->resume(); }

      private:
        LockedHost& host_;
        std::unique_ptr<audio::Stream> inner_;
    };

    std::expected<std::unique_ptr<audio::Stream>, audio::HostError> locked(
        std::expected<std::unique_ptr<audio::Stream>, audio::HostError> stream) {
        if (!stream) return std::unexpected(stream.error());
        return std::unique_ptr<audio::Stream>(std::make_unique<Locked>(*this, std::move(*stream)));
    }

    std::mutex mutex_;
    audio::FakeHost fake_;
};

// Multiplies by a fixed gain: an effect whose presence is easy to hear.
class Gain final : public ks_plugins::Processor {
  public:
    explicit Gain(float gain) : gain_(gain) {}
    void process(std::span<float> left, std::span<float> right,
                 const ks_plugins::Transport&) noexcept override {
        for (float& x : left) x *= gain_;
        for (float& x : right) x *= gain_;
    }
    void queue_midi(std::span<const ks_plugins::NoteEvent>) noexcept override {}
    uint32_t latency() const noexcept override { return 0; }
    std::optional<std::span<const ks_plugins::NoteEvent>> out_events() const noexcept override {
        return std::nullopt;
    }

  private:
    float gain_;
};

// Counts its calls: seated in a renderer that plays, the count moves.
class Counting final : public ks_plugins::Processor {
  public:
    explicit Counting(std::shared_ptr<std::atomic<int>> calls) : calls_(std::move(calls)) {}
    void process(std::span<float>, std::span<float>,
                 const ks_plugins::Transport&) noexcept override {
        calls_->fetch_add(1);
    }
    void queue_midi(std::span<const ks_plugins::NoteEvent>) noexcept override {}
    uint32_t latency() const noexcept override { return 0; }
    std::optional<std::span<const ks_plugins::NoteEvent>> out_events() const noexcept override {
        return std::nullopt;
    }

  private:
    std::shared_ptr<std::atomic<int>> calls_;
};

// A clock the test moves by hand.
struct ManualClock {
    std::atomic<std::int64_t> ms{0};
    std::chrono::steady_clock::time_point now() const {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load()));
    }
};

struct OutputRig {
    std::shared_ptr<LockedHost> shared = std::make_shared<LockedHost>("fake");
    std::shared_ptr<LockedHost> multi = std::make_shared<LockedHost>("multi");
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::vector<EngineEvent> events;

    EngineHandle start(AudioSettings audio = {},
                       std::chrono::milliseconds close_limit = ks_engine::output::CLOSE_LIMIT) {
        Engine::Options options;
        options.output_close_limit = close_limit;
        options.shared_host = shared;
        options.multi_host = multi;
        options.now = [clock = clock] { return clock->now(); };
        options.sleep = [](std::chrono::milliseconds) {};
        return Engine::start_with(
            OUTPUT_DEVICES, std::move(audio), PlaybackSettings{}, [] {}, std::move(options));
    }

    // Waits (up to 20 s) until `count` events of kind T have arrived in all.
    template <typename T>
    std::vector<const T*> wait_for(EngineHandle& engine, std::size_t count) {
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (only<T>(events).size() < count && std::chrono::steady_clock::now() < limit) {
            for (auto& e : engine.drain_events()) events.push_back(std::move(e));
            std::this_thread::sleep_for(2ms);
        }
        return only<T>(events);
    }

    // Calls the device back until `count` Started events arrived.
    void pump_until_started(EngineHandle& engine, std::size_t count) {
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (only<EngineEvent::Started>(events).size() < count &&
               std::chrono::steady_clock::now() < limit) {
            shared->pump(480);
            for (auto& e : engine.drain_events()) events.push_back(std::move(e));
            std::this_thread::sleep_for(1ms);
        }
    }

    // Returns once the engine thread has been through a whole turn of its
    // loop (the output's turn included) that began after this call: each
    // driver query is answered at the start of a turn, so the second answer
    // comes after the first answer's turn has ended. Then takes the events.
    void settle(EngineHandle& engine) {
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(answer(engine, "multi:nothing").has_value());
        for (auto& e : engine.drain_events()) events.push_back(std::move(e));
    }

    // Moves the clock on in half seconds while the devices keep calling
    // back, so that only what waits for the time (not the stall check) acts;
    // the engine sees every step.
    void advance(EngineHandle& engine, std::int64_t ms) {
        for (std::int64_t done = 0; done < ms; done += 500) {
            shared->pump(480);
            multi->pump(480);
            clock->ms += std::min<std::int64_t>(500, ms - done);
            settle(engine);
        }
    }

    // Whether an effect counting into `calls` is played by the renderer
    // behind the device of `host` now.
    static bool effect_plays(LockedHost& host, const std::shared_ptr<std::atomic<int>>& calls) {
        const int before = calls->load();
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (calls->load() == before && std::chrono::steady_clock::now() < limit) {
            host.pump(480);
            std::this_thread::sleep_for(2ms);
        }
        return calls->load() > before;
    }

    // `frames` frames of the device's left channel, a little faster than
    // real time so the reader keeps ahead.
    std::vector<float> listen(std::size_t frames) {
        std::vector<float> out;
        while (out.size() < frames) {
            auto block = shared->pump(480);
            if (block.empty()) break;
            out.insert(out.end(), block.begin(), block.end());
            std::this_thread::sleep_for(2ms);
        }
        return out;
    }
};

double tone_level(const std::vector<float>& x) {
    if (x.size() < 24000) return 0.0;
    return level_at(x, x.size() - 19200, 19200, 440.0);
}

TEST(EngineOutput, PlaysATrackThroughTheDefaultDevice) {
    ks_test::TempDir dir;
    const auto file = tone(dir, "tone.wav", 3.0);
    OutputRig rig;
    rig.shared->with([](audio::FakeHost& f) {
        f.add_device("Speakers", 2);
        f.set_default("Speakers");
    });
    EngineHandle engine = rig.start();
    auto opened = rig.wait_for<EngineEvent::OutputOpened>(engine, 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]->sample_rate, 48000u);
    EXPECT_NE(opened[0]->description.find("Speakers"), std::string::npos) << opened[0]->description;
    EXPECT_EQ(engine.shared()->output_rate.load(), 48000u);

    engine.send(EngineCommand::Play{1, 0.0, file, {}, 7});
    rig.pump_until_started(engine, 1);
    ASSERT_EQ(only<EngineEvent::Started>(rig.events).size(), 1u);
    const double level = tone_level(rig.listen(48000));
    EXPECT_NEAR(level, 0.5, 0.05);
    EXPECT_TRUE(only<EngineEvent::Notice>(rig.events).empty());
}

// The exit ends within the bound even when the device's stream never lets
// go (a JACK client lost and opened again hanging in its close): the close
// is given up, and ends on its own thread once the stream lets go.
TEST(EngineOutput, ExitEndsWithinTheBoundWhenTheStreamDoesNotClose) {
    OutputRig rig;
    rig.shared->with([](audio::FakeHost& f) {
        f.add_device("Speakers", 2);
        f.set_default("Speakers");
    });
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const std::size_t left_before = ks_platform::threads::left_running();
    {
        EngineHandle engine = rig.start({}, std::chrono::milliseconds(0));
        ASSERT_EQ(rig.wait_for<EngineEvent::OutputOpened>(engine, 1).size(), 1u);
        rig.shared->with([released](audio::FakeHost& f) {
            f.hold_closes([released] { released.wait(); });
        });
    }  // the handle joins the engine thread: it must return with the stream held
    EXPECT_EQ(ks_platform::threads::left_running(), left_before + 1);
    release.set_value();
    EXPECT_TRUE(ks_platform::threads::wait_left_running(std::chrono::seconds(20)));
    EXPECT_EQ(rig.shared->with([](audio::FakeHost& f) { return f.live_streams(); }), 0u);
}

// With nothing to play the device stops calling back; a play command
// starts it again, and the track is heard from the first blocks on.
TEST(EngineOutput, ARestingDeviceStopsAndAPlayCommandStartsItWithTheTrack) {
    ks_test::TempDir dir;
    const auto file = tone(dir, "tone.wav", 3.0);
    OutputRig rig;
    rig.shared->pausable = true;
    rig.shared->with([](audio::FakeHost& f) {
        f.add_device("Speakers", 2);
        f.set_default("Speakers");
    });
    EngineHandle engine = rig.start();
    rig.wait_for<EngineEvent::OutputOpened>(engine, 1);
    // About 3 s of silence, then the pause.
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!rig.shared->paused().first && std::chrono::steady_clock::now() < limit) {
        rig.shared->pump(480);
        std::this_thread::sleep_for(100us);
    }
    ASSERT_TRUE(rig.shared->paused().first) << "the device never rested";
    EXPECT_TRUE(rig.shared->pump(480).empty());

    engine.send(EngineCommand::Play{1, 0.0, file, {}, 7});
    rig.pump_until_started(engine, 1);
    ASSERT_EQ(only<EngineEvent::Started>(rig.events).size(), 1u);
    EXPECT_FALSE(rig.shared->paused().first);
    // Until the track reaches the audio side the mix still rests, and a
    // block then may pause the stream once more: what hands the track over
    // wakes it again. Once the track has started it is never paused.
    const std::uint32_t pauses = rig.shared->paused().second;
    EXPECT_NEAR(tone_level(rig.listen(48000)), 0.5, 0.05);
    EXPECT_EQ(rig.shared->paused().second, pauses) << "paused while the track played";
}

TEST(EngineOutput, ALostDeviceReopensWithTheTrackItsPlaceAndThePlayersEffects) {
    ks_test::TempDir dir;
    const auto file = tone(dir, "tone.wav", 6.0);
    OutputRig rig;
    rig.shared->with([](audio::FakeHost& f) {
        f.add_device("Speakers", 2);
        f.set_default("Speakers");
    });
    EngineHandle engine = rig.start();
    rig.wait_for<EngineEvent::OutputOpened>(engine, 1);
    engine.send(EngineCommand::ChainSlot{2, std::make_unique<Gain>(0.25f)});
    engine.send(EngineCommand::Play{1, 0.0, file, {}, 7});
    rig.pump_until_started(engine, 1);
    const double before = tone_level(rig.listen(48000));
    EXPECT_NEAR(before, 0.125, 0.02);
    const double position = engine.shared()->play_position.load();
    EXPECT_GT(position, 40000.0);

    rig.shared->with([](audio::FakeHost& f) { f.raise(audio::ErrorKind::DeviceNotAvailable); });
    auto opened = rig.wait_for<EngineEvent::OutputOpened>(engine, 2);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1]->description, opened[0]->description);
    EXPECT_EQ(rig.shared->with([](audio::FakeHost& f) { return f.live_streams(); }), 1u);

    const auto after = rig.listen(48000);
    EXPECT_NEAR(tone_level(after), 0.125, 0.02) << "the effect chain did not come back";
    EXPECT_GE(engine.shared()->play_position.load(), position + 40000.0)
        << "playback did not go on from where it was";
    EXPECT_TRUE(only<EngineEvent::Notice>(rig.events).empty());
}

TEST(EngineOutput, AChosenDeviceThatIsGoneFallsBackToTheDefaultAndComesBack) {
    OutputRig rig;
    rig.shared->with([](audio::FakeHost& f) {
        f.add_device("Speakers", 2);
        f.add_device("USB Headset", 2);
        f.set_default("Speakers");
    });
    AudioSettings chosen;
    chosen.wasapi_device = "fake:USB Headset";
    EngineHandle engine = rig.start(chosen);
    auto opened = rig.wait_for<EngineEvent::OutputOpened>(engine, 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0]->description.find("USB Headset"), std::string::npos);
    auto calls = std::make_shared<std::atomic<int>>(0);
    engine.send(EngineCommand::ChainSlot{5, std::make_unique<Counting>(calls)});
    EXPECT_TRUE(OutputRig::effect_plays(*rig.shared, calls));

    rig.shared->with([](audio::FakeHost& f) { f.remove_device("USB Headset"); });
    opened = rig.wait_for<EngineEvent::OutputOpened>(engine, 2);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_NE(opened[1]->description.find("Speakers"), std::string::npos);
    EXPECT_TRUE(OutputRig::effect_plays(*rig.shared, calls))
        << "the effect was lost by the fallback";
    EXPECT_EQ(calls.use_count(), 2);  // the one processor, not a copy
    auto notices = rig.wait_for<EngineEvent::Notice>(engine, 1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]->text,
              "Could not open fake:USB Headset (audio device not found: fake:USB Headset). "
              "Playing through the system default device meanwhile: KestrunePlayer goes back to "
              "fake:USB Headset as soon as it answers.");

    // Plugged in again: the engine goes back to it at its next retry.
    rig.shared->with([](audio::FakeHost& f) { f.add_device("USB Headset", 2); });
    rig.advance(engine, 5000);
    opened = rig.wait_for<EngineEvent::OutputOpened>(engine, 3);
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_NE(opened[2]->description.find("USB Headset"), std::string::npos)
        << opened[2]->description;
    EXPECT_EQ(rig.shared->with([](audio::FakeHost& f) { return f.live_streams(); }), 1u);
}

TEST(EngineOutput, WithoutAnyDeviceTheEngineSaysSoAndKeepsPlayingSilently) {
    ks_test::TempDir dir;
    const auto file = tone(dir, "short.wav", 0.3);
    OutputRig rig;
    EngineHandle engine = rig.start();
    auto notices = rig.wait_for<EngineEvent::Notice>(engine, 1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]->text,
              "No audio output is available: audio device not found: system default output");
    auto opened = rig.wait_for<EngineEvent::OutputOpened>(engine, 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]->description, "No audio device");
    EXPECT_EQ(opened[0]->sample_rate, 48000u);

    engine.send(EngineCommand::Play{1, 0.0, file, {}, 3});
    auto ended = rig.wait_for<EngineEvent::Ended>(engine, 1);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0]->id, 3u);

    // Choosing a device that now exists opens it.
    rig.shared->with([](audio::FakeHost& f) { f.add_device("Speakers", 2); });
    AudioSettings chosen;
    chosen.wasapi_device = "fake:Speakers";
    engine.send(EngineCommand::Output{chosen});
    opened = rig.wait_for<EngineEvent::OutputOpened>(engine, 2);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_NE(opened[1]->description.find("Speakers"), std::string::npos);
}

TEST(EngineOutput, AMultiChannelDriverThatFailsIsLeftForTheDefaultAndReturnedTo) {
    OutputRig rig;
    rig.shared->with([](audio::FakeHost& f) {
        f.add_device("Speakers", 2);
        f.set_default("Speakers");
    });
    AudioSettings chosen;
    chosen.backend = AudioBackend::Jack;
    chosen.asio_driver = "multi:Interface";
    chosen.monitor_pair = 2;
    EngineHandle engine = rig.start(chosen);
    auto notices = rig.wait_for<EngineEvent::Notice>(engine, 1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]->text,
              "Could not open multi:Interface (audio device not found: multi:Interface). Playing "
              "through the system default device meanwhile: KestrunePlayer goes back to "
              "multi:Interface as soon as it answers.");
    auto opened = rig.wait_for<EngineEvent::OutputOpened>(engine, 1);
    EXPECT_NE(opened[0]->description.find("Speakers"), std::string::npos);
    auto calls = std::make_shared<std::atomic<int>>(0);
    engine.send(EngineCommand::ChainSlot{0, std::make_unique<Counting>(calls)});
    EXPECT_TRUE(OutputRig::effect_plays(*rig.shared, calls));

    // The interface is plugged in; the engine tries again 5 s after the fallback.
    rig.multi->with([](audio::FakeHost& f) { f.add_device("Interface", 8); });
    rig.advance(engine, 4500);
    EXPECT_EQ(only<EngineEvent::OutputOpened>(rig.events).size(), 1u);
    rig.advance(engine, 1000);
    opened = rig.wait_for<EngineEvent::OutputOpened>(engine, 2);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_NE(opened[1]->description.find("Interface"), std::string::npos);
    EXPECT_NE(opened[1]->description.find("monitor 3-4"), std::string::npos)
        << opened[1]->description;
    EXPECT_TRUE(OutputRig::effect_plays(*rig.multi, calls)) << "the effect was lost going back";
    EXPECT_EQ(engine.shared()->output_rate.load(), 48000u);
    EXPECT_EQ(rig.shared->with([](audio::FakeHost& f) { return f.live_streams(); }), 0u);
}

TEST(EngineOutput, RecordingInputsOpenWithTheMultiChannelOutputAndAgainAfterAReopen) {
    OutputRig rig;
    rig.multi->with([](audio::FakeHost& f) {
        auto& d = f.add_device("Interface", 8);
        d.inputs = 4;
    });
    std::mutex mutex;
    std::vector<ks_engine::inputs::DeviceInputsReport> reports;
    EngineHandle engine = [&] {
        AudioSettings chosen;
        chosen.backend = AudioBackend::Jack;
        chosen.asio_driver = "multi:Interface";
        return rig.start(chosen);
    }();
    rig.wait_for<EngineEvent::OutputOpened>(engine, 1);
    // The application installs its routes; new output settings open them.
    ks_engine::DeviceInputs inputs;
    inputs.routes = {{0, 0, 1}, {1, 3, 0}};
    inputs.status = ks_engine::inputs::InputsStatus::create();
    inputs.sender = [&](ks_engine::inputs::DeviceInputsReport report) {
        std::lock_guard guard(mutex);
        reports.push_back(std::move(report));
    };
    engine.set_device_inputs(inputs);
    AudioSettings chosen;
    chosen.backend = AudioBackend::Jack;
    chosen.asio_driver = "multi:Interface";
    engine.send(EngineCommand::Output{chosen});
    rig.wait_for<EngineEvent::OutputOpened>(engine, 2);
    {
        std::lock_guard guard(mutex);
        ASSERT_EQ(reports.size(), 1u);
        const auto* opened =
            std::get_if<ks_engine::inputs::DeviceInputsReport::Opened>(&reports[0].value);
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(opened->rings.size(), 2u);
        EXPECT_EQ(opened->name, "Interface");
        EXPECT_EQ(opened->sample_rate, 48000u);
    }
    // Inputs open on the same driver, at the output's rate, four channels.
    rig.multi->with([](audio::FakeHost& f) {
        std::size_t inputs_open = 0;
        for (const auto& o : f.opened()) {
            if (!o.input || !o.alive) continue;
            ++inputs_open;
            EXPECT_EQ(o.id, "multi:Interface");
            EXPECT_EQ(o.params.channels, 4u);
            EXPECT_EQ(o.params.rate, 48000u);
            EXPECT_TRUE(o.started);
        }
        EXPECT_EQ(inputs_open, 1u);
    });

    rig.multi->with([](audio::FakeHost& f) { f.raise(audio::ErrorKind::ConfigInvalidated); });
    rig.wait_for<EngineEvent::OutputOpened>(engine, 3);
    std::lock_guard guard(mutex);
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(rig.multi->with([](audio::FakeHost& f) { return f.live_streams(); }), 2u);
}

TEST(EngineOutput, ADeviceThatStopsCallingBackIsReopened) {
    OutputRig rig;
    rig.shared->with([](audio::FakeHost& f) {
        f.add_device("Speakers", 2);
        f.set_default("Speakers");
    });
    EngineHandle engine = rig.start();
    rig.wait_for<EngineEvent::OutputOpened>(engine, 1);
    rig.shared->pump(480);
    rig.settle(engine);     // the engine saw the callback at 0 ms
    rig.clock->ms += 1000;  // under the limit: nothing happens
    rig.settle(engine);
    EXPECT_EQ(only<EngineEvent::OutputOpened>(rig.events).size(), 1u);
    rig.clock->ms += 1500;
    auto opened = rig.wait_for<EngineEvent::OutputOpened>(engine, 2);
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(rig.shared->with([](audio::FakeHost& f) { return f.opened().size(); }), 2u);
}

// A device that does not call back leaves the renderer's command ring
// full: the application is told, and the commands wait in order on the
// engine thread, an effect among them, through a reopen of the output and
// until the renderer takes them.
TEST(EngineOutput, AFullCommandRingIsToldAndWaitingCommandsKeepTheirEffects) {
    OutputRig rig;
    rig.shared->with([](audio::FakeHost& f) {
        f.add_device("Speakers", 2);
        f.set_default("Speakers");
    });
    EngineHandle engine = rig.start();
    rig.wait_for<EngineEvent::OutputOpened>(engine, 1);

    for (int i = 0; i < 300; ++i) engine.send(EngineCommand::MasterVolume{-0.01f * i});
    auto first = std::make_shared<std::atomic<int>>(0);
    engine.send(EngineCommand::ChainSlot{1, std::make_unique<Counting>(first)});
    auto full = rig.wait_for<EngineEvent::RtQueueFull>(engine, 1);
    ASSERT_EQ(full.size(), 1u);
    EXPECT_GE(full[0]->waiting, 1u);
    rig.settle(engine);
    EXPECT_EQ(first.use_count(), 2) << "the waiting effect was dropped";

    // The device goes away with the commands still waiting: the new
    // renderer gets the effect.
    rig.shared->with([](audio::FakeHost& f) { f.raise(audio::ErrorKind::DeviceNotAvailable); });
    rig.wait_for<EngineEvent::OutputOpened>(engine, 2);
    EXPECT_TRUE(OutputRig::effect_plays(*rig.shared, first)) << "the effect was lost by the reopen";

    // Full again; this time the device calls back and takes them.
    for (int i = 0; i < 300; ++i) engine.send(EngineCommand::MasterVolume{-0.01f * i});
    auto second = std::make_shared<std::atomic<int>>(0);
    engine.send(EngineCommand::ChainSlot{2, std::make_unique<Counting>(second)});
    full = rig.wait_for<EngineEvent::RtQueueFull>(engine, 2);
    ASSERT_EQ(full.size(), 2u);
    EXPECT_TRUE(OutputRig::effect_plays(*rig.shared, second)) << "the waiting effect never played";
    EXPECT_TRUE(OutputRig::effect_plays(*rig.shared, first));
    EXPECT_EQ(second.use_count(), 2);
}

TEST(EngineOutput, DriverQueriesAnswerFromTheMultiChannelHost) {
    OutputRig rig;
    rig.multi->with([](audio::FakeHost& f) {
        auto& d = f.add_device("Interface", 8, 44100);
        d.inputs = 6;
        d.rates = {{44100, 96000}};
        d.buffer_range = audio::BufferRange{64, 2048};
    });
    EngineHandle engine = rig.start();
    const auto known = answer(engine, "multi:Interface");
    ASSERT_TRUE(known.has_value());
    ASSERT_TRUE(known->details.has_value());
    EXPECT_EQ(known->details->outputs, 8u);
    EXPECT_EQ(known->details->buffer_min, 64u);
    EXPECT_EQ(known->details->buffer_max, 2048u);
    EXPECT_EQ(known->count, std::optional<std::uint16_t>(6));
    const auto unknown = answer(engine, "multi:Nothing");
    ASSERT_TRUE(unknown.has_value());
    EXPECT_FALSE(unknown->details.has_value());
    EXPECT_FALSE(unknown->count.has_value());
}

}  // namespace
