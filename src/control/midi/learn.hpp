#pragma once
// MIDI learn: which messages a capture keeps, which control the captured
// messages came from, how its values must be read, and the mapping that
// results.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "control/midi/event.hpp"
#include "control/midi/value.hpp"
#include "core/settings/records/midi_settings.hpp"

namespace ks_control::midi {

// One captured message, bytes as received.
struct Captured {
    std::uint8_t status = 0;
    std::uint8_t d1 = 0;
    std::uint8_t d2 = 0;
    std::uint64_t time = 0;
};

inline constexpr std::size_t LEARN_CAPTURE_MAX = 512;
// A target learn completes this long after its first message.
inline constexpr std::uint64_t LEARN_WINDOW_NS = 300'000'000;
// A row learn that the first message did not settle completes after this.
inline constexpr std::uint64_t ROW_LEARN_WINDOW_NS = 60'000'000;

// The messages of the first port that answered.
struct LearnCapture {
    std::vector<Captured> captures;
    std::optional<std::string> port;
    std::uint64_t started = 0;  // shared-clock ns of the first accepted message
};

// Offers one message to a capture: control changes always, note-ons with a
// velocity when `accept_notes`, pitch bends when `accept_pitch_bend`; only
// from the capture's port; at most 512 kept. Returns whether it was kept.
bool record_learn_message(LearnCapture& capture, const MidiEvent& event, bool accept_notes,
                          bool accept_pitch_bend, std::uint64_t now);

struct Learned {
    std::vector<std::uint16_t> values;
    std::vector<std::int32_t> steps;
    ks_core::settings::MidiControl control;
    bool lsb_first = false;
    std::uint8_t channel = 0;
};

// Works out the control the captured messages came from; none when no
// message decides.
std::optional<Learned> learn(std::span<const Captured> captures, bool allow_pitch_bend);

ks_core::settings::ControlMode guess_mode(std::span<const std::uint16_t> values);
ks_core::settings::ControlMode guess_mode_14bit(std::span<const std::uint16_t> values);
ks_core::settings::ControlMode guess_jog_mode(std::span<const std::uint16_t> values);
ks_core::settings::ControlMode guess_jog_mode_14bit(std::span<const std::uint16_t> values);

// The end of a target learn.
struct LearnResult {
    enum class Kind { Nothing, NeedsFader, Mapped };
    Kind kind = Kind::Nothing;
    ks_core::settings::MidiMapping mapping;
    // The value to carry the new mapping out with at once (absolute, not a
    // jog target, at least one value).
    std::optional<MidiValue> apply_now;
};
LearnResult complete_learn(const LearnCapture& capture, const ks_core::settings::MidiTarget& target);

// Removes every mapping of the port and channel whose control overlaps the
// new one's, then appends the new one.
void add_learned_mapping(std::vector<ks_core::settings::MidiMapping>& mappings,
                         const ks_core::settings::MidiMapping& learned);

// The first captured message of a row learn settles the control by itself.
bool row_learn_decides(const Captured& first);

// A row learn fills an input row: port, channel, control, lsb_first; a
// button row turned 14-bit for a continuous target becomes absolute (a jog
// target: relative_twos).
void fill_input_row(ks_core::settings::MidiMapping& row, const std::string& port,
                    const Learned& learned);
// ... and an output row: port, channel and the message of the learned kind.
void fill_output_row(ks_core::settings::MidiOutMapping& row, const std::string& port,
                     const Learned& learned);

}  // namespace ks_control::midi
