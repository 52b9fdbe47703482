// The live inputs' per-frame upkeep against a scripted audio host and a
// clock the test moves: recording devices opened per group and reopened on
// a change or 3 s after a failure, the inputs handed to the engine for the
// output's device and its reports, the statuses, the settings copied to
// the audio side and the meters.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/inputs/capture.hpp"
#include "common/captured_log.hpp"
#include "engine/engine.hpp"
#include "platform/fake_audio_host.hpp"

namespace {

using namespace std::chrono_literals;
using kestruneplayer::inputs::CaptureFrame;
using kestruneplayer::inputs::CaptureRequest;
using kestruneplayer::inputs::CaptureStatus;
using kestruneplayer::inputs::DeviceGroup;
using kestruneplayer::inputs::Failed;
using kestruneplayer::inputs::InputCapture;
using kestruneplayer::inputs::Recording;
using ks_core::settings::AudioBackend;
using ks_engine::inputs::DeviceInputsReport;
using ks_engine::inputs::InputsCommand;
using ks_engine::inputs::InputsStatus;
using ks_platform::audio::ErrorKind;
using ks_platform::audio::FakeHost;
using ks_platform::audio::HostError;

// Records what the upkeep orders: "source 0 48000", "source 2 none",
// "install", "output", "device inputs 0,1" or "device inputs none".
class RecordingSide final : public kestruneplayer::inputs::CaptureSide {
  public:
    // The upkeep and the tests share this one block: the upkeep copies settings into it, and the
    // tests store peaks and read losses there as the audio side would.
    const std::shared_ptr<InputsStatus>& shared() override { return status; }
    void push(InputsCommand command) override {
        // std::get throws on any other alternative, so a pushed command that is not a Source fails
        // the test instead of going unnoticed.
        const auto& source = std::get<InputsCommand::Source>(command.value);
        orders.push_back(source.source
                             ? fmt::format("source {} {}", source.strip, source.sample_rate)
                             : fmt::format("source {} none", source.strip));
    }
    void collect_garbage() override { ++garbage_runs; }
    void send(ks_engine::engine::EngineCommand command) override {
        using C = ks_engine::engine::EngineCommand;
        // Engine commands other than these two leave no trace in the orders, so the exact
        // comparisons in the tests say nothing about them.
        if (std::holds_alternative<C::InputsSource>(command.value)) orders.push_back("install");
        if (std::holds_alternative<C::Output>(command.value)) orders.push_back("output");
    }
    void set_device_inputs(std::optional<ks_engine::DeviceInputs> inputs) override {
        if (!inputs) {
            // "None" is noted as an order but leaves the last handed-over inputs in device_inputs.
            orders.push_back("device inputs none");
            return;
        }
        std::string strips;
        for (const auto& r : inputs->routes)
            strips += (strips.empty() ? "" : ",") + std::to_string(r.strip);
        orders.push_back("device inputs " + strips);
        // Kept so that a test can play the engine and answer through the sender inside. The order
        // text has to be built first, because the move empties the routes.
        device_inputs = std::move(inputs);
    }
    // Taking the orders also empties the list, so each check sees only what was ordered since the
    // last take. An empty result means the frames in between ordered nothing.
    std::vector<std::string> take() { return std::exchange(orders, {}); }

    std::shared_ptr<InputsStatus> status = InputsStatus::create();
    std::vector<std::string> orders;
    std::optional<ks_engine::DeviceInputs> device_inputs;
    int garbage_runs = 0;
};

// With run_in_place an opening runs to its end inside the upkeep call that starts it, so one
// frame() is enough to see its result. The tests that need the opening to last longer build their
// own InputCapture.
struct Capture : ::testing::Test {
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>("pulse");
    InputCapture capture{host, {}, kestruneplayer::inputs::run_in_place};
    RecordingSide side;
    ks_core::settings::InputsSettings inputs;
    ks_core::settings::AudioSettings audio;
    std::chrono::steady_clock::time_point now{std::chrono::hours(2)};

