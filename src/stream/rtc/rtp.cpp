/*
 * Turns RTP and RTCP header bytes into structs and back, and stretches 16-bit sequence numbers
 * into a 64-bit count. The readers keep no state and test sizes before they read on, so a short
 * packet gives none instead of a read past its end. Only SequenceExtender remembers anything
 * between calls: the highest value so far.
 */
#include "stream/rtc/rtp.hpp"

namespace ks_stream::rtc {

namespace {

std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t be32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v >> 16));
    put16(out, static_cast<std::uint16_t>(v));
}

}  // namespace

std::optional<RtpHeader> read_rtp_header(std::span<const std::uint8_t> p) {
    if (p.size() < 12 || (p[0] >> 6) != 2) return std::nullopt;
    RtpHeader h;
    const std::size_t csrcs = p[0] & 0x0F;
    const bool extension = (p[0] & 0x10) != 0;
    const bool padding = (p[0] & 0x20) != 0;
    h.marker = (p[1] & 0x80) != 0;
    h.payload_type = p[1] & 0x7F;
    h.sequence = be16(&p[2]);
    h.timestamp = be32(&p[4]);
    h.ssrc = be32(&p[8]);
    std::size_t at = 12 + 4 * csrcs;
    if (at > p.size()) return std::nullopt;
    if (extension) {
        if (at + 4 > p.size()) return std::nullopt;
        // The second half of the four-byte extension header counts the 32-bit words after it. With
        // one CSRC and two words, at goes from 16 to 16 + 4 + 8 = 28.
        const std::size_t words = be16(&p[at + 2]);
        at += 4 + 4 * words;
        if (at > p.size()) return std::nullopt;
    }
    std::size_t end = p.size();
    if (padding) {
        const std::size_t pad = p.back();
        // The last byte counts itself, so zero can't be right. A count equal to end - at leaves an
        // empty payload, and the subtraction can't wrap.
        if (pad == 0 || pad > end - at) return std::nullopt;
        end -= pad;
    }
    h.header_bytes = at;
    h.payload_bytes = end - at;
    return h;
}

void write_rtp(std::vector<std::uint8_t>& out, const RtpHeader& h,
               std::span<const std::uint8_t> payload) {
    out.push_back(0x80);
    out.push_back(static_cast<std::uint8_t>((h.marker ? 0x80 : 0) | (h.payload_type & 0x7F)));
    put16(out, h.sequence);
    put32(out, h.timestamp);
    put32(out, h.ssrc);
    out.insert(out.end(), payload.begin(), payload.end());
}

std::optional<RtcpHeader> read_rtcp_header(std::span<const std::uint8_t> p) {
    if (p.size() < 8 || (p[0] >> 6) != 2) return std::nullopt;
    RtcpHeader h;
    h.count = p[0] & 0x1F;
    h.packet_type = p[1];
    if (h.packet_type < 192 || h.packet_type > 223) return std::nullopt;
    // The field holds the length in words less one: 6 means (6 + 1) * 4 = 28 bytes.
    h.length_bytes = (static_cast<std::size_t>(be16(&p[2])) + 1) * 4;
    if (h.length_bytes < 8 || h.length_bytes > p.size()) return std::nullopt;
    h.ssrc = be32(&p[4]);
    return h;
}

std::uint64_t SequenceExtender::extend(std::uint16_t sequence) {
    if (!highest_) {
        highest_ = sequence;
        return sequence;
    }
    const std::uint64_t high = *highest_;
    const auto low = static_cast<std::uint16_t>(high);
    const std::uint64_t cycle = high & ~std::uint64_t{0xFFFF};
    std::uint64_t value = cycle | sequence;
    // The nearest of this cycle, the next and the one before.
    const std::int32_t delta =
        static_cast<std::int16_t>(static_cast<std::uint16_t>(sequence - low));
    // With 65535 as the highest, sequence 2 gives delta 3 yet is the smaller number, so it moves
    // up a cycle to 65538. If 65535 then comes again, delta is -3 and it drops back to 65535,
    // leaving highest_ alone.
    if (delta > 0 && sequence < low) value += 0x10000;
    if (delta < 0 && sequence > low) {
        if (cycle == 0) return sequence;  // before the first cycle: can't go lower
        value -= 0x10000;
    }
    if (value > high) highest_ = value;
    return value;
}

}  // namespace ks_stream::rtc
