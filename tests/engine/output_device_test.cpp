/*
 * Opens outputs on two fake hosts, one for shared devices and one for multi-channel drivers, and
 * checks the stream parameters, the channel map and the text a user would read. Most tests add
 * devices to a host, build settings, open, and then inspect both the result and what the host
 * recorded. The later tests put device lists, rates and channel counts to the same kind of hosts
 * without opening a stream. In the opening tests the hosts are declared before the output, so the
 * output is destroyed first and its stream closes while its host still exists.
 */
#include "engine/output/device.hpp"
#include "output_fixture.hpp"
#include "platform/fake_audio_host.hpp"

#include <gtest/gtest.h>

using namespace ks_engine::output;
using ks_core::settings::AudioBackend;
using ks_core::settings::AudioSettings;
namespace audio = ks_platform::audio;
using ks_engine::output::test::ConstSource;

namespace {
struct Hosts {
    audio::FakeHost shared{"pulse"};
    audio::FakeHost multi{"jack"};
    std::shared_ptr<FaultQueue> faults = std::make_shared<FaultQueue>();
    // One entry for each time an open asks for a renderer, so a test can check the rate and
    // routing that were passed to the factory.
    std::vector<std::pair<std::uint32_t, ks_engine::render::Routing>> built;

    OutputHosts hosts() { return {shared, multi}; }
    std::expected<DeviceOutput, OutputError> open(const AudioSettings& s) {
        return open_device_output(
            hosts(), s,
            [this](std::uint32_t rate, const ks_engine::render::Routing& r) {
                built.emplace_back(rate, r);
                return ConstSource::pairs(0.1f);
            },
            faults);
    }
};

// The offset counts channels from zero: 2 asks for outputs 3-4, and 4 for outputs 5-6.
AudioSettings multi_settings(std::string driver, std::uint16_t offset = 0) {
    AudioSettings s;
    s.backend = AudioBackend::Jack;
    s.asio_driver = std::move(driver);
    s.channel_offset = offset;
    return s;
}
}  // namespace

TEST(OpenDeviceOutput, TwoChannelMultiDeviceWithoutPairs) {
    Hosts h;
    h.multi.add_device("Card", 2, 44100);
    auto out = h.open(multi_settings("jack:Card"));
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(out->channels, 2u);
    // With only two channels there is no pair to tell apart, so the text leaves out the "out 1-2"
    // that the eight-channel test expects.
    EXPECT_EQ(out->description, "JACK · Card · 44.1 kHz");
    ASSERT_EQ(h.multi.opened().size(), 1u);
    EXPECT_EQ(h.multi.opened()[0].params.channels, 2);
    EXPECT_TRUE(h.multi.opened()[0].started);
    EXPECT_FALSE(h.multi.opened()[0].params.realtime);
}

TEST(OpenDeviceOutput, OffsetBeyondTheDeviceFails) {
    Hosts h;
    h.multi.add_device("Card", 2);
    // Offset 2 needs four outputs and the card has two. A multi-channel driver refuses here,
    // whereas a shared device falls back to its first pair.
    auto out = h.open(multi_settings("jack:Card", 2));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "Card has only 2 outputs");
}

TEST(OpenDeviceOutput, EightChannelsWithMonitorAndDeck) {
    Hosts h;
    h.multi.add_device("Card", 8);
    auto s = multi_settings("jack:Card");
    s.monitor_pair = 2;
    // Only the first deck gets a pair of its own, starting at channel 6 (outputs 7-8); -1 leaves a
    // deck without one. The description below names the monitor's pair but not the deck's.
    s.deck_pairs = {6, -1, -1, -1};
    auto out = h.open(s);
    ASSERT_TRUE(out);
    EXPECT_EQ(h.multi.opened()[0].params.channels, 8);
    EXPECT_EQ(out->description, "JACK · Card · 48.0 kHz · out 1-2 · monitor 3-4");
    EXPECT_EQ(h.built.at(0).second, (ks_engine::render::Routing{1, 0, 1, 0, 0, 0}));
    // The callback routes the monitor to channels 3-4 of the started stream.
    std::vector<float> buf(8 * 4);
    ASSERT_TRUE(h.multi.pump(buf.data(), 4));
    // Samples are interleaved, so index 8 starts the second frame. The source's pair k plays 0.1 *
    // (k + 1) on the left: channel index 2 carries pair 1, 0.2, and channel index 6 carries pair
    // 3, 0.4.
    EXPECT_FLOAT_EQ(buf[8 + 2], 0.2f);
    EXPECT_FLOAT_EQ(buf[8 + 6], 0.4f);
}

