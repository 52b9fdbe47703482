// The allocation counter the real-time tests rely on: every kind of
// allocation and free is counted on a marked thread, and nothing on the
// others.

#include "rt_alloc.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

using ks_test::rt_alloc::AudioThread;
using ks_test::rt_alloc::Counts;
using ks_test::rt_alloc::counts;

// Keeps the compiler from leaving out an allocation it can see through.
void* volatile g_sink = nullptr;
template <typename P>
P* keep(P* p) {
    // Storing to a volatile is an observable effect, so the address must really exist and a
    // new/delete pair cannot be optimized away.
    g_sink = p;
    return p;
}

// The 64-byte alignment is above what plain operator new guarantees on common platforms, so new
// Wide and new Wide[3] reach the aligned overloads.
struct alignas(64) Wide {
    float x[16];
};

struct Case {
    const char* name;
    // Must both allocate and free at least once before it returns, since the marked-thread test
    // expects one of each.
    std::function<void()> run;
    // The sanitizers' allocator hooks do not see these calls.
    bool plain_build_only = false;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZER_HOOKS = true;
#else
constexpr bool SANITIZER_HOOKS = false;
#endif

std::vector<Case> cases() {
    return {
        {"new", [] { delete keep(new int(1)); }},
        {"new[]", [] { delete[] keep(new int[8]); }},
        {"new nothrow", [] { delete keep(new (std::nothrow) int(1)); }},
        {"aligned new", [] { delete keep(new Wide); }},
        {"aligned new[]", [] { delete[] keep(new Wide[3]); }},
        {"malloc", [] { std::free(keep(std::malloc(24))); }},
        {"calloc", [] { std::free(keep(std::calloc(3, 8))); }},
        {"realloc",
         [] {
             // With a null pointer realloc acts as malloc; the second call may move the block, so
             // p is not used after it.
             void* p = keep(std::realloc(nullptr, 16));
             std::free(keep(std::realloc(p, 4096)));
         }},
        {"aligned_alloc", [] { std::free(keep(std::aligned_alloc(64, 128))); }, true},
        {"posix_memalign",
         [] {
             void* p = nullptr;
             ASSERT_EQ(posix_memalign(&p, 64, 128), 0);
             std::free(keep(p));
         },
         true},
        {"vector",
         [] {
             std::vector<float> v(100);
             g_sink = v.data();
         }},
        {"shared_ptr",
         [] {
             // 100 characters do not fit a string's inline buffer, so the text needs a block
             // besides the one make_shared allocates.
             auto p = std::make_shared<std::string>(100, 'x');
             g_sink = p.get();
         }},
    };
}

TEST(RtAlloc, EveryKindOfAllocationAndFreeCountsOnAMarkedThread) {
    for (const Case& c : cases()) {
        if (c.plain_build_only && SANITIZER_HOOKS) continue;
        SCOPED_TRACE(c.name);
        // The totals keep growing from case to case, so only the difference belongs to this one.
        const Counts before = counts();
        {
            // The mark ends with this block, before the expectations run, so allocations made by
            // gtest stay out of the count.
            AudioThread audio;
            c.run();
        }
        const Counts seen = counts() - before;
        EXPECT_GE(seen.allocations, 1u);
        EXPECT_GE(seen.frees, 1u);
    }
}

TEST(RtAlloc, OtherThreadsAreNotCounted) {
    const Counts before = counts();
    // This thread is never marked, so it can run the plain-build cases under sanitizers too.
    std::thread other([] {
        for (const Case& c : cases()) c.run();
    });
    other.join();
    {
        AudioThread audio;
        EXPECT_TRUE(ks_test::rt_alloc::this_thread_marked());
    }
    EXPECT_FALSE(ks_test::rt_alloc::this_thread_marked());
    EXPECT_TRUE((counts() - before).zero());
}

}  // namespace
