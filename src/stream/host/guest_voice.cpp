/*
 * Turns a guest's numbered Opus packets into samples on its voice ring: the gap since the last
 * accepted packet is filled first, then the packet itself is decoded. Each piece passes through
 * the one decode buffer, so it is pushed before the next overwrites it.
 */
#include "stream/host/guest_voice.hpp"

#include <algorithm>

#include "core/logging.hpp"

namespace ks_stream::host {

namespace {

constexpr std::uint64_t MOST_CONCEALED = 3;

}  // namespace

GuestVoice::GuestVoice(opus::Decoder decoder, AudioFeed guest_feed,
                       ks_core::SampleProducer voice_ring)
    : buffer_(static_cast<std::size_t>(opus::MAX_FRAME_SAMPLES) * opus::CHANNELS),
      feed_(std::move(guest_feed)),
      voice_(std::move(voice_ring)),
      decoder_(std::move(decoder)) {}

void GuestVoice::decode(std::uint64_t s, std::span<const std::uint8_t> payload) {
    if (last_) {
        const std::uint64_t l = *last_;
        if (s <= l) return;  // late or repeated
        const std::uint64_t missing = s - l - 1;
        // After 10, packet 13 leaves 2 missing: 11 is concealed, 12 is rebuilt from 13's FEC data,
        // then 13 is decoded below. A gap of 4 or more is left unfilled.
        if (missing >= 1 && missing <= MOST_CONCEALED) {
            const int size = static_cast<int>(last_frame_size_);
            for (std::uint64_t i = 0; i + 1 < missing; ++i) {
                const int f = decoder_.decode({}, buffer_, size, false);
                if (f > 0) push_decoded(static_cast<std::size_t>(f));
            }
            const int f = decoder_.decode(payload, buffer_, size, true);
            if (f > 0) push_decoded(static_cast<std::size_t>(f));
        }
    }
    // Set before decoding, so a packet that fails still counts as seen and isn't concealed later.
    last_ = s;
    const int f = decoder_.decode(payload, buffer_, opus::MAX_FRAME_SAMPLES, false);
    if (f < 0) {
        ks_core::logging::module<"ks_stream::host">().debug("a guest's voice: {}",
                                                            opus::decode_error(f));
        return;
    }
    last_frame_size_ = static_cast<std::uint32_t>(std::clamp(f, 120, opus::MAX_FRAME_SAMPLES));
    push_decoded(static_cast<std::size_t>(f));
}

void GuestVoice::push_decoded(std::size_t frames) {
    const std::size_t values = std::min(frames * opus::CHANNELS, buffer_.size());
    voice_.push_slice(std::span<const float>(buffer_).first(values));
}

}  // namespace ks_stream::host
