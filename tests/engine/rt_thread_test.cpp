/*
 * Runs the thread setup calls on short-lived threads, so the test runner's own thread keeps its
 * name, priority and floating-point mode.
 */
#include "engine/rt/rt_thread.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <limits>
#include <thread>

TEST(ThreadName, LongNamesKeepTheirStartInFifteenBytes) {
    EXPECT_EQ(ks_engine::short_thread_name("ks-reader"), "ks-reader");
    // 18 characters lose their last three; Linux allows 15 plus the terminating null.
    EXPECT_EQ(ks_engine::short_thread_name("ks-stream-listener"), "ks-stream-liste");
    std::thread t([] {
        ks_engine::name_current_thread("ks-null-output");
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        EXPECT_STREQ(name, "ks-null-output");
        ks_engine::raise_current_thread_priority();  // refused without privilege: no effect
    });
    t.join();
}

TEST(Denormals, FlushedToZeroOnAudioThreads) {
    std::thread t([] {
        ks_engine::set_denormals_off();
        // Volatile operands force the multiplication to happen at run time, after the mode is set.
        volatile float tiny = std::numeric_limits<float>::min();
        volatile float half = 0.5f;
        const float result = tiny * half;  // a denormal without FTZ
        EXPECT_EQ(result, 0.0f);
    });
    t.join();
}
