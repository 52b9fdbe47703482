/*
 * Runs the ICE agent as a state machine without sockets or a clock: received STUN messages and the
 * current time come in as arguments, while packets and state changes wait in queues until polled.
 * Candidates of both sides combine into pairs_, handle_timeout sends the checks, and
 * handle_response and handle_request move the pairs on until select picks one. Checks, the
 * triggered queue and the selected, nominating and data pairs all refer to pairs by index, which
 * holds only because pairs are appended and never removed or reordered. Checks begin once the
 * remote credentials are set. After Failed or Closed the timers stop.
 */
#include "stream/rtc/ice.hpp"

#include <algorithm>

#include "core/logging.hpp"

namespace ks_stream::rtc {

namespace wire = turn::wire;

namespace {

constexpr std::uint32_t TYPE_HOST = 126;
constexpr std::uint32_t TYPE_PEER_REFLEXIVE = 110;
constexpr std::uint32_t TYPE_SERVER_REFLEXIVE = 100;
constexpr std::uint32_t TYPE_RELAY = 0;
// The same for every candidate, so two of one type get equal computed priorities and only the type
// ranks them.
constexpr std::uint32_t LOCAL_PREFERENCE = 65535;

// Type in the top 8 bits, local preference in the middle 16, and 255 (256 minus component 1) in
// the lowest 8. A host candidate gives 126 << 24 | 65535 << 8 | 255 = 2130706431, a relay
// 16777215.
std::uint32_t candidate_priority(std::uint32_t type_preference) {
    return (type_preference << 24) | (LOCAL_PREFERENCE << 8) | 255;
}

std::uint32_t type_preference(CandidateKind kind) {
    switch (kind) {
        case CandidateKind::Host:
            return TYPE_HOST;
        case CandidateKind::PeerReflexive:
            return TYPE_PEER_REFLEXIVE;
        case CandidateKind::ServerReflexive:
            return TYPE_SERVER_REFLEXIVE;
        case CandidateKind::Relay:
            return TYPE_RELAY;
    }
    // Reached only by a value outside the enumeration.
    return TYPE_HOST;
}

// A view into the string, not a copy: the string must outlive it.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Big-endian, and reads 8 bytes without a length check: callers test the attribute's size first.
std::uint64_t read_u64(std::span<const std::uint8_t> v) {
    std::uint64_t out = 0;
    for (std::size_t i = 0; i < 8; ++i) out = (out << 8) | v[i];
    return out;
}

// The inverse of read_u64: the lowest byte is written last, giving network order.
std::array<std::uint8_t, 8> u64_bytes(std::uint64_t v) {
    std::array<std::uint8_t, 8> out{};
    for (int i = 7; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
        v >>= 8;
    }
    return out;
}

// 80 % to 120 % of the consent interval.
std::chrono::milliseconds consent_interval() {
    // With a base of 3000 ms this is 2400 plus 0 to 1199, so 2400 to 3599 ms. The remainder keeps
    // the upper end just under 120 %.
    const auto base = CONSENT_INTERVAL.count();
    return std::chrono::milliseconds(base * 8 / 10 +
                                     static_cast<long>(random_u32() % (base * 4 / 10)));
}

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"ks_stream::rtc">();
}

}  // namespace

std::string_view ice_state_text(IceState state) {
    switch (state) {
        case IceState::New:
            return "new";
        case IceState::Checking:
            return "checking";
        case IceState::Connected:
            return "connected";
        case IceState::Disconnected:
            return "disconnected";
        case IceState::Failed:
            return "failed";
        case IceState::Closed:
            return "closed";
    }
    return "closed";
}

// next_pace_ starts at the present time, so the first check needn't wait out a pacing interval.
// The tie-breaker is drawn once and stays the same for the agent's life, as role conflicts are
// settled by comparing it.
IceAgent::IceAgent(IceRole role, Instant now)
    : role_(role),
      tie_breaker_(random_u64()),
      local_{random_ice_text(8), random_ice_text(24)},
      now_(now),
      next_pace_(now) {}

// Opens the gate for checks: pairs may form before this, but handle_timeout starts none without
// the remote ufrag and password.
void IceAgent::set_remote_credentials(IceCredentials remote) {
    remote_ = std::move(remote);
}

