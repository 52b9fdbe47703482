// The device output on this machine's real sound servers: a private
// PulseAudio daemon whose null sink is recorded through its monitor, a
// private JACK server on the dummy driver, and no server at all.

#include "engine/output/device.hpp"

#include "common/test_env.hpp"
#include "common/wait_until.hpp"
#include "render_fixture.hpp"
#include "sound_server.hpp"

#include <rtaudio/RtAudio.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace ks_engine::output;
using ks_core::settings::AudioBackend;
using ks_core::settings::AudioSettings;
namespace audio = ks_platform::audio;

constexpr double TONE_HZ = 440.0;
constexpr double TONE_LEVEL = 0.5;

// A sine on the master pair (and, when asked, a second one on the monitor
// pair), silence on every other pair; counts the frames it rendered.
class SineSource final : public BlockSource {
  public:
    SineSource(std::uint32_t rate, std::shared_ptr<std::atomic<std::uint64_t>> rendered,
               double monitor_hz = 0.0)
        : rate_(rate), monitor_hz_(monitor_hz), rendered_(std::move(rendered)) {
        planes_.resize(14 * MAX_BLOCK_FRAMES);
    }
    std::expected<ks_engine::render::OutputView, ks_engine::render::RenderError> render(
        std::size_t frames) noexcept override {
        std::fill(planes_.begin(), planes_.begin() + 14 * frames, 0.0f);
        for (std::size_t f = 0; f < frames; ++f) {
            const double t = static_cast<double>(frame_ + f) / rate_;
            const auto master =
                static_cast<float>(TONE_LEVEL * std::sin(2 * std::numbers::pi * TONE_HZ * t));
            planes_[f] = master;
            planes_[frames + f] = master;
            if (monitor_hz_ > 0) {
                const auto monitor = static_cast<float>(
                    TONE_LEVEL * std::sin(2 * std::numbers::pi * monitor_hz_ * t));
                planes_[2 * frames + f] = monitor;
                planes_[3 * frames + f] = monitor;
            }
        }
        frame_ += frames;
        rendered_->fetch_add(frames);
        return ks_engine::render::OutputView{planes_.data(), frames};
    }
    std::uint64_t extra_latency_frames() const noexcept override { return 0; }

  private:
    double rate_;
    double monitor_hz_;
    std::uint64_t frame_ = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> rendered_;
    std::vector<float> planes_;
};

struct SinkCase {
    std::uint32_t rate;
    bool chosen;  // name the device in the settings instead of taking the default
};

class PulseLoopback : public ::testing::TestWithParam<SinkCase> {
  protected:
    void SetUp() override {
        ks_test::quiet_alsa();
        if (auto missing = ks_test::PulseServer::missing_programs()) GTEST_SKIP() << *missing;
        ks_test::PulseServer::Sink sink;
        sink.rate = GetParam().rate;
        auto started = server_.start(dir_.path(), sink);
        ASSERT_TRUE(started) << started.error();
        server_env_.emplace("PULSE_SERVER", server_.address().c_str());
        // Nothing of the test machine's own JACK takes part.
        jack_env_.emplace("JACK_DEFAULT_SERVER", ("ks-none-" + std::to_string(::getpid())).c_str());
        shared_ = audio::make_shared_host();
        multi_ = audio::make_multi_host();
    }
    void TearDown() override { server_.stop(); }

    OutputHosts hosts() { return {*shared_, *multi_}; }
    std::string sink_id() const { return "pulse:" + server_.sink().description; }

    ks_test::TempDir dir_{"ks-pulse"};
    ks_test::PulseServer server_;
    std::optional<ks_test::EnvVar> server_env_, jack_env_;
    std::shared_ptr<audio::Host> shared_, multi_;
    std::shared_ptr<FaultQueue> faults_ = std::make_shared<FaultQueue>();
};

