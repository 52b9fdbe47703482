#pragma once
// Threads with an owner. Every thread the program starts belongs to a
// ThreadSet: the set starts it, joins it once it has ended, and its owner
// waits for it, within a bound, when it closes. Nothing is detached.
//
// A thread that is still running when its owner stops waiting (a file
// manager that never answers, a read on a dead network share) moves, with
// what it uses, to the program's list of threads left running: it is still
// joined once it ends, it is counted, and the program's end asks for it
// (wait_left_running) before it runs its static destructors.
//
// Whatever escapes a thread's body (any exception, std:: or not) is caught
// on the thread and handed to the set's report, and the thread ends there:
// a thread never ends the program.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace ks_platform::threads {

// Linux keeps 15 bytes of a thread's name; a longer one keeps its start
// ("ks-" and the beginning of its role).
inline constexpr std::size_t NAME_BYTES = 15;
std::string short_name(std::string_view name);

// Gets the thread's full name and the text of what escaped its body ("an
// unknown error" when it was no std::exception). Called on that thread; it
// must not throw (what it throws is dropped).
using FailureReport = std::function<void(std::string_view thread, std::string_view what)>;

// How long a set that is destroyed without being closed waits for its
// threads.
inline constexpr std::chrono::milliseconds DEFAULT_CLOSE_WAIT{2000};

class ThreadSet {
  public:
    explicit ThreadSet(FailureReport report = {});
    ThreadSet(ThreadSet&&) noexcept;
    // Closes what this set held (close_within(DEFAULT_CLOSE_WAIT)) first.
    ThreadSet& operator=(ThreadSet&&) noexcept;
    ThreadSet(const ThreadSet&) = delete;
    ThreadSet& operator=(const ThreadSet&) = delete;
    // close_within(DEFAULT_CLOSE_WAIT).
    ~ThreadSet();

    // Starts thread `name` (named with short_name) running `body`. Threads of
    // the set that have ended are joined first. The system's error when no
    // thread can be made.
    std::expected<void, std::system_error> spawn(std::string name,
                                                std::move_only_function<void()> body);

    // Threads of the set whose body has not ended yet.
    std::size_t running() const;

    // Waits until every thread of the set has ended, at most `limit`, and
    // joins those that have. True when none is left.
    bool wait_within(std::chrono::milliseconds limit);

    // Waits for every thread, without a bound (for owners whose threads are
    // known to end: a worker whose channel was closed).
    void join();

    // wait_within(limit); threads still running then move to the program's
    // list of threads left running, and the set is empty. True when every
    // thread had ended.
    bool close_within(std::chrono::milliseconds limit);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// Threads of every set (and those left running) whose body has not ended:
// the program's own threads apart from the main one and the few long-lived
// ones that are made before any set (the log writer, the children keeper).
std::size_t running_threads();

// Threads whose owner stopped waiting for them and that still run.
std::size_t left_running();

// At the program's end: waits at most `limit` for the threads left running
// and joins those that ended. True when none is left; otherwise the program
// should end without running its static destructors under them.
bool wait_left_running(std::chrono::milliseconds limit);

}  // namespace ks_platform::threads
