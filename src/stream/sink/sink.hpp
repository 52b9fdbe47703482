#pragma once
// The listener's playout sink: the station's 48 kHz stereo sound resampled
// to the engine's output rate and written into the ring the engine plays as
// the radio's listen source. The ring is the playout buffer; the sink keeps
// about 0.15 s in it by nudging the resampling speed (at most ±0.5 %, by at
// most 0.001 a second), so that network jitter and the drift between the
// station's clock and the sound card's are absorbed without a click. More
// than 0.4 s waiting drops blocks until at most 0.17 s is left.
//
// The control follows the level the ring holds before each block and an
// estimate of the engine's speed (the sound card's clock against the
// station's), learnt from how far each level lands from where the last block
// and that speed should have left it. The factor aims at that speed, plus a
// fifth of the level's distance from the target: a card that runs off is
// followed within seconds, before the level has moved far, which matters most
// at the factor's limit, where a level once off can never come back. The
// engine starts playing the ring once it holds 0.15 s, and again after it
// ran dry; until it is seen taking from it, the factor holds still. So that
// it starts at the target rather than up to a block under it, the first
// block into an empty ring (at first, and after the ring held the start)
// comes after as much silence as leaves the ring a frame or two short of the
// start after a whole number of blocks like it.
//
// Where the engine's callbacks fall against the blocks at the start still
// leaves the ring's mean up to half a callback off (a callback of 1024 frames
// at 44.1 kHz is longer than a block), which at the factor's limit is never
// made up. So for the first second of playing the level is a straight line
// fitted to the ring's looks, and at its end the speed is taken from the
// line's slope and the ring is put on the target once, by silence ahead of
// that block or by leaving out the start of it.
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
// The speed estimate learns only while this much is waiting (a nearly empty
// ring says more of the network than of the card).
inline constexpr double SPEED_FROM_SECONDS = 0.05;
inline constexpr double SPEED_GAIN = 1.0;        // per second, of each block's surprise
inline constexpr double LARGEST_CHANGE = 0.005;  // of the factor, either way
inline constexpr double SLEW_PER_SECOND = 0.001;
// For the engine's first second of playing the level is a line fitted to
// the ring's looks; at its end the ring is put on the target once, when it
// is further off than AIM_WITHIN_SECONDS, by at most LARGEST_AIM_SECONDS.
inline constexpr double FIT_SECONDS = 1.0;
inline constexpr double AIM_WITHIN_SECONDS = 0.002;
inline constexpr double LARGEST_AIM_SECONDS = 0.05;
// The station's sound is Opus, which carries nothing above 20 kHz: at
// output rates of 40 kHz and up it takes the resampler's short filter.
inline constexpr std::uint32_t STATION_BAND_HZ = 20000;
inline constexpr std::uint32_t LOWEST_RATE = 8000;
inline constexpr std::uint32_t HIGHEST_RATE = 768000;

using RateHolder = std::shared_ptr<const std::atomic<std::uint32_t>>;

class Sink {
  public:
    Sink(ks_core::SampleProducer ring, RateHolder out_rate);

    // Plays one block of interleaved stereo values at 48 kHz.
    void push(std::span<const float> block);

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

  private:
    bool have_level_ = false;
    double level_ = 0;
    double speed_ = 1.0;
    double factor_ = 1.0;
    bool playing_ = false;
    std::size_t written_ = 0;       // values in the ring after the last block
    bool lead_in_due_ = true;       // the next block into an empty ring comes after silence
    double added_ = 0;              // seconds the last block added
    double previous_duration_ = 0;  // the last block's length
    std::vector<float> scratch_;
    std::optional<resample::Resampler> resampler_;
    ks_core::SampleProducer ring_;
    RateHolder out_rate_;
    std::uint32_t rate_ = 0;
    bool dropping_ = false;
    // The least-squares line through (seconds since the start, level).
    struct Fit {
        double seconds = 0;
        double count = 0;
        double t = 0;
        double tt = 0;
        double h = 0;
        double th = 0;
        double factor = 0;  // summed, for its mean
        // Adds a look; returns the line's level at it.
        double add(double duration, double level, double factor_now);
        double slope() const;
    };
    bool fitting_ = false;
    Fit fit_;
    double aimed_ = 0;
};

}  // namespace ks_stream::sink
