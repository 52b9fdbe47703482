/*
 * Cuts the sample stream into overlapping windowed frames about 10 ms apart and turns each into
 * one novelty value and one row of four band energies. The constructor derives frame size, hop and
 * band edges from the sample rate; push queues samples and runs analyse_frame on each full frame;
 * finish flushes the end and moves the lists out. A frame's novelty is measured against the log
 * levels the frame before left in previous_, so frames must be analysed in order.
 */
#include "analysis/onset.hpp"

#include "analysis/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace ks_analysis {

namespace {

constexpr std::size_t COMPACT_AFTER = 65536;

std::size_t frame_size_for(std::uint32_t rate) {
    // Doubling keeps the size a power of two: 44100 and 48000 give 2048, 96000 gives 4096.
    std::size_t n = 2048;
    while (static_cast<double>(n) < static_cast<double>(rate) * 2048.0 / 48000.0 - 1.0) n *= 2;
    return n;
}

}  // namespace

// The half frame of zeros put into pending_ centres frame 0 on sample 0. rate_ is taken from the
// rounded hop, so it can differ from 100: at 22050 the hop is 221 and the rate about 99.77.
OnsetDetector::OnsetDetector(std::uint32_t sample_rate)
    : n_(frame_size_for(sample_rate)),
      hop_(std::max<std::size_t>(1, num::round_size(sample_rate / 100.0))),
      rate_(static_cast<double>(sample_rate) / static_cast<double>(hop_)),
      scale_(4.0f / static_cast<float>(n_)),
      window_(n_),
      pending_(n_ / 2, 0.0f),
      fft_(n_) {
    const double r = sample_rate;
    const std::size_t half = n_ / 2;
    for (std::size_t i = 0; i < n_; ++i) {
        const double s = std::sin(std::numbers::pi * static_cast<double>(i) / static_cast<double>(n_));
        window_[i] = static_cast<float>(s * s);
    }
    const double fmax = std::min(0.45 * r, 15000.0);
    const auto bin = [&](double f) { return num::round_size(f * static_cast<double>(n_) / r); };
    const auto band = [&](double lo_hz, double hi_hz) {
        // Starting at bin 1 leaves out DC, and the widening below gives even the narrowest band
        // one bin.
        const std::size_t lo = std::clamp<std::size_t>(bin(lo_hz), 1, half);
        std::size_t hi = std::min(bin(hi_hz), half);
        if (hi < lo + 1) hi = lo + 1;
        return Band{lo, hi};
    };
    for (int k = 0; k < 40; ++k) {
        const Band b = band(30.0 * std::pow(fmax / 30.0, k / 40.0),
                            30.0 * std::pow(fmax / 30.0, (k + 1) / 40.0));
        // Narrow low bands can round to the same bins, which would count one rise twice. At 48000,
        // k = 0 (30-35 Hz) and k = 1 (35-41 Hz) both give {1, 2}, so the second is dropped.
        if (!log_bands_.empty() && log_bands_.back() == b) continue;
        log_bands_.push_back(b);
    }
    fixed_ = {band(30.0, 150.0), band(150.0, 600.0), band(600.0, 3000.0),
              band(3000.0, std::min(fmax, 12000.0))};
    for (const Band& b : log_bands_) top_bin_ = std::max(top_bin_, b.second);
    for (const Band& b : fixed_) top_bin_ = std::max(top_bin_, b.second);
    magnitude_.assign(top_bin_, 0.0f);
    power_.assign(top_bin_, 0.0f);
    previous_.assign(log_bands_.size(), 0.0f);
    current_.assign(log_bands_.size(), 0.0f);
}

void OnsetDetector::push(std::span<const float> samples) {
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    // The hop is under a quarter of a frame, so position_ cannot pass the end and the unsigned
    // difference cannot wrap.
    while (pending_.size() - position_ >= n_) {
        analyse_frame(pending_.data() + position_);
        position_ += hop_;
    }
    // Erasing moves the whole remainder, so it waits until many consumed samples have piled up.
    if (position_ > COMPACT_AFTER) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(position_));
        position_ = 0;
    }
}

void OnsetDetector::analyse_frame(const float* frame) {
    std::span<float> in = fft_.input();
    for (std::size_t i = 0; i < n_; ++i) in[i] = frame[i] * window_[i];
    const std::span<const std::complex<float>> x = fft_.run();

    // Magnitudes and powers of every bin a band reads, in loops that
    // vectorise; the band sums below keep their order.
    float* mag = magnitude_.data();
    float* power = power_.data();
    std::size_t k = 0;
#if defined(__SSE2__)
    // Two bins at a time: the same float products and double square roots.
    const float* xs = reinterpret_cast<const float*>(x.data());
    for (; k + 2 <= top_bin_; k += 2) {
        const __m128 v = _mm_loadu_ps(xs + 2 * k);                     // re0 im0 re1 im1
        const __m128 sq = _mm_mul_ps(v, v);                            // re0² im0² re1² im1²
        const __m128 re2 = _mm_shuffle_ps(sq, sq, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im2 = _mm_shuffle_ps(sq, sq, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storel_pi(reinterpret_cast<__m64*>(power + k), _mm_add_ps(re2, im2));
        const __m128d d = _mm_cvtps_pd(v);                                       // re0 im0
        const __m128d e = _mm_cvtps_pd(_mm_movehl_ps(v, v));                     // re1 im1
        const __m128d dd = _mm_mul_pd(d, d);
        const __m128d ee = _mm_mul_pd(e, e);
        const __m128d sums = _mm_add_pd(_mm_unpacklo_pd(dd, ee), _mm_unpackhi_pd(dd, ee));
        _mm_storel_pi(reinterpret_cast<__m64*>(mag + k), _mm_cvtpd_ps(_mm_sqrt_pd(sums)));
    }
#endif
    // Takes the odd last bin after the vector loop, or every bin without SSE2.
    for (; k < top_bin_; ++k) {
        const float re = x[k].real();
        const float im = x[k].imag();
        mag[k] = num::magnitude(re, im);
        power[k] = re * re + im * im;
    }

    float flux = 0.0f;
    for (std::size_t b = 0; b < log_bands_.size(); ++b) {
        float sum = 0.0f;
        for (std::size_t k = log_bands_[b].first; k < log_bands_[b].second; ++k) sum += mag[k];
        current_[b] = std::log(1.0f + 1000.0f * sum * scale_);
        const float rise = current_[b] - previous_[b];
        if (rise > 0.0f) flux += rise;  // a NaN difference counts as 0
    }
    // The old levels left in current_ are overwritten by the next frame.
    std::swap(previous_, current_);

    const float scale2 = scale_ * scale_;
    std::array<float, 4> row{};
    for (std::size_t j = 0; j < 4; ++j) {
        float energy = 0.0f;
        for (std::size_t k = fixed_[j].first; k < fixed_[j].second; ++k) energy += power[k];
        // The small constant keeps the log finite: silence gives about -23.
        row[j] = std::log(scale2 * energy + 1e-10f);
    }
    // The first frame has only zeros to compare with, so its flux would be its full level; 0 is
    // stored instead.
    novelty_.push_back(novelty_.empty() ? 0.0f : flux);
    rows_.push_back(row);
}

Onsets OnsetDetector::finish() && {
    // These zeros let the last frames be centred up to the end: L samples give L / hop + 1 frames
    // (rounded down), one even for an empty track.
    const std::vector<float> tail(n_ / 2, 0.0f);
    push(tail);
    return Onsets{std::move(novelty_), std::move(rows_), rate_};
}

}  // namespace ks_analysis
