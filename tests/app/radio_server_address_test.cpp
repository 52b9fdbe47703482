// A radio server address made comparable: its host and port read from what
// a user types or a station record carries, the host resolved, and the
// station lookup's rule for the addresses of a station's picture.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/radio/server_address.hpp"

namespace {

namespace radio = kestruneplayer::radio;
namespace net = ks_core::net;
using radio::ServerAddress;

TEST(RadioServerAddress, HostAndPortOfAnHttpOrHttpsAddress) {
    const std::pair<std::string, std::optional<ServerAddress>> cases[] = {
        // The scheme in any case; the host lower-cased; spaces ignored.
        {"  HTTPS://Radio.Example.ORG/radio/?c=G3F8X ", ServerAddress{"radio.example.org", 443}},
        {"HtTp://Radio.example.org", ServerAddress{"radio.example.org", 80}},
        {"http://x", ServerAddress{"x", 80}},
        {"https://x", ServerAddress{"x", 443}},
        {"http://r:8080?q#f", ServerAddress{"r", 8080}},
        {"http://r#frag:9", ServerAddress{"r", 80}},
        // A scheme with nothing after it, no scheme, another scheme.
        {"https://", std::nullopt},
        {"http://", std::nullopt},
        {"radio.example.org", std::nullopt},
        {"ftp://radio.example.org", std::nullopt},
        {"httpx://r", std::nullopt},
        // A multi-byte character where the scheme's last byte would be.
        {"http:/\xC3\xA9r", std::nullopt},
        // A user part before "@" goes, with a ":" in it too.
        {"http://user:secret@Host:81/x", ServerAddress{"host", 81}},
        {"http://a@b@c", ServerAddress{"c", 80}},
        // Bracketed IPv6: no port, a port, anything else after "]", no "]".
        {"http://[FE80::1]", ServerAddress{"fe80::1", 80}},
        {"https://[::1]:8443/x", ServerAddress{"::1", 8443}},
        {"https://[::1]x:99", ServerAddress{"::1", 443}},
        {"http://[::1", std::nullopt},
        {"http://[]:80", std::nullopt},
        // Ports: none after ":", too large, not digits, a lone sign; "+" taken.
        {"http://r:", std::nullopt},
        {"http://r:65536", std::nullopt},
        {"http://r:65535", ServerAddress{"r", 65535}},
        {"http://r:8o", std::nullopt},
        {"http://r:-1", std::nullopt},
        {"http://r:+", std::nullopt},
        {"http://r:-", std::nullopt},
        {"http://r:+8080", ServerAddress{"r", 8080}},
        // Two or more ":" unbracketed: the last one separates the port.
        {"http://a:b:8000", ServerAddress{"a:b", 8000}},
        {"http://:80", std::nullopt},
        {"http:///radio", std::nullopt},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(radio::parse_server_address(text), want) << text;
}

TEST(RadioServerAddress, WhatIsWrongWithAnAddressIsSaidAsItIsWritten) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"", std::nullopt},
        {"https://radio.example.org", std::nullopt},
        {"HTTP://radio.example.org:8080/", std::nullopt},
        {"radio.example.org:8080", std::nullopt},
        {"radio.example.org", std::nullopt},
        {"http://[::1]:8080", std::nullopt},
        {"https://r\xC3\xA4" "dio.example", std::nullopt},  // a name beyond ASCII
        {"ftp://radio.example.org", "“ftp://” isn't what a radio server speaks: write http:// or https://."},
        {"FTP://radio.example.org", "“FTP://” isn't what a radio server speaks: write http:// or https://."},
        {"http://", "The address has no host: write it as https://radio.example.org, or as radio.example.org:8080."},
        {"https://:8080", "The address has no host: write it as https://radio.example.org, or as radio.example.org:8080."},
        {"http://radio.example.org:99999", "“99999” isn't a port: write a number from 1 to 65535 after the “:”."},
        {"http://radio.example.org:0", "“0” isn't a port: write a number from 1 to 65535 after the “:”."},
        {"http://radio.example.org:80a", "“80a” isn't a port: write a number from 1 to 65535 after the “:”."},
        {"http://ann:secret@radio.example.org", "Leave out the name and password before “@”: a radio server takes none."},
        {"http://radio example.org", "“radio example.org” isn't a host name: it holds a space or a sign no host name has."},
        {"http://[::1", "“[::1” isn't a host name: it holds a space or a sign no host name has."},
    };
    for (const auto& [typed, problem] : cases) EXPECT_EQ(radio::server_address_problem(typed), problem) << typed;
}