// Pair priorities depend on which side controls, so every change of role has to be followed by a
// recomputation.
void IceAgent::set_role(IceRole role) {
    role_ = role;
    recompute_priorities();
}

void IceAgent::set_remote_lite() {
    remote_lite_ = true;
    if (role_ != IceRole::Controlling) {
        role_ = IceRole::Controlling;
        recompute_priorities();
    }
}

bool IceAgent::add_local_candidate(const Candidate& given, const net::SocketAddress& base) {
    Candidate c = given;
    // Zero means that the caller gave no priority, and one is derived from the kind.
    if (c.priority == 0) c.priority = candidate_priority(type_preference(c.kind));
    if (c.foundation.empty())
        c.foundation = std::to_string(1 + static_cast<int>(c.kind) * 10 + local_candidates_.size());
    // The same address may appear again under another kind, for instance as host and as
    // server-reflexive when there is no NAT.
    for (const Candidate& have : local_candidates_)
        if (have.address == c.address && have.kind == c.kind) return false;
    local_candidates_.push_back(c);
    // Server-reflexive candidates leave from their host base; host and relay
    // candidates are bases of their own.
    if (c.kind == CandidateKind::Host || c.kind == CandidateKind::Relay) {
        const bool known = std::any_of(bases_.begin(), bases_.end(),
                                       [&](const auto& b) { return b.first == base; });
        // A base keeps the priority of the candidate that first brought it. Pairing with the
        // remote candidates known so far, together with the loop in add_remote_candidate, makes
        // the order in which local and remote candidates arrive unimportant.
        if (!known) {
            bases_.emplace_back(base, c.priority);
            for (const Candidate& r : remote_candidates_)
                add_pair(base, c.priority, r.address, r.priority);
        }
    }
    return true;
}

void IceAgent::add_remote_candidate(const Candidate& c) {
    if (c.address.port == 0) return;
    if (c.address.is_v4() && c.address.bytes[0] == 0) return;
    for (const Candidate& have : remote_candidates_)
        if (have.address == c.address) return;
    // Leaves room for peer-reflexive candidates beyond MAX_CANDIDATES, while still bounding what
    // the other side can make us store.
    if (remote_candidates_.size() >= MAX_CANDIDATES + MAX_PEER_REFLEXIVE) return;
    remote_candidates_.push_back(c);
    for (const auto& [base, priority] : bases_) add_pair(base, priority, c.address, c.priority);
}

// Quietly adds nothing for mixed address families, a known pair or a full list, so callers that
// need the pair must look it up afterwards, as handle_request does.
void IceAgent::add_pair(const net::SocketAddress& local, std::uint32_t local_priority,
                        const net::SocketAddress& remote, std::uint32_t remote_priority) {
    if (local.family != remote.family) return;
    if (find_pair(local, remote)) return;
    if (pairs_.size() >= MAX_PAIRS) return;
    CandidatePair p;
    p.local = local;
    p.remote = remote;
    p.local_priority = local_priority;
    p.remote_priority = remote_priority;
    pairs_.push_back(p);
    recompute_priorities();
}

// The pair formula of RFC 8445, with g the controlling side's priority and d the controlled
// side's, so that both agents rank the pairs alike. Host 2130706431 with relay 16777215 gives
// (16777215 << 32) + 2 * 2130706431 = 72057594004373502, plus 1 if the host side controls. The
// 64-bit operands matter: the shift would not fit in 32 bits.
void IceAgent::recompute_priorities() {
    for (CandidatePair& p : pairs_) {
        const std::uint64_t g =
            role_ == IceRole::Controlling ? p.local_priority : p.remote_priority;
        const std::uint64_t d =
            role_ == IceRole::Controlling ? p.remote_priority : p.local_priority;
        p.priority = (std::min(g, d) << 32) + 2 * std::max(g, d) + (g > d ? 1 : 0);
    }
}

std::optional<std::size_t> IceAgent::find_pair(const net::SocketAddress& local,
                                               const net::SocketAddress& remote) const {
    for (std::size_t i = 0; i < pairs_.size(); ++i)
        if (pairs_[i].local == local && pairs_[i].remote == remote) return i;
    return std::nullopt;
}

