#pragma once
// A TURN server as the relay client uses it.

#include <string>

namespace ks_stream::turn {

struct TurnServer {
    std::string address;  // host and port joined by a colon
    std::string username;
    std::string credential;
    bool operator==(const TurnServer&) const = default;
};

}  // namespace ks_stream::turn
