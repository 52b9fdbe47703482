#pragma once
// The interface of the engine sources (DJ mixer, live inputs, machines
// rack) and the block they render into: the 22-channel source bus and the
// layout of the 14-channel output.

#include "plugins/processor.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace ks_engine {

// Largest block the render graph renders at once.
inline constexpr std::size_t MAX_BLOCK_FRAMES = 2048;

// Source bus: planar channels, channel k at k x frames.
inline constexpr std::size_t BUS_CHANNELS = 22;
inline constexpr std::size_t BUS_MASTER = 0;   // 0-1: master bus of the sources
inline constexpr std::size_t BUS_CUE = 2;      // 2-3: what the DJ mixer sends to the headphones
inline constexpr std::size_t BUS_ON_AIR = 4;   // 4-5: added to the on-air mix only
inline constexpr std::size_t BUS_DECKS = 6;    // 6-13: direct outputs of decks 1 to 4
inline constexpr std::size_t BUS_GUESTS = 14;  // 14-21: inputs of radio guests 1 to 4
inline constexpr std::size_t BUS_DECK_COUNT = 4;
inline constexpr std::size_t BUS_GUEST_COUNT = 4;

// First bus channel of deck d (0-based) and of guest g (0-based).
constexpr std::size_t bus_deck(std::size_t d) {
    return BUS_DECKS + 2 * d;
}
constexpr std::size_t bus_guest(std::size_t g) {
    return BUS_GUESTS + 2 * g;
}

// Output: seven stereo pairs, planar.
inline constexpr std::size_t OUTPUT_PAIRS = 7;
inline constexpr std::size_t OUTPUT_CHANNELS = 2 * OUTPUT_PAIRS;
inline constexpr std::size_t PAIR_MASTER = 0;
inline constexpr std::size_t PAIR_MONITOR = 1;
inline constexpr std::size_t PAIR_PLAYER = 2;
inline constexpr std::size_t PAIR_DECKS = 3;  // 3-6: decks 1 to 4

// What a source's render receives. The source adds its audio into `bus`.
struct SourceBlock {
    std::span<float> bus;  // BUS_CHANNELS x frames samples, planar; zeroed before the first source
    std::size_t frames = 0;     // at most MAX_BLOCK_FRAMES
    double sample_rate = 0.0;   // output rate
    double tempo = 0.0;         // player tempo x current speed; 0 without a tempo grid
    double beat = 0.0;          // player's beat position
    std::int64_t position = 0;  // player's heard position in output frames
    std::uint64_t frame_counter = 0;
    std::uint8_t beats_per_bar = 4;
    std::uint8_t note_value = 4;
    bool playing = false;
    // Set by a source whose render added nothing to the bus (it left it as
    // it was); cleared by the renderer before each source.
    bool added_nothing = false;

    // Channel k of the bus for this block.
    std::span<float> channel(std::size_t k) const { return bus.subspan(k * frames, frames); }

    // The block's transport: every field but the bus and the frame count.
    ks_plugins::Transport transport() const {
        return ks_plugins::Transport{sample_rate,   tempo,         beat,       position,
                                     frame_counter, beats_per_bar, note_value, playing};
    }
};

// An engine source in one of the hand-over slots of the shared state.
// Render runs on the audio thread and must not block, allocate, free, log
// or throw; prepare and setting run elsewhere, before the source is handed
// over or while no output runs.
class EngineSource {
  public:
    virtual ~EngineSource() = default;

    // Makes the source ready for an output rate.
    virtual void prepare(std::uint32_t sample_rate) = 0;

    // A value the output hands over after prepare; the default ignores it.
    virtual void setting(std::uint32_t /*value*/) {}

    // Adds this block's audio into the source bus.
    virtual void render(SourceBlock& block) noexcept = 0;

  protected:
    EngineSource() = default;
    EngineSource(const EngineSource&) = default;
    EngineSource& operator=(const EngineSource&) = default;
};

}  // namespace ks_engine
