#include "app/app/tasks.hpp"

#include <utility>

#include "app/app/app.hpp"
#include "app/pump/pump.hpp"
#include "core/logging.hpp"
#include "core/worker.hpp"

namespace kestruneplayer::app {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::app">();
}

}  // namespace

Tasks::Tasks() : threads(ks_core::logged_thread_set("kestruneplayer::app")) {
    auto [sender, receiver] = ks_core::make_channel<TaskFinish>();
    finished_sender = std::move(sender);
    finished = std::move(receiver);
}

bool run_in_background(App& app, std::string name, std::move_only_function<TaskFinish()> work) {
    auto body = [work = std::move(work), sender = app.tasks.finished_sender,
                 repaint = app.repaint]() mutable {
        TaskFinish finish = work();
        // A closed channel means the application has ended: nothing to wake.
        if (finish && sender.send(std::move(finish)) && repaint) repaint();
    };
    return spawn_task(app, std::move(name), std::move(body));
}

bool spawn_task(App& app, std::string name, std::move_only_function<void()> body) {
    auto started = app.tasks.threads.spawn(name, std::move(body));
    if (!started) {
        log().warn("could not start the thread {}: {}", name, started.error().what());
        return false;
    }
    return true;
}

void run_finished_tasks(App& app) {
    for (TaskFinish& finish : take_waiting(app.tasks.finished))
        if (finish) finish(app);
}

}  // namespace kestruneplayer::app
