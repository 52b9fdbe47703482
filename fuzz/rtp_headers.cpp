// Fuzz target: RTP and RTCP headers and the sequence extension on any
// packet; the lengths read never reach past it. Seeds: fuzz/seeds/rtp_headers.
// KS_FUZZ_LINK: ks_stream

#include <cstddef>
#include <cstdint>
#include <span>

#include "stream/rtc/rtp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace rtc = ks_stream::rtc;
    const std::span<const std::uint8_t> packet(data, size);
    if (const auto h = rtc::read_rtp_header(packet))
        if (h->header_bytes + h->payload_bytes > size) __builtin_trap();
    if (const auto h = rtc::read_rtcp_header(packet))
        if (h->length_bytes > size || h->length_bytes < 8) __builtin_trap();
    rtc::SequenceExtender e;
    std::uint64_t highest = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const auto s = static_cast<std::uint16_t>((data[i] << 8) | data[i + 1]);
        const std::uint64_t x = e.extend(s);
        if ((x & 0xFFFF) != s) __builtin_trap();
        if (x > highest + 0x10000) __builtin_trap();
        if (x > highest) highest = x;
    }
    return 0;
}
