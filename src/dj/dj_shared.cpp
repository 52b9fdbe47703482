/*
 * Builds the interpolation tables for a pair of sample rates and decodes time signature codes,
 * turning out-of-range input into usable defaults.
 */
#include "dj/dj_shared.hpp"

#include <algorithm>
#include <cmath>

namespace ks_dj {

std::shared_ptr<const RateTables> make_rate_tables(std::uint32_t source_rate,
                                                   std::uint32_t output_rate) {
    auto tables = std::make_shared<RateTables>();
    const double out = output_rate == 0 ? 48000.0 : static_cast<double>(output_rate);
    for (const double f : {1.0, 1.2, 1.5, 2.0}) {
        std::uint32_t r = source_rate;
        if (f != 1.0) {
            r = static_cast<std::uint32_t>(
                std::clamp(std::round(static_cast<double>(source_rate) * f), 0.0, 4294967295.0));
        }
        const double q = static_cast<double>(r) / out;
        const double s = q > 1.0 ? 1.0 / q : 1.0;
        // Downsampling lowers the cutoff and lengthens the filter by the same factor. 44100 to
        // 48000 at 1.2 gives r = 52920 and 64 / s = 70.56, so 71 taps, made even as 72.
        auto taps = static_cast<std::uint64_t>(std::ceil(64.0 / s));
        taps = std::min<std::uint64_t>(taps, 256);
        taps += taps % 2;
        tables->tables.emplace_back(taps, 0.4545 * s, static_cast<double>(r) == out);
    }
    return tables;
}

TimeSigCode decode_time_sig(float code) {
    // Non-finite codes become 0, whose numerator 0 fails the check below and yields 4/4; 608
    // splits into 6 and 8.
    double v = std::isfinite(code) ? std::round(static_cast<double>(code)) : 0.0;
    v = std::clamp(v, 0.0, 10000.0);
    const int value = static_cast<int>(v);
    const int numerator = value / 100;
    const int denominator = value - 100 * numerator;
    const bool valid =
        numerator >= 1 && numerator <= 16 &&
        (denominator == 2 || denominator == 4 || denominator == 8 || denominator == 16);
    if (!valid) return {};
    return {static_cast<std::uint8_t>(numerator), static_cast<std::uint8_t>(denominator)};
}

}  // namespace ks_dj
