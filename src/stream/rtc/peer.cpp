/*
 * Joins ICE, DTLS, SRTP and SCTP into one peer connection that does no I/O. Descriptions come
 * first: accept_offer, or make_offer followed by apply_answer, fixes the media and creates the
 * DTLS and SCTP layers. After that, datagrams and time-outs enter the layers, and pump carries
 * what they produce from one to the next until it settles, leaving datagrams and events in a
 * single output queue. The owner drains that queue with poll_output until it gets a time to wake
 * at. The flags alive_, connected_ and failed_ are shared by all of this and decide what may still
 * be sent or reported.
 */
#include "stream/rtc/peer.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "core/logging.hpp"

namespace ks_stream::rtc {

namespace {

// The longest a live peer lets its owner sleep, and the far-off wake time given once the
// connection is over.
constexpr auto IDLE_TIMEOUT = std::chrono::seconds(1);
constexpr auto DEAD_TIMEOUT = std::chrono::hours(1);

bool usable_address(const net::SocketAddress& a) {
    if (a.port == 0) return false;
    const std::size_t n = a.is_v4() ? 4 : 16;
    return !std::all_of(a.bytes.begin(), a.bytes.begin() + static_cast<std::ptrdiff_t>(n),
                        [](std::uint8_t b) { return b == 0; });
}

bool supported_digest(const Fingerprint& f) {
    return f.algorithm == "sha-256" || f.algorithm == "sha-384" || f.algorithm == "sha-512";
}

// The form without the UDP/TLS prefix is taken as well. write_description repeats the offer's own
// wording in the answer.
bool rtp_profile(std::string_view protocol) {
    return protocol == "UDP/TLS/RTP/SAVPF" || protocol == "RTP/SAVPF";
}

std::string_view setup_text(Setup s) {
    switch (s) {
        case Setup::ActPass:
            return "actpass";
        case Setup::Active:
            return "active";
        case Setup::Passive:
            return "passive";
    }
    // Reached only by a value outside the enum; the switch covers the named ones.
    return "actpass";
}

}  // namespace

std::expected<PeerConfig, std::string> peer_config(const Certificate& certificate) {
    auto identity = DtlsIdentity::make(certificate);
    if (!identity) return std::unexpected(identity.error());
    PeerConfig config;
    config.identity = std::move(*identity);
    // A default Codec is the Opus entry, so the one codec here needs no further setting.
    config.codecs = {Codec{}};
    return config;
}

// A peer starts in the controlled role, which suits the answering side; make_offer changes it.
// Dropping two bits of the session id keeps it below 2^62, so it also fits a signed 64-bit number
// in the description's o= line.
Peer::Peer(PeerConfig config, Instant now)
    : config_(std::move(config)),
      ice_(IceRole::Controlled, now),
      now_(now),
      session_id_(random_u64() >> 2),
      cname_(random_ice_text(16)),
      next_sctp_tick_(now),
      sctp_active_(now) {}

Peer::~Peer() = default;

std::expected<void, std::string> Peer::add_local_candidate(
    CandidateKind kind, const net::SocketAddress& address, const net::SocketAddress& base,
    const std::optional<net::SocketAddress>& related) {
    if (!usable_address(address) || !usable_address(base))
        return std::unexpected(fmt::format("invalid ip {}", address.text()));
    Candidate c;
    c.kind = kind;
    c.address = address;
    // A server-reflexive candidate names its base as the related address, so the `related`
    // argument counts for relay candidates alone.
    if (kind == CandidateKind::ServerReflexive) c.related = base;
    if (kind == CandidateKind::Relay) c.related = related;
    ice_.add_local_candidate(c, base);
    return {};
}

// Checks credentials and fingerprint before it stores anything, so a description refused here
// leaves the ICE agent and the remembered fingerprint as they were. The fingerprint kept here is
// what pump later holds the other side's certificate against.
std::expected<void, std::string> Peer::take_remote(const SessionDescription& sd) {
    const auto ufrag = sd.ufrag();
    const auto pwd = sd.pwd();
    if (!ufrag || !pwd) return std::unexpected(std::string("it has no ICE credentials"));
    const auto fingerprint = sd.remote_fingerprint();
    if (!fingerprint) return std::unexpected(std::string("it has no DTLS fingerprint"));
    if (!supported_digest(*fingerprint))
        return std::unexpected(
            fmt::format("its DTLS fingerprint uses {}, which isn't taken", fingerprint->algorithm));
    remote_fingerprint_ = *fingerprint;
    if (sd.ice_lite) ice_.set_remote_lite();
    ice_.set_remote_credentials(IceCredentials{*ufrag, *pwd});
    for (const Candidate& c : sd.all_candidates()) ice_.add_remote_candidate(c);
    return {};
}

// Creates the secure layers once both descriptions are known. The association is given the same
// client or server part as DTLS, and exists only if a data section was agreed; the rest of the
// class takes a null sctp_ to mean no data channels.
void Peer::start_transport(bool dtls_client, bool data) {
    dtls_ = std::make_unique<DtlsSession>(config_.identity, dtls_client);
    if (data) {
        sctp_ = std::make_unique<SctpAssociation>(dtls_client);
        // Only make_offer fills this list, so a peer that answers opens no channels from here. The
        // labels are moved out and the emptied strings cleared.
        for (std::string& label : channels_to_open_) sctp_->open_channel(std::move(label));
        channels_to_open_.clear();
    }
    for (const Media& m : media_) {
        if (!m.accepted || !m.audio) continue;
        MediaAdded added;
        added.mid = m.mid;
        added.direction = m.direction;
        Codec c = config_.codecs.empty() ? Codec{} : config_.codecs.front();
        // Accepted audio has a payload type by now: accept_offer takes a section only if it names
        // one, and make_offer sets one itself. The agreed number replaces the configured one, so
        // an offer using 96 for Opus is reported as 96.
        c.payload_type = *m.payload_type;
        added.codecs.push_back(c);
        outputs_.push_back(Event{std::move(added)});
    }
    negotiated_ = true;
}

// Builds one Media for each section of the offer, in the same order and including the refused
// ones, because an SDP answer must match the offer line by line. media_ is replaced only after
// take_remote succeeds, so an offer refused before that doesn't block a later one.
std::expected<std::string, std::string> Peer::accept_offer(const SessionDescription& offer) {
    // A non-empty media_ also means an offer of our own is waiting for its answer.
    if (negotiated_ || !media_.empty())
        return std::unexpected(std::string("this connection already has its descriptions"));
    if (offer.media.empty()) return std::unexpected(std::string("it has no media"));
    const auto setup = offer.remote_setup().value_or(Setup::ActPass);
    // We take the DTLS server's part unless the offer wants it.
    const Setup ours = setup == Setup::Passive ? Setup::Active : Setup::Passive;

    std::vector<Media> media;
    std::vector<const MediaSection*> answered;
    bool have_audio = false;
    bool have_data = false;
    std::size_t accepted = 0;
    for (const MediaSection& s : offer.media) {
        Media m;
        m.mid = s.mid;
        // There is one transport for everything. Without a BUNDLE group just the first usable
        // section can have it: an unbundled offer of audio and then data gets audio accepted and
        // data refused. With a group, a section must be named in it.
        const bool bundled =
            offer.bundle.empty()
                ? accepted == 0
                : std::find(offer.bundle.begin(), offer.bundle.end(), s.mid) != offer.bundle.end();
        if (!s.rejected() && bundled && !s.mid.empty()) {
            // At most one audio section is taken. It has to multiplex RTCP with RTP, since no
            // second port is opened for RTCP.
            if (s.kind == "audio" && !have_audio && rtp_profile(s.protocol) && s.rtcp_mux &&
                s.opus_payload_type()) {
                m.audio = true;
                m.accepted = true;
                m.direction = reverse(s.direction);
                m.payload_type = s.opus_payload_type();
                m.ssrc = random_u32();
                // RTP streams start at random sequence numbers and timestamps. The cast keeps the
                // low 16 bits.
                m.next_sequence = static_cast<std::uint16_t>(random_u32());
                m.timestamp_base = random_u32();
                have_audio = true;
            } else if (s.is_data() && !have_data && s.protocol == "UDP/DTLS/SCTP" &&
                       !s.formats.empty() && s.formats.front() == "webrtc-datachannel") {
                m.accepted = true;
                have_data = true;
            }
        }
        if (m.accepted) ++accepted;
        media.push_back(std::move(m));
        // Points into the caller's offer, which outlives the call; the pointers are used for the
        // answer's text and then dropped.
        answered.push_back(&s);
    }
    if (accepted == 0)
        return std::unexpected(std::string("it has nothing this connection can take"));
    if (auto taken = take_remote(offer); !taken) return std::unexpected(taken.error());
    media_ = std::move(media);
    std::string answer = write_description(media_, answered, ours, false);
    start_transport(ours == Setup::Active, have_data);
    pump();
    return answer;
}

// Describes one audio section with mid "0" and, when channels are asked for, one data section with
// mid "1". apply_answer finds them again by these mids. The channel labels wait in
// channels_to_open_ until there is an association to open them on.
std::string Peer::make_offer(const OfferOptions& options) {
    media_.clear();
    Media audio;
    audio.mid = "0";
    audio.audio = true;
    audio.accepted = true;
    audio.direction = options.audio;
    audio.payload_type =
        config_.codecs.empty() ? std::uint8_t{111} : config_.codecs.front().payload_type;
    audio.ssrc = random_u32();
    audio.next_sequence = static_cast<std::uint16_t>(random_u32());
    audio.timestamp_base = random_u32();
    media_.push_back(audio);
    if (!options.channels.empty()) {
        Media data;
        data.mid = "1";
        data.accepted = true;
        media_.push_back(data);
    }
    channels_to_open_ = options.channels;
    // The offerer controls the checks (unless the answer says otherwise).
    ice_.set_role(IceRole::Controlling);
    return write_description(media_, {}, Setup::ActPass, true);
}

std::expected<void, std::string> Peer::apply_answer(const SessionDescription& answer) {
    if (negotiated_)
        return std::unexpected(std::string("this connection already has its descriptions"));
    if (media_.empty()) return std::unexpected(std::string("no offer was made"));
    const auto setup = answer.remote_setup();
    // An answer has to settle on active or passive. "actpass" leaves the choice open and is only
    // meaningful in an offer, and without any a=setup we couldn't tell who starts the handshake.
    if (!setup || *setup == Setup::ActPass)
        return std::unexpected(std::string("its a=setup can't be used"));
    bool have_data = false;
    std::size_t accepted = 0;
    // Sections are matched by mid and not by position. One that is missing from the answer or
    // rejected in it is switched off, and the others can still go ahead.
    for (Media& m : media_) {
        const auto it = std::find_if(answer.media.begin(), answer.media.end(),
                                     [&](const MediaSection& s) { return s.mid == m.mid; });
        if (it == answer.media.end() || it->rejected()) {
            m.accepted = false;
            continue;
        }
        if (m.audio) {
            const auto pt = it->opus_payload_type();
            // The answer must keep the payload type we offered, because receive_rtp and
            // write_media compare packets against that single number.
            if (!pt || pt != m.payload_type) {
                m.accepted = false;
                continue;
            }
            // What we may do is what the answer leaves us.
            const Direction theirs = it->direction;
            // We may send what we offered to send and they will receive, and the reverse for
            // receiving. If we offered RecvOnly and they answer SendOnly, send is false and
            // receive true, which stays RecvOnly; if they answer RecvOnly, neither holds and the
            // section becomes Inactive, though still accepted.
            const bool send = sends(m.direction) && receives(theirs);
            const bool receive = receives(m.direction) && sends(theirs);
            m.direction = send && receive ? Direction::SendRecv
                          : send          ? Direction::SendOnly
                          : receive       ? Direction::RecvOnly
                                          : Direction::Inactive;
        } else {
            have_data = true;
        }
        ++accepted;
    }
    if (accepted == 0) return std::unexpected(std::string("it accepts nothing of the offer"));
    if (auto taken = take_remote(answer); !taken) return std::unexpected(taken.error());
    // Their passive makes us the DTLS client.
    start_transport(*setup == Setup::Passive, have_data);
    pump();
    return {};
}

// Writes both offers and answers. For an answer, `answered` must run parallel to `media`, as it
// supplies the wording of refused sections. For an offer it is empty, so each section must be
// accepted: the refusal branch reads `theirs`, which is null then.
std::string Peer::write_description(const std::vector<Media>& media,
                                    const std::vector<const MediaSection*>& answered, Setup setup,
                                    bool offer) {
    std::string out;
    out += "v=0\r\n";
    out += fmt::format("o=- {} 2 IN IP4 127.0.0.1\r\n", session_id_);
    out += "s=-\r\nt=0 0\r\n";
    std::string bundle;
    // Lists the accepted sections only; a refused one has no place in the bundle.
    for (const Media& m : media)
        if (m.accepted) bundle += " " + m.mid;
    if (!bundle.empty()) out += "a=group:BUNDLE" + bundle + "\r\n";
    out += "a=msid-semantic: WMS " + cname_ + "\r\n";
    const IceCredentials& credentials = ice_.local_credentials();
    bool candidates_written = false;
    for (std::size_t i = 0; i < media.size(); ++i) {
        const Media& m = media[i];
        const MediaSection* theirs = offer ? nullptr : answered[i];
        if (!m.accepted) {
            std::string formats;
            for (const std::string& f : theirs->formats) formats += " " + f;
            // Port 0 is SDP's way to refuse a section. Its kind, protocol and formats are repeated
            // from the offer so that the line still corresponds to it.
            out += fmt::format("m={} 0 {}{}\r\n", theirs->kind, theirs->protocol, formats);
            out += "c=IN IP4 0.0.0.0\r\n";
            if (!theirs->mid.empty()) out += "a=mid:" + theirs->mid + "\r\n";
            continue;
        }
        if (m.audio) {
            out += fmt::format("m=audio 9 {} {}\r\n",
                               theirs ? theirs->protocol : "UDP/TLS/RTP/SAVPF", *m.payload_type);
        } else {
            out += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";
        }
        out += "c=IN IP4 0.0.0.0\r\n";
        if (m.audio) out += "a=rtcp:9 IN IP4 0.0.0.0\r\n";
        out += "a=ice-ufrag:" + credentials.ufrag + "\r\n";
        out += "a=ice-pwd:" + credentials.pwd + "\r\n";
        out += "a=fingerprint:" + fingerprint_text(config_.identity->fingerprint()) + "\r\n";
        out += fmt::format("a=setup:{}\r\n", setup_text(setup));
        out += "a=mid:" + m.mid + "\r\n";
        if (m.audio) {
            out += fmt::format("a={}\r\n", direction_text(m.direction));
            // The stream and its SSRC are announced only if we send, so a listener with RecvOnly
            // audio names neither.
            if (sends(m.direction)) out += fmt::format("a=msid:{} audio{}\r\n", cname_, m.mid);
            out += "a=rtcp-mux\r\n";
            out += fmt::format("a=rtpmap:{} opus/48000/2\r\n", *m.payload_type);
            out += fmt::format("a=fmtp:{} minptime=10;useinbandfec=1{}\r\n", *m.payload_type,
                               offer ? ";stereo=1;sprop-stereo=1" : "");
            if (sends(m.direction)) out += fmt::format("a=ssrc:{} cname:{}\r\n", m.ssrc, cname_);
        } else {
            out += fmt::format("a=sctp-port:{}\r\n", SCTP_PORT);
            out += fmt::format("a=max-message-size:{}\r\n", MAX_MESSAGE_BYTES);
        }
        // Bundled sections share one transport, so the first accepted one carries the candidates
        // for all. The end mark says no more will follow, which is why local candidates must be
        // added before the description is written.
        if (!candidates_written) {
            for (const Candidate& c : ice_.local_candidates())
                out += "a=" + candidate_line(c) + "\r\n";
            out += "a=end-of-candidates\r\n";
            candidates_written = true;
        }
    }
    return out;
}

// Lets an owner with several peers on one socket find the right one without changing any of them.
// STUN is judged by the ICE agent from the message, other kinds by whether their address pair has
// been checked.
bool Peer::accepts(const Receive& input) const {
    if (!alive_) return false;
    if (input.kind == InputKind::Stun) return ice_.accepts(input);
    return ice_.checked(input.source, input.destination);
}

// Hands a datagram to its layer and then pumps, so replies and events are queued on return. An
// error concerns this datagram alone: the connection goes on, and pump runs in that case too.
std::expected<void, std::string> Peer::handle_input(const Receive& input) {
    if (!alive_) return std::unexpected(std::string("the connection is closed"));
    // Time doesn't run backwards here. An input stamped earlier than the last one is handled at
    // the later time, so timers reckoned from now_ hold.
    now_ = std::max(now_, input.time);
    std::expected<void, std::string> result;
    if (input.kind == InputKind::Stun) {
        if (!ice_.accepts(input))
            result = std::unexpected(std::string("a STUN message for another connection"));
        else
            ice_.handle_stun(input);
    } else if (!ice_.checked(input.source, input.destination)) {
        result = std::unexpected(
            fmt::format("data from {} outside the checked pairs", input.source.text()));
    } else if (input.kind == InputKind::Dtls) {
        if (!dtls_) {
            result = std::unexpected(std::string("DTLS before the descriptions were agreed"));
        } else {
            // The agent learns of the pair before pump asks it, through send_data, where the
            // handshake's reply should go.
            ice_.note_data_pair(input.source, input.destination);
            dtls_->handle_datagram(input.contents);
        }
    } else if (input.kind == InputKind::Rtp) {
        receive_rtp(input);
    } else {
        receive_rtcp(input);
    }
    pump();
    return result;
}

// Turns one SRTP packet into a MediaData event. A packet that arrives before the keys, fails to
// unprotect, has an unreadable header or matches no receiving section is dropped without an error,
// so one bad packet doesn't disturb the caller.
void Peer::receive_rtp(const Receive& input) {
    if (!srtp_) return;
    const auto clear = srtp_->unprotect_rtp(input.contents);
    if (!clear) return;
    const auto header = read_rtp_header(*clear);
    if (!header) return;
    const auto it = std::find_if(media_.begin(), media_.end(), [&](const Media& m) {
        return m.audio && m.accepted && receives(m.direction) &&
               m.payload_type == header->payload_type;
    });
    if (it == media_.end()) return;
    MediaData data;
    data.mid = it->mid;
    data.payload_type = header->payload_type;
    // An event carries a single packet, so first and last are the same. The extended number keeps
    // order across the 16-bit wrap from 65535 to 0.
    data.first_sequence = data.last_sequence = sequences_.extend(header->sequence);
    data.timestamp = header->timestamp;
    data.marker = header->marker;
    const auto from = clear->begin() + static_cast<std::ptrdiff_t>(header->header_bytes);
    data.payload.assign(from, from + static_cast<std::ptrdiff_t>(header->payload_bytes));
    outputs_.push_back(Event{std::move(data)});
}

// The reports' contents aren't used. A packet that unprotects and has a readable header just shows
// that the other side is still there.
void Peer::receive_rtcp(const Receive& input) {
    if (!srtp_) return;
    const auto clear = srtp_->unprotect_rtcp(input.contents);
    if (!clear || !read_rtcp_header(*clear)) return;
    // Authentic SRTCP from the other side is its consent too.
    ice_.refresh_consent(now_);
}

// May be called early or late: each layer acts only on what is due by now_. On a closed connection
// it does nothing and reports success.
std::expected<void, std::string> Peer::handle_timeout(Instant now) {
    if (!alive_) return {};
    now_ = std::max(now_, now);
    ice_.handle_timeout(now_);
    if (dtls_) {
        const auto left = dtls_->timeout_left();
        if (left && left->count() <= 0) dtls_->handle_timeout();
    }
    if (sctp_ && connected_ && now_ >= next_sctp_tick_) {
        sctp_->handle_timeout();
        // The association ticks often while it is being set up or has carried a packet within
        // SCTP_BUSY_FOR, and slowly otherwise, so a quiet connection seldom wakes its owner.
        const bool busy = !sctp_->established() || now_ - sctp_active_ < SCTP_BUSY_FOR;
        next_sctp_tick_ = now_ + (busy ? SCTP_TICK : SCTP_IDLE_TICK);
    }
    pump();
    return {};
}

// DTLS and SRTP datagrams leave through here on the agent's data pair. While there is none the
// datagram is dropped, as if lost on the network; callers aren't told.
void Peer::send_data(Bytes datagram) {
    const CandidatePair* pair = ice_.data_pair();
    if (pair == nullptr) return;
    outputs_.push_back(Transmit{pair->local, pair->remote, std::move(datagram)});
}

void Peer::sctp_stirred() {
    sctp_active_ = now_;
    // Taking the minimum can bring the next tick closer but not put it off. Without it, steady
    // traffic would push the timers ahead of itself and they would not run.
    next_sctp_tick_ = std::min(next_sctp_tick_, now_ + SCTP_TICK);
}

// Ends the connection with a Failure output in place of PeerClosed. failed_ lets only the first
// reason through and also stops pump's loop.
void Peer::fail(std::string why) {
    if (failed_) return;
    failed_ = true;
    alive_ = false;
    if (sctp_) sctp_->abort();
    ice_.close();
    outputs_.push_back(Failure{std::move(why)});
}

// Goes round the layers until a round moves nothing, since work in one can make work in another: a
// DTLS record may hold an SCTP packet whose reply becomes a new record. The limit of 64 rounds
// makes a call end even if the layers keep feeding each other. Events keep the order in which they
// are found here.
void Peer::pump() {
    for (int round = 0; round < 64 && !failed_; ++round) {
        bool progress = false;
        while (auto t = ice_.poll_transmit()) {
            outputs_.push_back(std::move(*t));
            progress = true;
        }
        while (auto s = ice_.poll_state()) {
            progress = true;
            outputs_.push_back(Event{IceStateChanged{*s}});
            // The DTLS client speaks first, and only once ICE has a path for it; the server waits
            // for the client's first message. The started() test matters if ICE reaches Connected
            // more than once.
            if (*s == IceState::Connected && dtls_ && dtls_->client() && !dtls_->started())
                dtls_->start();
            // Clearing alive_ here makes the rest of the round drain the association's packets
            // without writing them.
            if (*s == IceState::Failed && alive_) {
                ks_core::logging::module<"ks_stream::rtc">().debug(
                    "a connection ended: the other side's consent ran out");
                if (sctp_) sctp_->abort();
                alive_ = false;
                outputs_.push_back(Event{PeerClosed{}});
            }
        }
        // Until the descriptions are agreed there is only ICE to serve.
        if (!dtls_) {
            if (!progress) break;
            continue;
        }
        if (dtls_->failure()) {
            fail(*dtls_->failure());
            return;
        }
        // Entered once, when the handshake completes. The certificate is compared with the
        // fingerprint from the description before any SRTP key is taken, so nobody else who
        // completes a handshake gets media or channels. Each early return has gone through fail,
        // which ends the connection.
        if (dtls_->handshake_done() && !connected_) {
            if (!remote_fingerprint_ || !dtls_->peer_matches(*remote_fingerprint_)) {
                fail("the other side's certificate doesn't match its fingerprint");
                return;
            }
            const auto keys = dtls_->srtp_keys();
            if (!keys) {
                fail("DTLS agreed no SRTP protection");
                return;
            }
            auto srtp = SrtpSession::make(*keys);
            if (!srtp) {
                fail(srtp.error());
                return;
            }
            srtp_.emplace(std::move(*srtp));
            // Set before the association connects, because its first packets are polled further
            // down in this same round and are written only if connected_ is true. The Connected
            // event thus also comes before any channel event.
            connected_ = true;
            outputs_.push_back(Event{Connected{}});
            if (sctp_) sctp_->connect();
            next_sctp_tick_ = now_ + SCTP_TICK;
            progress = true;
        }
        // Records are drained even with no association to take them, so they don't pile up in the
        // DTLS session.
        while (auto a = dtls_->poll_application()) {
            if (sctp_ && connected_) {
                sctp_->handle_packet(*a);
                sctp_stirred();
            }
            progress = true;
        }
        if (sctp_) {
            while (auto p = sctp_->poll_packet()) {
                // Packets are taken from the association in any case, but one made after the
                // connection ended is discarded.
                if (connected_ && alive_) dtls_->write(*p);
                sctp_stirred();
                progress = true;
            }
            while (auto e = sctp_->poll_event()) {
                progress = true;
                // Losing the association ends the whole connection and is reported as PeerClosed.
                // The alive_ test avoids a second PeerClosed when something else ended it first.
                if (std::holds_alternative<AssociationLost>(*e)) {
                    if (alive_) {
                        alive_ = false;
                        outputs_.push_back(Event{PeerClosed{}});
                    }
                    continue;
                }
                std::visit(
                    [&](auto& ev) {
                        using T = std::decay_t<decltype(ev)>;
                        // The visitor is compiled for each alternative, and Event has no
                        // AssociationLost, so that case must be left out at compile time although
                        // it was already handled above.
                        if constexpr (!std::is_same_v<T, AssociationLost>)
                            outputs_.push_back(Event{std::move(ev)});
                    },
                    *e);
            }
        }
        // Comes after the SCTP part so that records written there go out in the same round, along
        // with handshake messages.
        while (auto d = dtls_->poll_datagram()) {
            send_data(std::move(*d));
            progress = true;
        }
        if (dtls_->closed_by_peer() && alive_) {
            if (sctp_) sctp_->abort();
            alive_ = false;
            ice_.close();
            outputs_.push_back(Event{PeerClosed{}});
            progress = true;
        }
        if (!progress) break;
    }
}

// Gives queued outputs first, even after the connection is over, so goodbyes and the last event
// still reach the owner. A TimeoutAt means the queue is empty and ends the round.
Output Peer::poll_output() {
    if (auto o = take_front(outputs_)) return std::move(*o);
    if (!alive_) return TimeoutAt{now_ + DEAD_TIMEOUT};
    Instant next = now_ + IDLE_TIMEOUT;
    if (auto t = ice_.next_timeout()) next = std::min(next, *t);
    // The earliest need wins. With 400 ms left on the DTLS timer and nothing sooner, the wake time
    // is now_ + 400 ms and not the idle second.
    if (dtls_)
        if (auto left = dtls_->timeout_left())
            next = std::min(next, now_ + std::chrono::duration_cast<Clock::duration>(*left));
    if (sctp_ && connected_) next = std::min(next, next_sctp_tick_);
    // A timer that is already overdue gives now_, not a moment in the past.
    return TimeoutAt{std::max(next, now_)};
}

// Sends one packet on an accepted section that may send, with the agreed payload type. It goes
// directly into the output queue without pumping, as no other layer has work from it.
std::expected<void, std::string> Peer::write_media(const std::string& mid,
                                                   std::uint8_t payload_type, Instant wall_clock,
                                                   std::uint64_t media_time,
                                                   std::span<const std::uint8_t> payload,
                                                   bool marker) {
    (void)wall_clock;  // no sender reports: the listener needs no lip sync
    if (!alive_) return std::unexpected(std::string("the connection is closed"));
    const auto it = std::find_if(media_.begin(), media_.end(),
                                 [&](const Media& m) { return m.mid == mid && m.accepted; });
    if (it == media_.end()) return std::unexpected(fmt::format("no media {}", mid));
    if (!sends(it->direction)) return std::unexpected(fmt::format("media {} doesn't send", mid));
    if (it->payload_type != payload_type)
        return std::unexpected(fmt::format("payload type {} isn't agreed", payload_type));
    if (!srtp_) return std::unexpected(std::string("not connected yet"));
    Bytes packet;
    // Room for the fixed 12-byte RTP header, the payload and what SRTP appends, so that protecting
    // the packet in place needs no new allocation.
    packet.reserve(12 + payload.size() + SrtpSession::RTP_TRAILER_ROOM);
    RtpHeader h;
    h.marker = marker;
    h.payload_type = payload_type;
    // Wraps from 65535 to 0 as RTP expects. The number is used up even if protection fails below,
    // so it isn't given to another payload.
    h.sequence = it->next_sequence++;
    // Keeps the low 32 bits of the media time and lets the sum wrap, as RTP timestamps do: a base
    // of 4294967000 plus 960 gives 664.
    h.timestamp = it->timestamp_base + static_cast<std::uint32_t>(media_time);
    h.ssrc = it->ssrc;
    write_rtp(packet, h, payload);
    if (!srtp_->protect_rtp(packet)) return std::unexpected(std::string("SRTP protection failed"));
    send_data(std::move(packet));
    return {};
}

WriteResult Peer::write_text(std::uint16_t channel, std::string_view text) {
    return write_binary_or_text(channel, false,
                                {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

WriteResult Peer::write_binary(std::uint16_t channel, std::span<const std::uint8_t> data) {
    return write_binary_or_text(channel, true, data);
}

// Both write calls end here. The pump afterwards turns what the association has ready into DTLS
// datagrams, so they are in the output queue before the result is returned.
WriteResult Peer::write_binary_or_text(std::uint16_t channel, bool binary,
                                       std::span<const std::uint8_t> data) {
    if (!alive_) return WriteFailed{"the connection is closed"};
    if (!sctp_) return WriteFailed{"the connection has no data channels"};
    WriteResult r = sctp_->send(channel, binary, data);
    pump();
    return r;
}

bool Peer::channel_open(std::uint16_t channel) const {
    return alive_ && sctp_ && sctp_->channel_open(channel);
}

// The order matters. The SCTP abort has to be written while DTLS still takes data, so before
// shutdown, and the datagrams have to be sent before the agent closes, since send_data needs its
// pair. A second call finds alive_ false and does nothing.
std::expected<void, std::string> Peer::close() {
    if (!alive_) return {};
    if (sctp_) {
        sctp_->abort();
        while (auto p = sctp_->poll_packet())
            if (dtls_ && connected_) dtls_->write(*p);
    }
    if (dtls_) {
        dtls_->shutdown();
        while (auto d = dtls_->poll_datagram()) send_data(std::move(*d));
    }
    alive_ = false;
    ice_.close();
    // State changes still waiting in the agent are thrown away; the owner learns of the end from
    // PeerClosed.
    while (ice_.poll_state()) {
    }
    outputs_.push_back(Event{PeerClosed{}});
    return {};
}

// Queues no goodbye and no PeerClosed, since the caller already knows. Outputs queued earlier can
// still be polled.
void Peer::disconnect() {
    alive_ = false;
    if (sctp_) sctp_->abort();
    ice_.close();
}

// Prefers the pair ICE selected and falls back to the one data runs over, so there can be an
// address before a pair is selected.
std::optional<net::SocketAddress> Peer::remote_address() const {
    if (const CandidatePair* p = ice_.selected()) return p->remote;
    if (const CandidatePair* p = ice_.data_pair()) return p->remote;
    return std::nullopt;
}

bool Peer::remote_relayed() const {
    const auto remote = remote_address();
    if (!remote) return false;
    // Compares the whole address, port included, with the relay candidates the other side listed.
    // A relay it didn't name counts as not relayed.
    for (const Candidate& c : ice_.remote_candidates())
        if (c.kind == CandidateKind::Relay && c.address == *remote) return true;
    return false;
}

// To be called before the offer or answer is written, or the candidates won't appear in it. It
// stops at the first address refused, and those added before that stay with the peer.
std::expected<void, std::string> add_candidates(
    Peer& peer, const std::vector<net::SocketAddress>& public_addresses,
    const turn::TurnClient* relay, const net::SocketAddress& local, bool relay_only) {
    const bool allocated = relay != nullptr && relay->state() == turn::TurnState::Allocated &&
                           relay->relayed().has_value();
    if (relay_only && !allocated)
        return std::unexpected(std::string("No TURN relay to connect through"));
    if (!relay_only) {
        if (auto r = peer.add_local_candidate(CandidateKind::Host, local, local); !r) return r;
        for (const net::SocketAddress& a : public_addresses) {
            // On a host with no address translation the public address equals the local one, and
            // the host candidate already covers it.
            if (a == local) continue;
            if (auto r = peer.add_local_candidate(CandidateKind::ServerReflexive, a, local); !r)
                return r;
        }
    }
    if (allocated)
        if (auto r = peer.add_local_candidate(CandidateKind::Relay, *relay->relayed(),
                                              *relay->relayed(), relay->mapped());
            !r)
            return r;
    return {};
}

}  // namespace ks_stream::rtc
