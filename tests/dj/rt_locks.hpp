#pragma once
// Counts the locks the threads marked as audio threads (rt_alloc.hpp) take:
// pthread mutexes and read-write locks, which std::mutex and the libraries
// use. A plain build interposes the pthread calls; sanitizer builds, whose
// runtimes interpose them themselves, count nothing (`counting()` false).

#include <cstdint>

namespace ks_test::rt_locks {

bool counting();
std::uint64_t count();

}  // namespace ks_test::rt_locks
