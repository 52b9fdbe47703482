/*
 * Carries a listener's connection from the first time-out to the goodbye, on one thread that calls
 * pass() again and again. A datagram goes through handle_datagram into the peer, and drain() then
 * takes the peer's outputs: packets to send, events, and the next time-out. The event handlers
 * only change the link's own members, apart from sound, which goes straight to the sink. Later in
 * the same pass, chat and meta are copied into Shared under its locks and the screen is repainted.
 * Whatever feeds the peer has to be followed by drain(), or its packets stay unsent and its timer
 * stays out of date.
 */
#include "stream/listener/link.hpp"

#include <algorithm>

#include "core/json/parser.hpp"
#include "core/logging.hpp"
#include "core/overloaded.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "stream/base64.hpp"
#include "stream/chat/messages.hpp"
#include "stream/net/udp_socket.hpp"

namespace ks_stream::listener {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"ks_stream::listener">();
}

constexpr std::string_view PNG_PREFIX = "data:image/png;base64,";
constexpr std::string_view JPEG_PREFIX = "data:image/jpeg;base64,";
constexpr std::uint32_t LARGEST_SIDE = 4096;
constexpr std::uint64_t LARGEST_DECODED = 72ull * 1024 * 1024;

std::uint32_t be16(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 8) | p[1];
}
std::uint32_t be32(const std::uint8_t* p) {
    return (be16(p) << 16) | be16(p + 2);
}

// The width and height a PNG or JPEG file declares, or none.
std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_size(
    const std::vector<std::uint8_t>& b, bool png) {
    if (png) {
        static constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        // 24 bytes reach just past the height: 8 of signature, 4 of chunk length, 4 of chunk type,
        // then width and height of 4 each.
        if (b.size() < 24 || !std::equal(SIGNATURE, SIGNATURE + 8, b.begin())) return std::nullopt;
        if (!std::equal(b.begin() + 12, b.begin() + 16, "IHDR")) return std::nullopt;
        return std::pair{be32(&b[16]), be32(&b[20])};
    }
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    std::size_t i = 2;
    // Walks the segments that follow the two opening bytes. A segment is 0xFF, a marker and a
    // two-byte length that counts itself but not the marker, so one at 2 with length 16 is
    // followed by one at 20.
    while (i + 4 <= b.size()) {
        if (b[i] != 0xFF) return std::nullopt;
        const std::uint8_t marker = b[i + 1];
        // A marker may be preceded by extra 0xFF fill bytes; they are skipped one at a time.
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        const std::uint32_t length = be16(&b[i + 2]);
        // The markers 0xC0 to 0xCF start a frame, and so carry the picture's size, except these
        // three: 0xC4 holds Huffman tables, 0xC8 is reserved and 0xCC sets up arithmetic coding.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // A frame stores its height at i + 5 and its width at i + 7, so nine bytes must be
            // there; the pair is returned width first, as for a PNG.
            if (i + 9 > b.size() || length < 7) return std::nullopt;
            return std::pair{be16(&b[i + 7]), be16(&b[i + 5])};
        }
        if (length < 2) return std::nullopt;
        i += 2 + length;
    }
    return std::nullopt;
}

// A cover is taken only as a PNG or JPEG data: URL that decodes and whose
// picture is at most 4096 pixels a side and 72 MiB decoded.
std::optional<std::string> usable_cover(const std::string& text) {
    // Checked before decoding, so that the work and memory spent on a cover are bounded by its
    // text: 61,440 characters decode to about 46 KB.
    if (text.size() > LONGEST_COVER) return std::nullopt;
    const bool png = text.starts_with(PNG_PREFIX);
    if (!png && !text.starts_with(JPEG_PREFIX)) return std::nullopt;
    const auto bytes =
        base64_decode(std::string_view(text).substr(png ? PNG_PREFIX.size() : JPEG_PREFIX.size()));
    if (!bytes) return std::nullopt;
    const auto size = picture_size(*bytes, png);
    // Only the size the file declares is tested; the picture itself isn't decoded here. At 4 bytes
    // a pixel, 4096 by 4096 comes to 64 MiB and passes. The product is taken in 64 bits so that it
    // can't wrap.
    if (!size || size->first == 0 || size->second == 0 || size->first > LARGEST_SIDE ||
        size->second > LARGEST_SIDE ||
        std::uint64_t{size->first} * size->second * 4 > LARGEST_DECODED)
        return std::nullopt;
    return text;
}

}  // namespace

