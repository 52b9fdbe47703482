/*
 * Runs one tuned-in station from start to end: `Listener::start` fills a `Setup` and hands it to a
 * thread, where `run_listener` opens the socket, gathers addresses, swaps offer and answer with
 * the host and then gives the parts to a `Link`, which runs the connection. The handle and the
 * thread meet in `Shared`, the stop flag and the chat channel; outcomes travel back as states
 * through `set_state`. A stop during the set-up leaves the state alone, a failure turns it into
 * Stopped. The set-up's order matters: the addresses must be known before the offer is written.
 */
#include "stream/listener/listener.hpp"

#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"
#include "stream/chat/messages.hpp"
#include "stream/listener/link.hpp"
#include "stream/net/lan_address.hpp"
#include "stream/rtc/dtls.hpp"
#include "stream/rtc/sdp.hpp"

namespace ks_stream::listener {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"ks_stream::listener">();
}

// What `start` hands to the thread. It is filled by position, so the order of the fields counts.
// `run_listener` moves out `sink` and `chat_rx` without looking whether they hold anything: both
// must be set.
struct Setup {
    ListenerOptions options;
    std::optional<sink::Sink> sink;
    Signaller signaller;
    std::shared_ptr<Shared> shared;
    std::shared_ptr<std::atomic<bool>> stop;
    std::function<void()> repaint;
    bool loopback_only = false;
    std::optional<ks_core::Receiver<std::string>> chat_rx;
    ListenerEnvironment env;
};

// Runs `job` on a "ks-stream-signal" thread, looking at the stop flag every
// 20 ms while it works. None when stopped; the thread is never joined (it
// holds only what it was given and the channel's end).
template <typename T>
std::optional<std::expected<T, std::string>> on_signal_thread(
    std::function<std::expected<T, std::string>()> job, const std::atomic<bool>& stop) {
    // The result has two layers: an empty optional means stopped, while an error inside it covers
    // a thread that didn't start, a job that failed and a channel that closed without an answer.
    auto [sender, receiver] = ks_core::make_channel<std::expected<T, std::string>>();
    auto thread = spawn_thread(
        "ks-stream-signal",
        [job = std::move(job), sender = std::move(sender)]() mutable { sender.send(job()); });
    if (!thread)
        return std::expected<T, std::string>(
            std::unexpect,
            ks_core::text::tr("Couldn't start signalling: {why}", {{"why", thread.error()}}));
    thread->release();
    for (;;) {
        if (stop.load()) return std::nullopt;
        std::optional<std::expected<T, std::string>> got;
        // A job that takes 50 ms is picked up in the third wait of 20 ms; a stop set meanwhile is
        // seen once the running wait ends.
        const auto status = receiver.recv_for(got, STOP_LOOK);
        if (status == ks_core::RecvStatus::Message) return std::move(*got);
        if (status == ks_core::RecvStatus::Closed)
            return std::expected<T, std::string>(
                std::unexpect, ks_core::text::tr("The signalling stopped unexpectedly."));
    }
}

