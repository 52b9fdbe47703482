#pragma once
// SRTP and SRTCP (libsrtp2) of one peer connection: what we send is
// protected with our keys, what comes in is checked and decrypted with the
// other side's (any SSRC), with replay protection.

#include <expected>
#include <optional>
#include <string>

#include "stream/rtc/dtls.hpp"
#include "stream/rtc/io.hpp"

namespace ks_stream::rtc {

class SrtpSession {
  public:
    static std::expected<SrtpSession, std::string> make(const SrtpKeys& keys);
    SrtpSession(SrtpSession&& other) noexcept;
    SrtpSession& operator=(SrtpSession&& other) noexcept;
    SrtpSession(const SrtpSession&) = delete;
    SrtpSession& operator=(const SrtpSession&) = delete;
    ~SrtpSession();

    // The room protection may need past an RTP packet: a packet with this
    // much capacity to spare is protected in its own buffer.
    static constexpr std::size_t RTP_TRAILER_ROOM = 144;

    // Protects an RTP packet in place (it grows by the tag); false on failure.
    bool protect_rtp(Bytes& packet);
    bool protect_rtcp(Bytes& packet);
    // The clear packet, or none when it isn't authentic (or is replayed).
    std::optional<Bytes> unprotect_rtp(std::span<const std::uint8_t> packet);
    std::optional<Bytes> unprotect_rtcp(std::span<const std::uint8_t> packet);

  private:
    SrtpSession() = default;
    void* inbound_ = nullptr;   // srtp_t
    void* outbound_ = nullptr;  // srtp_t
};

}  // namespace ks_stream::rtc
