#pragma once
// A UDP socket on loopback and the datagrams already waiting on it, for
// tests that play the other side of a STUN or TURN exchange by hand.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "stream/net/udp_socket.hpp"

namespace ks_test {

inline ks_stream::net::UdpSocket loopback_socket() {
    auto socket = ks_stream::net::UdpSocket::bind(ks_stream::net::SocketAddress::v4(127, 0, 0, 1, 0));
    EXPECT_TRUE(socket) << socket.error();
    return std::move(*socket);
}

struct Datagram {
    std::vector<std::uint8_t> bytes;
    ks_stream::net::SocketAddress source;
};

// A datagram that is already there (loopback delivers within sendto), or none.
inline std::optional<Datagram> take(const ks_stream::net::UdpSocket& socket) {
    std::uint8_t buffer[4096];
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    const ssize_t n = ::recvfrom(socket.fd(), buffer, sizeof buffer, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&storage), &length);
    if (n < 0) return std::nullopt;
    return Datagram{std::vector<std::uint8_t>(buffer, buffer + n),
                    *ks_stream::net::SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&storage),
                                                                  length)};
}

// Takes every waiting datagram and says how many there were.
inline std::size_t drain(const ks_stream::net::UdpSocket& socket) {
    std::size_t n = 0;
    while (take(socket)) ++n;
    return n;
}

}  // namespace ks_test
