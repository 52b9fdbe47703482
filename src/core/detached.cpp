/*
 * Runs a job on a detached thread that owns its name, log target and body, so nothing refers back
 * to the caller's stack.
 */
#include "core/detached.hpp"

#include <thread>
#include <utility>

#include "core/worker.hpp"

namespace ks_core {

std::expected<void, std::system_error> spawn_detached(std::string name, std::string log_target,
                                                      std::function<void()> body) {
    try {
        std::thread([name = std::move(name), log_target = std::move(log_target), body = std::move(body)] {
            detail::WorkerState state;
            detail::run_worker(name, log_target, state, body);
        }).detach();
    } catch (const std::system_error& e) {
        // Covers only a failed start: an exception thrown on the new thread cannot reach this
        // catch.
        return std::unexpected(e);
    }
    return {};
}

}  // namespace ks_core
