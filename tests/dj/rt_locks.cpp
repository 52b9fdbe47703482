/*
 * Defines the pthread lock functions in the program itself, so that calls reach these wrappers,
 * which add one to a shared counter if the calling thread is marked and then forward to the next
 * definition. The counter is never reset, so a stretch of code is measured by the difference of
 * two readings.
 */
#include "rt_locks.hpp"

#include "engine/rt_alloc.hpp"

#include <atomic>

#include <dlfcn.h>
#include <pthread.h>

namespace {
std::atomic<std::uint64_t> g_locks{0};

[[maybe_unused]] void note() {
    if (ks_test::rt_alloc::this_thread_marked()) g_locks.fetch_add(1, std::memory_order_relaxed);
}

// RTLD_NEXT skips this program's own definition; finding that one instead would make the wrapper
// call itself without end.
template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

namespace ks_test::rt_locks {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
bool counting() {
    return false;
}
#else
bool counting() {
    return true;
}
#endif

std::uint64_t count() {
    return g_locks.load();
}

}  // namespace ks_test::rt_locks

#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
namespace {
using MutexFn = int (*)(pthread_mutex_t*);
using RwFn = int (*)(pthread_rwlock_t*);
// Resolved before main, so that no interposed call ever resolves lazily.
MutexFn g_mutex_lock = nullptr;
MutexFn g_mutex_trylock = nullptr;
RwFn g_rdlock = nullptr;
RwFn g_wrlock = nullptr;

// Priority 101, the earliest not reserved for the implementation, runs this before ordinary static
// constructors.
__attribute__((constructor(101))) void resolve() {
    g_mutex_lock = real<MutexFn>("pthread_mutex_lock");
    g_mutex_trylock = real<MutexFn>("pthread_mutex_trylock");
    g_rdlock = real<RwFn>("pthread_rwlock_rdlock");
    g_wrlock = real<RwFn>("pthread_rwlock_wrlock");
}
}  // namespace

extern "C" {

// A lock taken before the constructor has run still finds null here and resolves all four.
int pthread_mutex_lock(pthread_mutex_t* m) {
    if (g_mutex_lock == nullptr) resolve();
    note();
    return g_mutex_lock(m);
}

// Counted before the attempt, so a try that returns EBUSY counts too.
int pthread_mutex_trylock(pthread_mutex_t* m) {
    if (g_mutex_trylock == nullptr) resolve();
    note();
    return g_mutex_trylock(m);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    if (g_rdlock == nullptr) resolve();
    note();
    return g_rdlock(l);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    if (g_wrlock == nullptr) resolve();
    note();
    return g_wrlock(l);
}

}  // extern "C"
#endif
