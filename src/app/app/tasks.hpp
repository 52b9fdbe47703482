#pragma once
// The application's short-lived background threads: a folder scan
// ("ks-scan"), a file dialog ("ks-file-dialog"), a lyrics load
// ("ks-lyrics"), a playlist written to a file, a look-up of the music
// folder. Each runs on a thread of one set the application owns and waits
// for, within TASKS_EXIT_WAIT, at exit; one still running then (a dialog the
// desktop keeps open) is left running and the program ends without waiting
// further.
//
// A task's work returns what the UI thread is to do with its result; the
// pump runs that on the next frame (run_finished_tasks), so a task never
// touches the application itself.

#include <chrono>
#include <functional>
#include <string>

#include "core/channel.hpp"
#include "platform/threads/thread_set.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

// What the UI thread does with a task's result.
using TaskFinish = std::function<void(App&)>;

inline constexpr std::chrono::milliseconds TASKS_EXIT_WAIT{2000};

struct Tasks {
    Tasks();

    ks_platform::threads::ThreadSet threads;
    ks_core::Sender<TaskFinish> finished_sender;
    ks_core::Receiver<TaskFinish> finished;
};

// Runs `work` on a thread `name` of the application's tasks; what it
// returns (when not empty) is run on the UI thread by the pump, and the
// window is asked for a frame. False when no thread could be started.
bool run_in_background(App& app, std::string name, std::move_only_function<TaskFinish()> work);

// Runs `body` on a thread `name` of the application's tasks, for tasks that
// answer through a channel of their own. False when no thread could start.
bool spawn_task(App& app, std::string name, std::move_only_function<void()> body);

// The pump's step: runs what finished tasks asked for, oldest first.
void run_finished_tasks(App& app);

}  // namespace kestruneplayer::app
