#include "stream/sink/sink.hpp"

#include <algorithm>

namespace ks_stream::sink {

Sink::Sink(ks_core::SampleProducer ring, RateHolder out_rate)
    : ring_(std::move(ring)), out_rate_(std::move(out_rate)) {}

void Sink::push(std::span<const float> block) {
    const std::uint32_t r = out_rate_->load(std::memory_order_relaxed);
    if (r < LOWEST_RATE || r > HIGHEST_RATE) return;
    if (!resampler_ || r != rate_) {
        rate_ = r;
        resampler_.emplace(48000, r);
        have_level_ = false;
        integral_ = 0;
        factor_ = 1.0;
        dropping_ = false;
    }

    const std::size_t n = block.size() & ~std::size_t{1};
    const double h = static_cast<double>(ring_.len()) / (2.0 * r);
    const double d = static_cast<double>(n / 2) / 48000.0;
    const double w = std::min(d, 1.0);

    bool restarted = false;
    if (h > OVERFLOW_SECONDS) dropping_ = true;
    if (dropping_) {
        if (h > RESUME_SECONDS) return;
        dropping_ = false;
        level_ = h;
        have_level_ = true;
        restarted = true;
    }
    if (!restarted) {
        level_ = have_level_ ? level_ + w * (h - level_) : h;
        have_level_ = true;
    }

    const double e = TARGET_SECONDS - level_;
    if (h > INTEGRAL_FROM_SECONDS)
        integral_ = std::clamp(integral_ + 0.01 * e * d, -LARGEST_CHANGE, LARGEST_CHANGE);
    const double target =
        std::clamp(1.0 + 0.2 * e + integral_, 1.0 - LARGEST_CHANGE, 1.0 + LARGEST_CHANGE);
    factor_ += std::clamp(target - factor_, -SLEW_PER_SECOND * d, SLEW_PER_SECOND * d);
    if (factor_ > 0 && !resampler_->passthrough)
        resampler_->step = resampler_->nominal_step / factor_;

    scratch_.clear();
    resampler_->process(block.first(n), scratch_);

    const std::size_t room = ring_.capacity() - ring_.len();
    std::size_t k = std::min(scratch_.size(), room);
    k &= ~std::size_t{1};
    ring_.push_some(std::span<const float>(scratch_).first(k));
}

}  // namespace ks_stream::sink
