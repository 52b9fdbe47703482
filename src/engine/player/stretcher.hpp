#pragma once
// The key-lock time-stretcher: plays the player's stereo input faster or
// slower at its own pitch. The player reads its track at its own pitch (no
// speed) and the stretcher takes `speed` input frames for every output
// frame, pulling input as it needs it.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ks_engine::keylock {

// Where the stretcher pulls its input from.
class StretchSource {
  public:
    // Writes `count` frames (count <= 2048) into the two planes. Audio
    // thread.
    virtual void pull(float* left, float* right, std::size_t count) noexcept = 0;

  protected:
    ~StretchSource() = default;
};

class TimeStretcher {
  public:
    virtual ~TimeStretcher() = default;

    // Latency on the input side and on the output side, in input frames at
    // speed 1; their sum is how far the newest input frame is ahead of the
    // one heard right after a seek.
    virtual std::uint64_t input_latency() const noexcept = 0;
    virtual std::uint64_t output_latency() const noexcept = 0;

    // Forgets all history: the stretcher is fresh again. Never on the audio
    // thread (the library's reset clears large buffers): the renderer swaps
    // in a fresh stretcher there instead and hands the used one back to be
    // reset elsewhere.
    virtual void reset() noexcept = 0;

    // True from construction or reset until the first seek.
    virtual bool fresh() const noexcept = 0;

    // A new, fresh stretcher like this one: same rate, same latencies, made
    // without measuring them again. Never on the audio thread; nothing when
    // the library fails.
    virtual std::unique_ptr<TimeStretcher> another() const = 0;

    // Input frames per output frame (1.2 = 20 % faster, same pitch). Audio
    // thread.
    virtual void set_speed(double speed) noexcept = 0;

    // Loads `count` interleaved stereo frames of history (at least the total
    // latency) into a fresh stretcher so that output starts right away, at
    // `speed`: the next output frame plays input frame count - total
    // latency. Audio thread.
    void seek(const float* frames, std::size_t count, double speed) noexcept {
        begin_seek(count, speed);
        load_history(frames, count);
    }

    // The same in parts, so that the work can be spread over several
    // blocks: begin_seek, on a fresh stretcher, expects `count` frames,
    // which then come through load_history in pieces of any size.
    virtual void begin_seek(std::size_t count, double speed) noexcept = 0;
    virtual void load_history(const float* frames, std::size_t count) noexcept = 0;

    // Produces `count` interleaved stereo frames (count <= 2048), pulling
    // from `source` as much input as that takes. Audio thread.
    virtual void process(StretchSource& source, float* out, std::size_t count) noexcept = 0;

    // The input frame the next output frame plays, counted from the first
    // history frame of the last seek (fractional while the speed is not 1).
    virtual double heard_input() const noexcept = 0;

    // Output frames given as silence because the library had none ready.
    virtual std::uint64_t dropouts() const noexcept { return 0; }

  protected:
    TimeStretcher() = default;
};

// The program's stretcher for stereo at `sample_rate`, made with every
// buffer it needs. Never on the audio thread.
std::unique_ptr<TimeStretcher> make_stretcher(std::uint32_t sample_rate);

}  // namespace ks_engine::keylock
