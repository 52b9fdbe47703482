#pragma once
// RTP and RTCP headers (RFC 3550) as the peer reads and writes them. The
// reader checks every length against the packet: the CSRC list, a header
// extension and padding must all fit, and a payload may be empty but never
// negative.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ks_stream::rtc {

struct RtpHeader {
    bool marker = false;
    std::uint8_t payload_type = 0;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    std::size_t header_bytes = 0;   // with CSRCs and the extension
    std::size_t payload_bytes = 0;  // without padding
};

// The header of an RTP packet (also of an SRTP one: the header is in the
// clear), or none when it isn't one or a length doesn't fit.
std::optional<RtpHeader> read_rtp_header(std::span<const std::uint8_t> packet);

// A 12-byte header without CSRCs or extension, then the payload.
void write_rtp(std::vector<std::uint8_t>& out, const RtpHeader& header,
               std::span<const std::uint8_t> payload);

struct RtcpHeader {
    std::uint8_t packet_type = 0;
    std::uint8_t count = 0;
    std::size_t length_bytes = 0;  // of this packet, header included
    std::uint32_t ssrc = 0;
};

// The first packet of a compound RTCP packet, or none when it isn't one or
// its length runs past the datagram.
std::optional<RtcpHeader> read_rtcp_header(std::span<const std::uint8_t> packet);

// Sequence numbers extended to 64 bits across their wraps (RFC 3550 A.1):
// the first number seen starts the count.
class SequenceExtender {
  public:
    std::uint64_t extend(std::uint16_t sequence);

  private:
    std::optional<std::uint64_t> highest_;
};

}  // namespace ks_stream::rtc