void run_listener(Setup s) {
    Shared& shared = *s.shared;
    const auto& stop = *s.stop;
    const auto fail = [&](const std::string& why, bool lost = false) {
        shared.fail(s.repaint, why, lost);
    };

    // Port 0 lets the system pick a free one. Discovery, relay and connection all use this one
    // socket, because the public address a NAT shows belongs to the local port it was learned
    // from.
    auto socket = net::UdpSocket::bind(s.loopback_only ? net::SocketAddress::v4(127, 0, 0, 1, 0)
                                                       : net::SocketAddress::v4(0, 0, 0, 0, 0));
    if (!socket)
        return fail(
            ks_core::text::tr("Couldn't open a UDP socket: {why}", {{"why", socket.error()}}));
    const auto bound = socket->local_address();
    std::optional<net::SocketAddress> lan;
    if (!s.loopback_only && s.env.lan_address) lan = s.env.lan_address();
    net::SocketAddress local = lan.value_or(net::SocketAddress::v4(127, 0, 0, 1, 0));
    local.port = bound ? bound->port : 0;

    std::vector<std::string> stun_servers = s.options.stun_servers;
    std::vector<turn::TurnServer> turn_servers;
    // A failing `ice_source` doesn't end the set-up: the configured STUN servers stay and there is
    // no relay. An empty STUN list in its reply keeps the configured ones too, but relay servers
    // come from the reply alone.
    if (s.options.ice_source) {
        auto got = on_signal_thread<radio::IceConfig>(s.options.ice_source, stop);
        if (!got) return;
        if (*got) {
            if (!(*got)->stun.empty()) stun_servers = (*got)->stun;
            turn_servers = (*got)->turn;
        } else {
            log().info("listening without a relay: {}", got->error());
        }
    }

    Instant now = s.env.now();
    net::StunClient discovery(stun_servers, false, now, s.env.stun_resolver);
    std::optional<turn::TurnClient> turn;
    if (!turn_servers.empty()) turn.emplace(turn_servers, now, s.env.turn_resolver);

    auto certificate = rtc::make_certificate();
    if (!certificate)
        return fail(
            ks_core::text::tr("The connection failed: {why}", {{"why", certificate.error()}}));
    auto config = rtc::peer_config(*certificate);
    if (!config)
        return fail(ks_core::text::tr("The connection failed: {why}", {{"why", config.error()}}));
    auto decoder = opus::new_decoder();
    if (!decoder) return fail(decoder.error());

    // The discovery settles, and a relay gets its allocation or gives up
    // (at most 3 s).
    std::vector<std::uint8_t> buffer(4096);
    const Instant relay_since = now;
    for (;;) {
        if (stop.load()) return;
        now = s.env.now();
        discovery.poll(now, *socket);
        if (turn) turn->poll(now, *socket);
        // Without relay servers this is true at once. A relay still undecided after 3 s is no
        // longer waited for, and the set-up goes on with what it has.
        const bool relay_done = !turn || turn->state() == turn::TurnState::Allocated ||
                                turn->state() == turn::TurnState::Off ||
                                now - relay_since >= RELAY_WAIT;
        if (discovery.settled() && relay_done) break;
        if (auto got = net::recv_datagram(*socket, buffer, SETUP_WAIT)) {
            const auto bytes = std::span<const std::uint8_t>(buffer).first(got->size);
            // Discovery looks first and claims only replies to its own probes; the rest goes to
            // the relay client if its server sent it. The source alone couldn't tell the two apart
            // when one server does both jobs. Other datagrams are dropped, as there is no peer
            // yet.
            if (!discovery.handle_datagram(bytes, got->source, s.env.now()) && turn &&
                turn->server() && *turn->server() == got->source)
                (void)turn->handle_datagram(bytes, s.env.now(), *socket);
        }
    }

    // The candidates go in before `make_offer`, because the offer is sent once and nothing here
    // adds to it later.
    auto peer = std::make_unique<rtc::Peer>(std::move(*config), s.env.now());
    if (auto r = rtc::add_candidates(*peer, discovery.public_addresses(), turn ? &*turn : nullptr,
                                     local, s.options.relay_only);
        !r)
        return fail(ks_core::text::tr("The connection failed: {why}", {{"why", r.error()}}));
    rtc::OfferOptions offer_options;
    offer_options.audio =
        s.options.send_audio ? rtc::Direction::SendRecv : rtc::Direction::RecvOnly;
    std::string offer = peer->make_offer(offer_options);

    // The closure gets its own copies: after a stop this function returns while the signaller may
    // still be at work, and a reference into `s` would dangle.
    auto answered = on_signal_thread<std::string>(
        [signaller = s.signaller, offer = std::move(offer)] { return signaller(offer); }, stop);
    if (!answered) return;
    if (!*answered) return fail(answered->error());
    // Looked at before parsing, so that a station's plain words reach the user as its reason and
    // not as an unreadable answer.
    if (auto refused = refusal_of(**answered)) return fail(*refused);
    const auto answer = rtc::parse_sdp(**answered);
    if (!answer)
        return fail(
            ks_core::text::tr("The host's answer can't be read: {why}", {{"why", answer.error()}}));
    if (auto r = peer->apply_answer(*answer); !r)
        return fail(
            ks_core::text::tr("The host's answer can't be used: {why}", {{"why", r.error()}}));

    // From here the `Link` owns the peer, socket, relay, chat channel, decoder and sink; the
    // variables they came from are used up. Discovery isn't polled any more.
    Link link(LinkParts{std::move(peer), rtc::Transport(std::move(*socket), std::move(turn)),
                        discovery.symmetric(), local, std::move(*s.chat_rx), s.options.chat_only,
                        std::move(*decoder), std::move(*s.sink), s.env.now});
    link.drain(s.env.now());
    const RunEnd end = link.run(stop, shared, s.repaint);
    // Cleared before `close`, so the program sees the chat shut while the goodbye still takes its
    // time.
    shared.chat_open.store(false);
    link.close();
    switch (end.kind) {
        case RunEnd::Kind::Failed:
            fail(end.reason);
            break;
        case RunEnd::Kind::Lost:
            fail(end.reason, true);
            break;
        case RunEnd::Kind::HostEnded:
            log().info("the stream ended");
            shared.set_state(s.repaint, state::Ended{});
            break;
        case RunEnd::Kind::Removed: {
            const bool refused = end.reason == chat::down::BYE_REFUSED;
            if (refused)
                log().info("the station turned this listener away");
            else
                log().info("the station removed this listener");
            shared.set_state(s.repaint, state::Ended{true, refused});
            break;
        }
        // The handle asked for this end, so the last state stays and nothing is repainted.
        case RunEnd::Kind::StopRequested:
            break;
    }
}

}  // namespace

