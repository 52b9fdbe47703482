/*
 * Feeds real Opus packets into GuestVoice::decode under chosen sequence numbers and checks what
 * reaches the console's end of the sample ring. The packets come from one encoder run, each rig
 * owns a fresh decoder, and take() empties the ring between steps. A packet holds 960 stereo
 * frames, 20 ms at 48 kHz, so rebuilt, concealed and dropped packets show up as whole multiples of
 * 1920 floats. The loss test also compares sample values, which needs both rigs to decode the same
 * packets in order from 0.
 */
#include "stream/host/guest_voice.hpp"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "common/captured_log.hpp"

namespace {

using namespace ks_stream::host;
namespace opus = ks_stream::opus;
using Bytes = std::vector<std::uint8_t>;

// Twenty packets of a voice-like signal, as a guest's microphone sends them:
// speech settings with in-band FEC, so each packet carries the one before it.
std::vector<Bytes> voice_packets() {
    int error = 0;
    OpusEncoder* e = opus_encoder_create(48000, 2, OPUS_APPLICATION_VOIP, &error);
    EXPECT_EQ(error, OPUS_OK);
    opus_encoder_ctl(e, OPUS_SET_BITRATE(24000));
    opus_encoder_ctl(e, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_WIDEBAND));
    opus_encoder_ctl(e, OPUS_SET_INBAND_FEC(1));
    // The encoder writes FEC data only when it expects loss, so a percentage of zero would leave
    // nothing to rebuild from, even with FEC switched on.
    opus_encoder_ctl(e, OPUS_SET_PACKET_LOSS_PERC(20));
    std::vector<Bytes> packets;
    std::vector<float> pcm(1920);
    for (int p = 0; p < 20; ++p) {
        for (int i = 0; i < 960; ++i) {
            // Time runs on across packets, so the tone has no jump at a packet's edge. The second
            // factor swings the level between 0.2 and 1.0 three times a second.
            const double t = (p * 960 + i) / 48000.0;
            const double x = 0.4 * std::sin(2 * std::numbers::pi * 220 * t) *
                             (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t));
            pcm[2 * i] = pcm[2 * i + 1] = static_cast<float>(x);
        }
        Bytes packet(1500);
        const int n = opus_encode_float(e, pcm.data(), 960, packet.data(), 1500);
        EXPECT_GT(n, 0);
        // The encoder returns the bytes it used. The rest of the 1500 must go, as the decoder
        // takes the vector's size for the packet's length.
        packet.resize(static_cast<std::size_t>(n));
        packets.push_back(std::move(packet));
    }
    opus_encoder_destroy(e);
    return packets;
}

struct VoiceRig {
    std::optional<ks_core::SampleConsumer> voice_out;  // the console's end
    std::optional<GuestVoice> voice;

    // The size counts single floats, not stereo frames: 96000 holds 50 blocks of 1920, one second
    // of sound.
    explicit VoiceRig(std::size_t ring_values = 96000) {
        auto [voice_tx, voice_rx] = ks_core::sample_ring_new(ring_values);
        auto [mix_tx, mix_rx] = ks_core::sample_ring_new(16000);
        (void)mix_tx;
        voice_out.emplace(std::move(voice_rx));
        auto decoder = opus::new_decoder();
        EXPECT_TRUE(decoder) << decoder.error();
        auto encoder = opus::new_encoder(128000);
        EXPECT_TRUE(encoder) << encoder.error();
        auto rate = std::make_shared<std::atomic<std::uint32_t>>(48000);
        voice.emplace(std::move(*decoder), AudioFeed(std::move(mix_rx), rate, std::move(*encoder)),
                      std::move(voice_tx));
    }
    // Reads exactly what is waiting and leaves the ring empty, so the size returned tells how many
    // blocks were written since the last call.
    std::vector<float> take() {
        std::vector<float> out(voice_out->len());
        voice_out->read_into(out);
        return out;
    }
};

// Root of the mean squared difference. It divides by the length of a, so a must not be empty and
// both spans should be equally long.
double distance(std::span<const float> a, std::span<const float> b) {
    double sum = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum / static_cast<double>(a.size()));
}

