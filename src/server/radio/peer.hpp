#pragma once
// Who a request comes from, as the radio server's limits count it: the
// address, and the network it belongs to (an IPv4 /24, an IPv6 /64). One
// home or one hosting customer holds a whole network of addresses (an IPv6
// /64 is 2^64 of them), so every limit that counts per address counts per
// network too, at NETWORK_SHARE times the address's.

#include <cstddef>
#include <string>
#include <string_view>

namespace ks_server::radio {

inline constexpr std::size_t NETWORK_SHARE = 4;

// The network of an address in text ("192.0.2.7" gives "192.0.2.0/24",
// "2001:db8:1:2:3::4" gives "2001:db8:1:2::/64"; an IPv4 address mapped into
// IPv6 counts as IPv4); a text that isn't an address is its own network.
std::string network_of(std::string_view address);

}  // namespace ks_server::radio
