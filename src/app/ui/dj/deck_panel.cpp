// One deck panel: a drop target for playlist rows, the title row, the
// phase meter, the two waveform strips, the stems row, the transport and
// key rows, and the tempo column with its range, fader, readout and the
// nudge buttons.

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/app/app.hpp"
#include "app/app/dj_ports.hpp"
#include "app/dj/actions.hpp"
#include "app/dj/controls.hpp"
#include "app/stems/stem_label.hpp"
#include "app/ui/chip_button.hpp"
#include "app/ui/dj/deck_lanes.hpp"
#include "app/ui/dj/dj_learn.hpp"
#include "app/ui/dj/dj_view.hpp"
#include "app/ui/dj/view_rules.hpp"
#include "app/ui/fader.hpp"
#include "app/ui/field_helpers.hpp"
#include "app/ui/playlist/rows.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/theme/pill.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/analysis.hpp"
#include "core/text.hpp"
#include "dj/dj_engine.hpp"

namespace kestruneplayer::ui::dj {

namespace gui = ks_platform::gui;
using ks_core::settings::DeckCtlKind;
using ks_core::settings::MidiTarget;
using ks_core::text::fill;
using ks_core::text::translate;
namespace actions = kestruneplayer::dj;

namespace {

// The callers that fetch a key or a tempo capture locals by reference and read them on the next
// line, so they rely on `f` having run by the time this returns.
void act(App& app, const std::function<void(actions::DjContext&)>& f) { app::with_dj(app, f); }

// `stem` counts only for the per-stem kinds; the other targets leave it at 0. The deck index is
// narrowed to a byte, which show_deck's check against DECKS comes before.
MidiTarget deck_target(std::size_t deck, DeckCtlKind kind, std::uint8_t stem = 0) {
    return MidiTarget::dj_deck(static_cast<std::uint8_t>(deck), {kind, stem});
}

// The first `n` characters of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    std::size_t count = 0;
    // Counts code points, not bytes: one step passes a lead byte and the inner loop passes its
    // continuation bytes (10xxxxxx). With "é" as C3 A9, i goes from 0 to 2 while count goes to 1,
    // so the cut can't fall inside a character. A text shorter than `n` comes back whole.
    while (i < text.size() && count < n) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        ++count;
    }
    return std::string(text.substr(0, i));
}


// The frame, and a playlist row dropped on it loads its track.
void frame_and_drop(App& app, gui::Ui& ui, std::size_t deck, gui::Rect rect) {
    // Only the pointer's place counts: the panel takes no hover from the
    // controls drawn over it.
    const theme::Palette pal = theme::active_palette();
    const std::optional<playlist::RowDragPayload> drag = playlist::dragged_rows();
    const std::optional<gui::Pos2> pointer = ui.pointer_pos();
    // Needs a live row drag as well as the pointer inside the panel, so a plain hover leaves the
    // thin border.
    const bool over = drag && pointer && rect.contains(*pointer);
    ui.painter().rect(rect, 6.0f, pal.panel, over ? gui::Stroke{2.0f, pal.accent} : gui::Stroke{1.0f, pal.line});
    // Tested only while the pointer is over this panel, so a release elsewhere loads nothing here.
    // A drag that yields no track, or an app without playlists, ends without an action.
    if (over && playlist::dragged_rows_released())
        if (const auto id = app.playlists ? playlist::dragged_track(*app.playlists, *drag) : std::nullopt)
            act(app, [deck, id](auto& c) { actions::load_track(c, deck, *id); });
}

