#pragma once
// The data channel establishment protocol (RFC 8832): DATA_CHANNEL_OPEN and
// DATA_CHANNEL_ACK on SCTP's payload protocol 50. The reader checks that
// the label and protocol lengths fit the message.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ks_stream::rtc::dcep {

inline constexpr std::uint32_t PPID_DCEP = 50;
inline constexpr std::uint32_t PPID_STRING = 51;
inline constexpr std::uint32_t PPID_BINARY = 53;
inline constexpr std::uint32_t PPID_STRING_EMPTY = 56;
inline constexpr std::uint32_t PPID_BINARY_EMPTY = 57;

inline constexpr std::uint8_t MESSAGE_ACK = 0x02;
inline constexpr std::uint8_t MESSAGE_OPEN = 0x03;
inline constexpr std::uint8_t CHANNEL_RELIABLE = 0x00;

struct Open {
    std::uint8_t channel_type = CHANNEL_RELIABLE;
    std::uint16_t priority = 0;
    std::uint32_t reliability = 0;
    std::string label;
    std::string protocol;
};

// A DATA_CHANNEL_OPEN, or none.
std::optional<Open> read_open(std::span<const std::uint8_t> message);
bool is_ack(std::span<const std::uint8_t> message);

std::vector<std::uint8_t> write_open(const Open& open);
std::vector<std::uint8_t> write_ack();

}  // namespace ks_stream::rtc::dcep
