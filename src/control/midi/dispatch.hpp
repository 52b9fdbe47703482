#pragma once
// The dispatch of incoming MIDI, once per frame on the UI thread: each
// message passes, in this order, through the note machines' step recording,
// the mappings editor's row learn, the target learn, the jog wheels, the
// 7-bit mappings and the combination of 14-bit values, whose results go
// through the 14-bit mappings. Matched mappings are handed to the owner's
// `carry_out`.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "control/midi/combine.hpp"
#include "control/midi/event.hpp"
#include "control/midi/learn.hpp"
#include "control/midi/value.hpp"
#include "core/settings/records/midi_settings.hpp"

namespace ks_control::midi {

// What the dispatch reaches outside itself.
class DispatchPorts {
  public:
    virtual ~DispatchPorts() = default;
    // Every note-on (velocity as sent) and note-off (velocity 0), for the
    // note machines whose step recording is armed.
    virtual void record_note(const MidiEvent&, std::uint8_t /*note*/, std::uint8_t /*velocity*/) {}
    // Messages the input hook did not consume, for the jog wheels.
    virtual void jog(const MidiEvent&) {}
    // Carries out one matched mapping with its value.
    virtual void carry_out(const ks_core::settings::MidiMapping& mapping, MidiValue value) = 0;
    // Asks for a frame this many ns from now (a half waits for its partner).
    virtual void repaint_after(std::uint64_t /*ns*/) {}
};

// A finished row learn: the port and what was learned, for the editor.
struct RowLearn {
    std::string port;
    Learned learned;
};

// What carrying a mapping out comes to before its target is touched. A
// target that takes a value (the one predicate, `is_continuous`) gets one
// from an absolute or a relative mapping (and from counted steps whatever
// the mode), so a learned `deck_level` works under an absolute mapping as
// under a relative one; a button mapping gives it nothing, on the press as
// on the release; relative movement of the list-stepping targets becomes
// whole steps; every other target acts on a press (a value that is not 0).
struct Carry {
    enum class Kind { Nothing, Press, Value, Steps };
    Kind kind = Kind::Nothing;
    float value = 0.0f;    // Value: 0..1
    double movement = 0.0; // Steps: relative movement to accumulate
};
Carry carry(const ks_core::settings::MidiMapping& mapping, MidiValue value,
            std::optional<float> last_set, float current);

class Dispatcher {
  public:
    // One message.
    void on_message(const MidiEvent& event, const std::vector<ks_core::settings::MidiMapping>& mappings,
                    DispatchPorts& ports, std::uint64_t now);
    // The frame step: every queued message in order, then the stale halves.
    void on_frame(std::span<const MidiEvent> events,
                  const std::vector<ks_core::settings::MidiMapping>& mappings, DispatchPorts& ports,
                  std::uint64_t now);
    // Carries out every mapping matching a combined value.
    static void matching_mappings(const CombinedValue& value,
                                  const std::vector<ks_core::settings::MidiMapping>& mappings,
                                  DispatchPorts& ports);

    // Target learn.
    void start_learn(const ks_core::settings::MidiTarget& target);
    void cancel_learn() { learn_.reset(); }
    std::optional<ks_core::settings::MidiTarget> learn_target() const;
    // A learn that has a port wants a frame every 20 ms.
    bool learn_waiting() const;
    // Completes the learn 0.3 s after its first message.
    std::optional<LearnResult> poll_learn(std::uint64_t now);

    // Row learn for the mappings editor: while requested, messages go to its
    // capture; the result is taken once.
    void set_row_request(bool on);
    std::optional<RowLearn> poll_row_learn(std::uint64_t now);

  private:
    using SevenBitIndex = std::vector<std::pair<std::uint16_t, std::uint32_t>>;
    static constexpr std::uint16_t seven_bit_key(unsigned channel, bool note, unsigned number) {
        return static_cast<std::uint16_t>((channel << 8) | (note ? 0x80u : 0u) | (number & 0x7Fu));
    }
    static SevenBitIndex seven_bit_index(const std::vector<ks_core::settings::MidiMapping>& mappings);
    void handle(const MidiEvent& event, const std::vector<ks_core::settings::MidiMapping>& mappings,
                const SevenBitIndex& index, DispatchPorts& ports, std::uint64_t now);

    struct TargetLearn {
        ks_core::settings::MidiTarget target;
        LearnCapture capture;
    };
    void finish_row();

    Combiner combiner_;
    std::optional<TargetLearn> learn_;
    bool row_request_ = false;
    std::optional<LearnCapture> row_capture_;
    std::optional<RowLearn> row_done_;
};

}  // namespace ks_control::midi