// Maps the address a packet arrived on to one of our bases. Nothing is returned for an address
// that isn't a base.
std::optional<net::SocketAddress> IceAgent::base_for(const net::SocketAddress& destination) const {
    for (const auto& b : bases_)
        if (b.first == destination) return b.first;
    return std::nullopt;
}

std::uint32_t IceAgent::peer_reflexive_priority(const net::SocketAddress& base) const {
    (void)base;
    return candidate_priority(TYPE_PEER_REFLEXIVE);
}

// Only sorts packets and changes nothing; integrity is left to handle_stun. With the ufrag
// "abcdefgh" a request for "abcdefgh:wxyz" passes, while "abcdefgh" alone or "abcdefghi:wxyz"
// doesn't. Responses pass only while their check is still outstanding.
bool IceAgent::accepts(const Receive& input) const {
    if (input.kind != InputKind::Stun || state_ == IceState::Closed) return false;
    const auto m = wire::parse(input.contents);
    if (!m) return false;
    if (m->type == wire::BINDING_REQUEST) {
        const wire::StunAttribute* user = m->find(wire::USERNAME);
        if (user == nullptr) return false;
        const std::string_view name(reinterpret_cast<const char*>(user->value.data()),
                                    user->value.size());
        return name.size() > local_.ufrag.size() && name.starts_with(local_.ufrag) &&
               name[local_.ufrag.size()] == ':';
    }
    if (m->message_class() == wire::CLASS_SUCCESS || m->message_class() == wire::CLASS_ERROR)
        return std::any_of(checks_.begin(), checks_.end(),
                           [&](const Check& c) { return c.id == m->transaction_id; });
    if (m->type == wire::BINDING_INDICATION)
        return std::any_of(pairs_.begin(), pairs_.end(),
                           [&](const CandidatePair& p) { return p.remote == input.source; });
    return false;
}

void IceAgent::handle_stun(const Receive& input) {
    if (state_ == IceState::Closed) return;
    // Time never runs backwards here, even if packets are handed over out of order.
    now_ = std::max(now_, input.time);
    const auto m = wire::parse(input.contents);
    if (!m) return;
    if (m->type == wire::BINDING_REQUEST) {
        // A request has no class bits set, so masking the class off below compares the method
        // alone and lets through only responses to Binding.
        handle_request(input, *m);
    } else if ((m->type & ~wire::CLASS_MASK) == wire::BINDING_REQUEST &&
               (m->message_class() == wire::CLASS_SUCCESS ||
                m->message_class() == wire::CLASS_ERROR)) {
        handle_response(input, *m);
    }
    // Binding indications are keep-alives: nothing to do.
}

