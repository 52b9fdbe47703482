#pragma once
// The voice device ("kestrune:voice"): a live looper for a microphone or any
// other input, with a voice effect on the input, the loop or both. It
// records a take, loops it, overdubs with feedback, undoes the last overdub
// pass exactly (each loop sample the pass changed is saved once and put
// back), plays reversed or at half speed, and can follow the tempo. Four
// buttons act on their change of state, so a MIDI pad or a panel button
// can toggle them.
//
// Status words: 0 the looper state, 1 the play position as a fraction of
// the loop, 2 the loop length in beats (0 for a free loop), 3 the input
// level, 4 the beats per bar used.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "devices/device.hpp"
#include "devices/voice_fx.hpp"

namespace ks_devices::voice {

enum Param : std::size_t {
    REC_PLAY = 0,
    STOP,
    UNDO,
    CLEAR,
    SYNC,
    LENGTH,
    LOOP_LEVEL,
    FEEDBACK,
    REVERSE,
    HALF_SPEED,
    INPUT,
    VOICE,
    PITCH_ST,
    AMOUNT,
    EFFECT_ON,
    PARAM_COUNT
};

// The codes the panel sees in status word 0.
enum class LooperState : uint32_t {
    Empty = 0,
    Armed = 1,
    Recording = 2,
    Playing = 3,
    Overdubbing = 4,
    Stopped = 5
};

// How many loop positions one block of a running undo puts back at most.
inline constexpr std::size_t RESTORE_PER_BLOCK = 32768;
// How many undone passes a restore keeps apart at once for a loop of
// `capacity` samples: a pass left in the loop between two undos (overdubbed
// over again while the first undo was still putting samples back)
// separates them. The walk goes round the loop and each undone pass is done
// once it has gone round once since its undo; a block takes at most one
// undo, so no more passes than this are ever apart at once.
constexpr std::size_t restore_ranges(std::size_t capacity) {
    return (capacity + RESTORE_PER_BLOCK - 1) / RESTORE_PER_BLOCK + 2;
}

class VoiceDevice final : public Device {
  public:
    VoiceDevice(SharedParams params, float sample_rate);

    void process(std::span<float> left, std::span<float> right,
                 const ks_plugins::Transport& transport) noexcept override;

    LooperState state() const noexcept { return state_; }
    std::size_t capacity() const noexcept { return capacity_; }
    std::size_t loop_length() const noexcept { return loop_length_; }
    double loop_beats() const noexcept { return loop_beats_; }
    double loop_start_beat() const noexcept { return loop_start_beat_; }
    // The loop's samples of a channel (0 left, 1 right), loop_length() of them.
    const float* loop(std::size_t channel) const noexcept { return loop_[channel & 1].get(); }
    bool restoring() const noexcept { return restore_active_; }
    // Loop positions the last block's restore walked.
    std::size_t restore_walked() const noexcept { return walked_; }

  private:
    struct Frame;
    void press_rec_play(double now, bool synced, double unit, double take) noexcept;
    void press_stop(double now, bool synced, double unit, double take) noexcept;
    void press_undo() noexcept;
    void set_end(double now, bool synced, double unit, double take) noexcept;
    void new_record() noexcept;
    void run_restore(std::size_t budget) noexcept;
    void restore_at(std::size_t k) noexcept;
    bool pending_restore(std::size_t k) const noexcept;

    VoiceFx fx_input_;
    VoiceFx fx_loop_;
    LooperState state_ = LooperState::Empty;
    double armed_start_ = 0.0;
    bool has_end_ = false;
    double end_ = 0.0;
    bool stop_after_ = false;
    double loop_start_beat_ = 0.0;

    std::size_t capacity_;
    std::array<std::unique_ptr<float[]>, 2> loop_;
    std::size_t loop_length_ = 0;
    // The undo record: undo_[c][k] holds loop sample k as it was before the
    // present overdub pass first changed it; saved_[k] names the pass
    // (generation) that saved it, 0 for none.
    std::array<std::unique_ptr<float[]>, 2> undo_;
    std::unique_ptr<uint32_t[]> saved_;
    uint32_t generation_ = 1;
    std::size_t saved_count_ = 0;
    // The restore job puts back the samples saved by the undone passes of
    // its ranges (each low ... high, oldest first, kept in a ring made with
    // the device), walking round the loop from restore_next_; a range is
    // done once the walk has gone `left` more positions.
    struct Passes {
        uint32_t low = 0;
        uint32_t high = 0;
        std::size_t left = 0;
    };
    Passes& range(std::size_t i) noexcept { return ranges_[(first_range_ + i) % range_room_]; }
    const Passes& range(std::size_t i) const noexcept {
        return ranges_[(first_range_ + i) % range_room_];
    }
    bool restore_active_ = false;
    std::unique_ptr<Passes[]> ranges_;
    std::size_t range_room_ = 0;
    std::size_t first_range_ = 0;
    std::size_t range_count_ = 0;
    std::size_t restore_next_ = 0;
    std::size_t walked_ = 0;
    // A pass with saved samples was dropped while the job ran: its
    // generation lies between the job's and the present one.
    bool dropped_during_restore_ = false;

    double loop_beats_ = 0.0;
    std::size_t counter_ = 0;
    float rate_;
    float ramp_ = 0.0f;
    float follower_ = 0.0f;
    float follower_attack_, follower_release_;
    std::array<bool, 4> buttons_{};
};

}  // namespace ks_devices::voice
