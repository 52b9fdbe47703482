/*
 * Checks how the reader picks blocks of a file and decodes them into stream pools. The window
 * tests call the planning functions alone and compare the block lists they return. The Reader
 * tests step a reader on the test's own thread: a pool slot is retargeted, the new stream number
 * travels in an Open request, and steps run until nothing is left to decode. Play position, seek
 * target and loop are written into the shared state before or between runs, so the order of the
 * returned steps shows the effect of each setting. One test sends the same Open to a spawned
 * reader thread instead.
 */
#include "engine/player/reader.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "common/fixture_cache.hpp"
#include "common/test_env.hpp"

using namespace ks_engine;
using ks_core::decode::Decoder;
using pool::BLOCK_FRAMES;
using reader::Reader;
using Kind = reader::Reader::Step::Kind;

namespace {

namespace fs = std::filesystem;

using ks_test::TempDir;

// A stereo test file of exactly `frames` frames: two sines and some noise,
// so every frame differs from its neighbours.
fs::path make_audio(const TempDir& dir, const std::string& name, std::uint64_t frames,
                    unsigned rate = 44100) {
    const fs::path out = dir.path() / name;
    // Three channels are synthesised and mixed down to two: left is 0.8 of the first sine plus 0.1
    // of the noise, right the same with the second sine. The mix peaks at 0.9 at most, so it can't
    // clip, and the differing sides would show swapped channels. The "s" after the count makes sox
    // read it as samples, not seconds.
    const auto made = ks_test::fixture_copy(
        "sox -q -r " + std::to_string(rate) + " -c 3 -n -b 16 {out} synth " + std::to_string(frames) +
            "s sine 441 sine 663 whitenoise remix 1v0.8,3v0.1 2v0.8,3v0.1",
        out);
    // ASSERT_TRUE needs a function that returns void, so a failure is only recorded here and the
    // path is returned anyway.
    EXPECT_TRUE(made.has_value()) << made.error();
    return out;
}

Decoder open(const fs::path& path) {
    auto decoder = Decoder::open(path);
    EXPECT_TRUE(decoder.has_value()) << path;
    return std::move(*decoder);
}

// The reference for the pool checks: the file read front to back as interleaved stereo. Each read
// appends to the same vector, and a read of 0 marks the end of the file.
std::vector<float> decode_all(const fs::path& path) {
    Decoder d = open(path);
    std::vector<float> all;
    while (true) {
        auto n = d.read(all, 65536);
        EXPECT_TRUE(n.has_value());
        if (!n || *n == 0) break;
    }
    return all;
}

// A reader with its pools and shared state but no thread, so each decode happens inside a step()
// call. The set must stay declared before the reader, which is initialised from it.
struct ReaderFixture {
    reader::ReaderSet set = reader::ReaderSet::create();
    Reader reader{set.pools, set.shared};

    // Retargeting comes first because it yields the stream number that the Open must carry.
    // Callers need that number to look blocks up in the pool, where blocks are keyed by stream and
    // block.
    std::uint32_t open_track(std::uint8_t slot, const fs::path& file, std::uint64_t start = 0) {
        const std::uint32_t stream = set.pools.tracks[slot]->retarget();
        reader.apply(reader::Open{open(file), {}, slot, start, stream});
        return stream;
    }
    // Steps until idle; returns the decoded (or refused) blocks in order.
    std::vector<Reader::Step> run_until_idle(std::size_t limit = 200) {
        std::vector<Reader::Step> steps;
        // The limit turns a reader that never goes idle into a failed comparison instead of a
        // hang.
        for (std::size_t i = 0; i < limit; ++i) {
            const auto s = reader.step();
            if (s.kind == Kind::Idle) break;
            steps.push_back(s);
            // A refusal ends the run too, so it can only be the last step in the list.
            if (s.kind == Kind::Refused) break;
        }
        return steps;
    }
};

std::vector<std::uint64_t> blocks_of(const std::vector<Reader::Step>& steps) {
    std::vector<std::uint64_t> b;
    for (const auto& s : steps) b.push_back(s.block);
    return b;
}

// Every frame of the pool equals the straight decode; frames from the end on read (0, 0).
void expect_pool_matches(const pool::StreamPool& p, std::uint32_t stream,
                         const std::vector<float>& straight) {
    // Samples are interleaved left and right, two floats to a frame.
    const std::uint64_t frames = straight.size() / 2;
    // ASSERT leaves only this helper, not the test that called it, so the caller's remaining lines
    // still run.
    ASSERT_TRUE(p.end_of(stream).set);
    EXPECT_EQ(p.end_of(stream).frame, frames);
    // Mismatches are counted and reported once; a check per frame could print many thousands of
    // failures. A frame missing from the pool counts as a mismatch, and values must be exactly
    // equal.
    std::uint64_t mismatches = 0;
    for (std::uint64_t f = 0; f < frames; ++f) {
        const auto got = p.read_frame(stream, f);
        if (!got || got->left != straight[2 * f] || got->right != straight[2 * f + 1]) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
    const auto after = p.read_frame(stream, frames);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->left, 0.0f);
}

}  // namespace

