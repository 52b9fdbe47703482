#pragma once
// Peer connections of the program's own WebRTC stack driven over real UDP
// sockets on loopback, the way a host or a listener loop drives them: every
// output taken, datagrams sent, time-outs kept, received datagrams sorted
// and handed to the connection that accepts them. A test can drop or watch
// what a side sends.

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "stream/net/udp_socket.hpp"
#include "stream/rtc/peer.hpp"
#include "stream/rtc/transport.hpp"

namespace ks_test {

namespace rtc = ks_stream::rtc;
using ks_stream::net::SocketAddress;
using ks_stream::net::UdpSocket;

// One certificate for all the tests' peers (making one takes a while).
inline const rtc::PeerConfig& test_config() {
    static const rtc::PeerConfig config = [] {
        auto certificate = rtc::make_certificate();
        auto config = rtc::peer_config(*certificate);
        return *config;
    }();
    return config;
}

struct Endpoint {
    std::optional<rtc::Transport> transport;  // the socket, and a relay client when given one
    SocketAddress local;
    std::vector<std::unique_ptr<rtc::Peer>> peers;
    std::vector<rtc::Instant> next_timeouts;
    std::vector<std::vector<rtc::Event>> events;  // per peer
    std::vector<std::string> failures;
    // Return true to drop a datagram this side would send.
    std::function<bool(const rtc::Transmit&)> drop;
    std::size_t sent = 0;
    // Media packets received; they are kept among the events unless told not to.
    std::size_t media_count = 0;
    bool keep_media = true;

    Endpoint() {
        auto s = UdpSocket::bind(SocketAddress::v4(127, 0, 0, 1, 0));
        local = *s->local_address();
        transport.emplace(std::move(*s), std::nullopt);
    }
    const UdpSocket& socket() const { return transport->socket(); }
    std::optional<ks_stream::turn::TurnClient>& turn() { return transport->turn(); }

    std::size_t add(std::unique_ptr<rtc::Peer> peer) {
        peers.push_back(std::move(peer));
        next_timeouts.push_back(rtc::Clock::now());
        events.emplace_back();
        return peers.size() - 1;
    }

    void drive(std::size_t i) {
        for (int n = 0; n < 100000; ++n) {
            rtc::Output out = peers[i]->poll_output();
            if (auto* t = std::get_if<rtc::Transmit>(&out)) {
                if (drop && drop(*t)) continue;
                transport->send({t->source, t->destination, t->contents}, rtc::Clock::now());
                ++sent;
            } else if (auto* at = std::get_if<rtc::TimeoutAt>(&out)) {
                next_timeouts[i] = at->at;
                return;
            } else if (auto* e = std::get_if<rtc::Event>(&out)) {
                if (std::holds_alternative<rtc::MediaData>(*e)) {
                    ++media_count;
                    if (!keep_media) continue;
                }
                events[i].push_back(std::move(*e));
            } else if (auto* f = std::get_if<rtc::Failure>(&out)) {
                failures.push_back(f->why);
                next_timeouts[i] = rtc::Clock::now() + std::chrono::hours(1);
                return;
            }
        }
    }

