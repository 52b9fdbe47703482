/*
 * Converts between plot positions and equalizer values in both directions, and applies pointer
 * edits to bands through those conversions. x_to_freq and freq_to_x, like y_to_gain and gain_to_y,
 * must stay inverses of each other, or a dragged point would not sit under the pointer. Pointer
 * edits are limited before they are stored, while the band points are drawn from their values
 * unclamped. Each function works on its arguments alone.
 */
#include "app/ui/eq/eq_plot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/ui/theme/colours.hpp"
#include "core/settings/records/value_labels.hpp"

namespace kestruneplayer::ui::eq {

namespace {

constexpr float MIN_FREQ = 20.0f;
constexpr float MAX_FREQ = 20000.0f;
constexpr float MIN_Q = 0.1f;
constexpr float MAX_Q = 18.0f;

float span(const gui::Rect& plot) {
    return plot.height() / 2.0f - 10.0f;
}

// -0 reads as +0 in the texts.
float plain_zero(float v) {
    // Minus zero compares equal to zero, so the literal replaces it; the "+" formats would
    // otherwise print "-0".
    return v == 0.0f ? 0.0f : v;
}

}  // namespace

// The 1000 is MAX_FREQ / MIN_FREQ and must change with them. Halfway across gives 20 × √1000,
// about 632 Hz.
float x_to_freq(const gui::Rect& plot, float x) {
    float t = plot.width() > 0.0f ? (x - plot.min.x) / plot.width() : 0.0f;
    // A NaN would pass through clamp unchanged, so it is caught first and read as the left edge.
    t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
    return MIN_FREQ * std::pow(1000.0f, t);
}

// Needs a frequency above zero for the logarithm. On a plot 890 wide, 1000 Hz lies ln 50 / ln 1000
// = 0.566 of the way, 504 points in.
float freq_to_x(const gui::Rect& plot, float freq) {
    return plot.min.x + plot.width() * std::log(freq / MIN_FREQ) / std::log(1000.0f);
}

float zero_y(const gui::Rect& plot) {
    return (plot.min.y + plot.max.y) / 2.0f;
}

float gain_to_y(const gui::Rect& plot, float db) {
    // Screen y grows downwards, hence the minus: +6 dB lies 38.3 points above the centre line at
    // full size.
    return zero_y(plot) + span(plot) * db / -GAIN_RANGE_DB;
}

float y_to_gain(const gui::Rect& plot, float y) {
    return (zero_y(plot) - y) / span(plot) * GAIN_RANGE_DB;
}

bool has_gain_handle(BandKind kind) {
    return kind == BandKind::LowShelf || kind == BandKind::Bell || kind == BandKind::HighShelf;
}

gui::Colour band_colour(std::size_t index) {
    float hue = 0.125f * static_cast<float>(index) + 0.02f;
    // Keeps the hue below one full turn; index 8 would come out as index 0 again.
    hue -= std::floor(hue);
    return theme::hsv_to_srgb(hue * 360.0f, 0.62f, 0.95f);
}

gui::Pos2 band_point(const gui::Rect& plot, float zero_line_y, const EqBand& band) {
    const float y = has_gain_handle(band.kind) ? gain_to_y(plot, band.gain_db) : zero_line_y;
    return {freq_to_x(plot, band.freq), y};
}

std::optional<std::size_t> band_at(const gui::Rect& plot, float zero_line_y, const EqSettings& eq,
                                   gui::Pos2 pos) {
    std::optional<std::size_t> best;
    float best_distance = 0.0f;
    for (std::size_t i = 0; i < eq.bands.size(); ++i) {
        const gui::Pos2 p = band_point(plot, zero_line_y, eq.bands[i]);
        const float d = std::hypot(p.x - pos.x, p.y - pos.y);
        // Put as a negated <= so that a NaN distance is skipped as well.
        if (!(d <= HIT_RADIUS)) continue;
        if (!best || d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

std::string freq_text(float freq) {
    if (freq < 1000.0f) return fmt::format("{:.0f}", freq);
    return fmt::format("{:.1f}k", freq / 1000.0f);
}

std::string gain_grid_text(float db) {
    return fmt::format("{:+.0f}", plain_zero(db));
}

std::string readout_text(const EqBand& band) {
    std::string text(ks_core::settings::label(band.kind));
    text += " · " + freq_text(band.freq) + " Hz";
    if (has_gain_handle(band.kind)) text += fmt::format(" · {:+.1f} dB", plain_zero(band.gain_db));
    text += fmt::format(" · Q {:.2f}", band.q);
    return text;
}

void drag_band(EqSettings& eq, std::size_t index, const gui::Rect& plot, gui::Pos2 pointer) {
    if (index >= eq.bands.size()) return;
    EqBand& band = eq.bands[index];
    band.on = true;
    eq.on = true;
    band.freq = std::clamp(x_to_freq(plot, pointer.x), MIN_FREQ, MAX_FREQ);
    if (has_gain_handle(band.kind)) {
        float db = y_to_gain(plot, pointer.y);
        db = std::isnan(db) ? 0.0f : std::clamp(db, -GAIN_RANGE_DB, GAIN_RANGE_DB);
        // Rounding −0.04 dB to tenths gives −0, which plain_zero stores as +0.
        band.gain_db = plain_zero(std::round(db * 10.0f) / 10.0f);
    }
}

float wheel_q(float q, std::int32_t steps) {
    const double scaled = static_cast<double>(q) * std::pow(1.1, static_cast<double>(steps));
    return std::clamp(static_cast<float>(scaled), MIN_Q, MAX_Q);
}

void reset_band(EqSettings& eq, std::size_t index) {
    if (index >= eq.bands.size()) return;
    eq.bands[index].gain_db = 0.0f;
    // The default Q comes from the band's position, whatever kind it has now; kind, frequency and
    // the on switch stay.
    eq.bands[index].q = ks_core::settings::DEFAULT_EQ_BANDS[index].q;
}

std::vector<float> curve_frequencies(const gui::Rect& plot) {
    std::vector<float> out;
    // A width of 890 gives 446 frequencies, just what is reserved; a width of zero still gives
    // one.
    const float width = std::floor(std::max(plot.width(), 0.0f));
    out.reserve(static_cast<std::size_t>(width / 2.0f) + 1);
    for (float i = 0.0f; i <= width; i += 2.0f) out.push_back(x_to_freq(plot, plot.min.x + i));
    return out;
}

std::vector<gui::Pos2> curve_points(const gui::Rect& plot, const std::vector<float>& freqs,
                                    const std::vector<float>& db) {
    std::vector<gui::Pos2> out;
    const std::size_t n = std::min(freqs.size(), db.size());
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // ±24 dB lies 153 points from the centre, beyond the edge at 125, so a steep curve runs
        // out of the plot instead of flattening inside it.
        const float level = std::clamp(db[i], -CURVE_LIMIT_DB, CURVE_LIMIT_DB);
        out.push_back({freq_to_x(plot, freqs[i]), gain_to_y(plot, level)});
    }
    return out;
}

}  // namespace kestruneplayer::ui::eq
