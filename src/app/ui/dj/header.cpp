// The DJ header: DECKS with its settings popup, the clock's modes, its tempo
// field and bend pills; the DECKS popup's settings and the channel-strip
// choices it shares with the View menu.

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cmath>
#include <string>

#include "app/app/app.hpp"
#include "app/app/dj_ports.hpp"
#include "app/dj/actions.hpp"
#include "app/ui/chip_button.hpp"
#include "app/ui/dj/dj_learn.hpp"
#include "app/ui/dj/dj_view.hpp"
#include "app/ui/dj/view_rules.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/theme/pill.hpp"
#include "app/ui/wheel_steps.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/clock_in.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui::dj {

namespace gui = ks_platform::gui;
using ks_core::settings::ClockCtl;
using ks_core::settings::MidiTarget;
using ks_core::text::fill;
using ks_core::text::translate;

namespace {

std::string tr(std::string_view english) { return std::string(translate(english)); }

void with_context(App& app, const std::function<void(kestruneplayer::dj::DjContext&)>& f) {
    app::with_dj(app, f);
}

// The tooltip of the tempo field, the first that applies.
std::string tempo_field_tooltip(int mode, const ks_core::clock_in::ClockReading& ext, float tempo,
                                float master) {
    // The external clock's two cases come first, so the tests further down speak only of the
    // clock's other modes. Moved lower, a missing external clock could be described as a deck's
    // tempo.
    if (mode == 3 && ext.valid) return tr("The external MIDI clock's tempo");
    if (mode == 3) return tr("No MIDI clock is coming in now (Settings → MIDI: which input it comes from)");
    // Written as a negation so that a NaN tempo is also treated as no tempo.
    if (!(tempo > 0.0f)) return tr("No tempo yet: play a deck, or choose MAIN");
    // A negative value means that no deck is being followed. Decks count from 0 here, so 0 is
    // shown as deck 1.
    if (master >= 0.0f)
        return fill(translate("Following deck {n}: drag to change its tempo"),
                    {{"n", static_cast<int>(master) + 1}});
    return tr("Its own tempo: drag to change it (Shift for fine steps), double-click to round it");
}

}  // namespace

