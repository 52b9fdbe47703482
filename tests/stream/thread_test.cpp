/*
 * Checks the wrapper around threads by what the system reports of them and by what joining
 * returns. Promises and futures fix the order between test and thread, so no test sleeps or
 * guesses at timing.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>

#include "stream/thread.hpp"

namespace {

std::string comm_of_task(const std::filesystem::path& task) {
    std::ifstream in(task / "comm");
    std::string name;
    std::getline(in, name);
    return name;
}

TEST(StreamThread, RunsUnderItsShortNameWithA2MiBStack) {
    // Holds the thread in its body while the test looks for its name in /proc.
    std::promise<void> release;
    std::promise<std::size_t> stack;
    auto thread =
        ks_stream::spawn_thread("ks-stream-listener", [&, wait = release.get_future().share()] {
            pthread_attr_t attr;
            // Stays 0 if the attributes can't be read, so the check fails instead of blocking.
            std::size_t size = 0;
            if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                pthread_attr_getstacksize(&attr, &size);
                pthread_attr_destroy(&attr);
            }
            stack.set_value(size);
            wait.wait();
        });
    ASSERT_TRUE(thread) << thread.error();
    EXPECT_EQ(stack.get_future().get(), ks_stream::THREAD_STACK_BYTES);
    // The name is set before the body runs, so it is there now.
    int named = 0;
    // Linux keeps 15 characters of a thread name, which cuts the 18 given here.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        if (comm_of_task(task.path()) == "ks-stream-liste") ++named;
    EXPECT_EQ(named, 1);
    // Without this the join below would wait forever.
    release.set_value();
    EXPECT_EQ(thread->join(), std::nullopt);
    EXPECT_FALSE(thread->joinable());
}

TEST(StreamThread, KeepsWhatEscapesTheBodyForWhoeverJoins) {
    auto thread = ks_stream::spawn_thread("ks-radio", [] { throw std::runtime_error("no route"); });
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->join(), "no route");
}

TEST(StreamThread, AReleasedThreadEndsByItself) {
    std::promise<void> done;
    auto finished = done.get_future();
    auto thread = ks_stream::spawn_thread("ks-stream-dns", [&done] { done.set_value(); });
    ASSERT_TRUE(thread);
    thread->release();
    EXPECT_FALSE(thread->joinable());
    // Returns only once the released body has run.
    finished.wait();
}

}  // namespace
