/*
 * Checks the feed that packs MIDI notes into 64-bit ring entries. Messages go in through
 * feed_message, push or on_input, and the tests read the atomic entries and write_count straight
 * back. Each entry carries its sequence number, the write's index plus one, so a reader can tell a
 * fresh slot from one of another lap. The first tests fix the bit layout, the filter and the wrap;
 * the last runs a writer thread against a reader that keeps its own position.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "control/note_feed.hpp"

using namespace ks_control::midi;

namespace {

std::vector<std::uint8_t> bytes(std::initializer_list<int> v) {
    std::vector<std::uint8_t> out;
    for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

}  // namespace

TEST(NoteFeed, PacksNoteOnAndNoteOff) {
    auto feed = std::make_unique<NoteFeed>();
    ASSERT_TRUE(feed_message(*feed, 7, bytes({0x93, 60, 100})));
    ASSERT_TRUE(feed_message(*feed, 254, bytes({0x8F, 61, 64})));    // a note-off's velocity is 0
    ASSERT_TRUE(feed_message(*feed, 1, bytes({0x90, 62, 0})));       // kept as written
    ASSERT_TRUE(feed_message(*feed, 2, bytes({0x91, 0xBC, 0xE4})));  // data bytes to 7 bits
    EXPECT_EQ(feed->write_count.load(), 4u);
    // From the top: 32 bits of sequence, then port, channel, note and velocity in 8 bits each.
    // Port 7 with 0x93, 60, 100 gives 07 03 3C 64.
    EXPECT_EQ(feed->entries[0].load(), 0x0000'0001'0703'3C64ull);
    EXPECT_EQ(feed->entries[1].load(), 0x0000'0002'FE0F'3D00ull);
    EXPECT_EQ(feed->entries[2].load(), 0x0000'0003'0100'3E00ull);
    EXPECT_EQ(feed->entries[3].load(), 0x0000'0004'0201'3C64ull);
    EXPECT_EQ(entry_sequence(feed->entries[1].load()), 2u);
    EXPECT_EQ(unpack_note(feed->entries[1].load()), (FedNote{254, 15, 61, 0}));
    // Sequences start at 1, so a slot that reads 0 has not been written yet.
    EXPECT_EQ(feed->entries[4].load(), 0u);
}

TEST(NoteFeed, FeedsOnlyThreeByteNotes) {
    auto feed = std::make_unique<NoteFeed>();
    // Note statuses come with wrong lengths, and three-byte messages with other statuses, so
    // neither test alone would be enough to filter them.
    const std::vector<std::vector<std::uint8_t>> ignored = {
        {},
        bytes({0x90, 60}),
        bytes({0x90, 60, 100, 0}),
        bytes({0x80}),
        bytes({0xB0, 1, 64}),
        bytes({0xA0, 60, 10}),
        bytes({0xE0, 0, 64}),
        bytes({0xF8}),
        bytes({0xF2, 0, 0}),
        bytes({60, 100, 0}),  // running-status data without a status byte
    };
    for (const auto& m : ignored) EXPECT_FALSE(feed_message(*feed, 1, m)) << m.size();
    EXPECT_EQ(feed->write_count.load(), 0u);
}

TEST(NoteFeed, WrapsAfter1024Entries) {
    auto feed = std::make_unique<NoteFeed>();
    for (int i = 0; i < 1030; ++i) feed->push(1, 0, static_cast<std::uint8_t>(i & 0x7F), 1);
    // The last push has index 1029 and lands in slot 1029 - 1024 = 5 with sequence 1030. Slot 6
    // still holds the first lap's entry.
    EXPECT_EQ(entry_sequence(feed->entries[5].load()), 1030u);
    EXPECT_EQ(entry_sequence(feed->entries[6].load()), 7u);
    EXPECT_EQ(unpack_note(feed->entries[5].load()).note, 1029 & 0x7F);
}

TEST(NoteFeed, ProcessWideFeed) {
    NoteFeed& feed = note_feed();
    // The feed is shared by the whole process and may already hold notes, so the checks count from
    // here and not from 0.
    const std::uint64_t before = feed.write_count.load();
    EXPECT_TRUE(on_input(9, bytes({0x92, 64, 33})));
    EXPECT_FALSE(on_input(9, bytes({0xB2, 64, 33})));
    ASSERT_EQ(feed.write_count.load(), before + 1);
    const std::uint64_t entry = feed.entries[before % NOTE_FEED_SIZE].load();
    EXPECT_EQ(entry_sequence(entry), static_cast<std::uint32_t>(before + 1));
    EXPECT_EQ(unpack_note(entry), (FedNote{9, 2, 64, 33}));
}

namespace {

// The note a writer feeds as its n-th one, so a reader can check each entry.
FedNote note_for(std::uint64_t n) {
    // The fields use 8, 4, 7 and 7 bits of n, 26 in all, so the million notes all differ. For n =
    // 999,999 (0xF423F) they are port 63, channel 2, note 116, velocity 1.
    return {static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>((n >> 8) & 0x0F),
            static_cast<std::uint8_t>((n >> 12) & 0x7F),
            static_cast<std::uint8_t>((n >> 19) & 0x7F)};
}

}  // namespace

TEST(NoteFeed, WriterAndReaderStress) {
    // One thread feeds notes while another follows the feed with its own read
    // position: every entry it accepts is whole and in order, and it always
    // catches up with the writer.
    auto feed = std::make_unique<NoteFeed>();
    constexpr std::uint64_t COUNT = 1'000'000;
    std::atomic<bool> writer_done{false};

    std::thread writer([&] {
        for (std::uint64_t n = 0; n < COUNT; ++n) {
            const FedNote note = note_for(n);
            const std::uint8_t status = note.velocity > 0 ? 0x90 : 0x80;
            const std::uint8_t msg[3] = {static_cast<std::uint8_t>(status | note.channel),
                                         note.note, note.velocity};
            feed_message(*feed, note.port, msg);
        }
        writer_done.store(true, std::memory_order_release);
    });

    std::uint64_t position = 0;
    std::uint64_t accepted = 0;
    std::uint64_t skipped = 0;
    std::uint64_t bad = 0;
    std::int64_t last_accepted = -1;
    for (;;) {
        // The flag must be read before the count. Seeing it set then guarantees that the count
        // below is final; the other way round, an old count could be paired with a finished
        // writer.
        const bool done = writer_done.load(std::memory_order_acquire);
        const std::uint64_t written = feed->write_count.load(std::memory_order_acquire);
        // The reader is more than a lap behind, so the oldest entries are gone. With 1024 slots,
        // written 3000 and position 500, it skips 1476 entries and goes on at 1976.
        if (written - position > NOTE_FEED_SIZE) {
            skipped += written - NOTE_FEED_SIZE - position;
            position = written - NOTE_FEED_SIZE;
        }
        while (position < written) {
            const std::uint64_t entry =
                feed->entries[position % NOTE_FEED_SIZE].load(std::memory_order_acquire);
            const std::uint32_t seq = entry_sequence(entry);
            const auto expected = static_cast<std::uint32_t>(position + 1);
            // At position 1024 the reader expects 1025 in slot 0. Finding 1 means the new entry
            // isn't there yet, finding 2049 means it was overwritten. The signed difference keeps
            // this order even across a wrap of the 32-bit sequence.
            if (seq == expected) {
                FedNote want = note_for(position);
                if (unpack_note(entry) != want) ++bad;
                if (static_cast<std::int64_t>(position) <= last_accepted) ++bad;
                last_accepted = static_cast<std::int64_t>(position);
                ++accepted;
                ++position;
            } else if (static_cast<std::int32_t>(seq - expected) < 0) {
                break;  // ticket taken, entry not stored yet: come back to it
            } else {
                ++skipped;  // overwritten by a later lap
                ++position;
            }
        }
        if (done && position == COUNT) break;
        if (done && written == COUNT && position < written) continue;
        std::this_thread::yield();
    }
    writer.join();

    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(accepted + skipped, COUNT);
    EXPECT_GT(accepted, 0u);
    // Nothing is written after the last note, so it can't be overwritten and the reader must have
    // accepted it.
    EXPECT_EQ(last_accepted, static_cast<std::int64_t>(COUNT - 1));
}
