/*
 * Reads and writes the two messages that open a data channel. An open message is a fixed 12-byte
 * head with big-endian numbers, followed by the label and then the protocol, whose lengths stand
 * in the head. The reader and the writer use the same layout, and neither keeps any state.
 */
#include "stream/rtc/dcep.hpp"

namespace ks_stream::rtc::dcep {

std::optional<Open> read_open(std::span<const std::uint8_t> m) {
    // The length test comes first, so every fixed field below can be indexed.
    if (m.size() < 12 || m[0] != MESSAGE_OPEN) return std::nullopt;
    Open open;
    open.channel_type = m[1];
    open.priority = static_cast<std::uint16_t>((m[2] << 8) | m[3]);
    open.reliability = (static_cast<std::uint32_t>(m[4]) << 24) |
                       (static_cast<std::uint32_t>(m[5]) << 16) |
                       (static_cast<std::uint32_t>(m[6]) << 8) | m[7];
    const std::size_t label = static_cast<std::size_t>((m[8] << 8) | m[9]);
    const std::size_t protocol = static_cast<std::size_t>((m[10] << 8) | m[11]);
    // The two lengths add up to at most 131082 with the head, so the sum cannot wrap. Bytes after
    // the protocol are ignored.
    if (12 + label + protocol > m.size()) return std::nullopt;
    open.label.assign(m.begin() + 12, m.begin() + 12 + static_cast<std::ptrdiff_t>(label));
    open.protocol.assign(m.begin() + 12 + static_cast<std::ptrdiff_t>(label),
                         m.begin() + 12 + static_cast<std::ptrdiff_t>(label + protocol));
    return open;
}

bool is_ack(std::span<const std::uint8_t> m) {
    // Only the first byte counts; a longer message still passes.
    return !m.empty() && m[0] == MESSAGE_ACK;
}

std::vector<std::uint8_t> write_open(const Open& open) {
    // The length fields have 16 bits, so a text of 70000 bytes is cut to 65535. The same clipped
    // count governs the bytes appended below, which keeps head and body in agreement.
    const std::size_t label = std::min<std::size_t>(open.label.size(), 0xFFFF);
    const std::size_t protocol = std::min<std::size_t>(open.protocol.size(), 0xFFFF);
    std::vector<std::uint8_t> m = {
        MESSAGE_OPEN,
        open.channel_type,
        static_cast<std::uint8_t>(open.priority >> 8),
        static_cast<std::uint8_t>(open.priority),
        static_cast<std::uint8_t>(open.reliability >> 24),
        static_cast<std::uint8_t>(open.reliability >> 16),
        static_cast<std::uint8_t>(open.reliability >> 8),
        static_cast<std::uint8_t>(open.reliability),
        static_cast<std::uint8_t>(label >> 8),
        static_cast<std::uint8_t>(label),
        static_cast<std::uint8_t>(protocol >> 8),
        static_cast<std::uint8_t>(protocol),
    };
    m.insert(m.end(), open.label.begin(), open.label.begin() + static_cast<std::ptrdiff_t>(label));
    m.insert(m.end(), open.protocol.begin(),
             open.protocol.begin() + static_cast<std::ptrdiff_t>(protocol));
    return m;
}

std::vector<std::uint8_t> write_ack() {
    return {MESSAGE_ACK};
}

}  // namespace ks_stream::rtc::dcep
