#include "core/worker.hpp"

#include <pthread.h>

#include <exception>

#include "core/logging.hpp"

namespace ks_core::detail {

namespace {

// Linux keeps 15 bytes of a thread name; a longer one keeps its start ("ks-"
// and the beginning of its role).
constexpr std::size_t THREAD_NAME_BYTES = 15;

}  // namespace

void run_worker(std::string_view name, std::string_view log_target, WorkerState& state,
                const std::function<void()>& body) noexcept {
    // Even logging or keeping the text can fail (no memory): the thread then
    // ends quietly rather than taking the program with it.
    auto record = [&](const char* what) noexcept {
        try {
            logging::logger(log_target).error("the thread {} stopped: {}", name, what);
            std::lock_guard lock(state.mutex);
            state.failure = what;
        } catch (...) {
        }
    };
    try {
        const std::string shortened(name.substr(0, THREAD_NAME_BYTES));
        pthread_setname_np(pthread_self(), shortened.c_str());
        if (shortened.size() < name.size())
            logging::logger(log_target).debug("thread {} runs as {}", name, shortened);
        body();
    } catch (const std::exception& e) {
        record(e.what());
    } catch (...) {
        record("an unknown error");
    }
    {
        std::lock_guard lock(state.mutex);
        state.ended = true;
    }
    state.ended_signal.notify_all();
}

}  // namespace ks_core::detail

namespace ks_core {

std::expected<void, std::system_error> spawn_detached(std::string name, std::string log_target,
                                                      std::function<void()> body) {
    try {
        std::thread([name = std::move(name), log_target = std::move(log_target),
                     body = std::move(body)] {
            detail::WorkerState state;
            detail::run_worker(name, log_target, state, body);
        }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(e);
    }
    return {};
}

}  // namespace ks_core
