#pragma once
// The application's short-lived background threads: a folder scan
// ("ks-scan"), a file dialog ("ks-file-dialog"), a lyrics load
// ("ks-lyrics"), a playlist written to a file, a look-up of the music
// folder. Each runs on a thread of one set the application owns and waits
// for, within TASKS_EXIT_WAIT, at exit; one still running then (a dialog the
// desktop keeps open) is left running and the program ends without waiting
// further.
//
// Logic starts them through its port (ports/tasks.hpp, built by task_port
// in app/logic_ports.hpp). A task's work returns what the UI thread is to
// do with its result; the pump runs that on the next frame
// (run_finished_tasks), so a task never touches the application itself.

#include <chrono>

#include "app/ports/tasks.hpp"
#include "core/channel.hpp"
#include "platform/threads/thread_set.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

inline constexpr std::chrono::milliseconds TASKS_EXIT_WAIT{2000};

struct Tasks {
    Tasks();

    ks_platform::threads::ThreadSet threads;
    ks_core::Sender<UiStep> finished_sender;
    ks_core::Receiver<UiStep> finished;
};

// The pump's step: runs what finished tasks asked for, oldest first.
void run_finished_tasks(App& app);

}  // namespace kestruneplayer::app