void title_row(App& app, gui::Ui& ui, std::size_t deck, const DeckLayout& l, const ks_dj::DjStatus& status) {
    const theme::Palette pal = theme::active_palette();
    const gui::Painter p = ui.painter();
    ks_dj::DjShared& sh = *app.dj.engine->shared();
    const float x0 = l.inner.min.x, y0 = l.inner.min.y, x1 = l.inner.max.x;
    const float mid = y0 + 11.0f;

    // The master is stored as a number that may be fractional or negative. Floor takes -0.5 to -1,
    // which matches no deck, where a bare cast would give 0 and light the first one.
    const bool master = static_cast<int>(std::floor(sh.clock_master.load())) == static_cast<int>(deck);
    const gui::Response pill = theme::theme_pill(
        ui, {{x0, y0}, {x0 + 22.0f, y0 + 22.0f}}, std::to_string(deck + 1), master, pal.accent,
        translate("Lit: this deck drives the main clock. Click: make it the clock master (the clock leaves AUTO)"));
    if (pill.clicked) act(app, [deck](auto& c) { actions::clock_follow_deck(c, deck); });
    learnable(app, ui, pill, deck_target(deck, DeckCtlKind::Master));

    const actions::DeckState& state = app.dj.decks[deck];
    // Null both when the deck is empty and when the map has no entry for its id; either way the
    // hint is drawn in place of a title.
    const ks_library::Track* track = state.track ? app.track_map.get(*state.track) : nullptr;
    if (track) {
        std::string title = track->display_title();
        if (track->meta.artist && !track->meta.artist->empty()) title += "  \u00B7  " + *track->meta.artist;
        // 36 is the title's 30 point indent plus a gap of 6, and 210 is kept for the readouts on
        // the right. Scratching takes 64 more, the 52 + 12 that SCRATCH uses up below. A row 500
        // wide leaves the title 254, or 190 while scratching.
        const float room = (x1 - x0) - 36.0f - (status.scratching ? 274.0f : 210.0f);
        paint_elided_text(p, {x0 + 30.0f, y0 + 3.0f}, title, {gui::SEMIBOLD, 12.5f}, pal.text, room);
    } else {
        p.text({x0 + 30.0f, mid}, gui::Align2::left_center(),
               translate("Drop a track here, or right-click one in the playlist"), {gui::PROPORTIONAL, 12.0f},
               pal.text_dim);
    }
    // Tests the id and not the looked-up track, so the time readout doesn't depend on the map
    // entry.
    if (!state.track) return;

    // From the right edge leftwards: time, key, tempo, SCRATCH.
    float right = x1;
    // Draws `text` ending at `right`, then moves `right` past it and a gap of 12: a text 60 wide
    // drawn at 500 puts the next one's end at 428. `max_width` limits only that step, not the text
    // drawn. The order of the calls is thus the order on screen, and a missing key or tempo leaves
    // no hole.
    const auto place = [&](std::string_view text, gui::FontId font, gui::Colour colour, float max_width = 1e9f) {
        const gui::Rect r = p.text({right, mid}, gui::Align2::right_center(), text, font, colour);
        right -= std::min(r.width(), max_width) + 12.0f;
    };
    const DeckTime time = deck_time(status.length, status.position, status.playing);
    place(time.text, {gui::MONOSPACE, 12.5f}, time.warn ? pal.danger : pal.text);
    std::optional<std::uint8_t> key;
    std::optional<double> bpm;
    act(app, [&](auto& c) {
        key = actions::playing_key(c, deck);
        bpm = actions::deck_bpm(c, deck);
    });
    if (key)
        place(ks_core::analysis::key_name(*key, app.settings.ui.key_notation), {gui::SEMIBOLD, 12.0f},
              theme::key_colour(pal, *key));
    const bool synced = ks_dj::switch_on(sh.decks[deck].sync.load());
    if (const auto shown = deck_tempo_shown(bpm, status.speed, synced, master, sh.clock_bpm.load())) {
        std::string text = fmt::format("{:.2f}", *shown);
        // The track's own signature goes before the one in the settings, and the default TimeSig
        // is left off the text.
        const ks_core::TimeSig sig = track && track->time_sig ? *track->time_sig : app.settings.playback.time_sig;
        if (!(sig == ks_core::TimeSig{})) text += "  \u00B7  " + sig.text();
        place(text, {gui::MONOSPACE, 12.5f}, pal.accent);
    }
    // Placed last, so its coming and going doesn't shift the other readouts. The 52 must agree
    // with the 274 in the title's room.
    if (status.scratching) place(translate("SCRATCH"), {gui::SEMIBOLD, 10.5f}, pal.accent, 52.0f);
}

