#pragma once
// Records the largest single heap request (malloc, calloc, realloc) made on
// a watched thread, so a test can show that a decoder refused a picture
// without asking for its pixels. In a plain build alloc_watch.cpp replaces
// the C allocator's entry points and hands every call on to glibc's own;
// sanitizer builds use the sanitizer's allocation hook instead.

#include <cstddef>

namespace ks_test::alloc_watch {

// Watches the calling thread until destroyed; largest() is the largest
// request seen meanwhile.
class Watch {
  public:
    Watch();
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    std::size_t largest() const;
};

}  // namespace ks_test::alloc_watch
