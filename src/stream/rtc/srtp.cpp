/*
 * Wraps two libsrtp sessions, one for each direction, behind calls that protect a packet in its
 * own buffer or return a decrypted copy. make builds both from the negotiated keys or fails as a
 * whole, so a session it returns can work both ways. RTP and RTCP of one direction share a
 * session. The object owns both handles and gives them up when moved from, after which each call
 * just fails.
 */
#include "stream/rtc/srtp.hpp"

#include <srtp2/srtp.h>

#include <mutex>
#include <utility>

#include <fmt/core.h>

namespace ks_stream::rtc {

namespace {

// Larger packets are refused in both directions, which also keeps the casts to libsrtp's int
// lengths in range.
constexpr std::size_t MOST_PACKET = 8192;
// The header gives the room as a plain number so that it needn't include libsrtp; a mismatch with
// the library stops the build here.
static_assert(SrtpSession::RTP_TRAILER_ROOM == SRTP_MAX_TRAILER_LEN);

// The static is set once, even with several threads calling. A failed start is remembered and not
// tried again.
bool library_ready() {
    static const bool ready = srtp_init() == srtp_err_status_ok;
    return ready;
}

// One session for any SSRC in the direction given by `type`. The policy carries no key length, so
// `key` must hold the master key and salt at the full size the profile needs. On failure returns
// null and sets `error`.
srtp_t make_stream(const SrtpKeys& keys, const Bytes& key, srtp_ssrc_type_t type,
                   std::string& error) {
    srtp_policy_t policy{};
    const auto profile = static_cast<srtp_profile_t>(keys.profile);
    if (srtp_crypto_policy_set_from_profile_for_rtp(&policy.rtp, profile) != srtp_err_status_ok ||
        srtp_crypto_policy_set_from_profile_for_rtcp(&policy.rtcp, profile) != srtp_err_status_ok) {
        error = fmt::format("SRTP profile {} isn't available", keys.profile);
        return nullptr;
    }
    // policy.key points to non-const bytes, so the const key can't be handed over itself.
    Bytes copy = key;
    policy.ssrc.type = type;
    policy.key = copy.data();
    // The replay window, in packets: one that arrives further behind the newest is refused. With
    // allow_repeat_tx at 0, protecting a sequence number a second time fails.
    policy.window_size = 1024;
    policy.allow_repeat_tx = 0;
    policy.next = nullptr;
    srtp_t session = nullptr;
    const srtp_err_status_t e = srtp_create(&session, &policy);
    std::fill(copy.begin(), copy.end(), 0);
    if (e != srtp_err_status_ok) {
        error = fmt::format("SRTP failed (error {})", static_cast<int>(e));
        return nullptr;
    }
    return session;
}

}  // namespace

std::expected<SrtpSession, std::string> SrtpSession::make(const SrtpKeys& keys) {
    if (!library_ready()) return std::unexpected(std::string("SRTP can't start"));
    std::string error;
    SrtpSession s;
    s.outbound_ = make_stream(keys, keys.local, ssrc_any_outbound, error);
    if (s.outbound_ == nullptr) return std::unexpected(error);
    s.inbound_ = make_stream(keys, keys.remote, ssrc_any_inbound, error);
    // The outbound session made before is freed by the destructor of `s`.
    if (s.inbound_ == nullptr) return std::unexpected(error);
    return s;
}

// Emptying the other's handles leaves a single owner, so none is freed twice.
SrtpSession::SrtpSession(SrtpSession&& other) noexcept
    : inbound_(std::exchange(other.inbound_, nullptr)),
      outbound_(std::exchange(other.outbound_, nullptr)) {}

SrtpSession& SrtpSession::operator=(SrtpSession&& other) noexcept {
    if (this != &other) {
        this->~SrtpSession();
        inbound_ = std::exchange(other.inbound_, nullptr);
        outbound_ = std::exchange(other.outbound_, nullptr);
    }
    return *this;
}

SrtpSession::~SrtpSession() {
    if (inbound_ != nullptr) srtp_dealloc(static_cast<srtp_t>(inbound_));
    if (outbound_ != nullptr) srtp_dealloc(static_cast<srtp_t>(outbound_));
    inbound_ = outbound_ = nullptr;
}

bool SrtpSession::protect_rtp(Bytes& packet) {
    if (outbound_ == nullptr || packet.size() > MOST_PACKET) return false;
    int length = static_cast<int>(packet.size());
    // libsrtp writes the tag past the end of the packet, so the room must exist before the call.
    // It then sets `length` to the real size: 1000 bytes grow to 1144 and, with a 16-byte tag, are
    // cut to 1016. On failure the packet stays at its grown size and mustn't be sent.
    packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN);
    if (srtp_protect(static_cast<srtp_t>(outbound_), packet.data(), &length) != srtp_err_status_ok)
        return false;
    packet.resize(static_cast<std::size_t>(length));
    return true;
}

bool SrtpSession::protect_rtcp(Bytes& packet) {
    if (outbound_ == nullptr || packet.size() > MOST_PACKET) return false;
    int length = static_cast<int>(packet.size());
    // SRTCP adds a 4-byte index word besides the tag.
    packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN + 4);
    if (srtp_protect_rtcp(static_cast<srtp_t>(outbound_), packet.data(), &length) !=
        srtp_err_status_ok)
        return false;
    packet.resize(static_cast<std::size_t>(length));
    return true;
}

namespace {

// A copy of `packet` checked and decrypted by `unprotect`, or none.
template <typename Unprotect>
std::optional<Bytes> unprotect_copy(void* session, std::span<const std::uint8_t> packet,
                                    std::size_t least, Unprotect unprotect) {
    if (session == nullptr || packet.size() < least || packet.size() > MOST_PACKET)
        return std::nullopt;
    // The library decrypts in place and the caller's bytes are const.
    Bytes copy(packet.begin(), packet.end());
    int length = static_cast<int>(copy.size());
    if (unprotect(static_cast<srtp_t>(session), copy.data(), &length) != srtp_err_status_ok)
        return std::nullopt;
    copy.resize(static_cast<std::size_t>(length));
    return copy;
}

}  // namespace

std::optional<Bytes> SrtpSession::unprotect_rtp(std::span<const std::uint8_t> packet) {
    // 12 bytes are the fixed RTP header. A success also enters the packet in the replay window, so
    // each one can be unprotected only once.
    return unprotect_copy(inbound_, packet, 12, srtp_unprotect);
}

std::optional<Bytes> SrtpSession::unprotect_rtcp(std::span<const std::uint8_t> packet) {
    // 8 bytes are the RTCP header with the sender's SSRC.
    return unprotect_copy(inbound_, packet, 8, srtp_unprotect_rtcp);
}

}  // namespace ks_stream::rtc
