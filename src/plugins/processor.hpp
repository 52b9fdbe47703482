#pragma once
// What an effect chain runs in each of its slots: a hosted plugin or one of
// the program's own devices, driven block by block on the audio thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace ks_plugins {

// One note for a processor, placed inside the block it comes with.
struct NoteEvent {
    uint32_t frame = 0;    // offset of the event inside the block
    uint8_t channel = 0;   // 0 ... 15
    uint8_t note = 0;      // 0 ... 127
    uint8_t velocity = 0;  // 0 means note off
};

// The timing of one block as the render graph sees it. Every processor of
// a chain receives the same record, unchanged.
struct Transport {
    double sample_rate = 48000.0;
    double tempo = 0.0;          // beats per minute times the player's speed, 0 without a grid
    double beat = 0.0;           // the player's beat position, 0 without a grid
    int64_t position = 0;        // the player's heard position in output frames
    uint64_t frame_counter = 0;  // frames rendered before this block
    uint8_t beats_per_bar = 4;
    uint8_t note_value = 4;
    bool playing = false;
};

// The most frames one process call handles.
inline constexpr std::size_t MAX_BLOCK_FRAMES = 2048;

// A processor is made and dropped on the UI side and runs on the audio
// thread between those two moments; every call below is made from the
// audio thread and must not block, allocate, free, log or throw.
class Processor {
  public:
    virtual ~Processor() = default;

    // Processes min(left.size(), right.size()) frames in place, at most
    // MAX_BLOCK_FRAMES.
    virtual void process(std::span<float> left, std::span<float> right,
                         const Transport& transport) noexcept = 0;

    // Keeps as many of the events as the processor has room for, for the
    // next process call. Processors without notes ignore them.
    virtual void queue_midi(std::span<const NoteEvent> events) noexcept = 0;

    // The delay the processor adds, in frames.
    virtual uint32_t latency() const noexcept = 0;

    // The events the last process call produced, or nothing when this
    // processor never produces events. The span stays valid until the next
    // process call.
    virtual std::optional<std::span<const NoteEvent>> out_events() const noexcept = 0;

    // Memory made off the audio thread that travels with the processor to
    // where it runs (an effect chain's delay lines): taken there by whoever
    // needs it, else freed with the processor. Not copied with it.
    void carry(std::unique_ptr<float[]> block) noexcept { carried_ = std::move(block); }
    std::unique_ptr<float[]> take_carried() noexcept { return std::move(carried_); }
    bool carries() const noexcept { return carried_ != nullptr; }

  protected:
    Processor() = default;
    Processor(const Processor&) noexcept {}
    Processor& operator=(const Processor&) noexcept { return *this; }

  private:
    std::unique_ptr<float[]> carried_;
};

}  // namespace ks_plugins
