#pragma once
// Full ICE (RFC 8445) for one peer connection with one component, in either
// role: the local candidates (host, server-reflexive, relay), the remote
// ones from the description and those learnt from checks (peer-reflexive),
// connectivity checks of our own paced 50 ms apart, triggered checks,
// nomination by the controlling side, the role-conflict rule, and consent
// freshness (RFC 7675) on the selected pair.
//
// A check is answered only when its USERNAME names us and its
// MESSAGE-INTEGRITY and FINGERPRINT are right; a response counts only when
// it is authentic, matches a check of ours and comes back on its pair. What
// the agent wants sent comes out of poll_transmit.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "stream/rtc/io.hpp"
#include "stream/rtc/sdp.hpp"
#include "stream/turn/wire.hpp"

namespace ks_stream::rtc {

enum class IceRole : std::uint8_t { Controlling, Controlled };
enum class IceState : std::uint8_t { New, Checking, Connected, Disconnected, Failed, Closed };
std::string_view ice_state_text(IceState state);

inline constexpr auto ICE_PACING = std::chrono::milliseconds(50);
inline constexpr auto CHECK_FIRST_TIMEOUT = std::chrono::milliseconds(250);
inline constexpr auto CHECK_MOST_TIMEOUT = std::chrono::milliseconds(1600);
inline constexpr std::uint32_t CHECK_SENDS = 7;
inline constexpr auto NOMINATION_WAIT = std::chrono::milliseconds(200);
inline constexpr auto CONSENT_INTERVAL = std::chrono::milliseconds(3000);
// Without fresh consent for this long the connection counts as disconnected;
// for CONSENT_EXPIRY it has ended.
inline constexpr auto CONSENT_STALE = std::chrono::seconds(7);
inline constexpr auto CONSENT_EXPIRY = std::chrono::seconds(30);
inline constexpr std::size_t MAX_PAIRS = 100;
inline constexpr std::size_t MAX_PEER_REFLEXIVE = 16;

struct IceCredentials {
    std::string ufrag;
    std::string pwd;
};

enum class PairState : std::uint8_t { Waiting, InProgress, Succeeded, Failed };

struct CandidatePair {
    net::SocketAddress local;  // the base the checks leave from
    net::SocketAddress remote;
    std::uint32_t local_priority = 0;
    std::uint32_t remote_priority = 0;
    std::uint64_t priority = 0;
    PairState state = PairState::Waiting;
    bool nominated = false;
    bool use_candidate_seen = false;  // the controlling side asked for it
    bool remote_checked = false;      // an authentic check came in on it
};

class IceAgent {
  public:
    IceAgent(IceRole role, Instant now);

    const IceCredentials& local_credentials() const { return local_; }
    void set_remote_credentials(IceCredentials remote);
    bool has_remote_credentials() const { return remote_.has_value(); }
    // Before any check: which side this one starts as.
    void set_role(IceRole role);
    // The other side is an ICE-lite agent: we control, and it never checks.
    void set_remote_lite();

    // A candidate of ours; `base` is the address its checks leave from (the
    // socket's for host and server-reflexive ones, the relayed one for a relay).
    // False for a repeat or one of a family the agent can't pair.
    bool add_local_candidate(const Candidate& candidate, const net::SocketAddress& base);
    void add_remote_candidate(const Candidate& candidate);
    const std::vector<Candidate>& local_candidates() const { return local_candidates_; }
    const std::vector<Candidate>& remote_candidates() const { return remote_candidates_; }

    // True for a check that names us or an answer to one of our checks.
    bool accepts(const Receive& input) const;
    // A STUN message from the other side.
    void handle_stun(const Receive& input);
    // Whether data from `source` to `destination` comes over a pair that is
    // checked (ours succeeded, or an authentic check of theirs came in on it).
    bool checked(const net::SocketAddress& source, const net::SocketAddress& destination) const;
    // Data that counts as the other side's consent (authentic SRTCP).
    void refresh_consent(Instant now);
    // Data (DTLS) came in on this pair: answers go back on it until one is selected.
    void note_data_pair(const net::SocketAddress& source, const net::SocketAddress& destination);

    void handle_timeout(Instant now);
    std::optional<Instant> next_timeout() const;
    std::optional<Transmit> poll_transmit();
    // The state's changes, oldest first.
    std::optional<IceState> poll_state();

    IceState state() const { return state_; }
    IceRole role() const { return role_; }
    const std::vector<CandidatePair>& pairs() const { return pairs_; }
    const CandidatePair* selected() const;
    // The pair data goes out on: the selected one, else the one data last
    // came in on, else the best that succeeded.
    const CandidatePair* data_pair() const;
    void close();

  private:
    struct Check {
        turn::wire::TransactionId id{};
        std::size_t pair = 0;
        Bytes bytes;
        Instant sent;
        std::chrono::milliseconds timeout{0};
        std::uint32_t sends = 0;
        bool nominating = false;
        bool consent = false;
        IceRole role = IceRole::Controlled;  // the role it was sent in
    };

    void add_pair(const net::SocketAddress& local, std::uint32_t local_priority,
                  const net::SocketAddress& remote, std::uint32_t remote_priority);
    void recompute_priorities();
    std::optional<std::size_t> find_pair(const net::SocketAddress& local,
                                         const net::SocketAddress& remote) const;
    std::optional<net::SocketAddress> base_for(const net::SocketAddress& destination) const;
    void handle_request(const Receive& input, const turn::wire::StunMessage& message);
    void handle_response(const Receive& input, const turn::wire::StunMessage& message);
    void send_check(std::size_t pair, bool nominating, bool consent, Instant now);
    void respond(const Receive& input, const turn::wire::StunMessage& request, unsigned error);
    void set_state(IceState s);
    void select(std::size_t pair, Instant now);
    void maybe_nominate(Instant now);
    void check_exhausted();
    std::uint32_t peer_reflexive_priority(const net::SocketAddress& base) const;

    IceRole role_;
    std::uint64_t tie_breaker_;
    IceCredentials local_;
    std::optional<IceCredentials> remote_;
    bool remote_lite_ = false;
    std::vector<Candidate> local_candidates_;
    std::vector<std::pair<net::SocketAddress, std::uint32_t>> bases_;  // with their priority
    std::vector<Candidate> remote_candidates_;
    std::size_t peer_reflexive_ = 0;
    std::vector<CandidatePair> pairs_;
    std::deque<std::size_t> triggered_;
    std::vector<Check> checks_;
    std::deque<Transmit> out_;
    std::deque<IceState> state_changes_;
    IceState state_ = IceState::New;
    std::optional<std::size_t> selected_;
    std::optional<std::size_t> data_pair_;
    std::optional<std::size_t> nominating_;
    Instant now_;
    Instant next_pace_;
    std::optional<Instant> first_success_;
    std::optional<Instant> last_consent_;
    std::optional<Instant> next_consent_;
    bool exhausted_reported_ = false;
};

}  // namespace ks_stream::rtc
