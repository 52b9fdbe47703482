#pragma once
// A non-blocking UDP socket of the stream (IPv4, or IPv6 for the family of
// the address it is bound to), and the one receive call every loop uses.

#include <sys/socket.h>
#include <sys/uio.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Datagrams gathered to leave one socket together, in as few system calls
// as the system allows (sendmmsg, up to 64 at a time). Their bytes are
// copied in, so the caller's buffers may go at once; the storage stays for
// the next batch, so a batch of the usual sizes allocates nothing.
class DatagramBatch {
  public:
    static constexpr std::size_t MOST = 64;

    void add(const SocketAddress& to, std::span<const std::uint8_t> bytes);
    std::size_t size() const { return spans_.size(); }
    bool empty() const { return spans_.empty(); }
    bool full() const { return spans_.size() >= MOST; }

    // Sends what was gathered in its order and empties the batch. Each
    // datagram that isn't sent is handed to `failed(to, why)` with the
    // system's error text; the ones after it still go.
    template <typename Failed>
    void send(const UdpSocket& socket, Failed&& failed) {
        for (std::size_t at = 0; at < size();) {
            int error = 0;
            at = send_from(socket, at, error);
            if (error != 0) {
                failed(addresses_[at], error_text(error));
                ++at;
            }
        }
        clear();
    }
    void clear();

  private:
    struct Span {
        std::size_t offset = 0;
        std::size_t length = 0;
    };
    // Sends from `from` on while the system takes them; the index of the
    // first one not sent, with its error in `error` (0 when all went).
    std::size_t send_from(const UdpSocket& socket, std::size_t from, int& error);
    static std::string error_text(int error);

    std::vector<std::uint8_t> bytes_;
    std::vector<Span> spans_;
    std::vector<SocketAddress> addresses_;
    std::vector<sockaddr_storage> names_;
    std::vector<struct iovec> pieces_;
    std::vector<struct mmsghdr> headers_;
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
// One datagram that is already there, without waiting for one; the same
// retries and errors as `recv_datagram`.
std::optional<Received> recv_waiting_datagram(const UdpSocket& socket,
                                              std::span<std::uint8_t> buffer);

}  // namespace ks_stream::net
