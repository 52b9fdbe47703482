// How the servers count strangers by network and choose the connections
// that make room for a newcomer.

#include "core/net/crowd.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

using namespace std::chrono_literals;
using ks_core::net::Waiting;

// Text that is no address, such as "?" or "10.0.0", comes back unchanged and is its own network.
// IPv6 keeps its first four groups, so the 1 in "2001:db8:0:0:1::", which is the fifth, drops out.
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

// The rows pin an order of rules: the network's share ranks above the address's share, and both
// rank above bytes a second. Freshness also outranks the rate, and age settles what is still
// equal.
TEST(Crowd, TheConnectionsThatMatterLeastGoFirst) {
    struct Case {
        const char* what;
        std::vector<Waiting> waiting;  // {age, sent, network held, address held}
        // The newcomer is counted in, so 1 means that its network holds nothing yet.
        std::size_t newcomer;          // what the newcomer's network holds with it
        std::size_t count;
        // Indices into `waiting`, in the order of closing. There may be fewer than `count` when
        // the rules spare the rest.
        std::vector<std::size_t> closed;
    };
    // In the second row 100 bytes over 1.5 s is about 67 a second and 100 over 30 s about 3, so
    // index 1 goes before index 0 although both sent the same.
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
    // 1s is the age below which a connection is fresh: the 10ms rows fall under it, the 1500ms one
    // does not.
    for (const Case& c : cases)
        EXPECT_EQ(ks_core::net::to_close(c.waiting, c.count, 1s, c.newcomer), c.closed) << c.what;
}

