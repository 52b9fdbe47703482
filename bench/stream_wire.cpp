// The stream's wire: STUN/TURN answers read and their integrity checked, the
// station's reading of listeners' chat messages, and a datagram relayed
// through a local coturn and back.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "stream/base64.hpp"
#include "stream/chat/messages.hpp"
#include "stream/namespace_rig.hpp"
#include "stream/net/udp_socket.hpp"
#include "stream/turn/client.hpp"
#include "stream/turn/wire.hpp"

namespace {

namespace wire = ks_stream::turn::wire;
using ks_stream::net::SocketAddress;
using ks_stream::net::UdpSocket;
using namespace std::chrono_literals;

// An Allocate success as a relay sends it: relayed and mapped addresses,
// lifetime, software, integrity and fingerprint (96 bytes).
std::vector<std::uint8_t> allocate_answer(const std::array<std::uint8_t, 16>& key) {
    // The same id goes into the header and the address encoder, since XOR addresses may depend on
    // it and a reader decodes them with the header's id.
    const wire::TransactionId id{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    auto m = wire::start_message(0x0103, id);
    wire::push_attribute(m, wire::XOR_RELAYED_ADDRESS,
                         wire::write_xor_address(SocketAddress::v4(203, 0, 113, 9, 50000), id));
    wire::push_attribute(m, wire::XOR_MAPPED_ADDRESS,
                         wire::write_xor_address(SocketAddress::v4(198, 51, 100, 2, 4242), id));
    wire::push_u32_attribute(m, wire::LIFETIME, 600);
    wire::push_attribute(m, 0x8022, std::string_view("Coturn-4.6.1"));
    // The integrity is computed with the caller's key over what comes before it, so it follows the
    // other attributes; STUN allows only the fingerprint after it.
    wire::push_integrity(m, key);
    wire::push_u32_attribute(m, wire::FINGERPRINT, 0);
    wire::finish_message(m);
    return m;
}

// The key and the answer are built once outside the loop, so the time covers parsing and the
// integrity check alone. The key that signed the answer also checks it, so the check has to pass.
void BM_StunParseAndIntegrity(benchmark::State& state) {
    const std::vector<std::uint8_t> realm = {'r'};
    const auto key = wire::long_term_key("u", realm, "p");
    const auto answer = allocate_answer(key);
    for (auto _ : state) {
        const auto message = wire::parse(answer);
        benchmark::DoNotOptimize(message);
        const bool ok = wire::check_integrity(answer, key);
        if (!ok) state.SkipWithError("integrity failed");
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(BM_StunParseAndIntegrity);

// What listeners send most: says, hellos, private messages, adults, share
// requests and small picture parts, in the proportions of a busy chat.
std::vector<std::string> mixed_up_messages() {
    using namespace ks_stream::chat;
    const std::string key = ks_stream::base64_encode(std::vector<std::uint8_t>(65, 4));
    const std::string iv = ks_stream::base64_encode(std::vector<std::uint8_t>(12, 1));
    // The 12 bytes above and these 120 divide by three, so they become 16 and 160 characters
    // without padding.
    const std::string data = ks_stream::base64_encode(std::vector<std::uint8_t>(120, 2));
    std::vector<std::string> out;
    // Six of the twelve messages are says, each with its own number at the end.
    for (int i = 0; i < 6; ++i)
        out.push_back(encode_up(up::Say{"hello everyone, what a track " + std::to_string(i)}));
    out.push_back(encode_up(up::Hello{"Listener " + std::to_string(7), 12, key, false}));
    out.push_back(encode_up(up::Pm{5, iv, data}));
    out.push_back(encode_up(up::Pm{9, iv, data}));
    out.push_back(encode_up(up::Adult{}));
    out.push_back(encode_up(up::Get{77}));
    out.push_back(encode_up(up::Img{3, 0, 1, std::string(400, 'A'), std::nullopt, ""}));
    return out;
}

// One message is decoded per iteration, in turn. The texts differ in length, so their sizes are
// summed as they are read and the byte rate follows what was really decoded.
void BM_DecodeUpMixed(benchmark::State& state) {
    const auto messages = mixed_up_messages();
    std::size_t i = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto& text = messages[i];
        auto up = ks_stream::chat::decode_up(text);
        if (!up) state.SkipWithError("a message didn't read");
        benchmark::DoNotOptimize(up);
        bytes += text.size();
        // Wraps from the last index, 11, back to 0.
        i = i + 1 == messages.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_DecodeUpMixed);

// ---- a datagram through coturn on loopback ----

struct Relayed {
    // Port 0 lets the system pick a free port, so two of these can be bound at once.
    UdpSocket socket = *UdpSocket::bind(SocketAddress::v4(127, 0, 0, 1, 0));
    // Empty until emplaced with the servers; pass() dereferences it, so that has to happen first.
    std::optional<ks_stream::turn::TurnClient> client;
    // Payload of the newest Data indication; a pass that returns false leaves it as it was.
    std::vector<std::uint8_t> last;
    // Has to match the port coturn is started on and the one in the client's server list, or
    // pass() drops its answers.
    const SocketAddress server = SocketAddress::v4(127, 0, 0, 1, 34781);

    // One pass: poll and read what is there within `wait`; true when a Data
    // indication came.
    bool pass(std::chrono::milliseconds wait) {
        const auto now = std::chrono::steady_clock::now();
        // The client was constructed without a socket, so its first request can only go out
        // through this call; polling comes before reading.
        client->poll(now, socket);
        std::uint8_t buffer[2048];
        bool data = false;
        // The wait applies to each receive, so a pass that meets other datagrams first can last
        // longer than `wait`.
        while (auto got = ks_stream::net::recv_datagram(socket, buffer, wait)) {
            if (got->source != server) continue;
            if (auto d = client->handle_datagram(std::span(buffer, got->size), now, socket)) {
                last = std::move(d->second);
                data = true;
                // One payload ends the pass, and later datagrams stay queued for the next one, so
                // `last` isn't overwritten before the caller sees it.
                break;
            }
        }
        return data;
    }
};

void BM_TurnRelayRoundTrip(benchmark::State& state) {
    if (std::system("command -v turnserver > /dev/null 2>&1") != 0) {
        state.SkipWithError("coturn isn't installed");
        return;
    }
    const std::filesystem::path dir = "/tmp/ks-bench-coturn";
    std::filesystem::create_directories(dir);
    ks_test::Coturn coturn(dir, 34781, 51000, 51100);
    if (!ks_test::coturn_answers(SocketAddress::v4(127, 0, 0, 1, 34781))) {
        state.SkipWithError("coturn doesn't answer");
        return;
    }
    Relayed a, b;
    const std::vector<ks_stream::turn::TurnServer> servers = {{"127.0.0.1:34781", "u", "p"}};
    a.client.emplace(servers, std::chrono::steady_clock::now());
    b.client.emplace(servers, std::chrono::steady_clock::now());
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    using ks_stream::turn::TurnState;
    while (
        (a.client->state() != TurnState::Allocated || b.client->state() != TurnState::Allocated) &&
        std::chrono::steady_clock::now() < give_up) {
        a.pass(1ms);
        b.pass(1ms);
    }
    // The loop also ends at the deadline, so the states are checked again before the relayed
    // addresses are dereferenced.
    if (a.client->state() != TurnState::Allocated || b.client->state() != TurnState::Allocated) {
        state.SkipWithError("no allocation");
        return;
    }
    const SocketAddress ra = *a.client->relayed();
    const SocketAddress rb = *b.client->relayed();
    // Permissions both ways, then a warm-up exchange.
    const std::vector<std::uint8_t> payload(160, 0x5a);
    // A TURN relay drops data from a peer without a permission, so early payloads may be lost;
    // both sides keep sending until the paths are open.
    for (int i = 0; i < 50; ++i) {
        a.client->send_to_peer(a.socket, rb, payload, std::chrono::steady_clock::now());
        b.client->send_to_peer(b.socket, ra, payload, std::chrono::steady_clock::now());
        a.pass(1ms);
        b.pass(1ms);
    }
    // Drains late warm-up payloads, which would otherwise be taken for the first measured replies.
    // It stops when both sides have nothing in the same round.
    while (a.pass(0ms) || b.pass(0ms)) {
    }
    std::vector<double> rtts;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        a.client->send_to_peer(a.socket, rb, payload, start);
        while (!b.pass(100ms)) {
        }
        // Sends back the bytes b received, so one sample spans both directions through the relay.
        b.client->send_to_peer(b.socket, ra, b.last, std::chrono::steady_clock::now());
        while (!a.pass(100ms)) {
        }
        const auto took = std::chrono::steady_clock::now() - start;
        rtts.push_back(std::chrono::duration<double, std::micro>(took).count());
        // Manual timing expects seconds, while `rtts` holds microseconds for the percentiles.
        state.SetIterationTime(std::chrono::duration<double>(took).count());
    }
    std::sort(rtts.begin(), rtts.end());
    if (!rtts.empty()) {
        state.counters["median_us"] = rtts[rtts.size() / 2];
        // With 2000 samples this is index 1800, and the median is index 1000. Multiplying before
        // dividing keeps the fraction, and the index stays below the size.
        state.counters["p90_us"] = rtts[rtts.size() * 9 / 10];
    }
    a.client->close(a.socket);
    b.client->close(b.socket);
}
BENCHMARK(BM_TurnRelayRoundTrip)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

// Defines main, so it stands outside the unnamed namespace.
BENCHMARK_MAIN();