// The meter's full width is one beat with zero in the middle: the edges are half a beat off and
// the two faint lines a quarter.
void phase_meter(App& app, gui::Ui& ui, std::size_t deck, gui::Rect rect) {
    gui::Response r = ui.interact(rect, gui::id_with(ui.id(), "dj-phase"), gui::Sense::hover());
    const theme::Palette pal = theme::active_palette();
    const gui::Painter p = ui.painter();
    ks_dj::DjShared& sh = *app.dj.engine->shared();
    p.rect_filled(rect, 2.0f, pal.bg);
    const float c = rect.center().x;
    const gui::Colour ghost = theme::text_ghost(pal);
    for (const float dx : {-0.25f, 0.25f}) {
        const float x = c + dx * rect.width();
        p.line_segment({x, rect.min.y}, {x, rect.max.y}, {1.0f, ghost});
    }
    const float offset = sh.cells[deck].phase_offset.load();
    // 9.0 is the mark for no offset. It has to be caught before the clamp, which would turn it
    // into a full bar to the right; the meter then stays empty, with no tooltip.
    if (offset == 9.0f || !std::isfinite(offset)) return;
    const float o = std::clamp(offset, -0.5f, 0.5f);
    // On a meter 200 wide, an offset of 0.1 ends the bar 20 points right of the centre, and -0.1
    // ends it 20 points left.
    const float end = c + o * rect.width();
    const float a = std::min(c, end);
    // At least one point wide, so that an offset of 0, where both ends meet at the centre, still
    // shows a bar.
    const float b = std::max(std::max(c, end), a + 1.0f);
    const float size = std::abs(offset);
    // In beats either way: 0.01 is ok, 0.05 takes the accent and 0.1 is danger.
    const gui::Colour bar = size < 0.02f ? pal.ok : size < 0.08f ? pal.accent : pal.danger;
    p.rect_filled({{a, rect.min.y + 1.0f}, {b, rect.max.y - 1.0f}}, 1.0f, bar);
    const bool master = static_cast<int>(std::floor(sh.clock_master.load())) == static_cast<int>(deck);
    // Drawn after the bar, which starts at the centre and would otherwise cover half of this line.
    p.line_segment({c, rect.min.y}, {c, rect.max.y}, {1.5f, master ? pal.accent : pal.text});
    if (!r.hovered) return;
    std::optional<double> bpm;
    act(app, [&](auto& ctx) { bpm = actions::deck_bpm(ctx, deck); });
    const std::string beats = fmt::format("{:+.3f}", offset);
    if (master) {
        r.on_hover_text(translate("Offset from the main clock: this deck is the clock"));
    } else if (bpm) {
        const double speed = std::max(app.dj.engine->deck_status(deck).speed, 0.01);
        // A beat lasts 60000 / (bpm × speed) ms, so 0.05 beat at 120 bpm and speed 1 is 25 ms. The
        // floor of 0.01 on the speed keeps a stopped deck from dividing by zero.
        const double ms = offset * 60000.0 / (*bpm * speed);
        r.on_hover_text(fill(translate("Offset from the main clock: {beats} beat ({ms} ms); right: ahead, left: behind"),
                             {{"beats", beats}, {"ms", fmt::format("{:+.0f}", ms)}}));
    } else {
        r.on_hover_text(fill(translate("Offset from the main clock: {beats} beat"), {{"beats", beats}}));
    }
}

