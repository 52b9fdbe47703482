#pragma once
// The station's sound as Opus packets: the feed reads the on-air mix out of
// its sample ring, resamples it to 48 kHz when the engine runs at another
// rate (48 kHz passes through bit for bit), cuts 20 ms stereo frames,
// encodes each once for every listener, and stamps it on a 48 kHz time line
// that follows the wall clock. The feed only reads its ring; the engine's
// audio thread, which writes it, never waits on the feed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/sample_ring.hpp"
#include "stream/opus/opus.hpp"
#include "stream/resample/resampler.hpp"

namespace ks_stream::host {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

inline constexpr std::uint32_t MIN_FEED_RATE = 8000;
inline constexpr std::uint32_t MAX_FEED_RATE = 768000;
// The station's bit rate as going on the air takes it from the settings.
inline constexpr std::uint32_t MIN_STATION_BITRATE = 48000;
inline constexpr std::uint32_t MAX_STATION_BITRATE = 320000;
std::uint32_t station_bitrate(std::uint32_t requested);

// One encoded frame: the bytes shared by every listener it goes to, its
// time on the feed's 48 kHz time line, and whether the time line skipped
// forward just before it.
struct Packet {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::uint64_t timestamp = 0;
    bool jumped = false;
};

// The sample rate of the audio the engine writes into the ring, kept
// current by the engine.
using RateHolder = std::shared_ptr<const std::atomic<std::uint32_t>>;

class AudioFeed {
  public:
    AudioFeed(ks_core::SampleConsumer ring, RateHolder rate, opus::Encoder encoder);

    // Reads what the ring holds and, while `active`, encodes it, appending
    // each packet made to `packets`. While not active the ring is drained and
    // the time line forgotten: the next packet starts it again at 0.
    void pump(Instant now, bool active, std::vector<Packet>& packets);

    const std::optional<resample::Resampler>& resampler() const { return resampler_; }
    std::uint64_t counter() const { return counter_; }
    // 48 kHz values waiting for a whole frame.
    std::span<const float> pending() const { return pending_; }

  private:
    std::vector<float> scratch_;
    std::vector<float> pending_;
    std::vector<std::uint8_t> packet_;
    std::optional<resample::Resampler> resampler_;
    ks_core::SampleConsumer ring_;
    RateHolder rate_;
    opus::Encoder encoder_;
    std::optional<Instant> start_;
    std::uint64_t counter_ = 0;
    bool reset_pending_ = true;
};

}  // namespace ks_stream::host
