/*
 * Lays out, draws and runs the transport section. `transport_layout` turns the band and the
 * enabled blocks into positions, `transport_block` draws the buttons from a `TransportView` and
 * collects what was asked in `TransportRequests`, and `apply_transport` then carries that out on
 * the player. Drawing the buttons and changing playback are thus kept apart. One thing outlives
 * the frame here: whether CUE was held, kept in the GUI memory. The loop strip and the filter,
 * effects and master blocks follow once the requests are applied.
 */
#include "app/ui/player/transport.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "app/app/app.hpp"
#include "app/i18n/i18n.hpp"
#include "app/app/midi_ports.hpp"
#include "app/midi/midi_side.hpp"
#include "app/player/cue.hpp"
#include "app/ui/learn/learnable.hpp"
#include "app/ui/chain/adding.hpp"
#include "app/player/jumps.hpp"
#include "app/ui/chip_button.hpp"
#include "app/ui/eq/eq_editor.hpp"
#include "app/ui/painters.hpp"
#include "app/ui/player/master_filter.hpp"
#include "app/ui/player/master_section.hpp"
#include "app/ui/player/player_ops.hpp"
#include "app/ui/player/player_view.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"
#include "engine/engine.hpp"
#include "platform/gui/popup_walk.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;
using gui::Pos2;
using gui::Rect;

namespace {

constexpr float LOOP_STRIP_HALF = LOOP_STRIP_WIDTH / 2.0f;
constexpr float SECOND_ROW_TOP = 70.0f;
constexpr float SECOND_ROW_LINE = 67.0f;
constexpr float SEPARATOR_TOP = 6.0f;
constexpr float SEPARATOR_BOTTOM = 58.0f;

// Chip colours of the transport block: deck colours 1 and 2, none (−1).
constexpr std::int8_t CUE_COLOUR = 1;
constexpr std::int8_t JUMP_COLOUR = 2;

// A vertical separator at x, kept sharp on a half point.
Separator vertical(float x, float y0) {
    // A line one point wide centred on a half point fills one whole column instead of two half
    // ones: x = 100.3 becomes 100.5 and covers 100 to 101.
    const float sharp = std::round(x) + 0.5f;
    return {{sharp, y0 + SEPARATOR_TOP}, {sharp, y0 + SEPARATOR_BOTTOM}};
}

gui::Id cue_down_key() {
    // Made from a fixed parent of 0, so the key does not depend on the ID stack at the place of
    // the call.
    return gui::id_with(0, "player-cue-down");
}

// One beat-jump button: its chip, the wheel over it and its size menu.
// `size` is the jump size shown, updated by the wheel or the menu.
void jump_button(gui::Ui& ui, const theme::Palette& pal, Rect rect, int direction,
                 const TransportView& view, std::uint32_t& size, TransportRequests& out) {
    const std::string label = jump_label(direction, size);
    gui::Response r =
        chip_button(ui, pal, rect, label, false, view.track_loaded, std::nullopt, JUMP_COLOUR);
    // The tooltip is translated and built only when it is wanted, not in every frame.
    if (hover_text_wanted(r)) r.on_hover_text(jump_tooltip(direction, view.loop_running, size));
    if (r.clicked) out.jump = direction;
    // The direction is part of the target, so jumping back and jumping forward are learned as two
    // separate controls.
    const auto target = ks_core::settings::MidiTarget::with_direction(
        ks_core::settings::MidiTargetKind::BeatJump, static_cast<std::int8_t>(direction));
    const learn::LearnMark mark{std::ranges::find(view.mapped, target) != view.mapped.end(),
                                view.learning && *view.learning == target};

    if (r.hovered) {
        ui.ctx().claim_wheel(rect);
        float sum = 0.0f;
        // The wheel movement of the whole frame is added up first, so one frame changes the size
        // by one step at most.
        for (const gui::WheelEvent& e : ui.ctx().wheel_events()) sum += e.delta.y;
        const std::uint32_t stepped = jump_size_after_wheel(size, sum);
        if (stepped != size) {
            size = stepped;
            out.jump_beats = stepped;
        }
    }

    // The size menu opens on a right click, with or without a track.
    const bool opens = r.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right);
    // The usual way out, taken when no menu can be open, which spares the popup calls. The learn
    // marker still has to be painted here, because the code below that paints it is skipped.
    if (!opens && !learn::menu_may_be_open() && !gui::walking_popups()) {
        learn::skip_menu();
        learn::paint_learn_marker(ui.painter(), r.rect, mark, view.time);
        return;
    }
    const gui::Id menu = gui::id_with(r.id, "jump-size-menu");
    // `OpenPopupEx` and `BeginPopupEx` take the finished id as it is, so both must get the same
    // `menu`; it comes from the button's id, which gives each direction a menu of its own.
    if (opens) ImGui::OpenPopupEx(menu);
    if (ImGui::BeginPopupEx(menu, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                      ImGuiWindowFlags_NoSavedSettings)) {
        const auto picked = jump_size_menu(size);
        // The button's own MIDI learn follows the sizes.
        ImGui::Separator();
        const learn::LearnChoice choice = learn::learn_menu_items(mark.mapped);
        if (choice != learn::LearnChoice::None) {
            // A learn choice closes the menu by hand, and this must happen before `EndPopup`,
            // while the popup is still the current one.
            ImGui::CloseCurrentPopup();
            out.learn.emplace(target, static_cast<int>(choice));
        }
        ImGui::EndPopup();
        // Picking the size already in use makes no request, so the settings are not marked as
        // changed for nothing.
        if (picked && *picked != size) {
            size = *picked;
            out.jump_beats = *picked;
        }
    }
    learn::paint_learn_marker(ui.painter(), r.rect, mark, view.time);
}

}  // namespace

