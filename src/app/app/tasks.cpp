/*
 * Tasks opens the channel on which finished tasks hand their steps to the UI thread, and
 * run_finished_tasks takes what is waiting and skips empty steps.
 */
#include "app/app/tasks.hpp"

#include <utility>

#include "app/app/app.hpp"
#include "app/workers/take_waiting.hpp"
#include "core/worker.hpp"

namespace kestruneplayer::app {

Tasks::Tasks() : threads(ks_core::logged_thread_set("kestruneplayer::app")) {
    auto [sender, receiver] = ks_core::make_channel<UiStep>();
    finished_sender = std::move(sender);
    finished = std::move(receiver);
}

void run_finished_tasks(App& app) {
    for (UiStep& step : take_waiting(app.tasks.finished))
        if (step) step();
}

}  // namespace kestruneplayer::app
