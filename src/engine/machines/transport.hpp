#pragma once
// The rack's transport: each block it follows an outside MIDI clock, runs
// on its own tempo, follows the main player, or stands; and each machine's
// clock for the block (its own tempo bend and its output latency).

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/clock_in.hpp"

namespace ks_engine::machines {

// What a machine gets for a block.
struct MachineClock {
    double tempo = 120.0;           // BPM
    double position = 0.0;          // beats at the block's first frame
    double beats_per_frame = 0.0;
    bool running = false;
    bool jumped = false;  // the position does not continue the last block's
};

// The cells and the player as one block reads them.
struct TransportInput {
    float internal = 0.0f;
    float external = 0.0f;
    float bend = 1.0f;
    float tempo = 120.0f;
    float run = 0.0f;
    float time_signature = 404.0f;  // numerator x 100 + denominator
    double player_tempo = 0.0;      // not above 0: the player's track has no tempo
    double player_beat = 0.0;
    std::uint8_t player_numerator = 4;
    std::uint8_t player_denominator = 4;
    bool player_playing = false;
    ks_core::clock_in::ClockReading clock{};  // read only when external is on
};

// The time signature of a code: used when the numerator is 1 to 16 and the
// denominator 2, 4, 8 or 16, else 4/4.
struct TimeSignature {
    std::uint8_t numerator = 4;
    std::uint8_t denominator = 4;
    bool operator==(const TimeSignature&) const = default;
};
TimeSignature time_signature(float code) noexcept;

class Transport {
  public:
    // The block of `frames` frames (at most 2048) at `sample_rate` (above 0).
    MachineClock advance(const TransportInput& in, std::size_t frames,
                         double sample_rate) noexcept;

    // Stops (a new output rate).
    void stop() noexcept { running_ = false; }

    bool running() const noexcept { return running_; }
    TimeSignature signature() const noexcept { return signature_; }
    double last_end() const noexcept { return last_end_; }
    double stored() const noexcept { return stored_; }
    bool locked() const noexcept { return locked_; }

  private:
    bool running_ = false;
    double last_end_ = 0.0;
    double smoothed_ = 0.0;
    bool locked_ = false;
    double stored_ = 0.0;
    double external_offset_ = 0.0;
    bool internal_seen_ = false;
    TimeSignature signature_{};
};

// The five machines with clocks of their own, in clock order.
enum class ClockedMachine : std::uint8_t { Drums = 0, Looper = 1, Bass = 2, Synth = 3, Seq = 4 };
inline constexpr std::size_t CLOCKED_MACHINES = 5;

// Each machine's bend offset and latency memo.
class MachineClocks {
  public:
    // Machine m's clock of a block from the transport's: its position ahead
    // by its offset, its beats per frame times its bend (0.5..1.5); the
    // offset then grows by (bend - 1) x the block's beats while the
    // transport runs and every offset returns to 0 when it stands. For the
    // machines with an output chain (all but the sequencer), `latency` is
    // that chain's latency in frames: a change of it marks the clock jumped
    // while running, and a clock that did not jump is moved ahead by the
    // latency's beats. Call once per machine and block.
    MachineClock clock(std::size_t m, const MachineClock& transport, float bend_cell,
                       std::size_t frames, std::uint64_t latency) noexcept;

    double offset(std::size_t m) const noexcept { return offsets_[m]; }

  private:
    std::array<double, CLOCKED_MACHINES> offsets_{};
    std::array<std::uint64_t, CLOCKED_MACHINES> latency_{};
};

}  // namespace ks_engine::machines