    Capture() {
        host->add_input_device("Desk mic", 2);
        // The two devices differ in rate, so a status or a source order with 48000 or 44100 also
        // tells which device a strip got.
        host->add_input_device("Line", 2, 44100);
    }
    // Makes a strip want recording, which takes both used and on. No device means the system's
    // default one.
    void record(unsigned strip, std::optional<std::string> device, std::uint16_t channel = 0,
                bool stereo = false) {
        auto& s = inputs.slots[strip];
        s.used = true;
        s.on = true;
        s.device = std::move(device);
        s.channel = channel;
        s.stereo = stereo;
    }
    // One frame `after` the last one.
    void frame(std::chrono::milliseconds after = 16ms, double dt = 0.016) {
        // The clock and dt are independent: `after` decides when a retry is due, while dt only
        // reaches the meters. frame(3s) therefore moves the clock by 3 s with a dt of still 0.016.
        now += after;
        capture.upkeep(side, CaptureFrame{inputs, audio, now, dt, nullptr});
    }
    std::size_t live_inputs() const {
        std::size_t n = 0;
        // The host's list keeps closed devices with alive set to false, so its size counts all
        // openings so far and this counts the ones still open.
        for (const auto& o : host->opened()) n += (o.input && o.alive) ? 1 : 0;
        return n;
    }
};

TEST_F(Capture, StripsOnOneDeviceShareItAndMovingOneReopensEveryDevice) {
    record(0, "pulse:Desk mic", 0);
    record(1, "pulse:Desk mic", 1);
    frame();
    ASSERT_EQ(host->opened().size(), 1u);
    EXPECT_EQ(host->opened()[0].id, "pulse:Desk mic");
    // The first frame tells all four strips their source, with "none" for the unused ones, and
    // then says that nothing is recorded from the output's device.
    EXPECT_EQ(side.take(),
              (std::vector<std::string>{"source 0 48000", "source 1 48000", "source 2 none",
                                        "source 3 none", "device inputs none"}));
    EXPECT_EQ(capture.status[0], CaptureStatus(Recording{"Desk mic", 48000}));
    EXPECT_EQ(capture.status[1], CaptureStatus(Recording{"Desk mic", 48000}));

    // Nothing changes: nothing is opened again.
    frame(5s);
    EXPECT_EQ(host->opened().size(), 1u);
    EXPECT_TRUE(side.take().empty());

    record(1, "pulse:Line", 0);
    frame();
    // One opening from before plus two new ones: a change of one strip closes everything and opens
    // each wanted device afresh, even the microphone that strip 0 never left.
    ASSERT_EQ(host->opened().size(), 3u);
    EXPECT_FALSE(host->opened()[0].alive);
    EXPECT_EQ(host->opened()[1].id, "pulse:Desk mic");
    EXPECT_EQ(host->opened()[2].id, "pulse:Line");
    EXPECT_EQ(live_inputs(), 2u);
    EXPECT_EQ(capture.status[1], CaptureStatus(Recording{"Line", 44100}));
    // Each group is a device with its strips, and each strip is given as number, channel and
    // stereo.
    EXPECT_EQ(capture.groups, (std::vector<DeviceGroup>{{"pulse:Desk mic", {{0, 0, false}}},
                                                        {"pulse:Line", {{1, 0, false}}}}));
}

// A sound server can take seconds to open a device: the opening runs apart
// and the frames go on without it; the frame after it ends takes it up, and
// a change wanted meanwhile opens again only then.
TEST_F(Capture, FramesGoOnWhileTheDevicesOpenAndTheFrameAfterTakesThemUp) {
    // The work is stored instead of run, so the test plays the opening thread and decides at which
    // point between frames an opening takes place.
    std::vector<std::move_only_function<void()>> held;
    int repaints = 0;
    InputCapture apart{host, [&] { ++repaints; },
                       [&](std::move_only_function<void()> work) { held.push_back(std::move(work)); }};
    const auto frame_apart = [&] {
        now += 16ms;
        apart.upkeep(side, CaptureFrame{inputs, audio, now, 0.016, nullptr});
    };
    record(0, "pulse:Desk mic");
    frame_apart();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_TRUE(apart.opening());
    EXPECT_TRUE(host->opened().empty());
    EXPECT_EQ(apart.status[0], CaptureStatus());
    // No source orders yet: what the strips get is known only when the opening has ended. The
    // inputs of the output's device do not depend on it and are settled at once.
    EXPECT_EQ(side.take(), (std::vector<std::string>{"device inputs none"}));

    // Another strip while the first opening runs: no second one yet.
    record(1, "pulse:Line");
    frame_apart();
    frame_apart();
    EXPECT_EQ(held.size(), 1u);
    EXPECT_TRUE(side.take().empty());

    held[0]();
    EXPECT_EQ(repaints, 1) << "an opening that ends asks for a frame";
    // The device is open now, but statuses and sources change only in the next upkeep, which runs
    // on the frame's side.
    ASSERT_EQ(host->opened().size(), 1u);
    frame_apart();
    EXPECT_FALSE(apart.opening());
    EXPECT_EQ(apart.status[0], CaptureStatus(Recording{"Desk mic", 48000}));
    // Strip 1 gets "none" although it wants Line by now, because the result belongs to the request
    // as it stood when the opening began.
    EXPECT_EQ(side.take(), (std::vector<std::string>{"source 0 48000", "source 1 none",
                                                     "source 2 none", "source 3 none"}));

    // Now the change: the open device closes on the opening's side, before
    // the new ones open.
    frame_apart();
    ASSERT_EQ(held.size(), 2u);
    // Starting the second opening closes nothing by itself; the old device records on until the
    // held work runs.
    EXPECT_TRUE(host->opened()[0].alive);
    held[1]();
    ASSERT_EQ(host->opened().size(), 3u);
    EXPECT_FALSE(host->opened()[0].alive);
    frame_apart();
    EXPECT_EQ(apart.status[1], CaptureStatus(Recording{"Line", 44100}));
    EXPECT_EQ(live_inputs(), 2u);
}

TEST_F(Capture, ADeviceThatFailsIsTriedAgainEveryThreeSecondsAndNotInBetween) {
    ks_test::CapturedLog log;
    record(0, "pulse:Desk mic");
    // Each queued failure is used up by one attempt to open, so two of them make the first two
    // attempts fail and the third succeed.
    host->fail_next_input_open(HostError{ErrorKind::DeviceBusy, "the device is busy"});
    host->fail_next_input_open(HostError{ErrorKind::DeviceBusy, "the device is busy"});
    frame();
    EXPECT_EQ(capture.status[0], CaptureStatus(Failed{"the device is busy"}));
    EXPECT_EQ(side.take()[0], "source 0 none");

    // A second failure comes at 3 s; a try in between would have used it up
    // earlier, and the third try (which works) would come before 6 s.
    for (auto step : {1000ms, 1000ms, 999ms}) {
        frame(step);
        EXPECT_TRUE(side.take().empty());
    }
    frame(1ms);  // 3 s after the failure
    EXPECT_EQ(capture.status[0], CaptureStatus(Failed{"the device is busy"}));
    // A retry counts as a new opening and tells all four strips their source again, even when the
    // outcome is the same as before.
    EXPECT_EQ(side.take(), (std::vector<std::string>{"source 0 none", "source 1 none",
                                                     "source 2 none", "source 3 none"}));
    // The wait starts anew with the second failure: 2999 ms after it nothing happens, and 1 ms
    // later the third attempt comes.
    frame(2999ms);
    EXPECT_EQ(capture.status[0], CaptureStatus(Failed{"the device is busy"}));
    frame(1ms);  // 6 s
    EXPECT_EQ(capture.status[0], CaptureStatus(Recording{"Desk mic", 48000}));
    EXPECT_EQ(live_inputs(), 1u);

    const std::string text = log.text();
    EXPECT_NE(text.find("could not capture pulse:Desk mic: the device is busy"), std::string::npos)
        << text;
}

TEST_F(Capture, AMissingDeviceKeepsItsStripsFailedUntilItComes) {
    record(0, "pulse:USB mic");
    record(2, std::nullopt);  // the default recording device, which there is none of
    frame();
    EXPECT_EQ(capture.status[0],
              CaptureStatus(Failed{"the recording device isn't there any more"}));
    EXPECT_EQ(capture.status[2],
              CaptureStatus(Failed{"The system has no default recording device"}));
    host->add_input_device("USB mic", 1, 96000);
    // The retry looks the devices up again, so one that was plugged in meanwhile is found without
    // any change to the settings.
    frame(3s);
    EXPECT_EQ(capture.status[0], CaptureStatus(Recording{"USB mic", 96000}));
}

TEST_F(Capture, ACaptureThatLosesItsDeviceIsReopenedThreeSecondsLater) {
    record(0, "pulse:Desk mic");
    frame();
    host->raise(ErrorKind::DeviceNotAvailable, "Desk mic");
    // The loss is noted in the shared block at once, before any frame runs; the upkeep learns of
    // it from there.
    ASSERT_EQ(side.status->strips[0].lost.load(), 1);
    // This frame is the first that can see the loss. 2900 ms later it is still too early to
    // reopen, and the next 100 ms complete the 3 s.
    frame();
    frame(2900ms);
    EXPECT_EQ(host->opened().size(), 1u);
    frame(100ms);
    ASSERT_EQ(host->opened().size(), 2u);
    EXPECT_TRUE(host->opened()[1].alive);
    // Reopening has to clear the loss. Left standing, it would count as a new one and open the
    // device again every 3 s, which the frame 10 s later rules out.
    EXPECT_EQ(side.status->strips[0].lost.load(), 0);
    frame(10s);
    EXPECT_EQ(host->opened().size(), 2u);
}

TEST_F(Capture, ALossOfAStripThatStoppedRecordingReopensOnceNotEveryThreeSeconds) {
    record(0, "pulse:Desk mic");
    record(1, "pulse:Line");
    frame();
    host->raise(ErrorKind::DeviceNotAvailable, "Desk mic");
    inputs.slots[0].used = false;  // the same frame the user takes the strip away
    frame();
    // Two openings at the start and one for the change. Strip 0 no longer records, so its loss
    // must not ask for more: the five frames below cover 15 s, enough for five needless retries.
    ASSERT_EQ(host->opened().size(), 3u);  // Line opened again, alone
    for (int i = 0; i < 5; ++i) frame(3s);
    EXPECT_EQ(host->opened().size(), 3u);
    EXPECT_TRUE(host->opened()[2].alive);
}

TEST_F(Capture, StripsThatDoNotRecordHaveNoSourceAndAStripSwitchedOffHasAnEmptyFailure) {
    record(0, "pulse:Desk mic");
    inputs.slots[1].used = true;
    inputs.slots[1].on = false;
    frame();
    // A strip that is used but switched off differs from an unused one: it has a failure with no
    // text, while strip 3 keeps the default status.
    EXPECT_EQ(capture.status[1], CaptureStatus(Failed{""}));
    EXPECT_EQ(capture.status[3], CaptureStatus());
    // The guest voices never get a recording device.
    inputs.voices[0].used = true;
    inputs.voices[0].on = true;
    inputs.voices[0].device = "pulse:Line";
    frame();
    EXPECT_EQ(host->opened().size(), 1u);
}

TEST_F(Capture, OutputDeviceInputsAreHandedToTheEngineOnceAndItsReportsApplied) {
    // A strip whose device is "asio" records from the output's own device, which the engine opens.
    // The fake host is asked only for strip 1's microphone.
    audio.backend = AudioBackend::Jack;
    record(0, "asio", 2, true);
    record(1, "pulse:Desk mic");
    record(3, "asio", 4);
    frame();
    // Strips 0 and 3 are missing among the sources because they have to wait for the engine's
    // report. The inputs are handed over before the output is opened again, so that the new output
    // can take them along.
    EXPECT_EQ(side.take(), (std::vector<std::string>{"source 1 48000", "source 2 none",
                                                     "device inputs 0,3", "output"}));
    ASSERT_TRUE(side.device_inputs);
    // Routes follow the order of the strips: the first is strip 0 and the second is strip 3.
    EXPECT_EQ(side.device_inputs->routes[0].channel, 2);
    EXPECT_EQ(side.device_inputs->routes[0].stereo, 1);
    EXPECT_EQ(side.device_inputs->routes[1].channel, 4);

    frame();
    // An unchanged wish must not be handed over again, since that would reopen the output every
    // frame.
    EXPECT_TRUE(side.take().empty());

    // The engine opens them on the output's device and reports.
    auto ring = ks_engine::SpscRing<float>::create(64);
    std::vector<ks_engine::inputs::CaptureRing> rings;
    rings.push_back({std::move(ring.second), 0});
    // The call only delivers the report; the following frame applies it. One ring is reported, so
    // one strip gets a source, at the rate the engine found.
    side.device_inputs->sender(
        DeviceInputsReport{DeviceInputsReport::Opened{std::move(rings), "Card", 96000}});
    frame();
    EXPECT_EQ(side.take(), (std::vector<std::string>{"source 0 96000"}));
    EXPECT_EQ(capture.status[0], CaptureStatus(Recording{"Card (ASIO)", 96000}));

    side.device_inputs->sender(DeviceInputsReport{DeviceInputsReport::Failed{"no inputs on Card"}});
    frame();
    EXPECT_EQ(capture.status[0], CaptureStatus(Failed{"no inputs on Card"}));
    // A failure names no strip, so it reaches every strip that wanted the output's device, also
    // strip 3, which had no source yet.
    EXPECT_EQ(capture.status[3], CaptureStatus(Failed{"no inputs on Card"}));

    // Strip 3 stops: it loses its source and the output is opened again.
    inputs.slots[3].on = false;
    frame();
    // Strip 0 stays on the output's device, so the list of routes shrinks to it and needs another
    // opening of the output.
    EXPECT_EQ(side.take(),
              (std::vector<std::string>{"source 3 none", "device inputs 0", "output"}));
}

TEST_F(Capture, AStripOnTheOutputDeviceWithoutThatBackendIsToldToChooseIt) {
    // The audio settings keep their default backend here, so the strip names a device that this
    // output cannot offer.
    record(0, "asio");
    frame();
    EXPECT_EQ(
        capture.status[0],
        CaptureStatus(Failed{"choose the ASIO driver in Settings → Audio to record from it"}));
    EXPECT_TRUE(host->opened().empty());
    // Nothing to hand over: the first frame says so once, and no output reopen.
    EXPECT_EQ(side.take(), (std::vector<std::string>{"source 1 none", "source 2 none",
                                                     "source 3 none", "device inputs none"}));
}

TEST_F(Capture, TheSourceIsInstalledOnceAndGarbageCollectedEveryFrame) {
    auto [handle, source] = ks_engine::inputs::Inputs::create();
    // The upkeep moves the source out into a single install command and leaves the member empty,
    // which is why the second frame has nothing to install.
    capture.source = std::move(source);
    frame();
    frame();
    auto orders = side.take();
    EXPECT_EQ(std::count(orders.begin(), orders.end(), "install"), 1);
    // The install goes ahead of the orders that give the strips their sources.
    EXPECT_EQ(orders.front(), "install");
    EXPECT_FALSE(capture.source);
    EXPECT_EQ(side.garbage_runs, 2);
}

TEST_F(Capture, LiveSettingsAreCopiedAndANumberThatIsNotFiniteIsNot) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto& strip = inputs.voices[1];  // strip 5: guests get theirs too
    strip.used = true;
    strip.fader = 0.5f;
    strip.pan = -0.25f;
    strip.eq = {3.0f, -2.0f, 1.0f};
    strip.mute = true;
    frame();
    auto& block = side.status->strips[5];
    EXPECT_EQ(block.on.load(), 1.0f);
    EXPECT_EQ(block.fader.load(), 0.5f);
    EXPECT_EQ(block.pan.load(), -0.25f);
    // The list of three in the settings lands in separate fields, low, mid and high by position,
    // so index 1 is the mid value. Switches such as mute travel as 1 or 0 in a float.
    EXPECT_EQ(block.eq_mid.load(), -2.0f);
    EXPECT_EQ(block.mute.load(), 1.0f);

