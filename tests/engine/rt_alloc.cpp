// The allocation counter of rt_alloc.hpp. In a plain build this file
// replaces the program's allocator: malloc and its family and every form of
// operator new and delete count the call when the calling thread is marked
// and hand it on to glibc's own allocator. Sanitizer builds keep the
// sanitizer's allocator and count through its malloc and free hooks.

#include "rt_alloc.hpp"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include <execinfo.h>
#include <unistd.h>

namespace {

// Running totals over every marked thread. Nothing here sets them back to zero, so a caller
// measures a stretch of work as the difference between two readings.
std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_frees{0};
std::atomic<bool> g_trace{false};
// Per thread, so marking one thread leaves the others uncounted. constinit makes the value ready
// without run-time initialisation, which matters because malloc can run before this file's
// initialisers do.
constinit thread_local bool t_marked = false;
constinit thread_local bool t_inside = false;

// Writes straight to file descriptor 2, since buffered output could allocate. Called only from
// note(), while `t_inside` is set.
void trace(const char* what) {
    // backtrace() may allocate the first time it runs: `t_inside` keeps
    // that out of the count.
    static constexpr char HEADER[] = "rt_alloc: ";
    (void)!write(2, HEADER, sizeof(HEADER) - 1);
    std::size_t len = 0;
    while (what[len] != '\0') ++len;
    (void)!write(2, what, len);
    (void)!write(2, " on the audio thread\n", 21);
    void* frames[32];
    const int n = backtrace(frames, 32);
    // Unlike backtrace_symbols(), this form writes to the descriptor and returns no malloc'ed
    // array.
    backtrace_symbols_fd(frames, n, 2);
}

void note(std::atomic<std::uint64_t>& counter, const char* what) {
    // Without the `t_inside` test, an allocation made by backtrace() would come back through
    // malloc into note() and trace() again, without end. The flag must therefore be set before
    // trace() and cleared after it.
    if (!t_marked || t_inside) return;
    t_inside = true;
    counter.fetch_add(1, std::memory_order_relaxed);
    if (g_trace.load(std::memory_order_relaxed)) trace(what);
    t_inside = false;
}

void note_allocation(const char* what) {
    note(g_allocations, what);
}
void note_free(const char* what) {
    note(g_frees, what);
}

}  // namespace

namespace ks_test::rt_alloc {

void mark_this_thread(bool on) {
    // The variable is read again at each marking, and the result holds for all threads. Unset,
    // empty or starting with '0' means no trace: "0" and "01" turn it off, "1" and "yes" turn it
    // on.
    if (on) {
        const char* env = std::getenv("KS_RT_ALLOC_TRACE");
        g_trace.store(env != nullptr && env[0] != '\0' && env[0] != '0', std::memory_order_relaxed);
    }
    t_marked = on;
}

bool this_thread_marked() {
    return t_marked;
}

// Two separate loads, not one snapshot: while a marked thread is running, the two numbers can
// belong to slightly different moments.
Counts counts() {
    return Counts{g_allocations.load(std::memory_order_relaxed),
                  g_frees.load(std::memory_order_relaxed)};
}

}  // namespace ks_test::rt_alloc

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {

// The hook is not told which function was called, so a trace in this build says just "allocation"
// or "free".
void on_malloc(const volatile void*, std::size_t) {
    note_allocation("allocation");
}
void on_free(const volatile void*) {
    note_free("free");
}

// The variable exists for its initialiser, which installs the hooks during start-up, before any
// test marks a thread.
[[maybe_unused]] const int g_hooks_installed =
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);

}  // namespace

#else

extern "C" {
// glibc's own entry points. The replacements below must call these, because calling malloc or free
// by name would lead back into themselves.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);

void* malloc(std::size_t size) {
    note_allocation("malloc");
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    note_allocation("calloc");
    return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) {
    // Counted as giving up the old block and taking a new one, even if glibc resizes in place.
    // realloc(p, 64) adds one to each counter, realloc(nullptr, 64) one allocation, realloc(p, 0)
    // one free.
    if (block != nullptr) note_free("realloc");
    if (size != 0) note_allocation("realloc");
    return __libc_realloc(block, size);
}

void free(void* block) {
    if (block != nullptr) note_free("free");
    __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t size) {
    note_allocation("memalign");
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    note_allocation("aligned_alloc");
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    // Errors are returned, and `*out` stays untouched. With 8-byte pointers, 4 is too small and 24
    // is no power of two (24 & 23 = 16), while 64 passes (64 & 63 = 0). A refused call is not
    // counted.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
    note_allocation("posix_memalign");
    void* block = __libc_memalign(alignment, size);
    if (block == nullptr) return 12;  // ENOMEM
    *out = block;
    return 0;
}
}

namespace {

// Goes to __libc_malloc rather than malloc, so one `new` counts once and under its own name. Zero
// bytes become one because operator new must return a non-null pointer on success, and the callers
// take null as failure.
void* new_block(std::size_t size, const char* what) {
    note_allocation(what);
    return __libc_malloc(size == 0 ? 1 : size);
}

void* new_aligned(std::size_t size, std::align_val_t alignment, const char* what) {
    note_allocation(what);
    return __libc_memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
}

// Every form of delete ends here: plain and aligned blocks both come from glibc's heap, so one
// __libc_free releases either, with no need of size or alignment. Deleting null is legal and
// counts nothing.
void delete_block(void* block, const char* what) noexcept {
    if (block == nullptr) return;
    note_free(what);
    __libc_free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = new_block(size, "operator new")) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = new_block(size, "operator new[]")) return p;
    throw std::bad_alloc();
}
// Null goes back to the caller on failure, where the plain forms throw.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return new_block(size, "operator new (nothrow)");
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return new_block(size, "operator new[] (nothrow)");
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* p = new_aligned(size, alignment, "operator new (aligned)")) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    if (void* p = new_aligned(size, alignment, "operator new[] (aligned)")) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return new_aligned(size, alignment, "operator new (aligned, nothrow)");
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return new_aligned(size, alignment, "operator new[] (aligned, nothrow)");
}

void operator delete(void* block) noexcept {
    delete_block(block, "operator delete");
}
void operator delete[](void* block) noexcept {
    delete_block(block, "operator delete[]");
}
void operator delete(void* block, std::size_t) noexcept {
    delete_block(block, "operator delete (sized)");
}
void operator delete[](void* block, std::size_t) noexcept {
    delete_block(block, "operator delete[] (sized)");
}
// A nothrow new expression calls this form by itself only when the object's constructor throws; an
// ordinary delete expression uses the forms above.
void operator delete(void* block, const std::nothrow_t&) noexcept {
    delete_block(block, "operator delete (nothrow)");
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    delete_block(block, "operator delete[] (nothrow)");
}
void operator delete(void* block, std::align_val_t) noexcept {
    delete_block(block, "operator delete (aligned)");
}
void operator delete[](void* block, std::align_val_t) noexcept {
    delete_block(block, "operator delete[] (aligned)");
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    delete_block(block, "operator delete (sized, aligned)");
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    delete_block(block, "operator delete[] (sized, aligned)");
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    delete_block(block, "operator delete (aligned, nothrow)");
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    delete_block(block, "operator delete[] (aligned, nothrow)");
}

#endif
