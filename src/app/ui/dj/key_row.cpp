// A deck's key and tempo row: key lock, the key shift with its readout,
// FLUX and MATCH on the left; the beat grid's nudges and its menu on the
// right. The menu's choice is carried out in the same frame.

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "app/analysis/app_analysis.hpp"
#include "app/analysis/beats.hpp"
#include "app/app/app.hpp"
#include "app/app/dj_ports.hpp"
#include "app/app/logic_ports.hpp"
#include "app/dj/actions.hpp"
#include "app/ui/chip_button.hpp"
#include "app/ui/dj/beat_grid_menu.hpp"
#include "app/ui/dj/dj_learn.hpp"
#include "app/ui/dj/dj_view.hpp"
#include "app/ui/dj/view_rules.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui::dj {

namespace gui = ks_platform::gui;
using ks_core::settings::DeckCtlKind;
using ks_core::settings::MidiTarget;
using ks_core::text::fill;
using ks_core::text::translate;
namespace actions = kestruneplayer::dj;

namespace {

// In seconds: 0.005 is the 5 ms the nudges' tips announce. Those tips carry 5 and 1 as their own
// literals, so a changed step needs its tip changed along with it.
inline constexpr double GRID_STEP = 0.005;
inline constexpr double GRID_FINE_STEP = 0.001;

void act(App& app, const std::function<void(actions::DjContext&)>& f) { app::with_dj(app, f); }

// The track's own steady grid comes first, then the deck's tempo map, then an empty source. A
// stored grid whose second value is 0.0 counts as no grid, so such a track falls through to the
// map. The chain of tests also lets a null track or a track without analysis through without
// dereferencing it.
GridSource grid_source(const ks_library::Track* track, const actions::DeckState& deck) {
    if (track && track->analysis && track->analysis->grid && track->analysis->grid->second > 0.0)
        return {GridSource::Steady{track->analysis->grid->first, track->analysis->grid->second}};
    if (deck.tempo_map) return {GridSource::Map{deck.tempo_map}};
    return {};
}

// The menu's choice, carried out: a tempo being dragged is heard on the
// decks and stored once it is let go.
void carry_out(App& app, std::size_t deck, std::int64_t track, const GridMenuChoice& choice) {
    // Empty on frames where the menu is closed or nothing in it was picked, so the caller can run
    // this unconditionally.
    if (!choice.pick) return;
    std::visit(
        [&](const auto& p) {
            using P = std::decay_t<decltype(p)>;
            // The branches are chosen by the picked type at compile time. Beat one and the tempo
            // act on the deck; scaling, analysis and time signature act on the track's id. The
            // last else takes every remaining type, so a new kind of choice needs its own branch
            // ahead of it.
            if constexpr (std::is_same_v<P, GridMenuChoice::BeatOneHere>) {
                act(app, [deck](auto& c) { actions::set_downbeat(c, deck); });
            } else if constexpr (std::is_same_v<P, GridMenuChoice::SetTempo>) {
                act(app, [&](auto& c) {
                    // The drag comes before the commit because commit takes no tempo of its own:
                    // the final bpm has to be handed over first. While p.done is false the drag
                    // stays open and nothing is committed.
                    app.dj.tempo_drag.drag(c, deck, p.bpm);
                    if (p.done) app.dj.tempo_drag.commit(c);
                });
            } else if constexpr (std::is_same_v<P, GridMenuChoice::ScaleTempo>) {
                analysis::scale_track_tempo(app, track, p.factor);
            } else if constexpr (std::is_same_v<P, GridMenuChoice::Reanalyze>) {
                analysis::analyze_track_again(app, track, p.low, p.high);
            } else {
                beats::set_time_signature(app, track, p.sig);
            }
        },
        *choice.pick);
}

}  // namespace

