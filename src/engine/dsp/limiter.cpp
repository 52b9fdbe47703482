#include "engine/dsp/limiter.hpp"

#include <algorithm>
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
      release(1.0f - std::exp(-1.0f / (0.08f * sample_rate))),
      lookahead_(lookahead_frames(sample_rate)) {
    size_ = lookahead_ + 1;
    ring_ = std::make_unique<Entry[]>(size_);
    for (std::size_t i = 0; i < size_; ++i) ring_[i] = Entry{0.0f, 0.0f, 1.0f};
    inv_lookahead_ = 1.0f / static_cast<float>(lookahead_);
}

// The smallest gain the window asks for now: each entry's own gain eased
// toward 1 in proportion to how far ahead of the leaving frame it lies.
float Limiter::window_target() const noexcept {
    float m = 1.0f;
    const Entry* ring = ring_.get();
    // Oldest first: entries pos_ ... size_-1 are i = 0 ..., then 0 ... pos_-1.
    const std::size_t first = size_ - pos_;
    for (std::size_t i = 0; i < first; ++i) {
        const float g = ring[pos_ + i].gain;
        if (g < 1.0f) m = std::min(m, g + (1.0f - g) * (static_cast<float>(i) * inv_lookahead_));
    }
    for (std::size_t j = 0; j < pos_; ++j) {
        const float g = ring[j].gain;
        const float i = static_cast<float>(first + j);
        if (g < 1.0f) m = std::min(m, g + (1.0f - g) * (i * inv_lookahead_));
    }
    return m;
}

}  // namespace ks_engine::dsp::limiter