TEST(ReaderWindow, BlocksInDecodeOrder) {
    const double B = double(BLOCK_FRAMES);
    reader::WindowInput focused;
    focused.focused = true;
    focused.rate = 44100;  // 10 s ahead = 6.7 blocks, 4 s behind = 2.7 blocks
    focused.play_position = 5 * B + 10;

    // The order is the decode priority: the block being played, then those ahead, then those
    // behind, nearest first. From a little into block 5, 6.7 blocks ahead reaches into block 11
    // and 2.7 behind into block 2.
    EXPECT_EQ(reader::wanted_blocks(focused),
              (std::vector<std::uint64_t>{5, 6, 7, 8, 9, 10, 11, 4, 3, 2}));

    auto reverse = focused;
    reverse.reverse = true;
    EXPECT_EQ(reader::wanted_blocks(reverse),
              (std::vector<std::uint64_t>{5, 4, 3, 2, 6, 7, 8, 9, 10, 11}));

    // A pending seek overrides the loop as well as the window: only the target's block is wanted.
    auto seeking = focused;
    seeking.seek_target = 20 * B;
    seeking.loop_start = 1 * B;
    seeking.loop_end = 30 * B;
    EXPECT_EQ(reader::wanted_blocks(seeking), (std::vector<std::uint64_t>{20}));

    auto looping = focused;
    looping.loop_start = 4 * B + 7;
    looping.loop_end = 6 * B + 9;  // before the window's end: nothing past block 7
    looping.return_position = 40 * B;
    // The loop ends in block 6, and one block more is kept. After the window come the loop start's
    // block and its successor, then the same pair for the return position. Block 4 appears twice,
    // so the list may hold duplicates.
    EXPECT_EQ(reader::wanted_blocks(looping),
              (std::vector<std::uint64_t>{5, 6, 7, 4, 3, 2, 4, 5, 40, 41}));

    auto fast = focused;
    fast.rate = 192000;  // 10 s is 29 blocks: capped at 24 ahead, 3 behind
    fast.play_position = 2 * B;
    const auto wanted = reader::wanted_blocks(fast);
    // The playing block, 24 ahead and 2 behind: the cap would allow 3 behind, but only blocks 1
    // and 0 exist before block 2. Index 24 is therefore the last one ahead, 2 + 24 = 26.
    EXPECT_EQ(wanted.size(), 1u + 24u + 2u);
    EXPECT_EQ(wanted[24], 26u);
    EXPECT_EQ(wanted.back(), 0u);

    reader::WindowInput other;  // not focused: from its start, 5 s ahead, none behind
    other.rate = 44100;
    other.start = 3 * B + 5;
    other.play_position = 50 * B;  // ignored
    other.reverse = true;          // ignored
    // Five seconds at this rate is about 3.4 blocks, which from the start of block 3 reaches into
    // block 6.
    EXPECT_EQ(reader::wanted_blocks(other), (std::vector<std::uint64_t>{3, 4, 5, 6}));
}

