/*
 * Draws the compressor and limiter settings and carries edits to the engine. Each frame
 * show_dynamics_section copies the stored dynamics, the two groups change that copy through
 * switches, presets and knobs, and a copy that differs from the stored one is saved and sent.
 * Knobs work on positions from 0 to 1: knob_position and knob_value must undo each other for
 * values on the step, since a value that drifted in the round trip would count as an edit in every
 * frame. The graph is computed here by transfer_output, while the meters show reductions handed in
 * from the application.
 */
#include "app/ui/dialogs/dynamics_section.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/app/app.hpp"
#include "app/playback/actions.hpp"
#include "app/ui/dialogs/settings_body.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/knob.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "engine/engine.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::dialogs {

namespace gui = ks_platform::gui;
using ks_core::settings::Dynamics;

// Positional fields: name, threshold, ratio, knee, attack, release, make-up. Every value lies on
// its knob's step, so a preset survives the knobs' rounding in the same frame; a threshold of
// -16.5 would not.
const std::array<CompressorPreset, 4> COMPRESSOR_PRESETS{{
    {"Glue", -16.0f, 2.0f, 6.0f, 30.0f, 300.0f, 2.0f},
    {"Punch", -20.0f, 4.0f, 4.0f, 15.0f, 120.0f, 4.0f},
    {"Loud", -24.0f, 6.0f, 3.0f, 3.0f, 80.0f, 7.0f},
    {"Gentle", -12.0f, 1.5f, 8.0f, 50.0f, 400.0f, 1.0f},
}};

// The knee is the one value the text leaves out. Gentle reads "-12 dB · 1.5:1 · 50 / 400 ms · +1
// dB".
std::string preset_tooltip(const CompressorPreset& p) {
    return fmt::format("{} dB · {}:1 · {} / {} ms · +{} dB", p.threshold_db, p.ratio, p.attack_ms,
                       p.release_ms, p.makeup_db);
}

// The limiter's fields stay as they are; a preset only concerns the compressor.
void apply_preset(Dynamics& d, const CompressorPreset& p) {
    d.threshold_db = p.threshold_db;
    d.ratio = p.ratio;
    d.knee_db = p.knee_db;
    d.attack_ms = p.attack_ms;
    d.release_ms = p.release_ms;
    d.makeup_db = p.makeup_db;
    d.comp_on = true;
}

// Levels and the knee are linear, ratio and times logarithmic, so equal turns multiply the value
// by equal factors. A threshold of -18 gives 30 / 48 = 0.625. The max calls keep the logarithm's
// argument at 1 or more, so a zero or negative time lands on position 0. Values above the range
// give positions above 1, which callers clamp.
float knob_position(DynamicsKnob knob, float v) {
    switch (knob) {
        case DynamicsKnob::Threshold: return (v + 48.0f) / 48.0f;
        case DynamicsKnob::Ratio: return std::log(std::max(v, 1.0f)) / std::log(20.0f);
        case DynamicsKnob::Knee: return v / 12.0f;
        case DynamicsKnob::Attack: return std::log(std::max(v, 0.1f) / 0.1f) / std::log(2000.0f);
        case DynamicsKnob::Release: return std::log(std::max(v, 10.0f) / 10.0f) / std::log(200.0f);
        case DynamicsKnob::Makeup: return v / 24.0f;
        case DynamicsKnob::Ceiling: return (v + 12.0f) / 12.0f;
        case DynamicsKnob::LimitRelease:
            return std::log(std::max(v, 10.0f) / 10.0f) / std::log(100.0f);
    }
    // Reached only by a number outside the enum. With no default case, compilers can warn when a
    // new knob is missing from the switch.
    return 0.0f;
}

// The inverse of knob_position, rounded to the knob's step: 1 for threshold, knee and releases,
// 0.1 for ratio and attack, 0.5 for make-up and ceiling. The ranges at positions 0 and 1 are -48
// to 0 dB, 1 to 20, 0 to 12 dB, 0.1 to 200 ms, 10 to 2000 ms, 0 to 24 dB, -12 to 0 dB and 10 to
// 1000 ms. A changed range has to be changed in both functions.
float knob_value(DynamicsKnob knob, float p) {
    switch (knob) {
        case DynamicsKnob::Threshold: return std::round(48.0f * p - 48.0f);
        case DynamicsKnob::Ratio: return std::round(10.0f * std::pow(20.0f, p)) / 10.0f;
        case DynamicsKnob::Knee: return std::round(12.0f * p);
        case DynamicsKnob::Attack: return std::round(10.0f * 0.1f * std::pow(2000.0f, p)) / 10.0f;
        case DynamicsKnob::Release: return std::round(10.0f * std::pow(200.0f, p));
        case DynamicsKnob::Makeup: return std::round(48.0f * p) / 2.0f;
        case DynamicsKnob::Ceiling: return std::round(2.0f * (12.0f * p - 12.0f)) / 2.0f;
        case DynamicsKnob::LimitRelease: return std::round(10.0f * std::pow(100.0f, p));
    }
    return 0.0f;
}

