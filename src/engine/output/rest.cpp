/*
 * Pauses an output stream from a helper thread, so that the audio callback only has to set a flag
 * and send a futex wake. `ask` stores the wake count and raises `asked_`; `run` sleeps on that
 * word, pauses the stream if the count has not moved, waits for a wake and resumes. Clearing
 * `asked_` is what lets the next ask in. `stop` has to reach the thread in either of its two waits
 * before it can join it.
 */
#include "engine/output/rest.hpp"

#include "core/audio_wake.hpp"
#include "core/logging.hpp"
#include "engine/rt/rt_thread.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ks_engine::output {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"ks_engine::output">();
}

std::uint32_t* word(std::atomic<std::uint32_t>& a) noexcept {
    return reinterpret_cast<std::uint32_t*>(&a);
}

}  // namespace

StreamRest::~StreamRest() {
    stop();
}

void StreamRest::watch(ks_platform::audio::Stream& stream) {
    if (thread_.joinable() || !stream.can_pause()) return;
    try {
        thread_ = std::thread([this, &stream] { run(stream); });
        running_.store(true, std::memory_order_release);
    } catch (const std::exception& e) {
        // The stream then simply never pauses.
        log().warn("no rest for the output: {}", e.what());
    }
}

void StreamRest::stop() {
    if (!thread_.joinable()) return;
    running_.store(false, std::memory_order_release);
    // `stop_` goes up before `asked_`, so a thread that sees the raised word also sees the stop
    // and does not take it for an ask. Raising the word covers a thread just about to sleep too: a
    // futex wait that expects 0 returns at once on 1. The `wake()` below is for the wait while
    // paused.
    stop_.store(true, std::memory_order_release);
    asked_.store(1, std::memory_order_release);
    ::syscall(SYS_futex, word(asked_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    ks_core::audio_wake::wake();
    thread_.join();
}

void StreamRest::ask(std::uint32_t wake_count) noexcept {
    if (!running_.load(std::memory_order_acquire) ||
        asked_.load(std::memory_order_relaxed) != 0)
        return;
    // Relaxed is enough: the release store of `asked_` below publishes it to `run`, which loads
    // `asked_` with acquire first.
    seen_.store(wake_count, std::memory_order_relaxed);
    asked_.store(1, std::memory_order_release);
    ::syscall(SYS_futex, word(asked_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void StreamRest::run(ks_platform::audio::Stream& stream) {
    name_current_thread("ks-output-rest");
    while (!stop_.load(std::memory_order_acquire)) {
        if (asked_.load(std::memory_order_acquire) == 0) {
            ::syscall(SYS_futex, word(asked_), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
            continue;
        }
        if (stop_.load(std::memory_order_acquire)) break;
        const std::uint32_t seen = seen_.load(std::memory_order_relaxed);
        // A wake that came since the block began: the stream goes on.
        if (ks_core::audio_wake::count() != seen) {
            asked_.store(0, std::memory_order_release);
            continue;
        }
        if (auto paused = stream.pause(); !paused) {
            log().debug("the output cannot pause: {}", paused.error().text);
            // `asked_` stays 1 here, so later asks return early and cost no system call.
            return;
        }
        paused_.store(true, std::memory_order_release);
        pauses_.fetch_add(1, std::memory_order_relaxed);
        ks_core::audio_wake::wait_for_wake(seen, stop_);
        if (stop_.load(std::memory_order_acquire)) break;  // the stream goes as it is
        // Asks from the blocks after the resume are heard.
        asked_.store(0, std::memory_order_release);
        paused_.store(false, std::memory_order_release);
        if (auto resumed = stream.resume(); !resumed)
            // The keeper's watchdog finds the silent stream and opens it again.
            log().warn("the output did not start again: {}", resumed.error().text);
    }
}

}  // namespace ks_engine::output
