#pragma once
// What goes in and out of the program's WebRTC peer: the peer does no I/O of
// its own. Its owner hands it each received datagram (sorted by
// classify_datagram) and the time, and takes its outputs: datagrams to send,
// the instant it wants to be woken at, and events.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stream/net/address.hpp"

namespace ks_stream::rtc {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Bytes = std::vector<std::uint8_t>;

enum class InputKind : std::uint8_t { Stun, Dtls, Rtp, Rtcp };

// One received datagram: where it came from, which of our addresses it came
// to (the socket's local address, or the relayed address of a TURN
// allocation), its bytes (valid for the call that takes it) and when.
struct Receive {
    InputKind kind = InputKind::Stun;
    net::SocketAddress source;
    net::SocketAddress destination;
    std::span<const std::uint8_t> contents;
    Instant time;
};

// By its first byte (RFC 7983): 0 or 1 with at least 20 bytes a STUN message
// (one that does not parse gives nothing), 20 to 63 a DTLS record, 128 to 191
// with at least 3 bytes RTCP when the second byte's bits 0x60 are 0x40,
// else RTP. An empty datagram and any other first byte give nothing.
std::optional<Receive> classify_datagram(std::span<const std::uint8_t> bytes,
                                         const net::SocketAddress& source,
                                         const net::SocketAddress& destination, Instant now);

// A datagram the peer wants sent from one of its local addresses.
struct Transmit {
    net::SocketAddress source;
    net::SocketAddress destination;
    Bytes contents;
};

// The oldest entry of a queue, taken out; none when it is empty.
template <typename T>
std::optional<T> take_front(std::deque<T>& queue) {
    if (queue.empty()) return std::nullopt;
    T front = std::move(queue.front());
    queue.pop_front();
    return front;
}

// Cryptographically random bytes and texts (OpenSSL's generator).
void random_bytes(std::span<std::uint8_t> out);
std::uint32_t random_u32();
std::uint64_t random_u64();
// `n` characters of the ICE alphabet (letters, digits, "+" and "/").
std::string random_ice_text(std::size_t n);

}  // namespace ks_stream::rtc
