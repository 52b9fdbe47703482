#pragma once
// The station's host for tests: its state driven pass by pass on a clock the
// test moves (the real clock plus an offset, so that real peers on loopback
// keep their own timers), and listeners of the program's own peer that tune
// in over loopback, open "meta" and "chat" and speak the chat protocol.

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/sample_ring.hpp"
#include "stream/chat/messages.hpp"
#include "stream/host/host.hpp"
#include "stream/host/host_state.hpp"
#include "stream/rtc_rig.hpp"
#include "stream/rtc_station.hpp"

namespace ks_test {

namespace host = ks_stream::host;
namespace chat = ks_stream::chat;

// A clock of the test's own: the real one moved by what the test adds, or,
// once held, one that stands still between the test's moves (for a test of
// a time limit, which real time would otherwise eat into on a loaded
// machine).
struct TestClock {
    std::shared_ptr<std::atomic<std::int64_t>> offset_ns =
        std::make_shared<std::atomic<std::int64_t>>(0);
    // Set before the clock is first read.
    std::shared_ptr<std::optional<rtc::Instant>> held = std::make_shared<std::optional<rtc::Instant>>();
    std::function<rtc::Instant()> function() const {
        return [o = offset_ns, h = held] {
            return (*h ? **h : rtc::Clock::now()) + std::chrono::nanoseconds(o->load());
        };
    }
    void advance(std::chrono::nanoseconds d) { *offset_ns += d.count(); }
    void hold() { *held = rtc::Clock::now(); }
    rtc::Instant now() const { return function()(); }
};

struct HostRigOptions {
    std::vector<std::string> stun_servers;
    ks_stream::net::Resolver stun_resolver;
    ks_stream::turn::TurnResolver turn_resolver;
    std::function<std::optional<SocketAddress>()> lan_address;
    std::optional<SocketAddress> local_ip;  // else 127.0.0.1
    bool loopback_only = true;
    bool relay_only = false;
    std::uint32_t rate = 48000;
    // The host's clock moves only when the test moves it.
    bool still_clock = false;
};

struct HostRig {
    TestClock clock;
    std::shared_ptr<std::atomic<std::uint32_t>> rate;
    std::optional<ks_core::SampleProducer> tap;
    ks_core::Sender<host::HostCommand> commands;
    std::shared_ptr<host::HostShared> shared = std::make_shared<host::HostShared>();
    std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<host::HostState> state;

    explicit HostRig(HostRigOptions o = {}) {
        if (o.still_clock) clock.hold();
        rate = std::make_shared<std::atomic<std::uint32_t>>(o.rate);
        auto [producer, consumer] = ks_core::sample_ring_new(2 * o.rate);
        tap.emplace(std::move(producer));
        auto [sender, receiver] = ks_core::make_channel<host::HostCommand>();
        commands = std::move(sender);
        host::HostEnvironment env;
        env.now = clock.function();
        if (o.lan_address) env.lan_address = o.lan_address;
        if (o.stun_resolver) env.stun_resolver = o.stun_resolver;
        if (o.turn_resolver) env.turn_resolver = o.turn_resolver;
        auto socket = UdpSocket::bind(SocketAddress::v4(127, 0, 0, 1, 0));
        auto local = o.local_ip.value_or(SocketAddress::v4(127, 0, 0, 1, 0));
        local.port = socket->local_address()->port;
        auto encoder = ks_stream::opus::new_encoder(128000);
        host::HostState::Parts parts{
            std::move(receiver),
            shared,
            [r = repaints] { ++*r; },
            std::move(env),
            std::move(*socket),
            local,
            o.loopback_only,
            o.relay_only,
            128000,
            test_config(),
            o.stun_servers,
            rate,
            host::AudioFeed(std::move(consumer), rate, std::move(*encoder))};
        state = std::make_unique<host::HostState>(std::move(parts));
    }

    void send(host::HostCommand c) {
        commands.send(std::move(c));
        shared->waker.wake();
    }
    std::vector<host::ListenerInfo> snapshot() {
        std::lock_guard lock(shared->listeners_mutex);
        return shared->listeners;
    }
    std::vector<host::HubEvent> events() {
        std::lock_guard lock(shared->events_mutex);
        return shared->events;
    }
};

// The station's host on its own thread, started as going on the air starts
// it, with a 440 Hz tone in its on-air ring when asked for.
struct OnAir {
    std::shared_ptr<std::atomic<std::uint32_t>> rate =
        std::make_shared<std::atomic<std::uint32_t>>(48000);
    std::optional<ks_core::SampleProducer> tap;  // without a tone
    std::optional<ToneWriter> tone;
    std::optional<host::Host> host;
    std::string error;  // why it didn't start

    explicit OnAir(bool with_tone, host::HostEnvironment env = {}, bool loopback = true) {
        auto [producer, consumer] = ks_core::sample_ring_new(96000);
        if (with_tone)
            tone.emplace(std::move(producer), 48000, 440.0, 0.3);
        else
            tap.emplace(std::move(producer));
        auto started = host::Host::start(
            {}, std::move(consumer), rate, [] {}, loopback, std::move(env));
        if (started)
            host.emplace(std::move(*started));
        else
            error = started.error();
    }
};

// One of our own listeners: audio in, "meta" and "chat", the chat's Down
// messages read as they come.
struct TestListener {
    Endpoint side;
    std::optional<std::size_t> peer;
    std::optional<std::uint16_t> chat_channel;
    std::optional<std::uint16_t> meta_channel;
    std::vector<chat::Down> down;
    std::vector<std::string> meta;
    std::size_t seen = 0;  // events already read

