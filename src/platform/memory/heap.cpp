#include "platform/memory/heap.hpp"

#include <malloc.h>

namespace ks_platform::memory {

namespace {

// The C library's own starting values, held.
constexpr int MAPPED_FROM = 128 * 1024;
constexpr int TRIMMED_FROM = 128 * 1024;

}  // namespace

void keep_heap_lean() {
    ::mallopt(M_MMAP_THRESHOLD, MAPPED_FROM);
    ::mallopt(M_TRIM_THRESHOLD, TRIMMED_FROM);
}

void give_back_free_memory() {
    ::malloc_trim(0);
}

}  // namespace ks_platform::memory
