#pragma once
// STUN and TURN server entries as users and servers write them.

#include <optional>
#include <string>
#include <string_view>

namespace ks_stream::net {

// One server entry as "host:port": trimmed, a leading "stun:" and leading
// slashes dropped, ":3478" appended unless a valid port (0 to 65535, a "+"
// allowed) follows the last colon. None when nothing is left.
std::optional<std::string> normalize_server(std::string_view entry);

}  // namespace ks_stream::net
