#pragma once
// The key-lock time-stretcher: transposes the player's stereo output while
// keeping its tempo, n frames in for n frames out, with a fixed latency
// reported by the underlying library.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ks_engine::keylock {

class TimeStretcher {
  public:
    virtual ~TimeStretcher() = default;

    // Latency on the input side and on the output side, in frames; their sum
    // is the delay from a frame going in to the same moment coming out.
    virtual std::uint64_t input_latency() const noexcept = 0;
    virtual std::uint64_t output_latency() const noexcept = 0;

    // Forgets all history. Audio thread.
    virtual void reset() noexcept = 0;

    // Pitch factor (2 = an octave up). Tonality limit 0: the whole spectrum
    // moves. Audio thread.
    virtual void set_transpose(double factor) noexcept = 0;

    // Loads `count` interleaved stereo frames of history (at least the total
    // latency) so that output starts right away, at `playback_rate`. Audio
    // thread; at most 2048 frames are handed on per internal step.
    virtual void seek(const float* frames, std::size_t count, double playback_rate) noexcept = 0;

    // Output frames given as silence because the library had none ready.
    virtual std::uint64_t dropouts() const noexcept { return 0; }

    // Processes `count` interleaved stereo frames into `count` output frames
    // (count <= 2048). Audio thread.
    virtual void process(const float* in, float* out, std::size_t count) noexcept = 0;

  protected:
    TimeStretcher() = default;
};

// The program's stretcher for stereo at `sample_rate`, made with every
// buffer it needs. Never on the audio thread.
std::unique_ptr<TimeStretcher> make_stretcher(std::uint32_t sample_rate);

}  // namespace ks_engine::keylock
