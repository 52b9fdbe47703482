#pragma once
// A device output that stops calling back while its mix rests. The data
// callback tells the output's `StreamRest` that the mix has rested long
// enough (never waiting); the rest's own thread "ks-output-rest" then
// pauses the stream, waits for the first wake (core/audio_wake.hpp) and
// resumes it, so the block that follows takes what woke it. A stream that
// cannot pause (JACK's) keeps running.

#include "platform/audio_host.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace ks_engine::output {

class StreamRest {
  public:
    StreamRest() = default;
    ~StreamRest();  // stops the thread
    StreamRest(const StreamRest&) = delete;
    StreamRest& operator=(const StreamRest&) = delete;

    // Starts the thread over `stream`, which outlives it (it is stopped
    // before the stream goes). Not on the audio thread.
    void watch(ks_platform::audio::Stream& stream);
    // Stops the thread before the stream goes; a paused stream stays so.
    void stop();

    // Audio thread: the mix has rested through a block that began at wake
    // count `wake_count`. Never waits; a second ask before the first is
    // answered is ignored.
    void ask(std::uint32_t wake_count) noexcept;

    // Whether the stream is paused now, and how often it was.
    bool paused() const noexcept { return paused_.load(std::memory_order_acquire); }
    std::uint64_t pauses() const noexcept { return pauses_.load(std::memory_order_relaxed); }

  private:
    void run(ks_platform::audio::Stream& stream);

    std::atomic<std::uint32_t> asked_{0};  // 1 while an ask waits; the thread's futex word
    std::atomic<std::uint32_t> seen_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};  // the thread watches: asks are heard
    std::atomic<bool> paused_{false};
    std::atomic<std::uint64_t> pauses_{0};
    std::thread thread_;
};

}  // namespace ks_engine::output
