#pragma once
// The null output: renders the graph without a sound device, from a thread
// of its own, 480 frames at a time, and throws the audio away. Paced (any
// mode but 0) it renders 480 frames every 10 ms, real time at 48 kHz, with
// deadlines that advance from the start so that timing does not drift;
// unpaced (mode 0) it renders as fast as it can, for tests.
//
// A failed block does not end the thread silently: the output stops
// rendering, reports OutputFault::Panicked once, and waits to be replaced by
// the engine, which starts the output over. Anything thrown out of the loop
// is caught at the thread's entry, logged and reported the same way.

#include "engine/output/fault.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace ks_engine::render {
class Renderer;
}

namespace ks_engine::null_output {

inline constexpr std::size_t BLOCK_FRAMES = 480;
inline constexpr std::chrono::milliseconds BLOCK_PERIOD{10};
inline constexpr std::uint8_t UNPACED = 0;

// What rendering one block gave: not `ok` when the graph failed. With
// `may_sleep` a paced output stops until a wake comes after `wake_count`
// (see core/audio_wake.hpp); an unpaced one goes on.
struct Rendered {
    bool ok = true;
    bool may_sleep = false;
    std::uint32_t wake_count = 0;
    Rendered(bool good) : ok(good) {}  // NOLINT: a block function may give a bare bool
    Rendered(bool good, bool sleep, std::uint32_t count)
        : ok(good), may_sleep(sleep), wake_count(count) {}
};

// Renders one block.
using BlockFn = std::function<Rendered()>;
// Told once about a failure (from the output's thread).
using FaultFn = std::function<void(output::OutputFault)>;

// The clock of a paced output; tests give their own.
struct Timing {
    using Clock = std::chrono::steady_clock;
    std::function<Clock::time_point()> now;
    std::function<void(Clock::time_point)> sleep_until;
    static Timing real();
};

class NullOutput {
  public:
    NullOutput() = default;
    NullOutput(NullOutput&&) noexcept = default;
    NullOutput& operator=(NullOutput&& other) noexcept;
    NullOutput(const NullOutput&) = delete;
    NullOutput& operator=(const NullOutput&) = delete;
    // Sets stop and joins the thread.
    ~NullOutput();

    explicit operator bool() const { return thread_.joinable(); }
    // Blocks rendered so far (for tests and diagnostics).
    std::uint64_t blocks() const { return counters_ ? counters_->blocks.load() : 0; }
    bool failed() const { return counters_ && counters_->failed.load(); }
    // Times the output stopped for a resting mix, and whether it rests now.
    std::uint64_t sleeps() const { return counters_ ? counters_->sleeps.load() : 0; }
    bool asleep() const { return counters_ && counters_->asleep.load(); }

    // The output's thread's record of itself.
    struct Counters {
        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> blocks{0};
        std::atomic<bool> failed{false};
        std::atomic<std::uint64_t> sleeps{0};
        std::atomic<bool> asleep{false};
    };

  private:
    friend NullOutput spawn_blocks(BlockFn, std::uint8_t, FaultFn, Timing);
    void stop_and_join();
    std::shared_ptr<Counters> counters_;
    std::thread thread_;
};

// Starts thread "ks-null-output" rendering `renderer` (dropped on that
// thread when the output stops); a block the renderer fails to give is the
// failure. A failure to create the thread is logged and ends the program.
NullOutput spawn(std::shared_ptr<render::Renderer> renderer, std::uint8_t mode, FaultFn on_fault,
                 Timing timing = Timing::real());

// The same loop over any block renderer.
NullOutput spawn_blocks(BlockFn render_one, std::uint8_t mode, FaultFn on_fault,
                        Timing timing = Timing::real());

}  // namespace ks_engine::null_output
