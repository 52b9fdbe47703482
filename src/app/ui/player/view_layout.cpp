/*
 * Pure calculations behind the player view: they turn sizes, times, levels and rates into
 * rectangles, column maxima, clamped values and label texts. The layout works upwards from the
 * region's bottom edge, so the transport band's height is settled first and the lanes and upper
 * area take what is left. Both waveform reductions share one rule for turning times into column
 * ranges. The only state is in thread-local caches of formatted text, so the numeric results
 * depend on the arguments alone.
 */
#include "app/ui/player/view_layout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "app/i18n/i18n.hpp"
#include "app/player/track_grid.hpp"
#include "app/ui/player/transport.hpp"
#include "app/ui/text_memo.hpp"

namespace kestruneplayer::ui::player_layout {

namespace {

float lane_height(LaneKind kind) {
    return kind == LaneKind::Stem ? STEM_LANE_HEIGHT : PART_LANE_HEIGHT;
}

// The maxima of columns [lo, hi) of the waveform.
Levels maxima(std::span<const Levels> waveform, std::size_t lo, std::size_t hi) {
    // Zero is the lowest level, so an empty range gives 0, 0, 0. The callers keep hi within the
    // waveform, as nothing is checked here.
    Levels out{0, 0, 0};
    for (std::size_t i = lo; i < hi; ++i)
        for (std::size_t b = 0; b < 3; ++b) out[b] = std::max(out[b], waveform[i][b]);
    return out;
}

// Index of a column from a time and columns per second: floor or ceil,
// never below 0, saturated far past the data.
std::size_t column_index(double value, std::size_t cap) {
    // The negated test also sends a NaN to 0. Comparing with cap before the cast matters, because
    // converting a double too large for size_t is undefined.
    if (!(value > 0.0)) return 0;
    if (value >= static_cast<double>(cap)) return cap;
    return static_cast<std::size_t>(value);
}

}  // namespace

float transport_height(const ks_core::settings::Blocks& blocks, float width) {
    // The ui:: prefix is needed: unqualified, the name would find this very function and recurse.
    return ui::transport_height(blocks, width);
}

ViewLayout view_layout(Rect region, const ks_core::settings::Blocks& blocks, float lanes_height) {
    const float x0 = region.min.x;
    const float y0 = region.min.y;
    const float x1 = region.max.x;
    const float y1 = region.max.y;
    const float t = transport_height(blocks, x1 - x0);
    ViewLayout out;
    out.transport = {{x0, y1 - t}, {x1, y1}};
    if (lanes_height > 0.0f)
        out.lanes = Rect{{x0, y1 - t - GAP - lanes_height}, {x1, y1 - t - GAP}};
    // The bottom of the upper area, with the lanes' extra gap taken off only when there are lanes.
    // With y1 = 800, a band of 64 and lanes of 100, the lanes span 630 to 730 and b is 624.
    const float b = y1 - t - GAP - (lanes_height > 0.0f ? lanes_height + GAP : 0.0f);
    out.upper_bottom = b;
    if (!blocks.waveform) {
        out.now_playing = {{x0, y0}, {x1, y0 + NOW_PLAYING_HEIGHT}};
        return out;
    }
    // The 126 points are the two right-hand columns and their gaps: 6, tempo 50, 6, meter 64.
    const float main_right = x1 - 126.0f;
    out.now_playing = {{x0, y0}, {main_right, y0 + NOW_PLAYING_HEIGHT}};
    // 46 is OVERVIEW_HEIGHT plus GAP, so a change to either must be made here too.
    out.waveform = Rect{{x0, y0 + NOW_PLAYING_HEIGHT + GAP}, {main_right, b - 46.0f}};
    out.overview = Rect{{x0, b - OVERVIEW_HEIGHT}, {main_right, b}};
    out.tempo_column = Rect{{x1 - 120.0f, y0}, {x1 - 70.0f, b}};
    out.meter_column = Rect{{x1 - 64.0f, y0}, {x1, b}};
    return out;
}

float lanes_content_height(std::span<const LaneKind> lanes) {
    if (lanes.empty()) return 0.0f;
    float sum = 0.0f;
    for (LaneKind k : lanes) sum += lane_height(k) + LANE_GAP;
    return sum - LANE_GAP;
}

float lanes_area_height(std::span<const LaneKind> lanes) {
    return std::min(lanes_content_height(lanes), LANES_MAX);
}

float scroll_lanes(float offset, float wheel_delta, bool hovered, float content, float area) {
    if (hovered && content > area) offset -= wheel_delta;
    // Clamped even without a wheel movement, so an offset left over from taller content comes back
    // into range.
    return std::clamp(offset, 0.0f, std::max(content - area, 0.0f));
}

std::optional<Rect> lanes_scrollbar(Rect area, float content, float offset) {
    const float h = area.height();
    // Content must be strictly taller, which also keeps the division by content - h below from
    // being by zero.
    if (!(content > h)) return std::nullopt;
    // The thumb is to the area as the area is to the content: 240 of 480 gives 120, and the full
    // offset of 240 puts its top 120 down, ending at the area's bottom.
    const float length = std::max(h * h / content, 16.0f);
    const float top = area.min.y + (h - length) * offset / (content - h);
    return Rect{{area.max.x - 3.0f, top}, {area.max.x, top + length}};
}

float lane_top(std::span<const LaneKind> lanes, std::size_t index, float area_top, float offset) {
    float top = area_top - offset;
    for (std::size_t i = 0; i < index && i < lanes.size(); ++i)
        top += lane_height(lanes[i]) + LANE_GAP;
    return top;
}

std::uint32_t overview_count(float width) {
    const float w = std::round(width);
    return w >= 1.0f ? static_cast<std::uint32_t>(w) : 1u;
}

std::vector<Levels> overview_columns(std::span<const Levels> waveform, double cols_per_sec,
                                     double length, std::uint32_t count) {
    std::vector<Levels> out(count, Levels{0, 0, 0});
    const std::size_t n = waveform.size();
    for (std::uint32_t i = 0; i < count; ++i) {
        // Floor and ceil make neighbours overlap rather than skip data: 10 waveform columns over 3
        // places read [0, 4), [3, 7) and [6, 10).
        const double a = length * static_cast<double>(i) / count * cols_per_sec;
        const double b = length * static_cast<double>(i + 1) / count * cols_per_sec;
        const std::size_t lo = column_index(std::floor(a), n);
        if (lo >= n) continue;
        // At least one column is read, even where a place is narrower than a waveform column; lo +
        // 1 stays within n because lo < n.
        const std::size_t hi = std::max(column_index(std::ceil(b), n), lo + 1);
        out[i] = maxima(waveform, lo, hi);
    }
    return out;
}

std::optional<Levels> column_maxima(std::span<const Levels> waveform, double cols_per_sec,
                                    double t0, double t1) {
    const std::size_t n = waveform.size();
    const std::size_t lo = column_index(std::floor(std::max(t0, 0.0) * cols_per_sec), n);
    if (lo >= n) return std::nullopt;
    // A window ending before time 0 would still read column 0 here, so the strip's painters test
    // t1 < 0 before they call.
    const std::size_t hi = std::max(column_index(std::ceil(t1 * cols_per_sec), n), lo + 1);
    return maxima(waveform, lo, hi);
}

double overview_seek_target(float pointer_x, float left, float width, double length) {
    if (!(width > 0.0f)) return 0.0;
    const double f =
        std::clamp(static_cast<double>(pointer_x - left) / static_cast<double>(width), 0.0, 1.0);
    return length * f;
}

float next_tempo_range(float range) {
    if (range == 8.0f) return 16.0f;
    if (range == 16.0f) return 50.0f;
    if (range == 50.0f) return 8.0f;
    return 16.0f;
}

float tempo_from_fader(float v, float range) {
    float tempo = std::round(range * v * 100.0f) / 100.0f;
    // After the rounding only zero is this small, so this turns a negative zero into a plain one.
    if (std::abs(tempo) < 0.01f) tempo = 0.0f;
    return std::clamp(tempo, -range, range);
}

float fader_from_rate(double rate, float range) {
    if (!(range > 0.0f)) return 0.0f;
    // A rate of 1.04 at range 8 gives 0.5, and tempo_from_fader turns 0.5 back into 4 percent.
    return std::clamp(static_cast<float>((rate - 1.0) * 100.0 / range), -1.0f, 1.0f);
}

// The player view shows these each frame; they change seldom.
std::string tempo_text(double rate) {
    thread_local TextMemo<double> memo;
    return memo.get(rate, [&] { return fmt::format("{:+.1f}%", (rate - 1.0) * 100.0); });
}

std::string range_text(float range) {
    thread_local TextMemo<float> memo;
    return memo.get(range, [&] { return fmt::format("±{:.0f}%", range); });
}

float meter_y(float db, float top, float bottom) {
    // Linear in dB: -12 gives t = 0.75, a quarter of the way down from top.
    const float t = std::clamp((db + 48.0f) / 48.0f, 0.0f, 1.0f);
    return bottom * (1.0f - t) + top * t;
}

float meter_step_y(float db, float top, float bottom) {
    return std::round(meter_y(db, top, bottom));
}

std::string meter_readout(float left_hold, float right_hold) {
    const float hold = std::max(left_hold, right_hold);
    if (!(hold > -48.0f)) return "\u2212\u221e";
    thread_local TextMemo<float> memo;
    return memo.get(hold, [&] {
        std::string text = fmt::format("{:+.1f}", hold);
        // A typographic minus, as the readout's "−∞" has.
        if (text.starts_with('-')) text.replace(0, 1, "\u2212");
        return text;
    });
}

double zoom_after_wheel(double zoom, double delta) {
    // A delta of 50 takes 10 s to 9 s. Past 500 the factor turns negative, and the clamp then
    // gives 2.
    return std::clamp(zoom * (1.0 - 0.002 * delta), 2.0, 64.0);
}

int ruler_step(double zoom) { return zoom <= 20.0 ? 5 : 10; }

std::string ruler_label(std::int64_t seconds) {
    // A frame labels the same few seconds as the one before: each kept in
    // its own slot (the labelled ones are whole multiples of 5 s, apart in
    // 32 slots), made again only for a second not kept.
    struct Slot {
        std::int64_t seconds = -1;
        std::string text;
    };
    thread_local std::array<Slot, 32> kept;
    // Multiples of 5 s share a slot only when 160 s apart, more than the widest zoom of 64 s.
    Slot& slot = kept[static_cast<std::size_t>(seconds) % kept.size()];
    if (slot.seconds != seconds || slot.text.empty()) {
        slot.text = seconds >= 3600
                        ? fmt::format("{}:{:02}:{:02}", seconds / 3600, (seconds / 60) % 60, seconds % 60)
                        : fmt::format("{}:{:02}", seconds / 60, seconds % 60);
        slot.seconds = seconds;
    }
    return slot.text;
}

std::string zoom_text(double zoom) {
    thread_local TextMemo<double> memo;
    return memo.get(zoom, [&] { return fmt::format("{:.0f} s", zoom); });
}

std::string loop_label(const LoopLabelInput& in) {
    const double length = in.end - in.start;
    // The set size is shown only while the loop is within 1 ms of it; a loop whose ends were moved
    // falls through to its real length.
    if (in.millis_kind && std::abs(length * 1000.0 - in.loop_size) < 1.0)
        return fmt::format("{:.0f} ms", in.loop_size);
    const std::string secs = fmt::format("{:.3f}", length);
    if (!in.beats) return secs + " s";
    const double b = *in.beats;
    const double r = std::round(8.0 * b) / 8.0;
    // The beat text needs a length within 2 ms of a whole number of eighths, measured in time and
    // not in beats. At 0.5 s a beat, 0.502 beats is 1 ms off 1/2 and passes. Under a sixteenth of
    // a beat r is 0 and only seconds are shown.
    if (r > 0.0 && std::abs(b - r) * in.beat_length < 0.002) {
        const bool whole = r == std::floor(r);
        // The count only picks the plural form. Cutting 1.5 down to 1 would pick the singular, so
        // fractions below 2 count as 0, while 2.5 can count as 2.
        const auto count = (r < 2.0 && !whole) ? std::uint64_t{0} : static_cast<std::uint64_t>(r);
        return i18n::translate_plural(count, "{beats} beat · {secs} s", "{beats} beats · {secs} s",
                                      {{"beats", ui::beats_label(r)}, {"secs", secs}});
    }
    return secs + " s";
}

}  // namespace kestruneplayer::ui::player_layout