void IceAgent::handle_request(const Receive& input, const wire::StunMessage& m) {
    if (!wire::check_fingerprint(input.contents)) return;
    const wire::StunAttribute* user = m.find(wire::USERNAME);
    if (user == nullptr) return;
    const std::string_view name(reinterpret_cast<const char*>(user->value.data()),
                                user->value.size());
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos || name.substr(0, colon) != local_.ufrag) return;
    // Before the remote description is known, any remote ufrag is accepted, so that early checks
    // are answered and their pairs remembered.
    if (remote_ && name.substr(colon + 1) != remote_->ufrag) return;
    // Without the right integrity nothing is answered: no reflection.
    if (!wire::check_integrity(input.contents, as_bytes(local_.pwd))) return;

    const wire::StunAttribute* controlling = m.find(wire::ICE_CONTROLLING);
    const wire::StunAttribute* controlled = m.find(wire::ICE_CONTROLLED);
    // Both sides claim to control. The larger tie-breaker keeps the role: if ours is larger or
    // equal the other side gets a 487 and must switch, otherwise we switch and go on to answer the
    // request normally.
    if (role_ == IceRole::Controlling && controlling != nullptr && controlling->value.size() == 8) {
        if (tie_breaker_ >= read_u64(controlling->value)) {
            respond(input, m, 487);
            return;
        }
        log().debug("ICE role conflict: this side now controlled");
        role_ = IceRole::Controlled;
        recompute_priorities();
    } else if (role_ == IceRole::Controlled && controlled != nullptr &&
               controlled->value.size() == 8) {
        // The mirror case, where both are controlled: here the larger tie-breaker takes over
        // control, so that the two ends reach opposite roles.
        if (tie_breaker_ >= read_u64(controlled->value)) {
            log().debug("ICE role conflict: this side now controlling");
            role_ = IceRole::Controlling;
            recompute_priorities();
        } else {
            respond(input, m, 487);
            return;
        }
    }
    respond(input, m, 0);

    const auto base = base_for(input.destination);
    if (!base) return;
    const bool known = std::any_of(remote_candidates_.begin(), remote_candidates_.end(),
                                   [&](const Candidate& c) { return c.address == input.source; });
    // The PRIORITY attribute says what the sender would give a peer-reflexive candidate found by
    // this check; without a 4-byte one, the standard peer-reflexive value stands in.
    std::uint32_t priority = candidate_priority(TYPE_PEER_REFLEXIVE);
    if (const wire::StunAttribute* p = m.find(wire::PRIORITY); p != nullptr && p->value.size() == 4)
        priority = (static_cast<std::uint32_t>(p->value[0]) << 24) |
                   (static_cast<std::uint32_t>(p->value[1]) << 16) |
                   (static_cast<std::uint32_t>(p->value[2]) << 8) | p->value[3];
    // The counter has a limit of its own, so checks from ever new source ports can't fill the
    // candidate list.
    if (!known && peer_reflexive_ < MAX_PEER_REFLEXIVE) {
        ++peer_reflexive_;
        Candidate c;
        c.foundation = "p" + std::to_string(peer_reflexive_);
        c.kind = CandidateKind::PeerReflexive;
        c.priority = priority;
        c.address = input.source;
        add_remote_candidate(c);
    }
    const auto index = find_pair(*base, input.source);
    // The pair can be absent although the check was authentic, for example once MAX_PAIRS is
    // reached.
    if (!index) return;
    CandidatePair& pair = pairs_[*index];
    pair.remote_checked = true;
    if (state_ == IceState::New) set_state(IceState::Checking);
    // An incoming check suggests the path now works, so even a failed pair gets another try, ahead
    // of the ordinary ones. A pair in progress or already succeeded is left as it is.
    if (pair.state == PairState::Waiting || pair.state == PairState::Failed) {
        pair.state = PairState::Waiting;
        if (std::find(triggered_.begin(), triggered_.end(), *index) == triggered_.end())
            triggered_.push_back(*index);
    }
    if (selected_ == index) refresh_consent(now_);
    // Nomination takes effect only when our own check of the pair has succeeded too. If it hasn't
    // yet, the flag stays on the pair and handle_response completes the selection.
    if (m.find(wire::USE_CANDIDATE) != nullptr && role_ == IceRole::Controlled) {
        pair.use_candidate_seen = true;
        if (pair.state == PairState::Succeeded) {
            pair.nominated = true;
            select(*index, now_);
        }
    }
}

void IceAgent::handle_response(const Receive& input, const wire::StunMessage& m) {
    const auto it = std::find_if(checks_.begin(), checks_.end(),
                                 [&](const Check& c) { return c.id == m.transaction_id; });
    // Besides unknown transactions this drops late answers to checks that have already been
    // answered or given up.
    if (it == checks_.end() || !remote_) return;
    // Tested before the check is removed, so a forged answer can't use it up and the real one
    // still counts.
    if (!wire::check_fingerprint(input.contents) ||
        !wire::check_integrity(input.contents, as_bytes(remote_->pwd)))
        return;
    // Copied, because erasing invalidates the iterator and the fields are needed below.
    const Check check = *it;
    checks_.erase(it);
    CandidatePair& pair = pairs_[check.pair];
    // Whatever the outcome, the attempt is over, and maybe_nominate may start another.
    if (check.nominating) nominating_.reset();
    // A response must come back on the pair its check went out on.
    if (input.source != pair.remote || base_for(input.destination) != pair.local) {
        // A failed consent check leaves the pair's state alone; the loss of consent is decided by
        // elapsed time in handle_timeout.
        if (!check.consent) pair.state = PairState::Failed;
        check_exhausted();
        return;
    }
    if (m.message_class() == wire::CLASS_ERROR) {
        if (wire::read_error_code(m).code == 487 && !check.consent) {
            // Switch only if the role is still the one the check was sent in. If an incoming
            // request or another 487 has already changed it, a second switch would bring the
            // conflict back. The pair is then checked again in the current role.
            if (check.role == role_) {
                role_ = role_ == IceRole::Controlling ? IceRole::Controlled : IceRole::Controlling;
                recompute_priorities();
                log().debug("ICE role conflict answered: this side now {}",
                            role_ == IceRole::Controlling ? "controlling" : "controlled");
            }
            pair.state = PairState::Waiting;
            triggered_.push_back(check.pair);
        } else if (!check.consent) {
            pair.state = PairState::Failed;
        }
        check_exhausted();
        return;
    }
    pair.state = PairState::Succeeded;
    // Set once: the nomination wait counts from the first success of any pair, not the latest.
    if (!first_success_) first_success_ = now_;
    if (selected_ == check.pair) refresh_consent(now_);
    if (check.nominating || (role_ == IceRole::Controlled && pair.use_candidate_seen)) {
        pair.nominated = true;
        select(check.pair, now_);
    }
    if (role_ == IceRole::Controlling) maybe_nominate(now_);
}

