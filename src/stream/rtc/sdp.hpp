#pragma once
// Session descriptions (SDP) of the program's WebRTC peer: the reader, which
// takes what a browser or our own peer offers or answers and trusts none of
// it (the text, its lines and its lists are capped, every number is checked),
// and the writers of our own offers and answers.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stream/net/address.hpp"

namespace ks_stream::rtc {

inline constexpr std::size_t MAX_SDP_BYTES = 65536;
inline constexpr std::size_t MAX_SDP_LINES = 1024;
inline constexpr std::size_t MAX_SDP_LINE_BYTES = 4096;
inline constexpr std::size_t MAX_MEDIA_SECTIONS = 32;
inline constexpr std::size_t MAX_FORMATS = 64;
inline constexpr std::size_t MAX_CANDIDATES = 64;

enum class Direction : std::uint8_t { SendRecv, SendOnly, RecvOnly, Inactive };
// What the other side's direction leaves us: our send-only for their
// receive-only, and so on.
Direction reverse(Direction d);
bool sends(Direction d);
bool receives(Direction d);
std::string_view direction_text(Direction d);

enum class Setup : std::uint8_t { ActPass, Active, Passive };

enum class CandidateKind : std::uint8_t { Host, ServerReflexive, PeerReflexive, Relay };
std::string_view candidate_kind_text(CandidateKind kind);

struct Candidate {
    std::string foundation;
    std::uint32_t component = 1;
    std::uint32_t priority = 0;
    net::SocketAddress address;
    CandidateKind kind = CandidateKind::Host;
    std::optional<net::SocketAddress> related;
};

struct Fingerprint {
    std::string algorithm;  // lower case: "sha-256"
    std::vector<std::uint8_t> digest;
};

struct RtpMap {
    std::uint8_t payload_type = 0;
    std::string codec;  // as written: "opus"
    std::uint32_t clock_rate = 0;
    std::uint32_t channels = 1;
};

struct MediaSection {
    std::string kind;  // "audio", "video", "application", ...
    std::uint16_t port = 0;
    std::string protocol;
    std::vector<std::string> formats;
    std::string mid;
    Direction direction = Direction::SendRecv;
    bool rtcp_mux = false;
    bool bundle_only = false;
    std::vector<RtpMap> rtpmaps;
    std::vector<std::pair<std::uint8_t, std::string>> fmtps;
    std::optional<std::string> ice_ufrag;
    std::optional<std::string> ice_pwd;
    std::optional<Fingerprint> fingerprint;
    std::optional<Setup> setup;
    std::vector<Candidate> candidates;
    std::optional<std::uint16_t> sctp_port;
    std::optional<std::uint32_t> max_message_size;

    // Rejected by its writer (port 0 and not bundled).
    bool rejected() const { return port == 0 && !bundle_only; }
    bool is_data() const { return kind == "application"; }
    // The payload type of Opus at 48 kHz with two channels, if listed.
    std::optional<std::uint8_t> opus_payload_type() const;
};

struct SessionDescription {
    std::uint64_t session_id = 0;
    bool ice_lite = false;
    std::vector<std::string> bundle;  // the mids of a=group:BUNDLE
    std::optional<std::string> ice_ufrag;
    std::optional<std::string> ice_pwd;
    std::optional<Fingerprint> fingerprint;
    std::optional<Setup> setup;
    std::vector<MediaSection> media;

    // The credentials, fingerprint and setup of the session: the first
    // media section's when given there, else the session level's.
    std::optional<std::string> ufrag() const;
    std::optional<std::string> pwd() const;
    std::optional<Fingerprint> remote_fingerprint() const;
    std::optional<Setup> remote_setup() const;
    // Every candidate of every section, at most MAX_CANDIDATES.
    std::vector<Candidate> all_candidates() const;
};

// The description in `text`, or what makes it unreadable. Lines end at a
// line feed (a carriage return before it is dropped). Attributes the peer
// doesn't use are skipped; candidates it can't use (not UDP, not component
// 1, a host name) are left out.
std::expected<SessionDescription, std::string> parse_sdp(std::string_view text);

// One a=candidate value ("candidate:" prefix optional), or none.
std::optional<Candidate> parse_candidate(std::string_view value);
std::string candidate_line(const Candidate& c);

// "sha-256 AB:CD:..." for a=fingerprint.
std::string fingerprint_text(const Fingerprint& f);
std::optional<Fingerprint> parse_fingerprint(std::string_view value);

// The text with stereo=1 and sprop-stereo=1 in the a=fmtp parameters of
// every Opus payload type (added when missing), its line endings kept.
std::string stereo_answer(std::string_view sdp);

}  // namespace ks_stream::rtc
