#include "core/audio_wake.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace ks_core::audio_wake {

namespace {

// The count is the word the resting outputs wait on.
std::atomic<std::uint32_t> wakes{0};
std::atomic<std::uint32_t> sleepers{0};

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

std::uint32_t* word() noexcept {
    return reinterpret_cast<std::uint32_t*>(&wakes);
}

}  // namespace

void wake() noexcept {
    // Both sides order their two steps the same way (the waker counts, then
    // looks for sleepers; a sleeper registers, then reads the count): one of
    // them sees the other.
    wakes.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers.load(std::memory_order_seq_cst) != 0)
        ::syscall(SYS_futex, word(), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

std::uint32_t count() noexcept {
    return wakes.load(std::memory_order_seq_cst);
}

bool resting() noexcept {
    return sleepers.load(std::memory_order_relaxed) != 0;
}

void wait_for_wake(std::uint32_t seen, const std::atomic<bool>& stop) noexcept {
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    // The system call sleeps only while the count still is `seen`, so a wake
    // between the look and the call is not lost.
    while (!stop.load(std::memory_order_acquire) &&
           wakes.load(std::memory_order_seq_cst) == seen)
        ::syscall(SYS_futex, word(), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    sleepers.fetch_sub(1, std::memory_order_seq_cst);
}

}  // namespace ks_core::audio_wake