INSTANTIATE_TEST_SUITE_P(Sinks, PulseLoopback,
                         ::testing::Values(SinkCase{48000, false}, SinkCase{44100, true}),
                         [](const auto& info) {
                             return std::to_string(info.param.rate) +
                                    (info.param.chosen ? "Chosen" : "Default");
                         });

TEST_P(PulseLoopback, SharedHostListsTheNullSinkAndItsMonitor) {
    EXPECT_EQ(shared_->api(), "pulse");
    EXPECT_EQ(shared_->default_output(), sink_id());
    const auto device = audio::find_device(*shared_, sink_id());
    ASSERT_TRUE(device);
    EXPECT_EQ(device->outputs, 2);
    EXPECT_EQ(device->default_rate, GetParam().rate);

    const auto outputs = list_output_devices(hosts(), false);
    EXPECT_THAT(outputs, ::testing::Contains(OutputDeviceInfo{sink_id(), "KestruneLoopback"}));
    for (const auto& o : outputs)
        EXPECT_TRUE(o.id.starts_with("pulse:") || o.id.starts_with("alsa:")) << o.id;
    const auto bounded = list_output_devices_bounded(shared_, multi_, false, 1min);
    ASSERT_TRUE(bounded);
    EXPECT_EQ(*bounded, outputs);

    // The monitor records, it does not play.
    const InputDeviceInfo monitor{"pulse:Monitor of KestruneLoopback",
                                  "Monitor of KestruneLoopback", 2};
    EXPECT_THAT(list_input_devices(hosts()), ::testing::Contains(monitor));
    EXPECT_THAT(outputs,
                ::testing::Not(::testing::Contains(OutputDeviceInfo{monitor.id, monitor.name})));

    EXPECT_EQ(output_channels(hosts(), std::nullopt), 2);
    EXPECT_EQ(output_channels(hosts(), sink_id()), 2);
    EXPECT_EQ(output_channels(hosts(), std::string("pulse:no such sink")), std::nullopt);
}

TEST_P(PulseLoopback, ASineOnTheMasterPairIsHeardOnTheSinkAt440Hz) {
    const std::uint32_t rate = GetParam().rate;
    ks_test::MonitorRecorder recorder;
    auto recording = recorder.start(server_, dir_ / "monitor.raw");
    ASSERT_TRUE(recording) << recording.error();

    AudioSettings settings;  // the shared host's default output
    ASSERT_EQ(settings.backend, AudioBackend::Pulse);
    if (GetParam().chosen) settings.wasapi_device = sink_id();
    auto rendered = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::vector<std::uint32_t> built;
    const std::uint64_t calls_before = CALLBACK_COUNT.load();
    auto out = open_device_output(
        hosts(), settings,
        [&](std::uint32_t r, const ks_engine::render::Routing&) {
            built.push_back(r);
            return std::make_unique<SineSource>(r, rendered);
        },
        faults_);
    ASSERT_TRUE(out) << out.error().display() << "\n" << server_.log();
    EXPECT_EQ(out->description, "PulseAudio · KestruneLoopback · " +
                                    std::string(rate == 48000 ? "48.0" : "44.1") + " kHz");
    EXPECT_EQ(out->rate, rate);
    EXPECT_EQ(out->channels, 2u);
    EXPECT_EQ(built, std::vector<std::uint32_t>{rate});

    // About a second of tone, and enough of it on the recording.
    const bool heard = ks_test::wait_for([&] {
        return rendered->load() >= rate &&
               ks_test::holds_tone(recorder.channel(0), rate, TONE_LEVEL);
    });
    out->stream.reset();
    EXPECT_GT(CALLBACK_COUNT.load(), calls_before);
    recorder.stop();
    ASSERT_TRUE(heard) << "rendered " << rendered->load() << " frames; recorded "
                       << recorder.channel(0).size() << "\n"
                       << server_.log();

    // The sink and its monitor are at full volume: the tone keeps its level.
    for (std::size_t side : {0u, 1u}) {
        SCOPED_TRACE(side == 0 ? "left" : "right");
        ks_test::expect_recorded_tone(recorder.channel(side), rate, TONE_HZ, TONE_LEVEL);
    }
    EXPECT_FALSE(faults_->pop());
}

