#pragma once
// The process-wide lock-free feed of received MIDI notes.
//
// Writers (the MIDI input callbacks) take a ticket n by incrementing the
// write count and store at entry n mod 1024 the sequence n + 1 in the upper
// 32 bits and, from the lowest byte up, velocity (0 for a note-off), note,
// channel and port number. Readers keep their own read position and never
// write; an entry whose sequence is not the one they expect was not written
// yet or was overwritten by a later lap.

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

namespace ks_control::midi {

inline constexpr std::size_t NOTE_FEED_SIZE = 1024;

struct NoteFeed {
    std::array<std::atomic<std::uint64_t>, NOTE_FEED_SIZE> entries{};
    std::atomic<std::uint64_t> write_count{0};

    // Stores one note; safe from any number of threads at once.
    void push(std::uint8_t port, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity);
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// One note as the feed carries it.
struct FedNote {
    std::uint8_t port = 0;
    std::uint8_t channel = 0;
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;  // 0: note-off

    bool operator==(const FedNote&) const = default;
};

// The sequence number of an entry (its write ticket + 1, modulo 2^32).
constexpr std::uint32_t entry_sequence(std::uint64_t entry) {
    return static_cast<std::uint32_t>(entry >> 32);
}

constexpr FedNote unpack_note(std::uint64_t entry) {
    return {static_cast<std::uint8_t>(entry >> 24), static_cast<std::uint8_t>((entry >> 16) & 0x0F),
            static_cast<std::uint8_t>(entry >> 8), static_cast<std::uint8_t>(entry)};
}

// The feed of the whole process.
NoteFeed& note_feed();

// Feeds a three-byte note-on (0x9n) or note-off (0x8n) message received on
// input port `port` into `feed`; every other message is left alone.
// Returns whether the message was fed.
bool feed_message(NoteFeed& feed, std::uint8_t port, std::span<const std::uint8_t> message);

// The MIDI input's callback path for notes: feed_message() into note_feed().
bool on_input(std::uint8_t port, std::span<const std::uint8_t> message);

}  // namespace ks_control::midi
