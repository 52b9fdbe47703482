/*
 * Operates and draws the linear controls. For each call, fader works out one FaderGeometry,
 * registers the pointer area, lets operate turn the input into a new value, and then draws from
 * that value, so the cap shows this frame's movement. Input and drawing share the same geometry,
 * and their offsets must agree for the cap to stay under the pointer. What a drag must remember
 * between frames lies in the UI context's memory, under keys made from the widget's id. The
 * channel scale and the meter both place their levels through fader_position, which keeps them
 * aligned with the cap.
 */
#include "app/ui/fader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/ui/double_click.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/wheel_steps.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;
using gui::Colour;
using gui::Pos2;
using gui::Rect;
using K = FaderKind;

namespace {

// Runs from loud to quiet, so that y grows along the list; the label spacing in channel_scale
// relies on that order. The count must match the array of marks filled there.
constexpr std::array<int, 7> SCALE_DB = {6, 0, -6, -12, -24, -36, -48};
constexpr Colour METER_WARN = Colour::hex(0xe8c53a);
constexpr Colour BAR_BACKGROUND = Colour::hex(0x0f0f0f);
constexpr Colour BAR_EDGE = Colour::hex(0x414141);

// When lo exceeds hi, hi wins, a case std::clamp leaves undefined. A NaN passes through unchanged.
float clamp_to(float v, float lo, float hi) {
    return std::min(std::max(v, lo), hi);
}

// How one kind reacts to the pointer and the wheel.
struct Rules {
    // The order of these fields matters: rules_of fills them by position.
    bool vertical = true;
    float shift_factor = 1.0f;  // 1: Shift has no effect
    float span = 1.0f;          // the full travel covers this much of the value
    float direction = -1.0f;    // −1: upward (or leftward) movement raises
    float wheel = 0.0f;         // per step; 0: no wheel
};

// The cases are indices into FaderKind::Data, so reordering that variant changes which rules apply
// here, in fader_geometry and in fader.
Rules rules_of(const FaderKind& k) {
    switch (k.tag()) {
        case 0:
        case 1: return {true, 0.2f, 1.0f, -1.0f, 0.01f};
        case 2: return {true, 1.0f, 1.0f, -1.0f, 0.01f};
        case 3: return {false, 1.0f, 1.0f, 1.0f, 0.0f};
        // The span is 1 although the value runs from -1 to 1, because the tempo travel is measured
        // from the centre to one end. The wheel factor is negative since this fader's value grows
        // downward: a positive step moves the cap up.
        case 4: return {true, 0.1f, 1.0f, 1.0f, -0.0125f};
        // The crossfader's travel covers both halves, from -1 to 1, hence a span of 2.
        case 5: return {false, 0.1f, 2.0f, 1.0f, 0.02f};
        default: return {false, 0.2f, 1.0f, 1.0f, 0.02f};
    }
}

// A percentage slider's value under the pointer's x.
float percent_at(const Rect& rect, float travel, float px) {
    // The inverse of the knob position in draw_percent; both must use the same 6-point inset. With
    // a travel of 100, a pointer 56 points from the left edge gives 0.5.
    return clamp_to((px - (rect.min.x + 6.0f)) / travel, 0.0f, 1.0f);
}

// A drag moves the value by the pointer's way from where it grabbed the
// fader, from the value it had then: the press itself changes nothing, and
// a caller that rounds the value (or takes a frame to follow it) does not
// hold the drag back. Shift, pressed or let go during the drag, grabs anew
// where the pointer is, at the finer or coarser step.
float follow_hand(gui::Ui& ui, const gui::Response& r, const Rules& rules, const FaderGeometry& g,
                  float v, float lo, float hi) {
    gui::Memory& memory = ui.ctx().memory();
    const gui::Id from_key = gui::id_with(r.id, "grab-value");
    const gui::Id at_key = gui::id_with(r.id, "grab-at");
    const gui::Id fine_key = gui::id_with(r.id, "grab-fine");
    const gui::Id last_key = gui::id_with(r.id, "grab-last");
    const Pos2 pointer = *r.interact_pointer_pos;
    const float along = rules.vertical ? pointer.y : pointer.x;
    const float fine = ui.shift() ? 1.0f : 0.0f;
    const auto from = memory.get_float(from_key);
    // A missing grab value also starts a grab. That covers a drag whose first frame operate spent
    // on a double-click or on a response without a pointer position.
    if (r.drag_started || !from) {
        memory.set_float(from_key, v);
        memory.set_float(at_key, along);
        memory.set_float(fine_key, fine);
        memory.set_float(last_key, v);
        return v;
    }
    // Without a new anchor, the changed factor would apply to the whole distance since the press
    // and the cap would jump: a move of 0.5 would shrink to 0.1 at a Shift factor of 0.2.
    if (memory.get_float(fine_key).value_or(0.0f) != fine) {
        const float last = memory.get_float(last_key).value_or(v);
        memory.set_float(from_key, last);
        memory.set_float(at_key, along);
        memory.set_float(fine_key, fine);
        return last;
    }
    const float factor = fine != 0.0f ? rules.shift_factor : 1.0f;
    const float moved = along - memory.get_float(at_key).value_or(along);
    // A channel fader grabbed at 0.5 with a travel of 200 and pulled 40 points up has moved -40,
    // so it goes to 0.5 + 40 / 200 = 0.7, or to 0.54 with Shift held. The division relies on
    // fader_geometry keeping the travel at 1 or more.
    const float next = *from + factor * rules.span * rules.direction * moved / g.travel;
    // Stored clamped, so that a Shift change made beyond the end of the track anchors at a value
    // the fader can hold. The returned value is left unclamped for operate to limit.
    memory.set_float(last_key, clamp_to(next, lo, hi));
    return next;
}

// Applies one frame of input to v. The double-click, drag and click branches exclude one another;
// the wheel and the final clamp come after whichever ran.
void operate(gui::Ui& ui, const gui::Response& r, const Fader& f, const FaderGeometry& g,
             float& v) {
    const Rules rules = rules_of(f.kind);
    const bool percent = f.kind.is<K::Percent>();
    const bool deck = f.kind.is<K::Deck>();
    const float lo = f.kind.is<K::Tempo>() || f.kind.is<K::Crossfader>() ? -1.0f : 0.0f;
    // Tested before dragging and clicking, so the presses that make up a double-click cannot
    // overwrite the reset value.
    if (in_double_click(ui, r)) {
        if (r.double_clicked) v = f.reset;
    } else if (r.dragged) {
        if (percent) {
            if (r.interact_pointer_pos) v = percent_at(f.rect, g.travel, r.interact_pointer_pos->x);
        } else if (r.interact_pointer_pos) {
            v = follow_hand(ui, r, rules, g, v, lo, f.max);
        }
    } else if (r.clicked && r.interact_pointer_pos) {
        // A plain click jumps to the pointer for Percent and Deck only; the other kinds ignore it.
        // The 7 is half the deck cap's 14 points, which puts the cap's centre under the pointer:
        // with a travel of 100, a click 32 points below the top gives 1 - 25 / 100 = 0.75.
        if (percent)
            v = percent_at(f.rect, g.travel, r.interact_pointer_pos->x);
        else if (deck)
            v = 1.0f - (r.interact_pointer_pos->y - f.rect.min.y - 7.0f) / g.travel;
    }
    // Removing this one key is enough to end the grab: follow_hand takes its absence as a new
    // start and then rewrites the other three.
    if (r.drag_stopped) ui.ctx().memory().remove(gui::id_with(r.id, "grab-value"));
    if (!percent) v += rules.wheel * static_cast<float>(wheel_steps(ui, r));
    // Runs without any input too, so a value that arrives out of range is corrected, and fader
    // then reports it as changed.
    v = clamp_to(v, lo, f.max);
}

// Draws both channel kinds; only ChannelMeter gets the bars at the end. The track's top and bottom
// are where the cap's centre lies at 1 and 0, not the edges of the rectangle.
void draw_channel(const gui::Painter& p, const theme::Palette& pal, const Fader& f,
                  const FaderGeometry& g, const gui::Response& r, float v) {
    const Rect& rc = f.rect;
    const float top = g.track_top;
    const float bottom = top + g.travel;
    const Colour muted = theme::muted_text(pal);
    const gui::FontId mono{gui::MONOSPACE, 9.0f};
    p.text({rc.min.x + 16.0f, bottom}, gui::Align2::right_center(), "\u2212\u221e", mono, muted);
    for (const ScaleMark& m : channel_scale(top, g.travel)) {
        p.line_segment({rc.min.x + 23.0f, m.y}, {rc.min.x + 27.0f, m.y}, {1.0f, muted});
        // The tick is already drawn by now: a mark whose label does not fit loses only its text.
        if (!m.labelled) continue;
        const std::string text = m.db > 0 ? fmt::format("+{}", m.db) : fmt::format("{}", m.db);
        p.text({rc.min.x + 16.0f, m.y}, gui::Align2::right_center(), text, mono,
               m.db == 0 ? pal.text : muted);
    }
    const float gx = g.area.center().x;
    p.rect_filled({{gx - 2.0f, top}, {gx + 2.0f, bottom}}, 2.0f, pal.bg);

    const float cap_w = std::min(g.area.width() - 6.0f, 30.0f);
    const Rect cap = Rect::from_center_size({gx, top + (1.0f - v) * g.travel}, {cap_w, g.cap});
    const bool active = r.hovered || r.dragged;
    p.rect(cap, 4.0f, active ? theme::hover_fill(pal) : pal.panel_hi, {1.0f, pal.text_dim});
    const float cy = cap.center().y;
    // Grip lines appear only where they stay 5 points clear of the cap's ends. A 30-point cap
    // reaches 10 and gets all four, a 20-point cap reaches 5 and gets the two at 4 points, and a
    // 12-point cap gets none.
    const float reach = std::max(g.cap / 2.0f - 5.0f, 0.0f);
    for (float off : {-8.0f, -4.0f, 4.0f, 8.0f})
        if (std::abs(off) <= reach)
            p.line_segment({cap.min.x + 5.0f, cy + off}, {cap.max.x - 5.0f, cy + off},
                           {1.0f, pal.line});
    p.line_segment({cap.min.x + 3.0f, cy}, {cap.max.x - 3.0f, cy}, {2.0f, pal.accent});

    if (const auto* meter = f.kind.get<K::ChannelMeter>()) {
        // The bars stand in the strip that fader_geometry leaves out of the pointer area for this
        // kind; moving them means changing that margin as well.
        const float xs[2] = {rc.max.x - 12.0f, rc.max.x - 6.0f};
        const float levels[2] = {meter->left, meter->right};
        for (int i = 0; i < 2; ++i) {
            const float x0 = xs[i];
            const float x1 = x0 + 4.5f;
            p.rect_filled({{x0, top}, {x1, bottom}}, 2.0f, pal.bg);
            const MeterZones z = meter_zones(levels[i], top, g.travel);
            if (z.ok) p.rect_filled({{x0, z.ok->first}, {x1, z.ok->second}}, 0.0f, pal.ok);
            if (z.warn) p.rect_filled({{x0, z.warn->first}, {x1, z.warn->second}}, 0.0f, METER_WARN);
            if (z.danger)
                p.rect_filled({{x0, z.danger->first}, {x1, z.danger->second}}, 0.0f, pal.danger);
        }
    }
}

void draw_deck(const gui::Painter& p, const theme::Palette& pal, const Fader& f,
               const FaderGeometry& g, float v) {
    const Rect& rc = f.rect;
    const float cx = rc.center().x;
    const float top = g.track_top;
    p.line_segment({cx, top}, {cx, top + g.travel}, {3.0f, pal.line});
    const Colour muted = theme::muted_text(pal);
    for (int i = 0; i <= 4; ++i) {
        const float y = top + static_cast<float>(i) * g.travel / 4.0f;
        p.line_segment({rc.min.x, y}, {rc.min.x + 4.0f, y}, {1.0f, muted});
    }
    // This is the cap's top edge, so it counts from the rectangle's top. The centre, 7 points
    // lower, then runs along the track from track_top.
    const float y0 = rc.min.y + (1.0f - v) * g.travel;
    const Rect cap{{rc.min.x + 2.0f, y0}, {rc.max.x - 2.0f, y0 + 14.0f}};
    p.rect(cap, 3.0f, pal.panel_hi, {1.0f, pal.text_dim});
    const float cy = cap.center().y;
    p.line_segment({cap.min.x, cy}, {cap.max.x, cy}, {2.0f, pal.accent});
}

void draw_percent(const gui::Painter& p, const theme::Palette& pal, const Fader& f,
                  const FaderGeometry& g, Colour colour, float v) {
    const Rect& rc = f.rect;
    const float cy = rc.center().y;
    const float left = rc.min.x + 6.0f;
    p.rect_filled({{left, cy - 3.0f}, {rc.max.x - 6.0f, cy + 3.0f}}, 3.0f, pal.panel_hi);
    const float xv = left + g.travel * v;
    // At half a point or less the fill is left out; the knob would cover it anyway.
    if (xv - left > 0.5f)
        p.rect_filled({{left, cy - 3.0f}, {xv, cy + 3.0f}}, 3.0f, theme::fade(colour, 0.85f));
    p.circle_filled({xv, cy}, 6.0f, pal.text);
    p.circle_stroke({xv, cy}, 6.0f, {1.0f, pal.line});
}

// Everything the drawing below depends on is gathered first, so that it can serve as the key of a
// kept group. A new input to the drawing has to join Look or the texts, or a change in it would
// not show in the key.
void draw_tempo(const gui::Painter& p, const theme::Palette& pal, const Fader& f,
                const FaderGeometry& g, const gui::Response& r, Colour colour, float v) {
    const Rect& rc = f.rect;
    const Pos2 c = rc.center();
    const Colour muted = theme::muted_text(pal);
    const gui::FontId font{gui::SEMIBOLD, 11.0f};
    const Colour cap_fill = r.hovered || r.dragged ? theme::hover_fill(pal) : pal.panel_hi;
    const Colour cap_edge = r.dragged ? colour : pal.text_dim;
    const gui::Painter::GroupText texts[] = {{font, "\u2212"}, {font, "+"}};
    // Kept with what it is drawn from: the fader mostly looks as it did.
    struct Look {
        float x0, y0, x1, y1, travel, v;
        Colour colour, panel, line, text_dim, muted, cap_fill, cap_edge;
    };
    // Look is compared as raw bytes, so it must have no padding, whose contents are unspecified.
    // Six floats and seven 4-byte colours make 24 + 28 = 52.
    static_assert(sizeof(Look) == 52);
    // The initialisers follow the order of the members. Seven of them share the type Colour, so a
    // swapped pair would still compile.
    const Look look{rc.min.x, rc.min.y, rc.max.x, rc.max.y, g.travel, v,
                    colour,   pal.panel, pal.line, pal.text_dim, muted, cap_fill, cap_edge};
    p.kept_group({reinterpret_cast<const char*>(&look), sizeof look}, texts, [&] {
        p.rect({{c.x - 2.0f, rc.min.y + 4.0f}, {c.x + 2.0f, rc.max.y - 4.0f}}, 2.0f, pal.panel,
               {1.0f, pal.line});
        p.line_segment({rc.min.x + 6.0f, c.y}, {rc.max.x - 6.0f, c.y}, {1.0f, pal.text_dim});
        for (float y : {rc.min.y + 4.0f, rc.max.y - 4.0f})
            p.line_segment({rc.min.x + 14.0f, y}, {rc.max.x - 14.0f, y}, {1.0f, pal.line});
        p.text({rc.min.x + 2.0f, rc.min.y + 2.0f}, gui::Align2::left_top(), texts[0].text, font, muted);
        p.text({rc.min.x + 2.0f, rc.max.y - 2.0f}, gui::Align2::left_bottom(), texts[1].text, font, muted);
        const float yv = c.y + g.travel * v;
        // The fill grows from the centre in either direction; min and max keep the rectangle's
        // corners in order when the value is negative.
        if (std::abs(yv - c.y) > 0.5f)
            p.rect_filled({{c.x - 2.0f, std::min(c.y, yv)}, {c.x + 2.0f, std::max(c.y, yv)}}, 2.0f,
                          colour);
        const Rect cap = Rect::from_center_size({c.x, yv}, {rc.width() - 10.0f, 10.0f});
        p.rect(cap, 3.0f, cap_fill, {1.0f, cap_edge});
        p.line_segment({cap.min.x + 3.0f, yv}, {cap.max.x - 3.0f, yv}, {1.5f, colour});
    });
}

void draw_crossfader(const gui::Painter& p, const theme::Palette& pal, const Fader& f,
                     const FaderGeometry& g, float v) {
    const Rect& rc = f.rect;
    const Pos2 c = rc.center();
    p.line_segment({rc.min.x + 6.0f, c.y}, {rc.max.x - 6.0f, c.y}, {3.0f, pal.line});
    p.line_segment({c.x, rc.min.y + 3.0f}, {c.x, rc.max.y - 3.0f}, {1.0f, theme::muted_text(pal)});
    // Maps -1 … 1 onto the travel for the cap's left edge. In a rectangle 112 points wide the
    // travel is 100, so a value of 0 puts the edge at 50 and the centre of the 12-point cap at 56,
    // the middle.
    const float x0 = rc.min.x + g.travel * (v + 1.0f) / 2.0f;
    const Rect cap{{x0, rc.min.y}, {x0 + 12.0f, rc.max.y - 2.0f}};
    p.rect(cap, 3.0f, pal.panel_hi, {1.0f, pal.text_dim});
    const float cx = cap.center().x;
    p.line_segment({cx, cap.min.y}, {cx, cap.max.y}, {2.0f, pal.accent});
}

void draw_bar(const gui::Painter& p, const Fader& f, const gui::Response& r, Colour colour,
              float v) {
    const Rect& rc = f.rect;
    p.rect(rc, 2.0f, BAR_BACKGROUND, {1.0f, BAR_EDGE});
    // The fill lies inside the 1-point edge; the lower limit stops a rectangle narrower than 2
    // points from giving a negative width.
    const float w = std::max((rc.width() - 2.0f) * v, 0.0f);
    p.rect_filled(Rect::from_min_size({rc.min.x + 1.0f, rc.min.y + 1.0f}, {w, rc.height() - 2.0f}),
                  2.0f, theme::fade(colour, r.hovered || r.dragged ? 0.9f : 0.65f));
}

}  // namespace