TEST_P(PulseLoopback, ADeviceTheServerDoesNotHaveIsNotFound) {
    AudioSettings settings;
    settings.wasapi_device = "pulse:Speakers that are not there";
    auto out = open_device_output(
        hosts(), settings,
        [](std::uint32_t r, const ks_engine::render::Routing&) {
            return std::make_unique<SineSource>(r, std::make_shared<std::atomic<std::uint64_t>>());
        },
        faults_);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "audio device not found: pulse:Speakers that are not there");
}

// The number the server gives its next client: every connection made to it
// takes one, and pactl's own is the newest.
std::optional<int> next_client(const ks_test::PulseServer& server) {
    const auto listed =
        ks_test::run_command("pactl --server=" + server.address() + " list short clients");
    if (listed.status != 0) return std::nullopt;
    std::optional<int> newest;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
        const int index = std::stoi(line);
        if (!newest || index > *newest) newest = index;
    }
    if (!newest) return std::nullopt;
    return *newest + 1;
}

// Opening the output asks the sound server about its devices a few times
// and opens one stream; it does not look at the other system's devices
// (each of ALSA's PulseAudio devices is a connection of its own).
TEST_P(PulseLoopback, OpeningTheOutputConnectsToTheServerOnlyAFewTimes) {
    AudioSettings settings;
    if (GetParam().chosen) settings.wasapi_device = sink_id();
    const auto before = next_client(server_);
    ASSERT_TRUE(before);
    auto out = open_device_output(
        hosts(), settings,
        [](std::uint32_t r, const ks_engine::render::Routing&) {
            return std::make_unique<SineSource>(r, std::make_shared<std::atomic<std::uint64_t>>());
        },
        faults_);
    ASSERT_TRUE(out) << out.error().display();
    const auto after = next_client(server_);
    ASSERT_TRUE(after);
    // Less the pactl that asked.
    const int connections = *after - 1 - *before;
    // Before the device was looked up in its own system's list only, the
    // default took 14 connections and a chosen device 10.
    EXPECT_LE(connections, GetParam().chosen ? 5 : 8) << connections << " connections";
    EXPECT_GE(connections, 1);
    out->stream.reset();
}

// The server going away under a playing stream loses the output: one Lost
// fault for the engine to reopen on, and the stream stops calling back
// instead of racing through the renderer.
TEST_P(PulseLoopback, AServerThatGoesAwayLosesTheOutput) {
    auto rendered = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto out = open_device_output(
        hosts(), AudioSettings{},
        [&](std::uint32_t r, const ks_engine::render::Routing&) {
            return std::make_unique<SineSource>(r, rendered);
        },
        faults_);
    ASSERT_TRUE(out) << out.error().display();
    ASSERT_TRUE(ks_test::wait_for([&] { return rendered->load() > 0; }));
    server_.stop(SIGKILL);
    const std::uint64_t at_stop = rendered->load();
    std::optional<OutputFault> fault;
    ASSERT_TRUE(ks_test::wait_for([&] { return (fault = faults_->pop()).has_value(); }));
    EXPECT_EQ(*fault, OutputFault::Lost);
    // A stream that raced through the renderer after the server died would
    // have rendered far more by the time its fault was seen (looked for
    // every 50 ms) and the stream closed.
    out->stream.reset();
    // Whatever the server had taken before it died, and a block or two after.
    EXPECT_LT(rendered->load() - at_stop, 4 * MAX_BLOCK_FRAMES);
}