    // Each field is judged by itself: a bad number leaves the last good value of its own field in
    // place and holds back none of the others.
    strip.fader = nan;
    strip.pan = inf;
    strip.trim_db = -inf;
    strip.eq[0] = nan;
    strip.mute = false;
    frame();
    EXPECT_EQ(block.fader.load(), 0.5f);
    EXPECT_EQ(block.pan.load(), -0.25f);
    // The trim was never given a finite value of its own, so the block still has 0 from the first
    // frame.
    EXPECT_EQ(block.trim_db.load(), 0.0f);
    EXPECT_EQ(block.eq_low.load(), 3.0f);
    EXPECT_EQ(block.mute.load(), 0.0f);  // the finite values of the frame still go
}

TEST(CaptureMeters, PeaksHoldAndFallByTheFrameTime) {
    struct Case {
        float meter, peak;
        double dt;
        float expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case c : {
             Case{0.0f, 0.5f, 0.016, 0.5f},                              // a new peak
             Case{1.0f, 0.0f, 0.3, static_cast<float>(std::exp(-1.0))},  // falls by 1/e in 0.3 s
             Case{1.0f, 0.9f, 0.3, 0.9f},                                // the peak is higher
             Case{0.8f, 0.0f, -1.0, 0.8f},                               // negative dt holds
             Case{nan, 0.25f, 0.016, 0.25f},                             // a meter gone bad
         }) {
        // The clamp turns a negative dt into a factor of exp(0) = 1. Without it, dt = -1 would
        // give exp(3.33), about 28, and lift the meter from 0.8 to about 22.
        const auto decay = static_cast<float>(std::exp(-std::max(c.dt, 0.0) / 0.3));
        // The result is the higher of the fallen meter and the new peak: at dt = 0.3 a meter of 1
        // falls to about 0.37, so a peak of 0.9 wins. A meter that is NaN must give way to the
        // peak, or it would stay NaN in every later frame.
        EXPECT_FLOAT_EQ(kestruneplayer::inputs::decayed(c.meter, c.peak, decay), c.expected)
            << c.meter << " " << c.peak << " " << c.dt;
    }
}

