// A deck's transport row: CUE, PLAY and SYNC, the beat jumps with their
// size menus, IN and OUT, and the beat-loop group, each dropping out below
// its width.

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <string>

#include "app/app/app.hpp"
#include "app/app/dj_ports.hpp"
#include "app/dj/actions.hpp"
#include "app/i18n/i18n.hpp"
#include "app/ui/chip_button.hpp"
#include "app/ui/dj/dj_learn.hpp"
#include "app/ui/dj/dj_view.hpp"
#include "app/ui/dj/view_rules.hpp"
#include "app/ui/painters.hpp"
#include "app/ui/theme/colours.hpp"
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

// The sizes the menu offers, in beats. A stored size that is not among them still works for the
// jumps; the menu then marks none as selected.
inline constexpr std::array<std::uint32_t, 6> JUMP_SIZES{1, 2, 4, 8, 16, 32};

MidiTarget deck_target(std::size_t deck, DeckCtlKind kind) {
    return MidiTarget::dj_deck(static_cast<std::uint8_t>(deck), {kind, 0});
}

void act(App& app, const std::function<void(actions::DjContext&)>& f) { app::with_dj(app, f); }

// The PLAY face: filled in the accent while playing, tinted with the first
// deck colour while paused, muted without a track.
gui::Response play_button(gui::Ui& ui, gui::Rect rect, bool playing, bool has_track) {
    const gui::Id id = gui::id_with(ui.id(), "dj-play");
    // Passes has_track on as the enabled state, matching what is described to the context below.
    gui::Response r = ui.interact(rect, id, gui::Sense::click_only(), has_track);
    const std::string name(translate(playing ? "Pause" : "Play"));
    // The face is painted by hand, so its kind, name and enabled state are described explicitly.
    // The name follows the action a click would take, Pause while playing.
    ui.ctx().describe({id, gui::WidgetKind::Button, name, has_track, {}, {}, rect});
    const theme::Palette pal = theme::active_palette();
    // The muted look is the starting point and stays when there is no track. Playing is tested
    // before has_track, so it decides the look whenever it is true.
    gui::Colour fill = pal.panel, outline = pal.line, icon = theme::muted_text(pal);
    if (playing) {
        fill = outline = pal.accent;
        icon = theme::contrast_text(pal.accent);
    } else if (has_track) {
        const gui::Colour deck = theme::deck_colour(pal, 0);
        // Index 0 is fixed, so the paused button has the same tint on each deck.
        const theme::Tint tint = theme::tinted_fill(pal, deck);
        fill = r.hovered ? tint.hover : tint.fill;
        outline = r.hovered ? deck : tint.stroke;
        icon = pal.text;
    }
    const gui::Painter p = ui.painter();
    p.rect(rect, 4.0f, fill, {1.0f, outline});
    paint_transport_icon(p, rect.shrink(4.0f), playing ? TransportIcon::Pause : TransportIcon::Play, icon);
    r.on_hover_text(translate("Play / pause"));
    return r;
}

}  // namespace

// The jump buttons' right-click menu: the sizes, then the learn items.
void jump_size_menu(std::uint32_t current, std::optional<std::uint32_t>& chosen, bool mapped,
                    learn::LearnChoice& choice) {
    gui::Context& ctx = gui::Context::current();
    for (const std::uint32_t n : JUMP_SIZES) {
        const std::string label = i18n::translate_plural(n, "{n} beat", "{n} beats");
        const bool selected = n == current;
        // A Selectable in a popup closes it by default, so picking a size needs no explicit close.
        // chosen stays empty on frames without a pick.
        if (ImGui::Selectable(label.c_str(), selected)) chosen = n;
        // Describes the item just submitted, so it must directly follow the Selectable.
        describe_last_item(ctx, gui::WidgetKind::Button, label, true, selected);
    }
    ImGui::Separator();
    // Overwrites choice on each run, so the caller's value on entry does not matter while the menu
    // is open.
    choice = learn::learn_menu_items(mapped);
}

