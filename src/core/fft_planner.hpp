#pragma once
// FFTW keeps one planner for the whole process, and making a plan from two
// threads at once corrupts it. Every module that makes FFTW plans makes them
// while holding this lock (running a plan needs no lock).

#include <mutex>

namespace ks_core {

std::mutex& fft_planner_lock() noexcept;

}  // namespace ks_core