TEST(OpenDeviceOutput, SharedDeviceWithMonitorItCannotCarry) {
    Hosts h;
    h.shared.add_device("Speakers", 2);
    h.shared.set_default("Speakers");
    AudioSettings s;
    s.monitor_pair = 2;
    auto out = h.open(s);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->description, "PulseAudio · Speakers · 48.0 kHz (not enough outputs for the monitor)");
    // Slot 1 is the monitor's. It stays empty and the open still succeeds, so the master plays and
    // only the description tells of the missing monitor.
    EXPECT_FALSE(out->map.slots[1]);
    EXPECT_TRUE(h.shared.opened()[0].params.realtime);
}

TEST(OpenDeviceOutput, SharedOffsetFourOnStereoFallsBackToTheFirstPair) {
    Hosts h;
    h.shared.add_device("Speakers", 2);
    AudioSettings s;
    s.wasapi_device = "pulse:Speakers";
    s.channel_offset = 4;
    auto out = h.open(s);
    ASSERT_TRUE(out);
    // A slot holds the first channel of its pair, counted from zero, while the text in unfit
    // counts outputs from one.
    EXPECT_EQ(out->map.slots[0], 0u);
    EXPECT_EQ(out->map.unfit, std::vector<std::string>{"the master's outputs 5-6"});
}

TEST(OpenDeviceOutput, BufferWishOutsideTheRangeUsesTheDriversOwn) {
    Hosts h;
    auto& d = h.multi.add_device("Card", 2);
    d.buffer_range = audio::BufferRange{64, 1024};
    auto s = multi_settings("jack:Card");
    s.asio_buffer_frames = 4096;
    ASSERT_TRUE(h.open(s));
    // 4096 lies above the range's 1024, so 0 is passed on, which leaves the size to the driver;
    // 256 lies inside and goes through unchanged.
    EXPECT_EQ(h.multi.opened().back().params.buffer_frames, 0u);
    s.asio_buffer_frames = 256;
    ASSERT_TRUE(h.open(s));
    EXPECT_EQ(h.multi.opened().back().params.buffer_frames, 256u);
}

TEST(OpenDeviceOutput, RateChoice) {
    Hosts h;
    // The device names no rate of its own (0), so the choice rests on the ranges. Without a wish
    // 44100 is taken, although 48000 would also fit the last range.
    auto& d = h.multi.add_device("Card", 2, 0);
    d.rates = {{8000, 22050}, {44100, 44100}, {8000, 96000}};
    auto s = multi_settings("jack:Card");
    ASSERT_TRUE(h.open(s));
    EXPECT_EQ(h.multi.opened().back().params.rate, 44100u);
    s.asio_sample_rate = 96000;
    ASSERT_TRUE(h.open(s));
    // The wish equals the upper end of the last range, so range ends count as supported.
    EXPECT_EQ(h.multi.opened().back().params.rate, 96000u);
    // The reference still points at the host's device, so this change counts for the next open.
    // With neither ranges nor a rate of its own to go by, 48000 is used.
    d.rates = {};
    s.asio_sample_rate.reset();
    ASSERT_TRUE(h.open(s));
    EXPECT_EQ(h.multi.opened().back().params.rate, 48000u);
}

TEST(OpenDeviceOutput, Failures) {
    Hosts h;
    h.multi.add_device("Float64", 2, 48000, audio::SampleFormat::F64);
    h.multi.add_device("Busy", 2);
    EXPECT_EQ(h.open(multi_settings("jack:Float64")).error().display(),
              "unsupported sample format F64");
    AudioSettings none;
    none.backend = AudioBackend::Jack;
    EXPECT_EQ(h.open(none).error().display(), "audio device not found: no ASIO driver selected");
    EXPECT_EQ(h.open(multi_settings("jack:Gone")).error().display(),
              "audio device not found: jack:Gone");
    EXPECT_EQ(h.open(AudioSettings{}).error().display(),
              "audio device not found: system default output");
    // This one failure is used up by the next open, so the open after it gets as far as starting
    // the stream. A busy device gets a sentence with its name, while the start error's own text is
    // passed on as it is.
    h.multi.fail_next_opens({{audio::ErrorKind::DeviceBusy, "Device or resource busy"}});
    EXPECT_EQ(h.open(multi_settings("jack:Busy")).error().display(),
              "Busy is in use by another app");
    h.multi.fail_next_start({audio::ErrorKind::Other, "start failed"});
    EXPECT_EQ(h.open(multi_settings("jack:Busy")).error().display(), "start failed");
    EXPECT_EQ(h.multi.live_streams(), 0u);  // a stream that did not start is dropped
}

TEST(OpenDeviceOutput, StreamErrorsReachTheFaultQueue) {
    Hosts h;
    h.multi.add_device("Card", 2);
    auto out = h.open(multi_settings("jack:Card"));
    ASSERT_TRUE(out);
    h.multi.raise(audio::ErrorKind::BufferXrun);
    // An xrun leaves the stream usable and must not queue a fault; losing the device must.
    EXPECT_FALSE(h.faults->pop());
    h.multi.remove_device("Card");
    EXPECT_EQ(h.faults->pop(), OutputFault::Lost);
}

