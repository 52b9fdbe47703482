#pragma once
// The program's WebRTC peer connection, sans I/O and for one thread: the
// station's host answers a listener's offer, the program's own listener
// offers and applies the answer. Under it: full ICE (ice.hpp), DTLS 1.2 with
// the certificate checked against the description's fingerprint before any
// key is used (dtls.hpp), SRTP (AEAD_AES_128_GCM or AES128_CM_SHA1_80),
// Opus over RTP, and data channels over SCTP with DCEP (sctp.hpp).
//
// The owner gives it every datagram the classifier sorted (after the
// acceptance test when several peers share a socket) and a time-out input
// when asked, and takes its outputs one by one: a datagram to send, the
// instant of its next time-out (which ends a round of outputs), an event,
// or a failure, after which the connection is over.

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "stream/rtc/dtls.hpp"
#include "stream/rtc/ice.hpp"
#include "stream/rtc/io.hpp"
#include "stream/rtc/rtp.hpp"
#include "stream/rtc/sctp.hpp"
#include "stream/rtc/sdp.hpp"
#include "stream/rtc/srtp.hpp"
#include "stream/turn/client.hpp"

namespace ks_stream::rtc {

struct Codec {
    std::uint8_t payload_type = 111;
    std::string name = "opus";
    std::uint32_t clock_rate = 48000;
    std::uint32_t channels = 2;
};

struct PeerConfig {
    std::shared_ptr<const DtlsIdentity> identity;
    std::vector<Codec> codecs;
};

// The configuration of one peer connection with the host's certificate:
// the codecs cut down to Opus (payload type 111, 48 kHz, two channels).
std::expected<PeerConfig, std::string> peer_config(const Certificate& certificate);

// Events.
struct Connected {};  // DTLS is up and the other side's certificate checked
struct IceStateChanged {
    IceState state = IceState::New;
};
struct MediaAdded {
    std::string mid;
    Direction direction = Direction::Inactive;  // ours
    std::vector<Codec> codecs;                  // as agreed, with their payload types
};
struct MediaData {
    std::string mid;
    std::uint8_t payload_type = 0;
    std::uint64_t first_sequence = 0;  // extended to 64 bits
    std::uint64_t last_sequence = 0;
    std::uint32_t timestamp = 0;
    bool marker = false;
    Bytes payload;
};
struct PeerClosed {};
using Event = std::variant<Connected, IceStateChanged, MediaAdded, MediaData, ChannelOpened,
                           ChannelMessage, ChannelClosed, PeerClosed>;

struct TimeoutAt {
    Instant at;
};
struct Failure {
    std::string why;
};
using Output = std::variant<Transmit, TimeoutAt, Event, Failure>;

struct OfferOptions {
    Direction audio = Direction::RecvOnly;
    std::vector<std::string> channels = {"meta", "chat"};
};

class Peer {
  public:
    Peer(PeerConfig config, Instant now);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // A local candidate; added before the offer or the answer is written,
    // it appears in it. "invalid ip {}" for an address nobody can reach.
    std::expected<void, std::string> add_local_candidate(
        CandidateKind kind, const net::SocketAddress& address, const net::SocketAddress& base,
        const std::optional<net::SocketAddress>& related = std::nullopt);

    // The answer to an offer, or why it can't be taken.
    std::expected<std::string, std::string> accept_offer(const SessionDescription& offer);
    std::string make_offer(const OfferOptions& options);
    std::expected<void, std::string> apply_answer(const SessionDescription& answer);

    // Whether a datagram is this connection's: a check naming it, an answer
    // to one of its checks, or data over one of its checked pairs.
    bool accepts(const Receive& input) const;
    std::expected<void, std::string> handle_input(const Receive& input);
    std::expected<void, std::string> handle_timeout(Instant now);
    Output poll_output();

    // One media packet: its payload type, the wall clock, the media time at
    // the codec's clock rate, the payload and the start-of-talk-spurt mark.
    std::expected<void, std::string> write_media(const std::string& mid, std::uint8_t payload_type,
                                                 Instant wall_clock, std::uint64_t media_time,
                                                 std::span<const std::uint8_t> payload,
                                                 bool marker);
    WriteResult write_text(std::uint16_t channel, std::string_view text);
    WriteResult write_binary(std::uint16_t channel, std::span<const std::uint8_t> data);
    bool channel_open(std::uint16_t channel) const;

    // Ends the connection with its goodbyes (an SCTP abort, DTLS
    // close_notify); they come out as the next outputs.
    std::expected<void, std::string> close();
    // Ends it without a word (it never connected).
    void disconnect();
    bool alive() const { return alive_; }
    bool connected() const { return connected_; }
    // When the data channels' timers are driven next.
    Instant next_sctp_tick() const { return next_sctp_tick_; }

    std::optional<net::SocketAddress> remote_address() const;
    // The other side's datagrams come from a relay it named among its
    // candidates (a TURN server's address, which many share).
    bool remote_relayed() const;
    const std::vector<Codec>& codecs() const { return config_.codecs; }
    const IceAgent& ice() const { return ice_; }
    const IceCredentials& local_credentials() const { return ice_.local_credentials(); }

  private:
    struct Media {
        std::string mid;
        bool audio = false;
        bool accepted = false;
        Direction direction = Direction::Inactive;  // ours
        std::optional<std::uint8_t> payload_type;
        std::uint32_t ssrc = 0;
        std::uint16_t next_sequence = 0;
        std::uint32_t timestamp_base = 0;
    };

    std::expected<void, std::string> take_remote(const SessionDescription& sd);
    void start_transport(bool dtls_client, bool data);
    std::string write_description(const std::vector<Media>& media,
                                  const std::vector<const MediaSection*>& answered, Setup setup,
                                  bool offer);
    void pump();
    void send_data(Bytes datagram);
    void fail(std::string why);
    // A packet went into or came out of the association: it ticks often again.
    void sctp_stirred();
    void receive_rtp(const Receive& input);
    void receive_rtcp(const Receive& input);
    WriteResult write_binary_or_text(std::uint16_t channel, bool binary,
                                     std::span<const std::uint8_t> data);

    PeerConfig config_;
    IceAgent ice_;
    Instant now_;
    std::uint64_t session_id_;
    std::vector<Media> media_;
    std::optional<Fingerprint> remote_fingerprint_;
    std::unique_ptr<DtlsSession> dtls_;
    std::unique_ptr<SctpAssociation> sctp_;
    std::optional<SrtpSession> srtp_;
    std::vector<std::string> channels_to_open_;
    SequenceExtender sequences_;
    std::deque<Output> outputs_;
    std::string cname_;
    bool negotiated_ = false;
    bool connected_ = false;
    bool alive_ = true;
    bool failed_ = false;
    Instant next_sctp_tick_;
    Instant sctp_active_;  // the last packet into or out of the association
};

// The local candidates of a new connection (UDP): unless `relay_only`, a host
// candidate for the local address and a server-reflexive one for each public
// address; a relay candidate for the relay client's address when it is
// allocated. With `relay_only` and no allocation: "No TURN relay to connect
// through".
std::expected<void, std::string> add_candidates(
    Peer& peer, const std::vector<net::SocketAddress>& public_addresses,
    const turn::TurnClient* relay, const net::SocketAddress& local, bool relay_only);

}  // namespace ks_stream::rtc
