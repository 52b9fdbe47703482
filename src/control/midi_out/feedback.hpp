#pragma once
// Controller feedback as bytes: the value of an output mapping encoded as
// the MIDI message it names, the splitting of channel-message runs into
// single messages, the phone remote's table of last values, and the small
// rules of the lamps and texts that mirror the player.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/settings/records/midi_settings.hpp"

namespace ks_control::midi_out {

// The name of the phone remote's virtual device.
inline constexpr std::string_view PHONE_PORT = "KestrunePlayer Phone";

// The 7-bit value for v (already inverted and clamped): round(lo + (hi − lo) v).
std::uint8_t seven_bit_value(std::uint8_t lo, std::uint8_t hi, double v);

// The bytes of one output mapping for the value v (a real number; inverted
// when the mapping says so, then clamped to 0..1) and the text t. None when
// its SysEx template does not parse.
std::optional<std::vector<std::uint8_t>> encode_feedback(
    const ks_core::settings::MidiOutMapping& mapping, double v, std::string_view text);

// The bytes as commands for the output thread: a run of channel messages
// (4 bytes or more, a multiple of 3, not starting with F0) as 3-byte
// messages; anything else as one.
std::vector<std::vector<std::uint8_t>> split_commands(std::span<const std::uint8_t> bytes);

// A message the output thread refuses: empty, or longer than 3 bytes and
// not a SysEx (first byte F0).
bool refused_message(std::span<const std::uint8_t> bytes);

// The phone remote's table: the value last sent per (channel, number, is note).
struct PhoneValues {
    std::map<std::tuple<std::uint8_t, std::uint8_t, bool>, std::uint8_t> values;
    std::uint64_t rev = 0;
};
// Stores a note or controller message; returns whether the table changed.
bool store_phone_value(PhoneValues& table, std::span<const std::uint8_t> bytes);

// Where bytes for a port go: to the phone's table (returns whether it
// changed) for the phone's device, else to `queue` as output commands (a run
// of channel messages split into single messages).
bool route_bytes(std::string_view port, std::span<const std::uint8_t> bytes, PhoneValues& phone,
                 const std::function<void(std::vector<std::uint8_t>)>& queue);

// The bytes of a named message (its template filled with 0 and no text), or
// the notice why it can't be sent: "The MIDI message “{name}” can't be
// sent: {why}", translated.
std::expected<std::vector<std::uint8_t>, std::string> named_message_bytes(
    const ks_core::settings::MidiSend& send);

// Lamp rules over the player's state.
bool beat_lamp(double beat_position);
bool downbeat_lamp(double beat_position, int beats_per_bar);
bool end_warning_lamp(double remaining_seconds);
// "m:ss" of a position in seconds (negative counted as 0).
std::string clock_text(double seconds);

}  // namespace ks_control::midi_out