void IceAgent::respond(const Receive& input, const wire::StunMessage& request, unsigned error) {
    Bytes out = wire::start_message(error == 0 ? wire::BINDING_SUCCESS : wire::BINDING_ERROR,
                                    request.transaction_id);
    if (error == 0) {
        wire::push_attribute(out, wire::XOR_MAPPED_ADDRESS,
                             wire::write_xor_address(input.source, request.transaction_id));
    } else {
        wire::push_attribute(out, wire::ERROR_CODE, wire::error_code_value(error, "Role Conflict"));
    }
    // Signed with our own password, as the requester signed its request. The fingerprint has to
    // come last, since it covers everything before it, the integrity included.
    wire::push_integrity(out, as_bytes(local_.pwd));
    wire::push_fingerprint(out);
    // The addresses swap places: the answer leaves from where the request arrived.
    out_.push_back(Transmit{input.destination, input.source, std::move(out)});
}

// Needs the remote credentials, which it reads without a test. The pacing branch tests for them,
// and the nomination and consent callers use pairs that have succeeded, which can't happen without
// them.
void IceAgent::send_check(std::size_t index, bool nominating, bool consent, Instant now) {
    CandidatePair& pair = pairs_[index];
    Check c;
    random_bytes(c.id);
    Bytes m = wire::start_message(wire::BINDING_REQUEST, c.id);
    // The receiver's ufrag comes first, so this is the reverse of the order in the requests we
    // accept.
    wire::push_attribute(m, wire::USERNAME, remote_->ufrag + ":" + local_.ufrag);
    wire::push_u32_attribute(m, wire::PRIORITY, peer_reflexive_priority(pair.local));
    wire::push_attribute(
        m, role_ == IceRole::Controlling ? wire::ICE_CONTROLLING : wire::ICE_CONTROLLED,
        u64_bytes(tie_breaker_));
    if (nominating) wire::push_attribute(m, wire::USE_CANDIDATE, std::span<const std::uint8_t>());
    wire::push_integrity(m, as_bytes(remote_->pwd));
    wire::push_fingerprint(m);
    // One copy is sent and the other kept, so that retransmissions repeat the same transaction ID
    // and bytes, and an answer to any of them matches.
    out_.push_back(Transmit{pair.local, pair.remote, m});
    c.pair = index;
    c.bytes = std::move(m);
    c.sent = now;
    c.timeout = CHECK_FIRST_TIMEOUT;
    c.sends = 1;
    c.nominating = nominating;
    c.consent = consent;
    c.role = role_;
    checks_.push_back(std::move(c));
    // Nomination and consent checks don't push a succeeded pair back to InProgress, so data can
    // keep using it.
    if (!consent && pair.state != PairState::Succeeded) pair.state = PairState::InProgress;
    if (state_ == IceState::New) set_state(IceState::Checking);
}

void IceAgent::set_state(IceState s) {
    if (s == state_) return;
    state_ = s;
    state_changes_.push_back(s);
}

