/*
 * Checks the recording path from raw device buffers to one stereo ring per strip. A list of routes
 * goes through capture_rings, which makes the rings and hands out their two ends: the producer
 * ends stay with the routes inside the capture callback, the consumer ends go to whoever reads the
 * strip. The callback converts interleaved device samples and writes them as whole runs, while a
 * shared InputsStatus carries the lost flags and block sizes per strip. The later tests run the
 * same path on fake hosts, first through open_devices and open_device_inputs, then through the
 * output opener, which opens the inputs beside an output and reports the result.
 */
#include "engine/inputs/capture.hpp"
#include "engine/output/device.hpp"
#include "output_fixture.hpp"
#include "platform/fake_audio_host.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <thread>

using namespace ks_engine::inputs;
using ks_engine::DeviceInputs;
using ks_engine::SampleRing;
namespace audio = ks_platform::audio;

namespace {

// Reads pairs until the ring refuses one, so the ring ends up without a full pair and the result
// is interleaved left, right. Only for rings whose producer is quiet, as a running one could keep
// the loop going.
std::vector<float> drain(SampleConsumer& ring) {
    std::vector<float> out;
    float l = 0, r = 0;
    while (ring.pop_pair(l, r)) {
        out.push_back(l);
        out.push_back(r);
    }
    return out;
}

// Builds by hand the state the callback works on, so a test can call the callback without opening
// a stream. The producer ends stay in the state, the consumer ends come back through rings,
// replacing what was there.
std::shared_ptr<CaptureState> state_for(std::vector<InputRoute> routes, std::uint16_t channels,
                                        std::uint32_t rate, std::vector<CaptureRing>& rings,
                                        std::shared_ptr<InputsStatus> status) {
    // Must run before the move of status below: it dereferences the pointer, and clears the lost
    // flags of the routes' strips on the way.
    auto made = capture_rings(routes, channels, rate, *status);
    rings = std::move(made.rings);
    auto state = std::make_shared<CaptureState>();
    state->routes = std::move(made.routes);
    state->status = std::move(status);
    state->channels = channels;
    return state;
}

}  // namespace

// ---- sample ring runs ----

TEST(SampleRingRuns, RunsWrapAroundTheEndAndKeepOrder) {
    // Six written and six skipped leave the ring empty but with both ends at slot 6 of 8, so the
    // next run has to be split.
    auto [producer, consumer] = SampleRing::create(8);
    const float first[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(producer.write_run(first, 6));
    consumer.skip(6);
    // Tail at slot 6: this run lies in slots 6, 7, 0, 1, 2.
    const float second[6] = {10, 11, 12, 13, 14, 15};
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    // The filler is called once per contiguous stretch of slots, with the offset of that stretch
    // within the run. It must read its source from that offset, or the second stretch would repeat
    // the start of the run.
    ASSERT_TRUE(producer.write_run_with(6, [&](float* out, std::uint64_t at, std::uint64_t n) {
        calls.emplace_back(at, n);
        std::memcpy(out, second + at, n * sizeof(float));
    }));
    // Two slots remain before the end, so the first call gets offset 0 and two samples, the second
    // offset 2 and the other four.
    EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 2}, {2, 4}}));
    EXPECT_EQ(drain(consumer), (std::vector<float>{10, 11, 12, 13, 14, 15}));
    // Positions run modulo twice the capacity: many laps keep the order.
    for (int lap = 0; lap < 20; ++lap) {
        // Each lap moves both ends by 4 slots, so 20 laps cover 80 samples, five times around the
        // 16 positions of a ring of 8. The values differ from lap to lap, so leftovers of an
        // earlier lap would show.
        const float run[4] = {float(lap), float(lap) + 0.5f, -float(lap), 7};
        ASSERT_TRUE(producer.write_run(run, 4));
        EXPECT_EQ(drain(consumer), (std::vector<float>(run, run + 4)));
    }
}

