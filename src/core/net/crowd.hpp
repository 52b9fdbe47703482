#pragma once
// How the program's servers count strangers and make room among them. One
// home or one hosting customer holds a whole network of addresses (an IPv6
// /64 is 2^64 of them), so a limit that counts per address counts per
// network (an IPv4 /24, an IPv6 /64) too, at NETWORK_SHARE times the
// address's. A server whose places are all taken closes, for a newcomer,
// the connections that matter least: those of the network and the address
// that hold the most, and among them those that have sent the least for the
// longest.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ks_core::net {

inline constexpr std::size_t NETWORK_SHARE = 4;

// The network of an address in text ("192.0.2.7" gives "192.0.2.0/24",
// "2001:db8:1:2:3::4" gives "2001:db8:1:2::/64"; an IPv4 address mapped into
// IPv6 counts as IPv4); a text that isn't an address is its own network.
std::string network_of(std::string_view address);

// A connection that may be closed to make room.
struct Waiting {
    std::chrono::steady_clock::duration age;  // since its request began
    std::uint64_t sent = 0;                   // bytes since then
    std::size_t network_held = 0;             // connections its network holds
    std::size_t address_held = 0;             // and its address
    // Connections of its network closed lately for others or for taking
    // too long: a stranger's that came back.
    std::size_t cut = 0;
};

// Whether `w` may be closed for a newcomer whose network holds
// `newcomer_held` connections (the newcomer counted): one of a network that
// holds more, and one of a network that holds as many if it is older than
// `fresh` (a younger one's request may be on its way); never one of a
// network that holds fewer. So strangers who open connections again as soon
// as they are closed turn each other away, not the others.
bool may_close(const Waiting& w, std::size_t newcomer_held,
               std::chrono::steady_clock::duration fresh);

// The indices of the `count` of `waiting` that may be closed for such a
// newcomer (or all of them, when fewer) to close, in the order they go:
// those of the network that holds the most, then of the address that holds
// the most; among equals the older than `fresh` first, then those with the
// fewest bytes a second, the oldest first.
std::vector<std::size_t> to_close(std::span<const Waiting> waiting, std::size_t count,
                                  std::chrono::steady_clock::duration fresh,
                                  std::size_t newcomer_held);

// When none of `waiting` may close (every place young and every network
// holding as many as the newcomer's): a stranger's connection, so that a
// newcomer always gets in. Only one of a network that holds at least as
// many as the newcomer's (a network's first connection keeps its place
// from another's second); of those, one of the network closed most often
// lately (a stranger that comes back as soon as it is closed: the newest
// of them), then the one that has waited the longest (a newcomer of a
// moment ago is not the next to go). None when none may go.
std::optional<std::size_t> newest_stranger(std::span<const Waiting> waiting,
                                           std::size_t newcomer_held);

// The connections closed lately, by network (or address): each count is
// forgotten `kept` after its network's last, and at most `most` networks
// are kept (past them, the one closed the longest ago is forgotten).
class Cuts {
  public:
    using Instant = std::chrono::steady_clock::time_point;
    explicit Cuts(std::chrono::steady_clock::duration kept = std::chrono::seconds(60),
                  std::size_t most = 4096)
        : kept_(kept), most_(most) {}
    void cut(const std::string& network, Instant now);
    std::size_t recent(const std::string& network, Instant now) const;
    std::size_t size() const { return cuts_.size(); }

  private:
    struct Count {
        std::size_t count = 0;
        Instant last{};
    };
    std::chrono::steady_clock::duration kept_;
    std::size_t most_;
    std::map<std::string, Count, std::less<>> cuts_;
};

}  // namespace ks_core::net