void show_deck_key_row(App& app, gui::Ui& ui, std::size_t deck, gui::Rect rect) {
    // Leaves before the two PushID calls, so the ID stack stays balanced; any return added further
    // down would have to pop both.
    if (!app.dj.engine || deck >= actions::DECKS) return;
    ImGui::PushID(static_cast<int>(deck));
    ImGui::PushID("dj-key-row");
    ks_dj::DeckControls& block = app.dj.engine->shared()->decks[deck];
    actions::DeckState& state = app.dj.decks[deck];
    // The lookup's result is tested for null separately from has_track: the deck can name a track
    // while this pointer is null. Buttons that need just a loaded deck use has_track, anything
    // that reads the track tests the pointer.
    const ks_library::Track* track = state.track ? app.track_map.get(*state.track) : nullptr;
    const bool has_track = state.track.has_value();
    // Gates the two nudges. The track must have an analysis, and then either a steady grid with a
    // positive second value or the deck's tempo map is enough.
    const bool has_grid = track && track->analysis &&
                          ((track->analysis->grid && track->analysis->grid->second > 0.0) || state.tempo_map);
    const float l = rect.min.x;
    const float r = rect.max.x;
    // Both numbers are offsets from the row's left edge: with the edge at 100, left(34, 56) spans
    // 134 to 156.
    const auto left = [&](float a, float b) { return gui::Rect{{l + a, rect.min.y}, {l + b, rect.max.y}}; };
    // Offsets count inward from the right edge, so the larger one comes first: with the edge at
    // 500, right(96, 74) spans 404 to 426. Swapped arguments would give a rectangle with negative
    // width.
    const auto right = [&](float a, float b) { return gui::Rect{{r - a, rect.min.y}, {r - b, rect.max.y}}; };
    // Decides by width which of FLUX, MATCH and the grid group appear. Key lock and the key shift
    // are drawn at any width.
    const KeyRowShows shows = key_row_shows(rect.width());
    const theme::Palette pal = theme::active_palette();
    const auto target = [deck](DeckCtlKind kind) {
        return MidiTarget::dj_deck(static_cast<std::uint8_t>(deck), {kind, 0});
    };

    // The toggle works on a local copy, and only a click writes it back. Storing on each frame
    // could overwrite a value that was set elsewhere between the load and the store.
    float keylock = block.keylock.load();
    const gui::Response kl = toggle_float(ui, left(0, 30), keylock, translate("KL"),
                                          translate("Keylock: the tempo changes, the pitch stays"));
    if (kl.clicked) block.keylock.store(keylock);
    learnable(app, ui, kl, target(DeckCtlKind::Keylock));

    const gui::Response down =
        chip_button(ui, left(34, 56), "\u2212", false, true, translate("Key down a semitone"), -1);
    if (down.clicked) act(app, [deck](auto& c) { actions::shift_key(c, deck, -1.0f); });
    learnable(app, ui, down, target(DeckCtlKind::KeyDown));

    // The readout is painted by hand, so it needs its own interaction area and ID to receive the
    // hover text and the double-click.
    const gui::Rect readout = left(60, 86);
    gui::Response shift = ui.interact(readout, gui::id_with(ui.id(), "key-shift"), gui::Sense::click_only());
    const float shift_value = block.key_shift.load();
    // Only picks the colour: zero steps is drawn dim, any other count in the accent. The text
    // itself is made from the unrounded shift_value.
    const int steps = key_shift_steps(shift_value);
    ui.painter().text(readout.center(), gui::Align2::center_center(), key_shift_text(shift_value),
                      {gui::MONOSPACE, 12.0f}, steps != 0 ? pal.accent : pal.text_dim);
    shift.on_hover_text(translate("Key shift in semitones (double-click: back to the track's key)"));
    // The reset writes the shared value directly, while the two buttons beside it go through
    // actions::shift_key.
    if (shift.double_clicked) block.key_shift.store(0.0f);

    const gui::Response up = chip_button(ui, left(90, 112), "+", false, true, translate("Key up a semitone"), -1);
    if (up.clicked) act(app, [deck](auto& c) { actions::shift_key(c, deck, 1.0f); });
    learnable(app, ui, up, target(DeckCtlKind::KeyUp));

    if (shows.flux) {
        const auto& flux = app.settings.dj.flux;
        // The size test comes first, so a settings list shorter than the deck count reads as unlit
        // instead of being indexed past its end.
        const bool lit = deck < flux.size() && flux[deck];
        const gui::Response f = chip_button(
            ui, left(116, 160), translate("FLUX"), lit, true,
            translate("Flux: scratched, or while a loop plays, the track moves on unheard; let go (or "
                      "out of the loop), the deck plays on from there, in time"),
            -1);
        if (f.clicked) act(app, [deck](auto& c) { actions::toggle_flux(c, deck); });
        learnable(app, ui, f, target(DeckCtlKind::Flux));
    }
    if (shows.match) {
        const gui::Response m =
            chip_button(ui, left(164, 216), translate("MATCH"), false, has_track,
                        translate("Shift the key to match the other deck's (keylock on)"), -1);
        if (m.clicked) act(app, [deck](auto& c) { actions::key_match(c, deck); });
        learnable(app, ui, m, target(DeckCtlKind::KeyMatch));
    }

    if (shows.grid) {
        const auto tip = [](std::string_view english) {
            return fill(translate(english), {{"ms", 5}, {"fine", 1}});
        };
        // Read once for the frame, so both nudges use the same step. With Shift held, earlier
        // passes -0.001 and later 0.001; without it they pass -0.005 and 0.005.
        const double step = ui.shift() ? GRID_FINE_STEP : GRID_STEP;
        const gui::Response earlier = chip_button(ui, right(96, 74), "\u2039", false, has_grid,
                                                  tip("Beat grid earlier by {ms} ms (Shift: {fine} ms)"), -1);
        if (earlier.clicked) act(app, [deck, step](auto& c) { actions::shift_grid(c, deck, -step); });
        learnable(app, ui, earlier, target(DeckCtlKind::GridEarlier));

        const gui::Response grid = chip_button(
            ui, right(72, 24), translate("GRID"), false, has_track,
            translate("The beat grid: beat 1 here, its tempo, halve or double it, analyze it again, or "
                      "its time signature"),
            -1);
        // Starts empty on each frame and is filled by the menu body, which has to run before
        // carry_out and the cancel test below read it.
        GridMenuChoice choice;
        bool field_active = false;
        const bool open = drop_down_menu(ui, grid, gui::id_with(grid.id, "beat-grid"), false, [&] {
            if (!has_track) return;
            // The track's own signature stays empty when it has none; the playback setting is
            // handed to the menu as a separate argument, so the menu can tell the two apart.
            const std::optional<ks_core::TimeSig> own = track ? track->time_sig : std::nullopt;
            std::optional<double> dragging;
            // There is one tempo drag for all decks, so its bpm is shown here only when it belongs
            // to this deck's track; otherwise the menu gets no dragged value.
            if (app.dj.tempo_drag.active() && app.dj.tempo_drag.track() == state.track)
                dragging = app.dj.tempo_drag.bpm();
            beat_grid_menu(choice, grid_source(track, state), own, app.settings.playback.time_sig, dragging);
            // ImGui answers this for the whole interface, not just this menu. It is therefore
            // sampled inside the body and counts below only together with open.
            field_active = ImGui::IsAnyItemActive();
        });
        if (has_track && state.track) carry_out(app, deck, *state.track, choice);
        // A dragged tempo not let go into the grid (the menu closed, the typing
        // cancelled) gives the decks the stored tempo back.
        const bool dragging_here = open && field_active;
        // Cancels a drag of this deck's track once no field is held in the open menu. A SetTempo
        // pick in this very frame is exempt: on letting go, the field may already be inactive
        // while the choice still carries the final tempo. Drags on other tracks are left alone.
        if (app.dj.tempo_drag.active() && app.dj.tempo_drag.track() == state.track && !dragging_here &&
            !(choice.pick && std::holds_alternative<GridMenuChoice::SetTempo>(*choice.pick)))
            act(app, [&](auto& c) { app.dj.tempo_drag.cancel(c); });
        learnable(app, ui, grid, target(DeckCtlKind::GridDownbeat));

        const gui::Response later = chip_button(ui, right(22, 0), "\u203A", false, has_grid,
                                                tip("Beat grid later by {ms} ms (Shift: {fine} ms)"), -1);
        if (later.clicked) act(app, [deck, step](auto& c) { actions::shift_grid(c, deck, step); });
        learnable(app, ui, later, target(DeckCtlKind::GridLater));
    }
    // Undoes the two pushes at the top, the row's name first and then the deck number.
    ImGui::PopID();
    ImGui::PopID();
}

}  // namespace kestruneplayer::ui::dj