void stems_row(App& app, gui::Ui& ui, std::size_t deck, gui::Rect rect) {
    actions::DeckState& state = app.dj.decks[deck];
    if (!state.stem_set) return;
    const theme::Palette pal = theme::active_palette();
    const gui::Painter p = ui.painter();
    // At least 1, so an empty set doesn't divide the width by zero; the loop's second test then
    // draws nothing. At most STEM_CHANNELS, which bounds the index into stem_mix.
    const std::size_t n = std::clamp<std::size_t>(state.stem_set->stems.size(), 1, actions::STEM_CHANNELS);
    const float column = rect.width() / static_cast<float>(n);
    const float c = rect.max.y - 12.0f;
    // Looks only at the stems drawn here, so a solo left on in a channel past them doesn't dim the
    // row.
    const bool any_solo = std::any_of(state.stem_mix.begin(), state.stem_mix.begin() + static_cast<long>(n),
                                      [](const auto& s) { return s.solo; });
    bool changed = false;
    ImGui::PushID("dj-stems");
    for (std::size_t i = 0; i < n && i < state.stem_set->stems.size(); ++i) {
        // The M, S and volume names repeat for each stem, and the index on the ID stack tells them
        // apart. The loop body has to reach its PopID, so an early `continue` would unbalance the
        // stack.
        ImGui::PushID(static_cast<int>(i));
        actions::StemChannel& mix = state.stem_mix[i];
        const std::string& name = state.stem_set->stems[i].name;
        // Solo outranks mute: once any stem is soloed, a soloed stem counts as sounding even if it
        // is muted too.
        const bool sounds = any_solo ? mix.solo : !mix.mute;
        const float xi = rect.min.x + static_cast<float>(i) * column;
        const gui::Colour colour = stem_colour(name);
        // A silent stem keeps its hue at 0.3 strength: a channel of 200 becomes 60, and the alpha
        // of 77 is about 0.3 × 255.
        const gui::Colour dot = sounds ? colour
                                       : gui::Colour{static_cast<std::uint8_t>(std::lround(colour.r * 0.3)),
                                                     static_cast<std::uint8_t>(std::lround(colour.g * 0.3)),
                                                     static_cast<std::uint8_t>(std::lround(colour.b * 0.3)), 77};
        p.circle_filled({xi + 5.0f, c}, 3.5f, dot);
        const std::string label = stems::stem_label(name);
        const bool wide = column > 150.0f;
        p.text({xi + 12.0f, c}, gui::Align2::left_center(), first_chars(label, wide ? 8 : 3),
               {gui::SEMIBOLD, 11.0f}, sounds ? pal.text : theme::muted_text(pal));
        // Where the M button starts, leaving room for 8 characters of the label or for 3.
        const float a = wide ? 66.0f : 38.0f;
        const gui::Response m = chip_button(ui, {{xi + a, c - 10.0f}, {xi + a + 20.0f, c + 10.0f}}, "M", mix.mute, true,
                                            fill(translate("Mute {name}"), {{"name", label}}), -1);
        if (m.clicked) {
            mix.mute = !mix.mute;
            changed = true;
        }
        learnable(app, ui, m, deck_target(deck, DeckCtlKind::StemMute, static_cast<std::uint8_t>(i)));
        const gui::Response s = chip_button(ui, {{xi + a + 22.0f, c - 10.0f}, {xi + a + 42.0f, c + 10.0f}}, "S",
                                            mix.solo, true, fill(translate("Solo {name}"), {{"name", label}}), -1);
        if (s.clicked) {
            mix.solo = !mix.solo;
            changed = true;
        }
        learnable(app, ui, s, deck_target(deck, DeckCtlKind::StemSolo, static_cast<std::uint8_t>(i)));
        const float f0 = xi + a + 46.0f;
        const float f1 = xi + column - 6.0f;
        // A narrow column drops the fader and keeps the buttons. At 100 wide it would run from 84
        // to 94 and is left out; at 120 it runs from 84 to 114 and is drawn.
        if (f1 - f0 > 20.0f) {
            // The fader works on a copy, so a value that isn't finite is dropped before it reaches
            // the mix; clamp alone would let NaN through.
            float volume = mix.volume;
            const std::string hover = fill(translate("{name} volume"), {{"name", label}});
            const gui::Response f = fader(ui, {.rect = {{f0, rect.max.y - 21.0f}, {f1, rect.max.y - 3.0f}},
                                               .name = hover,
                                               .id = gui::id_with(ui.id(), "volume"),
                                               .value = volume,
                                               .max = 1.0f,
                                               .reset = 1.0f,
                                               .kind = FaderKind::Percent{colour}});
            if (f.changed && std::isfinite(volume)) {
                mix.volume = std::clamp(volume, 0.0f, 1.0f);
                changed = true;
            }
            learnable(app, ui, f, deck_target(deck, DeckCtlKind::StemVolume, static_cast<std::uint8_t>(i)));
        }
        ImGui::PopID();
    }
    ImGui::PopID();
    // Applied once after the loop, however many controls changed; the edits above only write
    // stem_mix.
    if (changed) act(app, [deck](auto& ctx) { actions::apply_stem_mix(ctx, deck); });
}

