/*
 * Filters note messages out of received MIDI and packs each into one 64-bit word of a shared ring,
 * then wakes the audio output. Writers take separate tickets from an atomic counter, so they need
 * no lock.
 */
#include "control/note_feed.hpp"

#include "core/audio_wake.hpp"

namespace ks_control::midi {

void NoteFeed::push(std::uint8_t port, std::uint8_t channel, std::uint8_t note,
                    std::uint8_t velocity) {
    // The count goes up before the entry is stored, so a reader can see the new count while the
    // slot still holds an older note; the sequence in the entry tells the two apart.
    const std::uint64_t n = write_count.fetch_add(1, std::memory_order_acq_rel);
    // Ticket 0 with port 2, channel 3, note 60 and velocity 100 packs to 0x0000000102033C64. One
    // store carries the note and its sequence together, so a reader can't see half of each.
    const std::uint64_t entry = ((n + 1) << 32) | (std::uint64_t{port} << 24) |
                                (std::uint64_t{channel & 0x0Fu} << 16) |
                                (std::uint64_t{note} << 8) | velocity;
    entries[n % NOTE_FEED_SIZE].store(entry, std::memory_order_release);
}

NoteFeed& note_feed() {
    // Constant initialization means the first call from a MIDI callback has no set-up to run or
    // wait for.
    static constinit NoteFeed feed{};
    return feed;
}

bool feed_message(NoteFeed& feed, std::uint8_t port, std::span<const std::uint8_t> message) {
    if (message.size() != 3) return false;
    const std::uint8_t kind = message[0] & 0xF0;
    if (kind != 0x80 && kind != 0x90) return false;
    const std::uint8_t channel = message[0] & 0x0F;
    const std::uint8_t note = message[1] & 0x7F;
    // A note-on with velocity 0 means note-off in MIDI, so both forms end up as 0 and a note-off's
    // release velocity is dropped.
    const std::uint8_t velocity = kind == 0x90 ? (message[2] & 0x7F) : 0;
    // The note is stored before the wake, so an output that wakes at once can already find it.
    feed.push(port, channel, note, velocity);
    // A resting output takes the note at its next block.
    ks_core::audio_wake::wake();
    return true;
}

bool on_input(std::uint8_t port, std::span<const std::uint8_t> message) {
    return feed_message(note_feed(), port, message);
}

}  // namespace ks_control::midi
