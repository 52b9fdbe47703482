/*
 * Runs single-precision real FFTs with FFTW, where both directions look up a shared plan by length
 * and execute it on the caller's own arrays.
 */
#include "engine/machines/fft.hpp"

#include <fftw3.h>

#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "core/fft_planner.hpp"

namespace ks_engine::machines::fft {

namespace {

// One plan per (length, direction), made for unaligned arrays so that any
// caller's buffers serve, never destroyed.
fftwf_plan plan_for(std::size_t n, bool forward) {
    static std::map<std::pair<std::size_t, bool>, fftwf_plan> plans;
    // Covers the map as well as FFTW's planner, so each transform takes this lock briefly, even
    // when its plan exists.
    std::lock_guard guard(ks_core::fft_planner_lock());
    if (auto it = plans.find({n, forward}); it != plans.end()) return it->second;
    // Needed for planning only and freed on return, so a plan must be run through the execute
    // calls that take new arrays.
    std::vector<float> real(n);
    std::vector<std::complex<float>> bins(n / 2 + 1);
    auto* c = reinterpret_cast<fftwf_complex*>(bins.data());
    const unsigned flags = FFTW_ESTIMATE | FFTW_UNALIGNED;
    fftwf_plan plan = forward ? fftwf_plan_dft_r2c_1d(static_cast<int>(n), real.data(), c, flags)
                              : fftwf_plan_dft_c2r_1d(static_cast<int>(n), c, real.data(), flags);
    if (plan == nullptr) throw std::bad_alloc();
    plans.emplace(std::pair{n, forward}, plan);
    return plan;
}

}  // namespace

void forward(std::span<const float> in, std::span<std::complex<float>> out) {
    fftwf_execute_dft_r2c(plan_for(in.size(), true), const_cast<float*>(in.data()),
                          reinterpret_cast<fftwf_complex*>(out.data()));
}

// The length comes from `out`, since 257 bins could mean 512 or 513 samples.
void inverse(std::span<std::complex<float>> in, std::span<float> out) {
    fftwf_execute_dft_c2r(plan_for(out.size(), false), reinterpret_cast<fftwf_complex*>(in.data()),
                          out.data());
}

}  // namespace ks_engine::machines::fft
