#pragma once
// Block pools: decoded audio in blocks of 65,536 stereo frames, written by
// a reader thread and read by the audio thread without locks or waiting.
// Each slot's key (with a store counter beside it) works as a sequence
// lock: a frame torn by a concurrent store is never returned.

#include "engine/player/interp.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace ks_engine::pool {

using Frame = interp::StereoFrame;

inline constexpr std::uint64_t BLOCK_SHIFT = 16;
inline constexpr std::uint64_t BLOCK_FRAMES = std::uint64_t{1} << BLOCK_SHIFT;  // 65,536
inline constexpr std::uint64_t BLOCK_SAMPLES = 2 * BLOCK_FRAMES;
inline constexpr std::uint64_t TABLE_SLOTS = 32;  // slots 0 to 31 ...
inline constexpr std::uint64_t SPARE_SLOT = 32;   // ... plus the spare
inline constexpr std::int64_t KEY_EMPTY = -1;
inline constexpr std::int64_t KEY_WRITING = -2;
inline constexpr std::uint32_t END_OPEN = 0xFFFF'FFFFu;
inline constexpr std::uint64_t END_MAX = 0xFFFF'FFFEu;  // 2^32 - 2

// Key of block b of stream s.
constexpr std::int64_t block_key(std::uint32_t stream, std::uint64_t block) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(stream) << 32) | block);
}

// The block of a frame position given as a float: clamped below at 0 (NaN
// counts as 0), truncated to an unsigned 64-bit frame (saturating), >> 16.
std::uint64_t block_of(double position) noexcept;
// The same for a frame number.
constexpr std::uint64_t block_of_frame(std::uint64_t frame) {
    return frame >> BLOCK_SHIFT;
}

// 33 block slots; block b of a stream lives in slot (b mod 32) or the spare.
class SlotTable {
  public:
    SlotTable();
    ~SlotTable();
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;

    // Whether block `block` of `stream` is resident.
    bool contains(std::uint32_t stream, std::uint64_t block) const noexcept;

    // One frame, for the audio thread: (0, 0) when the end is set and the
    // frame lies at or after it, or for a frame that is negative as a signed
    // value; nothing when the block is not resident (or a store overlapped
    // the read); (0, 0) past the block's valid frames.
    std::optional<Frame> read_frame(std::uint32_t stream, bool end_set, std::uint32_t end,
                                    std::uint64_t frame) const noexcept;

    // `count` consecutive frames from `first`, as read_frame would give them,
    // added into left/right times `gain`. False as soon as one is missing
    // (the outputs are then partly written).
    bool add_run(std::uint32_t stream, bool end_set, std::uint32_t end, std::uint64_t first,
                 std::size_t count, float gain, float* left, float* right) const noexcept;

    // Stores a block (reader thread). Without protected blocks it goes to
    // slot (block mod 32); when that slot holds another protected block of
    // the same stream it goes to the spare; when the spare does too, nothing
    // is stored and the result is false.
    bool store(std::uint32_t stream, std::uint64_t block, std::span<const float> samples,
               std::span<const std::uint64_t> protected_blocks);

    // Marks every slot empty (engine thread, when the pool is re-targeted).
    void clear() noexcept;

    // Empties every slot and frees its block memory, which the next store
    // makes again. Only from the thread that stores, and only while no one
    // reads the table (a pool no deck plays from nor waits on).
    void release_buffers() noexcept;

    // Key of slot i (0 ... 32), for diagnostics and tests.
    std::int64_t key(std::size_t i) const noexcept {
        return slots_[i].key.load(std::memory_order_acquire);
    }

  private:
    struct Slot {
        std::atomic<std::int64_t> key{KEY_EMPTY};
        std::atomic<float*> buffer{nullptr};  // BLOCK_SAMPLES, made on first store
        std::atomic<std::uint32_t> frames{0};
        // Odd while a store runs; bumped twice per store. The key alone
        // cannot tell a rewrite of the same block from no write at all.
        std::atomic<std::uint32_t> version{0};
    };
    const Slot* find(std::int64_t key, std::uint32_t& version) const noexcept;
    static bool unchanged(const Slot& slot, std::int64_t key, std::uint32_t version) noexcept;

    std::array<Slot, TABLE_SLOTS + 1> slots_;
};

// End of a stream as the pool's end word says it.
struct StreamEnd {
    bool set = false;  // the word belongs to the stream and its end is not open
    std::uint32_t frame = 0;
};

// One pool: its slot table, the stream it serves and that stream's end.
class StreamPool {
  public:
    static std::shared_ptr<StreamPool> create() { return std::make_shared<StreamPool>(); }

    SlotTable slots;
    // (stream << 32) | end frame; END_OPEN in the low half while unknown.
    std::atomic<std::uint64_t> end{END_OPEN};
    std::atomic<std::uint32_t> stream{0};

    // The engine thread's step before it opens a new file in this pool:
    // empties every slot, moves to the next stream id with an open end and
    // returns that id.
    std::uint32_t retarget() noexcept;

    StreamEnd end_of(std::uint32_t stream_id) const noexcept {
        const std::uint64_t word = end.load(std::memory_order_acquire);
        if (static_cast<std::uint32_t>(word >> 32) != stream_id) return {};
        const auto frame = static_cast<std::uint32_t>(word & 0xFFFF'FFFFu);
        if (frame == END_OPEN) return {};
        return {true, frame};
    }

    // Sets the end of `stream_id` (at most 2^32 - 2) unless the pool has
    // moved on to another stream.
    void set_end(std::uint32_t stream_id, std::uint64_t frame) noexcept;

    // read_frame with this pool's end for the stream.
    std::optional<Frame> read_frame(std::uint32_t stream_id, std::uint64_t frame) const noexcept {
        const StreamEnd e = end_of(stream_id);
        return slots.read_frame(stream_id, e.set, e.frame, frame);
    }
};

inline constexpr std::size_t TRACK_POOLS = 3;
inline constexpr std::size_t STEM_POOLS = 5;

// The pools of one reader set.
struct PoolSet {
    std::array<std::shared_ptr<StreamPool>, TRACK_POOLS> tracks;
    std::array<std::shared_ptr<StreamPool>, STEM_POOLS> stems;

    static PoolSet create();
};

}  // namespace ks_engine::pool