    // The offer as the listener sends it.
    std::string offer() {
        auto p = std::make_unique<rtc::Peer>(test_config(), rtc::Clock::now());
        (void)p->add_local_candidate(rtc::CandidateKind::Host, side.local, side.local);
        const std::string text = p->make_offer({});
        pending_ = std::move(p);
        return text;
    }
    // Applies the station's answer; false when it was a refusal.
    bool apply(const std::string& answer) {
        const auto parsed = rtc::parse_sdp(answer);
        if (!parsed || !pending_->apply_answer(*parsed)) return false;
        peer = side.add(std::move(pending_));
        side.drive(*peer);
        return true;
    }
    rtc::Peer& connection() { return *side.peers[*peer]; }

    // Reads the events that came since the last call.
    void read() {
        if (!peer) return;
        auto& events = side.events[*peer];
        for (; seen < events.size(); ++seen) {
            auto& e = events[seen];
            if (auto* o = std::get_if<rtc::ChannelOpened>(&e)) {
                if (o->label == "chat") chat_channel = o->id;
                if (o->label == "meta") meta_channel = o->id;
            } else if (auto* m = std::get_if<rtc::ChannelMessage>(&e)) {
                const std::string text(m->data.begin(), m->data.end());
                if (chat_channel && m->id == *chat_channel) {
                    if (auto d = chat::decode_down(text)) down.push_back(std::move(*d));
                } else if (meta_channel && m->id == *meta_channel) {
                    meta.push_back(text);
                }
            }
        }
    }
    bool say(const chat::Up& m) {
        if (!chat_channel) return false;
        return std::holds_alternative<rtc::WriteTaken>(
            connection().write_text(*chat_channel, chat::encode_up(m)));
    }
    template <typename T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (const auto& d : down)
            if (const T* t = std::get_if<T>(&d)) out.push_back(*t);
        return out;
    }
    bool closed() {
        return !peer || !connection().alive() || !side.all<rtc::PeerClosed>(*peer).empty();
    }

  private:
    std::unique_ptr<rtc::Peer> pending_;
};

// One turn of listeners a running host serves: at most 2 ms of waiting for
// their sockets, then what came and what is due.
inline void turn_listeners(std::vector<std::unique_ptr<TestListener>>& all) {
    std::vector<pollfd> fds;
    for (auto& l : all) fds.push_back({l->side.socket().fd(), POLLIN, 0});
    ::poll(fds.data(), fds.size(), 2);
    for (auto& l : all) {
        l->side.tick();
        l->side.receive();
        l->read();
    }
}

// Whether the listener is in a roster the station sent it.
inline bool listed(const TestListener& l) {
    const auto welcome = l.all<chat::down::Welcome>();
    if (welcome.empty()) return false;
    for (const auto& r : l.all<chat::down::Roster>())
        for (const auto& p : r.people)
            if (p.id == welcome[0].you) return true;
    return false;
}

// Tunes `count` more listeners in through a running host, ten at a time (so
// that never 16 are connecting at once), each stating its age and saying
// hello as `nick` and its number; then waits until each is in the roster.
// Empty, or what went wrong.
inline std::string join_running(const std::function<std::string(const std::string&)>& answer_offer,
                                std::vector<std::unique_ptr<TestListener>>& ours, int count,
                                const std::string& nick, bool keep_media = true) {
    const std::size_t first = ours.size();
    const std::size_t last = first + static_cast<std::size_t>(count);
    while (ours.size() < last) {
        const std::size_t from = ours.size();
        for (int i = 0; i < 10 && ours.size() < last; ++i) {
            auto l = std::make_unique<TestListener>();
            l->side.keep_media = keep_media;
            const std::string answer = answer_offer(l->offer());
            if (!l->apply(answer)) return "refused: " + answer;
            ours.push_back(std::move(l));
        }
        auto welcomed = [&] {
            for (std::size_t i = from; i < ours.size(); ++i)
                if (ours[i]->all<chat::down::Welcome>().empty()) return false;
            return true;
        };
        const auto end = rtc::Clock::now() + std::chrono::seconds(60);
        while (!welcomed() && rtc::Clock::now() < end) turn_listeners(ours);
        if (!welcomed()) return "not welcomed from " + std::to_string(from);
        for (std::size_t i = from; i < ours.size(); ++i) {
            ours[i]->say(chat::up::Adult{});
            ours[i]->say(chat::up::Hello{nick + " " + std::to_string(i), 2, "", false});
        }
    }
    auto in = [&] {
        for (std::size_t i = first; i < last; ++i)
            if (!listed(*ours[i])) return false;
        return true;
    };
    const auto end = rtc::Clock::now() + std::chrono::seconds(60);
    while (!in() && rtc::Clock::now() < end) turn_listeners(ours);
    if (!in()) return "not all in the roster";
    return {};
}

inline std::string join_running(host::Host& station,
                                std::vector<std::unique_ptr<TestListener>>& ours, int count,
                                const std::string& nick) {
    return join_running([&](const std::string& sdp) { return station.answer_offer(sdp); }, ours,
                        count, nick);
}

// Passes of the host and turns of the listeners until `done` or the limit.
inline bool run_host(HostRig& rig, std::vector<TestListener*> listeners,
                     const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = rtc::Clock::now() + limit;
    while (rtc::Clock::now() < end) {
        rig.state->pass();
        for (TestListener* l : listeners) {
            l->side.tick();
            l->side.receive();
            l->read();
        }
        if (done()) return true;
    }
    return done();
}

// Tunes `l` in through the rig's state; the station's refusal when refused.
inline std::optional<std::string> tune_in(HostRig& rig, TestListener& l) {
    const std::string answer = rig.state->accept_offer(l.offer(), rig.clock.now());
    if (!answer.starts_with("v=0")) return answer;
    if (!l.apply(answer)) return "the answer couldn't be applied";
    return std::nullopt;
}

}  // namespace ks_test