TEST(ReaderWindow, ProtectedBlocks) {
    const double B = double(BLOCK_FRAMES);
    const double none = NONE_F64;
    // The nine entries are three blocks behind the position, its own and the next, then a pair for
    // the loop start and a pair for the return position. Blocks before the file clamp to 0, and an
    // unset pair repeats the position's own, here 1 and 2.
    EXPECT_EQ(reader::protected_blocks(1 * B, none, none, none, false),
              (std::array<std::uint64_t, 9>{0, 0, 0, 1, 2, 1, 2, 1, 2}));
    EXPECT_EQ(reader::protected_blocks(10 * B, 3 * B, 4 * B, 20 * B, false),
              (std::array<std::uint64_t, 9>{7, 8, 9, 10, 11, 3, 4, 20, 21}));
    // A pending seek drops the return position; a half-set loop counts as none.
    EXPECT_EQ(reader::protected_blocks(10 * B, 3 * B, none, 20 * B, true),
              (std::array<std::uint64_t, 9>{7, 8, 9, 10, 11, 10, 11, 10, 11}));
}

TEST(Reader, DecodedBlocksEqualAStraightDecode) {
    TempDir dir;
    for (const char* name : {"track.wav", "track.flac"}) {
        const auto file = make_audio(dir, name, 3 * BLOCK_FRAMES + 1234);
        ReaderFixture fx;
        const std::uint32_t stream = fx.open_track(0, file);
        const auto steps = fx.run_until_idle();
        EXPECT_EQ(blocks_of(steps), (std::vector<std::uint64_t>{0, 1, 2, 3})) << name;
        expect_pool_matches(*fx.set.pools.tracks[0], stream, decode_all(file));
    }
}

TEST(Reader, TrackShorterThanOneBlockEndsWhereItsFramesEnd) {
    TempDir dir;
    const auto file = make_audio(dir, "short.wav", 1000);
    ReaderFixture fx;
    const std::uint32_t stream = fx.open_track(2, file);
    EXPECT_EQ(blocks_of(fx.run_until_idle()), (std::vector<std::uint64_t>{0}));
    expect_pool_matches(*fx.set.pools.tracks[2], stream, decode_all(file));
}

TEST(Reader, ExactMultipleOfABlockEndsAtTheNextBlocksFirstFrame) {
    TempDir dir;
    const auto file = make_audio(dir, "exact.wav", 2 * BLOCK_FRAMES);
    ReaderFixture fx;
    const std::uint32_t stream = fx.open_track(0, file);
    // Block 2 decodes no frame and sets the end; block 3 is then skipped.
    EXPECT_EQ(blocks_of(fx.run_until_idle()), (std::vector<std::uint64_t>{0, 1, 2}));
    auto& p = *fx.set.pools.tracks[0];
    // An empty block is not stored; it leaves only the end mark.
    EXPECT_FALSE(p.slots.contains(stream, 2));
    expect_pool_matches(p, stream, decode_all(file));
}

TEST(Reader, SeekTargetIsDecodedAloneThenTheWindow) {
    TempDir dir;
    const auto file =
        make_audio(dir, "long.wav", 6 * BLOCK_FRAMES, 8000);  // 8 kHz: 10 s = 1.2 blocks
    ReaderFixture fx;
    auto& shared = *fx.set.shared;
    shared.focused_slot = 1;
    shared.play_position = 0.0;
    shared.seek_target = 4.0 * BLOCK_FRAMES + 100;
    fx.open_track(1, file);
    EXPECT_EQ(blocks_of(fx.run_until_idle()), (std::vector<std::uint64_t>{4}));
    // The jump is done: the full window around the target follows.
    shared.seek_target = NONE_F64;
    shared.play_position = 4.0 * BLOCK_FRAMES + 100;
    // Block 4 is still resident and is not decoded again. At 8 kHz the window reaches 1.2 blocks
    // ahead, into 5, and half a block behind, into 3.
    EXPECT_EQ(blocks_of(fx.run_until_idle()), (std::vector<std::uint64_t>{5, 3}));
}

