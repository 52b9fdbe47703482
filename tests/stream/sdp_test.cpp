/*
 * Checks the reading of session descriptions and the small formats inside them: candidates,
 * fingerprints and the Opus parameters of an answer. One full browser offer is parsed and
 * inspected field by field, then again with bare LF line endings. Tables of short texts cover the
 * refusals, comparing the exact error message, so rewording an error in the parser means changing
 * it here too. Candidates and fingerprints are also written out as text, and stereo_answer is
 * compared with the whole text it should return.
 */
#include "stream/rtc/sdp.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ks_stream::rtc;

// An offer as Chromium writes it for a page that receives audio and opens
// data channels (shortened: fewer codecs and extensions).
constexpr const char* BROWSER_OFFER =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0 1\r\n"
    "a=extmap-allow-mixed\r\n"
    "a=msid-semantic: WMS\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 63 9 0 8 13 110 126\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=rtcp:9 IN IP4 0.0.0.0\r\n"
    "a=candidate:1 1 udp 2122260223 192.168.1.20 54321 typ host generation 0\r\n"
    "a=candidate:2 1 tcp 1518280447 192.168.1.20 9 typ host tcptype active\r\n"
    "a=candidate:3 1 udp 2122260223 4f2d8a1e-7c4b.local 50000 typ host\r\n"
    "a=candidate:4 1 udp 1686052607 203.0.113.7 61000 typ srflx raddr 192.168.1.20 rport 54321\r\n"
    "a=ice-ufrag:Hx3b\r\n"
    "a=ice-pwd:ZmVzdGl2YWwgb2YgZmFzdCBwYXNz\r\n"
    "a=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 "
    "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:"
    "F9\r\n"
    "a=setup:actpass\r\n"
    "a=mid:0\r\n"
    "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n"
    "a=recvonly\r\n"
    "a=rtcp-mux\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "a=rtcp-fb:111 transport-cc\r\n"
    "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
    "a=rtpmap:63 red/48000/2\r\n"
    "a=fmtp:63 111/111\r\n"
    "a=rtpmap:9 G722/8000\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:Hx3b\r\n"
    "a=ice-pwd:ZmVzdGl2YWwgb2YgZmFzdCBwYXNz\r\n"
    "a=setup:actpass\r\n"
    "a=mid:1\r\n"
    "a=sctp-port:5000\r\n"
    "a=max-message-size:262144\r\n";

// The offer gives its ICE credentials, fingerprint and setup inside the media sections, not above
// them, yet they are asked of the whole description, which has to find them there.
TEST(Sdp, ReadsABrowsersOffer) {
    const auto sd = parse_sdp(BROWSER_OFFER);
    ASSERT_TRUE(sd) << sd.error();
    // This id doesn't fit in 32 bits, so it also checks that the field is read at full width.
    EXPECT_EQ(sd->session_id, 4611731400430051336u);
    EXPECT_EQ(sd->bundle, (std::vector<std::string>{"0", "1"}));
    ASSERT_EQ(sd->media.size(), 2u);
    const MediaSection& audio = sd->media[0];
    EXPECT_EQ(audio.kind, "audio");
    EXPECT_EQ(audio.port, 9);
    EXPECT_EQ(audio.protocol, "UDP/TLS/RTP/SAVPF");
    // The formats are the eight numbers at the end of the m= line, counted whether or not an
    // rtpmap describes them: 8, 13, 110 and 126 have none in this offer.
    EXPECT_EQ(audio.formats.size(), 8u);
    EXPECT_EQ(audio.mid, "0");
    EXPECT_EQ(audio.direction, Direction::RecvOnly);
    EXPECT_TRUE(audio.rtcp_mux);
    // Found through the rtpmap that names opus; 63 has the same clock rate and channels but is
    // red.
    EXPECT_EQ(audio.opus_payload_type(), 111);
    EXPECT_EQ(sd->ufrag(), "Hx3b");
    EXPECT_EQ(sd->pwd(), "ZmVzdGl2YWwgb2YgZmFzdCBwYXNz");
    ASSERT_TRUE(sd->remote_fingerprint());
    EXPECT_EQ(sd->remote_fingerprint()->algorithm, "sha-256");
    // A SHA-256 digest is 32 bytes, written as 32 hex pairs.
    EXPECT_EQ(sd->remote_fingerprint()->digest.size(), 32u);
    EXPECT_EQ(sd->remote_fingerprint()->digest[1], 0x1B);
    EXPECT_EQ(sd->remote_setup(), Setup::ActPass);
    // The TCP and the mDNS candidates are of no use to this peer.
    const auto candidates = sd->all_candidates();
    // Of the four candidate lines the first and the last remain, in the order of the offer.
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].address.text(), "192.168.1.20:54321");
    EXPECT_EQ(candidates[0].kind, CandidateKind::Host);
    EXPECT_EQ(candidates[0].priority, 2122260223u);
    EXPECT_EQ(candidates[1].kind, CandidateKind::ServerReflexive);
    // The related address is built from raddr and rport, here the host address behind the
    // reflexive one.
    ASSERT_TRUE(candidates[1].related);
    EXPECT_EQ(candidates[1].related->text(), "192.168.1.20:54321");
    const MediaSection& data = sd->media[1];
    EXPECT_TRUE(data.is_data());
    EXPECT_EQ(data.sctp_port, 5000);
    EXPECT_EQ(data.max_message_size, 262144u);
    // LF alone reads the same.
    std::string lf = BROWSER_OFFER;
    // Each pass erases the CR of the first CRLF left, so the text shrinks until none is found and
    // the loop ends.
    for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
    const auto again = parse_sdp(lf);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->media.size(), 2u);
    EXPECT_EQ(again->all_candidates().size(), 2u);
}

