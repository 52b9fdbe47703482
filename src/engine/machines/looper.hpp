#pragma once
// The looper: 32 clip slots in four pages of eight columns; one clip per
// column plays at a time, launched and stopped on a beat grid, every change
// faded over 4 ms, the column gains smoothed over 5 ms. Audio thread only;
// clips are shared objects whose last reference lies elsewhere.

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/machines/commands.hpp"
#include "engine/machines/shared.hpp"

namespace ks_engine::machines::looper {

inline constexpr std::size_t COLUMNS = 8;
inline constexpr std::size_t SLOTS = 32;

struct Clip {
    SharedSample audio;
    double beats = 4.0;
    double offset = 0.0;
    float gain = 1.0f;
    bool reverse = false;
    bool one_shot = false;
};

enum class Pending : std::uint8_t { Launch = 0, Stop = 1, None = 2 };

struct Column {
    bool playing = false;
    std::size_t page = 0;
    double start = 0.0;
    bool prev_playing = false;  // the clip fading out
    std::size_t prev_page = 0;
    double prev_start = 0.0;
    Pending pending = Pending::None;
    std::size_t pending_page = 0;
    float gain = 0.0f;
    float coefficient = 0.0041580f;  // 5 ms at 48 kHz
    float fade_out = 0.0f;
    float fade_in = 1.0f;
    float phase = 0.0f;
};

class Looper {
  public:
    Looper() = default;

    // Not on the audio thread: a new output rate.
    void prepare(double rate) noexcept;

    // The slot's clip and values (slot below 32; values already clamped);
    // gives back the clip replaced. Without a clip only the values change.
    SharedSample set_clip(std::size_t slot, SharedSample audio, double beats, double offset,
                          float gain, bool reverse, bool one_shot) noexcept;
    void set_params(std::size_t slot, double beats, double offset, float gain, bool reverse,
                    bool one_shot) noexcept;
    // A launch of slot `slot` (page x 8 + column) at the column's next grid
    // beat; its page is written to the column's pending marker.
    void launch(std::size_t slot, MachinesShared& shared) noexcept;
    // A stop of a column that plays or has a launch pending.
    void stop(std::size_t column, MachinesShared& shared) noexcept;

    // Adds `frames` frames into `left` and `right`.
    void render(double block_beat, double beats_per_frame, bool running, MachinesShared& shared,
                float* left, float* right, std::size_t frames) noexcept;

    // No column plays, fades out or waits for a launch or a stop.
    bool idle() const noexcept {
        for (const Column& c : columns_)
            if (c.playing || c.prev_playing || c.pending != Pending::None) return false;
        return true;
    }

    const Column& column(std::size_t c) const noexcept { return columns_[c]; }
    const Clip& clip(std::size_t slot) const noexcept { return clips_[slot]; }

  private:
    void take(std::size_t c, double b, MachinesShared& shared) noexcept;
    void stop_now(std::size_t c, double b, MachinesShared& shared) noexcept;
    // (1 - coefficient)^frames: how much of an idle column's gain is left of
    // its way to the target after a block. Kept for the last coefficient and
    // block length, which every idle column of every block asks for.
    double idle_keep(float coefficient, std::size_t frames) noexcept;

    std::array<Clip, SLOTS> clips_{};
    std::array<Column, COLUMNS> columns_{};
    double beat_ = 0.0;
    double rate_ = 48000.0;
    double keep_ = 1.0;
    float keep_coefficient_ = 0.0f;
    std::size_t keep_frames_ = 0;
};

}  // namespace ks_engine::machines::looper
