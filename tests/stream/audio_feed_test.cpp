/*
 * Drives the host's audio feed with a fake clock and checks which Opus packets come out and with
 * what timestamps. A feed test writes interleaved stereo floats into the sample ring, moves the
 * clock, pumps the feed, then looks at the packets it appended, the samples still pending or the
 * resampler. The rig and the feed share the rate through an atomic, so storing a new value there
 * changes the rate in mid-stream. The first pump at a new rate only makes the resampler and drops
 * what waited, so tests that expect packets spend one play call on that first. Two further tests
 * read the encoder's settings back from libopus and step the clock that turns feed timestamps into
 * media time.
 */
#include "stream/host/audio_feed.hpp"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "common/captured_log.hpp"
#include "stream/host/audio_clock.hpp"

namespace {

using namespace ks_stream::host;
using namespace std::chrono_literals;
namespace opus = ks_stream::opus;

// Makes a 440 Hz sine of amplitude 0.3, the same in both channels; `from` shifts its start by that
// many frames. A caller that leaves it at 0 restarts the wave with each block, so blocks join
// smoothly only when they hold whole cycles: 100 ms holds 44 of them, 20 ms holds 8.8.
std::vector<float> tone(std::size_t frames, std::uint32_t rate, std::size_t from = 0) {
    std::vector<float> v(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto x = static_cast<float>(
            0.3 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(from + i) / rate));
        v[2 * i] = x;
        v[2 * i + 1] = x;
    }
    return v;
}

// A feed over a ring of 2 s at up to 96 kHz, its rate holder and a fake clock.
struct FeedRig {
    std::shared_ptr<std::atomic<std::uint32_t>> rate;
    std::optional<ks_core::SampleProducer> ring;
    std::optional<AudioFeed> feed;
    Instant now = Instant{} + 1000s;
    std::vector<Packet> packets;

    explicit FeedRig(std::uint32_t hz, std::uint32_t bitrate = 128000)
        : rate(std::make_shared<std::atomic<std::uint32_t>>(hz)) {
        // The capacity counts values, not frames: 2 s x 2 channels x 96,000 = 384,000. The 10 ms
        // at 768 kHz in the range test is 15,360 values and fits too.
        auto [tx, rx] = ks_core::sample_ring_new(2 * 2 * 96000);
        ring.emplace(std::move(tx));
        auto encoder = opus::new_encoder(bitrate);
        EXPECT_TRUE(encoder) << encoder.error();
        feed.emplace(std::move(rx), rate, std::move(*encoder));
    }
    // A full ring fails the test. ASSERT leaves only this function, which therefore has to return
    // void.
    void write(const std::vector<float>& values) { ASSERT_TRUE(ring->push_slice(values)); }
    // Writes `ms` of tone at the current rate and pumps, the clock moving on.
    void play(int ms, bool active = true) {
        const std::uint32_t r = rate->load();
        // Multiplying before dividing keeps short blocks exact: 44,100 x 10 / 1000 is 441 frames,
        // while dividing first would give 440.
        write(tone(static_cast<std::size_t>(r) * static_cast<std::size_t>(ms) / 1000, r));
        now += std::chrono::milliseconds(ms);
        feed->pump(now, active, packets);
    }
};

TEST(AudioFeed, ARateChangeCostsOnePassAndAFirstPacketStartsTheTimeLineAtZero) {
    FeedRig rig(48000);
    rig.play(100);  // makes the resampler: everything waiting is dropped
    EXPECT_TRUE(rig.packets.empty());
    ASSERT_TRUE(rig.feed->resampler());
    rig.play(100);
    // 100 ms at 48 kHz is 4,800 frames, which is five packets of 960 with nothing left over.
    ASSERT_EQ(rig.packets.size(), 5u);
    for (std::size_t i = 0; i < rig.packets.size(); ++i) {
        EXPECT_EQ(rig.packets[i].timestamp, 960 * i);
        EXPECT_FALSE(rig.packets[i].jumped);
        EXPECT_GT(rig.packets[i].bytes->size(), 10u);
        EXPECT_LE(rig.packets[i].bytes->size(), opus::MAX_PACKET_BYTES);
    }
    rig.rate->store(44100);
    rig.packets.clear();
    rig.play(100);  // dropped: the new rate's resampler is made
    EXPECT_TRUE(rig.packets.empty());
    EXPECT_TRUE(rig.feed->pending().empty());
    rig.play(100);
    // 4,410 frames at 44.1 kHz come to 4,800 at 48 kHz, but the bound of four packets leaves room
    // for samples the converter still holds back.
    EXPECT_GE(rig.packets.size(), 4u);
    // The time line runs on across a rate change. The dropped 100 ms doesn't advance it, and the
    // lag is too small to count as a stall.
    EXPECT_EQ(rig.packets.front().timestamp, 5u * 960);
}

