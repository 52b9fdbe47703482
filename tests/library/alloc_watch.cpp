/*
 * Keeps a flag and a maximum for each thread. A Watch clears the maximum and raises the flag, the
 * allocation functions or the sanitizer hook pass sizes to note(), and the destructor drops the
 * flag. Watches on one thread share this state, so they must not overlap.
 */
#include "library/alloc_watch.hpp"

#include <cstdlib>

namespace {

// Constant initialisation matters because note() runs inside malloc, possibly before any
// constructor in the program has run.
constinit thread_local bool t_watched = false;
constinit thread_local std::size_t t_largest = 0;

void note(std::size_t size) {
    if (t_watched && size > t_largest) t_largest = size;
}

}  // namespace

namespace ks_test::alloc_watch {

Watch::Watch() {
    t_largest = 0;
    t_watched = true;
}
Watch::~Watch() { t_watched = false; }
std::size_t Watch::largest() const { return t_largest; }

}  // namespace ks_test::alloc_watch

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {
void on_malloc(const volatile void*, std::size_t size) { note(size); }
void on_free(const volatile void*) {}
// The initialiser exists for its side effect: it installs the hooks during static initialisation.
[[maybe_unused]] const int g_hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
}  // namespace

#else

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);

void* malloc(std::size_t size) {
    note(size);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    note(count * size);
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
    note(size);
    return __libc_realloc(block, size);
}
void free(void* block) { __libc_free(block); }
}

#endif
