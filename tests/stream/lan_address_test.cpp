#include <gtest/gtest.h>

#include "stream/net/lan_address.hpp"

namespace {

using ks_stream::net::SocketAddress;

TEST(LanAddress, IsNeverLoopbackNorUnspecified) {
    // Towards loopback the socket's own address is 127.0.0.1: none.
    EXPECT_FALSE(ks_stream::net::local_address_towards(SocketAddress::v4(127, 0, 0, 1, 53)));
    EXPECT_FALSE(ks_stream::net::local_address_towards(
        SocketAddress::v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 53)));
    // Towards the internet: this machine's address, when it has a route.
    if (const auto lan = ks_stream::net::lan_address()) {
        EXPECT_TRUE(lan->is_v4());
        EXPECT_NE(lan->bytes[0], 127);
        EXPECT_NE(lan->ip_text(), "0.0.0.0");
    }
}

}  // namespace