float fader_position(float db) {
    // Written as a negated comparison so that NaN ends at 0 together with everything from -90 dB
    // down.
    if (!(db > -90.0f)) return 0.0f;
    // Dividing by 60 rather than 20 makes the position follow the cube root of the amplitude,
    // which spreads out the quiet range: -12 dB lies at about 0.505. At +6 dB the formula gives
    // about 1.007, which the clamp brings to 1.
    return clamp_to(0.8f * std::pow(10.0f, db / 60.0f), 0.0f, 1.0f);
}

// Sizes the cap and the travel for each kind. Every travel is held to at least 1 point, because
// the pointer calculations divide by it.
FaderGeometry fader_geometry(const FaderKind& kind, Rect rect) {
    const float w = rect.width();
    const float h = rect.height();
    FaderGeometry g;
    g.area = rect;
    switch (kind.tag()) {
        case 0:
        case 1: {
            // A third of the height, kept between 12 and 30 points: a 60-point fader gets a
            // 20-point cap.
            g.cap = std::min(30.0f, std::max(12.0f, h / 3.0f));
            g.travel = std::max(h - g.cap, 1.0f);
            const float meter = kind.is<K::ChannelMeter>() ? 12.0f : 0.0f;
            // The scale on the left and the meter on the right are cut out of the area, so
            // pressing on them does not move the fader.
            g.area = {{rect.min.x + 20.0f, rect.min.y}, {rect.max.x - 2.0f - meter, rect.max.y}};
            g.track_top = rect.min.y + g.cap / 2.0f;
            break;
        }
        case 2:
            g.cap = 14.0f;
            g.travel = std::max(h - 14.0f, 1.0f);
            g.track_top = rect.min.y + 7.0f;
            break;
        case 3:
            g.cap = 12.0f;
            // Narrower than its cap, a slider still divides by a whole point.
            g.travel = std::max(w - 12.0f, 1.0f);
            break;
        case 4:
            g.cap = 10.0f;
            // Half the height, since the value runs both ways from the centre. The 6 points taken
            // off are half the cap and 1 point of margin.
            g.travel = std::max(h / 2.0f - 6.0f, 1.0f);
            g.track_top = rect.center().y;
            break;
        case 5:
            g.cap = 12.0f;
            g.travel = std::max(w - 12.0f, 1.0f);
            break;
        default:
            g.cap = 0.0f;
            g.travel = std::max(w, 1.0f);
            break;
    }
    return g;
}