// --- layout ----------------------------------------------------------------------

float transport_need(const ks_core::settings::Blocks& blocks) {
    // The width needed for a single row. With loops, filter and effects on it is 830 + 192 + 368 =
    // 1390.
    return (blocks.loops ? 830.0f : 240.0f) + (blocks.filter ? 192.0f : 0.0f) +
           (blocks.effects ? 368.0f : 0.0f);
}

float transport_height(const ks_core::settings::Blocks& blocks, float width) {
    // Only the loop strip can move to a second row, so without it the height stays at one row
    // however narrow the band is. A width equal to the need still fits: with all three blocks on,
    // 1390 gives one row and 1389 gives two.
    return blocks.loops && width < transport_need(blocks) ? TRANSPORT_TWO_ROWS : TRANSPORT_ONE_ROW;
}

// Places the blocks from both ends of the band: transport at the left, master at the right,
// effects and filter leftwards from there, and the loop strip in what remains. A block that is off
// leaves its optional position empty, and `show_transport` draws by that.
TransportLayout transport_layout(const ks_core::settings::Blocks& blocks, Rect band) {
    const float x0 = band.min.x;
    const float y0 = band.min.y;
    const float x1 = band.max.x;
    TransportLayout out;
    out.height = transport_height(blocks, x1 - x0);
    out.transport = Rect::from_min_size({x0, y0}, {TRANSPORT_BLOCK_WIDTH, TRANSPORT_ONE_ROW});
    out.master =
        Rect::from_min_size({x1 - MASTER_AREA_WIDTH, y0}, {MASTER_AREA_WIDTH, TRANSPORT_ONE_ROW});

    const float xe = x1 - 432.0f;
    if (blocks.effects) out.effects = Pos2{xe, y0};
    // The filter ends 20 points left of the effects, or 84 left of the band's right edge without
    // them. With x1 = 1400 that end is at 948 or at 1316. The value is worked out even when the
    // filter is off, but then not used.
    const float xf = (blocks.effects ? xe - 20.0f : x1 - 84.0f) - FILTER_BLOCK_WIDTH;
    if (blocks.filter) out.filter = Pos2{xf, y0};
    // The left edge of the leftmost block on the right side, which is where the room for the loop
    // strip ends.
    const float xr = blocks.filter ? xf : blocks.effects ? xe : x1 - MASTER_AREA_WIDTH;

    out.separators.push_back(vertical(x1 - 74.0f, y0));
    // Halfway in the 20-point gap between filter and effects.
    if (blocks.effects) out.separators.push_back(vertical(xe - 10.0f, y0));
    if (blocks.loops) {
        out.loop_strip_second_row = out.height == TRANSPORT_TWO_ROWS;
        if (!out.loop_strip_second_row) {
            // Centred between the end of the transport block and `xr`, then rounded so that the
            // strip starts at a whole offset when its half width is whole.
            const float left =
                std::round((x0 + TRANSPORT_BLOCK_WIDTH + xr) / 2.0f) - LOOP_STRIP_HALF;
            out.loop_strip = Pos2{left, y0};
            out.separators.push_back(vertical((x0 + TRANSPORT_BLOCK_WIDTH + left) / 2.0f, y0));
            // Needed for the filter alone: when the effects are the next block, the separator 10
            // points left of them already stands in this gap.
            if (blocks.filter)
                out.separators.push_back(vertical((left + LOOP_STRIP_WIDTH + xf) / 2.0f, y0));
        } else {
            // In its own row the strip has no neighbours, so it is centred on the whole band
            // instead of on the free room.
            out.loop_strip =
                Pos2{std::round((x0 + x1) / 2.0f - LOOP_STRIP_HALF), y0 + SECOND_ROW_TOP};
            out.separators.push_back({{x0, y0 + SECOND_ROW_LINE}, {x1, y0 + SECOND_ROW_LINE}});
        }
    } else if (blocks.filter) {
        out.separators.push_back(vertical(xf - 10.0f, y0));
    }
    return out;
}

