/*
 * Turns the station's interleaved stereo samples into timestamped Opus packets. Each pump drains
 * the ring, resamples into a pending buffer and encodes the whole frames found there, leaving the
 * rest for the next call. The packet counter follows the encoded audio and jumps forward when it
 * falls too far behind the wall clock.
 */
#include "stream/host/audio_feed.hpp"

#include <algorithm>
#include <limits>

#include "core/logging.hpp"

namespace ks_stream::host {

namespace {

constexpr std::size_t FRAME_VALUES = static_cast<std::size_t>(opus::FRAME_SAMPLES) * 2;
// A time line more than 400 ms behind the wall clock jumps to it.
constexpr std::uint64_t JUMP_AFTER = 19200;

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"ks_stream::host">();
}

// The 48 kHz samples from `start` to `now`, whole, saturating.
std::uint64_t elapsed_samples(Instant start, Instant now) {
    if (now <= start) return 0;
    const double samples = std::chrono::duration<double>(now - start).count() * opus::SAMPLE_RATE;
    // Converting a double beyond the integer's range is undefined, so the bound comes first.
    if (samples >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(samples);
}

}  // namespace

std::uint32_t station_bitrate(std::uint32_t requested) {
    return std::clamp(requested, MIN_STATION_BITRATE, MAX_STATION_BITRATE);
}

AudioFeed::AudioFeed(ks_core::SampleConsumer ring, RateHolder rate, opus::Encoder encoder)
    : packet_(opus::MAX_PACKET_BYTES),
      ring_(std::move(ring)),
      rate_(std::move(rate)),
      encoder_(std::move(encoder)) {}

void AudioFeed::pump(Instant now, bool active, std::vector<Packet>& packets) {
    const std::uint32_t r = rate_ ? rate_->load(std::memory_order_relaxed) : 0;
    std::size_t n = ring_.len();

    // A new rate drops the queued audio, whose rate is uncertain. With a rate out of range no
    // resampler is made, so every call ends here and keeps the ring drained; below this block the
    // rate is within range.
    if (!resampler_ || resampler_->from_rate != r) {
        ring_.skip(n);
        resampler_.reset();
        if (r >= MIN_FEED_RATE && r <= MAX_FEED_RATE) {
            resampler_.emplace(r, static_cast<std::uint32_t>(opus::SAMPLE_RATE));
            // At the codec's own rate the audio goes out as the engine made it.
            resampler_->passthrough = r == static_cast<std::uint32_t>(opus::SAMPLE_RATE);
        }
        pending_.clear();
        return;
    }

    n -= n % 2;
    // Counts are values, two per sample time, so this is 200 ms of stereo. At 48000 Hz, 24000
    // queued values exceed 19200; 1920 (20 ms) stay and 22080 (230 ms) are skipped.
    if (n > static_cast<std::size_t>(r) * 400 / 1000) {
        std::size_t keep = r / 25;
        keep -= keep % 2;
        const std::size_t skipped = n - keep;
        ring_.skip(skipped);
        log().debug("stream host skipped {} ms of audio",
                    static_cast<std::uint64_t>(skipped) * 500 / r);
        n = keep;
    }

    // The next active call starts a new time line at 0 with a reset encoder, so no old audio or
    // codec state carries over.
    if (!active) {
        ring_.skip(n);
        pending_.clear();
        start_.reset();
        counter_ = 0;
        reset_pending_ = true;
        return;
    }

    if (reset_pending_) {
        encoder_.reset();
        reset_pending_ = false;
    }

    if (scratch_.size() < n) scratch_.resize(n);
    const std::size_t got = ring_.read_into(std::span(scratch_).first(n));
    resampler_->process(std::span<const float>(scratch_).first(got), pending_);

    std::size_t used = 0;
    while (pending_.size() - used >= FRAME_VALUES) {
        const int length =
            encoder_.encode(std::span<const float>(pending_).subspan(used, FRAME_VALUES), packet_);
        used += FRAME_VALUES;
        if (length < 0) {
            log().warn("Opus encode: error {}", length);
            // The failed frame is used up but the counter stays, so the next packet takes its
            // timestamp.
            continue;
        }
        if (!start_) start_ = now;
        bool jumped = false;
        const std::uint64_t e = elapsed_samples(*start_, now);
        // The first test keeps the sum from overflowing. With the counter at 48000, 1.5 s since
        // the start is 72000, above 67200, so it jumps to 72000; at 60000 it would not.
        if (counter_ <= std::numeric_limits<std::uint64_t>::max() - JUMP_AFTER &&
            e > counter_ + JUMP_AFTER) {
            counter_ = e;
            jumped = true;
        }
        // The bytes are copied because the next encode overwrites the buffer.
        packets.push_back(Packet{std::make_shared<const std::vector<std::uint8_t>>(
                                     packet_.begin(), packet_.begin() + length),
                                 counter_, jumped});
        counter_ += static_cast<std::uint64_t>(opus::FRAME_SAMPLES);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

}  // namespace ks_stream::host
