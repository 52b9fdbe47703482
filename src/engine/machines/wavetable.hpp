#pragma once
// Band-limited wavetables: every frame (one cycle) stored at ten levels of
// falling bandwidth, so that a voice can read the richest level whose
// harmonics stay under the Nyquist frequency at its pitch. Nine built-in
// tables of 16 frames are made once per process into a shared bank; a
// user table is made from imported audio on a loader thread. Reading
// allocates nothing and never leaves the stored data.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/machines/sound/modulation.hpp"

namespace ks_engine::machines::wavetable {

inline constexpr std::size_t LEVELS = 10;
inline constexpr std::size_t CYCLE = 2048;  // the length a frame's source is taken at
inline constexpr std::size_t BANK_FRAMES = 16;
inline constexpr std::size_t MAX_USER_FRAMES = 256;
inline constexpr std::size_t USER_TABLE = 9;  // the "USER" choice of "A WT" and "B WT"

// Level ℓ keeps harmonics 1 ... max(1, 512 >> ℓ) in a run of max(64, 4 H).
constexpr std::size_t highest_harmonic(std::size_t level) noexcept {
    return level >= 9 ? 1 : std::size_t{512} >> level;
}
constexpr std::size_t run_length(std::size_t level) noexcept {
    const std::size_t four_h = 4 * highest_harmonic(level);
    return four_h > 64 ? four_h : 64;
}

// The built-in tables, in the order of the "A WT" choices.
enum class Table : std::uint8_t { Basic, Pwm, Sync, Fm, Fold, Vox, Spect, Digi, Growl };
inline constexpr std::size_t BANK_TABLES = 9;

class Wavetable {
  public:
    struct Run {
        std::uint32_t offset = 0;  // of the run's first sample in samples()
        std::uint32_t length = 0;  // without the stored copy of its first sample
    };

    std::size_t frames() const noexcept { return frames_; }
    std::span<const float> samples() const noexcept { return samples_; }
    // The run of a frame at a level; run[length] is the copy of run[0].
    std::span<const float> run(std::size_t frame, std::size_t level) const noexcept {
        const Run& r = runs_[frame * LEVELS + level];
        return {samples_.data() + r.offset, r.length + std::size_t{1}};
    }

    // The table at frame position 0..1 (frames interpolated), level 0..9,
    // phase 0..1.
    float sample(float position, std::size_t level, float phase) const noexcept;

    // A table from mono audio cut into cycles of `cycle` samples (16 ...
    // 65536): one frame of everything when the audio is no longer than a
    // cycle, else the whole cycles, at most 256 spread evenly. Fewer than 8
    // samples give none. Frames keep their levels relative to each other.
    static std::optional<Wavetable> from_audio(std::span<const float> mono, std::size_t cycle);

    Wavetable() = default;

  private:
    friend struct Builder;
    friend std::vector<Wavetable> make_bank();
    std::vector<float> samples_;
    std::vector<Run> runs_;
    std::size_t frames_ = 0;
};

// The nine built-in tables, made on the first call (a second caller waits
// for that) and shared read-only for the life of the process.
std::span<const Wavetable> bank();
// The nine built-in tables made anew (what bank() makes once).
std::vector<Wavetable> make_bank();

// from_audio as a shared object, the form the machines' command hands to
// the audio side; none when from_audio gives none.
std::shared_ptr<const Wavetable> build_wavetable(std::span<const float> mono, std::size_t cycle);

// The phase a voice reads at, bent by the warp mode (0 OFF, 1 SYNC, 2 BEND+,
// 3 BEND-, 4 PWM, 5 FM) with its amount 0..1; `fm` is the other
// oscillator's output for FM.
float warp_phase(float phase, std::uint8_t mode, float amount, float fm) noexcept;

// Screen point i (0..56) of the oscillator preview: the table at `position`,
// level 3, at phase i/56 (warped when `warp` is set).
sound::modulation::Point preview_point(std::size_t i, bool warp, std::uint8_t mode, float amount,
                                       float position, const Wavetable& table, float left,
                                       float centre, float width, float height) noexcept;

// The frame size a WAV file declares: the digits after "<!>" in its first
// "clm " chunk, when 16 or more. Sizes are read in 64 bits and checked
// against the bytes there are; a number too long for 32 bits counts as
// 4294967295 (a caller clamps it to its own largest cycle).
std::optional<std::uint32_t> wav_frame_size(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace ks_engine::machines::wavetable
