#pragma once
// Child processes that end with this program (the tool runners'): each is
// started in a process group of its own with the parent-death signal set to
// SIGKILL, so that it is killed when this program ends however it ends, and
// at a normal end every group still registered is killed, which also takes
// the children's own children along.
//
// The kernel sends the parent-death signal when the *thread* that forked the
// child ends, so children are forked on one thread kept for the life of the
// program ("ks-children"). When that thread cannot be started, children are
// forked on the calling thread without the signal: they still run, and their
// groups are still killed at a normal end.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace ks_platform::process {

// A descriptor of this program that becomes descriptor `child_fd` (0, 1, 2
// or above) in the child.
struct ChildFd {
    int parent_fd = -1;
    int child_fd = -1;
};

struct ChildSpec {
    // argv[0] is looked up on PATH when it has no "/".
    std::vector<std::string> argv;
    // Standard input is /dev/null unless given here; standard output and
    // error are this program's unless given here; no other descriptor is
    // inherited. At most 64.
    std::vector<ChildFd> fds;
    std::optional<std::filesystem::path> folder;  // working folder
    // The child's environment, each entry "NAME=value"; this program's own
    // when none is given.
    std::optional<std::vector<std::string>> env;
};

class Children {
  public:
    // `keeper_thread` off: children are forked on the calling thread, without
    // the parent-death signal (also what happens when the thread cannot
    // start).
    explicit Children(bool keeper_thread = true);
    ~Children();  // kills every group still registered, ends the thread
    Children(const Children&) = delete;
    Children& operator=(const Children&) = delete;

    // Starts the child; ENOENT when there is no such program, the exec's
    // error when it could not run.
    std::expected<pid_t, std::error_code> spawn(const ChildSpec& spec);
    // Waits for the child to end and collects it: its exit status, 128 plus
    // the signal that ended it.
    std::expected<int, std::error_code> wait(pid_t pid);
    // Waits at most `limit` for the child to end and collects it when it
    // did: its status as wait gives it, none while it still runs.
    std::expected<std::optional<int>, std::error_code> wait_for(pid_t pid, std::chrono::milliseconds limit);
    // Kills the child's process group (the child and what it started).
    void kill(pid_t pid);
    // Kills every process group still registered.
    void kill_all();
    // The parent-death signal is in use (the keeper thread runs).
    bool tied() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The program's children: made on first use, kept until the program ends,
// when every group still registered is killed.
Children& program_children();

// What a program printed before it ended, and how it ended.
struct CapturedRun {
    int status = -1;  // as Children::wait gives it
    std::string output;
};

// How long a program that ran out of time has to end after SIGTERM before
// it is killed.
inline constexpr std::chrono::milliseconds CAPTURE_TERM_GRACE{1000};

// Starts the program among the program's children with its standard output
// read into `output` and its standard error discarded, and waits for it to
// end, at most `limit` when one is given: past it the program's group is
// sent SIGTERM, killed after CAPTURE_TERM_GRACE, collected, and the result
// is timed_out. ENOENT when there is no such program. While `cancel` (when
// given) turns true, within CANCEL_CHECK_EVERY, the program is ended the
// same way and the result is operation_canceled.
inline constexpr std::chrono::milliseconds CANCEL_CHECK_EVERY{30};
std::expected<CapturedRun, std::error_code> run_capturing(
    const std::vector<std::string>& argv,
    std::optional<std::chrono::milliseconds> limit = std::nullopt,
    const std::atomic<bool>* cancel = nullptr);

}  // namespace ks_platform::process
