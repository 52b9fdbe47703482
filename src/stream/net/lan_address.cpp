/*
 * Finds the local address by letting the system choose a route: connecting a UDP socket sends
 * nothing, but fixes the source address, which `getsockname` then reads.
 */
#include "stream/net/lan_address.hpp"

#include <sys/socket.h>
#include <unistd.h>

namespace ks_stream::net {

std::optional<SocketAddress> local_address_towards(const SocketAddress& target) {
    // The socket below is IPv4, so it can't be connected to an IPv6 target.
    if (!target.is_v4()) return std::nullopt;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::optional<SocketAddress> out;
    sockaddr_storage storage;
    const socklen_t length = target.to_sockaddr(storage);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&storage), length) == 0) {
        sockaddr_storage local{};
        socklen_t local_length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) == 0)
            out = SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&local),
                                               local_length);
    }
    ::close(fd);
    if (!out || !out->is_v4() || out->bytes[0] == 127 ||
        (out->bytes[0] == 0 && out->bytes[1] == 0 && out->bytes[2] == 0 && out->bytes[3] == 0))
        return std::nullopt;
    // The port belonged to the socket just closed; the caller puts in that of its own.
    out->port = 0;
    return out;
}

std::optional<SocketAddress> lan_address() {
    // A public resolver's address; nothing is sent to it.
    return local_address_towards(SocketAddress::v4(192, 0, 32, 10, 53));
}

}  // namespace ks_stream::net
