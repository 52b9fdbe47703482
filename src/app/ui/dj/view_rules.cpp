/*
 * Turns plain numbers into what the DJ view shows: readout texts, rectangles, list steps, knob and
 * meter values. The functions keep no state between calls; each result follows from its arguments,
 * so the order of calls is free. Small helpers feed larger ones: decks_in_use and header_one_row
 * shape dj_view_layout, and shown_index decides where next_index steps from. Stored values may be
 * NaN, infinite or out of range, so many functions filter or clamp before they round to an
 * integer.
 */
#include "app/ui/dj/view_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/dj/deck_state.hpp"
#include "app/ui/theme/colours.hpp"
#include "dj/clock/clock.hpp"

namespace kestruneplayer::ui::dj {

namespace {

// fmt's "{:+.1f}" but never "-0.0": a value that rounds to zero reads "+0.0".
std::string signed_one_decimal(double v) {
    // NaN fails this test and would reach the text, so both callers sort it out first: level_text
    // by its negated comparison, tempo_readout with isfinite.
    if (std::abs(v) < 0.05) v = 0.0;
    return fmt::format("{:+.1f}", v);
}

}  // namespace

// --- texts ---------------------------------------------------------------------

std::string clock_text(double seconds) {
    // The cap keeps llround within range; NaN and the infinities read 0:00.
    const double s = std::isfinite(seconds) ? std::min(std::max(seconds, 0.0), 1e9) : 0.0;
    // Rounding comes before the split into parts, so 59.6 gives 1:00 and not 0:60.
    const long long r = std::llround(s);
    const long long h = r / 3600;
    const long long m = (r % 3600) / 60;
    const long long sec = r % 60;
    if (h > 0) return fmt::format("{}:{:02}:{:02}", h, m, sec);
    return fmt::format("{}:{:02}", m, sec);
}

DeckTime deck_time(std::optional<double> length, double position, bool playing) {
    if (!length) return {clock_text(position), false};
    // A position past the end counts as nothing left. The warning tests the exact value while the
    // text rounds: at 30.2 s and at 29.9 s left the text is 0:30 both times, but only the second
    // warns.
    const double left = std::max(*length - position, 0.0);
    return {"\u2212" + clock_text(left), playing && left < 30.0};
}

int key_shift_steps(float shift) {
    if (!std::isfinite(shift)) return 0;
    // The clamp comes first because lround's result must fit an int.
    return static_cast<int>(std::lround(std::clamp(shift, -1e6f, 1e6f)));
}

std::string key_shift_text(float shift) {
    // Zero is handled apart, as the "+" format would print it as "+0".
    const int n = key_shift_steps(shift);
    if (n == 0) return "0";
    return fmt::format("{:+d}", n);
}

std::string loop_size_text(std::uint64_t index) {
    const double beats = kestruneplayer::dj::loop_size_beats(index);
    // Below one beat the reciprocal is the denominator: 0.25 beats give 1/4.
    if (beats < 1.0) return fmt::format("1/{}", std::lround(1.0 / beats));
    return fmt::format("{}", std::lround(beats));
}

std::string level_text(float db) {
    // Written as a negation so that NaN lands here too.
    if (!(db > -59.9f)) return "\u2212\u221E";
    return signed_one_decimal(db);
}

std::string preview_time_text(double seconds) {
    // Cuts the fraction where clock_text rounds it: 59.9 reads 0:59 here. The cap keeps the cast
    // within range.
    const long long whole =
        std::isfinite(seconds) && seconds > 0.0 ? static_cast<long long>(std::min(seconds, 1e12)) : 0;
    return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

std::string tempo_range_text(float range) {
    // The range is a fraction of the normal rate: 0.08 reads ±8%.
    return fmt::format("\u00B1{:.0f}%", std::isfinite(range) ? 100.0f * range : 0.0f);
}

TempoReadout tempo_readout(float rate_target) {
    const double v = std::isfinite(rate_target) ? (rate_target - 1.0) * 100.0 : 0.0;
    // The same limit as in signed_one_decimal, so the readout is dim exactly when its number reads
    // "+0.0".
    return {signed_one_decimal(v) + "%", std::abs(v) < 0.05};
}

std::optional<double> deck_tempo_shown(std::optional<double> bpm, double speed, bool synced,
                                       bool master, double clock_bpm) {
    if (!bpm || !std::isfinite(*bpm) || !(*bpm > 0.0)) return std::nullopt;
    if (std::isfinite(clock_bpm) && clock_bpm > 0.0) {
        if (master) return clock_bpm;
        if (synced) {
            // The multiplier can be empty; the deck then falls through to its own tempo times its
            // speed, as it does without a usable clock tempo.
            if (const auto w = ks_dj::clock::multiplier(clock_bpm, *bpm)) return clock_bpm * *w;
        }
    }
    return *bpm * speed;
}

float gain_knob_db(float knob) {
    // Two straight lines that meet at 0 dB in the middle: 0.25 gives −12 dB, 0.75 gives +6 dB. The
    // knob is not clamped, so values outside 0..1 continue the lines.
    if (knob < 0.5f) return (1.0f - 2.0f * knob) * -24.0f;
    return (2.0f * knob - 1.0f) * 12.0f;
}

// --- rows of a deck ------------------------------------------------------------

KeyRowShows key_row_shows(float width) { return {width >= 216.0f, width >= 268.0f, width >= 324.0f}; }

// As the row narrows the jumps go first, then IN and OUT, then the loops, and the later groups
// move left into the room. At 354 the offsets are 202 and 268; at 300 they are 140 and 206; at 230
// both are 140.
TransportShows transport_shows(float width) {
    TransportShows t;
    t.jumps = width >= 354.0f;
    t.in_out = width >= 292.0f;
    t.loops = width >= 226.0f;
    t.s = t.jumps ? 202.0f : 140.0f;
    t.u = t.in_out ? t.s + 66.0f : t.s;
    return t;
}

// With u at 268 and a label 40 wide the row must be at least 268 + 90 + 40 + 12 = 410 wide.
bool reloop_fits(float width, float u, float label_width) { return u + 90.0f + label_width + 12.0f <= width; }


// --- the header --------------------------------------------------------------

bool header_one_row(float width) { return width >= 296.0f; }

int header_clock_mode(float stored) {
    // The negation catches NaN. The upper limit is 3.5 because lround would take it to 4, one past
    // the last mode; 3.4 still reads 3.
    if (!(stored >= 0.0f) || stored >= 3.5f) return 0;
    return static_cast<int>(std::lround(stored));
}

HeaderLayout header_layout(Rect rect, bool one_row) {
    const float l = rect.min.x;
    const float y = rect.min.y;
    const float r = rect.max.x;
    const auto row1 = [&](float a, float b) { return Rect{{l + a, y}, {l + b, y + 20.0f}}; };
    HeaderLayout h;
    h.decks = row1(0, 50);
    h.auto_pill = row1(56, 92);
    h.main_pill = row1(94, 130);
    h.ext_pill = row1(132, 162);
    const float t = one_row ? l + 168.0f : l;
    const float top = one_row ? y : y + 24.0f;
    // The field takes what the four buttons and their gaps (76 in all) leave. In one row 296 wide
    // that is 296 − 168 − 76 = 52. Below 40 it stops shrinking, and the buttons after it then run
    // past the right edge.
    const float w = std::max(r - t - 76.0f, 40.0f);
    const auto at = [&](float a, float b) { return Rect{{t + a, top}, {t + b, top + 20.0f}}; };
    h.minus = at(0, 16);
    h.field = at(18, 18 + w);
    h.plus = at(w + 20, w + 36);
    h.bend_down = at(w + 42, w + 58);
    h.bend_up = at(w + 60, w + 76);
    return h;
}

// --- pills that step through a list -------------------------------------------

std::size_t shown_index(float value, std::size_t count) {
    // An empty list must leave here, since count − 1 would wrap around.
    if (count == 0 || !std::isfinite(value) || value < 0.0f) return 0;
    const float last = static_cast<float>(count - 1);
    return static_cast<std::size_t>(std::min(std::floor(value), last));
}

float next_index(float value, std::size_t count) {
    if (count == 0) return 0.0f;
    // Steps from the entry on show, not from the raw value: with 5 entries a stored 9 shows the
    // last one, so a click goes to 0.
    return static_cast<float>((shown_index(value, count) + 1) % count);
}

int shown_side(float stored) {
    if (!std::isfinite(stored)) return 0;
    return static_cast<int>(std::lround(std::clamp(stored, -10.0f, 10.0f)));
}

float clicked_side(float stored, int side) { return shown_side(stored) == side ? 0.0f : static_cast<float>(side); }

// --- levels ------------------------------------------------------------------

float stem_level_db(float volume) {
    if (!(volume > 0.001f)) return -60.0f;
    // The floor takes effect from a volume of about 0.032 down, where 40·log10 reaches −60. The
    // test above keeps zero, negatives and NaN out of the logarithm.
    return std::max(40.0f * std::log10(volume), -60.0f);
}

float stem_volume_of(float db) {
    if (!(db > -60.0f)) return 0.0f;
    // Undoes stem_level_db: −12 dB gives 10^−0.3, about 0.5. Levels above 0 dB stay at full
    // volume.
    return std::clamp(std::pow(10.0f, db / 40.0f), 0.0f, 1.0f);
}

float held_peak(float fresh, float held, float decay) {
    const float decayed = held * decay;
    // NaN is sorted out by hand because std::max would return one or the other depending on the
    // order of its arguments.
    if (std::isnan(fresh)) return std::isnan(decayed) ? 0.0f : decayed;
    if (std::isnan(decayed)) return fresh;
    return std::max(fresh, decayed);
}

// A negative step counts as 0 and gives 1, so a held peak cannot grow.
float peak_decay(double dt) { return static_cast<float>(std::exp(-std::max(dt, 0.0) / 0.3)); }

MeterFill meter_fill(float peak) {
    // The floor keeps zero out of the logarithm; NaN and infinity take it too and show an empty
    // meter.
    const float p = std::isfinite(peak) ? std::max(peak, 0.000001f) : 0.000001f;
    const float db = 20.0f * std::log10(p);
    MeterFill m;
    // A peak of 0.5 is about −6.02 dB: the fill is 41.98 / 48, about 0.87, and the tone is still
    // 0.
    m.fraction = std::clamp((db + 48.0f) / 48.0f, 0.0f, 1.0f);
    m.tone = db > -0.5f ? 2 : db > -6.0f ? 1 : 0;
    return m;
}

Colour eq_knob_colour(int band) {
    // The hues are 7.2, 97.2 and 187.2 degrees for bands 0, 1 and 2.
    return theme::hsv_to_srgb((0.25f * static_cast<float>(band) + 0.02f) * 360.0f, 0.62f, 0.95f);
}

// --- the view ------------------------------------------------------------------

std::size_t decks_in_use(std::uint8_t decks) { return std::clamp<std::size_t>(decks, 1, 4); }

// Works up from the bottom: the units or their pill take the lowest band, the panels and mixer end
// 8 above it, and the mixer's width, set by the deck count, fixes the columns beside it.
DjViewLayout dj_view_layout(Rect area, std::uint8_t decks, bool show_units, bool show_crossfader) {
    DjViewLayout l;
    const std::size_t n = decks_in_use(decks);
    l.decks = n;
    const float x0 = area.min.x, y0 = area.min.y, x1 = area.max.x, y1 = area.max.y;
    const float r = y1 - (show_units ? 118.0f : 20.0f);
    const float s = r - 8.0f;
    // 180 wide for one or two decks, 234 for three, 312 for four.
    const float w = std::max(78.0f * static_cast<float>(n), 180.0f);
    float m0 = x1 - w;
    // From two decks on the mixer sits in the middle, on a whole coordinate; with one it stays at
    // the right edge.
    if (n >= 2) m0 = std::round((x0 + x1) / 2.0f - w / 2.0f);
    const float m1 = m0 + w;

    // The columns of deck panels.
    const auto column = [&](float left, float right, std::initializer_list<std::size_t> ids) {
        const float k = static_cast<float>(ids.size());
        // k panels share the height less the k − 1 gaps: 408 high with two panels gives 200 each.
        const float h = (s - y0 - 8.0f * (k - 1.0f)) / k;
        float top = y0;
        for (const std::size_t d : ids) {
            l.deck_panels.push_back({d, Rect{{left, top}, {right, top + h}}});
            top += h + 8.0f;
        }
    };
    const float left_end = n == 1 ? x1 - w - 8.0f : m0 - 8.0f;
    switch (n) {
        case 1: column(x0, left_end, {0}); break;
        case 2: column(x0, left_end, {0}); column(m1 + 8.0f, x1, {1}); break;
        case 3: column(x0, left_end, {0, 2}); column(m1 + 8.0f, x1, {1}); break;
        default: column(x0, left_end, {0, 2}); column(m1 + 8.0f, x1, {1, 3}); break;
    }

    l.mixer = {{m0, y0}, {m1, s}};
    // The header is 6 in from either side, so four decks (312 − 12 = 300) get one row and fewer
    // get two.
    l.header_one_row = header_one_row(w - 12.0f);
    l.header = Rect::from_min_size({m0 + 6.0f, y0 + 6.0f}, {w - 12.0f, l.header_one_row ? 20.0f : 44.0f});
    const float hb = l.header.max.y;
    l.rule_y = hb + 5.0f;
    const float sc = show_crossfader ? s - 30.0f : s;
    // Row n − 1 lists the strips from left to right, so that each deck's strip lies towards its
    // panel's column. The zeros after the first n entries are padding the loop below does not
    // reach.
    static constexpr std::array<std::array<std::size_t, 4>, 4> ORDER{
        {{0, 0, 0, 0}, {0, 1, 0, 0}, {2, 0, 1, 0}, {2, 0, 1, 3}}};
    // Centres the strips where the minimum width leaves room: 51 in for one deck, 12 for two, 0
    // for more.
    const float c0 = m0 + std::floor(std::max((w - 78.0f * static_cast<float>(n)) / 2.0f, 0.0f));
    l.strips_top = hb + 12.0f;
    l.strips_bottom = sc - 6.0f;
    for (std::size_t j = 0; j < n; ++j) {
        const float left = c0 + 78.0f * static_cast<float>(j);
        if (j > 0) l.strip_rules.push_back(left);
        l.strips.push_back({ORDER[n - 1][j], Rect{{left + 5.0f, hb + 12.0f}, {left + 73.0f, sc - 6.0f}}});
    }
    if (show_crossfader) l.crossfader = Rect{{m0, sc}, {m1, s - 6.0f}};

    if (show_units) {
        // Four units share the width less three gaps of 8: 1000 gives 244 each.
        const float uw = (x1 - x0 - 24.0f) / 4.0f;
        for (std::size_t i = 0; i < 4; ++i) {
            const float left = x0 + static_cast<float>(i) * (uw + 8.0f);
            l.units[i] = {{left, r}, {left + uw, y1}};
        }
    } else {
        l.units_pill = Rect{{x0, r}, {x1, y1}};
    }
    return l;
}

// --- a channel strip -----------------------------------------------------------

ChannelSections channel_sections(float height, const ks_core::settings::DjShow& show) {
    ChannelSections c;
    c.volume = show.volume;
    // The volume section is set aside first and kept at any height, so this can go below zero;
    // every other section is then refused.
    float a = height - 16.0f - (show.volume ? 110.0f : 0.0f);
    const auto take = [&](bool flag, float h) {
        // A section that does not fit is passed over, and a smaller one after it can still get in.
        // At height 240 with all switched on 114 is left: gain fits, EQ does not, filter does, fx
        // does not.
        if (!flag || a < h) return false;
        a -= h;
        return true;
    };
    c.gain = take(show.gain, 33.0f);
    c.eq = take(show.eq, 89.0f);
    c.filter = take(show.filter, 33.0f);
    c.fx = take(show.fx, 97.0f);
    return c;
}

// --- a deck panel ---------------------------------------------------------------

DeckLayout deck_layout(Rect rect, bool stems) {
    DeckLayout d;
    d.inner = rect.shrink(6.0f);
    const float x0 = d.inner.min.x, y0 = d.inner.min.y, x1 = d.inner.max.x, y1 = d.inner.max.y;
    const float xl = x1 - 52.0f;
    // The stems row pushes the overview up by its 24 and a gap of 4; the lane above gives up that
    // height.
    const float t = stems ? y1 - 108.0f : y1 - 80.0f;
    d.title = {{x0, y0}, {x1, y0 + 22.0f}};
    d.phase = {{x0, y0 + 25.0f}, {xl, y0 + 33.0f}};
    // The title and phase hang from the top and the other rows from the bottom, so the lane gets
    // the rest. It needs an inner height above 131, or above 159 with stems.
    if (t - 3.0f - (y0 + 36.0f) > 12.0f) d.lane = Rect{{x0, y0 + 36.0f}, {xl, t - 3.0f}};
    d.overview = {{x0, t}, {xl, t + 24.0f}};
    if (stems) d.stems = Rect{{x0, y1 - 80.0f}, {xl, y1 - 56.0f}};
    d.transport = {{x0, y1 - 52.0f}, {xl, y1 - 28.0f}};
    d.key_row = {{x0, y1 - 24.0f}, {xl, y1}};
    d.range_pill = {{x1 - 46.0f, y0 + 25.0f}, {x1, y0 + 43.0f}};
    if ((y1 - 38.0f) - (y0 + 47.0f) >= 24.0f) d.fader = Rect{{x1 - 46.0f, y0 + 47.0f}, {x1, y1 - 38.0f}};
    d.readout = {x1 - 23.0f, y1 - 29.0f};
    d.nudge_down = {{x1 - 46.0f, y1 - 20.0f}, {x1 - 24.0f, y1}};
    d.nudge_up = {{x1 - 22.0f, y1 - 20.0f}, {x1, y1}};
    return d;
}

std::int8_t held_nudge(bool slower_held, bool faster_held) {
    if (slower_held) return -1;
    return faster_held ? 1 : 0;
}

// --- an effect unit ---------------------------------------------------------------

UnitHeader unit_header(Rect rect, bool loaded, bool has_editor) {
    UnitHeader h;
    const float l = rect.min.x, t = rect.min.y, r = rect.max.x;
    const auto pill = [&](float right, float width) {
        return Rect{{right - width, t + 6.0f}, {right, t + 26.0f}};
    };
    // Starts 4 past the right margin because the name zone ends 4 before it; with nothing loaded
    // the name then reaches the margin itself.
    float leftmost = r - 6.0f + 4.0f;
    if (loaded) {
        h.remove = pill(r - 6.0f, 20.0f);
        // The pills are chained from right to left, each placed 4 before the one made last, so
        // their order here is their order on screen.
        h.on = pill(h.remove->min.x - 4.0f, 30.0f);
        h.learn = pill(h.on->min.x - 4.0f, 44.0f);
        leftmost = h.learn->min.x;
        if (has_editor) {
            h.edit = pill(h.learn->min.x - 4.0f, 40.0f);
            leftmost = h.edit->min.x;
        }
    }
    // The max keeps the zone from turning inside out when the pills reach into the name.
    h.name_zone = {{l + 42.0f, t + 6.0f}, {std::max(leftmost - 4.0f, l + 42.0f), t + 26.0f}};
    return h;
}

UnitRoutes unit_routes(Rect rect, std::size_t decks) {
    UnitRoutes u;
    const float l = rect.min.x, t = rect.min.y;
    u.send = {{l + 6.0f, t + 32.0f}, {l + 46.0f, t + 50.0f}};
    const auto pill = [&](std::size_t i) {
        const float left = l + 52.0f + 23.0f * static_cast<float>(i);
        return Rect{{left, t + 32.0f}, {left + 20.0f, t + 50.0f}};
    };
    for (std::size_t i = 0; i < decks; ++i) u.decks.push_back(pill(i));
    // The index after the last deck puts "M" right behind the deck pills: with two decks it starts
    // at 52 + 46 = 98.
    u.master = pill(decks);
    return u;
}

// --- recording devices of an input strip ------------------------------------------

std::vector<ChannelEntry> channel_entries(std::uint16_t channels) {
    std::vector<ChannelEntry> out;
    for (std::uint16_t i = 0; i < channels; ++i)
        out.push_back({i, false, static_cast<std::uint16_t>(i + 1), 0});
    // An odd last channel gets no pair: 5 channels give five mono entries, then 1-2 and 3-4.
    for (std::uint32_t i = 0; i + 1 < channels; i += 2)
        out.push_back({static_cast<std::uint16_t>(i), true, static_cast<std::uint16_t>(i + 1),
                       static_cast<std::uint16_t>(i + 2)});
    return out;
}

}  // namespace kestruneplayer::ui::dj