// Builds a description of n + 1 lines, as v=0 comes first and then the given line n times. So 1024
// copies make 1025 lines, one over the limit, and 1023 copies just reach it.
std::string lines(std::size_t n, const std::string& line) {
    std::string out = "v=0\n";
    for (std::size_t i = 0; i < n; ++i) out += line + "\n";
    return out;
}

TEST(Sdp, RefusesWhatIsTooBigOrMalformed) {
    struct Case {
        std::string text;
        std::string why;
    };
    // The first row isn't valid SDP either, but the size is what gets reported, so that check has
    // to come before the lines are read.
    const Case cases[] = {
        {std::string(65537, 'x'), "it is over 65536 bytes long"},
        {lines(1024, "a=x"), "it has more than 1024 lines"},
        {"v=0\na=" + std::string(4095, 'y') + "\n", "line 2 is too long"},
        {"v=1\n", "it doesn't begin with v=0"},
        {"", "it is empty"},
        {"v=0\nhello\n", "line 2 can't be read"},
        {"v=0\nA=b\n", "line 2 can't be read"},
        {lines(33, "m=audio 9 RTP/AVP 0"), "it has more than 32 media sections"},
        {"v=0\nm=audio x RTP/AVP 0\n", "the m= line 2 can't be read"},
        {"v=0\nm=audio 9 RTP/AVP\n", "the m= line 2 can't be read"},
        {"v=0\nm=audio 70000 RTP/AVP 0\n", "the m= line 2 can't be read"},
        {"v=0\nm=audio 9 RTP/AVP" + std::string(65 * 2, ' ').replace(0, 130, "") +
             [] {
                 // Makes 65 formats on one m= line. Too many formats have no message of their own;
                 // the line is reported as one that can't be read.
                 std::string f;
                 for (int i = 0; i < 65; ++i) f += " 0";
                 return f;
             }() +
             "\n",
         "the m= line 2 can't be read"},
        {"v=0\na=ice-ufrag:ab\n", "its a=ice-ufrag can't be used"},
        {"v=0\na=ice-pwd:short\n", "its a=ice-pwd can't be used"},
        {"v=0\na=ice-ufrag:a b c\n", "its a=ice-ufrag can't be used"},
        {"v=0\na=fingerprint:sha-256 XY:12\n", "its a=fingerprint can't be read"},
        {"v=0\na=fingerprint:sha-256\n", "its a=fingerprint can't be read"},
        {"v=0\na=setup:sideways\n", "its a=setup can't be read"},
        {"v=0\nm=audio 9 RTP/AVP 0\na=mid:" + std::string(33, 'm') + "\n",
         "its a=mid on line 3 can't be used"},
        {lines(1, "m=audio 9 RTP/AVP 0") +
             [] {
                 // Each of these lines would be usable alone, and all 65 are the same, so repeated
                 // candidates count towards the limit of 64.
                 std::string c;
                 for (int i = 0; i < 65; ++i) c += "a=candidate:1 1 udp 1 10.0.0.1 9 typ host\n";
                 return c;
             }(),
         "it has more than 64 candidates"},
    };
    for (const Case& c : cases) {
        const auto sd = parse_sdp(c.text);
        // Stops the test here, because reading error() from a description that did parse would be
        // undefined.
        ASSERT_FALSE(sd) << c.why;
        EXPECT_EQ(sd.error(), c.why);
    }
    // At the limits it still reads.
    EXPECT_TRUE(parse_sdp(lines(1023, "a=x")));
    // With the refusal of 33 above, this fixes the limit at exactly 32 media sections.
    EXPECT_TRUE(parse_sdp(lines(32, "m=audio 9 RTP/AVP 0")));
}

