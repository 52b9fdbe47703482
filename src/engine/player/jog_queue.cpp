/*
 * Carries timestamped jog events through a bounded ring of slots without a lock. A push claims a
 * ticket from the tail, fills the slot and publishes it through the slot's sequence number; a pop
 * claims from the head, copies the event out and frees the slot for the next lap. The typed push
 * functions turn input into a kind and a value, and drain moves waiting events into a caller's
 * list.
 */
#include "engine/player/jog_queue.hpp"

#include "core/audio_wake.hpp"

#include <chrono>
#include <cmath>

namespace ks_engine::scratch {

namespace {

std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The epoch is set by whichever thread asks first; a compare-exchange keeps
// it lock-free (a function-local static would take a guard lock).
std::atomic<std::int64_t> g_epoch{0};

}  // namespace

// Zero marks an unset epoch, so a clock reading of 0 is stored as 1. A thread that loses the
// exchange takes the winner's epoch; if its own reading is the earlier one, it gets 0 instead of a
// wrapped unsigned difference.
std::uint64_t monotonic_ns() {
    const std::int64_t now = steady_now_ns();
    std::int64_t epoch = g_epoch.load(std::memory_order_acquire);
    if (epoch == 0) {
        std::int64_t expected = 0;
        const std::int64_t mine = now == 0 ? 1 : now;
        epoch = g_epoch.compare_exchange_strong(expected, mine, std::memory_order_acq_rel)
                    ? mine
                    : expected;
    }
    return now > epoch ? static_cast<std::uint64_t>(now - epoch) : 0;
}

// Sequence k in slot k is what push reads as free for ticket k.
JogQueue::JogQueue() {
    for (std::uint64_t k = 0; k < SLOTS; ++k) {
        slots_[k].sequence.store(k, std::memory_order_relaxed);
    }
}

std::uint64_t JogQueue::now_ns() const {
    if (sample_clock.load(std::memory_order_relaxed)) return clock.load(std::memory_order_relaxed);
    return monotonic_ns();
}

bool JogQueue::push(JogKind kind, double value, std::uint64_t time_ns) {
    std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = slots_[tail % SLOTS];
        const std::uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
        // Signed, so that a slot one lap behind comes out negative: with ticket 0 pushed but not
        // popped, slot 0 holds 1, and ticket SLOTS sees 1 - SLOTS.
        const auto diff = static_cast<std::int64_t>(sequence - tail);
        if (diff == 0) {
            if (tail_.compare_exchange_weak(tail, tail + 1, std::memory_order_relaxed)) {
                slot.kind = static_cast<std::uint64_t>(kind);
                slot.value = value;
                slot.time_ns = time_ns;
                // Must follow the field writes: the release pairs with the acquire in pop, which
                // could otherwise read a half-written event.
                slot.sequence.store(tail + 1, std::memory_order_release);
                ks_core::audio_wake::wake();
                return true;
            }
            // tail was reloaded by the failed exchange
        } else if (diff < 0) {
            return false;  // full: the consumer has not freed this slot yet
        } else {
            tail = tail_.load(std::memory_order_relaxed);  // another producer got there first
        }
    }
}

bool JogQueue::pop(JogEvent& out) {
    std::uint64_t head = head_.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = slots_[head % SLOTS];
        const std::uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
        if (sequence != head + 1) return false;  // empty, or the push is still being written
        if (head_.compare_exchange_weak(head, head + 1, std::memory_order_relaxed)) {
            switch (static_cast<JogKind>(slot.kind)) {
                case JogKind::Release:
                    out = {0, false, slot.value, slot.time_ns};
                    break;
                case JogKind::Touch:
                    out = {0, true, slot.value, slot.time_ns};
                    break;
                case JogKind::Absolute:
                    out = {1, false, slot.value, slot.time_ns};
                    break;
                case JogKind::Relative:
                    out = {2, false, slot.value, slot.time_ns};
                    break;
            }
            // Frees the slot only after the copy; head + SLOTS is the ticket of the push that uses
            // it next.
            slot.sequence.store(head + SLOTS, std::memory_order_release);
            return true;
        }
    }
}

JogPush JogQueue::push_touch(bool touched) {
    const std::uint64_t time = now_ns();
    return {push(touched ? JogKind::Touch : JogKind::Release, 0.0, time), time};
}

JogPush JogQueue::push_move(double distance) {
    const std::uint64_t time = now_ns();
    // A refused move still reports the time it was read at.
    if (!std::isfinite(distance)) return {false, time};
    return {push(JogKind::Relative, distance, time), time};
}

// Takes the caller's time instead of reading the clock, and returns false for a non-finite value
// or a full queue.
bool JogQueue::push_event(const JogInput& input, std::uint64_t time_ns) {
    if (const auto* touch = std::get_if<JogTouch>(&input)) {
        return push(touch->touched ? JogKind::Touch : JogKind::Release, 0.0, time_ns);
    }
    if (const auto* absolute = std::get_if<JogAbsolute>(&input)) {
        if (!std::isfinite(absolute->position)) return false;
        return push(JogKind::Absolute, absolute->position, time_ns);
    }
    const auto& relative = std::get<JogRelative>(input);
    if (!std::isfinite(relative.distance)) return false;
    return push(JogKind::Relative, relative.distance, time_ns);
}

void JogQueue::drain(JogEventList& list) {
    // Room is checked before popping, so events that do not fit stay queued.
    while (list.count < JogEventList::CAPACITY) {
        JogEvent event;
        if (!pop(event)) return;
        // The index wraps at 256: read 250 with count 10 writes entry 4.
        list.events[static_cast<std::uint8_t>(list.read + list.count)] = event;
        ++list.count;
    }
}

}  // namespace ks_engine::scratch
