#pragma once
// The radio server's ICE server list (the WebRTC "iceServers" shape) as the
// stream uses it: STUN entries for the public-address discovery and UDP TURN
// servers with a username for the relay client.

#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "stream/turn/server.hpp"

namespace ks_stream::radio {

struct IceConfig {
    std::vector<std::string> stun;       // "host:port", no repeats, in input order
    std::vector<turn::TurnServer> turn;  // no repeats, in input order
    bool operator==(const IceConfig&) const = default;
};

// Never fails: anything unusable (another scheme, the secure schemes, TURN
// over another transport or without a username, entries that aren't objects)
// is skipped.
IceConfig read_ice_servers(const ks_core::json::Value& value);

}  // namespace ks_stream::radio