std::array<ScaleMark, 7> channel_scale(float top, float travel) {
    std::array<ScaleMark, 7> marks;
    const float bottom = top + travel;
    std::optional<float> last;
    for (std::size_t i = 0; i < SCALE_DB.size(); ++i) {
        ScaleMark& m = marks[i];
        m.db = SCALE_DB[i];
        m.y = top + (1.0f - fader_position(static_cast<float>(m.db))) * travel;
        // A label needs 13 points from the last one shown, not from the last mark, and 12 points
        // clear of the minus-infinity label at the bottom. With top 0 and a travel of 100, -24 at
        // 68.2 is labelled, -36 at 79.9 is too close, and -48 at 87.3 fits again.
        m.labelled = (!last || m.y >= *last + 13.0f) && m.y <= bottom - 12.0f;
        if (m.labelled) last = m.y;
    }
    return marks;
}

// Splits the lit part of a bar at -12 and -3 dB. With top 0 and a travel of 100, a level of 0.5 is
// about -6 dB and reaches up to 36.5: ok covers 49.5 to 100, warn 36.5 to 49.5, and danger stays
// empty.
MeterZones meter_zones(float level, float top, float travel) {
    MeterZones z;
    const float bottom = top + travel;
    // The lower limit keeps the logarithm finite for silence: it reads -120 dB, which
    // fader_position places at 0.
    const float db = 20.0f * std::log10(std::max(level, 0.000001f));
    const float yl = top + (1.0f - fader_position(db)) * travel;
    // Bars of half a point or less yield no zones. A NaN level ends here too, as fader_position
    // sends it to the bottom.
    if (!(yl < bottom - 0.5f)) return z;
    const float y12 = top + (1.0f - fader_position(-12.0f)) * travel;
    const float y3 = top + (1.0f - fader_position(-3.0f)) * travel;
    auto zone = [](float from, float to) -> std::optional<std::pair<float, float>> {
        if (!(from < to)) return std::nullopt;
        return std::pair{from, to};
    };
    z.ok = zone(std::max(y12, yl), bottom);
    z.warn = zone(std::max(y3, yl), std::min(y12, bottom));
    z.danger = zone(std::max(top, yl), std::min(y3, bottom));
    return z;
}

