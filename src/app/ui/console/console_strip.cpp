// One strip of the live input console: its card and header, GAIN and LC,
// the source section (compact: IN… or TAKE BACK beside FX; tall: the AUDIO
// IN or GUEST box over the plugin rows), the EQ and PAN knobs, the fader
// with its meter and readout, M and C, and where the strip goes.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/app/app.hpp"
#include "app/i18n/i18n.hpp"
#include "app/ui/chain/adding.hpp"
#include "app/ui/console/console.hpp"
#include "app/ui/dj/dj_learn.hpp"
#include "app/ui/fader.hpp"
#include "app/ui/knob.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/theme/pill.hpp"
#include "core/text.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::console {

namespace gui = ks_platform::gui;
using ks_core::settings::MidiTarget;
using ks_core::settings::StripCtl;
using ks_core::settings::StripCtlKind;
using ks_core::text::tr;
using ks_core::text::translate;

namespace {

// BeginPopup adds these flags itself, but BeginPopupEx, which takes a ready-made id, does not, so
// they are passed by hand.
constexpr ImGuiWindowFlags POPUP_FLAGS = ImGuiWindowFlags_AlwaysAutoResize |
                                         ImGuiWindowFlags_NoTitleBar |
                                         ImGuiWindowFlags_NoSavedSettings;

// Own inputs have a fixed colour by index; guests all share the palette's danger colour. The table
// is indexed only below SLOT_STRIPS, which keeps the lookup within its four entries.
gui::Colour strip_colour(std::size_t strip, const theme::Palette& pal) {
    static constexpr std::uint32_t OWN[4] = {0xF09A3E, 0x4FB0E0, 0x9B7BE6, 0x5CC48A};
    return strip < SLOT_STRIPS ? gui::Colour::hex(OWN[strip]) : pal.danger;
}

// Gathers the controls drawn for one strip, each with the MIDI target it stands for.
// show_console_strips hands the list to dj::learnable once the whole strip is drawn. `band`
// matters for the EQ knobs; the other controls leave it at 0.
struct Learn {
    std::vector<std::pair<gui::Response, MidiTarget>> pending;
    std::uint8_t strip = 0;
    void add(const gui::Response& r, StripCtlKind kind, std::uint8_t band = 0) {
        pending.emplace_back(r, MidiTarget::strip(strip, StripCtl{kind, band}));
    }
};

// The FX button of the compact source row.
void fx_button(App& app, gui::Ui& ui, std::size_t strip, gui::Rect r) {
    const theme::Palette pal = theme::active_palette();
    const fx::Chain& chain =
        fx::chain_of(app.fx.chains, fx::ChainId::input(static_cast<std::uint8_t>(strip)));
    const std::vector<std::size_t> used = chain.occupied_slots();
    // Lit means at least one plugin is not bypassed, while the number counts bypassed ones too:
    // three plugins, all bypassed, read "FX 3" unlit.
    const bool lit = std::any_of(used.begin(), used.end(),
                                 [&](std::size_t k) { return !chain.slots[k].bypass; });
    const std::string label =
        used.empty() ? std::string("FX") : "FX " + std::to_string(used.size());
    if (console_pill(ui, r, label, lit, pal.accent,
                     translate("This strip's plugins in their window: add, order, remove"))
            .clicked)
        chain::open_plugin_browser_for_strip(app, strip, used.empty());
}

// The compact IN… button and its popup. True when the popup's chooser
// changed the strip.
bool in_button(App& app, gui::Ui& ui, std::size_t strip, gui::Rect r) {
    const theme::Palette pal = theme::active_palette();
    // Read once for the hover text, the dot and the popup's last line, so the three agree within a
    // frame. A device chosen in the popup shows its new status from a later frame on.
    const StatusLine status = capture_status(app, strip);
    const gui::Response b = console_pill(ui, r, "IN\u2026", false, pal.accent, status.text);
    ui.painter().circle_filled({r.max.x - 5.0f, r.min.y + 5.0f}, 2.5f, status.colour);
    // Derived from the button's id, which gives each strip a popup of its own. Opening and
    // beginning must use this same id.
    const gui::Id popup = gui::id_with(b.id, "audio-in");
    if (b.clicked) {
        // Applies to the next window begun, which is the popup below. It hangs 2 points under the
        // button's left edge.
        ImGui::SetNextWindowPos({r.min.x, r.max.y + 2.0f});
        ImGui::OpenPopupEx(popup);
    }
    bool changed = false;
    // Sets a least width and leaves the height to the automatic sizing. It may run while the popup
    // is closed, because BeginPopupEx then discards the pending window settings and they do not
    // reach another window.
    ImGui::SetNextWindowSizeConstraints({230.0f, 0.0f}, {FLT_MAX, FLT_MAX});
    if (ImGui::BeginPopupEx(popup, POPUP_FLAGS)) {
        gui::Ui inner;
        {
            gui::FontScope font({gui::SEMIBOLD, 9.5f});
            ImGui::PushStyleColor(
                ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(gui::to_imgui_colour(pal.text_dim)));
            ImGui::TextUnformatted(std::string(translate("AUDIO IN")).c_str());
            ImGui::PopStyleColor();
        }
        changed = device_chooser(app, inner, strip, 220.0f);
        {
            gui::FontScope font({gui::PROPORTIONAL, 11.0f});
            ImGui::PushStyleColor(
                ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(gui::to_imgui_colour(status.colour)));
            // Unformatted on purpose: the text can contain a device's name or an error message,
            // and a percent sign in it must not be read as a format.
            ImGui::TextUnformatted(status.text.c_str());
            ImGui::PopStyleColor();
        }
        ImGui::EndPopup();
    }
    return changed;
}

void take_back_button(App& app, gui::Ui& ui, std::size_t strip, gui::Rect r) {
    if (console_pill(ui, r, translate("TAKE BACK"), false, theme::active_palette().danger,
                     translate("Take the voice back: off the air (they are told)"))
            .clicked)
        take_back_voice(app, strip);
}

// The tall source box's device chooser, in a child area of its own.
bool device_area(App& app, std::size_t strip, gui::Rect area) {
    // The child starts at the cursor, so the cursor has to be moved in screen coordinates before
    // BeginChild. The child clips whatever the chooser draws beyond `area`.
    ImGui::SetCursorScreenPos({area.min.x, area.min.y});
    bool changed = false;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {4.0f, 2.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {4.0f, 2.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    if (ImGui::BeginChild("strip-device-area", {area.width(), area.height()}, false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground)) {
        gui::FontScope font({gui::PROPORTIONAL, 11.0f});
        gui::Ui inner;
        changed = device_chooser(app, inner, strip, area.width() - 8.0f);
    }
    // EndChild is due whether or not BeginChild returned true, unlike EndPopup, which belongs
    // inside its if. The three style values are popped together, so the count must follow the
    // pushes above.
    ImGui::EndChild();
    ImGui::PopStyleVar(3);
    return changed;
}

}  // namespace

// Looks up the strip's record, status and dropout count and leaves the wording to the overload in
// console_rules. The index is clamped as strip_settings does it, so both read the same strip even
// when it is out of range.
StatusLine capture_status(const App& app, std::size_t strip) {
    const auto& s = strip_settings(app.settings.inputs, strip);
    const std::size_t k = std::min(strip, STRIPS - 1);
    return capture_status(s, app.input_capture.status[k],
                          app.input_capture.input_meters[k].underruns, theme::active_palette());
}

// Draws from the top down with `top` as the running edge, while the fader's lower end, the
// readout, M, C and the destination hang from the bottom edge Y. The fader takes whatever is left
// between. Edits go straight into the strip's record, and one `changed` flag collects them for the
// end.
void show_console_strips(App& app, gui::Ui& ui, std::size_t strip, gui::Rect rect) {
    if (strip >= STRIPS) return;
    // All strips use the same widget names, so the index keeps their ids apart. Every way out
    // below this point owes two PopID calls.
    ImGui::PushID(static_cast<int>(strip));
    ImGui::PushID("console-strip");
    const theme::Palette pal = theme::active_palette();
    const gui::Painter p = ui.painter();
    const float x = rect.min.x, y = rect.min.y, X = rect.max.x, Y = rect.max.y;
    // The content is inset by 6 points on both sides: a strip of STRIP_WIDTH, 112 points, leaves w
    // = 100.
    const float H = Y - y, L = x + 6.0f, R = X - 6.0f, w = R - L;
    const bool guest = strip >= SLOT_STRIPS;

    paint_strip_card(p, rect, strip_colour(strip, pal));
    bool changed = show_strip_header(app, ui, strip, {{L, y + 5.0f}, {R, y + 27.0f}});
    ks_core::settings::InputSettings& s = strip_settings(app.settings.inputs, strip);
    // Tested after the header has run, so a strip that is not in use shows its card and header and
    // none of the controls.
    if (!s.used) {
        ImGui::PopID();
        ImGui::PopID();
        return;
    }
    Learn learn{{}, static_cast<std::uint8_t>(strip)};

    // GAIN and LC.
    {
        // The inverse of gain_of_knob: 0 dB lands on 0.5, which is also the double-click value.
        // The record is written only when the knob moved, so drawing never rounds a stored level
        // that lies between two half-dB steps.
        float position = (s.trim_db + 24.0f) / 48.0f;
        const std::string hover =
            tr("Gain {db} dB (double-click: 0 dB)", {{"db", db_text(s.trim_db)}});
        const gui::Response r = knob(ui, {.value = position,
                                          .label = hover,
                                          .caption = translate("GAIN"),
                                          .centre = {L + 16.0f, y + 44.0f},
                                          .default_value = 0.5f,
                                          .colour = pal.playhead,
                                          .size = 24.0f,
                                          .style = KnobStyle::Compact});
        if (r.changed) {
            s.trim_db = gain_of_knob(position);
            changed = true;
        }
        learn.add(r, StripCtlKind::Gain);
        p.text({L + 36.0f, y + 39.0f}, gui::Align2::left_center(),
               fmt::format("{:+.1f}", s.trim_db), {gui::MONOSPACE, 10.0f}, pal.text);
        const gui::Response lc = console_pill(
            ui, {{R - 34.0f, y + 47.0f}, {R, y + 63.0f}}, translate("LC"), s.low_cut, pal.accent,
            translate("Low cut: everything below 80 Hz goes (rumble, handling noise, pops)"));
        if (lc.clicked) {
            s.low_cut = !s.low_cut;
            changed = true;
        }
        learn.add(lc, StripCtlKind::LowCut);
    }

    // The source section.
    const StripLayout layout = strip_layout(H);
    // The start of the next section in a compact strip, equal to StripLayout's default
    // after_source: the separator at 91 plus 4 points. The tall branch replaces it.
    float top = y + 95.0f;
    if (!layout.tall) {
        // Two buttons with a gap of 4 points: w = 100 gives 48 each.
        const float half = (w - 4.0f) / 2.0f;
        const gui::Rect left{{L, y + 69.0f}, {L + half, y + 87.0f}};
        const gui::Rect right{{R - half, y + 69.0f}, {R, y + 87.0f}};
        // A guest's voice has no recording device to choose, so the left button gives it back
        // instead of opening the chooser.
        if (guest)
            take_back_button(app, ui, strip, left);
        else if (in_button(app, ui, strip, left))
            changed = true;
        fx_button(app, ui, strip, right);
        p.line_segment({L, y + 91.0f}, {R, y + 91.0f}, {1.0f, pal.line});
    } else {
        p.rect({{L, y + 69.0f}, {R, y + 127.0f}}, 4.0f, pal.bg, {1.0f, pal.line});
        p.text({L + 5.0f, y + 77.0f}, gui::Align2::left_center(),
               translate(guest ? "GUEST" : "AUDIO IN"), {gui::SEMIBOLD, 8.5f}, pal.text_dim);
        if (!guest) {
            const StatusLine status = capture_status(app, strip);
            const gui::Pos2 dot{R - 8.0f, y + 77.0f};
            p.circle_filled(dot, 3.5f, status.colour);
            // The hover area is 12 points square around a dot 7 points wide, which makes it easier
            // to hit.
            gui::Response hover = ui.interact(gui::Rect::from_center_size(dot, {12.0f, 12.0f}),
                                              ui.make_id("strip-status"), gui::Sense::hover());
            hover.on_hover_text(status.text);
            if (device_area(app, strip, {{L + 4.0f, y + 84.0f}, {R - 4.0f, y + 125.0f}}))
                changed = true;
        } else {
            const bool live = guest_on_air(app, strip);
            const std::string state(translate(live ? "On the air" : "Asked: waiting for a yes"));
            // The clip ends at y + 107, where the TAKE BACK button begins, so a long translation
            // that wraps to more lines cannot run over the button.
            paint_wrapped(ui, {L + 5.0f, y + 85.0f}, state, {gui::PROPORTIONAL, 11.0f},
                          live ? pal.danger : pal.text_dim, w - 10.0f,
                          {{L, y + 69.0f}, {R, y + 107.0f}});
            // Guest strips index the meters directly, which the range check at the top of the
            // function allows.
            const std::uint32_t gaps = app.input_capture.input_meters[strip].underruns;
            if (live && gaps > 0)
                p.text({L + 5.0f, y + 101.0f}, gui::Align2::left_center(),
                       i18n::translate_plural(gaps, "{n} gap", "{n} gaps"),
                       {gui::PROPORTIONAL, 10.0f}, pal.accent);
            take_back_button(app, ui, strip, {{L + 4.0f, y + 107.0f}, {R - 4.0f, y + 123.0f}});
        }
        p.line_segment({L, y + 129.0f}, {R, y + 129.0f}, {1.0f, pal.line});
        // One row of 18 points more than layout.plugin_rows. With 2 rows the block ends at y + 185
        // and `top` at y + 191, matching strip_layout's after_source.
        const float rows_bottom = y + 131.0f + 18.0f * static_cast<float>(layout.plugin_rows + 1);
        strip_plugins(app, ui, strip, {{L, y + 131.0f}, {R, rows_bottom}}, layout.plugin_rows);
        top = rows_bottom + 2.0f;
        p.line_segment({L, top}, {R, top}, {1.0f, pal.line});
        top += 4.0f;
    }

    // EQ and PAN.
    if (layout.eq_row) {
        struct Band {
            const char* label;
            int band;  // -1: pan
        };
        // i18n: "HI" "MID" "LOW" "PAN"
        static constexpr Band BANDS[4] = {{"HI", 2}, {"MID", 1}, {"LOW", 0}, {"PAN", -1}};
        // The knobs run from HI to LOW but s.eq is stored from low to high, so `band` gives the
        // index into s.eq and COLOURS, and `k` only the place on screen.
        for (int k = 0; k < 4; ++k) {
            const Band& b = BANDS[k];
            const std::string label(translate(b.label));
            // Each knob sits in the middle of a quarter of the width: with w = 100 the centres are
            // 12.5, 37.5, 62.5 and 87.5 points from L.
            const gui::Pos2 c{L + (static_cast<float>(k) + 0.5f) * w / 4.0f, top + 12.0f};
            ImGui::PushID(k);
            if (b.band >= 0) {
                float& gain = s.eq[static_cast<std::size_t>(b.band)];
                // The inverse of eq_of_knob over -15 to +15 dB: +6 dB gives 0.7 and flat gives
                // 0.5, the double-click value.
                float position = (gain + 15.0f) / 30.0f;
                static constexpr std::uint32_t COLOURS[3] = {0xF9B0A2, 0xC9F9A2, 0xA2F1F9};
                const std::string hover = tr("{band}: {db} dB (double-click: flat)",
                                             {{"band", label}, {"db", db_text(gain)}});
                const gui::Response r = knob(ui, {.value = position,
                                                  .label = hover,
                                                  .caption = label,
                                                  .centre = c,
                                                  .default_value = 0.5f,
                                                  .colour = gui::Colour::hex(COLOURS[b.band]),
                                                  .size = 20.0f,
                                                  .style = KnobStyle::Compact});
                if (r.changed) {
                    gain = eq_of_knob(position);
                    changed = true;
                }
                learn.add(r, StripCtlKind::Eq, static_cast<std::uint8_t>(b.band));
            } else {
                // The inverse of pan_of_knob: a pan of -0.35 gives 0.325, and the centre gives
                // 0.5.
                float position = (s.pan + 1.0f) / 2.0f;
                const std::string hover = pan_hover(s.pan);
                const gui::Response r = knob(ui, {.value = position,
                                                  .label = hover,
                                                  .caption = label,
                                                  .centre = c,
                                                  .default_value = 0.5f,
                                                  .colour = pal.accent,
                                                  .size = 20.0f,
                                                  .bipolar = true,
                                                  .style = KnobStyle::Compact});
                if (r.changed) {
                    s.pan = pan_of_knob(position);
                    changed = true;
                }
                learn.add(r, StripCtlKind::Pan);
            }
            ImGui::PopID();
        }
        p.line_segment({L, top + 38.0f}, {R, top + 38.0f}, {1.0f, pal.line});
        top += 44.0f;
    }

    // The fader with its meter, and its readout.
    const float level = s.fader <= 0.001f ? -INFINITY : fader_db(s.fader);
    // The fader is left out when 28 points or less remain for it. Without the EQ row in a compact
    // strip, `top` is 95, so a strip of 179 points or less has no fader but keeps the readout and
    // the buttons below.
    if ((Y - 56.0f) - top > 28.0f) {
        const auto& meter = app.input_capture.input_meters[strip];
        const std::string hover =
            tr("{name}: {db} dB (double-click: 0 dB)", {{"name", s.name}, {"db", db_text(level)}});
        float position = s.fader;
        // The id is a fixed one because the name contains the level and changes while the fader is
        // dragged. The reset position 0.8 is 0 dB in the fader law.
        const gui::Response r =
            fader(ui, {.rect = {{L, top}, {R, Y - 56.0f}},
                       .name = hover,
                       .id = ui.make_id("strip-fader"),
                       .value = position,
                       .max = 1.0f,
                       .reset = 0.8f,
                       .kind = FaderKind::ChannelMeter{meter.left, meter.right}});
        if (r.changed) {
            s.fader = position;
            changed = true;
        }
        learn.add(r, StripCtlKind::Fader);
    }
    // Worked out again from s.fader instead of using `level`, which was taken before the fader
    // ran, so the readout follows a drag in the same frame.
    level_readout(p, {{L + 26.0f, Y - 50.0f}, {R - 26.0f, Y - 32.0f}},
                  s.fader <= 0.001f ? -INFINITY : fader_db(s.fader));

    // M, C and the destination.
    {
        // M and C are 22 points wide and end 4 points short of the readout between them, which
        // starts 26 points in from either side.
        const gui::Response m =
            round_toggle(ui, {L + 11.0f, Y - 41.0f}, "M", s.mute, pal.danger, translate("Mute"));
        if (m.clicked) {
            s.mute = !s.mute;
            changed = true;
        }
        learn.add(m, StripCtlKind::Mute);
        // The switch works without a headphones output too; in that case only the hover text
        // differs and points to Routing.
        const gui::Response c =
            round_toggle(ui, {R - 11.0f, Y - 41.0f}, "C", s.cue, pal.accent,
                         translate(app.settings.audio.monitor_pair
                                       ? "Cue: hear it on the headphones, before its fader"
                                       : "Cue: choose a headphones output first (Routing\u2026)"));
        if (c.clicked) {
            s.cue = !s.cue;
            changed = true;
        }
        learn.add(c, StripCtlKind::Cue);
        const gui::Response d = console_pill(
            ui, {{L, Y - 26.0f}, {R, Y - 6.0f}}, translate(s.radio_only ? "AIR ONLY" : "MASTER"),
            s.radio_only, pal.danger,
            translate(
                "Where it goes: into the master (the speakers, the recording and the radio), or on "
                "the air "
                "only (not in the speakers: no feedback from a microphone). Click to switch."));
        if (d.clicked) {
            s.radio_only = !s.radio_only;
            changed = true;
        }
        learn.add(d, StripCtlKind::AirOnly);
    }

    // Runs inside the strip's id scope, before the two pops. A fader that had no room is not in
    // the list, so it is not offered for learning in that frame.
    for (const auto& [response, target] : learn.pending) dj::learnable(app, ui, response, target);
    // Only ever set here, never cleared, so a strip without edits does not wipe out a change
    // marked elsewhere.
    if (changed) app.settings_changed = true;
    ImGui::PopID();
    ImGui::PopID();
}

}  // namespace kestruneplayer::ui::console
