/*
 * Feeds hand-built bytes to the code that reads RTP and RTCP headers, data channel open messages
 * and the first bytes of a datagram, and checks that a length or type that doesn't fit is refused
 * instead of read. The larger tests walk a table of inputs with expected results and print the
 * index of the row that fails. Where a writer exists, its output goes back through the reader or
 * is compared with the bytes it came from. Sequence numbers are checked as a series, because each
 * result depends on those before it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "stream/rtc/dcep.hpp"
#include "stream/rtc/io.hpp"
#include "stream/rtc/rtp.hpp"
#include "stream/turn/wire.hpp"

namespace {

using namespace ks_stream::rtc;
using ks_stream::net::SocketAddress;
using Bytes = std::vector<std::uint8_t>;

// A header is 12 bytes, plus 4 for each CSRC, plus the extension's 4-byte head and its words.
// Payload is what remains after the padding is taken off.
TEST(RtpHeader, ChecksEveryLengthAgainstThePacket) {
    struct Case {
        Bytes packet;
        bool readable;
        std::size_t header;
        std::size_t payload;
    };
    // 0x80 is version 2 with no padding, extension or CSRC. 0xEF is the marker bit over payload
    // type 111, and 0x03C0 is timestamp 960.
    const Bytes base = {0x80, 0xEF, 0x12, 0x34, 0, 0, 0x03, 0xC0, 0xDE, 0xAD, 0xBE, 0xEF};
    // The first byte chooses which optional parts the packet claims (0x20 padding, 0x10 extension,
    // low four bits the CSRC count), and the tail supplies them, fully or cut short.
    auto with = [&](std::initializer_list<std::uint8_t> tail, std::uint8_t first = 0x80) {
        Bytes b = base;
        b[0] = first;
        b.insert(b.end(), tail);
        return b;
    };
    // In the extension row the length 1 means one 32-bit word, so the header is 12 + 4 + 4 = 20
    // and the byte 7 is payload. In the first padding row the last byte says 3 of the 4 bytes are
    // padding, which leaves 1.
    const Case cases[] = {
        {base, true, 12, 0},
        {with({1, 2, 3}), true, 12, 3},
        {Bytes(base.begin(), base.begin() + 11), false, 0, 0},
        {with({}, 0x40), false, 0, 0},                                 // version 1
        {with({0, 0, 0, 1, 9}, 0x81), true, 16, 1},                    // one CSRC
        {with({0, 0, 0}, 0x81), false, 0, 0},                          // CSRC cut short
        {with({0xBE, 0xDE, 0, 1, 1, 2, 3, 4, 7}, 0x90), true, 20, 1},  // extension
        {with({0xBE, 0xDE, 0, 2, 1, 2, 3, 4}, 0x90), false, 0, 0},     // past the end
        {with({0xBE, 0xDE}, 0x90), false, 0, 0},
        {with({5, 6, 0, 3}, 0xA0), true, 12, 1},  // 3 bytes of padding
        {with({5, 6, 0, 5}, 0xA0), false, 0, 0},  // more padding than payload
        {with({5, 0}, 0xA0), false, 0, 0},        // padding of 0
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto h = read_rtp_header(cases[i].packet);
        ASSERT_EQ(h.has_value(), cases[i].readable) << i;
        // The assertion above has already matched this against the table, so an empty result here
        // is a row meant to be refused.
        if (!h) continue;
        EXPECT_EQ(h->header_bytes, cases[i].header) << i;
        EXPECT_EQ(h->payload_bytes, cases[i].payload) << i;
    }
    const auto h = read_rtp_header(base);
    EXPECT_TRUE(h->marker);
    EXPECT_EQ(h->payload_type, 111);
    EXPECT_EQ(h->sequence, 0x1234);
    EXPECT_EQ(h->timestamp, 960u);
    EXPECT_EQ(h->ssrc, 0xDEADBEEFu);
    Bytes written;
    write_rtp(written, *h, Bytes{});
    EXPECT_EQ(written, base);
}

TEST(RtcpHeader, TakesOnlyRtcpTypesWhoseLengthFits) {
    // The length field counts 32-bit words less one, so 1 stands for 8 bytes, exactly what is
    // here.
    const Bytes receiver_report = {0x81, 201, 0, 1, 1, 2, 3, 4};
    const auto h = read_rtcp_header(receiver_report);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->packet_type, 201);
    EXPECT_EQ(h->count, 1);
    EXPECT_EQ(h->length_bytes, 8u);
    EXPECT_EQ(h->ssrc, 0x01020304u);
    // A length of 2 asks for 12 bytes where there are 8.
    EXPECT_FALSE(read_rtcp_header(Bytes{0x81, 201, 0, 2, 1, 2, 3, 4}));  // length past the end
    EXPECT_FALSE(read_rtcp_header(Bytes{0x81, 111, 0, 1, 1, 2, 3, 4}));  // not an RTCP type
    EXPECT_FALSE(read_rtcp_header(Bytes{0x81, 201, 0, 1, 1, 2, 3}));
}

// The extender turns 16-bit numbers into a count that goes on growing: 0 after 65535 becomes
// 65536, and a late number gets the value it had in its own cycle.
TEST(SequenceExtender, CountsAcrossWrapsAndReorders) {
    SequenceExtender e;
    EXPECT_EQ(e.extend(65534), 65534u);
    EXPECT_EQ(e.extend(65535), 65535u);
    EXPECT_EQ(e.extend(0), 65536u);
    EXPECT_EQ(e.extend(65535), 65535u);  // late, from before the wrap
    EXPECT_EQ(e.extend(2), 65538u);
    EXPECT_EQ(e.extend(1), 65537u);
    SequenceExtender early;
    EXPECT_EQ(early.extend(3), 3u);
    EXPECT_EQ(early.extend(65535), 65535u);  // nothing lies before the first cycle
    // The 65535 before it must not become the new reference, or this 4 would look like a wrap and
    // give 65540.
    EXPECT_EQ(early.extend(4), 4u);
}

TEST(Dcep, ReadsAnOpenWhoseLengthsFit) {
    dcep::Open open;
    open.label = "chat";
    open.protocol = "x";
    open.priority = 256;
    const Bytes m = dcep::write_open(open);
    const auto back = dcep::read_open(m);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->label, "chat");
    EXPECT_EQ(back->protocol, "x");
    EXPECT_EQ(back->priority, 256);
    EXPECT_EQ(back->channel_type, dcep::CHANNEL_RELIABLE);
    // Without its last byte the message lacks the one-byte protocol that its header still
    // announces.
    Bytes cut = m;
    cut.pop_back();
    EXPECT_FALSE(dcep::read_open(cut));
    Bytes long_label = m;
    // Byte 9 is the low byte of the label's length, which was 4.
    long_label[9] = 200;  // label runs past the message
    EXPECT_FALSE(dcep::read_open(long_label));
    EXPECT_FALSE(dcep::read_open(Bytes{0x03, 0, 0}));
    EXPECT_FALSE(dcep::read_open(dcep::write_ack()));
    EXPECT_TRUE(dcep::is_ack(dcep::write_ack()));
    EXPECT_FALSE(dcep::is_ack(Bytes{}));
}

// 20 to 63 is DTLS, and 128 to 191 is RTP or RTCP, told apart by the second byte. STUN needs its
// whole 20-byte header and the right cookie as well.
TEST(ClassifyDatagram, SortsByTheFirstByte) {
    namespace wire = ks_stream::turn::wire;
    auto stun = wire::start_message(wire::BINDING_REQUEST, {1});
    wire::finish_message(stun);
    Bytes bad_stun = stun;
    bad_stun[4] = 0;  // the cookie
    struct Case {
        Bytes bytes;
        // Empty when the datagram must be refused.
        std::optional<InputKind> kind;
    };
    // Rows sit on both sides of each border: 19 and 20, 63 and 64, 127 and 128, 191 and 192 for
    // the first byte, 0xDF and 0xE0 for the second.
    const Case cases[] = {
        {stun, InputKind::Stun},
        {bad_stun, std::nullopt},
        {Bytes(stun.begin(), stun.begin() + 19), std::nullopt},
        {Bytes{2, 0, 0}, std::nullopt},
        {Bytes{19}, std::nullopt},
        {Bytes{20}, InputKind::Dtls},
        {Bytes{63, 1}, InputKind::Dtls},
        {Bytes{64, 1, 2}, std::nullopt},
        {Bytes{127, 1, 2}, std::nullopt},
        {Bytes{128, 111, 0}, InputKind::Rtp},
        {Bytes{128, 0xC8, 0}, InputKind::Rtcp},  // sender report
        {Bytes{191, 0xDF, 0}, InputKind::Rtcp},
        {Bytes{191, 0xE0, 0}, InputKind::Rtp},
        {Bytes{128, 111}, std::nullopt},
        {Bytes{192, 111, 0}, std::nullopt},
        {Bytes{255, 1, 2}, std::nullopt},
        {Bytes{}, std::nullopt},
    };
    const auto from = SocketAddress::v4(10, 0, 0, 1, 1000);
    const auto to = SocketAddress::v4(10, 0, 0, 2, 2000);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto r = classify_datagram(cases[i].bytes, from, to, Instant{});
        ASSERT_EQ(r.has_value(), cases[i].kind.has_value()) << i;
        if (!r) continue;
        EXPECT_EQ(r->kind, *cases[i].kind) << i;
        EXPECT_EQ(r->source, from);
        EXPECT_EQ(r->destination, to);
        EXPECT_EQ(r->contents.size(), cases[i].bytes.size());
    }
}

}  // namespace
