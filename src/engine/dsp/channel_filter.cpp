/*
 * Turns cutoff and resonance into the coefficients that process() runs on, leaving the filter's
 * state alone.
 */
#include "engine/dsp/channel_filter.hpp"

#include <algorithm>
#include <numbers>

namespace ks_engine::render {

namespace {

ChannelFilter::Stage stage(double g, double k) {
    const double a1 = 1.0 / (1.0 + g * (g + k));
    const double a2 = g * a1;
    return {static_cast<float>(a1), static_cast<float>(a2), static_cast<float>(g * a2),
            static_cast<float>(k)};
}

}  // namespace

void ChannelFilter::set(float sample_rate, float cutoff, float resonance, bool steep) noexcept {
    // A change of rate, type or steepness alone stops here, so invalidate() must come first; its
    // NaN compares equal to nothing.
    if (cutoff == cutoff_ && resonance == resonance_) return;
    cutoff_ = cutoff;
    resonance_ = resonance;
    const double sr = sample_rate;
    const double g = std::tan(std::numbers::pi * std::min<double>(cutoff, 0.45 * sr) / sr);
    const double res = std::clamp<double>(resonance, 0.0, 1.0);
    const double k_single = 1.0 / (0.70710677 * std::pow(16.970564, res));
    if (type == FilterType::BandPass || type == FilterType::Notch) {
        first_ = stage(g, k_single);
        second_ = first_;
    } else if (steep) {
        first_ = stage(g, 1.847759);
        // Only this stage follows resonance: its k falls from 0.765 at 0 to 0.083 at 1.
        second_ = stage(g, 1.0 / (1.306563 * std::pow(9.184402, res)));
    } else {
        first_ = stage(g, k_single);
    }
}

}  // namespace ks_engine::render