// Builds a whole new Meta: a key that is left out gives an empty field, not the earlier value.
// Unknown keys are ignored, but one given twice still makes the message unreadable.
std::expected<Meta, std::string> read_meta(std::string_view text) {
    auto value = ks_core::json::parse(text);
    if (!value) return std::unexpected(value.error().display());
    if (!value->is_object()) return std::unexpected(std::string("not an object"));
    Meta meta;
    std::vector<std::string_view> seen;
    for (const auto& m : value->members) {
        if (std::find(seen.begin(), seen.end(), m.key) != seen.end())
            return std::unexpected(fmt::format("the key \"{}\" is given twice", m.key));
        seen.push_back(m.key);
        std::string* field = m.key == "station"  ? &meta.station
                             : m.key == "title"  ? &meta.title
                             : m.key == "artist" ? &meta.artist
                                                 : nullptr;
        if (field) {
            if (!m.value.is_string())
                return std::unexpected(fmt::format("\"{}\" isn't a text", m.key));
            // The station's name, as every name, without bidirectional
            // controls: it can't show as another station's.
            *field = field == &meta.station ? chat::clean_name(m.value.text, LONGEST_META_TEXT)
                                            : chat::clean_line(m.value.text, LONGEST_META_TEXT);
        } else if (m.key == "cover") {
            // A cover text that can't be used only leaves the cover empty and keeps the rest of
            // the message, as null does; another type of value refuses it all.
            if (m.value.is_string())
                meta.cover = usable_cover(m.value.text);
            else if (!m.value.is_null())
                return std::unexpected(std::string("\"cover\" isn't a text"));
        }
    }
    return meta;
}

Link::Link(LinkParts p)
    : peer_(std::move(p.peer)),
      transport_(std::move(p.transport)),
      symmetric_(p.symmetric),
      local_addr_(p.local_addr),
      chat_rx_(std::move(p.chat_rx)),
      chat_only_(p.chat_only),
      decoder_(std::move(p.decoder)),
      sink_(std::move(p.sink)),
      now_(std::move(p.now)),
      longest_wait_(p.longest_wait) {
    // A timer due at once makes the first pass call handle_timeout and drain, which brings out the
    // peer's first packets and its real next time-out.
    next_timeout_ = now_();
    deadline_ = next_timeout_ + CONNECT_WITHIN;
}

void Link::drain(Instant now) {
    for (;;) {
        rtc::Output out = peer_->poll_output();
        if (auto* at = std::get_if<rtc::TimeoutAt>(&out)) {
            next_timeout_ = at->at;
            return;
        }
        if (auto* t = std::get_if<rtc::Transmit>(&out)) {
            transport_.send({t->source, t->destination, t->contents}, now);
        } else if (auto* e = std::get_if<rtc::Event>(&out)) {
            handle_event(*e, now);
        } else if (auto* f = std::get_if<rtc::Failure>(&out)) {
            log().warn("listening: {}", f->why);
            closed_ = true;
            // Moves the timer far ahead, so that neither pass() nor close() finds a time-out due
            // for a peer that has failed; closed_ is what ends the loop.
            next_timeout_ = now + std::chrono::hours(1);
            return;
        }
    }
}

void Link::handle_event(rtc::Event& event, Instant now) {
    std::visit(ks_core::Overloaded{
                   [&](rtc::Connected&) {
                       connected_ = true;
                       // Marks the meta as unpublished even if none has come, so that the next
                       // publishing step moves the shared state to Listening. A meta that came
                       // earlier has waited for this too.
                       stale_ = true;
                       log().info("listening: connected");
                   },
                   [&](rtc::IceStateChanged& s) {
                       if (s.state == rtc::IceState::Connected) {
                           disconnected_since_.reset();
                       } else if (s.state == rtc::IceState::Disconnected) {
                           // After connecting, the first report starts the clock and repeated ones
                           // don't restart it. Before connecting, it only adds a sentence to the
                           // time-out text; the attempt goes on until the deadline.
                           if (connected_) {
                               if (!disconnected_since_) disconnected_since_ = now;
                           } else {
                               no_path_ = true;
                           }
                       }
                   },
                   [&](rtc::MediaData& m) { audio(m, now); },
                   [&](rtc::ChannelOpened& o) {
                       if (o.label == "meta") meta_channel_ = o.id;
                       if (o.label == "chat") chat_channel_ = o.id;
                   },
                   [&](rtc::ChannelMessage& m) {
                       // A message that isn't the chat's is read as meta also while no meta
                       // channel has been announced.
                       if (chat_channel_ && m.id == *chat_channel_)
                           chat_in(m);
                       else if (!meta_channel_ || m.id == *meta_channel_)
                           meta_in(m);
                   },
                   [&](rtc::ChannelClosed& c) {
                       // Texts still in pending_out_ are kept, and go out if a chat channel opens
                       // again.
                       if (chat_channel_ && c.id == *chat_channel_) chat_channel_.reset();
                   },
                   [&](rtc::PeerClosed&) { closed_ = true; },
                   [](auto&) {},
               },
               event);
}

