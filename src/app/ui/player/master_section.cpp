/*
 * Draws the compressor, limiter, EQ and FX controls and the Master volume knob, and passes changes
 * on to playback. Small pure functions map each stored value to a 0 to 1 knob position, to its
 * text and back again. effects_block edits a Dynamics record given by its caller and returns what
 * the EQ and FX chips asked for; show_effects_block wraps it with the copy, the comparison and the
 * single playback::set_dynamics call. The Master knob follows the same split: master_knob draws
 * and returns a new volume, and show_master_knob applies it.
 */
#include "app/ui/player/master_section.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "app/playback/actions.hpp"
#include "app/ui/chip_button.hpp"
#include "app/ui/learn/learnable.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/settings/settings.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;
using gui::Pos2;
using gui::Rect;
using ks_core::settings::BandKind;
using ks_core::settings::Dynamics;

namespace {

// Also the length of the Master knob's range, since its upper end is 0 dB: the maps below divide
// and multiply by -VOLUME_FLOOR_DB.
constexpr float VOLUME_FLOOR_DB = -60.0f;
constexpr float GAIN_LIT_ABOVE_DB = 0.05f;
constexpr float BAR_FULL_DB = 12.0f;
constexpr float BAR_SHOWN_ABOVE_DB = 0.05f;

// A value rounded to a multiple of `step`, halves away from zero, without
// a negative zero.
float to_step(double value, double step) {
    const double r = std::round(value / step) * step;
    // -0.0 compares equal to 0.0, so this turns a small negative value into plain zero: -0.3 with
    // step 1 rounds to -0.0 and comes back as 0.
    return r == 0.0 ? 0.0f : static_cast<float>(r);
}

// A value as the text shows it, without a negative zero ("-0.0 dB").
double shown(float value, double step) {
    const double r = std::round(static_cast<double>(value) / step) * step;
    return r == 0.0 ? 0.0 : static_cast<double>(value);
}

}  // namespace

gui::Response knob_at(gui::Ui& ui, Pos2 at, Knob k) {
    // Places the knob at an absolute screen position, so the blocks do not depend on ImGui's
    // running layout.
    ImGui::SetCursorScreenPos({at.x, at.y});
    return knob(ui, std::move(k));
}

// --- knob maps -------------------------------------------------------------------

float threshold_position(float threshold_db) {
    // Linear over 48 dB: -18 dB gives 30 / 48 = 0.625, which is THRESHOLD_DEFAULT.
    return (threshold_db + 48.0f) / 48.0f;
}
std::string threshold_text(float threshold_db) {
    return fmt::format("{:.0f} dB", shown(threshold_db, 1.0));
}
float threshold_of(float position) {
    // A position between steps snaps: 0.63 gives -17.76 and is stored as -18. Nothing is clamped,
    // so the position must lie in 0 to 1.
    return to_step(48.0 * position - 48.0, 1.0);
}

// The header's extern declaration gives this const external linkage, so other sources can use it.
const float RATIO_DEFAULT = static_cast<float>(std::log(4.0) / std::log(20.0));
float ratio_position(float ratio) {
    // Logarithmic, so low ratios get more of the turn: 1:1 sits at 0, 4:1 at about 0.46 and 20:1
    // at 1. The ratio must be above zero for the logarithm to be finite.
    return static_cast<float>(std::log(static_cast<double>(ratio)) / std::log(20.0));
}
std::string ratio_text(float ratio) {
    return fmt::format("{:.1f}:1", ratio);
}
float ratio_of(float position) {
    // The inverse power, in tenths: position 0.5 gives the square root of 20, about 4.47, stored
    // as 4.5.
    return to_step(std::pow(20.0, static_cast<double>(position)), 0.1);
}

float makeup_position(float makeup_db) {
    return makeup_db / 24.0f;
}
std::string makeup_text(float makeup_db) {
    return fmt::format("{:+.1f} dB", shown(makeup_db, 0.1));
}
float makeup_of(float position) {
    // Position 0.15 gives 3.6 dB, which snaps to 3.5.
    return to_step(24.0 * position, 0.5);
}

