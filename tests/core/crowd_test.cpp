// How the servers count strangers by network and choose the connections
// that make room for a newcomer.

#include "core/net/crowd.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using ks_core::net::Waiting;

TEST(Crowd, AddressesCountInTheirNetworks) {
    const std::pair<const char*, const char*> cases[] = {
        {"192.0.2.77", "192.0.2.0/24"},
        {"192.0.3.1", "192.0.3.0/24"},
        {"2001:db8:a:b:c:d:e:f", "2001:db8:a:b::/64"},
        {"2001:db8:a:b::1", "2001:db8:a:b::/64"},
        {"2001:db8:0:0:1::", "2001:db8::/64"},
        {"::ffff:192.0.2.1", "192.0.2.0/24"},  // IPv4 written as IPv6
        {"::1", "::/64"},
        {"?", "?"},
        {"10.0.0", "10.0.0"},
    };
    for (const auto& [address, network] : cases)
        EXPECT_EQ(ks_core::net::network_of(address), network) << address;
}

TEST(Crowd, TheConnectionsThatMatterLeastGoFirst) {
    struct Case {
        const char* what;
        std::vector<Waiting> waiting;  // {age, sent, network held, address held}
        std::size_t newcomer;          // what the newcomer's network holds with it
        std::size_t count;
        std::vector<std::size_t> closed;
    };
    const Case cases[] = {
        {"sent nothing before sent a little",
         {{2s, 40, 1, 1}, {2s, 0, 1, 1}, {3s, 400, 1, 1}},
         1,
         1,
         {1}},
        {"the fewest bytes a second: a little long ago before much just now",
         {{1500ms, 100, 1, 1}, {30s, 100, 1, 1}},
         1,
         2,
         {1, 0}},
        {"equal: the oldest", {{2s, 0, 1, 1}, {5s, 0, 1, 1}, {3s, 0, 1, 1}}, 1, 3, {1, 2, 0}},
        {"the network that holds the most, whatever its connections sent",
         {{2s, 0, 1, 1}, {2s, 900, 64, 16}, {2s, 500, 64, 16}},
         1,
         2,
         {2, 1}},
        {"then the address that holds the most", {{2s, 0, 8, 1}, {2s, 90, 8, 7}}, 1, 1, {1}},
        {"among equals, a fresh one, whose request may be on its way, after every older one",
         {{10ms, 0, 4, 4}, {2s, 900, 4, 4}},
         1,
         2,
         {1, 0}},
        {"the network that holds the most first, fresh or not",
         {{2s, 0, 1, 1}, {10ms, 0, 13, 13}},
         1,
         1,
         {1}},
        {"of a network that holds as many as the newcomer's, only one past its time",
         {{10ms, 0, 3, 3}, {2s, 0, 3, 3}},
         3,
         2,
         {1}},
        {"never one of a network that holds fewer, however old",
         {{30s, 0, 4, 4}, {30s, 0, 1, 1}},
         5,
         2,
         {}},
        {"more asked for than there are", {{2s, 0, 1, 1}}, 1, 5, {0}},
        {"none", {}, 1, 1, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ks_core::net::to_close(c.waiting, c.count, 1s, c.newcomer), c.closed) << c.what;
}

}  // namespace
