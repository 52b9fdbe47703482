#pragma once
// The control value a matched mapping carries, and how a mapping's mode
// reads it.
//
// A `MidiValue` is one 64-bit word whose lowest byte is a tag: 0 a 7-bit
// value in bits 8..15, 1 a 14-bit value in bits 16..31, 2 a signed step
// count (NRPN data increment and decrement) in bits 32..63.

#include <cstdint>
#include <optional>

#include "core/settings/records/midi_settings.hpp"

namespace ks_control::midi {

class MidiValue {
  public:
    static MidiValue seven(std::uint8_t v) { return MidiValue{std::uint64_t{v & 0x7Fu} << 8}; }
    static MidiValue fourteen(std::uint16_t v) {
        return MidiValue{(std::uint64_t{v & 0x3FFFu} << 16) | 1u};
    }
    static MidiValue steps(std::int32_t n) {
        return MidiValue{(std::uint64_t{static_cast<std::uint32_t>(n)} << 32) | 2u};
    }
    static MidiValue from_word(std::uint64_t w) { return MidiValue{w}; }

    std::uint64_t word() const { return word_; }
    std::uint8_t tag() const { return static_cast<std::uint8_t>(word_ & 0xFF); }
    std::uint8_t seven_bit() const { return static_cast<std::uint8_t>((word_ >> 8) & 0xFF); }
    std::uint16_t fourteen_bit() const { return static_cast<std::uint16_t>((word_ >> 16) & 0xFFFF); }
    std::int32_t step_count() const { return static_cast<std::int32_t>(word_ >> 32); }
    // A press: the value is not 0 (button mode acts on these).
    bool pressed() const;

    bool operator==(const MidiValue&) const = default;

  private:
    explicit MidiValue(std::uint64_t w) : word_(w) {}
    std::uint64_t word_;
};

// A value read by a mapping's mode: a position 0..1 (absolute) or a
// movement in 7-bit units (relative forms and step counts).
struct ReadValue {
    bool relative = false;
    double amount = 0.0;

    bool operator==(const ReadValue&) const = default;
};

ReadValue read_value(ks_core::settings::ControlMode mode, MidiValue value);

// The next value of a continuous target. Absolute: as read. Relative: the
// value last set through MIDI when it still lies within 0.05 of the target's
// current value (else the current value), plus movement / 128. Clamped 0..1.
float next_continuous(const ReadValue& read, std::optional<float> last_set, float current);

// The player's tempo from a 14-bit or step-driven value: (2v − 1) × range,
// 0 inside 1 % of the range, else rounded to `step`, clamped to ± range.
double player_tempo_from(double v, double range, double step);

// Whole steps of relative movement kept per target: the movement is added to
// the remainder, truncated toward zero, the remainder keeps what is left.
// NaN gives 0; the result saturates to the i32 range.
std::int32_t accumulate_steps(double& remainder, double movement);

}  // namespace ks_control::midi