TEST(Reader, ReverseScratchDecodesBehindFirst) {
    TempDir dir;
    const auto file = make_audio(dir, "long.wav", 6 * BLOCK_FRAMES, 8000);
    ReaderFixture fx;
    auto& shared = *fx.set.shared;
    shared.focused_slot = 0;
    shared.play_position = 3.0 * BLOCK_FRAMES;
    shared.scratching = true;
    shared.reverse = true;
    fx.open_track(0, file);
    // 8 kHz: 4 s behind reaches block 2, 10 s ahead block 4.
    EXPECT_EQ(blocks_of(fx.run_until_idle()), (std::vector<std::uint64_t>{3, 2, 4}));
}

TEST(Reader, LoopLimitsTheWindowAndKeepsItsStartResident) {
    TempDir dir;
    const auto file = make_audio(dir, "long.wav", 8 * BLOCK_FRAMES);
    ReaderFixture fx;
    auto& shared = *fx.set.shared;
    shared.focused_slot = 0;
    shared.play_position = 1.0 * BLOCK_FRAMES;
    shared.loop_start = 0.5 * BLOCK_FRAMES;
    shared.loop_end = 1.5 * BLOCK_FRAMES;
    const std::uint32_t stream = fx.open_track(0, file);
    // The loop ends in block 1, so the part ahead stops at block 2 rather than running on to block
    // 7. Block 0 lies behind and also holds the loop start.
    EXPECT_EQ(blocks_of(fx.run_until_idle()), (std::vector<std::uint64_t>{1, 2, 0}));
    EXPECT_FALSE(fx.set.pools.tracks[0]->slots.contains(stream, 3));
}

TEST(Reader, StoreRefusedWhenSlotAndSpareHoldProtectedBlocks) {
    TempDir dir;
    const auto file = make_audio(dir, "long.wav", 5 * BLOCK_FRAMES, 8000);
    ReaderFixture fx;
    auto& shared = *fx.set.shared;
    auto& p = *fx.set.pools.tracks[0];
    shared.focused_slot = 0;
    shared.play_position = 3.0 * BLOCK_FRAMES;
    shared.loop_start = 36.0 * BLOCK_FRAMES;  // protects 36 and 37
    shared.loop_end = 37.0 * BLOCK_FRAMES + 10;
    const std::uint32_t stream = fx.open_track(0, file);
    // Block 36 sits in slot 4 (where block 4 belongs) and 37 in the spare.
    const std::vector<float> samples(2 * 16, 0.25f);
    ASSERT_TRUE(p.slots.store(stream, 36, samples, {}));
    ASSERT_TRUE(p.slots.store(stream, 5, samples, {}));
    // Block 5 belongs in the same slot as 37. Naming it as one to keep forces 37 into the spare.
    const std::vector<std::uint64_t> keep = {5};
    ASSERT_TRUE(p.slots.store(stream, 37, samples, keep));
    ASSERT_EQ(p.slots.key(pool::SPARE_SLOT), pool::block_key(stream, 37));

    const auto steps = fx.run_until_idle();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].kind, Kind::Decoded);
    EXPECT_EQ(steps[0].block, 3u);
    EXPECT_EQ(steps[1].kind, Kind::Refused);
    EXPECT_EQ(steps[1].block, 4u);
    EXPECT_FALSE(p.slots.contains(stream, 4));
    EXPECT_TRUE(p.slots.contains(stream, 36));
    EXPECT_TRUE(p.slots.contains(stream, 37));
    // Once the loop is gone, block 4 may take slot 4.
    shared.loop_start = NONE_F64;
    shared.loop_end = NONE_F64;
    // Only blocks 0 to 4 are protected now, so 36 can be replaced.
    EXPECT_EQ(fx.reader.step().kind, Kind::Decoded);
    EXPECT_TRUE(p.slots.contains(stream, 4));
}