TEST(DriverDetails, StandardRatesFromTheRanges) {
    struct Case {
        std::vector<audio::RateRange> ranges;
        std::vector<std::uint32_t> rates;
    };
    // Overlapping ranges give each rate once, in ascending order even when the ranges are not.
    // 32000 is not among the rates offered, and a range up to 384000 still ends the list at
    // 192000.
    const std::vector<Case> cases{
        {{{44100, 48000}, {44100, 96000}}, {44100, 48000, 88200, 96000}},
        {{{32000, 32000}}, {}},
        {{{8000, 384000}}, {44100, 48000, 88200, 96000, 176400, 192000}},
        {{{96000, 96000}, {44100, 44100}}, {44100, 96000}},
    };
    for (const auto& c : cases) {
        Hosts h;
        auto& d = h.multi.add_device("Card", 6);
        d.rates = c.ranges;
        d.buffer_range = audio::BufferRange{32, 2048};
        auto details = asio_driver_details(h.hosts(), "jack:Card");
        ASSERT_TRUE(details);
        EXPECT_EQ(details->sample_rates, c.rates);
        EXPECT_EQ(details->outputs, 6);
        EXPECT_EQ(details->buffer_min, 32u);
        EXPECT_EQ(details->buffer_max, 2048u);
    }
    Hosts h;
    EXPECT_FALSE(asio_driver_details(h.hosts(), "jack:None"));
    EXPECT_FALSE(asio_input_channels(h.hosts(), "jack:None"));
}

TEST(DeviceLists, OutputsInputsAndChannelCounts) {
    Hosts h;
    h.shared.add_device("Speakers", 2);
    auto& mic = h.shared.add_device("Mic", 0);
    mic.inputs = 1;
    auto& odd = h.shared.add_device("Odd", 0);
    odd.inputs = 4;
    // The count of 4 cannot be read from this device, so the input list below shows 2 instead of
    // dropping it.
    odd.config_readable = false;
    h.multi.add_device("Card", 8).inputs = 6;
    h.shared.set_default("Speakers");

    EXPECT_EQ(list_output_devices(h.hosts(), false),
              (std::vector<OutputDeviceInfo>{{"pulse:Speakers", "Speakers"}}));
    // Ids from the multi-channel host carry an extra "asio:" in front, which output_channels
    // accepts below; asio_input_channels takes the id without it.
    EXPECT_EQ(list_output_devices(h.hosts(), true),
              (std::vector<OutputDeviceInfo>{{"asio:jack:Card", "Card"}}));
    EXPECT_EQ(list_input_devices(h.hosts()),
              (std::vector<InputDeviceInfo>{{"pulse:Mic", "Mic", 1}, {"pulse:Odd", "Odd", 2}}));
    EXPECT_EQ(output_channels(h.hosts(), std::nullopt), 2);
    EXPECT_EQ(output_channels(h.hosts(), std::string("asio:jack:Card")), 8);
    EXPECT_FALSE(output_channels(h.hosts(), std::string("not an id")));
    EXPECT_EQ(asio_input_channels(h.hosts(), "jack:Card"), 6);

    // A host that cannot list its devices gives an empty list, not an error.
    h.multi.fail_listing(audio::HostError{audio::ErrorKind::HostNotAvailable, "no server"});
    EXPECT_TRUE(list_output_devices(h.hosts(), true).empty());
}

TEST(DeviceLists, BoundedQueriesAnswerLikeTheDirectOnes) {
    auto shared = std::make_shared<audio::FakeHost>("pulse");
    auto multi = std::make_shared<audio::FakeHost>("jack");
    shared->add_device("Speakers", 2).inputs = 2;
    shared->set_default("Speakers");
    multi->add_device("Card", 8);
    // Thirty seconds is far more than a fake host needs, so the bound should not decide the
    // result.
    EXPECT_EQ(list_output_devices_bounded(shared, multi, true, std::chrono::seconds(30)),
              (std::vector<OutputDeviceInfo>{{"asio:jack:Card", "Card"}}));
    EXPECT_EQ(list_input_devices_bounded(shared, multi, std::chrono::seconds(30)),
              (std::vector<InputDeviceInfo>{{"pulse:Speakers", "Speakers", 2}}));
    // The direct query's answer is already optional, and the bounded call wraps it in a second
    // optional.
    EXPECT_EQ(output_channels_bounded(shared, multi, std::nullopt, std::chrono::seconds(30)),
              std::optional<std::optional<std::uint16_t>>(2));
}
