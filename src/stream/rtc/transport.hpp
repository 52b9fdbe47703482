#pragma once
// The sending side of the WebRTC connections of a host or a listener: the
// owner's UDP socket and, when there are TURN servers, the relay client.
// A datagram whose source is the relayed address goes through the relay
// while it is allocated; every other one leaves the socket directly, at
// once or, while the sends are held, gathered with the others into one
// system call when they are let go.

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
    // From now on the datagrams that leave the socket directly wait (64 at
    // most: a full batch goes at once) until `release`, which sends them in
    // their order. Those through the relay still go at once.
    void hold();
    void release();
    bool holding() const { return holding_; }

    const net::UdpSocket& socket() const { return socket_; }
    std::optional<turn::TurnClient>& turn() { return turn_; }

  private:
    void send_held();

    net::UdpSocket socket_;
    std::optional<turn::TurnClient> turn_;
    net::DatagramBatch held_;
    bool holding_ = false;
};

// Holds a transport's sends for as long as it lives.
class HeldSends {
  public:
    explicit HeldSends(Transport& transport) : transport_(transport) { transport_.hold(); }
    HeldSends(const HeldSends&) = delete;
    HeldSends& operator=(const HeldSends&) = delete;
    ~HeldSends() { transport_.release(); }

  private:
    Transport& transport_;
};

}  // namespace ks_stream::rtc
