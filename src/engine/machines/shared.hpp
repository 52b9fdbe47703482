#pragma once
// The machines' shared control block: 1990 32-bit cells that the UI thread
// writes (settings, knob values, switches) and the rack writes back (tempo,
// position, steps, hit counters, display values). Each cell is read and
// written alone with a relaxed atomic; there is no ordering between cells.
// Hit counters are raised with an atomic add and follow-on reports are taken
// with an atomic exchange, so that none is lost between two UI frames.

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace ks_engine::machines {

inline constexpr std::size_t SHARED_CELLS = 1990;

// Places in the block.
namespace cell {

// Looper, cells 0 to 51: one cell per column in each group of eight.
inline constexpr std::size_t LOOPER = 0;
inline constexpr std::size_t LOOP_LEVEL = 0;     // column level (0.8)
inline constexpr std::size_t LOOP_MUTE = 8;      // column mute
inline constexpr std::size_t LOOP_PAGE = 16;     // i32: playing page, -1 stopped (rack)
inline constexpr std::size_t LOOP_PENDING = 24;  // i32: page of a launch, -2 stop, -1 none
inline constexpr std::size_t LOOP_PHASE = 32;    // clip phase 0..1 (rack)
inline constexpr std::size_t LOOP_SOLO = 40;     // column solo
inline constexpr std::size_t LOOPER_LEVEL = 48;  // (0.8)
inline constexpr std::size_t LOOP_QUANTUM = 49;  // launch grid in beats (4)
inline constexpr std::size_t LOOP_LEGATO = 50;
inline constexpr std::size_t LOOP_BEND = 51;

// Rack, cells 52 to 65.
inline constexpr std::size_t RACK = 52;
inline constexpr std::size_t IN_RACK = 52;  // + machine: drums, looper, bass, synth (1)
inline constexpr std::size_t INTERNAL = 56;
inline constexpr std::size_t EXTERNAL = 57;
inline constexpr std::size_t CLOCK_BEND = 58;
inline constexpr std::size_t TEMPO = 59;  // BPM (120)
inline constexpr std::size_t RUN = 60;
inline constexpr std::size_t TEMPO_USED = 61;  // (rack)
inline constexpr std::size_t POSITION = 62;    // beats (rack)
inline constexpr std::size_t RUNNING = 63;     // 1 or 0 (rack)
inline constexpr std::size_t TIME_SIG = 64;    // numerator x 100 + denominator (404)
inline constexpr std::size_t TIME_SIG_USED = 65;

// Drum machine, cells 66 to 144: channel c at DRUMS + 7c.
inline constexpr std::size_t DRUMS = 66;
inline constexpr std::size_t DRUM_CHANNEL_CELLS = 7;
inline constexpr std::size_t CH_LEVEL = 0, CH_PAN = 1, CH_PITCH = 2, CH_DECAY = 3, CH_MUTE = 4,
                             CH_SOLO = 5, CH_HITS = 6;  // u32
inline constexpr std::size_t DRUM_INPUT = 136;
inline constexpr std::size_t DRUM_INPUT_CHANNEL = 137;
inline constexpr std::size_t DRUM_ON = 138;
inline constexpr std::size_t DRUM_LEVEL = 139;
inline constexpr std::size_t DRUM_PATTERN = 140;
inline constexpr std::size_t DRUM_STEP = 141;     // i32, -1 none (rack)
inline constexpr std::size_t DRUM_PLAYING = 142;  // i32 (rack)
inline constexpr std::size_t DRUM_FOLLOW = 143;   // u32: follow-on pattern + 1 (rack)
inline constexpr std::size_t DRUM_BEND = 144;

// Note machines: bass, synth and sequencer blocks of 615 cells.
inline constexpr std::size_t BASS = 145;
inline constexpr std::size_t SYNTH = 760;
inline constexpr std::size_t SEQ = 1375;
inline constexpr std::size_t NOTE_BLOCK = 615;
// Within a note block.
inline constexpr std::size_t SOUND = 0;           // 576 sound values
inline constexpr std::size_t ROUTE_LEVELS = 576;  // 16 (machine)
inline constexpr std::size_t LFO_PHASES = 592;    // 4 (machine)
inline constexpr std::size_t LFO_OUTPUTS = 596;   // 4 (machine)
inline constexpr std::size_t INPUT = 600;
inline constexpr std::size_t INPUT_CHANNEL = 601;
inline constexpr std::size_t ON = 602;
inline constexpr std::size_t LEVEL = 603;  // (0.7)
inline constexpr std::size_t PATTERN = 604;
inline constexpr std::size_t BEND = 605;
inline constexpr std::size_t STEP = 606;     // i32, -1 none (machine)
inline constexpr std::size_t PLAYING = 607;  // i32 (machine)
inline constexpr std::size_t FOLLOW = 608;   // u32 (machine)
inline constexpr std::size_t HITS = 609;     // u32 (machine)
inline constexpr std::size_t MOD_WHEEL = 610;   // the machine's own wheel, 0..1
inline constexpr std::size_t PITCH_BEND = 611;  // the machine's own bend, -1..1
inline constexpr std::size_t ENV_STAGES = 612;  // 3: stage + progress (machine)

constexpr std::size_t note_block(std::size_t machine) noexcept {
    return machine == 0 ? BASS : machine == 1 ? SYNTH : SEQ;
}

}  // namespace cell

static_assert(cell::SEQ + cell::NOTE_BLOCK == SHARED_CELLS);
static_assert(cell::BASS + cell::NOTE_BLOCK == cell::SYNTH);
static_assert(cell::DRUMS + 10 * cell::DRUM_CHANNEL_CELLS == cell::DRUM_INPUT);

class MachinesShared {
  public:
    // Every cell at its first value.
    MachinesShared() noexcept;
    MachinesShared(const MachinesShared&) = delete;
    MachinesShared& operator=(const MachinesShared&) = delete;

    float f32(std::size_t i) const noexcept {
        return std::bit_cast<float>(cells_[i].load(std::memory_order_relaxed));
    }
    void set_f32(std::size_t i, float v) noexcept {
        cells_[i].store(std::bit_cast<std::uint32_t>(v), std::memory_order_relaxed);
    }
    std::int32_t i32(std::size_t i) const noexcept {
        return static_cast<std::int32_t>(cells_[i].load(std::memory_order_relaxed));
    }
    void set_i32(std::size_t i, std::int32_t v) noexcept {
        cells_[i].store(static_cast<std::uint32_t>(v), std::memory_order_relaxed);
    }
    std::uint32_t u32(std::size_t i) const noexcept {
        return cells_[i].load(std::memory_order_relaxed);
    }
    void set_u32(std::size_t i, std::uint32_t v) noexcept {
        cells_[i].store(v, std::memory_order_relaxed);
    }
    void add_u32(std::size_t i, std::uint32_t n) noexcept {
        cells_[i].fetch_add(n, std::memory_order_relaxed);
    }
    std::uint32_t exchange_u32(std::size_t i, std::uint32_t v) noexcept {
        return cells_[i].exchange(v, std::memory_order_relaxed);
    }

  private:
    std::array<std::atomic<std::uint32_t>, SHARED_CELLS> cells_;
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<std::uint32_t>) == 4);

// A switch cell: on at 0.5 and above.
inline bool on(float v) noexcept {
    return v >= 0.5f;
}

// A MIDI input setting read from its cells: source 0 none, 254 any port,
// 255 the sequencer, else that port; channel 0 any, 1-16 that channel.
struct InputFilter {
    std::uint8_t source = 0;
    std::uint8_t channel = 0;

    bool operator==(const InputFilter&) const = default;
    // Whether an event from `event_source` on `event_channel` (0-15) passes.
    bool passes(std::uint8_t event_source, std::uint8_t event_channel) const noexcept {
        if (source == 0) return false;
        const bool source_ok =
            source == 254 ? event_source != 255 : event_source == source;
        return source_ok && (channel == 0 || event_channel + 1 == channel);
    }
};
// Rounded and clamped (source 0..255, channel 0..16; not finite counts as 0).
InputFilter input_filter(float source, float channel) noexcept;

// A bend cell: clamped to 0.5..1.5, 1 when not finite.
float bend_factor(float v) noexcept;

}  // namespace ks_engine::machines
