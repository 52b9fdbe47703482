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

ks_platform::threads::ThreadSet logged_thread_set(std::string log_target) {
    return ks_platform::threads::ThreadSet(
        [target = std::move(log_target)](std::string_view thread, std::string_view what) {
            logging::logger(target).error("the thread {} stopped: {}", thread, what);
        });
}

}  // namespace ks_core