// `samples` counts one channel and pcm_ interleaves two, so 960 samples are 1,920 floats. It must
// not be negative, as the cast would turn it into a huge length.
void Link::push_decoded(int samples, std::uint32_t station_time, Instant arrival) {
    const double at = std::chrono::duration<double>(arrival.time_since_epoch()).count();
    sink_.push(std::span<const float>(pcm_).first(static_cast<std::size_t>(samples) * 2),
               sink::Sink::Arrival{at, station_time});
    ++pushed_blocks_;
}

// Decodes one packet, first filling a short hole before it. With 10 as the last sequence and 13
// arriving, gap is 2: packet 11 is concealed from the decoder's own state, 12 is rebuilt from the
// redundant data in 13, and then 13 is decoded. With frames of 960 they are placed at the
// timestamp minus 1,920, minus 960, and at the timestamp itself.
void Link::audio(const rtc::MediaData& media, Instant now) {
    if (chat_only_) return;
    if (last_seq_) {
        // The decoder carries state from packet to packet, so a late or repeated one is dropped,
        // not decoded out of order.
        if (media.last_sequence <= *last_seq_) return;
        // The comparison comes first because the subtraction is unsigned: without a hole it could
        // wrap to a huge gap.
        const std::uint64_t gap =
            media.first_sequence > *last_seq_ + 1 ? media.first_sequence - (*last_seq_ + 1) : 0;
        if (gap >= 1 && gap <= 3) {
            // The lost packets' sound, each at its place on the station's clock.
            const auto lost_at = [&](std::uint64_t k) {
                // Takes the lost packets to be as long as the last one decoded. The unsigned
                // arithmetic also stays right when the station's 32-bit clock wraps.
                return media.timestamp - static_cast<std::uint32_t>((gap - k) * frame_size_);
            };
            for (std::uint64_t i = 0; i + 1 < gap; ++i) {
                const int n = decoder_.decode({}, pcm_, frame_size_, false);
                if (n > 0) push_decoded(n, lost_at(i), now);
            }
            const int n = decoder_.decode(media.payload, pcm_, frame_size_, true);
            if (n > 0) push_decoded(n, lost_at(gap - 1), now);
        } else if (gap > 3) {
            log().debug("listening: {} packets lost", gap);
        }
    }
    // Set before decoding, so that a packet that arrived but can't be decoded isn't counted as
    // lost when the next one comes.
    last_seq_ = media.last_sequence;
    const int n = decoder_.decode(media.payload, pcm_, opus::MAX_FRAME_SAMPLES, false);
    if (n < 0) {
        log().debug("listening: {}", opus::decode_error(n));
        return;
    }
    // Remembered as the length of a packet that may be lost later. The floor of 120 samples is 2.5
    // ms at 48 kHz, the shortest Opus frame.
    frame_size_ = std::clamp(n, 120, opus::MAX_FRAME_SAMPLES);
    push_decoded(n, media.timestamp, now);
}

void Link::chat_in(const rtc::ChannelMessage& m) {
    if (m.binary || m.data.size() > LONGEST_CHAT || pending_in_.size() >= PENDING_IN) return;
    std::string text = ks_core::lossy_utf8(
        std::string_view(reinterpret_cast<const char*>(m.data.data()), m.data.size()));
    // The host's goodbye before it closes: this listener is removed, the
    // stream goes on without it.
    if (text.find("bye") != std::string::npos) {
        // The search only spares other texts the decoding: one that says "goodbye" passes it as
        // well, and is told apart by its decoded type.
        const auto down = chat::decode_down(text);
        if (const auto* bye = down ? std::get_if<chat::down::Bye>(&*down) : nullptr) {
            // Doesn't end the loop by itself; it makes pass() report Removed once the connection
            // closes or is lost.
            said_bye_ = true;
            bye_reason_ = bye->reason;
        }
    }
    pending_in_.push_back(std::move(text));
}

// An unreadable message leaves the last good meta in place; a readable one replaces every field.
void Link::meta_in(const rtc::ChannelMessage& m) {
    auto meta =
        read_meta(std::string_view(reinterpret_cast<const char*>(m.data.data()), m.data.size()));
    if (!meta) {
        log().debug("listening: odd meta message: {}", meta.error());
        return;
    }
    meta_ = std::move(*meta);
    stale_ = true;
}

