#pragma once
// The application's short-lived background threads as a logic folder sees
// them: the set they run in, where a finished task's result goes for the UI
// thread, and how the window is woken. App builds it (app/logic_ports.hpp);
// the pump runs the results (run_finished_tasks).

#include <functional>
#include <string>

#include "core/channel.hpp"
#include "platform/threads/thread_set.hpp"

namespace kestruneplayer::app {

// What the UI thread does with a task's result, run by the pump on a later
// frame. It may refer to parts of the application: it runs on the UI thread
// only, while the application lives (those still waiting when it ends are
// dropped unrun).
using UiStep = std::move_only_function<void()>;

struct TaskPort {
    ks_platform::threads::ThreadSet& threads;
    ks_core::Sender<UiStep> finished;
    // Asks the window for a frame; may be empty (tests).
    std::function<void()> wake;
};

// Runs `work` on a thread `name` of the port's set; what it returns (when
// not empty) goes to the UI thread and the window is woken. False when no
// thread could be started (logged).
bool run_in_background(const TaskPort& port, std::string name,
                       std::move_only_function<UiStep()> work);

// Runs `body` on a thread `name` of the port's set, for tasks that answer
// through a channel of their own. False when no thread could be started
// (logged).
bool spawn_task(const TaskPort& port, std::string name, std::move_only_function<void()> body);

}  // namespace kestruneplayer::app
