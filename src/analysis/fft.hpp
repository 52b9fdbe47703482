#pragma once
// Real-input forward FFT of a fixed length, unnormalised:
// X_k = sum over n of x_n * e^(-2 pi i k n / N), for k = 0 ... N/2.
//
// Plans are made once per length for the whole process (planning is
// serialised under a lock, the planner not being thread-safe) and are never
// destroyed; a RealFft only owns its aligned buffers, so separate RealFft
// objects of one length may run on separate threads at once.

#include <complex>
#include <cstddef>
#include <memory>
#include <span>

namespace ks_analysis::fft {

namespace detail {
struct FreeAligned {
    void operator()(void* p) const noexcept;
};
}  // namespace detail

class RealFft {
  public:
    // `n` must be even and at least 2.
    explicit RealFft(std::size_t n);

    std::size_t size() const noexcept { return n_; }
    // The N samples to transform; write them before run().
    std::span<float> input() noexcept { return {in_.get(), n_}; }
    // Transforms input() into the N/2 + 1 bins; the input is kept.
    std::span<const std::complex<float>> run() noexcept;

  private:
    std::size_t n_;
    const void* plan_;
    std::unique_ptr<float[], detail::FreeAligned> in_;
    std::unique_ptr<std::complex<float>[], detail::FreeAligned> out_;
};

}  // namespace ks_analysis::fft