// A jump button's learn marker and menu with the jump sizes.
void jump_learnable(App& app, gui::Ui& ui, const gui::Response& r, const MidiTarget& target) {
    // Back and forward get separate menus from their own IDs, though both menus change the same
    // jump size.
    const gui::Id menu = gui::id_with(r.id, "jump-size");
    if (r.secondary_clicked) ImGui::OpenPopupEx(menu);
    // Lives outside the popup block so that the pick is still there after EndPopup, where it is
    // applied.
    std::optional<std::uint32_t> chosen;
    learn::LearnChoice choice = learn::LearnChoice::None;
    if (ImGui::BeginPopupEx(menu, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                      ImGuiWindowFlags_NoSavedSettings)) {
        jump_size_menu(app.settings.dj.jump_beats, chosen, is_mapped(app, target), choice);
        if (choice != learn::LearnChoice::None) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    apply_learn(app, ui, r.rect, target, choice);
    // One size serves both directions and all decks. Picking the size already in use also raises
    // settings_changed.
    if (chosen) {
        app.settings.dj.jump_beats = *chosen;
        app.settings_changed = true;
    }
}

void show_transport_row(App& app, gui::Ui& ui, std::size_t deck, gui::Rect rect) {
    // Must stay ahead of the ID pushes; it also makes deck a valid index for the arrays read
    // below.
    if (!app.dj.engine || deck >= actions::DECKS) return;
    ImGui::PushID(static_cast<int>(deck));
    ImGui::PushID("dj-transport");
    // A copy taken once, so PLAY and the loop buttons agree on one state within the frame; a click
    // further down shows in them from the next frame. state below is a reference instead, so its
    // fields are read afresh at each use.
    const ks_dj::DjStatus status = app.dj.engine->deck_status(deck);
    actions::DeckState& state = app.dj.decks[deck];
    const bool has_track = state.track.has_value();
    const bool looping = status.loop_range.has_value();
    const float l = rect.min.x;
    const float w = rect.width();
    // Offsets from the row's left edge, as start and end: with the edge at 100, span(44, 82)
    // covers 144 to 182.
    const auto span = [&](float a, float b) { return gui::Rect{{l + a, rect.min.y}, {l + b, rect.max.y}}; };
    // CUE, PLAY and SYNC are drawn at any width; the groups after them depend on this result,
    // which also carries the left offsets s and u of the later groups.
    const TransportShows shows = transport_shows(w);
    const auto learn_on = [&](const gui::Response& r, DeckCtlKind kind) {
        learnable(app, ui, r, deck_target(deck, kind));
    };

    const gui::Response cue =
        chip_button(ui, span(0, 40), translate("CUE"), false, has_track,
                    translate("Playing: back to the cue point. Paused: set the cue point here"), 1);
    if (cue.clicked) act(app, [deck](auto& c) { actions::cue(c, deck); });
    learn_on(cue, DeckCtlKind::Cue);

    const gui::Response play = play_button(ui, span(44, 82), status.playing, has_track);
    if (play.clicked) act(app, [deck](auto& c) { actions::play_pause(c, deck); });
    learn_on(play, DeckCtlKind::Play);

    // Read from the shared controls, not from the status copy, and turned from a float into on or
    // off.
    const bool synced = ks_dj::switch_on(app.dj.engine->shared()->decks[deck].sync.load());
    const gui::Response sync = chip_button(
        ui, span(86, 130), translate("SYNC"), synced, has_track,
        translate("Sync on / off: the deck follows the main clock's tempo and holds its beat"), -1);
    if (sync.clicked) act(app, [deck](auto& c) { actions::sync(c, deck); });
    learn_on(sync, DeckCtlKind::Sync);

    // Copied before the buttons, so the texts and the jumps of this frame use one size. A size
    // picked in the back button's menu reaches both buttons on the next frame.
    const std::uint32_t jump = app.settings.dj.jump_beats;
    if (shows.jumps) {
        const gui::Response back = chip_button(
            ui, span(140, 164), "\u25C0", false, has_track,
            fill(translate("Jump back {n} beats (right-click: how far)"), {{"n", jump}}), 2);
        // The size is unsigned, so it is made a double before the sign is changed: 16 becomes
        // -16.0, where negating the unsigned number would wrap around to a huge one.
        if (back.clicked)
            act(app, [deck, jump](auto& c) { actions::beat_jump(c, deck, -static_cast<double>(jump)); });
        jump_learnable(app, ui, back, deck_target(deck, DeckCtlKind::JumpBack));
        const gui::Response forward = chip_button(
            ui, span(168, 192), "\u25B6", false, has_track,
            fill(translate("Jump forward {n} beats (right-click: how far)"), {{"n", jump}}), 2);
        if (forward.clicked)
            act(app, [deck, jump](auto& c) { actions::beat_jump(c, deck, static_cast<double>(jump)); });
        jump_learnable(app, ui, forward, deck_target(deck, DeckCtlKind::JumpForward));
    }

    if (shows.in_out) {
        const float s = shows.s;
        // Lit for as long as an IN point is held, whether or not a loop is playing.
        const gui::Response in = chip_button(ui, span(s, s + 26), translate("IN"), state.loop_in.has_value(),
                                             has_track, translate("Loop in"), 2);
        if (in.clicked) act(app, [deck](auto& c) { actions::loop_in(c, deck); });
        learn_on(in, DeckCtlKind::LoopIn);
        // Needs an IN point as well as a track, because the loop runs from that point to here.
        const gui::Response out =
            chip_button(ui, span(s + 30, s + 62), translate("OUT"), false,
                        has_track && state.loop_in.has_value(),
                        translate("Loop out: loop from the IN point to here"), 2);
        if (out.clicked) act(app, [deck](auto& c) { actions::loop_out(c, deck); });
        learn_on(out, DeckCtlKind::LoopOut);
    }

    if (shows.loops) {
        const float u = shows.u;
        // Halving and doubling are enabled without a track, so the size can be chosen before one
        // is loaded; the loop button between them does need a track.
        const gui::Response halve =
            chip_button(ui, span(u, u + 22), "\u00BD", false, true, translate("Halve the loop size"), 2);
        if (halve.clicked) act(app, [deck](auto& c) { actions::halve_loop(c, deck); });
        learn_on(halve, DeckCtlKind::LoopHalve);

        // The same text is the loop button's label and part of its hover text, so the two cannot
        // disagree.
        const std::string size = loop_size_text(state.loop_size);
        const gui::Response loop = chip_button(
            ui, span(u + 26, u + 60), size, looping, has_track,
            fill(translate("A {beats}-beat loop from the nearest beat; pressed while looping, leaves the loop"),
                 {{"beats", size}}),
            2);
        // One action for both directions: entering or leaving the loop is decided inside
        // loop_button, while the lit state here comes from the status copy.
        if (loop.clicked) act(app, [deck](auto& c) { actions::loop_button(c, deck); });
        learn_on(loop, DeckCtlKind::Loop);

        const gui::Response twice =
            chip_button(ui, span(u + 64, u + 86), "\u00D72", false, true, translate("Double the loop size"), 2);
        if (twice.clicked) act(app, [deck](auto& c) { actions::double_loop(c, deck); });
        learn_on(twice, DeckCtlKind::LoopDouble);

        const std::string reloop_label(translate("RELOOP"));
        // The label's width changes with the language, so it is measured in place of a fixed
        // width. A text 50 wide gives a button from u + 90 to u + 152.
        const float t = gui::Painter::text_size({gui::SEMIBOLD, 12.0f}, reloop_label).x;
        // Tested apart from shows.loops: in a long translation RELOOP can drop out while the three
        // size buttons stay.
        if (reloop_fits(w, u, t)) {
            // There has to be something to leave or to return to: a loop that is playing now, or
            // one remembered in last_loop.
            const bool enabled = has_track && (looping || state.last_loop.has_value());
            const gui::Response reloop =
                chip_button(ui, span(u + 90, u + 90 + t + 12), reloop_label, false, enabled,
                            translate("Leave the loop, or play the last loop again"), 2);
            if (reloop.clicked) act(app, [deck](auto& c) { actions::reloop(c, deck); });
            learn_on(reloop, DeckCtlKind::Reloop);
        }
    }
    // Balances the row's name and the deck number pushed at the top.
    ImGui::PopID();
    ImGui::PopID();
}

}  // namespace kestruneplayer::ui::dj
