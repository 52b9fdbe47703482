#pragma once
// One DJ deck as the audio thread sees it: the stream it plays (or a track's
// stems), staged loads, seeks that wait for their data, loops, the
// varispeed path with two crossfading read heads, key lock through a
// time-stretcher, scratching on the platter, braking and flux, and the
// status it writes back after every block.
//
// Everything but the constructor and set_sample_rate runs on the audio
// thread and neither allocates nor frees nor waits.

#include "dj/dj_shared.hpp"
#include "engine/player/platter.hpp"
#include "engine/player/stream_read.hpp"
#include "engine/player/stretcher.hpp"
#include "engine/rt/pool.hpp"
#include "engine/rt/ring.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace ks_dj::deck {

using ks_engine::interp::StereoFrame;
using Stretcher = ks_engine::keylock::TimeStretcher;

// Largest sub-block a deck renders at once.
inline constexpr std::size_t BLOCK = 256;

// Makes a time-stretcher for an output rate; never on the audio thread.
using StretcherFactory = std::function<std::unique_ptr<Stretcher>(std::uint32_t rate)>;

// A stretcher on its way between the deck and the thread that resets used
// ones (`discard`: made for another rate, to be dropped there).
struct StretcherBox {
    std::unique_ptr<Stretcher> stretcher;
    std::uint32_t rate = 0;
    bool discard = false;
};

// The far end of a deck's stretcher rings: takes the stretchers the deck
// used, resets them and hands them back fresh. Any thread but the audio
// thread; the DJ engine front refreshes once a frame.
class StretcherKeeper {
  public:
    static constexpr std::uint64_t PLACES = 8;

    // Resets and returns what came back; returns how many.
    std::size_t refresh();

  private:
    friend struct StretcherRings;
    ks_engine::RingProducer<StretcherBox> fresh_;
    ks_engine::RingConsumer<StretcherBox> used_;
};

// The deck's ends of its stretcher rings, and the keeper's.
struct StretcherRings {
    ks_engine::RingConsumer<StretcherBox> fresh;
    ks_engine::RingProducer<StretcherBox> used;

    static std::pair<StretcherRings, StretcherKeeper> create();
};

// The stream a Load carries and the deck plays.
struct TrackStream {
    std::shared_ptr<const RateTables> tables;
    std::shared_ptr<const ks_engine::interp::SincBank> scratch_bank;
    std::uint8_t pool = 0;
    std::uint64_t load_id = 0;
    std::uint32_t generation = 0;
    std::uint32_t source_rate = 0;
    float gain = 1.0f;
    std::array<std::uint32_t, 5> stem_generations{};
    std::uint8_t stems = 0;

    ks_engine::render::TrackSource source() const;
};

// What a block tells the strip's beat effects, the units and the clock.
struct BlockReport {
    double beat = 0.0;             // beat position at the playhead when the block starts
    double beats_per_frame = 0.0;  // 0 unless moving
    double tempo = 0.0;            // BPM x speed
    bool has_beats = false;
    bool moving = false;
};

// A linear ramp toward a target by a fixed step a frame.
struct Ramp {
    float current = 0.0f;
    float target = 0.0f;
    float step = 1.0f;

    void set(float value) { current = target = value; }
    float next() {
        if (current < target)
            current = current + step >= target ? target : current + step;
        else if (current > target)
            current = current - step <= target ? target : current - step;
        return current;
    }
};

enum class HeadState : std::uint8_t { Steady, FadingIn, FadingOut };

// A read head of the varispeed path.
struct ReadHead {
    HeadState state = HeadState::Steady;
    std::uint32_t counter = 0;
    double position = 0.0;
    bool active = false;
    bool waiting = false;
    std::uint8_t window = 0;  // the frame window it reads through

    void place(double at) {
        state = HeadState::Steady;
        counter = 0;
        position = at;
        active = true;
        waiting = false;
    }
};

// Source frames around a read position, already mixed from the stems: frame
// f at index f mod 1024 and again at f mod 1024 + 1024, so that any run of
// up to 1024 cached frames reads as one contiguous window.
struct ScratchCache {
    static constexpr std::int64_t SPAN = 1024;
    std::array<float, 2 * SPAN> left{};
    std::array<float, 2 * SPAN> right{};
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::array<float, STEM_GAINS> gains{};
    bool stale = true;
};

