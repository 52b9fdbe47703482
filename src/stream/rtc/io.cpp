/*
 * Sorts received datagrams by their leading bytes into the kinds the peer handles, and draws the
 * random values used for its identifiers, sequence starts and texts. The number and text helpers
 * all draw through random_bytes, so a generator failure ends the process in one place.
 */
#include "stream/rtc/io.hpp"

#include <openssl/rand.h>

#include <cstdlib>

#include "stream/turn/wire.hpp"

namespace ks_stream::rtc {

std::optional<Receive> classify_datagram(std::span<const std::uint8_t> bytes,
                                         const net::SocketAddress& source,
                                         const net::SocketAddress& destination, Instant now) {
    if (bytes.empty()) return std::nullopt;
    const std::uint8_t first = bytes[0];
    Receive r{InputKind::Stun, source, destination, bytes, now};
    if (first <= 1) {
        if (bytes.size() < turn::wire::HEADER_BYTES || !turn::wire::parse(bytes))
            return std::nullopt;
        r.kind = InputKind::Stun;
    } else if (first >= 20 && first <= 63) {
        r.kind = InputKind::Dtls;
    } else if (first >= 128 && first <= 191) {
        if (bytes.size() < 3) return std::nullopt;
        // Masking with 0x60 ignores the top bit, which is RTP's marker. A second byte of 200 gives
        // 0x40 and is RTCP; payload type 111 gives 0x60 and is RTP, marked or not.
        r.kind = (bytes[1] & 0x60) == 0x40 ? InputKind::Rtcp : InputKind::Rtp;
    } else {
        return std::nullopt;
    }
    return r;
}

void random_bytes(std::span<std::uint8_t> out) {
    if (out.empty()) return;
    // A generator that can't be seeded leaves nothing safe to make keys of.
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) std::abort();
}

std::uint32_t random_u32() {
    std::uint8_t b[4];
    random_bytes(b);
    return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
           (static_cast<std::uint32_t>(b[2]) << 8) | b[3];
}

std::uint64_t random_u64() {
    return (static_cast<std::uint64_t>(random_u32()) << 32) | random_u32();
}

std::string random_ice_text(std::size_t n) {
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> b(n);
    random_bytes(b);
    std::string out(n, 'A');
    // 256 is a multiple of 64, so keeping the low six bits makes all 64 characters equally likely.
    for (std::size_t i = 0; i < n; ++i) out[i] = ALPHABET[b[i] & 63];
    return out;
}

}  // namespace ks_stream::rtc
