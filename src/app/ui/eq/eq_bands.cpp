/*
 * Works out new band values from a preset number or a count of wheel steps, and picks the outline
 * colour of a chip. A preset is a short list of overrides from a constant table, laid over the
 * default bands, so a band that the list leaves out goes back to its default. The wheel and colour
 * functions are pure calculations on their arguments, and nothing here keeps state between calls.
 */
#include "app/ui/eq/eq_bands.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace kestruneplayer::ui::eq {

namespace {

using ks_core::settings::BandKind;
using ks_core::settings::EqBand;

// A band a preset sets: its number from 1, kind, frequency, gain and Q.
struct PresetBand {
    // Counted from 1, so apply_preset subtracts one; a 0 here would index outside the band array.
    std::size_t number;
    BandKind kind;
    float freq;
    float gain_db;
    float q;
};

// The bands preset `index` changes.
std::span<const PresetBand> preset_bands(std::size_t index) {
    using enum BandKind;
    // The tables are static because the span returned below points into them and has to outlive
    // the call.
    static constexpr PresetBand BASS[]{{2, LowShelf, 90.0f, 4.0f, 0.71f}};
    static constexpr PresetBand WARM[]{{2, LowShelf, 120.0f, 2.0f, 0.71f}, {7, HighShelf, 10000.0f, -1.5f, 0.71f}};
    static constexpr PresetBand PRESENCE[]{{5, Bell, 3000.0f, 3.0f, 1.0f}};
    static constexpr PresetBand AIR[]{{7, HighShelf, 12000.0f, 3.0f, 0.71f}};
    static constexpr PresetBand SMILE[]{
        {2, LowShelf, 90.0f, 4.0f, 0.71f}, {4, Bell, 800.0f, -2.0f, 0.8f}, {7, HighShelf, 10000.0f, 3.0f, 0.71f}};
    static constexpr PresetBand RUMBLE[]{{1, LowCut, 35.0f, 0.0f, 0.71f}};
    static constexpr PresetBand TELEPHONE[]{{1, LowCut, 400.0f, 0.0f, 0.71f}, {8, HighCut, 3000.0f, 0.0f, 0.71f}};
    switch (index) {
    case 1: return BASS;
    case 2: return WARM;
    case 3: return PRESENCE;
    case 4: return AIR;
    case 5: return SMILE;
    case 6: return RUMBLE;
    case 7: return TELEPHONE;
    // Index 0, "Flat", ends here: with no overrides the default bands stay as they are.
    default: return {};
    }
}

}  // namespace

void apply_preset(ks_core::settings::EqSettings& eq, std::size_t index) {
    if (index >= EQ_PRESETS.size()) return;
    eq.on = true;
    eq.bands = ks_core::settings::DEFAULT_EQ_BANDS;
    for (const PresetBand& p : preset_bands(index))
        eq.bands[p.number - 1] = EqBand{true, p.kind, p.freq, p.gain_db, p.q};
}

// One step up from 1000 Hz gives 1000 × 2^(1/12) = 1059.46, stored as 1059.
float chip_wheel_freq(float freq, std::int32_t steps) {
    const double shifted = std::round(static_cast<double>(freq) * std::exp2(static_cast<double>(steps) / 12.0));
    return static_cast<float>(std::clamp(shifted, 20.0, 20000.0));
}

// Rounds before stepping, so 2.4 dB goes to 3 dB on one step up.
float chip_wheel_gain(float gain_db, std::int32_t steps) {
    return std::clamp(std::round(gain_db) + static_cast<float>(steps), -18.0f, 18.0f);
}

// Snaps to tenths first: 0.71 becomes 0.7, and one step up makes it 0.8.
float chip_wheel_q(float q, std::int32_t steps) {
    return std::clamp(std::round(q * 10.0f) / 10.0f + 0.1f * static_cast<float>(steps), 0.1f, 18.0f);
}

ks_platform::gui::Colour chip_outline(ks_platform::gui::Colour band, bool on, ks_platform::gui::Colour line) {
    if (!on) return line;
    const auto dim = [](std::uint8_t c) { return static_cast<std::uint8_t>(std::lround(c * 0.6)); };
    return {dim(band.r), dim(band.g), dim(band.b), dim(band.a)};
}

}  // namespace kestruneplayer::ui::eq
