#pragma once
// A non-blocking UDP socket of the stream (IPv4, or IPv6 for the family of
// the address it is bound to), and the one receive call every loop uses.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "stream/net/address.hpp"

namespace ks_stream::net {

class UdpSocket {
  public:
    UdpSocket() = default;
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    ~UdpSocket();

    // Bound to `address` (port 0: any), non-blocking; the error's text.
    static std::expected<UdpSocket, std::string> bind(const SocketAddress& address);

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    std::optional<SocketAddress> local_address() const;

    // One datagram; the system's error text when it isn't sent.
    std::expected<void, std::string> send_to(const SocketAddress& to,
                                             std::span<const std::uint8_t> bytes) const;

  private:
    explicit UdpSocket(int fd) : fd_(fd) {}
    int fd_ = -1;
};

struct Received {
    std::size_t size = 0;
    SocketAddress source;
};

// One datagram into `buffer`, waiting at most `limit` (whole milliseconds, at
// least 1) when none is there yet; nothing when none came. Refused, reset and
// interrupted receives (how ICMP errors show on UDP) are retried at once, at
// most 8 attempts; another error is logged and, after 2 ms, gives nothing.
// The wait also ends, with nothing, when `wake_fd` (when not -1) becomes
// readable; the caller empties it.
std::optional<Received> recv_datagram(const UdpSocket& socket, std::span<std::uint8_t> buffer,
                                      std::chrono::nanoseconds limit, int wake_fd = -1);

}  // namespace ks_stream::net