// Fills in the real look-ups; `now` has its default in the class. A caller with other sources
// overwrites the members afterwards.
ListenerEnvironment::ListenerEnvironment()
    : lan_address([] { return net::lan_address(); }),
      stun_resolver(net::resolve_stun_servers),
      turn_resolver(turn::resolve_turn_server) {}

// The lock's scope ends before `repaint` runs: a callback that asks `status()` on the same thread
// would otherwise lock `state_mutex` a second time and hang.
void Shared::set_state(const std::function<void()>& repaint, ListenerState next) {
    {
        std::lock_guard lock(state_mutex);
        if (state == next) return;
        state = std::move(next);
    }
    if (repaint) repaint();
}

void Shared::fail(const std::function<void()>& repaint, const std::string& reason, bool lost) {
    log().warn("listening failed: {}", reason);
    set_state(repaint, state::Stopped{reason, lost});
}

// A session description begins with "v=", so "  v=0" counts as an answer once trimmed, while "Too
// many listeners already." comes back inside the sentence. A text that cleaning leaves empty gets
// the sentence without a reason.
std::optional<std::string> refusal_of(std::string_view answer) {
    const std::string_view start = ks_core::trim_white_space_start(answer);
    if (start.starts_with("v=")) return std::nullopt;
    const std::string why = chat::clean_line(answer, LONGEST_REFUSAL);
    if (why.empty()) return ks_core::text::tr("The station didn't let you in.");
    return ks_core::text::tr("The station didn't let you in: {why}", {{"why", why}});
}

Listener Listener::start(ListenerOptions options, ks_core::SampleProducer ring, RateHolder out_rate,
                         Signaller signaller, std::function<void()> repaint, bool loopback_only,
                         ListenerEnvironment environment) {
    Listener l;
    l.shared_ = std::make_shared<Shared>();
    l.stop_ = std::make_shared<std::atomic<bool>>(false);
    auto [sender, receiver] = ks_core::make_channel<std::string>();
    l.chat_out_ = std::move(sender);
    // `repaint` is copied, not moved, because the failure branch below still calls it. If the
    // thread can't start, the caller gets a handle all the same, with the state Stopped and no
    // thread to join.
    auto setup = std::make_shared<Setup>(Setup{
        std::move(options), sink::Sink(std::move(ring), std::move(out_rate)), std::move(signaller),
        l.shared_, l.stop_, repaint, loopback_only, std::move(receiver), std::move(environment)});
    auto thread = spawn_thread("ks-stream-listener", [setup] { run_listener(std::move(*setup)); });
    if (thread)
        l.thread_ = std::move(*thread);
    else
        l.shared_->set_state(repaint,
                             state::Stopped{ks_core::text::tr("Couldn't start listening: {why}",
                                                              {{"why", thread.error()}})});
    return l;
}

// A moved-from handle has a null `stop_` and leaves at once, so its destructor does nothing. The
// flag is set before the wake; the other way round the thread could wake, find no stop and sleep
// again. During the set-up the waker isn't watched, and the flag is found by regular looks.
void Listener::stop() {
    if (!stop_) return;
    stop_->store(true);
    shared_->waker.wake();
    if (thread_.joinable()) (void)thread_.join();
}

Listener::~Listener() {
    stop();
}

ListenerState Listener::status() const {
    std::lock_guard lock(shared_->state_mutex);
    return shared_->state;
}

std::string Listener::station() const {
    std::lock_guard lock(shared_->station_mutex);
    return shared_->station;
}

std::optional<std::string> Listener::cover() const {
    std::lock_guard lock(shared_->cover_mutex);
    return shared_->cover;
}

// Hands over all waiting texts and leaves an empty list under the same lock, so a text is given
// out once and none that comes in between is lost.
std::vector<std::string> Listener::take_chat() {
    std::lock_guard lock(shared_->chat_in_mutex);
    return std::exchange(shared_->chat_in, {});
}

// The text is queued before the wake, or the thread could find the channel empty and go back to
// sleep with the text waiting.
void Listener::send_chat(std::string text) {
    chat_out_.send(std::move(text));
    shared_->waker.wake();
}

bool Listener::chat_open() const {
    return shared_->chat_open.load();
}

}  // namespace ks_stream::listener