// --- beat jumps ------------------------------------------------------------------

std::uint32_t jump_size_after_wheel(std::uint32_t size, float wheel_sum) {
    // NaN needs its own test because it compares unequal to 0 and would otherwise count as a step
    // down. Beyond that only the sign matters: sums of 0.2 and 3 both go one step up.
    if (!(wheel_sum != 0.0f) || std::isnan(wheel_sum)) return size;
    return playback::next_jump_size(size, wheel_sum > 0.0f ? 1 : -1);
}

std::string jump_label(int direction, std::uint32_t size) {
    const std::string n = std::to_string(size);
    // The arrow stands on the side the jump goes to: size 4 gives "◀4" for −1 and "4▶" for +1.
    return direction < 0 ? "◀" + n : n + "▶";
}

std::string jump_tooltip(int direction, bool loop_running, std::uint32_t size) {
    // Each case is a whole sentence with its own plural forms rather than one put together from
    // pieces, so a translation is free to order its words. A direction of 0 would read as forward.
    if (direction < 0) {
        if (loop_running)
            return i18n::translate_plural(
                size,
                "Jump {n} beat back, taking the loop along — wheel or right-click for the jump "
                "size",
                "Jump {n} beats back, taking the loop along — wheel or right-click for the jump "
                "size");
        return i18n::translate_plural(
            size, "Jump {n} beat back — wheel or right-click for the jump size",
            "Jump {n} beats back — wheel or right-click for the jump size");
    }
    if (loop_running)
        return i18n::translate_plural(
            size,
            "Jump {n} beat forward, taking the loop along — wheel or right-click for the jump size",
            "Jump {n} beats forward, taking the loop along — wheel or right-click for the jump "
            "size");
    return i18n::translate_plural(
        size, "Jump {n} beat forward — wheel or right-click for the jump size",
        "Jump {n} beats forward — wheel or right-click for the jump size");
}

std::optional<std::uint32_t> jump_size_menu(std::uint32_t current) {
    gui::Context& ctx = gui::Context::current();
    {
        // The braces end the heading font here, so the sizes below are drawn in the menu's normal
        // font.
        const gui::FontScope heading({gui::SEMIBOLD, 12.0f});
        // The copy into a string gives "%s" the closing null character, which a string view does
        // not promise.
        ImGui::TextDisabled("%s", std::string(ks_core::text::translate("Jump size")).c_str());
    }
    // Stays empty in frames without a click. A clicked `Selectable` closes its popup by itself, so
    // nothing here has to.
    std::optional<std::uint32_t> picked;
    for (const std::uint32_t size : JUMP_SIZES) {
        const std::string label = i18n::translate_plural(size, "{n} beat", "{n} beats");
        const bool selected = size == current;
        if (ImGui::Selectable(label.c_str(), selected)) picked = size;
        // Has to come straight after the `Selectable`, as it describes the item drawn last.
        describe_last_item(ctx, gui::WidgetKind::Button, label, true, selected);
    }
    return picked;
}

// --- the transport block ---------------------------------------------------------

CueEdge cue_edge(bool held_before, bool held_now) {
    // Reports changes, not states: not held then held is `Pressed`, held then not held is
    // `Released`, and two equal frames give `None`.
    if (held_before == held_now) return CueEdge::None;
    return held_now ? CueEdge::Pressed : CueEdge::Released;
}

namespace {

// A transport button's MIDI learn menu and marker.
void learn_on(gui::Ui& ui, const gui::Response& r, const char* id, ks_core::settings::MidiTargetKind kind,
              const TransportView& view, TransportRequests& out) {
    const auto target = ks_core::settings::MidiTarget::of(kind);
    const learn::LearnMark mark{std::ranges::find(view.mapped, target) != view.mapped.end(),
                                view.learning && *view.learning == target};
    const learn::LearnChoice choice = learn::learnable(ui, r, id, mark, view.time);
    // There is one slot for a learn choice per frame, so a later button's choice would replace an
    // earlier one.
    if (choice != learn::LearnChoice::None) out.learn.emplace(target, static_cast<int>(choice));
}

}  // namespace

