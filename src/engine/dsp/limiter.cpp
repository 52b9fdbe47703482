#include "engine/dsp/limiter.hpp"

#include "devices/dsp.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace ks_engine::dsp::limiter {

namespace {

// 1.5 ms to the nearest frame, at least one. Rates no device has are held to
// a window of about a million frames so that the allocation stays bounded.
std::size_t lookahead_frames(float sample_rate) {
    constexpr double MAX_FRAMES = 1 << 20;
    const double frames = std::nearbyint(0.0015 * static_cast<double>(sample_rate));
    if (!(frames >= 1.0)) return 1;  // also NaN
    return static_cast<std::size_t>(std::min(frames, MAX_FRAMES));
}

}  // namespace

Limiter::Limiter(float sample_rate, float ceiling_db)
    : ceiling(std::pow(10.0f, ceiling_db / 20.0f)),
      release(ks_devices::dsp::one_pole_coef(0.08f, sample_rate)),
      lookahead_(lookahead_frames(sample_rate)) {
    size_ = lookahead_ + 1;
    frames_ = std::make_unique<float[]>(2 * size_);
    gains_ = std::make_unique<float[]>(size_);
    ramp_ = std::make_unique<float[]>(size_);
    const float n = static_cast<float>(lookahead_);
    for (std::size_t i = 0; i < size_; ++i) {
        gains_[i] = 1.0f;
        ramp_[i] = static_cast<float>(i) / n;
    }
}

namespace {

using Vec4 = float __attribute__((vector_size(16)));

// min over k of g[k] + (1 - g[k]) x r[k]; an entry at 1 gives 1 and leaves
// the minimum alone, so no entry needs a test.
float ramped_min(const float* g, const float* r, std::size_t n, float m) noexcept {
    std::size_t k = 0;
    if (n >= 4) {
        const Vec4 one = {1.0f, 1.0f, 1.0f, 1.0f};
        Vec4 acc = one;
        for (; k + 4 <= n; k += 4) {
            Vec4 gv, rv;
            std::memcpy(&gv, g + k, sizeof gv);
            std::memcpy(&rv, r + k, sizeof rv);
            const Vec4 v = gv + (one - gv) * rv;
            acc = v < acc ? v : acc;
        }
        m = std::min({m, acc[0], acc[1], acc[2], acc[3]});
    }
    for (; k < n; ++k) m = std::min(m, g[k] + (1.0f - g[k]) * r[k]);
    return m;
}

}  // namespace

// The smallest gain the window asks for now: each entry's own gain eased
// toward 1 in proportion to how far ahead of the leaving frame it lies.
float Limiter::window_target(const float* gains, const float* ramp, std::size_t pos,
                             std::size_t size) noexcept {
    // Oldest first: entries pos ... size-1 lie 0 ... ahead, then 0 ... pos-1.
    const std::size_t first = size - pos;
    const float m = ramped_min(gains + pos, ramp, first, 1.0f);
    return ramped_min(gains, ramp + first, pos, m);
}

}  // namespace ks_engine::dsp::limiter
