#include "core/net/address_class.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

namespace ks_core::net {

namespace {

// The first `bits` bits of `a` equal those of `prefix`.
template <std::size_t N>
bool in_prefix(const std::array<std::uint8_t, N>& a, const std::array<std::uint8_t, N>& prefix, unsigned bits) {
    for (std::size_t i = 0; i < N && bits > 0; ++i) {
        const unsigned take = std::min(bits, 8u);
        const auto mask = static_cast<std::uint8_t>(0xFF << (8 - take));
        if ((a[i] & mask) != (prefix[i] & mask)) return false;
        bits -= take;
    }
    return true;
}

struct V4Range {
    Ipv4 prefix;
    unsigned bits;
};

constexpr V4Range NON_PUBLIC_V4[] = {
    {{0, 0, 0, 0}, 8},         // this network
    {{10, 0, 0, 0}, 8},        // private
    {{100, 64, 0, 0}, 10},     // shared address space
    {{127, 0, 0, 0}, 8},       // loopback
    {{169, 254, 0, 0}, 16},    // link-local
    {{172, 16, 0, 0}, 12},     // private
    {{192, 0, 0, 0}, 24},      // protocol assignments
    {{192, 0, 2, 0}, 24},      // documentation
    {{192, 168, 0, 0}, 16},    // private
    {{198, 18, 0, 0}, 15},     // benchmarking
    {{198, 51, 100, 0}, 24},   // documentation
    {{203, 0, 113, 0}, 24},    // documentation
    {{224, 0, 0, 0}, 4},       // multicast
    {{240, 0, 0, 0}, 4},       // reserved, and the broadcast address
};

Ipv6 v6(std::initializer_list<std::uint16_t> groups) {
    Ipv6 out{};
    std::size_t i = 0;
    for (std::uint16_t g : groups) {
        out[i++] = static_cast<std::uint8_t>(g >> 8);
        out[i++] = static_cast<std::uint8_t>(g & 0xFF);
    }
    return out;
}

struct V6Range {
    Ipv6 prefix;
    unsigned bits;
};

const V6Range NON_PUBLIC_V6[] = {
    {v6({0x0100}), 64},                 // discard
    {v6({0x2001, 0x0002}), 48},         // benchmarking
    {v6({0x2001, 0x0db8}), 32},         // documentation
    {v6({0x3fff}), 20},                 // documentation
    {v6({0xfc00}), 7},                  // unique local
    {v6({0xfe80}), 10},                 // link-local
    {v6({0xfec0}), 10},                 // site-local (deprecated)
    {v6({0xff00}), 8},                  // multicast
};

Ipv4 v4_at(const Ipv6& a, std::size_t offset) {
    return {a[offset], a[offset + 1], a[offset + 2], a[offset + 3]};
}

// The IPv4 address an IPv6 address carries, when it is of a form that carries one.
std::optional<Ipv4> embedded_v4(const Ipv6& a) {
    if (in_prefix(a, v6({0, 0, 0, 0, 0, 0xffff}), 96)) return v4_at(a, 12);  // IPv4-mapped
    if (in_prefix(a, v6({}), 96)) return v4_at(a, 12);                      // IPv4-compatible
    if (in_prefix(a, v6({0x0064, 0xff9b}), 96)) return v4_at(a, 12);         // NAT64
    if (in_prefix(a, v6({0x0064, 0xff9b, 0x0001}), 48)) return v4_at(a, 12); // local-use NAT64
    if (in_prefix(a, v6({0x2002}), 16)) return v4_at(a, 2);                  // 6to4
    return std::nullopt;
}

}  // namespace

std::optional<IpAddress> parse_ip_address(std::string_view text) {
    const std::string s(text);
    Ipv4 a4{};
    if (::inet_pton(AF_INET, s.c_str(), a4.data()) == 1) return a4;
    Ipv6 a6{};
    if (::inet_pton(AF_INET6, s.c_str(), a6.data()) == 1) return a6;
    return std::nullopt;
}

bool is_non_public_address(const Ipv4& address) {
    return std::any_of(std::begin(NON_PUBLIC_V4), std::end(NON_PUBLIC_V4),
                       [&](const V4Range& r) { return in_prefix(address, r.prefix, r.bits); });
}

bool is_non_public_address(const Ipv6& address) {
    // :: and ::1 are IPv4-compatible in form; 0.0.0.0/8 judges both non-public.
    if (const std::optional<Ipv4> inner = embedded_v4(address)) return is_non_public_address(*inner);
    return std::any_of(std::begin(NON_PUBLIC_V6), std::end(NON_PUBLIC_V6),
                       [&](const V6Range& r) { return in_prefix(address, r.prefix, r.bits); });
}

bool is_non_public_address(const IpAddress& address) {
    return std::visit([](const auto& a) { return is_non_public_address(a); }, address);
}

}  // namespace ks_core::net