// At the codec's own rate the values reach the encoder as the engine wrote
// them; at any other rate they are converted.
TEST(AudioFeed, At48KHzTheAudioPassesThroughUnchanged) {
    FeedRig rig(48000);
    rig.play(10);
    ASSERT_TRUE(rig.feed->resampler());
    EXPECT_TRUE(rig.feed->resampler()->passthrough);
    const auto values = tone(700, 48000, 12345);  // under one frame: it waits
    rig.write(values);
    rig.feed->pump(rig.now, true, rig.packets);
    EXPECT_TRUE(rig.packets.empty());
    ASSERT_EQ(rig.feed->pending().size(), values.size());
    // Exact float equality is meant: a conversion that rounded even one value would fail here.
    EXPECT_TRUE(std::equal(values.begin(), values.end(), rig.feed->pending().begin()));

    FeedRig other(44100);
    other.play(10);
    ASSERT_TRUE(other.feed->resampler());
    EXPECT_FALSE(other.feed->resampler()->passthrough);
}

TEST(AudioFeed, MoreThan200MsWaitingIsCutToTheNewest20Ms) {
    ks_test::CapturedLog log("debug");
    FeedRig rig(44100);
    // Without this pass the next pump would make the resampler and drop all that waits, instead of
    // cutting it.
    rig.play(10);
    // 400 ms waiting: 35,280 values, of which the newest 1,764 are kept.
    std::vector<float> waiting(35280, 0.9f);
    const auto newest = tone(882, 44100);
    // The filler is 0.9 and the tone peaks at 0.3, so an old sample that survived the cut would
    // show in the comparison below.
    std::copy(newest.begin(), newest.end(), waiting.end() - 1764);
    rig.write(waiting);
    rig.feed->pump(rig.now, true, rig.packets);
    // The feed's resampler has converted nothing so far, as its first input was dropped, so a
    // fresh one at the same rates must give identical values.
    ks_stream::resample::Resampler reference(44100, 48000);
    std::vector<float> expected;
    reference.process(newest, expected);
    EXPECT_TRUE(rig.packets.empty());
    ASSERT_EQ(rig.feed->pending().size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rig.feed->pending().begin()));
    // 400 ms waiting less the 20 ms kept makes 380.
    EXPECT_NE(log.text().find("stream host skipped 380 ms of audio"), std::string::npos);
}

TEST(AudioFeed, RatesOutsideTheRangeNeverMakeAPacket) {
    // Each value lies one hertz outside the accepted range of 8,000 to 768,000.
    for (const std::uint32_t hz : {7999u, 768001u}) {
        FeedRig rig(hz);
        for (int i = 0; i < 20; ++i) {
            rig.write(std::vector<float>(2 * 800, 0.2f));
            rig.now += 20ms;
            rig.feed->pump(rig.now, true, rig.packets);
        }
        EXPECT_TRUE(rig.packets.empty()) << hz;
        EXPECT_FALSE(rig.feed->resampler()) << hz;
    }
    // The edges themselves are taken.
    for (const std::uint32_t hz : {8000u, 768000u}) {
        FeedRig rig(hz);
        rig.play(10);
        EXPECT_TRUE(rig.feed->resampler()) << hz;
    }
}

TEST(AudioFeed, AStallOfHalfASecondJumpsTheTimeLineToTheWallClock) {
    FeedRig rig(48000);
    // This block only makes the resampler; the next one gives the first packet, which ties
    // timestamp 0 to the clock.
    rig.play(20);
    rig.play(20);
    ASSERT_EQ(rig.packets.size(), 1u);
    const Instant first = rig.now;
    EXPECT_EQ(rig.packets[0].timestamp, 0u);
    rig.play(20);
    ASSERT_EQ(rig.packets.size(), 2u);
    EXPECT_EQ(rig.packets[1].timestamp, 960u);
    // The host thread stalls for 500 ms; the next frame comes late.
    rig.now += 500ms;
    rig.play(20);
    ASSERT_EQ(rig.packets.size(), 3u);
    EXPECT_TRUE(rig.packets[2].jumped);
    const auto since_first = std::chrono::duration<double>(rig.now - first).count();
    // The packet comes 20 + 500 + 20 = 540 ms after the first, so its timestamp is about 25,920,
    // where plain counting would give 1,920.
    EXPECT_EQ(rig.packets[2].timestamp, static_cast<std::uint64_t>(since_first * 48000));
    rig.play(20);
    EXPECT_FALSE(rig.packets[3].jumped);
    EXPECT_EQ(rig.packets[3].timestamp, rig.packets[2].timestamp + 960);
    // 400 ms behind exactly is not yet a jump: the second packet (counter
    // 960) comes 420 ms after the first.
    FeedRig edge(48000);
    edge.play(20);
    edge.play(20);
    // play adds the last 20 ms itself. The wall clock then stands at 420 ms and the counter at 20
    // ms, a lag of exactly 400 ms.
    edge.now += 420ms - 20ms;
    edge.play(20);
    ASSERT_EQ(edge.packets.size(), 2u);
    EXPECT_FALSE(edge.packets[1].jumped);
}

