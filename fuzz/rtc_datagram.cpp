// Fuzz target: any datagram sorted by the classifier and given to a peer
// connection that has answered an offer, as one from the other side's
// candidate (STUN checks and answers, DTLS records, RTP and RTCP), then its
// time-outs. Nothing may crash it or make it answer an unauthentic check.
// Seeds: fuzz/seeds/rtc_datagram.
// KS_FUZZ_LINK: ks_stream

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "stream/rtc/peer.hpp"
#include "stream/rtc/rtp.hpp"
#include "stream/turn/wire.hpp"

namespace {

namespace rtc = ks_stream::rtc;
using ks_stream::net::SocketAddress;

const SocketAddress LOCAL = SocketAddress::v4(127, 0, 0, 1, 40000);
const SocketAddress REMOTE = SocketAddress::v4(127, 0, 0, 1, 50000);

constexpr const char* OFFER =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0 1\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\n"
    "a=candidate:1 1 udp 2130706431 127.0.0.1 50000 typ host\r\n"
    "a=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\n"
    "a=fingerprint:sha-256 "
    "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:"
    "FF\r\n"
    "a=setup:actpass\r\na=mid:0\r\na=recvonly\r\na=rtcp-mux\r\na=rtpmap:111 opus/48000/2\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:1\r\n"
    "a=sctp-port:5000\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const rtc::PeerConfig config = [] {
        auto certificate = rtc::make_certificate();
        if (!certificate) __builtin_trap();
        return *rtc::peer_config(*certificate);
    }();
    const std::span<const std::uint8_t> bytes(data, size);
    const rtc::Instant now{};
    const auto input = rtc::classify_datagram(bytes, REMOTE, LOCAL, now);
    if (!input) return 0;
    switch (input->kind) {
        case rtc::InputKind::Rtp:
            (void)rtc::read_rtp_header(bytes);
            break;
        case rtc::InputKind::Rtcp:
            (void)rtc::read_rtcp_header(bytes);
            break;
        default:
            break;
    }
    rtc::Peer peer(config, now);
    (void)peer.add_local_candidate(rtc::CandidateKind::Host, LOCAL, LOCAL);
    const auto offer = rtc::parse_sdp(OFFER);
    if (!offer || !peer.accept_offer(*offer)) __builtin_trap();
    while (!std::holds_alternative<rtc::TimeoutAt>(peer.poll_output())) {
    }
    const bool accepted = peer.accepts(*input);
    (void)peer.handle_input(*input);
    bool answered = false;
    for (rtc::Output out = peer.poll_output(); !std::holds_alternative<rtc::TimeoutAt>(out);
         out = peer.poll_output())
        if (const auto* t = std::get_if<rtc::Transmit>(&out))
            answered = answered ||
                       (t->destination == REMOTE && !t->contents.empty() && t->contents[0] < 2 &&
                        (t->contents[1] == 0x01 || t->contents[1] == 0x11));
    // An answer (success or error) goes only to a check with the right
    // integrity, which random bytes don't have.
    if (answered && !(accepted && input->kind == rtc::InputKind::Stun)) __builtin_trap();
    if (answered) {
        const std::string pwd = peer.local_credentials().pwd;
        if (!ks_stream::turn::wire::check_integrity(
                bytes, std::span(reinterpret_cast<const std::uint8_t*>(pwd.data()), pwd.size())))
            __builtin_trap();
    }
    (void)peer.handle_timeout(now + std::chrono::seconds(1));
    return 0;
}