void Link::handle_datagram(std::span<const std::uint8_t> bytes, const net::SocketAddress& source,
                           Instant t) {
    net::SocketAddress from = source;
    net::SocketAddress to = local_addr_;
    // Declared out here because `bytes` may be pointed into it below and must stay valid until the
    // peer has taken the input.
    std::optional<std::pair<net::SocketAddress, rtc::Bytes>> relayed;
    auto& turn = transport_.turn();
    if (turn && turn->server() && *turn->server() == source) {
        relayed = turn->handle_datagram(bytes, t, transport_.socket());
        // The relay's answers to the link's own requests end here; only data it forwards from the
        // host goes on.
        if (!relayed || turn->state() != turn::TurnState::Allocated || !turn->relayed()) return;
        // The peer has to see the path as if there were no relay server between: from the host's
        // address to the relayed address, not to the local socket.
        from = relayed->first;
        to = *turn->relayed();
        bytes = relayed->second;
    }
    const auto input = rtc::classify_datagram(bytes, from, to, t);
    if (!input) return;
    const auto remote = peer_->remote_address();
    // A datagram from the remote address already in use skips the question; any other sender's
    // must be one the peer accepts.
    if (!(remote && *remote == from) && !peer_->accepts(*input)) {
        log().debug("listener: not accepted from {}", from.text());
        return;
    }
    if (auto r = peer_->handle_input(*input); !r) log().debug("listening: {}", r.error());
    drain(t);
}

bool Link::receive_one(std::chrono::nanoseconds limit, int wake_fd) {
    const auto got = net::recv_datagram(transport_.socket(), recv_buf_, limit, wake_fd);
    if (!got) return false;
    // The clock is read again after the wait, because the sound's arrival time is taken from it
    // and the pass's own `now` may be long past.
    handle_datagram(std::span<const std::uint8_t>(recv_buf_).first(got->size), got->source, now_());
    return true;
}

// Replaces the deadline set at construction, so that time spent before the loop starts isn't taken
// from the connecting.
void Link::begin(Instant now) {
    deadline_ = now + CONNECT_WITHIN;
}

Clock::duration Link::wait_at(Instant now) {
    Instant until = next_timeout_;
    if (!connected_) until = std::min(until, deadline_);
    if (disconnected_since_) until = std::min(until, *disconnected_since_ + LOST_AFTER);
    // The relay's own timers aren't part of `until`; the shorter cap makes passes come often
    // enough to poll it.
    const Clock::duration longest =
        transport_.turn() ? std::min<Clock::duration>(RELAY_LOOK, longest_wait_) : longest_wait_;
    return until > now ? std::min(until - now, longest) : Clock::duration::zero();
}