// Through knob_value these come out as -18 dB, 4:1, 6 dB, 10 ms, 150 ms, 0 dB, -1 dB and 80 ms.
// They are positions, not values, so a change to a knob's scale moves its default unless the
// number here is worked out again.
float knob_default_position(DynamicsKnob knob) {
    switch (knob) {
        case DynamicsKnob::Threshold: return 0.625f;
        case DynamicsKnob::Ratio: return 0.46275643f;
        case DynamicsKnob::Knee: return 0.5f;
        case DynamicsKnob::Attack: return 0.6058715f;
        case DynamicsKnob::Release: return 0.51111513f;
        case DynamicsKnob::Makeup: return 0.0f;
        case DynamicsKnob::Ceiling: return 0.9166667f;
        case DynamicsKnob::LimitRelease: return 0.451545f;
    }
    return 0.0f;
}

std::string knob_value_text(DynamicsKnob knob, float v) {
    // Going through an integer also keeps a small negative such as -0.3 from being shown as "-0".
    const auto whole = [](float x) { return fmt::format("{}", static_cast<long>(std::lround(x))); };
    switch (knob) {
        case DynamicsKnob::Threshold:
        case DynamicsKnob::Knee: return whole(v) + " dB";
        case DynamicsKnob::Ratio: return fmt::format("{:.1f}:1", v);
        case DynamicsKnob::Attack: return fmt::format("{:.1f} ms", v);
        case DynamicsKnob::Release:
        case DynamicsKnob::LimitRelease: return whole(v) + " ms";
        case DynamicsKnob::Makeup: return fmt::format("+{:.1f} dB", v);
        case DynamicsKnob::Ceiling: return fmt::format("{:.1f} dB", v);
    }
    return {};
}

// For a threshold at 0.625 (-18 dB), one step up tries 0.635, which still rounds to -18, then
// 0.645, which gives -17; the result is that value's own position, 31 / 48. Zero steps return the
// clamped position.
float knob_wheel_position(DynamicsKnob knob, float position, std::int32_t steps) {
    // A hundredth of the turn a step, more where the value's own step is larger.
    constexpr float STEP = 0.01f;
    float p = std::clamp(position, 0.0f, 1.0f);
    const float dir = steps > 0 ? 1.0f : -1.0f;
    for (std::int32_t n = steps > 0 ? steps : -steps; n > 0; --n) {
        const float from = knob_value(knob, p);
        float q = p;
        // The end positions stop the search, as no further value can be found there and the loop
        // would otherwise never finish.
        do {
            q = std::clamp(q + dir * STEP, 0.0f, 1.0f);
        } while (knob_value(knob, q) == from && q > 0.0f && q < 1.0f);
        // Stand on the value's own position, so the next step starts from it.
        const float on = std::clamp(knob_position(knob, knob_value(knob, q)), 0.0f, 1.0f);
        p = std::isfinite(on) ? on : q;
    }
    return p;
}

// Below the knee the level passes unchanged, above it the excess over the threshold is divided by
// the ratio, and inside it a parabola joins both. With threshold -18, ratio 4, knee 6 and no
// make-up, an input of -6 has e = 12 and s = -0.75, so the output is -15; at -18 the change is
// -0.75 · 9 / 12, about -0.56 dB. At the knee's upper edge both formulas give s · knee / 2, so the
// curve has no jump.
float transfer_output(const Dynamics& d, float x) {
    constexpr float LO = -48.0f;
    constexpr float HI = 6.0f;
    const float e = x - d.threshold_db;
    const float s = 1.0f / std::max(d.ratio, 1.0f) - 1.0f;
    const float knee = d.knee_db;
    float change = 0.0f;
    // The test for a knee above 0 also guards the division by it.
    if (knee > 0.0f && 2.0f * std::abs(e) <= knee)
        change = s * (e + knee / 2.0f) * (e + knee / 2.0f) / (2.0f * knee);
    else if (e > 0.0f)
        change = s * e;
    return std::clamp(x + change + d.makeup_db, LO, HI);
}

