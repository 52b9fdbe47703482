/*
 * Pins how server addresses are normalised and how a JSON list of ICE servers becomes an
 * IceConfig. The first test feeds strings straight to normalize_server; the others go through
 * read, which parses JSON text and hands the value to read_ice_servers. Entries that cannot be
 * used are expected to vanish quietly while their neighbours survive.
 */
#include <gtest/gtest.h>

#include "core/json/parser.hpp"
#include "stream/net/server_entry.hpp"
#include "stream/radio/ice_servers.hpp"

namespace {

using ks_stream::net::normalize_server;
using ks_stream::radio::IceConfig;
using ks_stream::radio::read_ice_servers;
using ks_stream::turn::TurnServer;

TEST(NormalizeServer, GivesHostAndPort) {
    // A suffix counts as a port only if it is a number that fits in 16 bits. So 65535 is kept,
    // while 65536 is taken as part of the host and gets the default: example.org:65536:3478. A
    // port that is accepted stays as written, even +80. Nothing left after trimming and removing
    // the scheme gives nullopt.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"stun.example.org", "stun.example.org:3478"},
        {"  stun:stun.example.org  ", "stun.example.org:3478"},
        {"stun:stun.example.org:19302", "stun.example.org:19302"},
        {"stun://example.org", "example.org:3478"},
        {"//example.org:5349", "example.org:5349"},
        {"example.org:+80", "example.org:+80"},
        {"example.org:", "example.org::3478"},
        {"example.org:65535", "example.org:65535"},
        {"example.org:65536", "example.org:65536:3478"},
        {"example.org:0", "example.org:0"},
        {"example.org:x1", "example.org:x1:3478"},
        {"10.0.0.1:3479", "10.0.0.1:3479"},
        {"stun:", std::nullopt},
        {"stun", "stun:3478"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"///", std::nullopt},
        {"stun:///", std::nullopt},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_server(in), out) << in;
}

IceConfig read(std::string_view json) {
    auto value = ks_core::json::parse(json);
    EXPECT_TRUE(value) << json;
    return read_ice_servers(*value);
}

TEST(IceServers, ReadsStunAndUdpTurnServers) {
    // Schemes and the transport key match in any case. TCP and turns URLs are dropped, as are TURN
    // entries whose username is missing or empty; a missing credential becomes an empty string.
    const auto config = read(R"([
        {"urls": "stun:stun.example.org"},
        {"urls": ["STUN:stun.example.org", "stun:other.example.org:19302", 5]},
        {"urls": ["turn:relay.example.org?transport=udp", "turn:relay.example.org:3479?Transport=UDP",
                  "turn:tcp.example.org?transport=tcp", "turns:secure.example.org",
                  "turn:plain.example.org?x=1&y", "TURN:caps.example.org"],
         "username": "u", "credential": "p"},
        {"urls": "turn:nouser.example.org", "credential": "p"},
        {"urls": "turn:emptyuser.example.org", "username": "", "credential": "p"},
        {"urls": "turn:nocred.example.org", "username": "u"},
        {"urls": "turn:relay.example.org?transport=udp", "username": "u", "credential": "other"},
        {"urls": "turn:relay.example.org", "username": "u", "credential": "p"},
        {"urls": ["stuns:x.example.org", "http://x.example.org", "nocolon", "stun:", "stun:?q"]},
        {"urls": 5}, {"username": "u"}, 7, "stun:string.example.org", null
    ])");
    EXPECT_EQ(config.stun,
              (std::vector<std::string>{"stun.example.org:3478", "other.example.org:19302"}));
    // A TURN server is a duplicate only when address, username and credential all match, so
    // relay.example.org:3478 appears twice, with credentials p and other. Order is that of first
    // appearance.
    EXPECT_EQ(config.turn, (std::vector<TurnServer>{
                               {"relay.example.org:3478", "u", "p"},
                               {"relay.example.org:3479", "u", "p"},
                               {"plain.example.org:3478", "u", "p"},
                               {"caps.example.org:3478", "u", "p"},
                               {"nocred.example.org:3478", "u", ""},
                               {"relay.example.org:3478", "u", "other"},
                           }));
}

TEST(IceServers, GivesNothingForWhatIsNotAList) {
    // A bare object is refused even though its urls value would be usable inside a list.
    for (const char* json : {"null", R"({"urls":"stun:a"})", R"("stun:a")", "[]", "5"})
        EXPECT_EQ(read(json), IceConfig{}) << json;
}

}  // namespace
