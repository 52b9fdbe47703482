/*
 * Holds decoded blocks in a fixed table that one thread fills while the audio thread reads.
 * retarget() empties the table and opens a new stream id, store() files blocks under stream and
 * block number, and set_end() records where the stream stops. read_frame() and add_run() look a
 * block up with find(), copy from it and then ask unchanged() whether the copy can be kept. A
 * missing or disturbed block is reported to the caller at once, never waited for.
 */
#include "engine/rt/pool.hpp"

#include <algorithm>
#include <limits>

namespace ks_engine::pool {

// Sample words are read on the audio thread while the reader may be
// rewriting them, so both sides go through atomic_ref: the data stores are
// release stores made after the key was set to KEY_WRITING and the store
// counter made odd, and the reader re-checks key and counter after its
// acquire loads. A reader that saw any new sample therefore sees the changed
// counter and drops what it read, even when the same block is stored again
// under the same key.

namespace {

inline float load_sample(float* buffer, std::size_t index) noexcept {
    return std::atomic_ref<float>(buffer[index]).load(std::memory_order_acquire);
}

// Frame numbers are unsigned, so a position before the start arrives wrapped: -1 is 2^64 - 1 and
// reads as negative here.
inline bool negative(std::uint64_t frame) {
    return static_cast<std::int64_t>(frame) < 0;
}

}  // namespace

std::uint64_t block_of(double position) noexcept {
    if (!(position > 0.0)) return 0;  // negative and not-a-number
    // The literal is 2^64, the first value that no longer fits; converting it would be undefined,
    // so it saturates to the last block.
    if (position >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max() >> BLOCK_SHIFT;
    return static_cast<std::uint64_t>(position) >> BLOCK_SHIFT;
}

SlotTable::SlotTable() = default;

SlotTable::~SlotTable() {
    for (auto& slot : slots_) delete[] slot.buffer.load(std::memory_order_relaxed);
}

// The slot holding `key` and its store counter as read before the key, or
// nothing. A slot in the middle of a store does not count.
const SlotTable::Slot* SlotTable::find(std::int64_t key, std::uint32_t& version) const noexcept {
    // The low half of the key is the block number, which picks the home slot: block 33 lives in
    // slot 1, or in the spare.
    const std::uint64_t block = static_cast<std::uint64_t>(key) & 0xFFFF'FFFFu;
    for (const Slot* slot : {&slots_[block % TABLE_SLOTS], &slots_[SPARE_SLOT]}) {
        // The counter is read before the key and the data, so a store that starts later shows up
        // as a difference in unchanged().
        version = slot->version.load(std::memory_order_acquire);
        if ((version & 1u) == 0 && slot->key.load(std::memory_order_acquire) == key) return slot;
    }
    return nullptr;
}

// After the data loads (all acquire): true when no store touched the slot
// since find().
bool SlotTable::unchanged(const Slot& slot, std::int64_t key, std::uint32_t version) noexcept {
    // Relaxed loads are enough because the acquire loads of the data before them keep these from
    // moving ahead.
    return slot.key.load(std::memory_order_relaxed) == key &&
           slot.version.load(std::memory_order_relaxed) == version;
}

// Checks only the keys, so the answer may be out of date at once; the reading methods do their own
// check.
bool SlotTable::contains(std::uint32_t stream, std::uint64_t block) const noexcept {
    const std::int64_t key = block_key(stream, block);
    return slots_[block % TABLE_SLOTS].key.load(std::memory_order_acquire) == key ||
           slots_[SPARE_SLOT].key.load(std::memory_order_acquire) == key;
}

std::optional<Frame> SlotTable::read_frame(std::uint32_t stream, bool end_set, std::uint32_t end,
                                           std::uint64_t frame) const noexcept {
    // Frames outside the stream are silence whether or not a block is resident, so this comes
    // before the lookup.
    if ((end_set && frame >= end) || negative(frame)) return Frame{};
    const std::uint64_t block = frame >> BLOCK_SHIFT;
    const std::int64_t want = block_key(stream, block);
    std::uint32_t version = 0;
    const Slot* slot = find(want, version);
    if (slot == nullptr) return std::nullopt;
    // Frame 70000 is in block 1 at place 4464, with its left and right samples at 8928 and 8929.
    const std::uint64_t place = frame & (BLOCK_FRAMES - 1);
    Frame out{};
    const std::uint32_t frames = slot->frames.load(std::memory_order_acquire);
    float* buffer = slot->buffer.load(std::memory_order_acquire);
    if (place < frames && buffer != nullptr) {
        out.left = load_sample(buffer, 2 * place);
        out.right = load_sample(buffer, 2 * place + 1);
    }
    if (!unchanged(*slot, want, version)) return std::nullopt;
    return out;
}

bool SlotTable::add_run(std::uint32_t stream, bool end_set, std::uint32_t end, std::uint64_t first,
                        std::size_t count, float gain, float* left, float* right) const noexcept {
    std::size_t i = 0;
    while (i < count) {
        const std::uint64_t frame = first + i;
        if ((end_set && frame >= end) || negative(frame)) {  // silence
            ++i;
            continue;
        }
        const std::uint64_t block = frame >> BLOCK_SHIFT;
        const std::uint64_t place = frame & (BLOCK_FRAMES - 1);
        // Each pass stays inside one block: 10 frames from frame 65530 take 6 from block 0, then 4
        // from block 1.
        std::uint64_t n = std::min<std::uint64_t>(count - i, BLOCK_FRAMES - place);
        // Stopping at the end leaves the remaining frames to the silence branch above.
        if (end_set) n = std::min<std::uint64_t>(n, end - frame);
        const std::int64_t want = block_key(stream, block);
        std::uint32_t version = 0;
        const Slot* slot = find(want, version);
        if (slot == nullptr) return false;
        const std::uint32_t frames = slot->frames.load(std::memory_order_acquire);
        float* buffer = slot->buffer.load(std::memory_order_acquire);
        if (buffer != nullptr) {
            // A short block adds only its valid frames, but `i` still moves on by `n`, so the rest
            // counts as silence and not as missing.
            const std::uint64_t valid =
                place < frames ? std::min<std::uint64_t>(n, frames - place) : 0;
            for (std::uint64_t j = 0; j < valid; ++j) {
                left[i + j] += gain * load_sample(buffer, 2 * (place + j));
                right[i + j] += gain * load_sample(buffer, 2 * (place + j) + 1);
            }
        }
        // The samples are already mixed in by now, so on false the caller has to discard both
        // outputs.
        if (!unchanged(*slot, want, version)) return false;
        i += n;
    }
    return true;
}

bool SlotTable::store(std::uint32_t stream, std::uint64_t block, std::span<const float> samples,
                      std::span<const std::uint64_t> protected_blocks) {
    auto holds_protected = [&](const Slot& slot) {
        const std::int64_t key = slot.key.load(std::memory_order_relaxed);
        if (key == KEY_EMPTY || key == KEY_WRITING) return false;
        // The upper half of the key is the stream id; blocks left from another stream may always
        // be overwritten.
        if (static_cast<std::uint32_t>(static_cast<std::uint64_t>(key) >> 32) != stream)
            return false;
        const std::uint64_t held = static_cast<std::uint64_t>(key) & 0xFFFF'FFFFu;
        // Storing a block over itself loses nothing, so its own protection does not count.
        if (held == block) return false;
        return std::find(protected_blocks.begin(), protected_blocks.end(), held) !=
               protected_blocks.end();
    };
    // With block 1 protected in slot 1, storing block 33 goes to the spare, and is refused if that
    // holds a protected block too.
    Slot* target = &slots_[block % TABLE_SLOTS];
    if (!protected_blocks.empty() && holds_protected(*target)) {
        target = &slots_[SPARE_SLOT];
        if (holds_protected(*target)) return false;
    }
    float* buffer = target->buffer.load(std::memory_order_relaxed);
    if (buffer == nullptr) {
        buffer = new float[BLOCK_SAMPLES]();
        target->buffer.store(buffer, std::memory_order_release);
    }
    const std::uint32_t version = target->version.load(std::memory_order_relaxed);
    // The odd count makes find() pass over this slot until the store is complete.
    target->version.store(version + 1, std::memory_order_relaxed);
    target->key.store(KEY_WRITING, std::memory_order_relaxed);
    // Samples are interleaved pairs: 1000 samples give 500 frames, and an odd last sample is
    // dropped. Older samples beyond that stay in the buffer, hidden by the frame count.
    const std::uint64_t n = std::min<std::uint64_t>(samples.size() / 2, BLOCK_FRAMES);
    target->frames.store(static_cast<std::uint32_t>(n), std::memory_order_release);
    const std::uint64_t copy = std::min<std::uint64_t>(2 * n, BLOCK_SAMPLES);
    for (std::uint64_t i = 0; i < copy; ++i) {
        std::atomic_ref<float>(buffer[i]).store(samples[i], std::memory_order_release);
    }
    // The key is published before the counter turns even, so a reader that sees the even count
    // also sees this key.
    target->key.store(block_key(stream, block), std::memory_order_release);
    target->version.store(version + 2, std::memory_order_release);
    return true;
}

void SlotTable::clear() noexcept {
    // Buffers stay allocated for the next stream. A read under way fails its key check and is
    // dropped.
    for (auto& slot : slots_) slot.key.store(KEY_EMPTY, std::memory_order_release);
}

void SlotTable::release_buffers() noexcept {
    for (auto& slot : slots_) {
        const std::uint32_t version = slot.version.load(std::memory_order_relaxed);
        slot.version.store(version + 1, std::memory_order_relaxed);
        slot.key.store(KEY_EMPTY, std::memory_order_release);
        slot.frames.store(0, std::memory_order_release);
        // The pointer is cleared as the memory is freed, so store() finds null and allocates anew.
        // The counter does not protect a reader already holding the old pointer, hence the rule
        // that no one reads meanwhile.
        delete[] slot.buffer.exchange(nullptr, std::memory_order_acq_rel);
        slot.version.store(version + 2, std::memory_order_release);
    }
}

std::uint32_t StreamPool::retarget() noexcept {
    slots.clear();
    const std::uint32_t id = stream.load(std::memory_order_relaxed) + 1;
    // The end word goes out before the id, so a thread that acquires the new id from `stream` no
    // longer finds the previous stream's end.
    end.store((static_cast<std::uint64_t>(id) << 32) | END_OPEN, std::memory_order_release);
    stream.store(id, std::memory_order_release);
    return id;
}

void StreamPool::set_end(std::uint32_t stream_id, std::uint64_t frame) noexcept {
    // Capping at END_MAX keeps a very large frame from turning into END_OPEN, which would read as
    // an unknown end.
    const std::uint64_t desired =
        (static_cast<std::uint64_t>(stream_id) << 32) | std::min(frame, END_MAX);
    std::uint64_t current = end.load(std::memory_order_acquire);
    // A failed exchange reloads `current`, so the stream id is checked again on each try; once
    // retarget() has moved on, a late end is dropped without touching the new stream's word.
    while (static_cast<std::uint32_t>(current >> 32) == stream_id) {
        if (end.compare_exchange_weak(current, desired, std::memory_order_acq_rel)) return;
    }
}

PoolSet PoolSet::create() {
    PoolSet set;
    // Each place gets a pool of its own, since a fresh PoolSet holds only null pointers.
    for (auto& p : set.tracks) p = StreamPool::create();
    for (auto& p : set.stems) p = StreamPool::create();
    return set;
}

}  // namespace ks_engine::pool
