// The TURN client against a real coturn. The relay runs in a network
// namespace of its own that has nothing but loopback: the outer test starts
// this test program again inside one (namespace_rig.hpp), where the inner test brings
// the loopback interface up, starts turnserver on 127.0.0.1 and runs the
// clients against it. Where namespaces aren't permitted, or coturn isn't
// installed, the test is skipped.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/captured_log.hpp"
#include "stream/loopback_datagrams.hpp"
#include "stream/namespace_rig.hpp"
#include "stream/net/udp_socket.hpp"
#include "stream/turn/client.hpp"
#include "stream/turn/wire.hpp"

namespace {

namespace wire = ks_stream::turn::wire;
using namespace ks_stream::turn;
using ks_stream::net::SocketAddress;
using ks_stream::net::UdpSocket;
using ks_test::read_file;
using namespace std::chrono_literals;

constexpr const char* INSIDE = "KS_TURN_NAMESPACE";

TEST(TurnRelayCoturn, RelaysBetweenTwoClientsInALoopbackOnlyNetwork) {
    if (std::system("command -v turnserver > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "coturn isn't installed";
    ks_test::TestFolder dir("ks_coturn");
    const auto inside = ks_test::run_inside("TurnRelayCoturn.DISABLED_Inside", dir.path, INSIDE);
    if (!inside.ran) GTEST_SKIP() << inside.skip_reason;
    EXPECT_EQ(inside.status, 0) << inside.output;
    EXPECT_NE(inside.output.find("[  PASSED  ] 1 test"), std::string::npos) << inside.output;
}

// ---- inside the namespace ----

const SocketAddress SERVER = ks_test::COTURN;

using ks_test::loopback_socket;

// A client on its own socket; the clock is the real one plus a jump the
// test makes to reach renewals and time-outs without waiting for them.
struct Peer {
    UdpSocket socket = loopback_socket();
    std::optional<TurnClient> client;
    std::vector<std::pair<SocketAddress, Bytes>> received;

    void start(Instant now) {
        client.emplace(std::vector<TurnServer>{{"127.0.0.1:3478", "u", "p"}}, now);
    }
    // One pass: poll, then read what came within a few milliseconds.
    void pass(Instant now) {
        client->poll(now, socket);
        std::uint8_t buffer[2048];
        while (auto got = ks_stream::net::recv_datagram(socket, buffer, 2ms)) {
            if (got->source != SERVER) continue;
            auto data = client->handle_datagram(std::span(buffer, got->size), now, socket);
            if (data) received.push_back(std::move(*data));
        }
    }
};

struct Clock2 {
    std::chrono::nanoseconds jump{0};
    Instant now() const { return Clock::now() + jump; }
};

// Passes until `done` or 20 s of real time.
bool until(Clock2& clock, std::vector<Peer*> peers, const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up) {
        for (Peer* p : peers) p->pass(clock.now());
        if (done()) return true;
    }
    return false;
}

TEST(TurnRelayCoturn, DISABLED_Inside) {
    const char* dir_text = std::getenv(INSIDE);
    ASSERT_NE(dir_text, nullptr) << "run by RelaysBetweenTwoClientsInALoopbackOnlyNetwork";
    const std::filesystem::path dir(dir_text);
    ASSERT_TRUE(ks_test::loopback_up());
    ks_test::CapturedLog log;
    ks_test::Coturn coturn(dir);
    ASSERT_GT(coturn.pid, 0);
    ASSERT_TRUE(ks_test::coturn_answers()) << read_file(dir / "turnserver.log");

    Clock2 clock;
    Peer a, b;
    a.start(clock.now());
    b.start(clock.now());
    // Allocate through the server's 401.
    ASSERT_TRUE(until(clock, {&a, &b}, [&] {
        return a.client->state() == TurnState::Allocated &&
               b.client->state() == TurnState::Allocated;
    })) << read_file(dir / "turnserver.log");
    const SocketAddress relayed_a = *a.client->relayed();
    const SocketAddress relayed_b = *b.client->relayed();
    EXPECT_EQ(relayed_a.ip_text(), "127.0.0.1");
    EXPECT_GE(relayed_a.port, 50000);
    EXPECT_LE(relayed_a.port, 50100);

    // B asks its permission for A's side (its one payload is lost: A has
    // none yet); then A sends 20 payloads before its own permission exists:
    // the last 16 arrive, in order.
    b.client->send_to_peer(b.socket, relayed_a, Bytes{0}, clock.now());
    ASSERT_TRUE(until(clock, {&a, &b},
                      [&] { return b.client->permission(relayed_a)->granted_until.has_value(); }));
    for (std::uint8_t i = 1; i <= 20; ++i)
        a.client->send_to_peer(a.socket, relayed_b, Bytes{i, i}, clock.now());
    ASSERT_TRUE(until(clock, {&a, &b}, [&] { return b.received.size() >= 16; }));
    ASSERT_EQ(b.received.size(), 16u);
    for (std::size_t k = 0; k < 16; ++k) {
        EXPECT_EQ(b.received[k].first, relayed_a);
        EXPECT_EQ(b.received[k].second,
                  (Bytes{static_cast<std::uint8_t>(k + 5), static_cast<std::uint8_t>(k + 5)}));
    }
    // And back the other way. B's first payload may still reach A: the
    // server's relay threads can pass it on after A's permission for the
    // same address exists, so A's list is searched for the new payload.
    b.client->send_to_peer(b.socket, relayed_a, Bytes{42}, clock.now());
    const auto got_42 = [&] {
        return std::find_if(a.received.begin(), a.received.end(),
                            [](const auto& r) { return r.second == Bytes{42}; });
    };
    ASSERT_TRUE(until(clock, {&a, &b}, [&] { return got_42() != a.received.end(); }));
    EXPECT_EQ(*got_42(), std::make_pair(relayed_b, Bytes{42}));
    for (const auto& r : a.received) {
        EXPECT_EQ(r.first, relayed_b);
        EXPECT_TRUE(r.second == Bytes{0} || r.second == Bytes{42});
    }

    // Closing sends one Refresh with LIFETIME 0, which the server takes
    // (its log says so; the session itself lingers there for a second).
    b.client->close(b.socket);
    EXPECT_EQ(b.client->state(), TurnState::Off);

    // The Refresh a minute before the allocation ends.
    clock.jump += 541s;
    const Instant before = *a.client->expiry();
    ASSERT_TRUE(until(clock, {&a}, [&] { return *a.client->expiry() > before; }));
    EXPECT_EQ(a.client->state(), TurnState::Allocated);

    // The server's nonces live 1 s on its whole-second clock, which no test
    // clock reaches: after 3 s the next Refresh is answered 438 and the
    // client asks again with the new nonce.
    std::this_thread::sleep_for(3s);
    clock.jump += 541s;
    const Instant before_stale = *a.client->expiry();
    ASSERT_TRUE(until(clock, {&a}, [&] { return *a.client->expiry() > before_stale; }))
        << read_file(dir / "turnserver.log");
    EXPECT_EQ(a.client->state(), TurnState::Allocated);

    // The relay dies: the Refresh goes six times over 31.5 s, then the
    // client gives up with its warning.
    coturn.kill_now();
    // From here the clock is the test's alone: nothing answers any more.
    const Instant refresh_sent = *a.client->expiry() - 60s;
    a.pass(refresh_sent);
    for (auto after : {500ms, 1500ms, 3500ms, 7500ms, 15500ms, 31499ms}) {
        a.pass(refresh_sent + after);
        EXPECT_EQ(a.client->state(), TurnState::Allocated) << after.count();
    }
    a.pass(refresh_sent + 31500ms);
    EXPECT_EQ(a.client->state(), TurnState::Off);
    EXPECT_NE(log.text().find("TURN relay: no answer to renewing the allocation"),
              std::string::npos);
    const std::string server_log = read_file(dir / "turnserver.log");
    EXPECT_NE(server_log.find("refreshed, realm=<r>, username=<u>, lifetime=0"), std::string::npos)
        << server_log;
    EXPECT_NE(server_log.find("error 438"), std::string::npos) << server_log;
}

}  // namespace