// Draws the buttons at offsets from `o` and returns what was asked without touching the player.
// `PushID` and `PopID` must stay paired, so a return between them would upset the identities of
// everything drawn afterwards.
TransportRequests transport_block(gui::Ui& ui, Pos2 o, const TransportView& view) {
    namespace text = ks_core::text;
    TransportRequests out;
    // Its own identities, whatever the view draws before it (CUE must stay
    // the same widget while it is held).
    ImGui::PushID("player-transport");
    const auto at = [o](float left, float top, float width, float height) {
        return Rect::from_min_size({o.x + left, o.y + top}, {width, height});
    };

    const theme::Palette pal = theme::active_palette();
    // CUE: what matters is whether it is held down, from frame to frame.
    const gui::Response cue = chip_button(
        ui, pal, at(0, 0, 46, 36), text::translate("CUE"), view.track_loaded && !view.playing,
        view.track_loaded,
        text::translate("CUE: playing, back to the cue point and paused; paused, the cue point "
                        "moves here; held at the cue point, it plays while held"),
        CUE_COLOUR);
    // The active id is compared instead of reading a click, since CUE acts at the press and again
    // at the release. ImGui keeps a pressed button active when the pointer slides off it, so the
    // hold goes on until the mouse button is let go.
    const bool held = ImGui::GetActiveID() == cue.id;
    gui::Memory& memory = ui.ctx().memory();
    // A missing entry counts as not held, which covers the first frame.
    const bool held_before = memory.get_float(cue_down_key()).value_or(0.0f) != 0.0f;
    out.cue = cue_edge(held_before, held);
    // The new state must be stored at each edge. A hold of three frames gives Pressed, None, None
    // and then Released; without the store every held frame would be another press.
    if (out.cue != CueEdge::None) memory.set_float(cue_down_key(), held ? 1.0f : 0.0f);
    using K = ks_core::settings::MidiTargetKind;
    learn_on(ui, cue, "learn-cue", K::Cue, view, out);

    const gui::Response play = transport_icon_button(
        ui, at(50, 0, 56, 36), view.playing ? TransportIcon::Pause : TransportIcon::Play,
        text::translate("Play / pause (Space)"), true, true);
    if (play.clicked) out.play_pause = true;
    learn_on(ui, play, "learn-play", K::PlayPause, view, out);

    const gui::Response cup =
        chip_button(ui, pal, at(110, 0, 46, 36), text::translate("CUP"), false, view.track_loaded,
                    text::translate("CUP: play from the cue point"), CUE_COLOUR);
    if (cup.clicked) out.cue_play = true;
    learn_on(ui, cup, "learn-cup", K::CuePlay, view, out);

    const gui::Response previous =
        transport_icon_button(ui, at(0, 40, 36, 24), TransportIcon::Previous,
                              text::translate("Previous track (Ctrl+←)"), false, true);
    if (previous.clicked) out.previous = true;
    learn_on(ui, previous, "learn-previous", K::PrevTrack, view, out);

    // A copy shared by both jump buttons. A size changed over the left one is already on the right
    // one's label in the same frame, while the left one shows it in the next.
    std::uint32_t size = view.jump_beats;
    jump_button(ui, pal, at(40, 40, 36, 24), -1, view, size, out);
    jump_button(ui, pal, at(80, 40, 36, 24), +1, view, size, out);

    const gui::Response next = transport_icon_button(ui, at(120, 40, 36, 24), TransportIcon::Next,
                                                     text::translate("Next track (Ctrl+→)"), false, true);
    if (next.clicked) out.next = true;
    learn_on(ui, next, "learn-next", K::NextTrack, view, out);
    ImGui::PopID();
    return out;
}

// Carries out a frame's requests in a fixed order, so several in one frame have a defined result:
// a cue edge first, the step to the next track last. Fields left at their defaults do nothing.
void apply_transport(TransportTarget& t, const TransportRequests& r) {
    using playback::PlayerAction;
    switch (r.cue) {
        case CueEdge::Pressed:
            playback::cue(t.player, t.waves, t.cue_preview);
            break;
        case CueEdge::Released:
            playback::cue_released(t.player, t.waves, t.cue_preview);
            break;
        case CueEdge::None:
            break;
    }
    if (r.play_pause) t.action(PlayerAction::PlayPause{});
    if (r.cue_play) playback::cue_play(t.player, t.waves, t.cue_preview);
    if (r.previous) t.action(PlayerAction::PreviousTrack{});
    if (r.jump != 0) playback::beat_jump(t.player, r.jump);
    // The settings are marked as changed only for a size that really differs.
    if (r.jump_beats && *r.jump_beats != t.player.settings.ui.jump_beats) {
        t.player.settings.ui.jump_beats = *r.jump_beats;
        t.player.settings_changed = true;
    }
    if (r.next) t.action(PlayerAction::NextTrack{});
}