// Selecting the same pair again only renews consent. The running consent schedule is kept rather
// than restarted, and Failed is final: no later nomination brings the agent back from it.
void IceAgent::select(std::size_t index, Instant now) {
    if (selected_ != index) {
        selected_ = index;
        log().debug("ICE pair selected: {} → {}", pairs_[index].local.text(),
                    pairs_[index].remote.text());
    }
    last_consent_ = now;
    if (!next_consent_) next_consent_ = now + consent_interval();
    if (state_ != IceState::Connected && state_ != IceState::Failed) set_state(IceState::Connected);
}

// Takes the best succeeded pair, but holds back up to 200 ms after the first success while a
// better one is undecided. If a relay pair succeeds at 100 ms and a host pair is still in
// progress, the relay is nominated from 300 ms on; if the host pair succeeds at 150 ms and nothing
// better is pending, it is nominated at once.
void IceAgent::maybe_nominate(Instant now) {
    if (role_ != IceRole::Controlling || selected_ || nominating_) return;
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < pairs_.size(); ++i)
        if (pairs_[i].state == PairState::Succeeded &&
            (!best || pairs_[i].priority > pairs_[*best].priority))
            best = i;
    if (!best) return;
    const bool better_pending =
        std::any_of(pairs_.begin(), pairs_.end(), [&](const CandidatePair& p) {
            return (p.state == PairState::Waiting || p.state == PairState::InProgress) &&
                   p.priority > pairs_[*best].priority;
        });
    if (better_pending && first_success_ && now < *first_success_ + NOMINATION_WAIT) return;
    // Set before sending, so that one nomination is under way at a time; its answer or its timeout
    // clears it.
    nominating_ = *best;
    send_check(*best, true, false, now);
}

// Reports at most once that every pair has failed, and as Disconnected rather than Failed, so that
// the timers keep running and a new candidate or an incoming check can still lead to a connection.
void IceAgent::check_exhausted() {
    if (selected_ || exhausted_reported_ || pairs_.empty()) return;
    const bool all_failed = std::all_of(pairs_.begin(), pairs_.end(), [](const CandidatePair& p) {
        return p.state == PairState::Failed;
    });
    if (all_failed && checks_.empty()) {
        exhausted_reported_ = true;
        set_state(IceState::Disconnected);
    }
}

bool IceAgent::checked(const net::SocketAddress& source,
                       const net::SocketAddress& destination) const {
    const auto base = base_for(destination);
    if (!base) return false;
    return std::any_of(pairs_.begin(), pairs_.end(), [&](const CandidatePair& p) {
        return p.remote == source && p.local == *base &&
               (p.state == PairState::Succeeded || p.remote_checked);
    });
}

void IceAgent::refresh_consent(Instant now) {
    if (!selected_) return;
    // Never moves consent back, should an older time be passed in. Disconnected recovers here,
    // Failed doesn't.
    last_consent_ = std::max(last_consent_.value_or(now), now);
    if (state_ == IceState::Disconnected) set_state(IceState::Connected);
}

void IceAgent::note_data_pair(const net::SocketAddress& source,
                              const net::SocketAddress& destination) {
    const auto base = base_for(destination);
    if (!base) return;
    // Remembered only for known pairs; data_pair uses it until a pair is selected.
    if (auto index = find_pair(*base, source)) data_pair_ = *index;
}