// The ages here are all below the second that `to_close` is given above. The network's share is
// checked before its cuts: with a newcomer at 2, a network holding 2 and never cut goes, while one
// holding 1 and cut nine times stays.
TEST(Crowd, WhenEveryPlaceIsYoungTheNewestStrangersConnectionGoes) {
    struct Case {
        const char* what;
        std::vector<Waiting> waiting;  // {age, sent, network held, address held, cut}
        std::size_t newcomer;
        // Empty when no connection may go for this newcomer.
        std::optional<std::size_t> closed;
    };
    const Case cases[] = {
        {"a network closed lately before one never closed, however young",
         {{5ms, 0, 1, 1, 0}, {400ms, 30, 1, 1, 3}, {1ms, 0, 1, 1, 0}},
         1,
         1},
        {"the one closed most often", {{5ms, 0, 1, 1, 1}, {400ms, 0, 1, 1, 4}}, 1, 1},
        {"among equals, the one that has waited the longest",
         {{5ms, 0, 1, 1, 2}, {50ms, 0, 1, 1, 2}, {9ms, 0, 1, 1, 2}},
         1,
         1},
        {"a network's first connection stays for another's second",
         {{5ms, 0, 1, 1, 9}, {5ms, 0, 1, 1, 9}},
         2,
         std::nullopt},
        {"of networks that hold as many as the newcomer's only",
         {{5ms, 0, 1, 1, 9}, {5ms, 0, 2, 2, 0}},
         2,
         1},
        {"none", {}, 1, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ks_core::net::newest_stranger(c.waiting, c.newcomer), c.closed) << c.what;
}

// 300 networks, each holding one young connection that comes back as soon
// as it is closed, in 256 places: a newcomer gets a place, and the
// strangers turn each other away, not it.
TEST(Crowd, ACrowdOfYoungConnectionsLeavesANewcomerItsPlace) {
    using Clock = std::chrono::steady_clock;
    // The clock is moved by hand, so the test never sleeps and its ages are exact.
    Clock::time_point now{};
    ks_core::net::Cuts cuts;
    struct Open {
        std::string network;
        Clock::time_point since;
    };
    std::vector<Open> open;
    // Returns the network that lost its place. The result is empty both when a place was free and
    // when nobody could be closed; in the latter case the newcomer is not added.
    const auto arrive = [&](const std::string& network) {
        if (open.size() >= 256) {
            std::vector<Waiting> w;
            // Each network has at most one connection open, since it comes back only after being
            // closed; hence the fixed 1, 1. The rows follow the order of `open`, so an index into
            // `w` is one into `open` until the erase.
            for (const Open& o : open) w.push_back({now - o.since, 10, 1, 1, cuts.recent(o.network, now)});
            auto going = ks_core::net::to_close(w, 1, 1s, 1);
            std::optional<std::size_t> i;
            if (!going.empty()) i = going.front();
            // The whole run spans 220 ms, so no connection gets past 1s and the choice falls to
            // this call.
            if (!i) i = ks_core::net::newest_stranger(w, 1);
            if (!i) return std::optional<std::string>();
            // A copy, because the erase below destroys or overwrites the element it comes from.
            const std::string gone = open[*i].network;
            // Raises the count that `recent` gives for this network at later arrivals, which makes
            // it a likelier choice when it returns.
            cuts.cut(gone, now);
            open.erase(open.begin() + static_cast<std::ptrdiff_t>(*i));
            open.push_back({network, now});
            return std::optional<std::string>(gone);
        }
        open.push_back({network, now});
        return std::optional<std::string>();
    };
    std::vector<std::string> again;
    // The first 256 arrivals fill the places; the other 44 each push one out, so `again` starts
    // with 44 networks.
    for (int i = 0; i < 300; ++i)
        if (auto gone = arrive("10.0." + std::to_string(i) + ".0/24")) again.push_back(*gone);
    const auto churn = [&](int steps) {
        for (int n = 0; n < steps; ++n) {
            now += 1ms;
            // Those pushed out in this step return in the next one. They are gathered apart
            // because `again` is being iterated.
            std::vector<std::string> next;
            for (const auto& network : again)
                if (auto gone = arrive(network)) next.push_back(*gone);
            again = std::move(next);
        }
    };
    // Lets the strangers gather cuts before the phone arrives with none.
    churn(20);
    // The phone's head comes 200 ms after its connection, the strangers
    // coming back all the while.
    const auto phone_open = [&] {
        return std::any_of(open.begin(), open.end(),
                           [](const Open& o) { return o.network == "192.168.1.0/24"; });
    };
    if (auto gone = arrive("192.168.1.0/24")) again.push_back(*gone);
    EXPECT_TRUE(phone_open());
    // 200 steps of 1 ms. The phone stays under 1s throughout, so it is its lack of cuts that keeps
    // its place.
    churn(200);
    EXPECT_TRUE(phone_open());
    // Each replacement erases one entry and adds one, so the total stays at the bound.
    EXPECT_EQ(open.size(), 256u);
}

TEST(Crowd, ClosedConnectionsAreCountedByNetworkForAWhileAndBounded) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point now{};
    // Counts last 60 s from a network's latest cut, and at most 3 networks are remembered.
    ks_core::net::Cuts cuts(60s, 3);
    cuts.cut("a", now);
    cuts.cut("a", now + 10s);
    EXPECT_EQ(cuts.recent("a", now + 10s), 2u);
    // The last cut was at 10 s, so at 71 s it is 61 s old.
    EXPECT_EQ(cuts.recent("a", now + 71s), 0u);  // forgotten a minute after its last
    cuts.cut("a", now + 80s);
    EXPECT_EQ(cuts.recent("a", now + 80s), 1u);  // counted anew
    cuts.cut("b", now + 81s);
    cuts.cut("c", now + 82s);
    cuts.cut("d", now + 83s);  // past the bound: "a", closed the longest ago, goes
    EXPECT_EQ(cuts.size(), 3u);
    // Its last cut is only 3 s old here, so the bound removed it and not the time.
    EXPECT_EQ(cuts.recent("a", now + 83s), 0u);
    EXPECT_EQ(cuts.recent("d", now + 83s), 1u);
    EXPECT_EQ(cuts.recent("unknown", now), 0u);
}

}  // namespace
