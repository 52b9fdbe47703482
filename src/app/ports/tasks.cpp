#include "app/ports/tasks.hpp"

#include <utility>

#include "core/logging.hpp"

namespace kestruneplayer::app {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::app">();
}

}  // namespace

bool run_in_background(const TaskPort& port, std::string name,
                       std::move_only_function<UiStep()> work) {
    auto body = [work = std::move(work), sender = port.finished, wake = port.wake]() mutable {
        UiStep step = work();
        // A closed channel means the application has ended: nothing to wake.
        if (step && sender.send(std::move(step)) && wake) wake();
    };
    return spawn_task(port, std::move(name), std::move(body));
}

bool spawn_task(const TaskPort& port, std::string name, std::move_only_function<void()> body) {
    auto started = port.threads.spawn(name, std::move(body));
    if (!started) {
        log().warn("could not start the thread {}: {}", name, started.error().what());
        return false;
    }
    return true;
}

}  // namespace kestruneplayer::app