TEST(GuestVoice, AMissingPacketIsRebuiltFromTheNextOnesFecData) {
    const auto packets = voice_packets();
    // What a guest whose packets all arrived sounds like.
    VoiceRig whole;
    for (std::uint64_t s = 0; s <= 12; ++s) whole.voice->decode(s, packets[s]);
    const auto reference = whole.take();
    ASSERT_EQ(reference.size(), 13u * 1920);
    const std::span<const float> frame11(reference.data() + 11 * 1920, 1920);

    // Sequence 10, then 12: packet 11 comes back from 12's FEC data.
    VoiceRig lossy;
    for (std::uint64_t s = 0; s <= 10; ++s) lossy.voice->decode(s, packets[s]);
    // The jump from 10 to 12 writes two blocks, the rebuilt 11 and then 12 itself. Eleven blocks
    // are there already, so the rebuilt one starts at value 11 * 1920.
    lossy.voice->decode(12, packets[12]);
    const auto got = lossy.take();
    ASSERT_EQ(got.size(), 13u * 1920);
    const std::span<const float> rebuilt(got.data() + 11 * 1920, 1920);

    // Plain concealment of the same loss, for comparison.
    VoiceRig concealed;
    for (std::uint64_t s = 0; s <= 10; ++s) concealed.voice->decode(s, packets[s]);
    std::vector<float> plc(1920);
    auto decoder = opus::new_decoder();
    ASSERT_TRUE(decoder);
    for (std::uint64_t s = 0; s <= 10; ++s) decoder->decode(packets[s], plc, 5760, false);
    // An empty payload asks the decoder to conceal 960 frames from its own state, which is why it
    // first decodes packets 0 to 10.
    ASSERT_EQ(decoder->decode({}, plc, 960, false), 960);
    EXPECT_LT(distance(rebuilt, frame11), 0.5 * distance(plc, frame11));
    EXPECT_EQ(lossy.voice->last_sequence(), 12u);
    EXPECT_EQ(lossy.voice->last_frame_size(), 960u);
}

TEST(GuestVoice, ConcealsUpToThreeLostPacketsAndIgnoresLateOnes) {
    const auto packets = voice_packets();
    struct Case {
        std::vector<std::uint64_t> sequence;
        std::size_t frames;  // 960-frame blocks that reach the console
    };
    const Case cases[] = {
        {{10, 11}, 2},    {{10, 12}, 3},  // one lost: rebuilt from FEC
        {{10, 13}, 4},                    // two: one concealed, one from FEC
        {{10, 14}, 5},                    // three: two concealed, one from FEC
        {{10, 15}, 2},                    // four: nothing concealed
        {{10, 9}, 1},                     // late: ignored
        {{10, 10}, 1},                    // repeated: ignored
        {{10, 9, 11}, 2},                 // a late packet doesn't move the last number
    };
    for (const Case& c : cases) {
        VoiceRig rig;
        for (const std::uint64_t s : c.sequence) rig.voice->decode(s, packets[s % packets.size()]);
        EXPECT_EQ(rig.take().size(), c.frames * 1920) << c.sequence.back();
        // Late and repeated numbers never lower the last sequence, so it ends as the largest one
        // given: 11 for {10, 9, 11}.
        EXPECT_EQ(rig.voice->last_sequence(),
                  *std::max_element(c.sequence.begin(), c.sequence.end()));
    }
}

TEST(GuestVoice, AFullVoiceRingDropsTheWholeBlockAndABadPacketIsOnlyLogged) {
    const auto packets = voice_packets();
    VoiceRig rig(1920 + 1000);  // room for one block and a half
    rig.voice->decode(0, packets[0]);
    // The first block leaves 1000 of 2920 values free, and the second needs 1920. Writing part of
    // it would show here as a length of 2920.
    rig.voice->decode(1, packets[1]);  // no room: dropped whole
    EXPECT_EQ(rig.voice_out->len(), 1920u);
    rig.take();
    rig.voice->decode(2, packets[2]);
    EXPECT_EQ(rig.voice_out->len(), 1920u);

    ks_test::CapturedLog log("debug");
    VoiceRig bad;
    const Bytes junk = {0xFF, 0xFF, 0xFF};
    bad.voice->decode(5, junk);
    EXPECT_EQ(bad.voice_out->len(), 0u);
    // The sequence number moves on even though the packet could not be decoded and wrote no sound.
    EXPECT_EQ(bad.voice->last_sequence(), 5u);
    EXPECT_NE(log.text().find("a guest's voice: Opus decode: error"), std::string::npos);
}

}  // namespace