TEST_F(Capture, MetersTakeTheSharedPeaksAndTheUnderrunCount) {
    auto engine = ks_engine::shared::Shared::create();
    auto& block = side.status->strips[2];
    // The strips' peaks are stored as the bits of a float in an integer atomic, hence the
    // bit_cast; the engine's own peaks below are plain floats.
    block.peak_left.store(std::bit_cast<std::uint32_t>(0.5f));
    block.peak_right.store(std::bit_cast<std::uint32_t>(0.25f));
    block.underruns.store(7);
    engine->air_peak[1].store(0.75f);
    engine->player_peak[0].store(0.125f);
    now += 16ms;
    // Called directly because frame() passes no engine, and without one there are no output peaks
    // to read.
    capture.upkeep(side, CaptureFrame{inputs, audio, now, 0.3, engine.get()});
    EXPECT_EQ(capture.input_meters[2].left, 0.5f);
    EXPECT_EQ(capture.input_meters[2].right, 0.25f);
    EXPECT_EQ(capture.input_meters[2].underruns, 7u);
    // The first index picks the output, 0 for air and 1 for player; the second picks the channel.
    EXPECT_EQ(capture.output_meters[0][1], 0.75f);
    EXPECT_EQ(capture.output_meters[1][0], 0.125f);
    // Reading a peak also resets it to zero. A peak left in place would be read again each frame
    // and hold the meter up for good.
    EXPECT_EQ(block.peak_left.load(), 0u);  // taken
    EXPECT_EQ(engine->air_peak[1].load(), 0.0f);

    // The clock stands still between the two calls, so the fall comes from dt alone: with the
    // peaks taken, 0.5 drops to about 0.18 and 0.75 to about 0.28.
    capture.upkeep(side, CaptureFrame{inputs, audio, now, 0.3, engine.get()});
    EXPECT_FLOAT_EQ(capture.input_meters[2].left, 0.5f * static_cast<float>(std::exp(-1.0)));
    EXPECT_FLOAT_EQ(capture.output_meters[0][1], 0.75f * static_cast<float>(std::exp(-1.0)));
}

}  // namespace