// The scratch kernel for a speed relative to the track's own tempo: the
// first whose threshold (1.08 x 2^(j/2)) is at or above it, blended toward
// the next by `weight` within the top 6 % below its threshold.
struct KernelChoice {
    std::size_t kernel = 0;
    double weight = 0.0;  // 0: kernel alone
};
KernelChoice scratch_kernel(double speed);

using ks_engine::render::FrameWindow;

// What the master clock reads of a deck and tells it.
struct DeckTempo {
    std::optional<GridValue> grid;  // a tempo map also sets one (period 60 / its tempo)
    SharedTempoMap map;
};

class Deck {
  public:
    // `stretchers`: the deck's ends of its stretcher rings; `factory` makes
    // the stretcher of each output rate (Rubber Band unless a test gives
    // another).
    Deck(std::size_t index, std::shared_ptr<DjShared> shared, ks_engine::pool::PoolSet pools,
         StretcherRings stretchers, StretcherFactory factory = nullptr);

    // Prepares for an output rate; allocates (never while rendering).
    void set_sample_rate(std::uint32_t rate);

    // One deck command, in ring order. Audio thread.
    void apply(DjCommand::Action& action) noexcept;

    // One sub-block of at most 256 frames into `left` and `right`.
    BlockReport render(std::span<float> left, std::span<float> right, std::uint64_t start_time_ns,
                       std::uint64_t start_frame, double ns_per_frame) noexcept;

    // Writes the status without rendering (while the mixer renders nothing).
    void publish() noexcept;

    // The report of the playhead as it is now.
    BlockReport beat_report() const noexcept;

    // --- What the clock and the mixer source read and set ---
    bool loaded() const noexcept { return stream_.has_value(); }
    bool staged() const noexcept { return staged_.has_value(); }
    bool playing() const noexcept { return playing_; }
    bool scratching() const noexcept { return platter_active_; }
    bool flux_running() const noexcept { return flux_running_; }
    bool has_tempo() const noexcept { return tempo_.grid.has_value(); }
    // Changes with every grid or tempo map the deck is given.
    std::uint64_t tempo_serial() const noexcept { return tempo_serial_; }
    bool phase_valid() const noexcept { return phase_valid_; }
    const DeckTempo& tempo() const noexcept { return tempo_; }
    double position() const noexcept { return position_; }
    double speed() const noexcept { return speed_; }
    std::uint32_t source_rate() const noexcept { return stream_ ? stream_->source_rate : 0; }
    std::uint64_t load_id() const noexcept { return stream_ ? stream_->load_id : 0; }
    // Silent: the volume is at 0 and not rising.
    bool silent() const noexcept { return volume_.current <= 0.0f && volume_.target <= 0.0f; }
    // The volume, the fade and the track's gain stand still: a block's
    // frames all take the same gain.
    bool levels_settled() const noexcept {
        return volume_.current == volume_.target && fade_.current == fade_.target &&
               gain_ + (gain_target_ - gain_) * gain_coef_ == gain_;
    }
    // Beat position at a source frame (tempo map, else grid); none without.
    std::optional<double> beat_at_frame(double frame) const noexcept;
    // Length of the beat there in source frames; none without a tempo.
    std::optional<double> beat_frames_at(double frame) const noexcept;
    // The time of a beat position in source frames; none without a tempo.
    std::optional<double> frame_of_beat(double beat) const noexcept;

    // The clock's instructions for the next block.
    void set_sync(bool active, double rate, double target) noexcept {
        sync_active_ = active;
        sync_rate_ = rate;
        sync_target_ = target;
    }
    bool sync_active() const noexcept { return sync_active_; }

    // Moves a silent deck before Play (the clock's start in phase): the
    // playhead and its reading restart there.
    void move_to(double position) noexcept;

    // --- For tests and the benchmarks ---
    struct Probe {
        float volume = 0.0f, volume_target = 0.0f, fade = 0.0f, gain = 0.0f;
        double position = 0.0, speed = 0.0, transpose = 1.0;
        bool keylock_active = false, seek_pending = false, loop_active = false;
        bool braking = false, primed = false, staged = false;
        double loop_start = 0.0, loop_end = 0.0;
        std::uint32_t xfade_len = 0;
        std::uint64_t stretcher_latency = 0;
        std::uint64_t frames_rendered = 0;
        int table = 0;  // the varispeed table of the last block
    };
    Probe probe() const noexcept;

