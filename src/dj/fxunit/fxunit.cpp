/*
 * Runs one effect processor either in place on a signal or on send buffers whose result is added
 * to the output, with click-free changes between setups. A new processor or routing first fades
 * the effect out, and route() applies it once the fade has reached zero. route() only sets the
 * fade's target; the run methods advance it sample by sample, so a change waits until they have
 * processed enough audio. Displaced processors go back to the caller.
 */
#include "dj/fxunit/fxunit.hpp"

#include <algorithm>
#include <cmath>

namespace ks_dj::fxunit {

namespace {

float clamp01(float v) {
    return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

}  // namespace

FxUnit::FxUnit(std::uint32_t sample_rate) {
    const double sr = sample_rate == 0 ? 48000.0 : static_cast<double>(sample_rate);
    mix_coef_ = static_cast<float>(1.0 - std::exp(-1.0 / (0.010 * sr)));
    // A full fade takes 30 ms, 1440 samples at 48000 Hz; the max keeps a step from exceeding 1.
    fade_step_ = static_cast<float>(1.0 / std::max(0.03 * sr, 1.0));
}

FxUnit::Released FxUnit::prepare(std::uint32_t sample_rate) {
    Released out;
    // Both processors are moved out first, since the assignment below would destroy them; only the
    // routing survives the reset.
    out.processor = std::move(processor_);
    if (pending_) out.pending = std::move(*pending_);
    const bool insert = insert_;
    const std::uint8_t target = target_;
    *this = FxUnit(sample_rate);
    insert_ = insert;
    target_ = target;
    return out;
}

std::unique_ptr<ks_plugins::Processor> FxUnit::set_pending(
    std::unique_ptr<ks_plugins::Processor> processor) noexcept {
    std::unique_ptr<ks_plugins::Processor> replaced;
    if (pending_) replaced = std::move(*pending_);
    // The optional may hold a null pointer, which means a request to empty the unit, unlike no
    // request at all.
    pending_.emplace(std::move(processor));
    fade_target_ = 0.0f;
    return replaced;
}

std::unique_ptr<ks_plugins::Processor> FxUnit::route(bool on, bool insert, std::uint8_t target,
                                                     std::size_t frames) noexcept {
    std::unique_ptr<ks_plugins::Processor> released;
    if (pending_ || insert != insert_) {
        if (fade_ > 0.0f) {
            fade_target_ = 0.0f;
        } else {
            if (pending_) {
                released = std::move(processor_);
                processor_ = std::move(*pending_);
                pending_.reset();
            }
            insert_ = insert;
            target_ = target;
        }
    } else if (target != target_) {
        if (fade_ > 0.0f)
            fade_target_ = 0.0f;
        else
            target_ = target;
    }
    // Evaluated after the swap above, so a change applied in this call can start fading in at
    // once.
    const bool settled = !pending_ && insert == insert_ && target == target_;
    fade_target_ = on && processor_ && settled ? 1.0f : 0.0f;
    if (!insert_ && running()) {
        const std::size_t n = std::min(frames, FRAMES);
        std::fill_n(send_l_.data(), n, 0.0f);
        std::fill_n(send_r_.data(), n, 0.0f);
    }
    return released;
}

float FxUnit::step_mix(float mix) noexcept {
    // Clamping to the target lets the fade land on exactly 0, which route() waits for.
    if (fade_ < fade_target_)
        fade_ = std::min(fade_ + fade_step_, fade_target_);
    else if (fade_ > fade_target_)
        fade_ = std::max(fade_ - fade_step_, fade_target_);
    mix_ += (mix - mix_) * mix_coef_;
    return mix_ * fade_;
}

void FxUnit::run_insert(std::span<float> left, std::span<float> right, float mix,
                        const ks_plugins::Transport& transport) noexcept {
    const std::size_t n = std::min({left.size(), right.size(), FRAMES});
    std::copy_n(left.data(), n, dry_l_.data());
    std::copy_n(right.data(), n, dry_r_.data());
    // Processing overwrites the input, hence the dry copies; processor_ must not be null here.
    processor_->process(left.first(n), right.first(n), transport);
    const float m = clamp01(mix);
    for (std::size_t i = 0; i < n; ++i) {
        const float k = step_mix(m);
        const float wl = std::isfinite(left[i]) ? left[i] : 0.0f;
        const float wr = std::isfinite(right[i]) ? right[i] : 0.0f;
        // With k = 0.25, dry 0.8 and wet 0.4 give 0.7; k = 0 leaves the dry signal.
        left[i] = dry_l_[i] + k * (wl - dry_l_[i]);
        right[i] = dry_r_[i] + k * (wr - dry_r_[i]);
    }
}

void FxUnit::run_return(std::span<float> left, std::span<float> right, float mix,
                        const ks_plugins::Transport& transport) noexcept {
    const std::size_t n = std::min({left.size(), right.size(), FRAMES});
    processor_->process({send_l_.data(), n}, {send_r_.data(), n}, transport);
    const float m = clamp01(mix);
    for (std::size_t i = 0; i < n; ++i) {
        const float k = step_mix(m);
        // One non-finite channel drops the sample from both, while the fade still advances.
        if (std::isfinite(send_l_[i]) && std::isfinite(send_r_[i])) {
            left[i] += send_l_[i] * k;
            right[i] += send_r_[i] * k;
        }
    }
}

}  // namespace ks_dj::fxunit