TEST(RadioServerAddress, AnAddressResolvesToItselfAndANameThatDoesNotExistToNothing) {
    EXPECT_EQ(radio::resolve_host("192.0.2.7", 80),
              (std::vector<net::IpAddress>{*net::parse_ip_address("192.0.2.7")}));
    EXPECT_EQ(radio::resolve_host("2001:db8::1", 443),
              (std::vector<net::IpAddress>{*net::parse_ip_address("2001:db8::1")}));
    EXPECT_TRUE(radio::resolve_host("no-such-host.invalid", 80).empty());
}

TEST(RadioServerAddress, APicturesAddressIsTheRadioServersOrOnTheInternet) {
    // Names resolved by the test, each to its own addresses.
    const auto ips = [](std::initializer_list<const char*> texts) {
        std::vector<net::IpAddress> out;
        for (const char* t : texts) out.push_back(*net::parse_ip_address(t));
        return out;
    };
    const std::map<std::string, std::vector<net::IpAddress>> names{
        {"radio.example.org", ips({"93.184.216.34"})},
        {"lan-radio", ips({"192.168.1.5"})},
        {"localhost", ips({"127.0.0.1"})},
    };
    std::vector<std::string> asked;
    const radio::HostResolver resolver = [&](std::string_view host, std::uint16_t port) {
        asked.push_back(std::string(host) + ":" + std::to_string(port));
        const auto it = names.find(std::string(host));
        return it == names.end() ? std::vector<net::IpAddress>{} : it->second;
    };
    const std::string refused = " isn't allowed: it isn't on the radio server or the internet.";
    struct Case {
        const char* server;
        const char* address;
        std::vector<net::IpAddress> resolved;
        bool allowed;
    };
    const Case cases[] = {
        // The radio server itself (its host and port): at once, whatever
        // it resolves to.
        {"https://Radio.Example.org", "https://radio.example.org:443/radio.php?cover=A", {}, true},
        {"http://radio.example.org:8080/", "http://radio.example.org:8080/radio.php?cover=A", {}, true},
        // A server written without its scheme is read with "https://".
        {"radio.example.org", "https://radio.example.org/c.png", {}, true},
        // Its host on another port is any other address: a name pointed at
        // this computer (DNS rebinding) can't reach its ports through it.
        {"https://radio.example.org", "http://radio.example.org:8080/c.png", ips({"127.0.0.1"}), false},
        {"https://radio.example.org", "http://radio.example.org:22/c.png", {}, false},
        {"https://radio.example.org", "http://radio.example.org/c.png", ips({"93.184.216.34"}), true},
        // A public server: public targets only.
        {"https://radio.example.org", "https://cdn.example.net/c.png", ips({"203.0.114.9"}), true},
        {"https://radio.example.org", "http://printer/c.png", ips({"192.168.1.9"}), false},
        {"https://radio.example.org", "http://gone.example/c.png", {}, false},
        // A server on the local network: anything but this computer.
        {"http://lan-radio:8080", "http://nas/c.png", ips({"192.168.1.9"}), true},
        {"http://lan-radio:8080", "http://127.0.0.1:9/c.png", ips({"127.0.0.1"}), false},
        // A server on this computer: any target.
        {"http://localhost:8080", "http://127.0.0.2/c.png", ips({"127.0.0.2"}), true},
        // What can't be read is refused.
        {"https://radio.example.org", "ftp://radio.example.org/c.png", {}, false},
    };
    for (const Case& c : cases) {
        const auto got = radio::picture_address_check(c.server, c.address, c.resolved, resolver);
        if (c.allowed)
            EXPECT_FALSE(got) << c.address << ": " << got.value_or("");
        else
            EXPECT_EQ(got, std::string(c.address) + refused) << c.address;
    }
    // The server is resolved with its own port.
    EXPECT_NE(std::find(asked.begin(), asked.end(), "lan-radio:8080"), asked.end());
}

}  // namespace
