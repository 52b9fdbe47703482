#pragma once
// A listener's own RTP time line over the packets it is sent: it starts at 0
// with its first packet, runs in step with the feed's time line, and moves
// by exactly one frame, marked as a new talk spurt, when the listener is
// switched between the station's feed and its guest feed or the feed's time
// line goes backwards. A forward jump of the feed passes through.

#include <cstdint>

#include "stream/host/audio_feed.hpp"

namespace ks_stream::host {

enum class FeedKind : std::uint8_t { None, Main, Guest };

struct AudioClock {
    std::uint64_t last_timestamp = 0;
    FeedKind last_feed = FeedKind::None;
    std::uint64_t media_time = 0;

    struct Step {
        std::uint64_t media_time = 0;
        bool discontinuity = false;
    };
    // The media time of `packet` sent from `feed`; the clock moves on to it.
    Step advance(const Packet& packet, FeedKind feed);
};

}  // namespace ks_stream::host
