#pragma once
// A listener's own RTP time line over the packets it is sent: it starts at 0
// with its first packet, runs in step with the feed's time line, and moves
// by exactly one frame, marked as a new talk spurt, when the listener is
// switched between the station's feed and its guest feed or the feed's time
// line goes backwards. A forward jump of the feed passes through.

#include <cstdint>
#include <string>

#include "stream/host/audio_feed.hpp"
#include "stream/host/connection.hpp"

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

// A listener's audio: what it has agreed to receive.
struct ListenerAudio {
    bool ready = false;  // the audio media and its Opus payload type are known
    std::string media;
    std::uint8_t payload_type = 0;
};

// Sends one packet of `feed` to one listener: its media time from its
// clock, the start of a talk spurt marked when the feed jumped or the clock
// stepped. Nothing is sent (the clock stays) until the listener's audio is
// ready; a connection that is gone or refuses the packet loses it for this
// listener only (logged at debug level with `listener_id`).
void write_audio(AudioClock& clock, const ListenerAudio& audio, Connection& peer,
                 std::uint64_t listener_id, const Packet& packet, FeedKind feed, Instant now);

}  // namespace ks_stream::host
