#pragma once
// The real transforms the wavetables are built with, unnormalised:
// forward X_k = sum x_n e^(-2 pi i k n / N) for k = 0 ... N/2, and inverse
// x_n = X_0 + 2 sum_{k=1}^{N/2-1} Re(X_k e^(2 pi i k n / N)) + X_{N/2} (-1)^n.
// Plans are made once per length and direction under the process's planner
// lock and kept; running them takes no lock. Not for the audio thread.

#include <complex>
#include <cstddef>
#include <span>

namespace ks_engine::machines::fft {

// `in` holds n samples, `out` n/2 + 1 bins; n even, at least 2.
void forward(std::span<const float> in, std::span<std::complex<float>> out);
// `in` holds n/2 + 1 bins (overwritten), `out` n samples.
void inverse(std::span<std::complex<float>> in, std::span<float> out);

}  // namespace ks_engine::machines::fft