void IceAgent::handle_timeout(Instant now) {
    if (state_ == IceState::Closed || state_ == IceState::Failed) return;
    now_ = std::max(now_, now);
    now = now_;
    for (std::size_t i = 0; i < checks_.size();) {
        Check& c = checks_[i];
        if (now < c.sent + c.timeout) {
            ++i;
            continue;
        }
        // An ordinary check is sent up to 7 times, with waits of 250, 500, 1000 and then four
        // times 1600 ms, so an unanswered pair fails after about 8150 ms. Consent checks are not
        // repeated, as the next interval brings a fresh one.
        if (c.consent || c.sends >= CHECK_SENDS) {
            // A pair being nominated has already succeeded and stays so, which lets it be
            // nominated again.
            if (!c.consent && pairs_[c.pair].state == PairState::InProgress)
                pairs_[c.pair].state = PairState::Failed;
            if (c.nominating) nominating_.reset();
            checks_.erase(checks_.begin() + static_cast<std::ptrdiff_t>(i));
            check_exhausted();
            // The index stays put, as the erased entry's successor has moved into its place.
            continue;
        }
        ++c.sends;
        c.sent = now;
        c.timeout = std::min(c.timeout * 2, CHECK_MOST_TIMEOUT);
        out_.push_back(Transmit{pairs_[c.pair].local, pairs_[c.pair].remote, c.bytes});
        ++i;
    }
    // Pacing holds back only new ordinary checks, one for each interval; retransmissions,
    // nominations and consent checks go out regardless.
    if (remote_ && now >= next_pace_) {
        std::optional<std::size_t> next;
        while (!triggered_.empty() && !next) {
            const std::size_t t = triggered_.front();
            triggered_.pop_front();
            // Entries go stale when a pair was checked by other means since it was queued; those
            // are thrown away.
            if (pairs_[t].state == PairState::Waiting) next = t;
        }
        if (!next) {
            for (std::size_t i = 0; i < pairs_.size(); ++i)
                if (pairs_[i].state == PairState::Waiting &&
                    (!next || pairs_[i].priority > pairs_[*next].priority))
                    next = i;
        }
        if (next) {
            send_check(*next, false, false, now);
            // Moves on only when something was sent, so after an idle spell a new pair is checked
            // without delay.
            next_pace_ = now + ICE_PACING;
        }
    }
    maybe_nominate(now);
    if (selected_) {
        if (next_consent_ && now >= *next_consent_) {
            send_check(*selected_, false, true, now);
            next_consent_ = now + consent_interval();
        }
        if (last_consent_) {
            // The longer limit is tested first: after a long gap between calls the agent goes
            // straight to Failed instead of stopping at Disconnected.
            if (now - *last_consent_ > CONSENT_EXPIRY) {
                log().debug("ICE consent expired");
                set_state(IceState::Failed);
            } else if (now - *last_consent_ > CONSENT_STALE && state_ == IceState::Connected) {
                set_state(IceState::Disconnected);
            }
        }
    }
}

// The earliest time at which handle_timeout has work. It may already lie in the past, which means
// at once, and is empty when nothing is pending or the agent has ended.
std::optional<Instant> IceAgent::next_timeout() const {
    if (state_ == IceState::Closed || state_ == IceState::Failed) return std::nullopt;
    std::optional<Instant> next;
    auto consider = [&](Instant t) {
        if (!next || t < *next) next = t;
    };
    for (const Check& c : checks_) consider(c.sent + c.timeout);
    if (remote_ && (!triggered_.empty() ||
                    std::any_of(pairs_.begin(), pairs_.end(), [](const CandidatePair& p) {
                        return p.state == PairState::Waiting;
                    })))
        consider(next_pace_);
    if (role_ == IceRole::Controlling && !selected_ && !nominating_ && first_success_)
        consider(*first_success_ + NOMINATION_WAIT);
    if (selected_) {
        if (next_consent_) consider(*next_consent_);
        if (last_consent_) {
            // The extra millisecond matters because handle_timeout tests for strictly more than
            // the limit: waking exactly at 7 s would change nothing and ask for the same moment
            // again.
            if (state_ == IceState::Connected)
                consider(*last_consent_ + CONSENT_STALE + std::chrono::milliseconds(1));
            consider(*last_consent_ + CONSENT_EXPIRY + std::chrono::milliseconds(1));
        }
    }
    return next;
}

std::optional<Transmit> IceAgent::poll_transmit() {
    return take_front(out_);
}

std::optional<IceState> IceAgent::poll_state() {
    return take_front(state_changes_);
}

// Points into the pair list, so it must not be kept across a call that can add pairs, such as a
// new candidate or a received check.
const CandidatePair* IceAgent::selected() const {
    return selected_ ? &pairs_[*selected_] : nullptr;
}

const CandidatePair* IceAgent::data_pair() const {
    if (selected_) return &pairs_[*selected_];
    if (data_pair_) return &pairs_[*data_pair_];
    const CandidatePair* best = nullptr;
    for (const CandidatePair& p : pairs_)
        if (p.state == PairState::Succeeded && (best == nullptr || p.priority > best->priority))
            best = &p;
    return best;
}

// Unsent packets are dropped, but queued state changes stay, so poll_state still delivers them,
// Closed last.
void IceAgent::close() {
    checks_.clear();
    triggered_.clear();
    out_.clear();
    set_state(IceState::Closed);
}

}  // namespace ks_stream::rtc