// Although f is taken by value, its value member is a reference, so the assignment below reaches
// the caller's variable.
gui::Response fader(gui::Ui& ui, Fader f) {
    const FaderGeometry g = fader_geometry(f.kind, f.rect);
    const gui::Sense sense = gui::Sense::click_and_drag();
    gui::Response r = f.id ? ui.interact(g.area, *f.id, sense) : ui.allocate_rect(g.area, sense);

    const float old = f.value;
    float v = old;
    operate(ui, r, f, g, v);
    // The caller's value is written and the response marked only on a real difference, so holding
    // the pointer still or pushing against an end reports no change.
    if (v != old) {
        f.value = v;
        r.mark_changed();
    }
    ui.ctx().describe({r.id, gui::WidgetKind::Slider, std::string(f.name), true, std::nullopt,
                       static_cast<double>(old), r.rect});

    const theme::Palette pal = theme::active_palette();
    const gui::Painter p = ui.painter();
    switch (f.kind.tag()) {
        case 0:
        case 1:
            draw_channel(p, pal, f, g, r, v);
            r.on_hover_text(f.name);
            break;
        case 2:
            draw_deck(p, pal, f, g, v);
            if (!f.name.empty()) r.on_hover_text(f.name);
            break;
        case 3:
            // The pointer from get is not null here, because the tag has already selected the
            // matching alternative; the same holds for Tempo and Bar below.
            draw_percent(p, pal, f, g, f.kind.get<K::Percent>()->colour, v);
            r.on_hover_text(ks_core::text::tr("{name}: {percent}% — drag, double-click for full",
                                              {{"name", f.name},
                                               {"percent", fmt::format("{:.0f}", v * 100.0f)}}));
            break;
        case 4:
            draw_tempo(p, pal, f, g, r, f.kind.get<K::Tempo>()->colour, v);
            if (!f.name.empty()) r.on_hover_text(f.name);
            break;
        case 5:
            draw_crossfader(p, pal, f, g, v);
            if (!f.name.empty()) r.on_hover_text(f.name);
            break;
        default:
            draw_bar(p, f, r, f.kind.get<K::Bar>()->colour, v);
            if (!f.name.empty()) r.on_hover_text(f.name);
            break;
    }
    return r;
}

}  // namespace kestruneplayer::ui
