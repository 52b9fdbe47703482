#pragma once
// A UDP peer's address (IPv4 or IPv6 with its port), as the streaming code
// compares, prints and hands it to the socket calls.

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ks_stream::net {

struct SocketAddress {
    enum class Family : std::uint8_t { V4, V6 };

    Family family = Family::V4;
    // The address in network order: the first 4 bytes for IPv4, all 16 for IPv6.
    std::array<std::uint8_t, 16> bytes{};
    std::uint16_t port = 0;
    std::uint32_t flow_info = 0;  // IPv6 only
    std::uint32_t scope = 0;      // IPv6 only

    static SocketAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                            std::uint16_t port);
    static SocketAddress v6(const std::array<std::uint8_t, 16>& bytes, std::uint16_t port);
    static std::optional<SocketAddress> from_sockaddr(const sockaddr* address, socklen_t length);
    // A numeric IPv4 or IPv6 address ("192.0.2.1", "2001:db8::1") with a
    // port; none for anything else (a host name too).
    static std::optional<SocketAddress> parse_ip(std::string_view ip, std::uint16_t port);

    // Fills `out` for sendto() and the like; the length to pass along.
    socklen_t to_sockaddr(sockaddr_storage& out) const;

    bool is_v4() const { return family == Family::V4; }
    // The address alone, without the port (the same family and bytes).
    bool same_ip(const SocketAddress& other) const;
    // "192.0.2.1:3478", "[2001:db8::1]:3478".
    std::string text() const;
    // "192.0.2.1", "2001:db8::1".
    std::string ip_text() const;

    bool operator==(const SocketAddress&) const = default;
};

}  // namespace ks_stream::net
