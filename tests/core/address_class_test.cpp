/*
 * Two table-driven tests cover the path from text to verdict: parse_ip_address turns a text into
 * an address or nothing, and is_non_public_address then judges the parsed address. The first test
 * runs each row through both calls in that order. The second feeds texts that must stop at the
 * parser.
 */
#include "core/net/address_class.hpp"

#include <gtest/gtest.h>

namespace {

using ks_core::net::is_non_public_address;
using ks_core::net::parse_ip_address;

TEST(AddressClass, EachAddressIsJudgedByItsRange) {
    struct Case {
        const char* address;
        bool non_public;
    };
    const Case cases[] = {
        // IPv4 private, loopback, link-local, this network, broadcast, multicast, shared.
        {"10.1.2.3", true},
        {"127.0.0.1", true},
        {"172.15.0.1", false},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"172.32.0.1", false},
        {"192.168.1.10", true},
        {"169.254.10.1", true},
        {"0.1.2.3", true},
        {"255.255.255.255", true},
        {"224.0.0.251", true},
        {"239.255.255.255", true},
        {"100.63.255.255", false},
        {"100.64.0.1", true},
        {"100.127.255.255", true},
        {"100.128.0.0", false},
        {"8.8.8.8", false},
        {"20.30.40.50", false},
        // Special-purpose, benchmark, documentation and reserved blocks.
        {"192.0.0.8", true},
        {"192.0.1.1", false},
        {"192.0.2.1", true},
        {"198.17.255.255", false},
        {"198.18.0.1", true},
        {"198.19.255.255", true},
        {"198.20.0.0", false},
        {"198.51.100.7", true},
        {"203.0.113.9", true},
        {"240.0.0.1", true},
        // IPv6.
        {"::", true},
        {"::1", true},
        {"fe80::1", true},
        {"febf::1", true},
        {"fd00::1", true},
        {"fc00::1", true},
        {"fec0::1", true},
        {"ff02::1", true},
        {"2001:db8::1", true},
        {"3fff::1", true},
        {"2001:2::1", true},
        {"100::1", true},
        {"2001:4860:4860::8888", false},
        {"2a00:1450::1", false},
        // IPv6 forms that carry an IPv4 address.
        {"::ffff:192.168.1.10", true},
        {"::ffff:20.30.40.50", false},
        {"::10.0.0.1", true},
        {"::20.30.40.50", false},
        {"64:ff9b::a00:1", true},         // 10.0.0.1
        {"64:ff9b::7f00:1", true},        // 127.0.0.1
        {"64:ff9b::141e:2832", false},    // 20.30.40.50
        {"64:ff9b:1::c0a8:10a", true},    // 192.168.1.10
        {"2002:c0a8:010a::1", true},      // 192.168.1.10
        {"2002:7f00:0001::", true},       // 127.0.0.1
        {"2002:141e:2832::1", false},     // 20.30.40.50
    };
    for (const Case& c : cases) {
        const auto address = parse_ip_address(c.address);
        // Stops the test on a text that does not parse, since the next line dereferences the
        // result.
        ASSERT_TRUE(address) << c.address;
        EXPECT_EQ(is_non_public_address(*address), c.non_public) << c.address;
    }
}

TEST(AddressClass, OnlyAddressTextsParse) {
    // A zone suffix or URL brackets must be removed before parsing, and an octet above 255 is
    // refused rather than wrapped.
    for (const char* text : {"", "localhost", "1.2.3", "1.2.3.256", "fe80::1%eth0", "[::1]", "::g"})
        EXPECT_FALSE(parse_ip_address(text)) << text;
}

}  // namespace