void show_dj_header(App& app, gui::Ui& ui, gui::Rect rect, bool one_row) {
    if (!app.dj.engine) return;
    ks_dj::DjShared& sh = *app.dj.engine->shared();
    const theme::Palette pal = theme::active_palette();
    const gui::Painter painter = ui.painter();
    const HeaderLayout l = header_layout(rect, one_row);
    // Read before anything is handled this frame.
    const int mode = header_clock_mode(sh.clock_mode.load());
    const float tempo = sh.clock_bpm.load();
    const float master = sh.clock_master.load();
    // Bends from the pills and from MIDI are added, and the sign of the sum lights a pill.
    // Opposite bends of equal size cancel out and light neither. The view's share is the one left
    // by the last frame, as it is only updated at the end of this function.
    const int held = app.dj.clock_bend_view.held + app.dj.clock_bend_midi;
    auto& dj = app.settings.dj;

    // DECKS and its popup.
    // Its text left of the triangle, which would otherwise cover its end.
    const gui::Response decks =
        chip_button(ui, l.decks, translate("DECKS"), false, true, translate("How many decks, quantize"), -1,
                    gui::Rect{l.decks.min, {l.decks.min.x + 38.0f, l.decks.max.y}});
    // A small triangle pointing down, from 39 to 45 pixels with its tip at 42. It begins just
    // right of the 38 pixels given to the text above.
    const std::array<gui::Pos2, 3> arrow{gui::Pos2{l.decks.min.x + 39.0f, l.decks.min.y + 8.0f},
                                         gui::Pos2{l.decks.min.x + 45.0f, l.decks.min.y + 8.0f},
                                         gui::Pos2{l.decks.min.x + 42.0f, l.decks.min.y + 12.0f}};
    painter.convex_polygon(arrow, pal.text_dim);
    drop_down_menu(ui, decks, gui::id_with(decks.id, "dj-settings"), false,
                   [&] { dj_settings_menu(app, ui); });

    // Shared by the header's pills, which differ only in place, label, light and tooltip.
    const auto pill = [&](gui::Rect r, std::string_view label, bool lit, const std::string& tip) {
        return theme::theme_pill(ui, r, label, lit, pal.accent, tip);
    };

    const gui::Response auto_pill =
        pill(l.auto_pill, translate("AUTO"), mode == 0,
             tr("AUTO: the clock takes its tempo and beat from a playing deck; when that deck stops, "
                "another playing deck takes over"));
    // The mode is written twice: to the shared control, which acts at once, and to the settings as
    // two flags. Both flags false stands for AUTO, so both must be cleared. `mode` was read
    // earlier, so the pill lights in the next frame.
    if (auto_pill.clicked) {
        sh.clock_mode.store(0.0f);
        dj.clock_main = false;
        dj.clock_ext = false;
        app.settings_changed = true;
    }
    learnable(app, ui, auto_pill, MidiTarget::dj_clock(ClockCtl::Auto));

    const gui::Response main_pill = pill(
        l.main_pill, translate("MAIN"), mode == 1,
        tr("MAIN: the clock runs on its own tempo, and every synced deck follows it"));
    // Goes through a DJ action, whereas AUTO and EXT write the shared mode and the settings here.
    if (main_pill.clicked) with_context(app, [](auto& c) { kestruneplayer::dj::clock_main(c); });
    learnable(app, ui, main_pill, MidiTarget::dj_clock(ClockCtl::Main));

    // Read once per frame, so the EXT pill's tooltip and the tempo field's tooltip agree on
    // whether a clock is coming in.
    const ks_core::clock_in::ClockReading ext = ks_core::clock_in::ClockIn::instance().read();
    const std::string ext_tip =
        ext.valid ? fill(translate("EXT: the clock follows an external MIDI clock (now {bpm} BPM), and "
                                   "every synced deck follows it"),
                         {{"bpm", fmt::format("{:.2f}", ext.bpm)}})
                  : tr("EXT: the clock follows an external MIDI clock, and every synced deck follows it "
                       "(none is coming in now: Settings → MIDI)");
    const gui::Response ext_pill = pill(l.ext_pill, translate("EXT"), mode == 3, ext_tip);
    // The mirror of AUTO: mode 3 in the shared control, and in the settings the external flag set
    // with the main flag cleared, since the two must not both be true.
    if (ext_pill.clicked) {
        sh.clock_mode.store(3.0f);
        dj.clock_main = false;
        dj.clock_ext = true;
        app.settings_changed = true;
    }
    learnable(app, ui, ext_pill, MidiTarget::dj_clock(ClockCtl::Ext));

    // The tempo group.
    const std::string step_tip = tr("Clock tempo down / up by 0.1 BPM");
    const auto set_bpm = [&](float bpm) {
        with_context(app, [bpm](auto& c) { kestruneplayer::dj::set_clock_bpm(c, bpm); });
    };
    const gui::Response minus = pill(l.minus, "\u2212", false, step_tip);
    // The step starts from the tempo read at the top, so 128.0 becomes 127.9. Without the test, a
    // clock that has no tempo would be asked for a negative one.
    if (minus.clicked && tempo > 0.0f) set_bpm(tempo - 0.1f);
    learnable(app, ui, minus, MidiTarget::dj_clock(ClockCtl::BpmDown));

    // The field is one interaction area that serves dragging, double clicks, the wheel and the
    // learn menu.
    gui::Response field = ui.interact(l.field, gui::id_with(ui.id(), "dj-clock-tempo"),
                                      gui::Sense::click_and_drag());
    painter.rect(l.field, 3.0f, pal.bg, {1.0f, pal.line});
    const bool has_tempo = tempo > 0.0f;
    // The clip keeps a long number inside the field's frame. A dash takes its place while there is
    // no tempo.
    painter.with_clip_rect(l.field).text(l.field.center(), gui::Align2::center_center(),
                                         has_tempo ? fmt::format("{:.2f}", tempo) : "\u2014",
                                         {gui::MONOSPACE, 12.5f}, has_tempo ? pal.accent : pal.text_dim);
    field.on_hover_text(tempo_field_tooltip(mode, ext, tempo, master));
    const std::int32_t wheel = wheel_steps(ui, field);
    // In EXT mode the tempo comes from outside, so the field only displays it. Without a tempo
    // there is nothing to change relative to.
    if (mode != 3 && has_tempo) {
        // Screen y grows downwards, so the movement is subtracted and dragging up raises the
        // tempo: a delta of -12 adds 1.2 BPM, or 0.12 with Shift held.
        if (field.dragged && field.drag_delta.y != 0.0f)
            set_bpm(tempo - field.drag_delta.y * (ui.shift() ? 0.01f : 0.1f));
        // Rounds to the nearest whole BPM: 127.6 becomes 128.
        if (field.double_clicked) set_bpm(std::round(tempo));
        // Each wheel step is a whole BPM, coarser than the 0.1 of the pills.
        if (wheel != 0) set_bpm(tempo + static_cast<float>(wheel));
    }
    learnable(app, ui, field, MidiTarget::dj_clock(ClockCtl::Bpm));

    const gui::Response plus = pill(l.plus, "+", false, step_tip);
    if (plus.clicked && tempo > 0.0f) set_bpm(tempo + 0.1f);
    learnable(app, ui, plus, MidiTarget::dj_clock(ClockCtl::BpmUp));

    // Lit from the combined bend, so a bend held over MIDI shows on the pill as well.
    const gui::Response slower = pill(
        l.bend_down, "\u2039", held < 0,
        tr("Bend the clock slower while held (nudge): every synced deck goes along"));
    learnable(app, ui, slower, MidiTarget::dj_clock(ClockCtl::BendDown));
    const gui::Response faster = pill(
        l.bend_up, "\u203A", held > 0,
        tr("Bend the clock faster while held (nudge): every synced deck goes along"));
    learnable(app, ui, faster, MidiTarget::dj_clock(ClockCtl::BendUp));
    // A bend pill counts as held while it is ImGui's active item, that is, from press to release.
    // Asking after both pills have been handled means a press made in this frame is already seen.
    const ImGuiID active = ImGui::GetActiveID();
    // Called in every frame the header is drawn, also with neither pill held, because that is how
    // a release gets passed on and the bend ends.
    app.dj.clock_bend_view.draw(held_nudge(active == slower.id, active == faster.id));
}

