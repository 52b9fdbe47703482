// One peer's SRTP against the other's, in both profiles the peer agrees to:
// what one protects the other opens, in the packet's own buffer when its
// room was reserved; damaged and replayed packets are refused.

#include <gtest/gtest.h>

#include <vector>

#include "stream/rtc/rtp.hpp"
#include "stream/rtc/srtp.hpp"

namespace {

using ks_stream::rtc::Bytes;
using ks_stream::rtc::SrtpKeys;
using ks_stream::rtc::SrtpSession;

Bytes key_bytes(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + 7 * i);
    return b;
}

Bytes rtp_packet(std::uint16_t sequence, std::size_t spare) {
    const Bytes payload(160, 0x5A);
    Bytes packet;
    packet.reserve(12 + payload.size() + spare);
    ks_stream::rtc::RtpHeader h;
    h.payload_type = 111;
    h.sequence = sequence;
    h.timestamp = 960u * sequence;
    h.ssrc = 0x11223344;
    ks_stream::rtc::write_rtp(packet, h, payload);
    return packet;
}

class SrtpProfiles : public testing::TestWithParam<std::pair<int, std::size_t>> {};

TEST_P(SrtpProfiles, WhatOneSideProtectsTheOtherOpensOnce) {
    const auto [profile, key_length] = GetParam();
    const Bytes a = key_bytes(key_length, 1), b = key_bytes(key_length, 90);
    auto ours = SrtpSession::make(SrtpKeys{profile, a, b});
    auto theirs = SrtpSession::make(SrtpKeys{profile, b, a});
    ASSERT_TRUE(ours) << ours.error();
    ASSERT_TRUE(theirs) << theirs.error();

    const Bytes clear = rtp_packet(1, SrtpSession::RTP_TRAILER_ROOM);
    Bytes packet = clear;
    packet.reserve(clear.capacity());
    const auto* buffer = packet.data();
    ASSERT_TRUE(ours->protect_rtp(packet));
    EXPECT_EQ(packet.data(), buffer);  // protected where it was
    EXPECT_GT(packet.size(), clear.size());
    EXPECT_NE(Bytes(packet.begin() + 12, packet.begin() + 20),
              Bytes(clear.begin() + 12, clear.begin() + 20));

    Bytes damaged = packet;
    damaged[20] ^= 1;
    EXPECT_FALSE(theirs->unprotect_rtp(damaged));
    const auto opened = theirs->unprotect_rtp(packet);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, clear);
    EXPECT_FALSE(theirs->unprotect_rtp(packet));  // a replay

    // Without the room the packet still goes, in a bigger buffer.
    Bytes tight = rtp_packet(2, 0);
    ASSERT_TRUE(ours->protect_rtp(tight));
    const auto second = theirs->unprotect_rtp(tight);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, rtp_packet(2, 0));
}

INSTANTIATE_TEST_SUITE_P(BothProfiles, SrtpProfiles,
                         testing::Values(std::pair<int, std::size_t>{1, 30},   // AES-CM, SHA-1
                                         std::pair<int, std::size_t>{7, 28}),  // AES-GCM
                         [](const auto& info) {
                             return info.param.first == 1 ? "AesCm" : "AesGcm";
                         });

}  // namespace