// Devices listed and looked up on several threads at once (the engine
// opening its output while the live inputs open theirs and the settings list
// the devices): every listing ends, and each finds the sink.
TEST_P(PulseLoopback, ListingsOnSeveralThreadsAtOnceAllEnd) {
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 25;
    std::atomic<int> ended{0};
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < ROUNDS; ++i) {
                if (audio::find_device(*shared_, sink_id())) found.fetch_add(1);
                (void)shared_->default_input();
            }
            ended.fetch_add(1);
        });
    if (!ks_test::wait_until([&] { return ended.load() == THREADS; }, 120s)) {
        // The threads that wait for the server forever cannot be joined.
        std::fprintf(stderr, "%d of %d threads listing devices never ended\n", THREADS - ended.load(),
                     THREADS);
        std::fflush(stderr);
        std::_Exit(1);
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(found.load(), THREADS * ROUNDS);
}

// A server that is gone takes its devices out of the lists, though this
// process saw them before.
TEST_P(PulseLoopback, AServerThatIsGoneIsNoLongerListed) {
    ASSERT_THAT(list_output_devices(hosts(), false),
                ::testing::Contains(OutputDeviceInfo{sink_id(), "KestruneLoopback"}));
    server_.stop();
    for (const auto& o : list_output_devices(hosts(), false))
        EXPECT_FALSE(o.id.starts_with("pulse:")) << o.id;
    for (const auto& i : list_input_devices(hosts()))
        EXPECT_FALSE(i.id.starts_with("pulse:")) << i.id;
    const auto fallback = shared_->default_output();
    EXPECT_FALSE(fallback && fallback->starts_with("pulse:")) << *fallback;
    EXPECT_EQ(output_channels(hosts(), sink_id()), std::nullopt);
}

// Records the output ports of a JACK client (the player's stream) through an
// RtAudio input stream of its own on the same server: 32-bit float stereo,
// up to 20 s, kept in a buffer made beforehand.
class JackRecorder {
  public:
    explicit JackRecorder(unsigned channels = 2)
        : channels_(channels), samples_(channels * 20 * 48000) {}
    ~JackRecorder() { stop(); }

    std::expected<void, std::string> start(const std::string& client, std::uint32_t rate) {
        try {
            audio_ = std::make_unique<RtAudio>(RtAudio::UNIX_JACK);
            audio_->showWarnings(false);
            std::optional<unsigned> index;
            for (unsigned i = 0; i < audio_->getDeviceCount() && !index; ++i)
                if (audio_->getDeviceInfo(i).name == client) index = i;
            if (!index) return std::unexpected("no JACK client " + client);
            RtAudio::StreamParameters in;
            in.deviceId = *index;
            in.nChannels = channels_;
            unsigned frames = 512;
            RtAudio::StreamOptions options;
            options.streamName = "ks_recorder";
            audio_->openStream(nullptr, &in, RTAUDIO_FLOAT32, rate, &frames, &JackRecorder::take,
                               this, &options);
            audio_->startStream();
        } catch (const RtAudioError& e) {
            return std::unexpected(e.getMessage());
        }
        return {};
    }

    void stop() {
        if (!audio_) return;
        try {
            if (audio_->isStreamRunning()) audio_->stopStream();
            if (audio_->isStreamOpen()) audio_->closeStream();
        } catch (...) {
        }
        audio_.reset();
    }

    std::vector<float> channel(std::size_t k) const {
        std::vector<float> out(frames_.load());
        for (std::size_t f = 0; f < out.size(); ++f) out[f] = samples_[channels_ * f + k];
        return out;
    }

  private:
    static int take(void*, void* input, unsigned frames, double, RtAudioStreamStatus, void* user) {
        auto* self = static_cast<JackRecorder*>(user);
        const std::size_t have = self->frames_.load(std::memory_order_relaxed);
        const std::size_t n =
            std::min<std::size_t>(frames, self->samples_.size() / self->channels_ - have);
        std::copy_n(static_cast<const float*>(input), self->channels_ * n,
                    self->samples_.begin() + self->channels_ * have);
        self->frames_.store(have + n, std::memory_order_release);
        return 0;
    }

    unsigned channels_;
    std::unique_ptr<RtAudio> audio_;
    std::vector<float> samples_;
    std::atomic<std::size_t> frames_{0};
};