std::string reduction_text(float r) {
    // Written as a negated comparison so that NaN takes this branch too. Smaller reductions would
    // round to a zero with a minus sign.
    if (!(r >= 0.05f)) return "0.0 dB";
    return fmt::format("\u2212{:.1f} dB", r);
}

float reduction_width(float r) {
    // A clamp lets NaN through, so it is caught first. A reduction of 3 dB fills 40 points.
    if (!std::isfinite(r)) return 0.0f;
    return 160.0f * std::clamp(r / 12.0f, 0.0f, 1.0f);
}

namespace {

constexpr float KNOB_SIZE = 34.0f;
constexpr float LO = -48.0f;
constexpr float HI = 6.0f;

// One knob over a value of the working copy: the value goes in as a
// position and comes back from it, on its step, every frame.
void dynamics_knob(gui::Ui& ui, DynamicsKnob which, std::string_view label, float& value,
                   gui::Colour arc, bool lit) {
    float p = std::clamp(knob_position(which, value), 0.0f, 1.0f);
    // The clamp does not remove NaN, so a stored value that is not a number starts again from the
    // default.
    if (!std::isfinite(p)) p = knob_default_position(which);
    const std::string text = knob_value_text(which, knob_value(which, p));
    knob(ui, Knob{.value_text = text,
                  .value = p,
                  .label = label,
                  .min = 0.0f,
                  .max = 1.0f,
                  .default_value = knob_default_position(which),
                  .colour = arc,
                  .size = KNOB_SIZE,
                  .lit = lit,
                  .wheel = [which](float at, std::int32_t steps) {
                      return knob_wheel_position(which, at, steps);
                  }});
    // Written even when the knob was not touched: a stored threshold of -17.4 becomes -17 here,
    // and the section then sees a change and stores it.
    value = knob_value(which, std::clamp(p, 0.0f, 1.0f));
}

void reduction_meter(float reduction, gui::Colour fill) {
    const theme::Palette pal = theme::active_palette();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Reserves the bar's space in the layout, since painting alone does not move the cursor. The
    // 160 has to match reduction_width.
    ImGui::Dummy({160.0f, 10.0f});
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const gui::Painter p(draw, gui::Rect{{at.x, at.y}, {at.x + 160.0f, at.y + 10.0f}});
    p.rect_filled({{at.x, at.y}, {at.x + 160.0f, at.y + 10.0f}}, 3.0f, pal.panel_hi);
    const float w = reduction_width(reduction);
    if (w > 0.5f) p.rect_filled({{at.x, at.y}, {at.x + w, at.y + 10.0f}}, 3.0f, fill);
    ImGui::SameLine();
    gui::FontScope font({gui::PROPORTIONAL, 11.5f});
    coloured_text(reduction_text(reduction), pal.text_dim);
}

void compressor_curve(const Dynamics& d) {
    const theme::Palette pal = theme::active_palette();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    constexpr float SIZE = 200.0f;
    ImGui::Dummy({SIZE, SIZE});
    const gui::Rect area{{at.x, at.y}, {at.x + SIZE, at.y + SIZE}};
    const gui::Painter p(ImGui::GetWindowDrawList(), area);
    // Both axes span -48 to +6 dB over 200 points, so -18 lies 111 points from the left. The
    // vertical one counts from the bottom because screen y grows downwards.
    const auto x_of = [&](float level) { return area.min.x + (level - LO) / (HI - LO) * SIZE; };
    const auto y_of = [&](float level) { return area.max.y - (level - LO) / (HI - LO) * SIZE; };
    p.rect_filled(area, 6.0f, pal.panel);
    const gui::Colour ghost = theme::text_ghost(pal);
    for (float level = -42.0f; level <= 0.0f; level += 6.0f) {
        p.line_segment({x_of(level), area.min.y}, {x_of(level), area.max.y}, {1.0f, ghost});
        p.line_segment({area.min.x, y_of(level)}, {area.max.x, y_of(level)}, {1.0f, ghost});
    }
    // The diagonal where output equals input, for comparison with the curve.
    p.line_segment({x_of(LO), y_of(LO)}, {x_of(HI), y_of(HI)}, {1.0f, theme::muted_text(pal)});
    if (d.knee_db > 0.0f) {
        const auto part = [](std::uint8_t v) {
            return static_cast<std::uint8_t>(std::lround(static_cast<float>(v) * 0.08f));
        };
        const gui::Colour band{part(pal.accent.r), part(pal.accent.g), part(pal.accent.b),
                               part(pal.accent.a)};
        // Cut to the graph, as a knee near either end reaches past it. Threshold -18 with knee 6
        // covers -21 to -15.
        const float l = std::max(x_of(d.threshold_db - d.knee_db / 2.0f), area.min.x);
        const float r = std::min(x_of(d.threshold_db + d.knee_db / 2.0f), area.max.x);
        if (r > l) p.rect_filled({{l, area.min.y}, {r, area.max.y}}, 0.0f, band);
    }
    std::vector<gui::Pos2> curve;
    curve.reserve(121);
    // 121 points, 0.45 dB apart, ends included. The curve is drawn with the compressor off as
    // well, only dimmed.
    for (int i = 0; i <= 120; ++i) {
        const float x = LO + static_cast<float>(i) * (HI - LO) / 120.0f;
        curve.push_back({x_of(x), y_of(transfer_output(d, x))});
    }
    p.polyline(curve, {2.0f, d.comp_on ? pal.accent : pal.text_dim});
    const auto part = [](std::uint8_t v) {
        return static_cast<std::uint8_t>(std::lround(static_cast<float>(v) * 0.7f));
    };
    const gui::Colour head{part(pal.playhead.r), part(pal.playhead.g), part(pal.playhead.b),
                           part(pal.playhead.a)};
    if (d.threshold_db >= LO && d.threshold_db <= HI)
        p.line_segment({x_of(d.threshold_db), area.min.y}, {x_of(d.threshold_db), area.max.y},
                       {1.0f, head});
    const gui::FontId mono{gui::MONOSPACE, 10.0f};
    p.text({area.min.x + 6.0f, area.min.y + 4.0f}, gui::Align2::left_top(), tx("out"), mono,
           pal.text_dim);
    p.text({area.max.x - 6.0f, area.max.y - 4.0f}, gui::Align2::right_bottom(), tx("in"), mono,
           pal.text_dim);
    p.rect_stroke(area, 6.0f, {1.0f, pal.line}, gui::StrokeKind::Inside);
}

void group_heading(std::string_view text) {
    gui::FontScope font({gui::SEMIBOLD, 13.5f});
    const std::string owned(text);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(owned.c_str());
    // Describes the item drawn last, so it has to follow the text directly.
    describe_last(gui::WidgetKind::Label, owned);
}

}  // namespace

