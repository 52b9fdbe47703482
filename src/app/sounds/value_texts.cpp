/*
 * Turns a parameter's stored number into the text shown for it. param_text tries the choice names
 * first, then works out a percent or whole-number text as the fallback, and then looks for a unit
 * by parameter number. Many of the unit formulas have the form base * span^u, with u the value
 * clamped to 0..1, so the text runs from base to base * span. The number cases belong to the
 * layout of the machine that is not Seq.
 */
#include "app/sounds/value_texts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace kestruneplayer::sounds {

namespace layout = ks_engine::machines::sound::layout;

namespace {

bool whole_number(float v) { return std::isfinite(v) && std::floor(v) == v; }

float unit(float x) { return std::clamp(x, 0.0f, 1.0f); }

// A time that reads "0" at or below a value of 0.
std::string timed(float x, float base, float span) {
    // Without this a value of 0 would read as the base time, such as "10 ms" for a base of 0.01.
    if (x <= 0.0f) return "0";
    return format_time(base * std::pow(span, unit(x)));
}

}  // namespace

bool integral_param(const SoundParam& p) {
    // The range must span at least 4: -12..12 counts as whole steps, while 0..1 or -1..1 is shown
    // as a percent.
    return p.choices.empty() && whole_number(p.min) && whole_number(p.max) && p.max - p.min >= 4.0f;
}

std::string format_percent(bool whole, const SoundParam& p, float value) {
    if (whole) {
        const float r = std::round(value);
        return p.min < 0.0f ? fmt::format("{:+.0f}", r) : fmt::format("{:.0f}", r);
    }
    // A signed range is measured from zero against its maximum, so -0.5 in -1..1 reads "-50%". The
    // other case measures from the minimum: 0.5 in 0..2 reads "25%".
    if (p.min < 0.0f) return fmt::format("{:+.0f}%", value / p.max * 100.0f);
    return fmt::format("{:.0f}%", (value - p.min) / (p.max - p.min) * 100.0f);
}

std::string format_hz(float hz) {
    if (hz < 1000.0f) return fmt::format("{:.0f} Hz", hz);
    return fmt::format("{:.1f} kHz", hz / 1000.0f);
}

std::string format_exp_rate(float position, float top) {
    // Equal moves multiply the rate equally: with top 5, position 0 gives 0.05 Hz, 0.5 gives 0.50
    // Hz and 1 gives 5.00 Hz.
    return fmt::format("{:.2f} Hz", 0.05f * std::pow(top / 0.05f, unit(position)));
}

std::string format_time(float seconds) {
    // The negated test also sends NaN to "0".
    if (!(seconds > 0.0f)) return "0";
    if (seconds < 1.0f) return fmt::format("{:.0f} ms", seconds * 1000.0f);
    return fmt::format("{:.2f} s", seconds);
}

std::size_t choice_index(float value, std::size_t count) {
    if (count == 0) return 0;
    const float r = std::round(value);
    if (!(r > 0.0f)) return 0;
    // Compared as a float before the cast, so a huge or infinite value ends at the last choice
    // instead of overflowing.
    if (r >= static_cast<float>(count - 1)) return count - 1;
    return static_cast<std::size_t>(r);
}

std::string param_text(NoteMachineKey m, std::size_t p, float x) {
    const auto entries = layout::entries(static_cast<ks_engine::machines::NoteMachineKey>(m));
    if (p >= entries.size()) return {};
    const SoundParam& e = entries[p];
    if (!e.choices.empty()) return std::string(e.choices[choice_index(x, e.choices.size())]);
    const std::string percent = format_percent(integral_param(e), e, x);
    // Seq has to leave here, or its parameters would pick up units from the numbers below.
    if (m == NoteMachineKey::Seq) return percent;
    const float u = unit(x);
    switch (p) {
        case 6: case 22: case 35: return fmt::format("{:+.0f} ct", x);
        case 34: return fmt::format("{:+.0f} st", std::round(x));
        case 39: return format_time(0.01f * std::pow(50.0f, u));
        case 40: return fmt::format("{:.0f} /s", 2.0f * std::pow(60.0f, u));
        // Runs from 20 Hz to 20 kHz; the middle, u = 0.5, is about 632 Hz.
        case 54: case 62: return format_hz(20.0f * std::pow(1000.0f, u));
        // The bottom of the range means off; above it the time grows from about 5 ms to 1.5 s.
        case 71: return x <= 0.005f ? std::string("OFF") : format_time(0.005f * std::pow(300.0f, u));
        case 73: case 78: return fmt::format("±{:.0f} st", std::round(x));
        case 99: case 107: case 115: case 123:
            return fmt::format("{:.2f} Hz", 0.02f * std::pow(1500.0f, u));
        case 102: case 110: case 118: case 126: return timed(x, 0.01f, 800.0f);
        case 143: case 169: return format_hz(800.0f * std::pow(25.0f, u));
        case 149: return format_time(0.02f * std::pow(25.0f, u));
        case 152: case 162: return format_exp_rate(x, 5.0f);
        case 157: return format_exp_rate(x, 8.0f);
        case 177: case 178: case 180: return fmt::format("{:+.0f} dB", x);
        case 179: return format_hz(150.0f * std::pow(53.333332f, u));
        case 182: case 186: return fmt::format("{:.0f} dB", x);
        case 183: return fmt::format("{:.0f}:1", x);
        case 184: return format_time(0.0001f * std::pow(1000.00006f, u));
        case 185: return format_time(0.01f * std::pow(100.0f, u));
        default: break;
    }
    // Three envelopes of six parameters each, so the remainder gives the place within one: 87 is
    // (87 - 79) % 6 = 2, a time up to 4 s. Place 4 is no time and keeps the percent text.
    if (p >= 79 && p <= 96) {
        switch ((p - 79) % 6) {
            case 0: case 2: return timed(x, 0.001f, 3999.9998f);
            case 1: return timed(x, 0.0005f, 20000.0f);
            case 3: case 5: return timed(x, 0.005f, 2000.0f);
            default: break;
        }
    }
    return percent;
}

}  // namespace kestruneplayer::sounds
