// The worker handle: jobs in, results out, close twice, a failing worker,
// and a bounded close that leaves a busy worker to finish.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/workers/worker_thread.hpp"
#include "platform/threads/thread_set.hpp"
#include "common/wait_until.hpp"

namespace {

using kestruneplayer::WorkerThread;
using Handle = WorkerThread<int, std::string>;

// Doubles each job and reports it; throws on a negative job.
Handle start_doubler() {
    // The worker ignores its flag and stop token; the loop ends when recv() returns anything but a
    // message, or by the throw.
    auto started = Handle::start("ks-test-worker", "kestruneplayer::test",
                                 [](ks_core::Receiver<int>& jobs, ks_core::Sender<std::string>& out,
                                    const std::shared_ptr<std::atomic<bool>>&, ks_core::StopToken) {
                                     std::optional<int> job;
                                     while (jobs.recv(job) == ks_core::RecvStatus::Message) {
                                         // Leaves the worker function itself; the text is what
                                         // failure() later returns.
                                         if (*job < 0) throw std::runtime_error("negative job");
                                         out.send(std::to_string(*job * 2));
                                         job.reset();
                                     }
                                 });
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(started.has_value());
    return std::move(*started);
}

// Takes what is there and does not wait, so the list is complete only once the worker has ended.
std::vector<std::string> drain(Handle& handle) {
    std::vector<std::string> got;
    std::optional<std::string> text;
    while (handle.results().try_recv(text) == ks_core::RecvStatus::Message) {
        got.push_back(*text);
        text.reset();
    }
    return got;
}

TEST(WorkerThread, QueuedJobsAreDoneBeforeCloseReturnsAndASecondCloseDoesNothing) {
    Handle handle = start_doubler();
    EXPECT_TRUE(handle.running());
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(handle.send(i));
    handle.close();
    EXPECT_FALSE(handle.running());
    EXPECT_TRUE(handle.ended());
    // The results outlive the close, and their order shows that the jobs ran in the order sent.
    EXPECT_EQ(drain(handle), (std::vector<std::string>{"2", "4", "6"}));
    handle.close();
    EXPECT_FALSE(handle.send(4));
    EXPECT_FALSE(handle.failure());
}

TEST(WorkerThread, AWorkerThatThrowsIsReportedAndRefusesLaterJobs) {
    Handle handle = start_doubler();
    // Accepted because the worker is still running; the failure comes later on its own thread,
    // hence the wait.
    EXPECT_TRUE(handle.send(-1));
    ASSERT_TRUE(ks_test::wait_until([&] { return handle.ended(); }));
    ASSERT_TRUE(handle.failure());
    EXPECT_EQ(*handle.failure(), "negative job");
    EXPECT_FALSE(handle.send(5));
    handle.close();
    handle.close();
}

TEST(WorkerThread, AHandleThatNeverStartedRefusesJobsAndHasNoResults) {
    Handle handle;
    EXPECT_FALSE(handle.running());
    EXPECT_FALSE(handle.send(1));
    std::optional<std::string> text;
    // Closed and not merely empty, so a reader can tell that nothing will ever come.
    EXPECT_EQ(handle.results().try_recv(text), ks_core::RecvStatus::Closed);
    handle.close();
}

TEST(WorkerThread, ABoundedCloseLeavesABusyWorkerToFinishOnItsOwn) {
    // Both are shared with the worker, which goes on after the handle has given it up.
    auto gate = std::make_shared<std::promise<void>>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto started =
        Handle::start("ks-test-busy", "kestruneplayer::test",
                      [opened = gate->get_future().share(), finished](
                          ks_core::Receiver<int>& jobs, ks_core::Sender<std::string>&,
                          const std::shared_ptr<std::atomic<bool>>&, ks_core::StopToken) {
                          std::optional<int> job;
                          while (jobs.recv(job) == ks_core::RecvStatus::Message) opened.wait();
                          // Reached only when the loop has ended by itself, which needs both the
                          // open gate and the closed job queue.
                          finished->store(true);
                      });
    ASSERT_TRUE(started.has_value());
    Handle handle = std::move(*started);
    ASSERT_TRUE(handle.send(1));
    // Must run out of time: the job waits at the gate, which opens only further down.
    EXPECT_FALSE(handle.close_within(std::chrono::milliseconds(20)));
    // The handle counts as stopped although its thread is still waiting.
    EXPECT_FALSE(handle.running());
    gate->set_value();
    EXPECT_TRUE(ks_test::wait_until([&] { return finished->load(); }));
    // As the program does at its end: the thread left running is joined.
    EXPECT_TRUE(ks_platform::threads::wait_left_running(std::chrono::seconds(20)));
    // No thread is left over to disturb later tests.
    EXPECT_EQ(ks_platform::threads::left_running(), 0u);

    // A worker with nothing in hand ends within the bound.
    Handle idle = start_doubler();
    // The 20 seconds are a limit and not a wait: with no job queued the worker ends as soon as its
    // queue closes.
    EXPECT_TRUE(idle.close_within(std::chrono::seconds(20)));
}

}  // namespace