// A private JACK server on the dummy driver (four outputs) serves the
// multi-channel host.
class JackLoopback : public ::testing::Test {
  protected:
    static constexpr std::uint32_t RATE = 48000;

    void SetUp() override {
        ks_test::quiet_alsa();
        if (auto missing = ks_test::JackServer::missing_programs()) GTEST_SKIP() << *missing;
        auto started = server_.start(
            dir_.path(), RATE,
            [] { return audio::find_device(*audio::make_multi_host(), "jack:system").has_value(); },
            4);
        ASSERT_TRUE(started) << started.error();
        shared_ = audio::make_shared_host();
        multi_ = audio::make_multi_host();
    }
    void TearDown() override { server_.stop(); }

    OutputHosts hosts() { return {*shared_, *multi_}; }

    ks_test::TempDir dir_{"ks-jack"};
    // Nothing of the test machine's own PulseAudio takes part.
    ks_test::EnvVar pulse_{"PULSE_SERVER", ("unix:" + (dir_ / "no-server").string()).c_str()};
    ks_test::EnvVar no_start_{"JACK_NO_START_SERVER", "1"};
    ks_test::JackServer server_;
    std::shared_ptr<audio::Host> shared_, multi_;
    std::shared_ptr<FaultQueue> faults_ = std::make_shared<FaultQueue>();
};

TEST_F(JackLoopback, TheServerIsTheOnlyDriverAndTellsWhatItOffers) {
    EXPECT_EQ(multi_->api(), "jack");
    EXPECT_EQ(list_output_devices(hosts(), true),
              (std::vector<OutputDeviceInfo>{{"asio:jack:system", "system"}}));
    const auto details = asio_driver_details(hosts(), "jack:system");
    ASSERT_TRUE(details);
    EXPECT_EQ(details->outputs, 4);
    EXPECT_EQ(details->sample_rates, std::vector<std::uint32_t>{RATE});
    EXPECT_EQ(asio_input_channels(hosts(), "jack:system"), 2);
    EXPECT_EQ(output_channels(hosts(), std::string("asio:jack:system")), 4);
    EXPECT_EQ(asio_driver_details(hosts(), "jack:no such client"), std::nullopt);
}

TEST_F(JackLoopback, ASineOnTheMasterPairReachesAnotherClientAt440Hz) {
    AudioSettings settings;
    settings.backend = AudioBackend::Jack;
    settings.asio_driver = "jack:system";
    auto rendered = std::make_shared<std::atomic<std::uint64_t>>(0);
    const std::uint64_t calls_before = CALLBACK_COUNT.load();
    auto out = open_device_output(
        hosts(), settings,
        [&](std::uint32_t r, const ks_engine::render::Routing&) {
            return std::make_unique<SineSource>(r, rendered);
        },
        faults_);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(out->description, "JACK · system · 48.0 kHz");
    EXPECT_EQ(out->channels, 2u);

    JackRecorder recorder;
    auto recording = recorder.start("KestrunePlayer", RATE);
    ASSERT_TRUE(recording) << recording.error();
    const bool heard = ks_test::wait_for([&] {
        return rendered->load() >= RATE &&
               ks_test::holds_tone(recorder.channel(0), RATE, TONE_LEVEL);
    });
    recorder.stop();
    out->stream.reset();
    EXPECT_GT(CALLBACK_COUNT.load(), calls_before);
    ASSERT_TRUE(heard) << "rendered " << rendered->load() << " frames; recorded "
                       << recorder.channel(0).size();
    for (std::size_t side : {0u, 1u}) {
        SCOPED_TRACE(side == 0 ? "left" : "right");
        ks_test::expect_recorded_tone(recorder.channel(side), RATE, TONE_HZ, TONE_LEVEL);
    }
    EXPECT_FALSE(faults_->pop());
}

