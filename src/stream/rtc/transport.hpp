#pragma once
// The sending side of the WebRTC connections of a host or a listener: the
// owner's UDP socket and, when there are TURN servers, the relay client.
// A datagram whose source is the relayed address goes through the relay
// while it is allocated; every other one leaves the socket directly.

#include <optional>
#include <span>

#include "stream/net/address.hpp"
#include "stream/net/udp_socket.hpp"
#include "stream/turn/client.hpp"

namespace ks_stream::rtc {

struct Outgoing {
    net::SocketAddress source;
    net::SocketAddress destination;
    std::span<const std::uint8_t> contents;
};

class Transport {
  public:
    Transport(net::UdpSocket socket, std::optional<turn::TurnClient> turn);
    Transport(Transport&&) = default;
    Transport& operator=(Transport&&) = delete;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;
    // Closes the relay client (releasing an allocation), then the socket.
    ~Transport();

    void send(const Outgoing& datagram, turn::Instant now);

    const net::UdpSocket& socket() const { return socket_; }
    std::optional<turn::TurnClient>& turn() { return turn_; }

  private:
    net::UdpSocket socket_;
    std::optional<turn::TurnClient> turn_;
};

}  // namespace ks_stream::rtc
