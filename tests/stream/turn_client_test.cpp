/*
 * Plays the TURN server for TurnClient on loopback sockets, and checks how rtc::Transport chooses
 * between the relay and the direct way. TurnRig holds the server sockets, the client and the
 * signing key. A test polls the client at a time it chooses, takes the request from a server's
 * socket, builds a response under the same transaction id and passes it back through the client's
 * socket. The look-up must be over before the first request can be taken, and `key` must be set
 * before a response can be signed; allocate() does both and leaves the client with an allocation.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_log.hpp"
#include "stream/loopback_datagrams.hpp"
#include "stream/net/udp_socket.hpp"
#include "stream/rtc/transport.hpp"
#include "stream/turn/client.hpp"
#include "stream/turn/wire.hpp"

namespace {

namespace wire = ks_stream::turn::wire;
using namespace ks_stream::turn;
using ks_stream::net::SocketAddress;
using ks_stream::net::UdpSocket;
using namespace std::chrono_literals;
using ks_test::Datagram;
using ks_test::drain;
using ks_test::loopback_socket;
using ks_test::take;

// The server's errors carry this realm and the tests derive the long-term key from it, so both
// sides sign with the same key only while the two uses agree.
const Bytes REALM = {'r', 'e', 'a', 'l', 'm'};
// Only a value inside the answers: no test binds a socket to it.
const SocketAddress RELAYED = SocketAddress::v4(127, 0, 0, 1, 50000);
const SocketAddress PEER = SocketAddress::v4(198, 51, 100, 7, 6000);

// A scripted TURN server on loopback: it reads the client's requests and
// answers them as each test says.
struct TurnRig {
    UdpSocket client_socket = loopback_socket();
    std::vector<UdpSocket> servers;
    const Instant t0 = Instant{} + 1000s;
    std::optional<TurnClient> client;
    // While this is empty, response() sends its answers unsigned.
    std::optional<std::array<std::uint8_t, 16>> key;

    // `missing` servers can't be looked up; the others are real sockets.
    explicit TurnRig(std::size_t count, std::size_t missing = 0) {
        std::vector<TurnServer> list;
        std::map<std::string, SocketAddress> known;
        for (std::size_t i = 0; i < count; ++i) {
            if (i < missing) {
                list.push_back({"missing" + std::to_string(i) + ".invalid:3478", "user", "pass"});
                // An unopened socket keeps the place, so that positions in `servers` match the
                // client's index().
                servers.push_back(UdpSocket{});
                continue;
            }
            servers.push_back(loopback_socket());
            const SocketAddress a = *servers.back().local_address();
            list.push_back({"127.0.0.1:" + std::to_string(a.port), "user", "pass"});
            // The key is the same text the client is given, because the look-up function finds an
            // address by exact match.
            known[list.back().address] = a;
        }
        // The look-up function holds its own copy of `known`: the client calls it again when it
        // moves to the next server, long after the constructor's local map is gone.
        client.emplace(list, t0,
                       [known](const std::string& address) -> std::optional<SocketAddress> {
                           const auto it = known.find(address);
                           if (it == known.end()) return std::nullopt;
                           return it->second;
                       });
    }

    // Polls at `now` until the look-up of the current server has answered.
    void look_up(std::chrono::milliseconds after) {
        // The look-up takes real time, so the bound is on the real clock while the client sees one
        // fixed instant. Running out of time reports nothing here; tests that depend on the state
        // check it afterwards.
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        while (client->state() == TurnState::Lookup && std::chrono::steady_clock::now() < give_up) {
            client->poll(t0 + after, client_socket);
            std::this_thread::yield();
        }
    }

    void poll(std::chrono::milliseconds after) { client->poll(t0 + after, client_socket); }

    // Takes the oldest request waiting. ASSERT can't be used in a function that returns a value,
    // so a missing request is recorded as a failure and an empty datagram returned.
    Datagram request(std::size_t server = 0) {
        auto d = take(servers[server]);
        EXPECT_TRUE(d);
        return d ? *d : Datagram{};
    }

    // Sends an answer to `req` and hands the client what it gets back.
    std::optional<std::pair<SocketAddress, Bytes>> answer(const Datagram& req, Bytes answer_bytes,
                                                          std::chrono::milliseconds after,
                                                          std::size_t server = 0) {
        EXPECT_TRUE(servers[server].send_to(req.source, answer_bytes));
        auto got = take(client_socket);
        EXPECT_TRUE(got);
        // The client gets its socket along with the answer because it may send at once: after a
        // 401 the authenticated Allocate goes out from inside this call, without a poll. The
        // result holds the peer and the payload if the datagram carried data for the owner, and
        // nothing for ordinary answers.
        return client->handle_datagram(got->bytes, t0 + after, client_socket);
    }

    Bytes response(const Datagram& req, std::uint16_t type,
                   const std::function<void(Bytes&, const wire::TransactionId&)>& add,
                   bool sign = true) const {
        // Dereferenced below without a check, so `req` must be a well-formed message.
        const auto message = wire::parse(req.bytes);
        Bytes out = wire::start_message(type, message->transaction_id);
        add(out, message->transaction_id);
        // The integrity goes in after all attributes, since it covers only what stands before it.
        // A message is closed either by it or by finish_message, not by both.
        if (sign && key) {
            wire::push_integrity(out, *key);
        } else {
            wire::finish_message(out);
        }
        return out;
    }

    Bytes error(const Datagram& req, unsigned code, std::string_view reason,
                bool realm_and_nonce) const {
        // The error type keeps the method of the request and adds the class bits: Allocate,
        // 0x0003, becomes 0x0113.
        const auto type =
            static_cast<std::uint16_t>(wire::parse(req.bytes)->type | wire::CLASS_ERROR);
        return response(
            req, type,
            [&](Bytes& m, const wire::TransactionId&) {
                // ERROR-CODE holds the hundreds and the rest in separate bytes, so 438 becomes 4
                // and 38, followed by the reason as text.
                Bytes value = {0, 0, static_cast<std::uint8_t>(code / 100),
                               static_cast<std::uint8_t>(code % 100)};
                value.insert(value.end(), reason.begin(), reason.end());
                wire::push_attribute(m, wire::ERROR_CODE, value);
                if (realm_and_nonce) {
                    wire::push_attribute(m, wire::REALM, REALM);
                    wire::push_attribute(m, wire::NONCE, std::string_view("nonce-1"));
                }
            },
            false);
    }

    Bytes allocate_success(const Datagram& req, std::optional<std::uint32_t> lifetime,
                           SocketAddress relayed = RELAYED) const {
        // 0x0103 is the success response to Allocate. The addresses are masked with the id of this
        // very request, so they can't be built ahead of it.
        return response(req, 0x0103, [&](Bytes& m, const wire::TransactionId& id) {
            wire::push_attribute(m, wire::XOR_RELAYED_ADDRESS,
                                 wire::write_xor_address(relayed, id));
            wire::push_attribute(
                m, wire::XOR_MAPPED_ADDRESS,
                wire::write_xor_address(SocketAddress::v4(203, 0, 113, 9, 1234), id));
            // Leaving LIFETIME out lets a test see the client fall back on its own 600 seconds.
            if (lifetime) wire::push_u32_attribute(m, wire::LIFETIME, *lifetime);
        });
    }

    // The usual way in: Allocate, 401, Allocate with credentials, success.
    void allocate(std::chrono::milliseconds after = 0ms) {
        look_up(after);
        const auto first = request();
        answer(first, error(first, 401, "Unauthorized", true), after);
        // Set between the two answers: the 401 goes out unsigned, but the success after it has to
        // carry an integrity the client can check.
        key = wire::long_term_key("user", REALM, "pass");
        const auto second = request();
        answer(second, allocate_success(second, std::nullopt), after);
        ASSERT_EQ(client->state(), TurnState::Allocated);
    }
};

TEST(TurnClient, AllocatesThroughA401WithOneAuthenticatedRequest) {
    TurnRig rig(1);
    rig.look_up(0ms);
    ASSERT_EQ(rig.client->state(), TurnState::Allocating);
    const auto first = rig.request();
    // 20 bytes of header and two attributes of 4 + 4 bytes each.
    EXPECT_EQ(first.bytes.size(), 36u);  // REQUESTED-TRANSPORT and LIFETIME, no credentials
    rig.answer(first, rig.error(first, 401, "Unauthorized", true), 10ms);
    const auto second = rig.request();
    EXPECT_EQ(drain(rig.servers[0]), 0u);  // exactly one
    const auto parsed = wire::parse(second.bytes);
    ASSERT_TRUE(parsed);
    ASSERT_NE(parsed->find(wire::USERNAME), nullptr);
    ASSERT_NE(parsed->find(wire::NONCE), nullptr);
    // It has to be the last attribute, because nothing after it would be covered by the signature.
    EXPECT_EQ(parsed->attributes.back().type, wire::MESSAGE_INTEGRITY);
    EXPECT_TRUE(wire::check_integrity(second.bytes, wire::long_term_key("user", REALM, "pass")));
    rig.key = wire::long_term_key("user", REALM, "pass");
    rig.answer(second, rig.allocate_success(second, std::nullopt), 20ms);
    EXPECT_EQ(rig.client->state(), TurnState::Allocated);
    EXPECT_EQ(rig.client->relayed(), RELAYED);
    EXPECT_EQ(rig.client->mapped(), SocketAddress::v4(203, 0, 113, 9, 1234));
    // No LIFETIME: 600 s, so the Refresh goes 540 s later.
    EXPECT_EQ(rig.client->expiry(), rig.t0 + 20ms + 600s);
    rig.poll(20ms + 539999ms);
    EXPECT_EQ(drain(rig.servers[0]), 0u);
    rig.poll(20ms + 540000ms);
    const auto refresh = rig.request();
    const auto refresh_message = wire::parse(refresh.bytes);
    EXPECT_EQ(refresh_message->type, wire::REFRESH);
    EXPECT_EQ(wire::read_lifetime(*refresh_message), 600u);
    EXPECT_TRUE(wire::check_integrity(refresh.bytes, *rig.key));
    // The server grants 300 seconds although 600 were asked. The client goes by the grant, counted
    // from when the answer came: 540100 ms + 300 s.
    rig.answer(refresh,
               rig.response(refresh, 0x0104,
                            [](Bytes& m, const wire::TransactionId&) {
                                wire::push_u32_attribute(m, wire::LIFETIME, 300);
                            }),
               540100ms);
    EXPECT_EQ(rig.client->expiry(), rig.t0 + 540100ms + 300s);
}

TEST(TurnClient, ASecond401FailsTheServer) {
    ks_test::CapturedLog log;
    TurnRig rig(1);
    rig.look_up(0ms);
    const auto first = rig.request();
    rig.answer(first, rig.error(first, 401, "Unauthorized", true), 10ms);
    const auto second = rig.request();
    // The second request already carried credentials, so another 401 means they are wrong and a
    // third try would be no better. With no other server in the list the client ends up Off.
    rig.answer(second, rig.error(second, 401, "Unauthorized", true), 20ms);
    EXPECT_EQ(rig.client->state(), TurnState::Off);
    const std::string text = log.text();
    EXPECT_NE(text.find(": it refused (401 Unauthorized)"), std::string::npos);
    EXPECT_NE(
        text.find("no TURN relay: peers that can't reach this computer directly won't connect"),
        std::string::npos);
}

TEST(TurnClient, RetriesAStaleNonceThreeTimes) {
    ks_test::CapturedLog log;
    TurnRig rig(1);
    rig.allocate();
    // allocate() ran at 0 ms and granted 600 seconds, so the Refresh falls due here.
    rig.poll(540000ms);
    // Each 438 brings a nonce, and the client repeats the Refresh at once without a poll. That
    // makes four requests in all: the first and three repeats.
    for (int i = 0; i < 3; ++i) {
        const auto refresh = rig.request();
        rig.answer(refresh, rig.error(refresh, 438, "Stale Nonce", true), 540100ms);
        EXPECT_EQ(rig.client->state(), TurnState::Allocated);
    }
    // The fourth is a refusal of the Refresh: the allocation is gone.
    const auto fourth = rig.request();
    // The last repeat is still signed correctly, so it is the number of tries that ends the
    // allocation, not a bad request.
    EXPECT_TRUE(wire::check_integrity(fourth.bytes, *rig.key));
    rig.answer(fourth, rig.error(fourth, 438, "Stale Nonce", true), 540200ms);
    EXPECT_EQ(rig.client->state(), TurnState::Off);
    EXPECT_NE(log.text().find("TURN relay: the allocation couldn't be renewed (438 Stale Nonce)"),
              std::string::npos);
}

TEST(TurnClient, FailsOverFromAnUnknownNameAndASilentServerToTheThird) {
    ks_test::CapturedLog log;
    // Three servers, of which the first has no address; the second is real but never answers, and
    // the third takes over.
    TurnRig rig(3, 1);
    rig.look_up(0ms);  // the first can't be looked up: the second is looked up next
    rig.look_up(0ms);
    ASSERT_EQ(rig.client->state(), TurnState::Allocating);
    ASSERT_EQ(rig.client->index(), 1u);
    // Allocate at 0, 0.25, 0.75 and 1.75 s, given up at 3.75 s.
    const std::pair<std::chrono::milliseconds, std::size_t> sends[] = {
        {0ms, 1},   {249ms, 0},  {250ms, 1},  {749ms, 0},
        {750ms, 1}, {1749ms, 0}, {1750ms, 1}, {3749ms, 0}};
    for (const auto& [at, expected] : sends) {
        // Time 0 needs no poll: look_up has already polled there and the first Allocate is
        // waiting. The later polls come in pairs, 1 ms before a step and right on it.
        if (at > 0ms) rig.poll(at);
        EXPECT_EQ(drain(rig.servers[1]), expected) << at.count();
    }
    // The waits double from 250 ms: 250 + 500 + 1000 + 2000 = 3750 ms. This poll gives up the
    // second server and starts the look-up of the third, which look_up then completes at the same
    // instant.
    rig.poll(3750ms);
    rig.look_up(3750ms);
    EXPECT_EQ(rig.client->index(), 2u);
    EXPECT_EQ(rig.client->state(), TurnState::Allocating);
    EXPECT_EQ(drain(rig.servers[2]), 1u);
    const std::string text = log.text();
    EXPECT_NE(text.find("missing0.invalid:3478: its address can't be looked up"),
              std::string::npos);
    EXPECT_NE(text.find(": no answer"), std::string::npos);
}

TEST(TurnClient, QueuesSixteenPayloadsUntilThePermissionAndFlushesThemInOrder) {
    TurnRig rig(1);
    rig.allocate();
    for (std::uint8_t i = 1; i <= 17; ++i)
        rig.client->send_to_peer(rig.client_socket, PEER, Bytes{i}, rig.t0 + 1s);
    const auto permission = rig.request();
    EXPECT_EQ(drain(rig.servers[0]), 0u);  // one request for all of them
    const auto message = wire::parse(permission.bytes);
    EXPECT_EQ(message->type, wire::CREATE_PERMISSION);
    // The address in the request is XORed with a mask made from its transaction id, so the test
    // needs the same mask to read it.
    const auto mask = wire::xor_mask(message->transaction_id);
    // The port is 0 because a TURN permission is for an IP address, whatever the port.
    EXPECT_EQ(wire::read_address(message->find(wire::XOR_PEER_ADDRESS)->value, &mask),
              SocketAddress::v4(198, 51, 100, 7, 0));
    // Of the 17 payloads the oldest was dropped to make room, which is why the ones flushed below
    // start at 2.
    EXPECT_EQ(rig.client->permission(PEER)->queue.size(), 16u);
    // 0x0108 is the success response to CreatePermission; the grant alone, without a poll, sends
    // the queue.
    rig.answer(permission,
               rig.response(permission, 0x0108, [](Bytes&, const wire::TransactionId&) {}), 1100ms);
    for (std::uint8_t i = 2; i <= 17; ++i) {
        const auto send = rig.request();
        const auto indication = wire::parse(send.bytes);
        ASSERT_TRUE(indication);
        EXPECT_EQ(indication->type, wire::SEND_INDICATION);
        EXPECT_EQ(Bytes(indication->find(wire::DATA)->value.begin(),
                        indication->find(wire::DATA)->value.end()),
                  Bytes{i});
        const auto m = wire::xor_mask(indication->transaction_id);
        // Unlike the permission, each Send indication names the peer with its port.
        EXPECT_EQ(wire::read_address(indication->find(wire::XOR_PEER_ADDRESS)->value, &m), PEER);
    }
    // Granted: the next one goes at once.
    rig.client->send_to_peer(rig.client_socket, PEER, Bytes{99}, rig.t0 + 2s);
    EXPECT_EQ(wire::parse(rig.request().bytes)->type, wire::SEND_INDICATION);
    // In use, the permission is asked again 240 s after the grant.
    rig.client->send_to_peer(rig.client_socket, PEER, Bytes{100}, rig.t0 + 200s);
    // Clears the indication just sent, so that the counts below show only the renewal.
    drain(rig.servers[0]);
    // The grant came at 1100 ms, so the renewal is due at 241100 ms; the payload sent at 200 s
    // marks the permission as in use but doesn't move that time.
    rig.poll(1100ms + 239999ms);
    EXPECT_EQ(drain(rig.servers[0]), 0u);
    rig.poll(1100ms + 240000ms);
    EXPECT_EQ(wire::parse(rig.request().bytes)->type, wire::CREATE_PERMISSION);
}

TEST(TurnClient, DropsPayloadsFor30SecondsAfterARefusalAndForgetsIdlePeers) {
    TurnRig rig(1);
    rig.allocate();
    rig.client->send_to_peer(rig.client_socket, PEER, Bytes{1}, rig.t0 + 1s);
    const auto permission = rig.request();
    rig.answer(permission, rig.error(permission, 403, "Forbidden", false), 1100ms);
    // A refusal also discards the payload that was waiting for the permission.
    EXPECT_TRUE(rig.client->permission(PEER)->queue.empty());
    // The refusal at 1100 ms holds for 30 seconds: at 31099 ms the payload is dropped without a
    // request, and at 31100 ms the client asks again.
    rig.client->send_to_peer(rig.client_socket, PEER, Bytes{2}, rig.t0 + 31099ms);
    EXPECT_EQ(drain(rig.servers[0]), 0u);
    rig.client->send_to_peer(rig.client_socket, PEER, Bytes{3}, rig.t0 + 31100ms);
    EXPECT_EQ(wire::parse(rig.request().bytes)->type, wire::CREATE_PERMISSION);
    // Unanswered: given up after six sends, then the entry idles out after 300 s.
    for (auto at : {31600ms, 32600ms, 34600ms, 38600ms, 46600ms, 62600ms}) rig.poll(at);
    // The first of the six sends was taken above, which leaves five. They come 0.5, 1, 2, 4 and 8
    // seconds apart, up to 46600 ms; the poll at 62600 ms, 16 seconds later, only gives up.
    EXPECT_EQ(drain(rig.servers[0]), 5u);
    EXPECT_FALSE(rig.client->permission(PEER)->requested);
    // Idle time counts from the last payload, at 31100 ms, not from the failed request: 31100 +
    // 300000 = 331100 ms.
    rig.poll(331099ms);
    EXPECT_NE(rig.client->permission(PEER), nullptr);
    rig.poll(331100ms);
    EXPECT_EQ(rig.client->permission(PEER), nullptr);
}

TEST(TurnClient, IgnoresASuccessWhoseIntegrityFails) {
    ks_test::CapturedLog log;
    TurnRig rig(1);
    rig.allocate();
    rig.poll(540000ms);
    const auto refresh = rig.request();
    const auto good_key = *rig.key;
    rig.key = std::array<std::uint8_t, 16>{};  // signed with the wrong key
    rig.answer(refresh, rig.response(refresh, 0x0104, [](Bytes&, const wire::TransactionId&) {}),
               540100ms);
    // The badly signed success doesn't count as an answer, so the Refresh stays pending and its
    // resends go on.
    EXPECT_EQ(rig.client->pending().size(), 1u);
    rig.key = good_key;
    // Resent at 0.5, 1.5, 3.5, 7.5 and 15.5 s, given up at 31.5 s: the allocation is off.
    for (auto at : {540500ms, 541500ms, 543500ms, 547500ms, 555500ms}) {
        rig.poll(at);
        EXPECT_EQ(drain(rig.servers[0]), 1u) << at.count();
    }
    // The last resend at 555.5 s gets 16 seconds. The client then drops the allocation at 571.5 s,
    // though by its lifetime it would have run until 600 s.
    rig.poll(571499ms);
    EXPECT_EQ(rig.client->state(), TurnState::Allocated);
    rig.poll(571500ms);
    EXPECT_EQ(rig.client->state(), TurnState::Off);
    EXPECT_NE(log.text().find("TURN relay: no answer to renewing the allocation"),
              std::string::npos);
}

TEST(TurnClient, FailsOverWhenTheRelayedAddressIsIpv6) {
    TurnRig rig(1);
    rig.look_up(0ms);
    const auto first = rig.request();
    // The first Allocate is granted at once, without a 401, and unsigned since no key is set. With
    // one server in the list there is nothing to fail over to, so the client goes Off.
    rig.answer(first,
               rig.allocate_success(first, 600, SocketAddress::v6({0x20, 0x01, 0x0d, 0xb8}, 4000)),
               10ms);
    EXPECT_EQ(rig.client->state(), TurnState::Off);
}

TEST(TurnClient, GivesDataIndicationsToTheOwner) {
    TurnRig rig(1);
    rig.allocate();
    // The id can be anything: an indication answers no request, so there is nothing to match it
    // with.
    const wire::TransactionId id{7};
    Bytes data = wire::start_message(wire::DATA_INDICATION, id);
    wire::push_attribute(data, wire::XOR_PEER_ADDRESS, wire::write_xor_address(PEER, id));
    wire::push_attribute(data, wire::DATA, Bytes{1, 2, 3, 4, 5});
    wire::finish_message(data);
    // Handed over directly instead of through a server's socket, and without an integrity
    // attribute.
    const auto got = rig.client->handle_datagram(data, rig.t0 + 1s, rig.client_socket);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, PEER);
    EXPECT_EQ(got->second, (Bytes{1, 2, 3, 4, 5}));
    // Without DATA: nothing.
    Bytes no_data = wire::start_message(wire::DATA_INDICATION, id);
    wire::push_attribute(no_data, wire::XOR_PEER_ADDRESS, wire::write_xor_address(PEER, id));
    wire::finish_message(no_data);
    EXPECT_FALSE(rig.client->handle_datagram(no_data, rig.t0 + 1s, rig.client_socket));
}

TEST(TurnClient, CloseSendsLifetimeZeroOnlyWhenAllocated) {
    {
        // The first rig stops before the allocation: the server has been asked but has granted
        // nothing that would need to be given back.
        TurnRig rig(1);
        rig.look_up(0ms);
        // Takes away the waiting Allocate, so that the count after close shows only what close
        // sent.
        drain(rig.servers[0]);
        rig.client->close(rig.client_socket);
        EXPECT_EQ(drain(rig.servers[0]), 0u);
        EXPECT_EQ(rig.client->state(), TurnState::Off);
    }
    TurnRig rig(1);
    rig.allocate();
    rig.client->close(rig.client_socket);
    const auto closing = rig.request();
    const auto refresh = wire::parse(closing.bytes);
    EXPECT_EQ(refresh->type, wire::REFRESH);
    // A Refresh with lifetime 0 asks the server to delete the allocation now instead of keeping it
    // until it expires.
    EXPECT_EQ(wire::read_lifetime(*refresh), 0u);
    EXPECT_EQ(drain(rig.servers[0]), 0u);
    EXPECT_EQ(rig.client->state(), TurnState::Off);
}

TEST(RtcTransport, SendsThroughTheRelayOnlyFromTheRelayedAddress) {
    TurnRig rig(1);
    rig.allocate();
    UdpSocket peer = loopback_socket();
    const SocketAddress peer_address = *peer.local_address();
    // The transport takes over the socket and the client, so from here on only the rig's servers
    // may be used. The allocation has to be made before this.
    ks_stream::rtc::Transport transport(std::move(rig.client_socket), std::move(rig.client));
    const Bytes payload = {9, 9};
    // From the host address: straight to the peer.
    transport.send({SocketAddress::v4(127, 0, 0, 1, 1), peer_address, payload}, rig.t0 + 1s);
    ASSERT_TRUE(take(peer));
    EXPECT_EQ(drain(rig.servers[0]), 0u);
    // From the relayed address: a permission for the peer first.
    transport.send({RELAYED, peer_address, payload}, rig.t0 + 1s);
    // The payload waits in the client's queue until the permission is granted, and this test never
    // grants it.
    EXPECT_FALSE(take(peer));
    EXPECT_EQ(wire::parse(rig.request().bytes)->type, wire::CREATE_PERMISSION);
}

TEST(RtcTransport, SendsDirectlyWhileTheRelayIsNotAllocated) {
    UdpSocket peer = loopback_socket();
    const SocketAddress peer_address = *peer.local_address();
    const Bytes payload = {7};
    {
        // No relay at all.
        ks_stream::rtc::Transport transport(loopback_socket(), std::nullopt);
        // The source is the relayed address, yet without a relay the packet still goes straight to
        // the peer.
        transport.send({RELAYED, peer_address, payload}, Instant{});
        EXPECT_TRUE(take(peer));
    }
    // A relay still allocating.
    TurnRig rig(1);
    rig.look_up(0ms);
    ASSERT_EQ(rig.client->state(), TurnState::Allocating);
    // Removes the Allocate sent after the look-up; otherwise the last check would count it as
    // traffic through the relay.
    drain(rig.servers[0]);
    ks_stream::rtc::Transport transport(std::move(rig.client_socket), std::move(rig.client));
    transport.send({RELAYED, peer_address, payload}, rig.t0);
    EXPECT_TRUE(take(peer));
    EXPECT_EQ(drain(rig.servers[0]), 0u);
}

}  // namespace
