#pragma once
// The signals that ask a program to end (SIGTERM from a logout, a shutdown
// or `kill`, SIGINT from Ctrl+C, SIGHUP from a closed terminal), taken by a
// thread of their own instead of ending the process where it stands, so
// that the program can end as it does when its window is closed.
//
// start() blocks the three signals in the calling thread and opens a
// signalfd for them; threads started afterwards inherit the block, so it
// must come before any other thread of the process starts. A signal that
// the process ignored when it started (SIGHUP under nohup) stays ignored.
// Until a handler is set, a signal ends the process exactly as it would
// have without this (the default action); with one, the handler is called
// on the "ks-signals" thread with the signal's number.

#include <expected>
#include <functional>
#include <memory>
#include <system_error>

namespace ks_platform::process {

class TerminationSignals {
  public:
    static std::expected<std::unique_ptr<TerminationSignals>, std::error_code> start();

    // Ends the thread and unblocks the signals in the thread that started
    // it (the destructor must run there).
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // From now on each signal calls `handler` (on the signal thread; it
    // must not block). An empty function restores the default action.
    void set_handler(std::function<void(int signal)> handler);

  private:
    struct Impl;
    explicit TerminationSignals(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ks_platform::process
