#pragma once
// Counts the allocations and frees made on threads marked as audio threads:
// every form of operator new and delete, malloc, calloc, realloc, free and
// the aligned allocators. The counting replaces the program's allocator
// (rt_alloc.cpp; in sanitizer builds it uses the sanitizer's allocator
// hooks instead, which miss aligned_alloc and posix_memalign), so only
// threads that are marked are counted and every other test of the program
// runs as before.
//
// KS_RT_ALLOC_TRACE=1 prints a backtrace to stderr for every counted call.

#include <cstdint>

namespace ks_test::rt_alloc {

struct Counts {
    std::uint64_t allocations = 0;  // new, malloc, calloc, aligned; realloc with a new size
    std::uint64_t frees = 0;        // delete, free; realloc of a block

    bool zero() const { return allocations == 0 && frees == 0; }
    Counts operator-(const Counts& before) const {
        return Counts{allocations - before.allocations, frees - before.frees};
    }
};

// Marks (or unmarks) the calling thread as an audio thread.
void mark_this_thread(bool on = true);
bool this_thread_marked();

// The calls counted on marked threads so far, over all of them.
Counts counts();

// Marks the calling thread for as long as it lives.
class AudioThread {
  public:
    AudioThread() { mark_this_thread(true); }
    ~AudioThread() { mark_this_thread(false); }
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;
};

}  // namespace ks_test::rt_alloc
