#pragma once
// The sequencer: a note machine without a sound that plays its mono
// patterns as MIDI notes (source 255) on its "OUT CH", "OCTAVE" higher or
// lower and "GATE" steps long; a slide ties into the next step.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/machines/events.hpp"
#include "engine/machines/pattern_clock.hpp"
#include "engine/machines/transport.hpp"

namespace ks_engine::machines {

inline constexpr std::size_t SEQUENCER_EVENTS = 256;

class Sequencer {
  public:
    explicit Sequencer(MachinesShared& shared) noexcept;

    // Plays `frames` frames of its pattern into `out` (emptied by the
    // caller), with offsets within the block.
    void render(const MachineClock& clock, std::size_t frames,
                EventList<SEQUENCER_EVENTS>& out) noexcept;

    // Puts `pattern` into slot `index` (below 40) and gives back the one it
    // replaces.
    std::unique_ptr<NotePattern> set_pattern(std::size_t index,
                                             std::unique_ptr<NotePattern> pattern) noexcept;

    // The "OUT CH" cell as a channel 0-15.
    std::uint8_t out_channel() const noexcept;

  private:
    MachinesShared* shared_;
    std::size_t block_;
    PatternClock<NotePattern> clock_;
    std::array<std::unique_ptr<NotePattern>, PATTERN_SLOTS> patterns_{};
    bool sounding_ = false;
    std::uint8_t note_ = 0;
    std::uint8_t channel_ = 0;
    bool slide_ = false;
    double end_ = 0.0;
};

}  // namespace ks_engine::machines
