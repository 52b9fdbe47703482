#pragma once
// A listener the station has put on the air: its microphone arrives as Opus
// over its peer connection and is decoded, with lost packets concealed (up to
// three in a row, the last one rebuilt from the next packet's FEC data), into
// a ring towards the console's voice strip; what it hears is a feed of its
// own, made from the mix without its voice.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/sample_ring.hpp"
#include "stream/host/audio_feed.hpp"
#include "stream/opus/opus.hpp"

namespace ks_stream::host {

class GuestVoice {
  public:
    GuestVoice(opus::Decoder decoder, AudioFeed guest_feed, ks_core::SampleProducer voice_ring);

    // One packet of the guest's audio with its (extended) sequence number.
    void decode(std::uint64_t sequence, std::span<const std::uint8_t> payload);
    // Writes `frames` stereo frames of the decode buffer into the voice ring,
    // all of them or, when there is no room, none.
    void push_decoded(std::size_t frames);

    AudioFeed& feed() { return feed_; }
    std::vector<Packet>& packets() { return packets_; }
    std::optional<std::uint64_t> last_sequence() const { return last_; }
    std::uint32_t last_frame_size() const { return last_frame_size_; }

  private:
    std::optional<std::uint64_t> last_;  // fresh while empty
    std::vector<float> buffer_;
    AudioFeed feed_;
    std::vector<Packet> packets_;
    ks_core::SampleProducer voice_;
    opus::Decoder decoder_;
    std::uint32_t last_frame_size_ = 960;
};

}  // namespace ks_stream::host
