// Fuzz target: the session description reader on any text, the stereo edit
// of an answer, and a peer connection answering whatever reads as an offer.
// Seeds: fuzz/seeds/sdp_description.
// KS_FUZZ_LINK: ks_stream

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "stream/rtc/peer.hpp"
#include "stream/rtc/sdp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace rtc = ks_stream::rtc;
    static const rtc::PeerConfig config = [] {
        auto certificate = rtc::make_certificate();
        if (!certificate) __builtin_trap();
        auto c = rtc::peer_config(*certificate);
        if (!c) __builtin_trap();
        return *c;
    }();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string stereo = rtc::stereo_answer(text);
    if (stereo.size() > size + 64 * 64 + 1024 + size) __builtin_trap();
    const auto sd = rtc::parse_sdp(text);
    if (!sd) return 0;
    if (sd->media.size() > rtc::MAX_MEDIA_SECTIONS) __builtin_trap();
    if (sd->all_candidates().size() > rtc::MAX_CANDIDATES) __builtin_trap();
    (void)sd->ufrag();
    (void)sd->remote_fingerprint();
    for (const auto& m : sd->media) (void)m.opus_payload_type();
    rtc::Peer peer(config, rtc::Clock::now());
    const auto local = ks_stream::net::SocketAddress::v4(127, 0, 0, 1, 40000);
    (void)peer.add_local_candidate(rtc::CandidateKind::Host, local, local);
    if (const auto answer = peer.accept_offer(*sd)) {
        // What the peer writes it reads back.
        if (!rtc::parse_sdp(*answer)) __builtin_trap();
    }
    while (!std::holds_alternative<rtc::TimeoutAt>(peer.poll_output())) {
    }
    return 0;
}
