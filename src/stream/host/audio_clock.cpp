/*
 * Turns the feed's timestamps into one listener's media times and sends the packets with them. The
 * clock keeps the last feed, its timestamp and the media time reached, so each step depends on the
 * packet before it.
 */
#include "stream/host/audio_clock.hpp"

#include "core/logging.hpp"

namespace ks_stream::host {

AudioClock::Step AudioClock::advance(const Packet& packet, FeedKind feed) {
    constexpr std::uint64_t FRAME = static_cast<std::uint64_t>(opus::FRAME_SAMPLES);
    Step step;
    if (last_feed == FeedKind::None) {
        step = {0, false};
    } else if (feed != last_feed || packet.timestamp < last_timestamp) {
        step = {media_time + FRAME, true};
    } else {
        // Only the difference counts: feed timestamps 5000 and then 5960 move the media time by
        // 960, whatever it was.
        step = {media_time + (packet.timestamp - last_timestamp), false};
    }
    last_timestamp = packet.timestamp;
    last_feed = feed;
    media_time = step.media_time;
    return step;
}

void write_audio(AudioClock& clock, const ListenerAudio& audio, Connection& peer,
                 std::uint64_t listener_id, const Packet& packet, FeedKind feed, Instant now) {
    if (!audio.ready || !packet.bytes) return;
    // The clock advances before the connection is checked, so a lost packet leaves a gap in media
    // time instead of shifting later ones.
    const AudioClock::Step step = clock.advance(packet, feed);
    if (!peer.alive()) return;
    const auto written = peer.write_media(audio.media, audio.payload_type, now, step.media_time,
                                          *packet.bytes, packet.jumped || step.discontinuity);
    if (!written)
        ks_core::logging::module<"ks_stream::host">().debug("listener {}: {}", listener_id,
                                                            written.error());
}

}  // namespace ks_stream::host