// A usable candidate is for component 1 over UDP, in either letter case, with a literal IPv4 or
// IPv6 address, a port and priority in range and a known type after typ. The "candidate:" prefix
// may be left out, as the second row does.
TEST(Sdp, ReadsCandidatesItCanUseAndNoOthers) {
    struct Case {
        const char* value;
        bool usable;
    };
    const Case cases[] = {
        {"candidate:1 1 udp 2130706431 127.0.0.1 5000 typ host", true},
        {"1 1 UDP 2130706431 10.1.2.3 5000 typ relay raddr 203.0.113.1 rport 4000", true},
        {"candidate:1 1 udp 2130706431 ::1 5000 typ host", true},
        {"candidate:1 2 udp 2130706431 127.0.0.1 5000 typ host", false},  // RTCP component
        {"candidate:1 1 tcp 2130706431 127.0.0.1 5000 typ host", false},
        {"candidate:1 1 udp 2130706431 host.example 5000 typ host", false},
        {"candidate:1 1 udp 2130706431 127.0.0.1 99999 typ host", false},
        {"candidate:1 1 udp -5 127.0.0.1 5000 typ host", false},
        {"candidate:1 1 udp 2130706431 127.0.0.1 5000 typ elsewhere", false},
        {"candidate:1 1 udp 2130706431 127.0.0.1 5000 host", false},
        {"candidate:1 1 udp", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_candidate(c.value).has_value(), c.usable) << c.value;
    // The relay row is used because it carries raddr and rport, so the trip through candidate_line
    // covers the related address as well. Its position in the table matters here.
    const auto relay = parse_candidate(cases[1].value);
    EXPECT_EQ(relay->kind, CandidateKind::Relay);
    EXPECT_EQ(relay->related->text(), "203.0.113.1:4000");
    // Written and read back.
    const auto back = parse_candidate(candidate_line(*relay));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->address, relay->address);
    EXPECT_EQ(back->priority, relay->priority);
    EXPECT_EQ(back->related, relay->related);
}

// Text is written with a lower-case algorithm and upper-case hex, but read in either case, and the
// algorithm comes back in lower case.
TEST(Sdp, FingerprintsReadAndWriteTheirHex) {
    const Fingerprint f{"sha-256", {0x00, 0xAB, 0xFF}};
    EXPECT_EQ(fingerprint_text(f), "sha-256 00:AB:FF");
    const auto back = parse_fingerprint("SHA-256 00:ab:FF");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->algorithm, "sha-256");
    EXPECT_EQ(back->digest, f.digest);
    // In order: a colon with nothing after it, a single digit, a wrong separator, a letter that
    // isn't hex, and no digest at all.
    for (const char* bad :
         {"sha-256 00:AB:", "sha-256 0:AB", "sha-256 00-AB", "sha-256 00:AB:FF:G0", "x"})
        EXPECT_FALSE(parse_fingerprint(bad)) << bad;
}

// The payload number comes from the rtpmap that names opus, in any letter case, and only the fmtp
// of that number changes. A parameter already there isn't added again, so text that has both comes
// back unchanged.
TEST(StereoAnswer, AddsStereoToEveryOpusFormatAndKeepsTheLineEndings) {
    struct Case {
        std::string in;
        std::string out;
    };
    // With stereo=1 present only sprop-stereo=1 is appended. An fmtp with no parameters gets both
    // after a space, without a leading semicolon. A line that has to be added takes the CRLF of
    // its neighbours.
    const Case cases[] = {
        {"v=0\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10;useinbandfec=1\r\n",
         "v=0\r\na=rtpmap:111 opus/48000/2\r\na=fmtp:111 "
         "minptime=10;useinbandfec=1;stereo=1;sprop-stereo=1\r\n"},
        {"v=0\na=rtpmap:111 opus/48000/2\na=fmtp:111 stereo=1\n",
         "v=0\na=rtpmap:111 opus/48000/2\na=fmtp:111 stereo=1;sprop-stereo=1\n"},
        {"v=0\na=rtpmap:111 opus/48000/2\na=fmtp:111 sprop-stereo=1; stereo=1\n",
         "v=0\na=rtpmap:111 opus/48000/2\na=fmtp:111 sprop-stereo=1; stereo=1\n"},
        // No fmtp line: one is added after the rtpmap.
        {"v=0\r\na=rtpmap:109 OPUS/48000/2\r\na=sendonly\r\n",
         "v=0\r\na=rtpmap:109 OPUS/48000/2\r\na=fmtp:109 "
         "stereo=1;sprop-stereo=1\r\na=sendonly\r\n"},
        // Other codecs are left alone.
        {"v=0\na=rtpmap:0 PCMU/8000\na=fmtp:0 x=1\n", "v=0\na=rtpmap:0 PCMU/8000\na=fmtp:0 x=1\n"},
        {"v=0\na=rtpmap:96 opus/48000/2\na=fmtp:96\n",
         "v=0\na=rtpmap:96 opus/48000/2\na=fmtp:96 stereo=1;sprop-stereo=1\n"},
    };
    // Whole texts are compared, so a changed line ending or a touched neighbouring line fails as
    // surely as a missing parameter.
    for (const Case& c : cases) EXPECT_EQ(stereo_answer(c.in), c.out) << c.in;
}

}  // namespace
