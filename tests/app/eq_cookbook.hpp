#pragma once
// The biquads of the Audio EQ Cookbook, computed in the tests from the
// published formulas, to check the equalizer's drawn response against.

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "core/settings/records/audio_settings.hpp"

namespace ks_test {

using ks_core::settings::BandKind;
using ks_core::settings::EqBand;

// |H(e^jw)| in dB of the cookbook biquad for a band, computed here from the
// published formulas (peaking EQ, shelves with their Q, high- and low-pass,
// notch) at `rate`.
inline double cookbook_db(const EqBand& b, double rate, double f) {
    const double a = std::pow(10.0, b.gain_db / 40.0);
    const double w0 = 2.0 * std::numbers::pi * b.freq / rate;
    const double cw = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * b.q);
    double b0 = 0, b1 = 0, b2 = 0, a0 = 0, a1 = 0, a2 = 0;
    const double sa = 2.0 * std::sqrt(a) * alpha;
    switch (b.kind) {
        case BandKind::LowCut:
            b0 = (1 + cw) / 2, b1 = -(1 + cw), b2 = (1 + cw) / 2;
            a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
            break;
        case BandKind::HighCut:
            b0 = (1 - cw) / 2, b1 = 1 - cw, b2 = (1 - cw) / 2;
            a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
            break;
        case BandKind::Bell:
            b0 = 1 + alpha * a, b1 = -2 * cw, b2 = 1 - alpha * a;
            a0 = 1 + alpha / a, a1 = -2 * cw, a2 = 1 - alpha / a;
            break;
        case BandKind::Notch:
            b0 = 1, b1 = -2 * cw, b2 = 1;
            a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
            break;
        case BandKind::LowShelf:
            b0 = a * ((a + 1) - (a - 1) * cw + sa);
            b1 = 2 * a * ((a - 1) - (a + 1) * cw);
            b2 = a * ((a + 1) - (a - 1) * cw - sa);
            a0 = (a + 1) + (a - 1) * cw + sa;
            a1 = -2 * ((a - 1) + (a + 1) * cw);
            a2 = (a + 1) + (a - 1) * cw - sa;
            break;
        case BandKind::HighShelf:
            b0 = a * ((a + 1) + (a - 1) * cw + sa);
            b1 = -2 * a * ((a - 1) + (a + 1) * cw);
            b2 = a * ((a + 1) + (a - 1) * cw - sa);
            a0 = (a + 1) - (a - 1) * cw + sa;
            a1 = 2 * ((a - 1) - (a + 1) * cw);
            a2 = (a + 1) - (a - 1) * cw - sa;
            break;
    }
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / rate);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> h = (b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2);
    return 20.0 * std::log10(std::max(std::abs(h), 1e-6));
}

}  // namespace ks_test