std::optional<RunEnd> Link::pass(Instant now, const std::atomic<bool>& stop, Shared& shared,
                                 const std::function<void()>& repaint) {
    if (stop.load()) return RunEnd{RunEnd::Kind::StopRequested, {}};
    auto& turn = transport_.turn();
    if (turn) turn->poll(now, transport_.socket());
    // Without the drain, next_timeout_ would stay in the past and the following passes would not
    // wait at all.
    if (now >= next_timeout_) {
        if (auto r = peer_->handle_timeout(now); !r)
            return RunEnd{RunEnd::Kind::Failed,
                          ks_core::text::tr("The connection failed: {why}", {{"why", r.error()}})};
        drain(now);
    }
    // Whole milliseconds, rounded up so as not to wake just before the timer.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wait_at(now));
    // Takes at most one datagram a pass, so a burst is read over several passes, with the chat,
    // the publishing and the end checks run between them.
    if (!receive_one(wait, shared.waker.fd())) (void)shared.waker.woken();

    // Outgoing chat.
    std::optional<std::string> text;
    // The receiver is emptied even while the chat channel is closed; once PENDING_OUT texts wait,
    // newer ones are dropped and the older kept.
    while (chat_rx_.try_recv(text) == ks_core::RecvStatus::Message) {
        if (pending_out_.size() < PENDING_OUT) pending_out_.push_back(std::move(*text));
        text.reset();
    }
    if (chat_channel_ && peer_->alive() && peer_->channel_open(*chat_channel_)) {
        while (!pending_out_.empty()) {
            const auto w = peer_->write_text(*chat_channel_, pending_out_.front());
            // The text stays at the front and is tried again in the next pass, which keeps the
            // order. A failed write is logged and its text removed, so that it can't hold up those
            // behind it.
            if (std::holds_alternative<rtc::WriteCannotTakeNow>(w)) break;
            if (auto* f = std::get_if<rtc::WriteFailed>(&w))
                log().debug("listening: chat: {}", f->why);
            pending_out_.pop_front();
        }
        drain(now_());
    }

    // Incoming chat.
    if (!pending_in_.empty()) {
        {
            // Held only while the texts are moved; the repaint comes after it is released, so a
            // repaint that takes this lock can't deadlock.
            std::lock_guard lock(shared.chat_in_mutex);
            for (auto& t : pending_in_) shared.chat_in.push_back(std::move(t));
        }
        pending_in_.clear();
        repaint();
    }
    if (shared.chat_open.exchange(chat_channel_.has_value()) != chat_channel_.has_value())
        repaint();

    // The station and cover are stored before the state, so that a repaint set off by the state
    // finds them up to date. A meta that repeats what is already shown causes no repaint.
    if (connected_ && stale_) {
        stale_ = false;
        bool station_changed = false;
        bool cover_changed = false;
        {
            std::lock_guard lock(shared.station_mutex);
            station_changed = shared.station != meta_.station;
            shared.station = meta_.station;
        }
        {
            std::lock_guard lock(shared.cover_mutex);
            cover_changed = shared.cover != meta_.cover;
            shared.cover = meta_.cover;
        }
        ListenerState next = state::Listening{meta_.title, meta_.artist};
        bool differs = false;
        {
            std::lock_guard lock(shared.state_mutex);
            differs = shared.state != next;
        }
        if (differs)
            shared.set_state(repaint, std::move(next));
        else if (station_changed || cover_changed)
            repaint();
    }

    // The end is decided last, so that chat and meta that came just before the close have been
    // published. A bye counts before connected_, or a removed listener would be told that the host
    // ended.
    if (closed_ || !peer_->alive()) {
        if (said_bye_) return RunEnd{RunEnd::Kind::Removed, bye_reason_};
        if (connected_) return RunEnd{RunEnd::Kind::HostEnded, {}};
        return RunEnd{RunEnd::Kind::Failed, ks_core::text::tr("The host closed the connection.")};
    }
    if (!connected_ && now > deadline_)
        return RunEnd{RunEnd::Kind::Failed, connect_timeout_text(symmetric_, no_path_)};
    if (disconnected_since_ && now - *disconnected_since_ > LOST_AFTER) {
        // A removed listener may see its path go quiet instead of a proper close; the bye still
        // decides.
        if (said_bye_) return RunEnd{RunEnd::Kind::Removed, bye_reason_};
        return RunEnd{RunEnd::Kind::Lost, ks_core::text::tr("Lost the connection to the host.")};
    }
    return std::nullopt;
}

RunEnd Link::run(const std::atomic<bool>& stop, Shared& shared,
                 const std::function<void()>& repaint) {
    begin(now_());
    for (;;)
        if (auto end = pass(now_(), stop, shared, repaint)) return *end;
}

// Retries until the peer takes the close or GOODBYE_WITHIN has passed, serving time-outs and
// datagrams meanwhile. A link that never connected skips the goodbye and only releases the relay.
void Link::close() {
    if (connected_) {
        const Instant end = now_() + GOODBYE_WITHIN;
        while (peer_->alive()) {
            const Instant now = now_();
            if (peer_->close()) {
                // Sends what the close produced; the time-out and second drain then bring out
                // anything the peer still had to send.
                drain(now);
                (void)peer_->handle_timeout(now_());
                drain(now_());
                break;
            }
            drain(now);
            if (now >= end) break;
            if (now >= next_timeout_) {
                (void)peer_->handle_timeout(now);
                drain(now);
            }
            receive_one(std::chrono::milliseconds(2));
        }
    }
    // Comes last because the goodbye may itself travel through the relay.
    auto& turn = transport_.turn();
    if (turn) turn->close(transport_.socket());
}

std::string connect_timeout_text(bool symmetric, bool no_path) {
    // Each variant is translated as a whole text, not put together from fragments.
    std::string text(ks_core::text::translate(
        symmetric ? "Couldn't connect to the host. Some networks block peer-to-peer connections, "
                    "and this one gives each destination its own port (a symmetric NAT)."
                  : "Couldn't connect to the host. Some networks block peer-to-peer connections."));
    if (no_path) {
        text += ' ';
        text += ks_core::text::translate("No network path between you and the host was found.");
    }
    return text;
}

}  // namespace ks_stream::listener