// With a monitor pair the stream opens four channels: the master is heard
// on the first two, the monitor on the third and fourth.
TEST_F(JackLoopback, TheMonitorPairPlaysOnChannelsThreeAndFour) {
    constexpr double MONITOR_HZ = 660.0;
    AudioSettings settings;
    settings.backend = AudioBackend::Jack;
    settings.asio_driver = "jack:system";
    settings.monitor_pair = 2;
    auto rendered = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::vector<ks_engine::render::Routing> routings;
    auto out = open_device_output(
        hosts(), settings,
        [&](std::uint32_t r, const ks_engine::render::Routing& routing) {
            routings.push_back(routing);
            return std::make_unique<SineSource>(r, rendered, MONITOR_HZ);
        },
        faults_);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(out->description, "JACK · system · 48.0 kHz · out 1-2 · monitor 3-4");
    EXPECT_EQ(out->channels, 4u);
    EXPECT_EQ(routings, (std::vector<ks_engine::render::Routing>{{1, 0, 0, 0, 0, 0}}));

    JackRecorder recorder(4);
    auto recording = recorder.start("KestrunePlayer", RATE);
    ASSERT_TRUE(recording) << recording.error();
    const bool heard = ks_test::wait_for([&] {
        return ks_test::holds_tone(recorder.channel(0), RATE, TONE_LEVEL) &&
               ks_test::holds_tone(recorder.channel(2), RATE, TONE_LEVEL);
    });
    recorder.stop();
    out->stream.reset();
    ASSERT_TRUE(heard) << "recorded " << recorder.channel(0).size() << " frames";
    for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE("channel " + std::to_string(k + 1));
        ks_test::expect_recorded_tone(recorder.channel(k), RATE, k < 2 ? TONE_HZ : MONITOR_HZ,
                                      TONE_LEVEL);
    }
}

// A JACK server that dies under a playing stream takes the stream with it,
// never the program (libjack writes to the dead server's socket); the
// callbacks stop, which the engine's watchdog notices.
TEST_F(JackLoopback, AServerThatDiesEndsTheStreamNotTheProgram) {
    AudioSettings settings;
    settings.backend = AudioBackend::Jack;
    settings.asio_driver = "jack:system";
    auto rendered = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto out = open_device_output(
        hosts(), settings,
        [&](std::uint32_t r, const ks_engine::render::Routing&) {
            return std::make_unique<SineSource>(r, rendered);
        },
        faults_);
    ASSERT_TRUE(out) << out.error().display();
    ASSERT_TRUE(ks_test::wait_for([&] { return rendered->load() > 0; }));
    server_.kill();
    EXPECT_TRUE(ks_test::wait_for([&] {
        const std::uint64_t before = rendered->load();
        std::this_thread::sleep_for(300ms);
        return rendered->load() == before;
    }));
    out->stream.reset();
    EXPECT_EQ(list_output_devices(hosts(), true), std::vector<OutputDeviceInfo>{});
}

// No sound server answers and the machine has no sound card: every list is
// empty, every query answers none and every open fails with a clear error.
class NoSoundServer : public ::testing::Test {
  protected:
    void SetUp() override {
        ks_test::quiet_alsa();
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/snd", ec))
            if (entry.path().filename().string().starts_with("controlC"))
                GTEST_SKIP() << "this machine has a sound card";
        shared_ = audio::make_shared_host();
        multi_ = audio::make_multi_host();
    }

    OutputHosts hosts() { return {*shared_, *multi_}; }

    ks_test::TempDir dir_{"ks-nosound"};
    ks_test::EnvVar pulse_{"PULSE_SERVER", ("unix:" + (dir_ / "no-server").string()).c_str()};
    ks_test::EnvVar jack_{"JACK_DEFAULT_SERVER", ("ks-none-" + std::to_string(::getpid())).c_str()};
    ks_test::EnvVar no_start_{"JACK_NO_START_SERVER", "1"};
    std::shared_ptr<audio::Host> shared_, multi_;
    std::shared_ptr<FaultQueue> faults_ = std::make_shared<FaultQueue>();
};