  private:
    enum class FadeAction : std::uint8_t { None, SwitchMode, Reprime, Retune };

    // --- Commands and loading (deck.cpp) ---
    bool frame_ready(double frame) const noexcept;
    void install_staged() noexcept;
    void flux_return_step() noexcept;
    void pending_seek_step() noexcept;
    void fade_action_step(bool asked_mode) noexcept;
    void end_of_stream_step() noexcept;
    void reprime_later(double at) noexcept;
    void restart_head(double at) noexcept;
    std::optional<std::uint32_t> stream_end() const noexcept;

    // --- Reading and the varispeed path (deck_read.cpp) ---
    void render_normal(float* left, float* right, std::size_t n, bool asked_mode,
                       bool hold_seek) noexcept;
    void render_varispeed(float* left, float* right, std::size_t n) noexcept;
    StereoFrame read_frame(double step, int table) noexcept;
    // Reads n frames (n <= BLOCK) of the plain steady case in one run into
    // the two planes, or none at all and false.
    bool read_run(double step, int table, float* left, float* right, std::size_t n) noexcept;
    StereoFrame read_head(ReadHead& head, double step, int table) noexcept;
    std::optional<StereoFrame> fetch_at(double position, int table) noexcept;
    std::optional<StereoFrame> fetch_windowed(ReadHead& head, int table, double step) noexcept;
    bool window_run(FrameWindow& w, std::int64_t lo, std::int64_t count) noexcept;
    void hand_over_head() noexcept;
    void update_stem_gains() noexcept;
    void write_status(std::size_t n, std::uint64_t start_frame, double ns_per_frame) noexcept;
    int table_for_speed(double speed) const noexcept;

    // --- Key lock (deck_keylock.cpp) ---
    class Feed final : public ks_engine::keylock::StretchSource {
      public:
        explicit Feed(Deck& deck) : deck_(deck) {}
        void pull(float* left, float* right, std::size_t count) noexcept override;

      private:
        Deck& deck_;
    };
    void render_keylock(float* left, float* right, std::size_t n) noexcept;
    void prime_stretcher(double x) noexcept;
    bool take_fresh_stretcher() noexcept;
    double stretch_position() const noexcept;
    void history_push(std::uint64_t count, double position, double step) noexcept;
    void shift_render(std::size_t n) noexcept;
    double stretcher_speed_for(double m) const noexcept;

    // --- Scratching (deck_scratch.cpp) ---
    bool scratch_due(std::size_t n) noexcept;
    void enter_scratch() noexcept;
    void render_scratch(float* left, float* right, std::size_t n, bool asked_mode) noexcept;
    void end_scratch(double position, double velocity, bool asked_mode) noexcept;
    void mix_release_tail(float* left, float* right, std::size_t n) noexcept;
    StereoFrame cache_read(ScratchCache& cache, double position, double velocity,
                           bool& missed) noexcept;
    double event_offset(const ks_engine::scratch::JogEvent& e) const noexcept;
    double smooth_level(double velocity) const noexcept;

    // Identity
    std::size_t index_;
    std::shared_ptr<DjShared> shared_;
    ks_engine::pool::PoolSet pools_;
    DeckControls& controls_;
    DeckCell& cell_;
    ks_engine::shared::Shared& state_;

    // Rate
    std::uint32_t rate_ = 48000;
    float rate_f_ = 48000.0f;

    // Stream
    std::optional<TrackStream> stream_;
    std::optional<TrackStream> staged_;
    double staged_start_ = 0.0;
    // A loop set while a load waits for its data: the loaded track's.
    std::optional<std::pair<double, double>> staged_loop_;
    ks_engine::render::TrackSource source_{};

    // Playhead
    double position_ = 0.0;
    double speed_ = 1.0;

    // Seek
    bool seek_pending_ = false;
    double seek_target_ = 0.0;
    std::optional<double> seek_beat_;

    // Loop
    bool loop_active_ = false;
    double loop_start_ = 0.0;
    double loop_end_ = 0.0;

    // Tempo
    DeckTempo tempo_;
    bool phase_valid_ = false;
    std::uint64_t tempo_serial_ = 0;