// --- the DECKS popup ---------------------------------------------------------------

void deck_count_buttons(std::uint8_t& decks, bool& settings_changed) {
    // The function is given no Ui, so it takes the current context to describe its buttons.
    gui::Context& ctx = gui::Context::current();
    for (std::uint8_t n = 1; n <= 4; ++n) {
        if (n > 1) ImGui::SameLine();
        const std::string label = std::to_string(n);
        // Taken before the click is handled, so the outline moves to a newly chosen number in the
        // next frame.
        const bool selected = decks == n;
        // The flag keeps the popup open after a choice, so other settings can be changed in the
        // same visit. A height of 0 lets ImGui use the text's height.
        if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_DontClosePopups,
                              {22.0f, 0.0f})) {
            decks = n;
            settings_changed = true;
        }
        // Has to follow the Selectable directly, because it and the rectangle calls below refer to
        // the last item submitted.
        describe_last_item(ctx, gui::WidgetKind::Button, label, true, selected);
        if (selected) {
            const ImVec2 a = ImGui::GetItemRectMin();
            const ImVec2 b = ImGui::GetItemRectMax();
            ImGui::GetWindowDrawList()->AddRect(a, b, ImGui::GetColorU32(ImGuiCol_Border), 3.0f);
        }
    }
}

void dj_settings_menu(App& app, gui::Ui& ui) {
    auto& dj = app.settings.dj;
    auto& playback = app.settings.playback;
    gui::Context& ctx = ui.ctx();
    ImGui::TextUnformatted(tr("Decks").c_str());
    deck_count_buttons(dj.decks, app.settings_changed);
    ImGui::Separator();
    const std::string quantize = tr("Quantize: loops and cue points on the beat");
    // The checkbox writes straight into the setting, so only the mark for saving is left to do.
    if (ImGui::Checkbox(quantize.c_str(), &dj.quantize)) app.settings_changed = true;
    describe_last_item(ctx, gui::WidgetKind::Checkbox, quantize, true, dj.quantize);
    // Edited as a copy, unlike quantize, because a change here must also be applied to the
    // playlists and so has to be told apart from the stored value.
    bool normalize = playback.normalize;
    const std::string loudness = tr("Normalize the loudness");
    const bool clicked = ImGui::Checkbox(loudness.c_str(), &normalize);
    describe_last_item(ctx, gui::WidgetKind::Checkbox, loudness, true, normalize);
    if (ImGui::IsItemHovered())
        show_hover_text(fill(translate("Every deck plays at {target} LUFS; off, tracks play as they are"),
                                     {{"target", playback.target_lufs}})
                                    );
    if (clicked && normalize != playback.normalize) {
        playback.normalize = normalize;
        app.settings_changed = true;
        // Runs after the new value is stored, and only if there are playlists to apply it to.
        if (app.playlists) app.playlists->apply_normalization();
    }
    ImGui::Separator();
    show_in_channels_menu(app);
}

void show_in_channels_menu(App& app) {
    auto& show = app.settings.dj.show;
    gui::Context& ctx = gui::Context::current();
    ImGui::TextUnformatted(tr("Show in the channels").c_str());
    bool changed = false;
    // Draws one checkbox whose field is changed in place, and gathers any click into `changed`.
    // The texts are passed in English and translated inside; an empty `hover` means no tooltip.
    const auto box = [&](std::string_view english, bool& field, std::string_view hover = {}) {
        const std::string label = tr(english);
        if (ImGui::Checkbox(label.c_str(), &field)) changed = true;
        describe_last_item(ctx, gui::WidgetKind::Checkbox, label, true, field);
        if (!hover.empty() && ImGui::IsItemHovered()) show_hover_text(tr(hover));
    };
    box("Gain and limiter", show.gain);
    box("EQ and kills", show.eq);
    box("Filter", show.filter);
    box("Sends, gate, beat repeat, compressor", show.fx);
    box("Fader and cue", show.volume);
    ImGui::Separator();
    box("Crossfader and the A / B sides", show.crossfader,
        "Hidden, the crossfader is out of use: every deck plays through");
    box("Effect units", show.units);
    // The flag is only ever raised here, never cleared, so a change noted elsewhere in the same
    // frame is kept.
    if (changed) app.settings_changed = true;
}

}  // namespace kestruneplayer::ui::dj
