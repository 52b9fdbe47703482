#include "stream/host/audio_clock.hpp"

namespace ks_stream::host {

AudioClock::Step AudioClock::advance(const Packet& packet, FeedKind feed) {
    constexpr std::uint64_t FRAME = static_cast<std::uint64_t>(opus::FRAME_SAMPLES);
    Step step;
    if (last_feed == FeedKind::None) {
        step = {0, false};
    } else if (feed != last_feed || packet.timestamp < last_timestamp) {
        step = {media_time + FRAME, true};
    } else {
        step = {media_time + (packet.timestamp - last_timestamp), false};
    }
    last_timestamp = packet.timestamp;
    last_feed = feed;
    media_time = step.media_time;
    return step;
}

}  // namespace ks_stream::host