    // Sync, written by the clock
    bool sync_active_ = false;
    double sync_rate_ = 1.0;
    double sync_target_ = 1.0;

    // Switches
    bool playing_ = false;
    bool keylock_active_ = false;
    bool braking_ = false;
    bool flux_return_ = false;

    // Flux
    bool flux_running_ = false;
    double flux_position_ = 0.0;

    // Levels
    Ramp volume_{0.0f, 0.0f, 1.0f / 480.0f};
    Ramp fade_{1.0f, 1.0f, 1.0f / 144.0f};
    float gain_ = 1.0f;
    float gain_target_ = 1.0f;
    float gain_coef_ = 0.0f;
    Ramp scratch_level_{1.0f, 1.0f, 1.0f / 480.0f};
    std::uint32_t xfade_len_ = 192;
    FadeAction fade_action_ = FadeAction::None;
    double fade_action_at_ = 0.0;

    // Read heads
    ReadHead head_;
    ReadHead old_head_{HeadState::Steady, 0, 0.0, false, false, 1};
    std::array<FrameWindow, 2> windows_;
    std::uint32_t dropouts_ = 0;
    std::uint64_t frames_rendered_ = 0;
    std::array<float, STEM_GAINS> stem_current_{};
    float stem_coef_ = 0.0f;
    ks_engine::render::StemGains frame_gains_{};
    int last_table_ = 0;

    // Key lock
    std::unique_ptr<Stretcher> stretcher_;
    std::array<std::unique_ptr<Stretcher>, 2> spares_;
    StretcherRings rings_;
    StretcherFactory factory_;
    bool primed_ = false;
    bool prime_waiting_ = false;
    double prime_at_ = 0.0;
    std::uint64_t stretch_latency_ = 0;  // input + output latency, in input frames
    std::uint64_t preroll_need_ = 0;
    std::vector<float> preroll_;  // interleaved stereo
    std::vector<float> keylock_out_;
    double transpose_ = 1.0;  // the pitch factor the controls ask for (reported)
    double stretch_speed_ = 1.0;
    bool keylock_switch_ = true;  // this block's controls
    double shift_ = 0.0;          // semitones
    // The input of the stretcher: source frames per input frame and the
    // table it is read through (the track's own tempo with key lock on, the
    // deck's speed when only a key shift asks for the stretcher).
    double feed_step_ = 1.0;
    int feed_table_ = 0;
    // A key shift transposes the stretcher's output with a sinc table of its
    // own (the library's own transposing allocates whenever its pitch
    // changes): the output waits in a doubled ring read `shift_factor_`
    // frames a frame.
    static constexpr std::int64_t SHIFT_SPAN = 4096;
    std::vector<float> shift_left_;
    std::vector<float> shift_right_;
    std::vector<float> pull_buffer_;
    std::shared_ptr<const RateTables> shift_tables_;
    std::uint64_t shift_next_ = 0;  // index of the next frame the stretcher gives
    double shift_read_ = 0.0;       // read position among them
    double shift_factor_ = 1.0;     // 2^(semitones / 12)
    bool shifting_ = false;         // primed to transpose
    struct HistoryEntry {
        std::uint64_t count = 0;
        double position = 0.0;
        double step = 1.0;  // source frames per input frame from there on
    };
    std::array<HistoryEntry, 128> history_{};
    std::size_t history_count_ = 0;
    std::size_t history_next_ = 0;
    std::uint64_t input_total_ = 0;
    Feed feed_{*this};

    // Scratching
    ks_engine::scratch::Platter platter_;
    bool platter_active_ = false;
    ks_engine::scratch::JogEventList events_;
    std::uint64_t block_start_ns_ = 0;
    double ns_per_frame_ = 1.0;
    std::uint32_t entry_counter_ = 0;
    struct Voice {
        bool active = false;
        double position = 0.0;
        double velocity = 0.0;
        std::uint32_t counter = 0;
    };
    Voice jump_;
    Voice tail_;
    bool keylock_tail_ = false;
    std::uint32_t keylock_tail_counter_ = 0;
    std::array<float, BLOCK> xfade_left_{};
    std::array<float, BLOCK> xfade_right_{};
    ScratchCache main_cache_;
    ScratchCache tail_cache_;
};

using Decks = std::array<std::unique_ptr<Deck>, DECKS>;

}  // namespace ks_dj::deck
