/*
 * Runs StunClient against UDP sockets on loopback that play the STUN servers, while the tests pass
 * in the time, so waits of many seconds cost nothing. Rig opens the servers, builds the client
 * from their ports and polls it at t0 until the look-up is over; by then the first requests wait
 * in the server sockets. A test takes a request, answers it under the same transaction id, and
 * hands the client what reached its socket at a time of its choosing. Two tests build the client
 * themselves to supply their own look-up function.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "common/captured_log.hpp"
#include "stream/loopback_datagrams.hpp"
#include "stream/net/stun_client.hpp"
#include "stream/net/udp_socket.hpp"
#include "stream/turn/wire.hpp"

namespace {

namespace wire = ks_stream::turn::wire;
using namespace ks_stream::net;
using namespace std::chrono_literals;
using ks_test::Datagram;
using ks_test::drain;
using ks_test::loopback_socket;
using ks_test::take;
using Bytes = std::vector<std::uint8_t>;

SocketAddress address_of(const UdpSocket& socket) {
    return *socket.local_address();
}

// A STUN header is 20 bytes: type, length and cookie take the first 8, and the transaction id the
// last 12. The request must be at least that long, since nothing here checks it.
wire::TransactionId id_of(const Bytes& request) {
    wire::TransactionId id{};
    std::copy(request.begin() + 8, request.begin() + 20, id.begin());
    return id;
}

// The id goes in twice: into the header, by which the client finds its probe, and into the XOR of
// the mapped address. The message is finished only once its last attribute is in.
Bytes binding_answer(const Bytes& request, const SocketAddress& mapped,
                     std::uint16_t type = wire::BINDING_SUCCESS) {
    const auto id = id_of(request);
    Bytes answer = wire::start_message(type, id);
    wire::push_attribute(answer, wire::XOR_MAPPED_ADDRESS, wire::write_xor_address(mapped, id));
    wire::finish_message(answer);
    return answer;
}

// The client with its socket and a fake clock, over real loopback servers.
struct Rig {
    UdpSocket client_socket = loopback_socket();
    std::vector<UdpSocket> servers;
    // Every time in a Rig test is an offset from this fixed instant; poll and deliver add it.
    const Clock::time_point t0 = Clock::time_point{} + 1000s;
    // Optional because the client can be built only after the servers are open and their ports
    // known.
    std::optional<StunClient> client;

    explicit Rig(std::size_t server_count, bool keep_refreshing) {
        std::vector<std::string> entries;
        for (std::size_t i = 0; i < server_count; ++i) {
            servers.push_back(loopback_socket());
            entries.push_back("stun:127.0.0.1:" + std::to_string(address_of(servers.back()).port));
        }
        client.emplace(entries, keep_refreshing, t0);
        finish_lookup(t0);
    }

    // Polls at `now` until the look-up thread has answered (it does within
    // moments; the bound only keeps a broken build from hanging).
    void finish_lookup(Clock::time_point now) {
        // The look-up runs on a real thread, so the bound uses the real clock. The client itself
        // sees the same `now` at each turn, so no resend falls due however long this takes.
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        while (client->looking_up() && std::chrono::steady_clock::now() < give_up) {
            client->poll(now, client_socket);
            std::this_thread::yield();
        }
        // A failed ASSERT returns from this function only, and it needs one that returns void, so
        // the check can't stand in the constructor itself.
        ASSERT_FALSE(client->looking_up());
    }

    void poll(std::chrono::milliseconds after) { client->poll(t0 + after, client_socket); }

    // Hands the client what reached its socket.
    std::vector<bool> deliver(std::chrono::milliseconds after) {
        // One entry for each datagram, in the order they were read: true where the client took it,
        // false where it left it to the caller.
        std::vector<bool> taken;
        while (auto d = take(client_socket))
            taken.push_back(client->handle_datagram(d->bytes, d->source, t0 + after));
        return taken;
    }

    // Answers the oldest request waiting at that server. The answer only reaches the client's
    // socket; the client sees it at the next deliver.
    void answer(std::size_t server, const SocketAddress& mapped) {
        auto request = take(servers[server]);
        ASSERT_TRUE(request);
        ASSERT_TRUE(
            servers[server].send_to(request->source, binding_answer(request->bytes, mapped)));
    }
};

// The two addresses differ in the port alone, which is how a symmetric NAT looks to two servers.
const SocketAddress PUBLIC_A = SocketAddress::v4(203, 0, 113, 5, 40000);
const SocketAddress PUBLIC_B = SocketAddress::v4(203, 0, 113, 5, 40001);

TEST(StunClient, ResendsHalfASecondApartAndEndsTheCycleAfter1_5Seconds) {
    ks_test::CapturedLog log;
    Rig rig(1, false);
    // This request went out during the constructor's polls at t0, so the resend times below count
    // from t0.
    auto first = take(rig.servers[0]);
    ASSERT_TRUE(first);
    // 20 bytes are a bare header without attributes, and 0x01 is the low byte of the Binding
    // request type.
    EXPECT_EQ(first->bytes.size(), 20u);
    EXPECT_EQ(first->bytes[1], 0x01);
    rig.poll(499ms);
    EXPECT_EQ(drain(rig.servers[0]), 0u);
    rig.poll(500ms);
    auto second = take(rig.servers[0]);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->bytes, first->bytes);  // the same transaction id
    rig.poll(999ms);
    EXPECT_EQ(drain(rig.servers[0]), 0u);
    rig.poll(1000ms);
    EXPECT_EQ(drain(rig.servers[0]), 1u);
    // The sends were at 0, 500 and 1000 ms, and the last one also gets its 500 ms, so the cycle is
    // still open at 1499 ms and over at 1500 ms.
    rig.poll(1499ms);
    EXPECT_FALSE(rig.client->settled());
    EXPECT_EQ(drain(rig.servers[0]), 0u);  // three sends at most
    rig.poll(1500ms);
    EXPECT_TRUE(rig.client->settled());
    EXPECT_TRUE(rig.client->public_addresses().empty());
    // Without refreshing, nothing more is ever sent.
    rig.poll(30000ms);
    rig.poll(60000ms);
    EXPECT_EQ(drain(rig.servers[0]), 0u);
    EXPECT_NE(log.text().find("no STUN server answered"), std::string::npos);
}

TEST(StunClient, TakesTheAnswerAndRefreshes25SecondsAfterTheCycle) {
    Rig rig(1, true);
    auto request = take(rig.servers[0]);
    ASSERT_TRUE(request);
    const SocketAddress server = address_of(rig.servers[0]);
    ASSERT_TRUE(rig.servers[0].send_to(request->source, binding_answer(request->bytes, PUBLIC_A)));
    EXPECT_EQ(rig.deliver(100ms), std::vector<bool>{true});
    // The only probe answered: the cycle ends at once.
    EXPECT_TRUE(rig.client->settled());
    EXPECT_EQ(rig.client->public_addresses(), std::vector<SocketAddress>{PUBLIC_A});
    EXPECT_FALSE(rig.client->symmetric());
    // A late duplicate answer is consumed without any change.
    EXPECT_TRUE(rig.client->handle_datagram(binding_answer(request->bytes, PUBLIC_B), server,
                                            rig.t0 + 200ms));
    // The duplicate carried PUBLIC_B, so it would show here if a closed probe could still change
    // the result.
    EXPECT_EQ(rig.client->public_addresses(), std::vector<SocketAddress>{PUBLIC_A});
    // The 25 seconds run from the end of the cycle at 100 ms, not from its start: 100 + 25000 =
    // 25100 ms.
    rig.poll(25099ms);
    EXPECT_EQ(drain(rig.servers[0]), 0u);
    rig.poll(25100ms);
    auto refresh = take(rig.servers[0]);
    ASSERT_TRUE(refresh);
    // A new cycle uses a new transaction id, so a late answer to the old request can't pass for
    // one to the new.
    EXPECT_NE(id_of(refresh->bytes), id_of(request->bytes));
    // A cycle without answers keeps the addresses of the last one that had them.
    rig.poll(26600ms);
    // The refresh sent at 25100 ms got no answer, and its cycle ran out 1500 ms later, at 26600
    // ms.
    EXPECT_EQ(rig.client->public_addresses(), std::vector<SocketAddress>{PUBLIC_A});
}

TEST(StunClient, FlagsASymmetricNatOnceWhenTwoServersSeeDifferentPorts) {
    ks_test::CapturedLog log;
    Rig rig(2, true);
    rig.answer(0, PUBLIC_A);
    rig.answer(1, PUBLIC_B);
    EXPECT_EQ(rig.deliver(100ms), (std::vector<bool>{true, true}));
    EXPECT_EQ(rig.client->public_addresses(), (std::vector<SocketAddress>{PUBLIC_A, PUBLIC_B}));
    EXPECT_TRUE(rig.client->symmetric());
    // The next cycle sees the same: no second warning.
    rig.poll(25100ms);
    rig.answer(0, PUBLIC_A);
    rig.answer(1, PUBLIC_B);
    // Both answers arrive here and end the second cycle, so the third is due at 25200 + 25000 =
    // 50200 ms.
    rig.deliver(25200ms);
    EXPECT_TRUE(rig.client->symmetric());
    // Then both see one address: one public address, no flag.
    rig.poll(50200ms);
    rig.answer(0, PUBLIC_A);
    rig.answer(1, PUBLIC_A);
    rig.deliver(50300ms);
    EXPECT_EQ(rig.client->public_addresses(), std::vector<SocketAddress>{PUBLIC_A});
    EXPECT_FALSE(rig.client->symmetric());
    const std::string text = log.text();
    const auto first = text.find("symmetric NAT");
    ASSERT_NE(first, std::string::npos);
    // Searching from first + 1 finds a second warning, if one was logged in any of the three
    // cycles.
    EXPECT_EQ(text.find("symmetric NAT", first + 1), std::string::npos);
}

TEST(StunClient, IgnoresAnAnswerFromAnotherAddressThanTheServerAsked) {
    Rig rig(1, false);
    UdpSocket impostor = loopback_socket();
    auto request = take(rig.servers[0]);
    ASSERT_TRUE(request);
    // The transaction id is the right one, copied from the request; only the source address
    // differs from the server asked.
    ASSERT_TRUE(impostor.send_to(request->source, binding_answer(request->bytes, PUBLIC_B)));
    // False means the client didn't take the datagram, and the probe must stay open, or the real
    // answer below would come too late.
    EXPECT_EQ(rig.deliver(100ms), std::vector<bool>{false});
    EXPECT_TRUE(rig.client->probes()[0].open());
    // The real server's answer still counts.
    ASSERT_TRUE(rig.servers[0].send_to(request->source, binding_answer(request->bytes, PUBLIC_A)));
    EXPECT_EQ(rig.deliver(200ms), std::vector<bool>{true});
    EXPECT_EQ(rig.client->public_addresses(), std::vector<SocketAddress>{PUBLIC_A});
}

TEST(StunClient, FailsAProbeOnAnErrorAnIpv6AddressOrABadLength) {
    const auto v6 =
        SocketAddress::v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 5000);
    struct Case {
        const char* what;
        std::function<Bytes(const Bytes&)> answer;
    };
    const Case cases[] = {
        {"an error response", [](const Bytes& r) { return binding_answer(r, PUBLIC_A, 0x0111); }},
        {"an IPv6 address", [&](const Bytes& r) { return binding_answer(r, v6); }},
        {"a length past the datagram",
         [](const Bytes& r) {
             // The answer is 32 bytes: a 20-byte header and one attribute of 4 + 8, so its length
             // field says 12. Setting the low byte to 0x10 claims 16, four more than the datagram
             // holds.
             Bytes a = binding_answer(r, PUBLIC_A);
             a[3] = 0x10;
             return a;
         }},
        {"an attribute past the length",
         [](const Bytes& r) {
             // Byte 23 is the low byte of the attribute's own length. Raised from 8 to 9, the
             // attribute needs 4 + 9 = 13 bytes where the message has 12.
             Bytes a = binding_answer(r, PUBLIC_A);
             a[23] = 0x09;
             return a;
         }},
    };
    for (const auto& c : cases) {
        // Each case needs a new client, because a failed probe ends the only cycle of one that
        // doesn't refresh.
        Rig rig(1, false);
        auto request = take(rig.servers[0]);
        ASSERT_TRUE(request);
        // True although the content is refused: address and transaction id match a probe, so the
        // datagram is the client's own and no one else should get it.
        EXPECT_TRUE(rig.client->handle_datagram(c.answer(request->bytes),
                                                address_of(rig.servers[0]), rig.t0 + 10ms))
            << c.what;
        EXPECT_TRUE(rig.client->settled()) << c.what;  // no probe left open
        EXPECT_TRUE(rig.client->public_addresses().empty()) << c.what;
        // 600 ms is past the first resend at 500 ms, which an open probe would have made.
        rig.poll(600ms);
        EXPECT_EQ(drain(rig.servers[0]), 0u) << c.what;  // no resend
    }
}

TEST(StunClient, MappedAddressCountsWhenNoXorAddressComes) {
    Rig rig(1, false);
    auto request = take(rig.servers[0]);
    ASSERT_TRUE(request);
    Bytes answer = wire::start_message(wire::BINDING_SUCCESS, id_of(request->bytes));
    // A zero byte, family 1 for IPv4, the port 0x9c40 = 40000 and the address, all without the
    // XOR.
    const Bytes plain = {0, 1, 0x9c, 0x40, 203, 0, 113, 5};  // 203.0.113.5:40000
    // This attribute comes first, so the client has to step over one it doesn't need to reach the
    // address.
    wire::push_attribute(answer, 0x8022, std::string_view("software"));
    wire::push_attribute(answer, wire::MAPPED_ADDRESS, plain);
    wire::finish_message(answer);
    EXPECT_TRUE(rig.client->handle_datagram(answer, address_of(rig.servers[0]), rig.t0 + 10ms));
    EXPECT_EQ(rig.client->public_addresses(), std::vector<SocketAddress>{PUBLIC_A});
}

TEST(StunClient, LeavesForeignDatagramsToTheOwner) {
    Rig rig(1, false);
    const SocketAddress server = address_of(rig.servers[0]);
    // One byte short of a STUN header.
    EXPECT_FALSE(rig.client->handle_datagram(Bytes(19, 0), server, rig.t0));
    Bytes dtls(40, 0);
    // 22 opens a DTLS handshake record. Its top two bits are zero as in STUN, so the first byte
    // alone doesn't tell them apart; the cookie field, all zero here, does.
    dtls[0] = 22;
    EXPECT_FALSE(rig.client->handle_datagram(dtls, server, rig.t0));
    Bytes rtp(40, 0);
    // 0x80 is RTP version 2: the top bit is set, which a STUN message never has.
    rtp[0] = 0x80;
    EXPECT_FALSE(rig.client->handle_datagram(rtp, server, rig.t0));
    // A STUN message with an unknown transaction id.
    Bytes other = wire::start_message(wire::BINDING_SUCCESS, {1, 2, 3});
    wire::finish_message(other);
    EXPECT_FALSE(rig.client->handle_datagram(other, server, rig.t0));
}

TEST(StunClient, SettlesAtOnceWithoutServers) {
    for (const std::vector<std::string>& entries :
         {std::vector<std::string>{}, std::vector<std::string>{"", "  ", "///", "stun:"}}) {
        bool asked = false;
        // Entries that are blank or name no host leave nothing to look up, so this function must
        // not be called, not even by the poll 100 seconds later.
        StunClient client(entries, true, Clock::time_point{}, [&](const std::vector<std::string>&) {
            asked = true;
            return std::vector<SocketAddress>{};
        });
        EXPECT_TRUE(client.settled());
        EXPECT_FALSE(client.looking_up());
        UdpSocket socket = loopback_socket();
        client.poll(Clock::time_point{} + 100s, socket);
        EXPECT_FALSE(asked);
    }
}

TEST(StunClient, SettlesAfterTwoSecondsOfASlowLookUpAndUsesItsAnswerLater) {
    ks_test::CapturedLog log;
    UdpSocket server = loopback_socket();
    UdpSocket socket = loopback_socket();
    std::promise<void> release;
    auto released = release.get_future().share();
    const SocketAddress server_address = address_of(server);
    const Clock::time_point t0{};
    // The look-up gets the entry with the default port 3478 added, then waits until the test
    // releases it, which stands for a slow DNS server.
    StunClient client({"example.invalid"}, false, t0, [&](const std::vector<std::string>& entries) {
        EXPECT_EQ(entries, std::vector<std::string>{"example.invalid:3478"});
        released.wait();
        return std::vector<SocketAddress>{server_address};
    });
    // The limit has to be passed, not just reached: 2000 ms still counts as waiting, 2001 ms
    // settles without an address.
    client.poll(t0 + 2000ms, socket);
    EXPECT_FALSE(client.settled());
    client.poll(t0 + 2001ms, socket);
    EXPECT_TRUE(client.settled());
    EXPECT_TRUE(client.public_addresses().empty());
    // Must come before the loop, which would otherwise spin for its full 30 seconds. The checks
    // above are EXPECTs, so a failed one doesn't skip this line.
    release.set_value();
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (client.looking_up() && std::chrono::steady_clock::now() < give_up) {
        client.poll(t0 + 3000ms, socket);
        std::this_thread::yield();
    }
    // Having settled doesn't stop the client from using the late look-up: it still sends its
    // request, and the answer below still yields an address.
    auto request = take(server);
    ASSERT_TRUE(request);
    ASSERT_TRUE(server.send_to(request->source, binding_answer(request->bytes, PUBLIC_A)));
    auto answer = take(socket);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(client.handle_datagram(answer->bytes, answer->source, t0 + 3100ms));
    EXPECT_EQ(client.public_addresses(), std::vector<SocketAddress>{PUBLIC_A});
    EXPECT_NE(log.text().find("STUN servers are slow to look up"), std::string::npos);
}

}  // namespace
