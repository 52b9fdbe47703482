#include "analysis/fft.hpp"

#include <fftw3.h>

#include <map>
#include <mutex>
#include <new>

#include "core/fft_planner.hpp"

namespace ks_analysis::fft {

namespace detail {
void FreeAligned::operator()(void* p) const noexcept { fftwf_free(p); }
}  // namespace detail

namespace {

template <typename T>
T* aligned(std::size_t count) {
    void* p = fftwf_malloc(sizeof(T) * count);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
}

// The one plan of each length. Plans are made with FFTW_ESTIMATE (no
// measuring, so the same plan and the same results on every run) on buffers
// from fftwf_malloc, whose alignment every RealFft buffer shares, so that a
// plan may be executed on any of them.
fftwf_plan plan_for(std::size_t n) {
    static std::map<std::size_t, fftwf_plan> plans;
    // The process's one planner lock: the engine plans its transforms too.
    std::lock_guard guard(ks_core::fft_planner_lock());
    if (auto it = plans.find(n); it != plans.end()) return it->second;
    std::unique_ptr<float[], detail::FreeAligned> in(aligned<float>(n));
    std::unique_ptr<fftwf_complex[], detail::FreeAligned> out(aligned<fftwf_complex>(n / 2 + 1));
    fftwf_plan plan =
        fftwf_plan_dft_r2c_1d(static_cast<int>(n), in.get(), out.get(), FFTW_ESTIMATE);
    if (plan == nullptr) throw std::bad_alloc();
    plans.emplace(n, plan);
    return plan;
}

}  // namespace

RealFft::RealFft(std::size_t n)
    : n_(n),
      plan_(plan_for(n)),
      in_(aligned<float>(n)),
      out_(aligned<std::complex<float>>(n / 2 + 1)) {
    for (std::size_t i = 0; i < n; ++i) in_[i] = 0.0f;
}

std::span<const std::complex<float>> RealFft::run() noexcept {
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(const_cast<void*>(plan_)), in_.get(),
                          reinterpret_cast<fftwf_complex*>(out_.get()));
    return {out_.get(), n_ / 2 + 1};
}

}  // namespace ks_analysis::fft
