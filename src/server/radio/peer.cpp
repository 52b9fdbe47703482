/*
 * Turns an address in text into the network that limits count it under, by parsing it and keeping
 * its leading bytes: three for IPv4, eight for IPv6.
 */
#include "server/radio/peer.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include "stream/net/address.hpp"

namespace ks_server::radio {

std::string network_of(std::string_view address) {
    const auto parsed = ks_stream::net::SocketAddress::parse_ip(address, 0);
    if (!parsed) return std::string(address);
    const auto& b = parsed->bytes;
    static constexpr std::array<std::uint8_t, 12> MAPPED{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    const bool mapped =
        !parsed->is_v4() && std::memcmp(b.data(), MAPPED.data(), MAPPED.size()) == 0;
    if (parsed->is_v4() || mapped) {
        const std::uint8_t* v4 = b.data() + (mapped ? 12 : 0);
        return std::to_string(v4[0]) + "." + std::to_string(v4[1]) + "." + std::to_string(v4[2]) +
               ".0/24";
    }
    std::array<std::uint8_t, 16> prefix{};
    std::memcpy(prefix.data(), b.data(), 8);
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, prefix.data(), text, sizeof text);
    return std::string(text) + "/64";
}

}  // namespace ks_server::radio