void compressor_group(Dynamics& d, float reduction) {
    const theme::Palette pal = theme::active_palette();
    // Screen places: ImGui's SameLine counts from the group the card is
    // drawn in, which would move the presets past the card's edge.
    const float right = ImGui::GetCursorScreenPos().x + card_room();
    group_heading(tx("Compressor"));
    ImGui::SameLine();
    toggle(d.comp_on, "##compressor");
    // The presets from the right edge: "Presets", Glue, Punch, Loud, Gentle.
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    const float pad = ImGui::GetStyle().FramePadding.x * 2.0f;
    float x = right;
    std::array<float, 4> starts{};
    // Works leftwards from Gentle to Glue. With the edge at 500, a text 40 wide, padding 8 and gap
    // 8, Gentle starts at 452 and the next button ends at 444. Afterwards x is one gap left of
    // Glue, where the caption ends.
    for (std::size_t i = COMPRESSOR_PRESETS.size(); i-- > 0;) {
        const std::string name = tx(COMPRESSOR_PRESETS[i].name);
        x -= ImGui::CalcTextSize(name.c_str()).x + pad;
        starts[i] = x;
        x -= gap;
    }
    const std::string caption = tx("Presets");
    float caption_w = 0.0f;
    {
        // Measured in the font it is drawn in below; another size would shift the caption against
        // the buttons.
        gui::FontScope font({gui::PROPORTIONAL, 12.5f});
        caption_w = ImGui::CalcTextSize(caption.c_str()).x;
    }
    const auto same_line_at = [](float screen_x) {
        // SameLine brings back the row's height, then only x is replaced.
        ImGui::SameLine();
        ImGui::SetCursorScreenPos({screen_x, ImGui::GetCursorScreenPos().y});
    };
    same_line_at(x - caption_w);
    {
        gui::FontScope font({gui::PROPORTIONAL, 12.5f});
        ImGui::AlignTextToFramePadding();
        coloured_text(caption, pal.text_dim);
    }
    for (std::size_t i = 0; i < COMPRESSOR_PRESETS.size(); ++i) {
        same_line_at(starts[i]);
        // Keeps the buttons' ids apart even if two translated names are the same.
        ImGui::PushID(static_cast<int>(i));
        // Applied before the graph and knobs are drawn, so both show the preset in this frame.
        if (button(tx(COMPRESSOR_PRESETS[i].name), true, preset_tooltip(COMPRESSOR_PRESETS[i])))
            apply_preset(d, COMPRESSOR_PRESETS[i]);
        ImGui::PopID();
    }
    space(8.0f);
    compressor_curve(d);
    ImGui::SameLine(0.0f, 12.0f);
    // The group keeps the knob rows and the meter stacked beside the graph instead of returning to
    // the left margin.
    ImGui::BeginGroup();
    const auto knob_row = [&](std::initializer_list<std::tuple<DynamicsKnob, const char*, float*>> items) {
        bool first = true;
        for (const auto& [which, label, value] : items) {
            if (!first) ImGui::SameLine(0.0f, 18.0f);
            first = false;
            ImGui::BeginGroup();
            gui::Ui cell;
            dynamics_knob(cell, which, tx(label), *value, pal.playhead, d.comp_on);
            ImGui::EndGroup();
        }
    };
    knob_row({{DynamicsKnob::Threshold, "Threshold", &d.threshold_db},
              {DynamicsKnob::Ratio, "Ratio", &d.ratio},
              {DynamicsKnob::Knee, "Knee", &d.knee_db}});
    knob_row({{DynamicsKnob::Attack, "Attack", &d.attack_ms},
              {DynamicsKnob::Release, "Release", &d.release_ms},
              {DynamicsKnob::Makeup, "Make-up", &d.makeup_db}});
    space(6.0f);
    ImGui::AlignTextToFramePadding();
    coloured_text(tx("Reduction"), pal.text_dim);
    ImGui::SameLine();
    // Switched off, the meter reads zero whatever reduction was handed in.
    reduction_meter(d.comp_on ? reduction : 0.0f, pal.accent);
    ImGui::EndGroup();
}

