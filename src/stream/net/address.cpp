/*
 * Converts addresses between the program's own form, the system's socket structures and text.
 * Ports, flow info and scope are kept in host order and the address bytes in network order, so the
 * conversions swap only the former where the system wants it. Bytes that IPv4 doesn't use stay
 * zero, because the default `==` compares all 16.
 */
#include "stream/net/address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace ks_stream::net {

SocketAddress SocketAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                                std::uint16_t port) {
    SocketAddress out;
    out.bytes[0] = a;
    out.bytes[1] = b;
    out.bytes[2] = c;
    out.bytes[3] = d;
    out.port = port;
    return out;
}

// Flow info and scope stay 0, so an address read from the system with a scope isn't `==` to one
// made here, though `same_ip` holds.
SocketAddress SocketAddress::v6(const std::array<std::uint8_t, 16>& bytes, std::uint16_t port) {
    SocketAddress out;
    out.family = Family::V6;
    out.bytes = bytes;
    out.port = port;
    return out;
}

std::optional<SocketAddress> SocketAddress::from_sockaddr(const sockaddr* address,
                                                          socklen_t length) {
    if (address == nullptr) return std::nullopt;
    // The length is checked before the copy, so a short structure is never read past its end.
    // `ntohs` matters on little-endian machines: port 3478 would otherwise read as 38413.
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in in{};
        std::memcpy(&in, address, sizeof in);
        SocketAddress out;
        std::memcpy(out.bytes.data(), &in.sin_addr, 4);
        out.port = ntohs(in.sin_port);
        return out;
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        sockaddr_in6 in{};
        std::memcpy(&in, address, sizeof in);
        SocketAddress out;
        out.family = Family::V6;
        std::memcpy(out.bytes.data(), &in.sin6_addr, 16);
        out.port = ntohs(in.sin6_port);
        out.flow_info = ntohl(in.sin6_flowinfo);
        out.scope = in.sin6_scope_id;
        return out;
    }
    return std::nullopt;
}

std::optional<SocketAddress> SocketAddress::parse_ip(std::string_view ip, std::uint16_t port) {
    // Leaves room for the closing zero that `inet_pton` needs, as a string view needn't end with
    // one.
    if (ip.empty() || ip.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    std::memcpy(text, ip.data(), ip.size());
    SocketAddress out;
    out.port = port;
    if (inet_pton(AF_INET, text, out.bytes.data()) == 1) return out;
    if (inet_pton(AF_INET6, text, out.bytes.data()) == 1) {
        out.family = Family::V6;
        return out;
    }
    return std::nullopt;
}

// Returns the size of the structure for the family, not of `sockaddr_storage`; callers must pass
// on that length.
socklen_t SocketAddress::to_sockaddr(sockaddr_storage& out) const {
    std::memset(&out, 0, sizeof out);
    if (is_v4()) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        std::memcpy(&in.sin_addr, bytes.data(), 4);
        std::memcpy(&out, &in, sizeof in);
        return sizeof in;
    }
    sockaddr_in6 in{};
    in.sin6_family = AF_INET6;
    in.sin6_port = htons(port);
    in.sin6_flowinfo = htonl(flow_info);
    in.sin6_scope_id = scope;
    std::memcpy(&in.sin6_addr, bytes.data(), 16);
    std::memcpy(&out, &in, sizeof in);
    return sizeof in;
}

bool SocketAddress::same_ip(const SocketAddress& other) const {
    if (family != other.family) return false;
    // For IPv4 the first 4 bytes decide. Port, flow info and scope play no part.
    const std::size_t n = is_v4() ? 4 : 16;
    return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n),
                      other.bytes.begin());
}

std::string SocketAddress::ip_text() const {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(is_v4() ? AF_INET : AF_INET6, bytes.data(), text, sizeof text);
    return text;
}

std::string SocketAddress::text() const {
    if (is_v4()) return ip_text() + ":" + std::to_string(port);
    // The brackets keep the port's colon apart from those of the address.
    return "[" + ip_text() + "]:" + std::to_string(port);
}

}  // namespace ks_stream::net