// --- the section -----------------------------------------------------------------

void show_transport(App& app, gui::Ui& ui, Rect band) {
    bool rack_running = false;
    playback::PlayerContext player = player_context(app, rack_running);
    show_transport(app, player, ui, band);
}

void show_transport(App& app, playback::PlayerContext& player, gui::Ui& ui, Rect band) {
    const ks_core::settings::Blocks blocks = app.settings.ui.blocks;
    const TransportLayout layout = transport_layout(blocks, band);
    const theme::Palette pal = theme::active_palette();
    const gui::Painter painter = ui.painter();
    // Painted before the blocks.
    for (const Separator& s : layout.separators)
        painter.line_segment(s.from, s.to, {1.0f, pal.line});

    TransportView view{
        .track_loaded = app.player.current_track.has_value(),
        .playing = app.player.playing,
        .loop_running = app.player.running_loop.has_value(),
        .jump_beats = app.settings.ui.jump_beats,
    };
    // The mapped targets are gathered anew each frame, so a mapping added or removed shows on the
    // buttons without further notice.
    for (const auto& m : app.settings.midi.mappings) view.mapped.push_back(m.target);
    view.learning = app.midi->dispatch.learn_target();
    view.time = ImGui::GetTime();
    // The whole block is drawn from the one view before anything is applied, so its buttons agree
    // on whether the player runs even when one of them is clicked.
    const TransportRequests requests = transport_block(ui, layout.transport.min, view);
    if (requests.learn) app::apply_learn_choice(app, requests.learn->first, requests.learn->second);
    analysis::WavesContext waves{app.track_map, app.tempo_ranges, app.analysis.waves, app.player};
    // Refers to the app's own track, tempo and wave data, so cueing works on the live state.
    TransportTarget target{player, waves, app.analysis.cue_preview,
                           [&app](const playback::PlayerAction& action) {
                               // Without the playlists a play, previous or next request is
                               // dropped.
                               if (app.playlists)
                                   playback::do_action(*app.playlists, app.master, action);
                           }};
    apply_transport(target, requests);

    // Comes after `apply_transport`, so the strip is drawn from the state the requests left
    // behind.
    if (layout.loop_strip) loop_strip(app, player, ui, layout.loop_strip->x, layout.loop_strip->y);

    // The master section acts through the playlist side, there from start-up on.
    if (!app.playlists) return;
    playback::Playlists& playlists = *app.playlists;
    // One object collects the learn choices of the filter, effects and master controls and is
    // applied once at the end. The transport buttons do not use it; their choice travels in the
    // requests.
    learn::Learning learning = learn::learning_of(app);
    if (layout.filter) show_filter_block(ui, *layout.filter, playlists, app.master, &learning);
    if (layout.effects) {
        // A snapshot for the effects block. Its light is on when at least one slot of the master
        // chain is filled and not bypassed, so a chain of bypassed effects stays dark. The browser
        // counts as open here only when it is visible and set to the master chain with no unit
        // chosen.
        const EffectsView effects{
            .eq = app.settings.eq,
            .fx_lit = std::ranges::any_of(fx::chain_of(app.fx.chains, fx::ChainId::master()).slots,
                                          [](const fx::Slot& s) { return s.occupied() && !s.bypass; }),
            .comp_reduction_db = app.meters.gain_reduction_1,
            .limit_reduction_db = app.meters.gain_reduction_2,
            .eq_window_open = app.eq_window_open,
            .fx_browser_open = app.fx.devices.open && !app.fx.devices.unit &&
                               app.fx.devices.chain.kind == fx::ChainKind::Master && chain::devices_visible(app),
        };
        const EffectsRequests asked = show_effects_block(ui, *layout.effects, playlists, effects, &learning);
        // The windows are switched after the block is drawn, so its buttons show the change in the
        // next frame.
        if (asked.toggle_eq_window) eq::set_eq_window_open(app, !app.eq_window_open);
        if (asked.toggle_fx_browser) chain::toggle_plugin_browser(app, 0, 0);
    }
    // The master knob has no switch among the blocks, so it is drawn whichever of them are on.
    show_master_knob(ui, layout.master, playlists, app.master, &learning);
    learn::apply_choice(app, learning);
}

}  // namespace kestruneplayer::ui
