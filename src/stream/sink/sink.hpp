#pragma once
// The listener's playout sink: the station's 48 kHz stereo sound resampled
// to the engine's output rate and written into the ring the engine plays as
// the radio's listen source. The ring is the playout buffer; the sink keeps
// about 0.15 s in it by nudging the resampling speed (at most ±0.5 %, by at
// most 0.001 a second), so that network jitter and the drift between the
// station's clock and the sound card's are absorbed without a click. More
// than 0.4 s waiting drops blocks until at most 0.17 s is left.
//
// The control follows the card, not the network. Each block comes with when
// it came and the station's timestamp of it: the lowest arrival less
// station time seen (let rise by LATE_LEAK a second of the station's sound,
// so that it follows a station clock slower than this computer's) is when
// a block on time comes, and a block later than that found the ring
// emptier by that much, through no fault of the card's. So the ring is read
// as it would have been had the block come on time: packets held up and
// then bunched by a loaded machine or network move neither the level nor
// the speed. A block later than REBASE_SECONDS, or a timestamp that jumps
// against the time that passed, starts the station's clock anew; a block
// that finds the ring dry is on time for what follows.
//
// What the card took from the ring between two blocks, against the
// station's seconds between them, is drawn as a line (the newest looks
// weighing most, over about FOLLOW_SECONDS): its slope is the card's speed
// against the station's clock, and where it stands at the newest look says
// what the ring holds, free of where the card's callbacks fell against the
// blocks. The factor aims at that speed, pulled by a fifth of the level's
// distance from the target but never by more than LEVEL_PULL, a pitch
// nobody hears. The engine starts playing the ring once it holds 0.15 s,
// and again after it ran dry; until it is seen taking from it, the factor
// holds still, and a dry ring cuts the line (the pieces share one slope,
// each about its own mean). So that it starts at the target rather than up
// to a block under it, the first block into an empty ring (at first, and
// after the ring held the start) comes after as much silence as leaves the
// ring a frame or two short of the start after a whole number of blocks
// like it.
//
// Where the engine's callbacks fall against the blocks at the start still
// leaves the ring's mean up to half a callback off (a callback of 1024 frames
// at 44.1 kHz is longer than a block), which at the factor's limit is never
// made up. So at the end of the first second of playing the ring is put on
// the target once, by silence ahead of that block or by leaving out the
// start of it.
//
// A block pushed without its arrival is taken as on time.
//
// One thread pushes (the listener's); after the first blocks a push
// allocates nothing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/sample_ring.hpp"
#include "stream/resample/resampler.hpp"

namespace ks_stream::sink {

inline constexpr double TARGET_SECONDS = 0.15;
inline constexpr double OVERFLOW_SECONDS = 0.4;
inline constexpr double RESUME_SECONDS = 0.17;
// How long the card's speed is measured over (the weight of a look halves
// in about 0.7 of it).
inline constexpr double FOLLOW_SECONDS = 10.0;
inline constexpr double LARGEST_CHANGE = 0.005;  // of the factor, either way
// The most the level's distance from the target moves the factor off the
// card's speed: a pitch nobody hears.
inline constexpr double LEVEL_PULL = 0.0005;
inline constexpr double SLEW_PER_SECOND = 0.001;
// After the engine's first second of playing the ring is put on the target
// once, when it is further off than AIM_WITHIN_SECONDS, by at most
// LARGEST_AIM_SECONDS.
inline constexpr double FIT_SECONDS = 1.0;
inline constexpr double AIM_WITHIN_SECONDS = 0.002;
inline constexpr double LARGEST_AIM_SECONDS = 0.05;
// The station's sound is Opus, which carries nothing above 20 kHz: at
// output rates of 40 kHz and up it takes the resampler's short filter.
inline constexpr std::uint32_t STATION_BAND_HZ = 20000;
inline constexpr std::uint32_t STATION_RATE = 48000;
// How fast the on-time line may rise (seconds a second of the station's
// sound): above the drift of any two clocks, far below any jitter.
inline constexpr double LATE_LEAK = 0.01;
inline constexpr double REBASE_SECONDS = 2.0;
inline constexpr std::uint32_t LOWEST_RATE = 8000;
inline constexpr std::uint32_t HIGHEST_RATE = 768000;

using RateHolder = std::shared_ptr<const std::atomic<std::uint32_t>>;

class Sink {
  public:
    Sink(ks_core::SampleProducer ring, RateHolder out_rate);

    // When a block came (seconds on the listener's steady clock) and the
    // station's timestamp of its first sample (48 kHz, wrapping).
    struct Arrival {
        double at = 0;
        std::uint32_t station_time = 0;
    };

    // Plays one block of interleaved stereo values at 48 kHz; without its
    // arrival, as though it came on time.
    void push(std::span<const float> block, std::optional<Arrival> arrival = std::nullopt);

    // What the control holds (for tests, benchmarks and the log).
    double level() const { return level_; }
    double speed() const { return speed_; }
    // The engine has been seen taking from the ring since it was last empty.
    bool playing() const { return playing_; }
    double factor() const { return factor_; }
    bool dropping() const { return dropping_; }
    std::uint32_t rate() const { return rate_; }
    bool has_resampler() const { return resampler_.has_value(); }
    // What the end of the engine's first second put into the ring (silence,
    // in seconds) or left out of it (negative); 0 when it was on the target.
    double aimed() const { return aimed_; }
    // How much later than on time the last block came, in seconds.
    double lateness() const { return lateness_; }

  private:
    double level_ = 0;
    double speed_ = 1.0;
    double factor_ = 1.0;
    bool playing_ = false;
    std::size_t written_ = 0;       // values in the ring after the last block
    bool lead_in_due_ = true;       // the next block into an empty ring comes after silence
    double previous_duration_ = 0;  // the last block's length
    std::vector<float> scratch_;
    std::optional<resample::Resampler> resampler_;
    ks_core::SampleProducer ring_;
    RateHolder out_rate_;
    std::uint32_t rate_ = 0;
    bool dropping_ = false;
    // The line through (station seconds, seconds the card took), each look
    // weighing exp(-1/FOLLOW_SECONDS) a second less than the next; kept
    // about the newest look, which stands at (0, 0). A dry ring cuts it:
    // the pieces before share their slope with the piece being drawn, each
    // about its own mean.
    struct Follow {
        double w = 0;
        double s = 0;
        double c = 0;
        double ss = 0;
        double sc = 0;
        double count = 0;
        double pool_ss = 0;
        double pool_sc = 0;
        double pooled = 0;
        double seconds = 0;  // of the station's sound in all pieces
        // A new piece from a look at (0, 0).
        void first();
        void cut();
        // A look `du` station seconds after the last, the card having taken
        // `dc` seconds since; the older looks weigh `keep` times less.
        void add(double du, double dc, double keep);
        double slope() const;
        // Where the piece's line stands at the newest look, against it.
        double now() const;
    };
    Follow follow_;
    bool aim_due_ = false;
    double aimed_ = 0;
    // The station's clock: the last timestamp, its unwrapped count, and the
    // on-time line (arrival less station seconds of a block on time).
    bool have_clock_ = false;
    std::uint32_t last_station_time_ = 0;
    std::int64_t station_samples_ = 0;
    double on_time_ = 0;
    double last_arrival_ = 0;
    double lateness_ = 0;
    double lateness_before_ = 0;  // the block before's
    double station_step_ = 0;     // station seconds since the block before
    bool clock_jumped_ = false;
    double late_by(const Arrival& arrival);
};

}  // namespace ks_stream::sink
