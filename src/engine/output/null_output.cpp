#include "engine/output/null_output.hpp"

#include "core/audio_wake.hpp"
#include "core/logging.hpp"
#include "engine/rt/rt_thread.hpp"

#include <cstdlib>
#include <exception>
#include <utility>

namespace ks_engine::null_output {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"ks_engine::output">();
}

void body(BlockFn render_one, std::uint8_t mode, FaultFn on_fault, const Timing& timing,
          NullOutput::Counters& counters) {
    name_current_thread("ks-null-output");
    set_denormals_off();
    std::atomic<bool>& stop = counters.stop;
    std::atomic<bool>& failed = counters.failed;
    auto deadline = timing.now();
    bool broken = false;
    while (!stop.load(std::memory_order_acquire)) {
        if (!broken) {
            const Rendered rendered = render_one();
            if (rendered.ok) {
                counters.blocks.fetch_add(1, std::memory_order_relaxed);
                if (rendered.may_sleep && mode != UNPACED) {
                    // Nothing can sound until something is handed over: no
                    // block until then, and the pace starts again from there.
                    counters.sleeps.fetch_add(1, std::memory_order_relaxed);
                    counters.asleep.store(true, std::memory_order_release);
                    ks_core::audio_wake::wait_for_wake(rendered.wake_count, stop);
                    counters.asleep.store(false, std::memory_order_release);
                    deadline = timing.now() - BLOCK_PERIOD;
                }
            } else {
                // The graph's state can no longer be trusted: stop rendering
                // and let the owner start the output over.
                broken = true;
                failed.store(true, std::memory_order_release);
                if (on_fault) on_fault(output::OutputFault::Panicked);
            }
        }
        if (mode != UNPACED || broken) {
            // Deadlines advance from the start, so a stall is caught up by
            // rendering back to back instead of drifting.
            deadline += BLOCK_PERIOD;
            if (deadline > timing.now()) timing.sleep_until(deadline);
            if (broken) deadline = timing.now();
        } else {
            std::this_thread::yield();
        }
    }
}

}  // namespace

Timing Timing::real() {
    return Timing{[] { return Clock::now(); },
                  [](Clock::time_point t) { std::this_thread::sleep_until(t); }};
}

NullOutput& NullOutput::operator=(NullOutput&& other) noexcept {
    if (this != &other) {
        stop_and_join();
        counters_ = std::move(other.counters_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

NullOutput::~NullOutput() {
    stop_and_join();
}

void NullOutput::stop_and_join() {
    if (counters_) {
        counters_->stop.store(true, std::memory_order_release);
        ks_core::audio_wake::wake();  // a resting output sees the stop
    }
    if (thread_.joinable()) thread_.join();
}

NullOutput spawn_blocks(BlockFn render_one, std::uint8_t mode, FaultFn on_fault, Timing timing) {
    NullOutput output;
    output.counters_ = std::make_shared<NullOutput::Counters>();
    auto counters = output.counters_;
    try {
        output.thread_ =
            std::thread([render_one = std::move(render_one), mode, on_fault = std::move(on_fault),
                         timing = std::move(timing), counters]() mutable {
                try {
                    body(std::move(render_one), mode, on_fault, timing, *counters);
                } catch (...) {
                    // Nothing may leave the thread: the output stops and the
                    // engine starts it over as after a failed block.
                    counters->failed.store(true, std::memory_order_release);
                    (void)log_thread_failure(log(), "ks-null-output");
                    if (on_fault) on_fault(output::OutputFault::Panicked);
                }
                // The renderer goes with the block function, on this thread.
                render_one = nullptr;
            });
    } catch (const std::exception& e) {
        log().error("could not start the null output thread: {}", e.what());
        std::abort();
    }
    return output;
}

}  // namespace ks_engine::null_output
