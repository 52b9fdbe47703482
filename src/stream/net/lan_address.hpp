#pragma once
// This computer's address on its local network: the address a UDP socket
// would send from towards the internet.

#include <optional>

#include "stream/net/address.hpp"

namespace ks_stream::net {

// The local IPv4 address of a UDP socket connected (nothing is sent) to a
// public address on port 53; none when that fails or gives 0.0.0.0, an
// address that begins with 127, or no IPv4 address.
std::optional<SocketAddress> lan_address();

// The same towards `target` (the public address lan_address() uses).
std::optional<SocketAddress> local_address_towards(const SocketAddress& target);

}  // namespace ks_stream::net
