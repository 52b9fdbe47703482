/*
 * Owns a UDP descriptor and moves datagrams through it, singly or in batches. `bind` makes an open
 * socket, and the descriptor then travels by move, so one object closes it. `DatagramBatch::send`
 * calls `send_from` again and again, each time from the first datagram the system has not taken.
 * Both receive calls share one loop that reads before it polls, so a datagram already queued costs
 * no wait.
 */
#include "stream/net/udp_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "core/logging.hpp"

namespace ks_stream::net {

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<UdpSocket, std::string> UdpSocket::bind(const SocketAddress& address) {
    const int fd = ::socket(address.is_v4() ? AF_INET : AF_INET6,
                            SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    // The descriptor has its owner before ::bind is tried, so the failure return below closes it.
    UdpSocket socket(fd);
    sockaddr_storage storage;
    const socklen_t length = address.to_sockaddr(storage);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0)
        return std::unexpected(std::string(std::strerror(errno)));
    return socket;
}

std::optional<SocketAddress> UdpSocket::local_address() const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return std::nullopt;
    return SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&storage), length);
}

std::expected<void, std::string> UdpSocket::send_to(const SocketAddress& to,
                                                    std::span<const std::uint8_t> bytes) const {
    sockaddr_storage storage;
    const socklen_t length = to.to_sockaddr(storage);
    const ssize_t sent = ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&storage), length);
    if (sent < 0) return std::unexpected(std::string(std::strerror(errno)));
    return {};
}

void DatagramBatch::add(const SocketAddress& to, std::span<const std::uint8_t> bytes) {
    // An offset, not a pointer, because the insert below may move the whole buffer. It has to be
    // read before the insert: after datagrams of 100 and 40 bytes the next one gets offset 140.
    spans_.push_back({bytes_.size(), bytes.size()});
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    addresses_.push_back(to);
}

void DatagramBatch::clear() {
    bytes_.clear();
    spans_.clear();
    addresses_.clear();
}

std::string DatagramBatch::error_text(int error) {
    return std::string(std::strerror(error));
}

std::size_t DatagramBatch::send_from(const UdpSocket& socket, std::size_t from, int& error) {
    // `from` must not exceed size(), or the subtraction wraps. With 150 gathered and all taken,
    // calls from 0, 64 and 128 cover 64, 64 and 22.
    const std::size_t count = std::min(size() - from, MOST);
    // Sized before the loop, because the headers keep pointers into names_ and pieces_ that a
    // later resize could leave dangling.
    names_.resize(count);
    pieces_.resize(count);
    headers_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Span& span = spans_[from + i];
        const socklen_t length = addresses_[from + i].to_sockaddr(names_[i]);
        pieces_[i] = {bytes_.data() + span.offset, span.length};
        headers_[i] = {};
        headers_[i].msg_hdr.msg_name = &names_[i];
        headers_[i].msg_hdr.msg_namelen = length;
        headers_[i].msg_hdr.msg_iov = &pieces_[i];
        headers_[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
        const int sent =
            ::sendmmsg(socket.fd(), headers_.data(), static_cast<unsigned>(count), MSG_NOSIGNAL);
        // A short count is no error yet: if 10 of 64 went, the next call starts with the eleventh
        // and gets its errno.
        if (sent > 0) return from + static_cast<std::size_t>(sent);
        if (sent < 0 && errno == EINTR) continue;
        // Nothing was sent: the first one failed.
        error = sent < 0 ? errno : EAGAIN;
        return from;
    }
}

namespace {

// One datagram, waiting at most `wait_ms` for one when given.
std::optional<Received> receive(const UdpSocket& socket, std::span<std::uint8_t> buffer,
                                std::optional<int> wait_ms, int wake_fd) {
    // Without a wait time the wait counts as used, so the first EAGAIN ends the call and *wait_ms
    // is never read.
    bool waited = !wait_ms;
    for (int attempt = 0; attempt < 8; ++attempt) {
        sockaddr_storage storage{};
        socklen_t length = sizeof storage;
        const ssize_t n = ::recvfrom(socket.fd(), buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&storage), &length);
        // Zero is an empty datagram and a valid result, not an end of stream.
        if (n >= 0) {
            auto source =
                SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&storage), length);
            if (!source) return std::nullopt;
            return Received{static_cast<std::size_t>(n), *source};
        }
        const int e = errno;
        if (e == EAGAIN || e == EWOULDBLOCK) {
            if (waited) return std::nullopt;
            waited = true;
            pollfd p[2] = {{socket.fd(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
            ::poll(p, wake_fd >= 0 ? 2 : 1, *wait_ms);
            // When both are readable the datagram goes first; the wake stays set, so a later wait
            // ends at once.
            if (wake_fd >= 0 && (p[1].revents & POLLIN) != 0 && (p[0].revents & POLLIN) == 0)
                return std::nullopt;
            continue;
        }
        if (e == ECONNREFUSED || e == ECONNRESET || e == EINTR) continue;
        ks_core::logging::module<"ks_stream::rtc">().debug("UDP read: {}", std::strerror(e));
        // The pause keeps a caller's loop from spinning on an error that stays.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Received> recv_datagram(const UdpSocket& socket, std::span<std::uint8_t> buffer,
                                      std::chrono::nanoseconds limit, int wake_fd) {
    // Rounds down, then up to 1: 2.7 ms becomes 2, while 0.3 ms and negative limits become 1. The
    // upper bound keeps the cast to int in range.
    const auto ms = std::clamp<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(limit).count(), 1, 2147483647);
    return receive(socket, buffer, static_cast<int>(ms), wake_fd);
}

std::optional<Received> recv_waiting_datagram(const UdpSocket& socket,
                                              std::span<std::uint8_t> buffer) {
    return receive(socket, buffer, std::nullopt, -1);
}

}  // namespace ks_stream::net
