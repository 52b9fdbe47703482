#pragma once
// Whether an IP address is a public unicast internet address, or one that
// reaches only this machine, a local network or a special-purpose range.
// The radio's server lookups refuse the latter.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace ks_core::net {

using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint8_t, 16>;
using IpAddress = std::variant<Ipv4, Ipv6>;

// An address in its usual text form ("192.168.1.10", "fe80::1",
// "::ffff:10.0.0.1"); none for anything else.
std::optional<IpAddress> parse_ip_address(std::string_view text);

// True when the address is not a public unicast address. IPv4: private,
// loopback, link-local, this-network, broadcast, multicast, shared, the
// protocol-assignment block 192.0.0.0/24, the benchmark block
// 198.18.0.0/15, the three documentation blocks and the reserved
// 240.0.0.0/4. IPv6: unspecified, loopback, multicast, unique local,
// link-local, the old site-local fec0::/10, documentation (2001:db8::/32,
// 3fff::/20), benchmarking (2001:2::/48) and discard (100::/64); an IPv6
// address that carries an IPv4 address (IPv4-mapped, IPv4-compatible,
// NAT64 64:ff9b::/96 and its local-use 64:ff9b:1::/48, 6to4 2002::/16) is
// judged by the IPv4 rules on the address it carries.
bool is_non_public_address(const IpAddress& address);
bool is_non_public_address(const Ipv4& address);
bool is_non_public_address(const Ipv6& address);

}  // namespace ks_core::net