float ceiling_position(float ceiling_db) {
    return (ceiling_db + 12.0f) / 12.0f;
}
std::string ceiling_text(float ceiling_db) {
    return fmt::format("{:.1f} dB", shown(ceiling_db, 0.1));
}
float ceiling_of(float position) {
    // Rounds before shifting down, while the value is still positive, so a tie goes up towards 0
    // dB: 10.75 becomes 11 and gives -1.0 dB. Shifting first would round -1.25 away from zero to
    // -1.5.
    return to_step(12.0 * position, 0.5) - 12.0f;
}

float master_position(float volume_db) {
    // Written as a negated "greater than" so that a value that is not a number also lands at the
    // bottom, as it does in master_text.
    if (!(volume_db > VOLUME_FLOOR_DB)) return 0.0f;
    // Linear in decibels: -30 dB gives 0.5 and -6 dB gives 0.9. A volume above 0 dB is held at 1.
    return std::clamp((volume_db - VOLUME_FLOOR_DB) / -VOLUME_FLOOR_DB, 0.0f, 1.0f);
}
std::string master_text(float volume_db) {
    if (!(volume_db > VOLUME_FLOOR_DB)) return std::string(ks_core::text::translate("mute"));
    return fmt::format("{:+.1f} dB", shown(volume_db, 0.1));
}
float master_volume_of(float position) {
    const float v = std::clamp(position, 0.0f, 1.0f);
    // Position 0.9 gives 54 - 60 = -6 dB. Position 0 gives exactly the floor, which master_text
    // shows as "mute".
    return std::clamp(-VOLUME_FLOOR_DB * v + VOLUME_FLOOR_DB, VOLUME_FLOOR_DB, 0.0f);
}

// --- chips -----------------------------------------------------------------------

bool eq_lit(const ks_core::settings::EqSettings& eq) {
    if (!eq.on) return false;
    return std::any_of(eq.bands.begin(), eq.bands.end(), [](const ks_core::settings::EqBand& b) {
        if (!b.on) return false;
        // Cut and notch bands count whatever their gain field holds; only shelves and bells are
        // judged by it. A kind value outside those listed falls through to the return below and
        // does not light the chip.
        switch (b.kind) {
            case BandKind::LowCut:
            case BandKind::HighCut:
            case BandKind::Notch:
                return true;
            case BandKind::LowShelf:
            case BandKind::Bell:
            case BandKind::HighShelf:
                return std::abs(b.gain_db) > GAIN_LIT_ABOVE_DB;
        }
        return false;
    });
}

bool fx_lit(std::span<const ks_core::settings::FxSlotSettings> chain) {
    return std::any_of(chain.begin(), chain.end(), [](const ks_core::settings::FxSlotSettings& s) {
        // An empty path marks a slot without a plugin. An empty chain leaves the chip unlit.
        return !s.path.empty() && !s.bypass;
    });
}

std::string comp_tooltip(float reduction_db) {
    return ks_core::text::tr(
        "Compressor on / off — reducing {db} dB now. Attack, release and knee are in Settings.",
        {{"db", fmt::format("{:.1f}", reduction_db)}});
}

std::string limit_tooltip(float reduction_db) {
    return ks_core::text::tr(
        "Limiter on / off (off keeps a safety limit at 0 dBFS) — reducing {db} dB now",
        {{"db", fmt::format("{:.1f}", reduction_db)}});
}

std::optional<Rect> reduction_bar(Rect chip, float reduction_db) {
    // The negated test also gives no bar for a reduction that is not a number.
    if (!(reduction_db > BAR_SHOWN_ABOVE_DB)) return std::nullopt;
    const float share = std::min(reduction_db / BAR_FULL_DB, 1.0f);
    // On a 52-point chip 6 dB fills half of the 44 available points, 22; 0.1 dB would fill under
    // half a point and is widened to 2 so that it can be seen.
    const float width = std::max((chip.width() - 8.0f) * share, 2.0f);
    return Rect::from_min_size({chip.min.x + 4.0f, chip.max.y - 5.0f}, {width, 3.0f});
}

gui::Colour reduction_bar_colour(const theme::Palette& pal, bool lit, bool limiter) {
    // On a lit chip both bars look alike; which one it is matters only while the chip is off.
    if (lit) return theme::contrast_text(pal.accent);
    return limiter ? pal.danger : pal.accent;
}

