/*
 * Starts the streaming thread and gives the rest of the program its handle to it. `start` gathers
 * all that can fail (socket, certificate, encoder) before it spawns the thread, which then owns
 * the state. After that the two sides meet only in the command channel and in `HostShared`: a
 * command is queued first and the waker rung second, and results come back through a reply
 * channel, a mutex or an atomic. The free functions build the meta text and the cover URL and vet
 * an offer's SDP.
 */
#include "stream/host/host.hpp"

#include <algorithm>
#include <cctype>

#include "core/json/writer.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "stream/base64.hpp"
#include "stream/host/host_state.hpp"
#include "stream/net/lan_address.hpp"
#include "stream/rtc/dtls.hpp"

namespace ks_stream::host {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"ks_stream::host">();
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    // The cast matters: `std::tolower` is undefined for the negative values a plain char can hold.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

HostEnvironment::HostEnvironment()
    : wall_ms([] {
          const auto since = std::chrono::system_clock::now().time_since_epoch();
          const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
          // A clock set before 1970 gives 0, not a huge unsigned number.
          return ms < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(ms);
      }),
      lan_address([] { return net::lan_address(); }),
      stun_resolver(net::resolve_stun_servers),
      turn_resolver(turn::resolve_turn_server) {}

std::expected<Host, std::string> Host::start(HostConfig config, ks_core::SampleConsumer tap,
                                             RateHolder rate, std::function<void()> repaint,
                                             bool loopback_only, HostEnvironment environment) {
    const auto bind_to = loopback_only ? net::SocketAddress::v4(127, 0, 0, 1, config.port)
                                       : net::SocketAddress::v4(0, 0, 0, 0, config.port);
    auto socket = net::UdpSocket::bind(bind_to);
    if (!socket) return std::unexpected(socket.error());
    const auto bound = socket->local_address();
    if (!bound) return std::unexpected(std::string("the socket has no local address"));
    // The port is read back from the socket, since a configured port of 0 lets the system choose
    // one. Loopback stays the address when no LAN address is found.
    net::SocketAddress local = net::SocketAddress::v4(127, 0, 0, 1, bound->port);
    if (!loopback_only) {
        if (const auto lan = environment.lan_address ? environment.lan_address() : std::nullopt) {
            local = *lan;
            local.port = bound->port;
        } else {
            log().warn("no LAN address found: only this computer can listen");
        }
    }
    const auto certificate = rtc::make_certificate();
    if (!certificate)
        return std::unexpected(std::string(
            ks_core::text::translate("Couldn't make a certificate for the secure connection")));
    auto peer_config = rtc::peer_config(*certificate);
    if (!peer_config)
        return std::unexpected(std::string(
            ks_core::text::translate("Couldn't make a certificate for the secure connection")));
    auto encoder = opus::new_encoder(config.bitrate);
    if (!encoder) return std::unexpected(encoder.error());

    auto [commands, receiver] = ks_core::make_channel<HostCommand>();
    auto shared = std::make_shared<HostShared>();
    HostState::Parts parts{std::move(receiver),
                           shared,
                           std::move(repaint),
                           std::move(environment),
                           std::move(*socket),
                           local,
                           loopback_only,
                           config.relay_only,
                           config.bitrate,
                           std::move(*peer_config),
                           config.stun_servers,
                           rate,
                           AudioFeed(std::move(tap), rate, std::move(*encoder))};
    // The thread's lambda holds its own reference, so the state lives on after `start` returns and
    // for as long as the thread runs it.
    auto state = std::make_shared<HostState>(std::move(parts));
    auto thread = spawn_thread("ks-stream-host", [state] { state->run(); });
    if (!thread) return std::unexpected(thread.error());
    log().info("stream host on {} (UDP), {} kb/s", local.text(), config.bitrate / 1000);
    Host host;
    host.commands_ = std::move(commands);
    host.shared_ = std::move(shared);
    host.local_ = local;
    host.thread_ = std::move(*thread);
    return host;
}

Host::~Host() {
    // A handle that was moved from has no shared values left, and no thread to stop.
    if (!shared_) return;
    // The flag is set before the wake, so that the pass that follows the wake sees it.
    shared_->stop.store(true);
    shared_->waker.wake();
    (void)thread_.join();
}

void Host::send(HostCommand command) {
    // Rung only for a command that was queued, and only after it was: a thread woken earlier could
    // find the channel empty and go back to waiting.
    if (commands_.send(std::move(command))) shared_->waker.wake();
}

std::string Host::answer_offer(std::string_view sdp) {
    // A channel for this one answer: its sending end travels inside the command. If the host
    // thread drops the command unanswered, that end closes and the wait below ends early instead
    // of lasting the full 8 seconds.
    auto [reply, answer] = ks_core::make_channel<std::string>();
    if (!commands_.send(command::AnswerOffer{std::string(sdp), std::move(reply)}))
        return std::string(ks_core::text::translate("The stream has stopped."));
    shared_->waker.wake();
    std::optional<std::string> got;
    const auto status = answer.recv_for(got, ANSWER_WAIT);
    if (status == ks_core::RecvStatus::Message) return std::move(*got);
    if (status == ks_core::RecvStatus::Closed)
        return std::string(ks_core::text::translate("The stream has stopped."));
    return std::string(ks_core::text::translate("The stream didn't answer in time."));
}

std::vector<ListenerInfo> Host::listeners() const {
    std::lock_guard lock(shared_->listeners_mutex);
    return shared_->listeners;
}

std::vector<HubEvent> Host::take_events() {
    std::vector<HubEvent> taken;
    std::lock_guard lock(shared_->events_mutex);
    // The swap empties the shared list and keeps the lock short; each event is handed out once.
    taken.swap(shared_->events);
    return taken;
}

RelayStatus Host::relay_status() const {
    return static_cast<RelayStatus>(shared_->relay.load());
}

void Host::set_cover(const std::optional<std::vector<std::uint8_t>>& picture) {
    if (!picture) {
        send(command::SetCover{std::nullopt});
        return;
    }
    auto url = cover_data_url(*picture);
    // A cover that is too big is still sent on as "none", so the previous track's picture doesn't
    // stay up.
    if (!url) log().debug("stream host: a cover of {} bytes is too big to send", picture->size());
    send(command::SetCover{std::move(url)});
}

void Host::say(std::string text) {
    send(command::HostSay{std::move(text)});
}
void Host::send_private(std::uint64_t to, std::string iv, std::string data) {
    send(command::SendPrivate{to, std::move(iv), std::move(data)});
}
void Host::end_private(std::uint64_t id) {
    send(command::EndPrivate{id});
}
void Host::set_voice(std::uint64_t id, std::optional<GuestRings> rings) {
    send(command::SetVoice{id, std::move(rings)});
}

std::string meta_json(std::string_view station, const NowPlaying& now_playing,
                      const std::optional<std::string>& cover) {
    ks_core::json::Writer w(ks_core::json::Writer::Layout::Compact);
    w.begin_object();
    w.key("station");
    w.string(station);
    w.key("title");
    w.string(now_playing.title);
    w.key("artist");
    w.string(now_playing.artist);
    w.key("cover");
    if (cover)
        w.string(*cover);
    else
        w.null();
    w.end_object();
    return w.take();
}

std::optional<std::string> cover_data_url(std::span<const std::uint8_t> picture) {
    static constexpr std::uint8_t PNG[4] = {0x89, 0x50, 0x4E, 0x47};
    // Four bytes are enough to tell a PNG; whatever else comes in, even an empty picture, is
    // labelled jpeg unchecked.
    const bool png = picture.size() >= 4 && std::equal(PNG, PNG + 4, picture.begin());
    std::string url =
        std::string("data:image/") + (png ? "png" : "jpeg") + ";base64," + base64_encode(picture);
    // The limit is on the finished URL, prefix included. Base64 makes 4 characters of 3 bytes, so
    // a picture of about 46,000 bytes is the largest that fits.
    if (url.size() > MAX_COVER_CHARS) return std::nullopt;
    return url;
}

bool offer_asks_for_opus(std::string_view sdp) {
    bool in_audio = false, opus = false, can_receive = true;
    // A section is judged when the next "m=" line begins, because its attributes may come in any
    // order. The made-up "m=end" after the last line gets the final section judged too.
    auto qualifies = [&] { return in_audio && opus && can_receive; };
    std::size_t at = 0;
    bool ended = false;
    while (!ended) {
        std::string_view line;
        if (at <= sdp.size() && at < sdp.size()) {
            const std::size_t end = std::min(sdp.find('\n', at), sdp.size());
            line = sdp.substr(at, end - at);
            // May end up one past the text when the last line has no newline; the test above takes
            // that as the end.
            at = end + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        } else {
            line = "m=end";
            ended = true;
        }
        if (line.starts_with("m=")) {
            if (qualifies()) return true;
            // The two characters after "m=audio " show a port of 0, which marks a refused section:
            // "m=audio 9 UDP" gives "9 " and counts, "m=audio 0 UDP" gives "0 " and doesn't.
            in_audio = line.starts_with("m=audio ") && line.substr(8, 2) != "0 ";
            opus = false;
            can_receive = true;
            continue;
        }
        if (!in_audio) continue;
        const std::string lower = ascii_lower(line);
        if (lower.starts_with("a=rtpmap:") && lower.find(" opus/48000") != std::string::npos)
            opus = true;
        // Directions are the offerer's own: "sendonly" means the listener would take no sound from
        // the station.
        if (lower == "a=sendonly" || lower == "a=inactive") can_receive = false;
    }
    return false;
}

std::string offer_error(std::string_view why) {
    return ks_core::text::fill(ks_core::text::translate("The offer can't be accepted: {why}"),
                               {{"why", why}});
}

}  // namespace ks_stream::host