// Writing is all or nothing because a run cut short could leave half a stereo frame, and the left
// and right samples would be swapped from there on.
TEST(SampleRingRuns, ARunIsWrittenWholeOrNotAtAll) {
    auto [producer, consumer] = SampleRing::create(8);
    const float six[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(producer.write_run(six, 6));
    bool filled = false;
    // Six of the 8 slots are taken, so a run of 4 finds only 2 free. The refusal comes before the
    // filler is called, and what already waits stays untouched.
    EXPECT_FALSE(
        producer.write_run_with(4, [&](float*, std::uint64_t, std::uint64_t) { filled = true; }));
    EXPECT_FALSE(filled);
    EXPECT_EQ(consumer.available(), 6u);
    // The consumer frees room: the producer sees it on its next try.
    float l = 0, r = 0;
    // One pair read brings the free slots from 2 to exactly 4. The next run then fills the ring to
    // its last slot, which shows that all 8 are usable and that a full ring is not mistaken for an
    // empty one.
    ASSERT_TRUE(consumer.pop_pair(l, r));
    EXPECT_EQ(l, 1);
    EXPECT_EQ(r, 2);
    const float four[4] = {7, 8, 9, 10};
    EXPECT_TRUE(producer.write_run(four, 4));
    EXPECT_EQ(drain(consumer), (std::vector<float>{3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(SampleRingRuns, SkipDropsAtMostWhatWaits) {
    auto [producer, consumer] = SampleRing::create(8);
    const float run[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(producer.write_run(run, 6));
    consumer.skip(2);
    EXPECT_EQ(consumer.available(), 4u);
    EXPECT_EQ(producer.free_slots(), 4u);
    // Only 4 samples wait, so a skip of 100 drops those 4 and stops. If the read end ran past the
    // write end, the run written below would come out wrong or not at all.
    consumer.skip(100);
    EXPECT_EQ(consumer.available(), 0u);
    float l = 0, r = 0;
    EXPECT_FALSE(consumer.pop_pair(l, r));
    ASSERT_TRUE(producer.write_run(run, 2));
    EXPECT_EQ(drain(consumer), (std::vector<float>{1, 2}));
}

// Two threads: runs of odd sizes written whole, read back a stereo frame at
// a time and in skipped stretches, every sample in order; a small ring hits
// full, empty and the wrap often.
TEST(SampleRingRuns, RunsCrossThreadsInOrder) {
    // An even count, and the run sizes are even as well, so the reader can take the stream in
    // pairs and ends exactly on N.
    constexpr std::uint64_t N = 400'000;  // samples
    // The capacity is no power of two and holds about two of the longest runs, so wraps fall at
    // changing places within a run.
    auto [tx, rx] = SampleRing::create(50);
    std::thread producer([&tx] {
        std::uint64_t next = 0;
        std::uint64_t size = 2;
        while (next < N) {
            // The last run is cut to what is left, so the total comes to exactly N and the
            // reader's loop can end.
            const std::uint64_t n = std::min<std::uint64_t>(size, N - next);
            const bool written = tx.write_run_with(n, [&](float* out, std::uint64_t at,
                                                          std::uint64_t count) {
                // Each sample is its own index modulo 65536. Floats hold whole numbers of that
                // size exactly, so the reader can compare with == and needs no tolerance.
                for (std::uint64_t i = 0; i < count; ++i)
                    out[i] = static_cast<float>((next + at + i) % 65536);
            });
            // The count moves on only after a successful write. A refused run is tried again with
            // the same size and the same values, so a full ring costs time but no samples.
            if (written) {
                next += n;
                // Runs through 2, 4, and so on up to 24, then back to 2, since 24 % 24 + 2 = 2.
                size = size % 24 + 2;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::uint64_t expected = 0;
    bool ordered = true;
    while (expected < N) {
        // Skips at most once per thousand: afterwards the remainder is 10, not 0. The check for 10
        // waiting samples is needed because skip drops fewer when fewer wait, and expected would
        // then run ahead of the ring. With too few waiting, the pair is read as usual.
        if (expected % 1000 == 0 && rx.available() >= 10) {
            rx.skip(10);
            expected += 10;
            continue;
        }
        float l = 0, r = 0;
        if (rx.pop_pair(l, r)) {
            // Mismatches are gathered in one flag and checked after the join, so a single slip
            // does not produce thousands of messages.
            ordered = ordered && l == static_cast<float>(expected % 65536) &&
                      r == static_cast<float>((expected + 1) % 65536);
            expected += 2;
        } else {
            std::this_thread::yield();
        }
    }
    // The producer thread holds a reference to tx, so it has to end before the ring's ends leave
    // scope.
    producer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(rx.available(), 0u);
}

// ---- capture rings ----

TEST(CaptureRings, ChannelSelection) {
    struct Case {
        InputRoute route;
        std::uint16_t channels;
        unsigned left, right;
    };
    // The numbers of a route are strip, first channel and stereo. A first channel the device lacks
    // falls back to 0. The right side takes the next channel only if the route is stereo and that
    // channel exists, otherwise it repeats the left.
    const std::vector<Case> cases{
        {{0, 5, 0}, 2, 0, 0},    // a mono route beyond the device: channel 0 both sides
        {{0, 1, 1}, 2, 1, 1},    // stereo on the last channel: that channel both sides
        {{0, 0, 1}, 2, 0, 1},    // an ordinary stereo pair
        {{0, 5, 1}, 2, 0, 1},    // stereo beyond the device: from channel 0
        {{0, 3, 0}, 8, 3, 3},    // mono in range
        {{0, 6, 1}, 8, 6, 7},    // stereo in range
        {{0, 0, 1}, 1, 0, 0},    // stereo on a mono device
        {{0, 30, 0}, 16, 0, 0},  // beyond a 16-input interface
    };
    for (const auto& c : cases) {
        auto status = InputsStatus::create();
        auto made = capture_rings(std::vector{c.route}, c.channels, 48000, *status);
        ASSERT_EQ(made.routes.size(), 1u);
        EXPECT_EQ(made.routes[0].left, c.left) << c.route.channel << " of " << c.channels;
        EXPECT_EQ(made.routes[0].right, c.right) << c.route.channel << " of " << c.channels;
    }
}

TEST(CaptureRings, OneSecondOfStereoPerRouteInRouteOrder) {
    auto status = InputsStatus::create();
    // Set beforehand to see which flags capture_rings clears: those of strips 2 and 6, which have
    // a route, but not that of strip 7.
    status->strips[2].lost = 1;
    status->strips[6].lost = 1;
    status->strips[7].lost = 1;
    const std::vector<InputRoute> routes{{2, 0, 1}, {0, 1, 0}, {6, 0, 0}};
    auto made = capture_rings(routes, 2, 48000, *status);
    ASSERT_EQ(made.rings.size(), 3u);
    // Capacity counts samples, not frames: 48000 frames of two samples make 96000. The mono route
    // gets the same size, since its one channel is written to both sides.
    EXPECT_EQ(made.rings[0].ring.capacity(), 96000u);
    EXPECT_EQ(made.routes[2].ring.capacity(), 96000u);
    // Rings and routes keep the order of the request, not of the strip numbers, so the same index
    // in both lists belongs to the same strip.
    EXPECT_EQ(made.rings[0].strip, 2u);
    EXPECT_EQ(made.rings[1].strip, 0u);
    EXPECT_EQ(made.rings[2].strip, 6u);
    EXPECT_EQ(made.routes[1].strip, 0u);
    EXPECT_EQ(status->strips[2].lost, 0);
    EXPECT_EQ(status->strips[6].lost, 0);
    EXPECT_EQ(status->strips[7].lost, 1);  // not a strip of these routes
    EXPECT_EQ(capture_rings(routes, 2, 44100, *status).rings[0].ring.capacity(), 88200u);
}

TEST(CaptureRings, DeviceInputChannels) {
    const std::vector<InputRoute> two{{0, 0, 1}, {1, 3, 0}};
    // The stereo route from channel 0 needs 2 channels and the mono route on channel 3 needs 4, so
    // 4 of the 16 are opened. A route beyond the device raises the need to the full count, and no
    // routes at all still give 1.
    EXPECT_EQ(device_input_channels(16, two), 4);
    EXPECT_EQ(device_input_channels(16, std::vector<InputRoute>{{0, 30, 0}}), 16);
    EXPECT_EQ(device_input_channels(16, std::vector<InputRoute>{{0, 14, 1}}), 16);
    EXPECT_EQ(device_input_channels(16, std::vector<InputRoute>{{0, 0, 0}}), 1);
    EXPECT_EQ(device_input_channels(16, {}), 1);
    // The highest 16-bit channel number, in stereo, needs 65537 channels, which would wrap to 1 in
    // 16 bits. The sum has to be made in a wider type and then held to the device's 2.
    EXPECT_EQ(device_input_channels(2, std::vector<InputRoute>{{0, 65535, 1}}), 2);
}

// ---- capture callback ----

TEST(CaptureCallback, ConvertsEachFormat) {
    // Three device channels; route 0 takes channel 2 on both sides, route 1
    // the stereo pair 0-1. Frame 0: -1, 0.5, 0.25; frame 1: 0, -0.5, 1 - step.
    struct Case {
        audio::SampleFormat format;
        std::vector<std::int32_t> ints;  // I16, I24, I32
        float step;                      // the format's smallest step
    };
    const std::vector<Case> cases{
        {audio::SampleFormat::I16, {-32768, 16384, 8192, 0, -16384, 32767}, 1.0f / 32768},
        {audio::SampleFormat::I24,
         {-8388608, 4194304, 2097152, 0, -4194304, 8388607},
         1.0f / 8388608},
        {audio::SampleFormat::I32, {INT_MIN, 1073741824, 536870912, 0, -1073741824, INT_MAX}, 0.0f},
        {audio::SampleFormat::F32, {}, 0.0f},
    };
    for (const auto& c : cases) {
        auto status = InputsStatus::create();
        std::vector<CaptureRing> rings;
        // At 1000 Hz each ring holds 2000 samples, plenty for the two frames sent here.
        auto state = state_for({{0, 2, 0}, {1, 0, 1}}, 3, 1000, rings, status);
        auto fn = capture_callback(c.format, state);
        ASSERT_TRUE(fn) << audio::format_name(c.format);
        // Only the I16 case reads this copy. For the wider formats the values do not fit in 16
        // bits, but there the callback gets the original words.
        std::vector<std::int16_t> i16(c.ints.begin(), c.ints.end());
        const std::vector<float> f32{-1, 0.5f, 0.25f, 0, -0.5f, 0.75f};
        // The callback takes an untyped pointer and relies on the format it was made for. 24-bit
        // samples travel in 32-bit words, so I24 and I32 both pass the int vector.
        const void* buffer =
            c.format == audio::SampleFormat::I16   ? static_cast<const void*>(i16.data())
            : c.format == audio::SampleFormat::F32 ? static_cast<const void*>(f32.data())
                                                   : static_cast<const void*>(c.ints.data());
        (*fn)(buffer, 2);
        // The largest positive integer lies one step below 1: 32767 / 32768 is 1 - step. For I32
        // the step is given as 0, because a float cannot tell INT_MAX / 2^31 from 1.
        const float last = c.format == audio::SampleFormat::F32 ? 0.75f : 1.0f - c.step;
        const auto mono = drain(rings[0].ring);
        const auto pair = drain(rings[1].ring);
        // Two frames give 4 samples on either route: the mono route doubles channel 2, the stereo
        // route takes channels 0 and 1 and leaves 2 out.
        ASSERT_EQ(mono.size(), 4u);
        ASSERT_EQ(pair.size(), 4u);
        const char* name = audio::format_name(c.format).data();
        EXPECT_FLOAT_EQ(mono[0], 0.25f) << name;
        EXPECT_FLOAT_EQ(mono[1], mono[0]) << name;
        EXPECT_FLOAT_EQ(mono[2], last) << name;
        EXPECT_FLOAT_EQ(mono[3], last) << name;
        EXPECT_FLOAT_EQ(pair[0], -1.0f) << name;
        EXPECT_FLOAT_EQ(pair[1], 0.5f) << name;
        EXPECT_FLOAT_EQ(pair[2], 0.0f) << name;
        EXPECT_FLOAT_EQ(pair[3], -0.5f) << name;
    }
    // F64 has no conversion, so no callback comes back and the caller has to refuse the device.
    auto status = InputsStatus::create();
    std::vector<CaptureRing> rings;
    EXPECT_FALSE(
        capture_callback(audio::SampleFormat::F64, state_for({{0, 0, 0}}, 1, 1000, rings, status)));
}

TEST(CaptureCallback, TwentyFourBitWordsWithoutSignExtension) {
    auto status = InputsStatus::create();
    std::vector<CaptureRing> rings;
    auto fn =
        capture_callback(audio::SampleFormat::I24, state_for({{0, 0, 0}}, 1, 1000, rings, status));
    ASSERT_TRUE(fn);
    // The top byte is zero although bit 23, the sign bit of a 24-bit sample, is set in the first
    // word. Read as a plain 32-bit number it is 12582912, or 1.5 after scaling. Taking the sign
    // from bit 23 gives 12582912 - 16777216 = -4194304, which is -0.5.
    const std::int32_t words[2] = {0x00C00000, 0x00400000};  // -0.5 and 0.5 in 24 bits
    (*fn)(words, 2);
    EXPECT_EQ(drain(rings[0].ring), (std::vector<float>{-0.5f, -0.5f, 0.5f, 0.5f}));
}

TEST(CaptureCallback, BlockFramesFollowEveryBuffer) {
    auto status = InputsStatus::create();
    std::vector<CaptureRing> rings;
    auto fn = capture_callback(audio::SampleFormat::F32,
                               state_for({{1, 0, 1}, {3, 1, 0}}, 2, 48000, rings, status));
    ASSERT_TRUE(fn);
    std::vector<float> buffer(2 * 480, 0.1f);
    (*fn)(buffer.data(), 480);
    // Holds the size of the latest buffer in device frames, not samples, and for each strip with a
    // route. Strip 0 has none here and stays at 0.
    EXPECT_EQ(status->strips[1].block_frames, 480u);
    EXPECT_EQ(status->strips[3].block_frames, 480u);
    EXPECT_EQ(status->strips[0].block_frames, 0u);
    (*fn)(buffer.data(), 256);
    EXPECT_EQ(status->strips[1].block_frames, 256u);
    EXPECT_EQ(status->strips[3].block_frames, 256u);
    EXPECT_EQ(rings[0].ring.available(), 2u * (480 + 256));
}

TEST(CaptureCallback, AFullRingLosesTheWholeBufferForThatStripOnly) {
    auto status = InputsStatus::create();
    std::vector<CaptureRing> rings;
    // 100 Hz: rings of 200 samples, 100 stereo frames.
    auto fn = capture_callback(audio::SampleFormat::F32,
                               state_for({{0, 0, 1}, {1, 0, 1}}, 2, 100, rings, status));
    ASSERT_TRUE(fn);
    // 60 stereo frames are 120 samples. A second buffer would need 240 of the 200 slots, so it
    // fits only where the first one has been read.
    std::vector<float> buffer(2 * 60);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(i);
    (*fn)(buffer.data(), 60);
    rings[0].ring.skip(120);  // strip 0 is read, strip 1 is not
    (*fn)(buffer.data(), 60);
    EXPECT_EQ(rings[0].ring.available(), 120u);
    EXPECT_EQ(rings[1].ring.available(), 120u);  // the second buffer did not fit at all
    // A buffer dropped for lack of room is not counted as an underrun.
    EXPECT_EQ(status->strips[1].underruns, 0u);
    EXPECT_EQ(drain(rings[1].ring), buffer);  // what is there is the first buffer, whole
}

// ---- error callback ----

TEST(CaptureErrors, OnlyALostDeviceMarksTheStreamsStrips) {
    using K = audio::ErrorKind;
    // The flag tells whether the error counts as the loss of the device. The first four kinds do,
    // while an xrun or a refused realtime priority leaves the strips as they are.
    const std::vector<std::pair<K, bool>> kinds{
        {K::DeviceBusy, true},
        {K::RouteChanged, true},
        {K::DeviceNotAvailable, true},
        {K::ConfigInvalidated, true},
        {K::HostNotAvailable, false},
        {K::InvalidArgument, false},
        {K::PermissionDenied, false},
        {K::RealtimeRefused, false},
        {K::ResourceLimit, false},
        {K::ConfigNotSupported, false},
        {K::OperationNotSupported, false},
        {K::BufferXrun, false},
        {K::Unclassified, false},
        {K::Other, false},
    };
    for (const auto& [kind, lost] : kinds) {
        // A fresh status for each kind, since a flag set by an earlier kind would otherwise stay
        // set and hide a wrong result.
        auto status = InputsStatus::create();
        auto on_error = capture_error_callback({0, 5}, status);
        on_error(kind);
        for (unsigned s = 0; s < STRIPS; ++s)
            EXPECT_EQ(status->strips[s].lost, (lost && (s == 0 || s == 5)) ? 1 : 0)
                << static_cast<int>(kind) << " strip " << s;
    }
}

// ---- open_devices ----

namespace {
// One fake host and one status shared by the opens of a test, so the streams of several devices
// mark their strips in the same place. Device ids are the host's name, a colon and the device's
// name.
struct InputHost {
    audio::FakeHost host{"pulse"};
    std::shared_ptr<InputsStatus> status = InputsStatus::create();
    std::expected<OpenedInputs, std::string> open(std::optional<std::string> id,
                                                  std::vector<InputRoute> routes) {
        return open_devices(host, id, routes, status);
    }
};
}  // namespace

TEST(OpenDevices, OpensAndRunsAtTheDevicesOwnConfiguration) {
    InputHost h;
    h.host.add_input_device("Mic", 2, 44100, audio::SampleFormat::I16);
    h.host.add_input_device("Line", 4, 48000);
    h.host.set_default_input("Line");
    auto opened = h.open(std::string("pulse:Mic"), {{0, 0, 0}, {1, 0, 1}});
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->name, "Mic");
    EXPECT_EQ(opened->sample_rate, 44100u);
    EXPECT_EQ(opened->channels, 2);
    ASSERT_EQ(opened->rings.size(), 2u);
    EXPECT_EQ(opened->rings[1].strip, 1u);
    EXPECT_EQ(opened->rings[0].ring.capacity(), 88200u);
    const auto& params = h.host.opened().back().params;
    EXPECT_TRUE(h.host.opened().back().input);
    EXPECT_TRUE(h.host.opened().back().started);
    EXPECT_EQ(params.channels, 2);
    EXPECT_EQ(params.rate, 44100u);
    EXPECT_EQ(params.buffer_frames, 0u);
    EXPECT_EQ(params.format, audio::SampleFormat::I16);

    // Two interleaved frames: (16384, -16384) and (0, 8192), which become (0.5, -0.5) and (0,
    // 0.25) after dividing by 32768. The mono route repeats the first number of each frame.
    const std::int16_t frames[4] = {16384, -16384, 0, 8192};
    ASSERT_TRUE(h.host.pump_input(frames, 2));
    EXPECT_EQ(drain(opened->rings[0].ring), (std::vector<float>{0.5f, 0.5f, 0, 0}));
    EXPECT_EQ(drain(opened->rings[1].ring), (std::vector<float>{0.5f, -0.5f, 0, 0.25f}));

    // Without an id the system's default input is used. The device's 4 channels are opened, and
    // its name comes back so the caller can show what was chosen.
    auto by_default = h.open(std::nullopt, {{2, 3, 0}});
    ASSERT_TRUE(by_default) << by_default.error();
    EXPECT_EQ(by_default->name, "Line");
    EXPECT_EQ(by_default->channels, 4);

    // The opened stream belongs to the caller, and dropping it is what closes the recording.
    opened->stream.reset();
    by_default->stream.reset();
    EXPECT_EQ(h.host.live_streams(), 0u);
}

TEST(OpenDevices, Failures) {
    InputHost h;
    h.host.add_input_device("Mic", 2);
    h.host.add_input_device("Packed", 2, 48000, audio::SampleFormat::I24);
    h.host.add_input_device("Double", 2, 48000, audio::SampleFormat::F64);
    h.host.add_device("Speakers", 2);
    const std::vector<InputRoute> routes{{0, 0, 1}};
    // An unknown device and a text that is no id at all give the same message, so a stale or
    // damaged setting reads the same to the user.
    EXPECT_EQ(h.open(std::string("pulse:Gone"), routes).error(),
              "the recording device isn't there any more");
    EXPECT_EQ(h.open(std::string("not an id"), routes).error(),
              "the recording device isn't there any more");
    EXPECT_EQ(h.open(std::nullopt, routes).error(), "The system has no default recording device");
    h.host.set_default_input("Speakers");  // cannot record: no default input
    EXPECT_EQ(h.open(std::nullopt, routes).error(), "The system has no default recording device");
    EXPECT_EQ(h.open(std::string("pulse:Speakers"), routes).error(), "Speakers cannot record");
    // The error is the bare name of the format. I24 is refused on this path, although
    // open_device_inputs below opens a card that delivers it.
    EXPECT_EQ(h.open(std::string("pulse:Packed"), routes).error(), "I24");
    EXPECT_EQ(h.open(std::string("pulse:Double"), routes).error(), "F64");

    h.host.fail_next_input_open({audio::ErrorKind::DeviceBusy, "device busy"});
    EXPECT_EQ(h.open(std::string("pulse:Mic"), routes).error(), "device busy");
    // The start fails after the stream was opened, so the opener has to let go of a stream that
    // already exists. The live stream count below checks that.
    h.host.fail_next_input_start({audio::ErrorKind::Other, "start refused"});
    EXPECT_EQ(h.open(std::string("pulse:Mic"), routes).error(), "start refused");
    EXPECT_EQ(h.host.live_streams(), 0u);  // nothing is left running or held

    auto& odd = h.host.add_input_device("Odd", 2);
    odd.config_readable = false;
    EXPECT_EQ(h.open(std::string("pulse:Odd"), routes).error(),
              "Odd reports no input configuration");
}

TEST(OpenDevices, UnreadableNameIsRecordingDevice) {
    InputHost h;
    h.host.add_input_device("", 2);
    // With an empty name the id is just the host's prefix. The device still opens, and a fixed
    // text stands in for the name.
    auto opened = h.open(std::string("pulse:"), {{0, 0, 0}});
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->name, "recording device");
}

TEST(OpenDevices, AGoneDeviceMarksExactlyItsStrips) {
    InputHost h;
    h.host.add_input_device("Mic", 1);
    h.host.add_input_device("Line", 2);
    auto mic = h.open(std::string("pulse:Mic"), {{0, 0, 0}, {2, 0, 0}});
    auto line = h.open(std::string("pulse:Line"), {{1, 0, 1}});
    ASSERT_TRUE(mic && line);
    // An xrun reaches the error callback as well but leaves the device usable, so no strip is
    // marked. Only the removal below marks the two strips fed by Mic, while strip 1 hangs on the
    // other stream.
    h.host.raise(audio::ErrorKind::BufferXrun, "Mic");
    for (unsigned s = 0; s < STRIPS; ++s) EXPECT_EQ(h.status->strips[s].lost, 0) << s;
    h.host.remove_device("Mic");
    EXPECT_EQ(h.status->strips[0].lost, 1);
    EXPECT_EQ(h.status->strips[2].lost, 1);
    EXPECT_EQ(h.status->strips[1].lost, 0);
    EXPECT_EQ(h.status->strips[3].lost, 0);
}

// The order matters: if the flag were cleared after the start, a device lost right at the start
// would have its mark wiped and the strip would seem to be recording.
TEST(OpenDevices, OpeningAgainClearsLostBeforeTheStreamStarts) {
    InputHost h;
    h.host.add_input_device("Mic", 2);
    h.status->strips[0].lost = 1;
    h.status->strips[3].lost = 1;
    // The start fails, yet the flag was already cleared when the rings were made.
    h.host.fail_next_input_start({audio::ErrorKind::Other, "start refused"});
    EXPECT_FALSE(h.open(std::string("pulse:Mic"), {{0, 0, 0}}));
    EXPECT_EQ(h.status->strips[0].lost, 0);
    EXPECT_EQ(h.status->strips[3].lost, 1);
    h.status->strips[0].lost = 1;
    EXPECT_TRUE(h.open(std::string("pulse:Mic"), {{0, 0, 0}}));
    EXPECT_EQ(h.status->strips[0].lost, 0);
}

// ---- open_device_inputs ----

TEST(OpenDeviceInputs, BuildsWithoutStartingAtTheGivenRateAndBuffer) {
    audio::FakeHost host("jack");
    // The output side is set to 44100 Hz and I32, unlike the values expected below, so the test
    // shows that the rate comes from the argument and the sample format from the input side.
    auto& card = host.add_device("Card", 8, 44100, audio::SampleFormat::I32);
    card.inputs = 16;
    card.input_format = audio::SampleFormat::I24;
    auto status = InputsStatus::create();
    // The report function may be null here, as open_device_inputs returns its result directly.
    DeviceInputs inputs{nullptr, {{0, 0, 1}, {1, 3, 0}}, status};
    auto opened = open_device_inputs(host, card, 96000, 128, inputs);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_EQ(host.opened().size(), 1u);
    EXPECT_FALSE(host.opened()[0].started);
    EXPECT_EQ(host.opened()[0].params.channels, 4);
    EXPECT_EQ(host.opened()[0].params.rate, 96000u);
    EXPECT_EQ(host.opened()[0].params.buffer_frames, 128u);
    EXPECT_EQ(host.opened()[0].params.format, audio::SampleFormat::I24);
    ASSERT_EQ(opened->rings.size(), 2u);
    EXPECT_EQ(opened->rings[0].ring.capacity(), 192000u);

    // A single route beyond the interface opens all 16 and records channel 0.
    DeviceInputs far{nullptr, {{4, 30, 0}}, status};
    auto wide = open_device_inputs(host, card, 48000, 0, far);
    ASSERT_TRUE(wide) << wide.error();
    EXPECT_EQ(host.opened().back().params.channels, 16);
    // The stream is built stopped, so the caller has to start it before buffers arrive.
    ASSERT_TRUE(wide->stream->start());
    std::vector<std::int32_t> frame(16, 0);
    frame[0] = 4194304;  // 0.5
    // A different value on the last channel shows that the route fell back to channel 0 and was
    // not merely held to channel 15.
    frame[15] = -4194304;
    ASSERT_TRUE(host.pump_input(frame.data(), 1));
    EXPECT_EQ(drain(wide->rings[0].ring), (std::vector<float>{0.5f, 0.5f}));
}

// One device for each way to fail: no inputs at all, inputs without a format, a format that cannot
// be converted, and a refusal by the host. Apart from the last, the error is made from the
// device's name or format.
TEST(OpenDeviceInputs, Failures) {
    audio::FakeHost host("jack");
    auto status = InputsStatus::create();
    DeviceInputs inputs{nullptr, {{0, 0, 1}}, status};
    auto& out_only = host.add_device("OutOnly", 8);
    EXPECT_EQ(open_device_inputs(host, out_only, 48000, 0, inputs).error(),
              "OutOnly cannot record");
    auto& no_format = host.add_device("NoFormat", 8);
    no_format.inputs = 8;
    no_format.input_format.reset();
    EXPECT_EQ(open_device_inputs(host, no_format, 48000, 0, inputs).error(),
              "NoFormat reports no input configuration");
    auto& wide = host.add_device("Wide", 8);
    wide.inputs = 8;
    wide.input_format = audio::SampleFormat::F64;
    EXPECT_EQ(open_device_inputs(host, wide, 48000, 0, inputs).error(), "F64");
    auto& card = host.add_device("Card", 8);
    card.inputs = 8;
    host.fail_next_input_open({audio::ErrorKind::DeviceBusy, "busy now"});
    EXPECT_EQ(open_device_inputs(host, card, 48000, 0, inputs).error(), "busy now");
    EXPECT_EQ(host.live_streams(), 0u);
}

// ---- the output opener and the device's inputs ----

namespace {

using namespace ks_engine::output;
using ks_core::settings::AudioBackend;
using ks_core::settings::AudioSettings;

// An output opener with two hosts, where inputs gathers its reports in this object. The report
// function holds this, so the object must stay where it was made, and status has to come before
// inputs, whose initialiser copies it.
struct OutputWithInputs {
    audio::FakeHost shared{"pulse"};
    audio::FakeHost multi{"jack"};
    std::shared_ptr<FaultQueue> faults = std::make_shared<FaultQueue>();
    std::shared_ptr<InputsStatus> status = InputsStatus::create();
    std::vector<DeviceInputsReport> reports;
    DeviceInputs inputs{[this](DeviceInputsReport r) { reports.push_back(std::move(r)); },
                        {{0, 0, 1}, {1, 2, 0}},
                        status};

    OutputWithInputs() {
        auto& card = multi.add_device("Card", 4, 44100);
        card.inputs = 4;
        card.buffer_range = audio::BufferRange{32, 1024};
        // The shared device can record too, so when no inputs are opened on it, the reason is the
        // backend and not the device.
        shared.add_device("Speakers", 2).inputs = 2;
        shared.set_default("Speakers");
    }

    // True selects the Jack card with a buffer of 256 frames, false leaves the settings at their
    // defaults. The inputs are passed by address, so a test can change them up to the call.
    std::expected<DeviceOutput, OutputError> open(bool asio = true) {
        AudioSettings s;
        if (asio) {
            s.backend = AudioBackend::Jack;
            s.asio_driver = "jack:Card";
            s.asio_buffer_frames = 256;
        }
        return open_device_output(
            {shared, multi}, s,
            [](std::uint32_t, const ks_engine::render::Routing&) {
                return ks_engine::output::test::ConstSource::pairs(0.1f);
            },
            faults, &inputs);
    }
};

}  // namespace

TEST(OutputOpenerInputs, OpensTheInputsAfterTheOutputAndReportsTheRings) {
    OutputWithInputs h;
    auto out = h.open();
    ASSERT_TRUE(out) << out.error().display();
    ASSERT_EQ(h.multi.opened().size(), 2u);
    const auto& output = h.multi.opened()[0];
    const auto& input = h.multi.opened()[1];
    EXPECT_FALSE(output.input);
    EXPECT_TRUE(input.input);
    // The output starts first and the inputs second. They take the output's rate and buffer size,
    // so both sides of the card run alike.
    EXPECT_EQ(output.start_order, 1u);
    EXPECT_EQ(input.start_order, 2u);
    EXPECT_EQ(input.params.rate, 44100u);
    EXPECT_EQ(input.params.buffer_frames, 256u);
    // The mono route on channel 2 needs 3 channels, more than the 2 of the stereo route, and the
    // card's fourth stays closed.
    EXPECT_EQ(input.params.channels, 3);
    EXPECT_TRUE(out->input_stream);

    ASSERT_EQ(h.reports.size(), 1u);
    // The consumer ends of the rings arrive only in this report. The device output itself keeps
    // just the input stream.
    auto* opened = std::get_if<DeviceInputsReport::Opened>(&h.reports[0].value);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->name, "Card");
    EXPECT_EQ(opened->sample_rate, 44100u);
    ASSERT_EQ(opened->rings.size(), 2u);
    EXPECT_EQ(opened->rings[1].strip, 1u);

    const float frame[3] = {0.25f, -0.25f, 0.5f};
    ASSERT_TRUE(h.multi.pump_input(frame, 1));
    EXPECT_EQ(drain(opened->rings[0].ring), (std::vector<float>{0.25f, -0.25f}));
    EXPECT_EQ(drain(opened->rings[1].ring), (std::vector<float>{0.5f, 0.5f}));

    // A device that fails while running marks the inputs' strips.
    h.multi.remove_device("Card");
    // The removal marks the strips through the status given with the inputs, the same object the
    // test reads.
    EXPECT_EQ(h.status->strips[0].lost, 1);
    EXPECT_EQ(h.status->strips[1].lost, 1);

    *out = DeviceOutput{};
    EXPECT_EQ(h.multi.live_streams(), 0u);  // the inputs go with the output
}

// Recording is optional beside playback: a failure on the input side becomes a report with the
// reason, and the open itself still succeeds.
TEST(OutputOpenerInputs, InputsThatCannotOpenLeaveTheOutputRunning) {
    OutputWithInputs h;
    h.multi.fail_next_input_open({audio::ErrorKind::DeviceBusy, "inputs busy"});
    auto out = h.open();
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_FALSE(out->input_stream);
    EXPECT_TRUE(h.multi.opened()[0].started);
    ASSERT_EQ(h.reports.size(), 1u);
    auto* failed = std::get_if<DeviceInputsReport::Failed>(&h.reports[0].value);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->reason, "inputs busy");
}

TEST(OutputOpenerInputs, InputsThatDoNotStartAreReportedAndTheOutputKept) {
    OutputWithInputs h;
    h.multi.fail_next_input_start({audio::ErrorKind::Other, "inputs refused"});
    auto out = h.open();
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_TRUE(h.multi.opened()[0].started);
    EXPECT_FALSE(out->input_stream);
    // The input stream was opened before its start failed. One live stream means it was dropped
    // and only the output is left.
    EXPECT_EQ(h.multi.live_streams(), 1u);
    ASSERT_EQ(h.reports.size(), 1u);
    auto* failed = std::get_if<DeviceInputsReport::Failed>(&h.reports[0].value);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->reason, "inputs refused");
}

TEST(OutputOpenerInputs, AnOutputThatDoesNotStartTakesTheInputsWithIt) {
    OutputWithInputs h;
    h.multi.fail_next_start({audio::ErrorKind::Other, "output refused"});
    auto out = h.open();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "output refused");
    EXPECT_EQ(h.multi.live_streams(), 0u);
    // The entry exists, so the inputs were opened before the output was started. They would be
    // started only after the output runs, which is why its failure leaves them at 0 and closes
    // them unstarted.
    EXPECT_EQ(h.multi.opened()[1].start_order, 0u);  // the inputs never started
    // A failed output is told through the returned error alone, and the receiver of the reports
    // hears nothing about the inputs.
    EXPECT_TRUE(h.reports.empty());
}

TEST(OutputOpenerInputs, NoInputsWithoutRoutesOrOnTheSharedBackend) {
    OutputWithInputs h;
    auto shared = h.open(false);
    ASSERT_TRUE(shared) << shared.error().display();
    EXPECT_FALSE(shared->input_stream);
    EXPECT_EQ(h.shared.opened().size(), 1u);
    EXPECT_TRUE(h.multi.opened().empty());
    shared.value() = DeviceOutput{};

    // On the backend that does open inputs, an empty route list is enough to skip them. No report
    // follows, neither opened nor failed, so a caller without routes must not wait for one.
    h.inputs.routes.clear();
    auto bare = h.open();
    ASSERT_TRUE(bare) << bare.error().display();
    EXPECT_FALSE(bare->input_stream);
    EXPECT_EQ(h.multi.opened().size(), 1u);
    EXPECT_TRUE(h.reports.empty());
}