TEST_F(NoSoundServer, ListsAreEmptyAndQueriesAnswerNone) {
    EXPECT_EQ(shared_->default_output(), std::nullopt);
    EXPECT_EQ(multi_->default_output(), std::nullopt);
    EXPECT_THAT(list_output_devices(hosts(), false), ::testing::IsEmpty());
    EXPECT_THAT(list_output_devices(hosts(), true), ::testing::IsEmpty());
    EXPECT_THAT(list_input_devices(hosts()), ::testing::IsEmpty());
    EXPECT_EQ(output_channels(hosts(), std::nullopt), std::nullopt);
    EXPECT_EQ(output_channels(hosts(), std::string("pulse:KestruneLoopback")), std::nullopt);
    EXPECT_EQ(output_channels(hosts(), std::string("asio:jack:system")), std::nullopt);
    EXPECT_EQ(asio_driver_details(hosts(), "jack:system"), std::nullopt);
    EXPECT_EQ(asio_input_channels(hosts(), "jack:system"), std::nullopt);
    // The bounded forms answer too, with the same empty lists.
    const auto outputs = list_output_devices_bounded(shared_, multi_, false, 1min);
    ASSERT_TRUE(outputs);
    EXPECT_THAT(*outputs, ::testing::IsEmpty());
    const auto inputs = list_input_devices_bounded(shared_, multi_, 1min);
    ASSERT_TRUE(inputs);
    EXPECT_THAT(*inputs, ::testing::IsEmpty());
    const auto channels = output_channels_bounded(shared_, multi_, std::nullopt, 1min);
    ASSERT_TRUE(channels);
    EXPECT_EQ(*channels, std::nullopt);
}

TEST_F(NoSoundServer, EveryOpenFailsWithItsReason) {
    struct Case {
        const char* what;
        AudioSettings settings;
        std::string display;
    };
    AudioSettings chosen;
    chosen.wasapi_device = "pulse:KestruneLoopback";
    AudioSettings driver;
    driver.backend = AudioBackend::Jack;
    driver.asio_driver = "jack:system";
    AudioSettings no_driver;
    no_driver.backend = AudioBackend::Jack;
    const std::vector<Case> cases{
        {"default output", AudioSettings{}, "audio device not found: system default output"},
        {"chosen device", chosen, "audio device not found: pulse:KestruneLoopback"},
        {"multi-channel driver", driver, "audio device not found: jack:system"},
        {"no driver", no_driver, "audio device not found: no ASIO driver selected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool built = false;
        auto out = open_device_output(
            hosts(), c.settings,
            [&](std::uint32_t r, const ks_engine::render::Routing&) {
                built = true;
                return std::make_unique<SineSource>(r,
                                                    std::make_shared<std::atomic<std::uint64_t>>());
            },
            faults_);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, OutputError::Kind::NotFound);
        EXPECT_EQ(out.error().display(), c.display);
        EXPECT_FALSE(built);
    }
}

TEST_F(NoSoundServer, TheLayerOpensNothingAndSaysWhy) {
    const auto noop = [](void*, std::size_t, audio::CallbackTimes) {};
    const auto quiet = [](audio::ErrorKind) {};
    // A PulseAudio output talks to the server itself: with none running it
    // says the server cannot be reached; the others find no such device.
    const std::pair<const char*, audio::ErrorKind> cases[] = {
        {"pulse:KestruneLoopback", audio::ErrorKind::HostNotAvailable},
        {"alsa:default", audio::ErrorKind::DeviceNotAvailable},
        {"jack:system", audio::ErrorKind::DeviceNotAvailable},
        {"oss:dsp", audio::ErrorKind::DeviceNotAvailable},
    };
    for (const auto& [id, kind] : cases) {
        SCOPED_TRACE(id);
        auto& host = std::string_view(id).starts_with("jack:") ? *multi_ : *shared_;
        auto stream = host.open_output(id, {}, noop, quiet);
        ASSERT_FALSE(stream);
        EXPECT_EQ(stream.error().kind, kind);
        EXPECT_FALSE(stream.error().text.empty());
    }
}

}  // namespace