TEST(AudioFeed, IdleDrainsTheRingAndForgetsTheTimeLine) {
    FeedRig rig(48000);
    rig.play(20);
    rig.play(100);
    ASSERT_EQ(rig.packets.size(), 5u);
    rig.packets.clear();
    rig.play(100, false);
    EXPECT_TRUE(rig.packets.empty());
    EXPECT_EQ(rig.feed->counter(), 0u);
    EXPECT_TRUE(rig.feed->pending().empty());
    rig.now += 10s;
    // Both packets come from this single pump, so idling kept the resampler: a new one would have
    // cost the 40 ms. The 10 s gap is no jump, because the old start of the time line is gone.
    rig.play(40);
    ASSERT_EQ(rig.packets.size(), 2u);
    EXPECT_EQ(rig.packets[0].timestamp, 0u);
    EXPECT_FALSE(rig.packets[0].jumped);
    EXPECT_EQ(rig.packets[1].timestamp, 960u);
}

TEST(StationEncoder, TakesTheStationSettingsAndClampsTheBitRate) {
    struct Case {
        std::uint32_t asked;
        opus_int32 set;
    };
    // The encoder itself accepts 16,000 to 510,000 bit/s, and requests beyond that are moved to
    // the nearer end.
    for (const Case c : {Case{8000, 16000}, Case{128000, 128000}, Case{600000, 510000}}) {
        auto encoder = opus::new_encoder(c.asked);
        ASSERT_TRUE(encoder) << encoder.error();
        opus_int32 value = 0;
        ASSERT_EQ(opus_encoder_ctl(encoder->raw(), OPUS_GET_BITRATE(&value)), OPUS_OK);
        EXPECT_EQ(value, c.set) << c.asked;
        opus_encoder_ctl(encoder->raw(), OPUS_GET_VBR(&value));
        EXPECT_EQ(value, 1);
        opus_encoder_ctl(encoder->raw(), OPUS_GET_COMPLEXITY(&value));
        EXPECT_EQ(value, 10);
        opus_encoder_ctl(encoder->raw(), OPUS_GET_INBAND_FEC(&value));
        EXPECT_EQ(value, 1);
        // libopus adds in-band FEC only when the expected loss is above zero, so this setting and
        // the one before it belong together.
        opus_encoder_ctl(encoder->raw(), OPUS_GET_PACKET_LOSS_PERC(&value));
        EXPECT_EQ(value, 5);
        opus_encoder_ctl(encoder->raw(), OPUS_GET_DTX(&value));
        EXPECT_EQ(value, 0);
        opus_encoder_ctl(encoder->raw(), OPUS_GET_APPLICATION(&value));
        EXPECT_EQ(value, OPUS_APPLICATION_AUDIO);
    }
    // Going on the air takes the station's rate within 48,000..320,000.
    EXPECT_EQ(station_bitrate(0), 48000u);
    EXPECT_EQ(station_bitrate(47999), 48000u);
    EXPECT_EQ(station_bitrate(128000), 128000u);
    EXPECT_EQ(station_bitrate(320001), 320000u);
}

TEST(AudioClock, FollowsTheFeedAndStepsOneFrameOnASwitchOrABackwardTimeLine) {
    struct Step {
        std::uint64_t timestamp;
        FeedKind feed;
        std::uint64_t media_time;
        bool discontinuity;
    };
    // The rows are one run on one clock, so their order matters. On the same feed a later
    // timestamp adds its difference: 30000 - 5960 = 24040, and 960 + 24040 = 25000. A switch or a
    // step back adds one frame of 960 instead and reports a discontinuity.
    const Step steps[] = {
        {5000, FeedKind::Main, 0, false},       // the first packet: 0
        {5960, FeedKind::Main, 960, false},     // in step with the feed
        {30000, FeedKind::Main, 25000, false},  // a forward jump passes through
        {7, FeedKind::Guest, 25960, true},      // switched to the guest feed
        {967, FeedKind::Guest, 26920, false},
        {100, FeedKind::Guest, 27880, true},  // the guest feed went back
        {200, FeedKind::Main, 28840, true},   // and back to the station
    };
    AudioClock clock;
    for (const Step& s : steps) {
        const auto step = clock.advance(Packet{nullptr, s.timestamp, false}, s.feed);
        EXPECT_EQ(step.media_time, s.media_time) << s.timestamp;
        EXPECT_EQ(step.discontinuity, s.discontinuity) << s.timestamp;
        EXPECT_EQ(clock.media_time, s.media_time);
        // The last timestamp and feed are updated after a discontinuity too, so the next
        // difference is taken from the new position: 967 - 7 = 960.
        EXPECT_EQ(clock.last_timestamp, s.timestamp);
        EXPECT_EQ(clock.last_feed, s.feed);
    }
}

}  // namespace