TEST(Reader, StemsFollowTheirTrackBlockByBlock) {
    TempDir dir;
    const auto track = make_audio(dir, "track.wav", BLOCK_FRAMES + 10);
    const auto stem = make_audio(dir, "stem.flac", BLOCK_FRAMES + 10);
    ReaderFixture fx;
    const std::uint32_t stream = fx.set.pools.tracks[0]->retarget();
    const std::uint32_t stem_stream = fx.set.pools.stems[3]->retarget();
    std::vector<reader::StemSource> stems;
    stems.push_back({open(stem), 3, stem_stream});
    fx.reader.apply(reader::Open{open(track), std::move(stems), 0, 0, stream});
    const auto steps = fx.run_until_idle();
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].stem, -1);
    // The step's stem is the index in the Open's list, here 0, not the pool slot, which is 3. A
    // track's own step carries -1.
    EXPECT_EQ(steps[1].stem, 0);
    EXPECT_EQ(steps[1].block, 0u);
    EXPECT_EQ(steps[2].stem, -1);
    EXPECT_EQ(steps[3].stem, 0);
    expect_pool_matches(*fx.set.pools.stems[3], stem_stream, decode_all(stem));
}

TEST(Reader, RetargetedPoolIsIgnoredAndCloseKeepsResidentBlocks) {
    TempDir dir;
    const auto file = make_audio(dir, "track.wav", 1000);
    ReaderFixture fx;
    fx.open_track(0, file);
    fx.set.pools.tracks[0]->retarget();  // a newer file is on its way
    EXPECT_TRUE(fx.run_until_idle().empty());

    // Slot 0 stays open with its outdated stream, yet the one step that follows belongs to slot 1.
    const std::uint32_t stream = fx.open_track(1, file);
    EXPECT_EQ(fx.run_until_idle().size(), 1u);
    fx.reader.apply(reader::Close{1});
    fx.reader.apply(reader::Close{7});  // no such slot: ignored
    EXPECT_FALSE(fx.reader.states()[1].has_value());
    EXPECT_TRUE(fx.set.pools.tracks[1]->read_frame(stream, 10).has_value());
}

TEST(ReaderThread, DecodesWhatItIsToldAndEndsWhenTheSenderGoes) {
    TempDir dir;
    const auto file = make_audio(dir, "track.flac", 2 * BLOCK_FRAMES + 77);
    auto set = reader::ReaderSet::create();
    auto spawned = reader::spawn(set.pools, set.shared);
    ASSERT_TRUE(spawned.has_value());
    auto& p = *set.pools.tracks[2];
    const std::uint32_t stream = p.retarget();
    ASSERT_TRUE(spawned->sender.send(reader::Open{open(file), {}, 2, 0, stream}));
    // Waits for the reader (no timing is asserted; the limit only stops a hang).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Block 2 is the last, with 77 frames. On a timeout the loop just ends and the pool check
    // below reports the failure.
    while (!p.slots.contains(stream, 2) && std::chrono::steady_clock::now() < give_up) {
        spawned->sender.send(reader::Refill{});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    expect_pool_matches(p, stream, decode_all(file));
    // Dropping the sender is what ends the thread, so it must come before the join, which would
    // otherwise wait forever.
    spawned->sender.reset();
    spawned->thread.join();
}

// With nothing open the reader has nothing to look at between requests: it
// waits for the next one instead of waking twice a second; with a track open
// it looks again as before.
TEST(Reader, WithNothingOpenItWaitsForARequestAlone) {
    TempDir dir;
    const auto file = make_audio(dir, "track.wav", BLOCK_FRAMES);
    ReaderFixture fx;
    EXPECT_GE(fx.reader.idle_wait(), std::chrono::seconds(30));
    fx.open_track(1, file);
    EXPECT_EQ(fx.reader.idle_wait(), std::chrono::milliseconds(500));
    fx.reader.apply(reader::Close{1});
    EXPECT_GE(fx.reader.idle_wait(), std::chrono::seconds(30));
}