    // Every datagram waiting on the socket, to the peer that takes it; the
    // relay's datagrams to its client, and the peers' data inside them on.
    void receive() {
        std::uint8_t buffer[4096];
        for (;;) {
            sockaddr_storage from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(socket().fd(), buffer, sizeof buffer, MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 0) return;
            SocketAddress source =
                *SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&from), length);
            SocketAddress destination = local;
            std::span<const std::uint8_t> bytes(buffer, static_cast<std::size_t>(n));
            std::optional<std::pair<SocketAddress, rtc::Bytes>> relayed;
            if (turn() && turn()->server() == source) {
                relayed = turn()->handle_datagram(bytes, rtc::Clock::now(), socket());
                if (!relayed || turn()->state() != ks_stream::turn::TurnState::Allocated) continue;
                source = relayed->first;
                destination = *turn()->relayed();
                bytes = relayed->second;
            }
            const auto input =
                rtc::classify_datagram(bytes, source, destination, rtc::Clock::now());
            if (!input) continue;
            for (std::size_t i = 0; i < peers.size(); ++i) {
                const auto remote = peers[i]->remote_address();
                if ((remote && *remote == source) || peers[i]->accepts(*input)) {
                    (void)peers[i]->handle_input(*input);
                    drive(i);
                    break;
                }
            }
        }
    }

    void tick() {
        const auto now = rtc::Clock::now();
        if (turn()) turn()->poll(now, socket());
        for (std::size_t i = 0; i < peers.size(); ++i) {
            if (now >= next_timeouts[i]) {
                (void)peers[i]->handle_timeout(now);
                drive(i);
            }
        }
    }

    template <typename T>
    std::vector<T> all(std::size_t i) const {
        std::vector<T> out;
        for (const auto& e : events[i])
            if (const T* t = std::get_if<T>(&e)) out.push_back(*t);
        return out;
    }
};

// Runs the endpoints until `done` or the limit; whether `done` came true.
inline bool run_until(std::vector<Endpoint*> sides, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = rtc::Clock::now() + limit;
    while (rtc::Clock::now() < end) {
        for (Endpoint* e : sides) e->tick();
        if (done()) return true;
        std::vector<pollfd> fds;
        for (Endpoint* e : sides) fds.push_back({e->socket().fd(), POLLIN, 0});
        ::poll(fds.data(), fds.size(), 2);
        for (Endpoint* e : sides) e->receive();
        if (done()) return true;
    }
    return done();
}

// Our listener's offer and our host's answer, over loopback.
struct PeerPair {
    Endpoint host;
    Endpoint listener;
    std::size_t h = 0;
    std::size_t l = 0;

    // `edit` may change the answer's text before the listener applies it.
    explicit PeerPair(rtc::Direction audio = rtc::Direction::RecvOnly,
                      const std::function<std::string(std::string)>& edit = {}) {
        negotiate(audio, edit, false);
    }
    // Endpoints only: the test sets them up, then negotiates.
    struct Later {};
    explicit PeerPair(Later) {}

    // The offer and the answer; the host's candidates as a host makes them
    // (with its relay client's, when it has one).
    void negotiate(rtc::Direction audio, const std::function<std::string(std::string)>& edit,
                   bool host_relay_only) {
        const auto now = rtc::Clock::now();
        auto listening = std::make_unique<rtc::Peer>(test_config(), now);
        (void)listening->add_local_candidate(rtc::CandidateKind::Host, listener.local,
                                             listener.local);
        rtc::OfferOptions options;
        options.audio = audio;
        const std::string offer = listening->make_offer(options);
        auto hosting = std::make_unique<rtc::Peer>(test_config(), now);
        const auto& relay = host.turn();
        candidates = rtc::add_candidates(*hosting, {}, relay ? &*relay : nullptr, host.local,
                                         host_relay_only);
        const auto parsed = rtc::parse_sdp(offer);
        answer = hosting->accept_offer(*parsed);
        if (answer) {
            std::string text = rtc::stereo_answer(*answer);
            if (edit) text = edit(text);
            const auto back = rtc::parse_sdp(text);
            applied = listening->apply_answer(*back);
        }
        h = host.add(std::move(hosting));
        l = listener.add(std::move(listening));
        host.drive(h);
        listener.drive(l);
    }

    rtc::Peer& hosting() { return *host.peers[h]; }
    rtc::Peer& listening() { return *listener.peers[l]; }
    bool run(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return run_until({&host, &listener}, done, limit);
    }

    std::expected<void, std::string> candidates;
    std::expected<std::string, std::string> answer;
    std::expected<void, std::string> applied;
};

}  // namespace ks_test
