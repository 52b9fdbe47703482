// One channel strip of the DJ mixer: the deck's number, then the sections
// the settings show and the strip's height holds (gain and limiter, EQ with
// kills, filter, the effect rows), and the volume section at the bottom
// (fader with its meter, CUE, the crossfader side).

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cmath>
#include <string>

#include "app/app/app.hpp"
#include "app/ui/dj/dj_learn.hpp"
#include "app/ui/dj/dj_view.hpp"
#include "app/ui/dj/view_rules.hpp"
#include "app/ui/fader.hpp"
#include "app/ui/knob.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/theme/pill.hpp"
#include "app/ui/views.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"
#include "dj/dj_engine.hpp"

namespace kestruneplayer::ui::dj {

namespace gui = ks_platform::gui;
using ks_core::settings::ChannelCtlKind;
using ks_core::settings::MidiTarget;
using ks_core::text::fill;
using ks_core::text::translate;

namespace {

// The popup fits itself to its content on each frame, and ImGui keeps no position or size for it
// in its settings file.
constexpr ImGuiWindowFlags MENU_FLAGS =
    ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings;

// Filters what knobs, the fader and menus hand back: NaN and infinities are dropped, so the shared
// field keeps its last finite value, and an unchanged value causes no write. It does not clamp, so
// the range is up to the control.
void store(std::atomic<float>& field, float value) {
    if (std::isfinite(value) && value != field.load()) field.store(value);
}

// A knob of the strip, 22 across, centred at the row's right end.
gui::Response strip_knob(gui::Ui& ui, float& value, const std::string& hover, gui::Pos2 centre, float reset,
                         gui::Colour colour) {
    // Values here are knob positions from 0 to 1, not decibels or hertz. The caller's value is
    // changed in place through the reference; writing it to the shared controls is left to the
    // caller.
    return knob(ui, {.value = value,
                     .label = hover,
                     .centre = centre,
                     .min = 0.0f,
                     .max = 1.0f,
                     .default_value = reset,
                     .colour = colour,
                     .size = 22.0f,
                     .style = KnobStyle::Compact});
}

// A right-click menu whose body ends with the learn items: the choice is
// carried out and the marker painted over the control.
template <typename Body>
void own_menu(App& app, gui::Ui& ui, const gui::Response& r, const MidiTarget& target, Body body) {
    // Derived from the control's own ID, so each control opens its own menu although they all
    // share this code.
    const gui::Id id = gui::id_with(r.id, "menu");
    // Opening comes before BeginPopupEx, so the menu can appear in the same frame as the
    // right-click.
    if (r.secondary_clicked) ImGui::OpenPopupEx(id);
    learn::LearnChoice choice = learn::LearnChoice::None;
    if (ImGui::BeginPopupEx(id, MENU_FLAGS)) {
        // The body runs only while the popup is open. It gets the mapped state for its learn items
        // and reports a pick through choice.
        body(is_mapped(app, target), choice);
        // Only a learn pick closes the menu here; adjusting a value in the body leaves choice at
        // None and the menu open.
        if (choice != learn::LearnChoice::None) ImGui::CloseCurrentPopup();
        // ImGui wants EndPopup only after a begin that returned true, so it belongs inside this
        // block.
        ImGui::EndPopup();
    }
    // Outside the popup on purpose: it runs with the menu closed too, with choice None, because
    // the marker over the control has to be painted on those frames as well.
    apply_learn(app, ui, r.rect, target, choice);
}

}  // namespace

void show_mixer_channel(App& app, gui::Ui& ui, std::size_t channel, gui::Rect rect) {
    // Checked ahead of the ID pushes, so leaving here needs no pops, and channel is a valid index
    // for everything below.
    if (!app.dj.engine || channel >= ks_dj::DECKS) return;
    ImGui::PushID(static_cast<int>(channel));
    ImGui::PushID("dj-channel");
    ks_dj::DjShared& sh = *app.dj.engine->shared();
    ks_dj::ChannelControls& ch = sh.channels[channel];
    const auto& show = app.settings.dj.show;
    const theme::Palette pal = theme::active_palette();
    const gui::Painter p = ui.painter();
    const float x0 = rect.min.x, y0 = rect.min.y, x1 = rect.max.x, y1 = rect.max.y;
    const float cx = (x0 + x1) / 2.0f;

    // The master is kept as a float and floored to a channel index: 1.0 lights the strip labelled
    // 2, since labels count from one. A negative value matches no channel.
    const bool master = static_cast<int>(std::floor(sh.clock_master.load())) == static_cast<int>(channel);
    p.text({cx, y0 + 7.0f}, gui::Align2::center_center(), std::to_string(channel + 1), {gui::SEMIBOLD, 12.0f},
           master ? pal.accent : pal.text);

    const ChannelSections sections = channel_sections(rect.height(), show);
    // The running top of the next section. Each section that is shown adds its own height and a
    // hidden one adds nothing, so the sections below it move up. The volume section then takes
    // what is left down to y1.
    float y = y0 + 16.0f;
    // Captures y by reference, so the line lands at the cursor's place at the time of the call.
    // Each section calls it before moving y on.
    const auto rule = [&] { p.line_segment({x0 - 2.0f, y + 2.0f}, {x1 + 2.0f, y + 2.0f}, {1.0f, pal.line}); };

    if (sections.gain) {
        rule();
        const float r = y + 5.0f;
        // A local copy for the toggle to flip; it goes back to the shared field on a click only.
        float limit = ch.limit.load();
        const gui::Response chip =
            toggle_float(ui, {{x0, r + 4.0f}, {x0 + 38.0f, r + 22.0f}}, limit, translate("GAIN"),
                         translate("Lit: the limiter is on (click to switch it; right-click: its ceiling)"));
        if (chip.clicked) ch.limit.store(limit);
        // The ceiling shares the limiter chip's right-click menu with the learn items, so the chip
        // uses own_menu where plain controls use learnable.
        own_menu(app, ui, chip, channel_target(channel, ChannelCtlKind::Limit),
                 [&](bool mapped, learn::LearnChoice& choice) {
                     float ceiling = ch.limit_ceiling.load();
                     limiter_ceiling_menu(ui, ceiling, mapped, choice);
                     store(ch.limit_ceiling, ceiling);
                 });
        float gain = ch.gain.load();
        // Built before the knob runs, so during a drag the text shows the value from the start of
        // this frame.
        const std::string hover = fill(translate("Gain {db} dB"), {{"db", level_text(gain_knob_db(gain))}});
        const gui::Response knob = strip_knob(ui, gain, hover, {x1 - 14.0f, r + 13.0f}, 0.5f, pal.playhead);
        if (knob.changed) store(ch.gain, gain);
        learnable(app, ui, knob, channel_target(channel, ChannelCtlKind::Gain));
        // 5 above the row plus the row's 28.
        y += 33.0f;
    }

    if (sections.eq) {
        rule();
        // i18n: "HI" "MID" "LOW"
        static constexpr std::array<std::pair<const char*, std::uint8_t>, 3> BANDS{
            {{"HI", 2}, {"MID", 1}, {"LOW", 0}}};
        // Rows run from HI down to LOW, while the kill and eq arrays start with LOW at 0. The band
        // number from the pair, not the row number i, must therefore index the shared fields and
        // the learn targets.
        for (std::size_t i = 0; i < BANDS.size(); ++i) {
            const auto [name, band] = BANDS[i];
            // Rows are 28 apart: with y at 100 the three start at 105, 133 and 161.
            const float r = y + 5.0f + 28.0f * static_cast<float>(i);
            const std::string label(translate(name));
            // Keeps the IDs of the three rows' pills and knobs apart, since one piece of code
            // makes them all.
            ImGui::PushID(band);
            const float kill = ch.kill[band].load();
            const gui::Response pill = theme::theme_pill(
                ui, {{x0, r + 4.0f}, {x0 + 34.0f, r + 22.0f}}, label, ks_dj::switch_on(kill), pal.danger,
                fill(translate("{band}: kill (cut the band completely)"), {{"band", label}}));
            // Writes the opposite of the state that was loaded and drawn, as exactly 0 or 1, so a
            // click flips what the user saw.
            if (pill.clicked) ch.kill[band].store(ks_dj::switch_on(kill) ? 0.0f : 1.0f);
            learnable(app, ui, pill, channel_target(channel, ChannelCtlKind::Kill, band));
            float eq = ch.eq[band].load();
            const gui::Response knob = strip_knob(
                ui, eq, fill(translate("{band} EQ (double-click: flat)"), {{"band", label}}),
                {x1 - 14.0f, r + 13.0f}, 0.5f, eq_knob_colour(band));
            if (knob.changed) store(ch.eq[band], eq);
            learnable(app, ui, knob, channel_target(channel, ChannelCtlKind::Eq, band));
            ImGui::PopID();
        }
        // 5 above the first row plus three rows of 28; a fourth band would need 28 more.
        y += 89.0f;
    }

    if (sections.filter) {
        rule();
        const float r = y + 5.0f;
        p.text({x0, r + 13.0f}, gui::Align2::left_center(), translate("FILTER"), {gui::SEMIBOLD, 9.5f},
               pal.text_dim);
        // The middle, 0.5, is the knob's reset point: turning left of it is low-pass, right of it
        // high-pass.
        float filter = ch.filter.load();
        const gui::Response knob =
            strip_knob(ui, filter, std::string(translate("Filter: left low-pass, right high-pass (right-click: resonance)")),
                       {x1 - 14.0f, r + 13.0f}, 0.5f, pal.accent);
        if (knob.changed) store(ch.filter, filter);
        // Resonance has no knob of its own in the strip; it is reached through the filter knob's
        // right-click menu.
        own_menu(app, ui, knob, channel_target(channel, ChannelCtlKind::Filter),
                 [&](bool mapped, learn::LearnChoice& choice) {
                     float resonance = ch.resonance.load();
                     filter_resonance_menu(ui, resonance, mapped, choice);
                     store(ch.resonance, resonance);
                 });
        y += 33.0f;
    }

    if (sections.fx) {
        rule();
        show_channel_effects(app, ui, channel, x0, x1, y + 5.0f);
        y += 97.0f;
    }

    if (sections.volume) {
        rule();
        // Height kept at the bottom. With the crossfader, 40 holds CUE at 18, a gap of 4 and the
        // side chips at 18; without it, CUE alone takes 18.
        const float b = show.crossfader ? 40.0f : 18.0f;
        const float pfl = ch.pfl.load();
        const gui::Response cue = theme::theme_pill(
            ui, {{x0, y1 - b}, {x1, y1 - b + 18.0f}}, translate("CUE"), ks_dj::switch_on(pfl), pal.accent,
            translate(app.settings.audio.monitor_pair
                          ? "Headphones: hear this channel on the monitor output, before its fader"
                          : "Headphones: choose a monitor output first (Settings → Audio → Outputs)"));
        // Works without a monitor output too: the setting changes only the hover text, not whether
        // the click is taken.
        if (cue.clicked) ch.pfl.store(ks_dj::switch_on(pfl) ? 0.0f : 1.0f);
        learnable(app, ui, cue, channel_target(channel, ChannelCtlKind::Pfl));

        const float ft = y + 5.0f;
        const float fb = y1 - b - 4.0f;
        // The fader and its meter are left out when 30 or less remains between the sections above
        // and CUE. With y1 at 300 and no crossfader, fb is 278, so they appear while y is below
        // 243.
        if (fb - ft > 30.0f) {
            float volume = ch.volume.load();
            const std::string name = fill(translate("Deck {n} volume"), {{"n", channel + 1}});
            const gui::Response f = fader(ui, {.rect = {{cx - 16.0f, ft}, {cx + 10.0f, fb}},
                                               .name = name,
                                               .id = gui::id_with(ui.id(), "volume"),
                                               .value = volume,
                                               .max = 1.0f,
                                               .reset = 0.8f,
                                               .kind = FaderKind::Deck{}});
            if (f.changed) store(ch.volume, volume);
            learnable(app, ui, f, channel_target(channel, ChannelCtlKind::Volume));
            // The meter's well stands 6 to the right of the fader and is 4 shorter at each end.
            const gui::Rect well{{cx + 16.0f, ft + 4.0f}, {cx + 22.0f, fb - 4.0f}};
            p.rect_filled(well, 2.0f, pal.bg);
            const MeterFill m = meter_fill(views(app).dj_view.peaks[channel]);
            if (m.fraction > 0.0f) {
                const gui::Colour c = m.tone == 2 ? pal.danger : m.tone == 1 ? pal.accent : pal.ok;
                // Grows upward from the well's bottom: a fraction of 0.25 in a well 100 tall fills
                // the lowest 25. A fraction of zero skips the drawing.
                p.rect_filled({{well.min.x, well.max.y - m.fraction * well.height()}, well.max}, 2.0f, c);
            }
        }

        if (show.crossfader) {
            // The raw value is kept beside the shown side because clicked_side works out the new
            // value from what is stored, not from what is lit.
            const float stored = ch.side.load();
            const int side = shown_side(stored);
            // Two chips with a gap of 4: a strip 64 wide gives 30 each, and B starts 34 from the
            // left.
            const float w = (x1 - x0 - 4.0f) / 2.0f;
            const std::string tip(translate("Crossfader side (neither: the crossfader leaves this deck alone)"));
            // The number s is the side in every use here: 1 is A and 2 is B for the lit state, the
            // click, the ID and the learn target.
            for (int s = 1; s <= 2; ++s) {
                const float left = s == 1 ? x0 : x0 + w + 4.0f;
                ImGui::PushID(s);
                const gui::Response chip = theme::theme_pill(ui, {{left, y1 - 18.0f}, {left + w, y1}},
                                                             s == 1 ? "A" : "B", side == s, pal.accent, tip);
                if (chip.clicked) ch.side.store(clicked_side(stored, s));
                learnable(app, ui, chip, channel_target(channel, ChannelCtlKind::Side, static_cast<std::uint8_t>(s)));
                ImGui::PopID();
            }
        }
    }
    ImGui::PopID();
    ImGui::PopID();
}

}  // namespace kestruneplayer::ui::dj