void limiter_group(Dynamics& d, float reduction) {
    const theme::Palette pal = theme::active_palette();
    group_heading(tx("Limiter"));
    ImGui::SameLine();
    toggle(d.limit_on, "##limiter");
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    hint(tx("Off still stops the output at 0 dBFS."));
    space(6.0f);
    ImGui::BeginGroup();
    gui::Ui a;
    dynamics_knob(a, DynamicsKnob::Ceiling, tx("Ceiling"), d.ceiling_db, pal.danger, d.limit_on);
    ImGui::EndGroup();
    ImGui::SameLine(0.0f, 18.0f);
    ImGui::BeginGroup();
    gui::Ui b;
    dynamics_knob(b, DynamicsKnob::LimitRelease, tx("Release"), d.limit_release_ms, pal.danger,
                  d.limit_on);
    ImGui::EndGroup();
    ImGui::SameLine(0.0f, 12.0f);
    ImGui::BeginGroup();
    space(14.0f);
    ImGui::AlignTextToFramePadding();
    coloured_text(tx("Reduction"), pal.text_dim);
    ImGui::SameLine();
    // Unlike the compressor's, this reading is shown with the switch off too, in keeping with the
    // hint that the output is still stopped at 0 dBFS.
    reduction_meter(reduction, pal.danger);
    ImGui::EndGroup();
}

void show_dynamics_section(App& app) {
    Dynamics work = app.settings.dynamics;
    group_card("", [&] { compressor_group(work, app.meters.gain_reduction_1); });
    space(GROUP_GAP);
    group_card("", [&] { limiter_group(work, app.meters.gain_reduction_2); });
    space(8.0f);
    // Comes after the groups so that it overrides their edits; it resets both switches as well.
    if (button(tx("Reset to defaults"))) work = Dynamics{};
    // Without this return every frame would mark the settings changed and send a command.
    if (work == app.settings.dynamics) return;
    // Stored brought into range (a value that is not a number takes its
    // default) and sent to the engine in this same frame.
    if (app.playlists) {
        playback::set_dynamics(*app.playlists, work);
    } else {
        // Clamped before it is sent, so the engine gets the same values as the settings.
        app.settings.dynamics = work.clamp();
        app.settings_changed = true;
        if (app.engine)
            app.engine->send(ks_engine::engine::EngineCommand::Dynamics(app.settings.dynamics));
    }
}

}  // namespace kestruneplayer::ui::dialogs