void tempo_column(App& app, gui::Ui& ui, std::size_t deck, const DeckLayout& l) {
    const theme::Palette pal = theme::active_palette();
    ks_dj::DjShared& sh = *app.dj.engine->shared();
    actions::DeckState& state = app.dj.decks[deck];
    auto& dj = app.settings.dj;

    const gui::Response range = theme::theme_pill(ui, l.range_pill, tempo_range_text(dj.tempo_range), false,
                                                  pal.accent, translate("Tempo range (click for the next)"));
    if (range.clicked) {
        // The range lives in the app's settings and not in the deck's state, so a click here
        // changes it for the other decks as well.
        dj.tempo_range = actions::next_tempo_range(dj.tempo_range);
        app.settings_changed = true;
    }
    learnable(app, ui, range, deck_target(deck, DeckCtlKind::TempoRange));

    const bool synced = ks_dj::switch_on(sh.decks[deck].sync.load());
    // The layout may leave the fader out; the range pill, readout and nudge buttons are drawn
    // regardless.
    if (l.fader) {
        float value = state.tempo_fader;
        const std::string hover(
            translate("Tempo: drag (Shift for fine steps), the wheel, or double-click for the track's own"));
        const gui::Response f = fader(ui, {.rect = *l.fader,
                                           .name = hover,
                                           .id = gui::id_with(ui.id(), "dj-tempo"),
                                           .value = value,
                                           .max = 1.0f,
                                           .reset = 0.0f,
                                           .kind = FaderKind::Tempo{synced ? pal.accent : pal.text_dim}});
        // The new value goes through the action instead of being written to tempo_fader here, and
        // only if it is finite.
        if (f.changed && std::isfinite(value)) act(app, [deck, value](auto& c) { actions::set_tempo_fader(c, deck, value); });
        learnable(app, ui, f, deck_target(deck, DeckCtlKind::Tempo));
    }

    // Read from the deck's target rate and not from the fader, so the two needn't agree.
    const TempoReadout readout = tempo_readout(sh.cells[deck].rate_target.load());
    ui.painter().text(l.readout, gui::Align2::center_center(), readout.text, {gui::MONOSPACE, 10.5f},
                      readout.dim ? pal.text_dim : pal.text);

    // The nudge buttons: lit while held here or on a controller.
    const int held = state.nudge_ui.held + state.nudge_midi;
    const gui::Response slower = chip_button(
        ui, l.nudge_down, "\u2039", held < 0, true,
        translate(synced ? "Slower while held (nudge): the beat moves back off the clock's, and sync holds it there"
                         : "Slow down while held (nudge)"),
        -1);
    learnable(app, ui, slower, deck_target(deck, DeckCtlKind::BendDown));
    const gui::Response faster = chip_button(
        ui, l.nudge_up, "\u203A", held > 0, true,
        translate(synced ? "Faster while held (nudge): the beat moves on off the clock's, and sync holds it there"
                         : "Speed up while held (nudge)"),
        -1);
    learnable(app, ui, faster, deck_target(deck, DeckCtlKind::BendUp));
    // An ImGui item stays active while the mouse button is held on it, which gives a hold where
    // `clicked` would give a single frame. Read after both buttons are drawn, so a press made in
    // this frame is seen.
    const ImGuiID active = ImGui::GetActiveID();
    // Called on each frame, held or not, so that letting go is passed on too. The lit state above
    // was read before this call and follows on the next frame.
    state.nudge_ui.draw(held_nudge(active == slower.id, active == faster.id));
}

}  // namespace

void show_deck(App& app, gui::Ui& ui, std::size_t deck, gui::Rect rect) {
    // The helpers below use the engine pointer and index the decks unchecked, so they depend on
    // this test.
    if (!app.dj.engine || deck >= actions::DECKS) return;
    // Sets the same controls apart between decks; both pushes are popped at the end, so a return
    // added in between must pop them too.
    ImGui::PushID(static_cast<int>(deck));
    ImGui::PushID("dj-deck");
    // Comes first because it fills the panel's background, which would cover anything painted
    // before it. A drop is also handled here, ahead of the layout and status readings.
    frame_and_drop(app, ui, deck, rect);
    const actions::DeckState& state = app.dj.decks[deck];
    const DeckLayout l = deck_layout(rect, state.stem_set.has_value());
    // One reading serves the title row and both waveform strips, so they show the same position
    // within a frame.
    const ks_dj::DjStatus status = app.dj.engine->deck_status(deck);
    title_row(app, ui, deck, l, status);
    phase_meter(app, ui, deck, l.phase);
    if (l.lane) show_main_lane(app, ui, deck, *l.lane, status);
    show_overview(app, ui, deck, l.overview, status);
    if (l.stems) stems_row(app, ui, deck, *l.stems);
    show_transport_row(app, ui, deck, l.transport);
    show_deck_key_row(app, ui, deck, l.key_row);
    tempo_column(app, ui, deck, l);
    ImGui::PopID();
    ImGui::PopID();
}

}  // namespace kestruneplayer::ui::dj