// --- blocks ----------------------------------------------------------------------

EffectsRequests effects_block(gui::Ui& ui, Pos2 c, const EffectsView& view, Dynamics& d,
                              learn::Learning* learn) {
    namespace text = ks_core::text;
    using K = ks_core::settings::MidiTargetKind;
    const auto learnable = [&](const gui::Response& r, K kind) {
        if (learn) learn->control(ui, r, ks_core::settings::MidiTarget::of(kind));
    };
    const theme::Palette pal = theme::active_palette();
    // Turns offsets from the block's corner into a screen rectangle; the arguments are edges, not
    // a size.
    const auto at = [c](float left, float top, float right, float bottom) {
        return Rect{{c.x + left, c.y + top}, {c.x + right, c.y + bottom}};
    };
    EffectsRequests out;
    ImGui::PushID("master-effects");

    // Tests whether the optional holds a value, not the value itself: a closed window still gets
    // its chip, and the flag inside only picks the tooltip.
    if (view.eq_window_open) {
        const std::string_view tip =
            *view.eq_window_open
                ? text::translate("Close the equalizer (a MIDI button switches the EQ on and off)")
                : text::translate(
                      "Open the equalizer (8 bands, before the compressor; a MIDI "
                      "button switches it on and off)");
        const gui::Response eq = chip_button(ui, pal, at(0, 2, 52, 30), text::translate("EQ"),
                                             eq_lit(view.eq), true, tip, -1);
        // A click only asks for the window; the equalizer's own switch is not changed here. The
        // MIDI target learned on this chip is that switch, as the tooltip says.
        if (eq.clicked) out.toggle_eq_window = true;
        learnable(eq, K::EqOn);
    }
    if (view.fx_browser_open) {
        // Unlike the EQ chip's, the lit state comes ready-made in the view.
        const gui::Response fx = chip_button(
            ui, pal, at(0, 36, 52, 64), text::translate("FX"), view.fx_lit, true,
            text::translate("Effects on the master: the app's own distortion, gate, repeat "
                            "and voice, and VST3 / VST2 plugins (a MIDI button switches them "
                            "all off and back on)"),
            -1);
        if (fx.clicked) out.toggle_fx_browser = true;
        learnable(fx, K::FxOn);
    }

    // Their hover texts tell the reduction of the moment: made only when shown.
    const auto dynamics_chip = [&](Rect rect, std::string_view label, bool& on, float reduction,
                                   std::string (*tip)(float), bool limiter, K target) {
        gui::Response r =
            chip_button(ui, pal, rect, text::translate(label), on, true, std::nullopt, -1);
        if (hover_text_wanted(r)) r.on_hover_text(tip(reduction));
        // Flips the caller's field through the reference. The bar below already takes its colour
        // from the new state, though the chip itself was drawn with the old one.
        if (r.clicked) on = !on;
        learnable(r, target);
        // Painted after the chip so that it lies on top. It depends on the reported reduction and
        // not on the switch, so an unlit chip can show one too.
        if (const auto bar = reduction_bar(rect, reduction))
            ui.painter().rect_filled(*bar, 1.0f, reduction_bar_colour(pal, on, limiter));
    };
    dynamics_chip(at(56, 2, 108, 30), "COMP", d.comp_on, view.comp_reduction_db, comp_tooltip,
                  false, K::CompOn);
    dynamics_chip(at(56, 36, 108, 64), "LIMIT", d.limit_on, view.limit_reduction_db, limit_tooltip,
                  true, K::LimitOn);

    // The value texts, kept while their values stay.
    thread_local std::array<KnobText, 4> texts;
    // Draws one knob on a local position and returns it only when the user changed it. The callers
    // then leave an untouched field alone, so a stored threshold of -18.4 dB is not snapped to -18
    // just by being drawn.
    const auto dynamics_knob = [&](float left, std::string_view label, float position,
                                   const std::string& value_text, float default_value,
                                   gui::Colour colour, bool active,
                                   K target) -> std::optional<float> {
        float v = position;
        const gui::Response r = knob_at(ui, {c.x + left, c.y},
                                        Knob{.value_text = value_text,
                                             .value = v,
                                             .label = text::translate(label),
                                             .default_value = default_value,
                                             .colour = colour,
                                             .size = MASTER_KNOB_SIZE,
                                             .lit = active});
        learnable(r, target);
        if (!r.changed) return std::nullopt;
        return v;
    };
    // The four knobs stand 60 points apart. Each shows the field's value from before this frame's
    // turn and writes the stepped new one back into the record.
    if (const auto v = dynamics_knob(112, "Thresh", threshold_position(d.threshold_db),
                                     texts[0].of(d.threshold_db, 0, threshold_text),
                                     THRESHOLD_DEFAULT, pal.playhead, d.comp_on, K::CompThreshold))
        d.threshold_db = threshold_of(*v);
    if (const auto v = dynamics_knob(172, "Ratio", ratio_position(d.ratio),
                                     texts[1].of(d.ratio, 0, ratio_text), RATIO_DEFAULT,
                                     pal.playhead, d.comp_on, K::CompRatio))
        d.ratio = ratio_of(*v);
    if (const auto v = dynamics_knob(232, "Gain", makeup_position(d.makeup_db),
                                     texts[2].of(d.makeup_db, 0, makeup_text), MAKEUP_DEFAULT,
                                     pal.playhead, d.comp_on, K::CompGain))
        d.makeup_db = makeup_of(*v);
    // The ceiling belongs to the limiter, so it is lit by limit_on and wears the danger colour,
    // where the other three follow comp_on.
    if (const auto v = dynamics_knob(292, "Ceiling", ceiling_position(d.ceiling_db),
                                     texts[3].of(d.ceiling_db, 0, ceiling_text), CEILING_DEFAULT,
                                     pal.danger, d.limit_on, K::LimitCeiling))
        d.ceiling_db = ceiling_of(*v);
    ImGui::PopID();
    return out;
}

EffectsRequests show_effects_block(gui::Ui& ui, Pos2 corner, playback::Playlists& playlists,
                                   const EffectsView& view, learn::Learning* learn) {
    // Held by value, so the comparison below is against the record as it was before drawing.
    const Dynamics live = playlists.services().settings.dynamics;
    Dynamics copy = live;
    const EffectsRequests requests = effects_block(ui, corner, view, copy, learn);
    // A field that is not a number never equals itself: such a record is
    // brought into its ranges the first time the block is drawn.
    if (!(copy == live)) playback::set_dynamics(playlists, copy);
    return requests;
}

std::optional<float> master_knob(gui::Ui& ui, Rect area, float volume_db, learn::Learning* learn) {
    float v = master_position(volume_db);
    ImGui::PushID("master-volume");
    // Its value text, kept while the volume stays ("mute" is looked up each time).
    thread_local KnobText text;
    // The test for the cached text mirrors the one in master_text, so the translated "mute" does
    // not enter the cache. The offset of 4 centres the 56-point cell in the 64-point area.
    const gui::Response r =
        knob_at(ui, {area.min.x + 4.0f, area.min.y},
                Knob{.value_text = volume_db > VOLUME_FLOOR_DB ? text.of(volume_db, 0, master_text)
                                                               : master_text(volume_db),
                     .value = v,
                     .label = ks_core::text::translate("Master"),
                     .default_value = 1.0f,
                     .colour = theme::active_palette().accent,
                     .size = MASTER_KNOB_SIZE,
                     .lit = true});
    if (learn) learn->control(ui, r, ks_core::settings::MidiTarget::of(ks_core::settings::MidiTargetKind::Volume));
    ImGui::PopID();
    // Without a change nothing is returned, so a volume beyond the knob's range, say +3 dB shown
    // at position 1, is not pulled back merely by being drawn. The ID is popped before this, which
    // keeps the stack balanced on both ways out.
    if (!r.changed) return std::nullopt;
    return master_volume_of(v);
}

void show_master_knob(gui::Ui& ui, Rect area, playback::Playlists& playlists,
                      playback::MasterControls& master, learn::Learning* learn) {
    // The condition tests whether there is a result, so a new volume of exactly 0 dB is applied as
    // well.
    if (const auto db = master_knob(ui, area, master.volume_db, learn))
        playback::set_master_volume(playlists, master, *db);
}

}  // namespace kestruneplayer::ui
