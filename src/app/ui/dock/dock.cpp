/*
 * Lays out and draws the docked side panels, the mixer and the central view, and moves panels
 * between places. Each frame show_docked_panels cuts its panels off the shared area, and
 * show_central takes all that is left, so it has to run after. main_views works out the tabs for
 * both, which keeps the mixer's height limit in step with the tab bar. What is open, where and how
 * wide lives in the app's settings, and changes to them set settings_changed. The frame state
 * carries caps, areas and the dragged panel between these functions; dock_window_pass applies a
 * queued move and draws the drop targets from it.
 */
#include "app/ui/dock/dock.hpp"
#include "app/ui/dock/main_view_tabs.hpp"
#include "app/ui/views.hpp"

#include <imgui.h>

#include <cmath>
#include <string>

#include "app/app/app.hpp"
#include "app/chat/chat_side.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::dock {

namespace gui = ks_platform::gui;
using ks_core::settings::DockSide;
using ks_core::settings::PanelKey;
using ks_core::settings::PanelPlace;

namespace {

constexpr float GRIP_WIDTH = 5.0f;

// Each of the four channels scaled, +0.5, within 0..255.
gui::Colour scaled(gui::Colour c, float f) {
    auto ch = [f](std::uint8_t v) {
        // The cast cuts the fraction, so the added half makes it round: 15 at 0.5 is 7.5, which
        // becomes 8.
        return static_cast<std::uint8_t>(std::clamp(static_cast<float>(v) * f + 0.5f, 0.0f, 255.0f));
    };
    return {ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

// Returns a reference into the settings, so what side_grip assigns is the saved width itself.
float& stored_width(App& app, SideKind kind) {
    auto& ui = app.settings.ui;
    switch (kind) {
        case SideKind::Chat:
            return ui.chat_width;
        case SideKind::Lyrics:
            return ui.lyrics_width;
        case SideKind::Devices:
            return ui.devices_width;
    }
    return ui.chat_width;
}

// The grip along a side panel's left edge.
void side_grip(App& app, SideKind kind, gui::Rect panel) {
    const float cap = views(app).frame_state.side_caps[static_cast<std::size_t>(kind)];
    // One window name per kind, or the grips of panels open side by side would share one window.
    const std::string id = std::string("grip-") + std::to_string(static_cast<int>(kind));
    ImGui::SetNextWindowPos({panel.min.x, panel.min.y});
    ImGui::SetNextWindowSize({GRIP_WIDTH, panel.height()});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    // ImGui's usual minimum window size is larger than the 5 wide grip and would spread it over
    // the panel.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, {1.0f, 1.0f});
    ImGui::Begin(id.c_str(), nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoFocusOnAppearing);
    // Begin has read both values by now; popping them here keeps them from the windows that
    // follow. The count must match the pushes.
    ImGui::PopStyleVar(2);
    gui::Ui ui;
    const gui::Rect grip{panel.min, {panel.min.x + GRIP_WIDTH, panel.max.y}};
    const gui::Response r = ui.interact(grip, ui.make_id("grip"), gui::Sense::drag_only());
    if (r.hovered || r.dragged) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        const gui::Colour accent = theme::active_palette().accent;
        const float x = panel.min.x + 0.5f;
        // Drawn on the foreground list because the grip's own window would clip the line to its
        // narrow strip.
        ImGui::GetForegroundDrawList()->AddLine({x, panel.min.y}, {x, panel.max.y},
                                                gui::to_imgui_colour(scaled(accent, r.dragged ? 1.0f : 0.6f)),
                                                2.0f);
    }
    gui::Memory& memory = ui.ctx().memory();
    // Remembers how far into the grip the drag began, so that the edge keeps that distance to the
    // pointer and does not jump on the first move.
    if (r.drag_started && r.interact_pointer_pos)
        memory.set_float(r.id, r.interact_pointer_pos->x - grip.min.x);
    if (r.dragged && r.interact_pointer_pos) {
        const float offset = memory.get_float(r.id).value_or(0.0f);
        const float width = grip_width(kind, panel.max.x, r.interact_pointer_pos->x, offset, cap);
        float& stored = stored_width(app, kind);
        // Compared with the stored width, not with the last frame's, so a slow drag adds up until
        // it reaches a whole point. A pointer held still does not mark the settings as changed.
        if (std::fabs(width - stored) >= 1.0f) {
            stored = width;
            app.settings_changed = true;
        }
    }
    // ImGui wants End after every Begin, whatever Begin returned, so no path may leave this
    // function early.
    ImGui::End();
}

void side_panel(App& app, frame::PanelArea& area, SideKind kind, std::string_view id,
                const frame::PanelFrame& look, const PanelContent& content) {
    const float cap = views(app).frame_state.side_caps[static_cast<std::size_t>(kind)];
    // Takes the panel off the right of what is still free, so the first panel drawn is the
    // outermost. The cap limits the width for this frame without touching the stored one.
    const gui::Rect rect = area.take_right(side_width(kind, stored_width(app, kind), cap));
    frame::panel(id, rect, look, [&](gui::Ui& ui) { content(app, ui); });
    side_grip(app, kind, rect);
}

PanelKey panel_key(DockPanel panel) {
    switch (panel) {
        case DockPanel::Rack:
            return PanelKey::Rack;
        case DockPanel::Drum:
            return PanelKey::Drum;
        case DockPanel::Looper:
            return PanelKey::Looper;
        case DockPanel::Bass:
            return PanelKey::Bass;
        case DockPanel::Synth:
            return PanelKey::Synth;
        case DockPanel::Seq:
            return PanelKey::Seq;
        case DockPanel::Devices:
            return PanelKey::Devices;
    }
    return PanelKey::Playlist;
}

// Gives the stored view of a machine, or null for the rack and the devices. The callers use the
// null to tell the two kinds apart: a machine has an open flag and one of three places here, the
// others just a dock side in the UI settings.
ks_core::settings::MachineView* machine_view(App& app, DockPanel panel) {
    auto& rack = app.settings.rack;
    switch (panel) {
        case DockPanel::Drum:
            return &rack.drum_view;
        case DockPanel::Looper:
            return &rack.looper_view;
        case DockPanel::Bass:
            return &rack.bass_view;
        case DockPanel::Synth:
            return &rack.synth_view;
        case DockPanel::Seq:
            return &rack.seq_view;
        default:
            return nullptr;
    }
}

// The dragged panel is already in `place`.
bool here_now(App& app, DockPanel panel, DockPlace place) {
    if (const auto* view = machine_view(app, panel)) {
        switch (place) {
            case DockPlace::Main:
                return view->place == PanelPlace::Main;
            case DockPlace::Side:
                return view->place == PanelPlace::Side;
            case DockPlace::Rack:
                return view->place == PanelPlace::Rack;
        }
        return false;
    }
    // The rack and the devices know two sides, so for them DockPlace::Rack is false.
    const DockSide side =
        panel == DockPanel::Rack ? app.settings.ui.rack_dock : app.settings.ui.devices_dock;
    return (place == DockPlace::Main && side == DockSide::Main) ||
           (place == DockPlace::Side && side == DockSide::Side);
}

// The English names double as the keys draw_targets hands to translate, so a changed wording needs
// its translation changed too.
std::string_view place_name(DockPlace place) {
    switch (place) {
        case DockPlace::Main:
            return "Playlist's place";
        case DockPlace::Side:
            return "Side";
        case DockPlace::Rack:
            return "Rack";
    }
    return "";
}

// The height of the main views' tabs above the central view.
constexpr float MAIN_VIEWS_BAR = 30.0f;

// The mixer panel's contents in its inner area; in an area lower than they
// are laid out for, at that height in a frame that scrolls.
void mixer_contents(App& app, gui::Ui& ui, const DockContents& contents) {
    const gui::Rect inner = ui.available_rect();
    // The 16 is twice the margin of 8 that show_docked_panels gives the mixer's frame; the two
    // must change together.
    const float content = MIXER_CONTENT_HEIGHT - 16.0f;  // less the panel's margins
    if (inner.height() >= content) {
        contents.mixer(app, ui);
        return;
    }
    // The outer child is as high as the room there is and scrolls; the inner one has the full
    // height of the contents, which makes the outer one overflow.
    ImGui::BeginChild("mixer-scroll", {inner.width(), inner.height()}, false, ImGuiWindowFlags_NoBackground);
    const float scrollbar = ImGui::GetStyle().ScrollbarSize;
    // Leaves room for the scroll bar beside the contents. The width stays at 1 or more because
    // ImGui reads a zero or negative child size as measured from the space available.
    ImGui::BeginChild("mixer-content", {std::max(inner.width() - scrollbar, 1.0f), content}, false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                          ImGuiWindowFlags_NoBackground);
    gui::Ui inside;
    contents.mixer(app, inside);
    ImGui::EndChild();
    ImGui::EndChild();
}

// Needs a dragged panel: the optional is read without a test, and dock_window_pass calls this
// after checking it.
void draw_targets(App& app) {
    auto& st = views(app).frame_state;
    const DockPanel panel = *st.dragged_panel;
    // The rack is a target for machines alone. The area is the one recorded in the last frame,
    // which dock_window_pass has moved over just before.
    const std::optional<gui::Rect> rack =
        is_machine(panel) ? st.rack_area_last : std::optional<gui::Rect>{};
    const theme::Palette pal = theme::active_palette();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // Without a valid mouse position there is no pointer, so no target is tested against ImGui's
    // placeholder coordinates.
    const std::optional<gui::Pos2> pointer =
        ImGui::IsMousePosValid() ? std::optional<gui::Pos2>{gui::Pos2{mouse.x, mouse.y}}
                                 : std::nullopt;
    // A foreground layer of its own, over every panel.
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    // The window covers the whole viewport, so it must take no input, or the panels beneath would
    // lose the mouse during the drag.
    ImGui::Begin("dock-drop", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoFocusOnAppearing);
    const gui::Painter p(ImGui::GetForegroundDrawList(), {{vp->Pos.x, vp->Pos.y},
                                                          {vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y}});
    // Uses the area as it was before any panel was cut from it, so the targets span the whole dock
    // and not just the centre.
    for (const DockTarget& t : dock_targets(st.dock_area, rack)) {
        const bool hovered = target_hovered(t, pointer, rack);
        const gui::Rect r = t.rect.shrink(6.0f);
        p.rect_filled(r, 8.0f, scaled(pal.accent, hovered ? 0.22f : 0.08f));
        p.rect_stroke(r, 8.0f,
                      hovered ? gui::Stroke{2.0f, pal.accent} : gui::Stroke{1.0f, scaled(pal.accent, 0.5f)});
        std::string label(ks_core::text::translate(place_name(t.place)));
        // The mark tells the user that a drop on this target would leave the panel where it is.
        if (here_now(app, panel, t.place))
            label += " " + std::string(ks_core::text::translate("(here now)"));
        p.text(r.center(), gui::Align2::center_center(), label, {gui::SEMIBOLD, 15.0f},
               hovered ? pal.text : pal.text_dim);
    }
    ImGui::End();
}

}  // namespace

// Contents without a callback count as not shown, here and in the tests below, so callers may
// leave out what they do not offer. The chat also needs one that is open at the moment.
bool chat_shown(const App& app, const DockContents& contents) {
    return contents.chat && app.settings.ui.chat_panel && app.chat->shown;
}
bool lyrics_shown(const App& app, const DockContents& contents) {
    return contents.lyrics && app.settings.ui.lyrics_panel;
}
// Devices docked at Main fail this test and become a tab in main_views instead, so they are not
// drawn twice.
bool devices_at_side(const App& app, const DockContents& contents) {
    return contents.devices && app.fx.devices.open && app.settings.ui.devices_dock == DockSide::Side;
}
bool mixer_shown(const App& app, const DockContents& contents) {
    return contents.mixer && app.settings.inputs.panel;
}

void show_docked_panels(App& app, frame::PanelArea& area, const DockContents& contents) {
    auto& st = views(app).frame_state;
    // Recorded before the first panel is taken off, because draw_targets needs the full area.
    st.dock_area = area.rect();
    std::vector<SideEntry> shown;
    if (chat_shown(app, contents)) shown.push_back({SideKind::Chat, app.settings.ui.chat_width});
    if (lyrics_shown(app, contents))
        shown.push_back({SideKind::Lyrics, app.settings.ui.lyrics_width});
    if (devices_at_side(app, contents))
        shown.push_back({SideKind::Devices, app.settings.ui.devices_width});
    // All the caps are settled before any panel is drawn: they depend on which panels share the
    // width, and side_panel and side_grip read them from the frame state.
    update_side_caps(st.side_caps, area.rect().width(), shown);

    const theme::Palette pal = theme::active_palette();
    if (chat_shown(app, contents)) {
        side_panel(app, area, SideKind::Chat, "chat", {pal.panel, {}, {}}, contents.chat);
        // What the panel shows counts as seen.
        if (app.chat->shown) app.chat->shown->unread_count = 0;
    }
    if (lyrics_shown(app, contents))
        side_panel(app, area, SideKind::Lyrics, "lyrics", {pal.panel, frame::Margin::all(10), {}},
                   contents.lyrics);
    if (devices_at_side(app, contents))
        side_panel(app, area, SideKind::Devices, "devices-dock",
                   {gui::Colour::rgb(15, 15, 15), {}, {}}, contents.devices);

    if (mixer_shown(app, contents)) {
        // The playlist above keeps its tab row and a few rows (below the
        // main views' tabs when they show).
        const float leave = MIXER_LEAVES + (main_views(app, contents).tabs.empty() ? 0.0f : MAIN_VIEWS_BAR);
        const HeightRange range = mixer_range(area.rect().height(), leave);
        // No room for a mixer at all: it is left out for this frame, and its remembered height
        // stays as it was.
        if (range.max <= 0.0f) return;
        gui::Memory& memory = gui::Context::current().memory();
        const gui::Id key = gui::id_with(0, "mixer-height");
        // The setting just supplies the first height; from then on the value in the GUI memory
        // counts. A later change to the setting alone does not move the panel while that value
        // exists.
        float height = memory.get_float(key).value_or(
            mixer_start_height(app.settings.inputs.panel_height, area.rect().height(), leave));
        // Clamped in each frame because the range follows the window's height.
        height = std::clamp(height, range.min, range.max);
        const gui::Rect rect = area.take_bottom(height);
        frame::panel("mixer", rect, {pal.bg, frame::Margin::all(8), gui::Stroke{1.0f, pal.line}},
                     [&](gui::Ui& ui) { mixer_contents(app, ui, contents); });
        // Its top edge resizes it.
        ImGui::SetNextWindowPos({rect.min.x, rect.min.y - 2.0f});
        // The grip lies across the top edge, 2 above it and 3 below, and the rectangle passed to
        // interact must match.
        ImGui::SetNextWindowSize({rect.width(), 5.0f});
        ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, {1.0f, 1.0f});
        ImGui::Begin("mixer-grip", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                         ImGuiWindowFlags_NoFocusOnAppearing);
        ImGui::PopStyleVar();
        gui::Ui ui;
        const gui::Response r = ui.interact({{rect.min.x, rect.min.y - 2.0f}, {rect.max.x, rect.min.y + 3.0f}},
                                            ui.make_id("grip"), gui::Sense::drag_only());
        if (r.hovered || r.dragged) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
        // The bottom edge is fixed, so moving up, a negative delta, makes the panel higher: 300
        // with a delta of −10 becomes 310. The new height is drawn in the next frame.
        if (r.dragged) height = std::clamp(height - r.drag_delta.y, range.min, range.max);
        ImGui::End();
        memory.set_float(key, height);
        const float h = std::round(height);
        // Saved once no mouse button is down, so a drag changes the setting one time at its end
        // and not in every frame. The rounding and the limit of one point keep tiny differences
        // from marking the settings as changed.
        if (std::fabs(h - app.settings.inputs.panel_height) >= 1.0f && !ImGui::IsAnyMouseDown()) {
            app.settings.inputs.panel_height = h;
            app.settings_changed = true;
        }
    }
}

// Lists the open panels docked at Main, in the order of their tabs, and picks the one to show. It
// reads the settings and changes nothing, so it can be called several times in a frame.
MainViews main_views(const App& app, const DockContents& contents) {
    MainViews out;
    const auto& rack = app.settings.rack;
    if (contents.rack && rack.open && app.settings.ui.rack_dock == DockSide::Main) out.tabs.push_back(RACK_TAB);
    if (contents.machine) {
        const std::pair<const ks_core::settings::MachineView*, std::uint8_t> machines[] = {
            {&rack.drum_view, DRUM_TAB},   {&rack.looper_view, LOOPER_TAB}, {&rack.bass_view, BASS_TAB},
            {&rack.synth_view, SYNTH_TAB}, {&rack.seq_view, SEQ_TAB}};
        // The callback tested above serves all five machines, so each still has to be open and
        // placed at Main to get a tab.
        for (const auto& [view, tab] : machines)
            if (view->open && view->place == PanelPlace::Main) out.tabs.push_back(tab);
    }
    if (contents.devices && app.fx.devices.open && app.settings.ui.devices_dock == DockSide::Main)
        out.tabs.push_back(DEVICES_TAB);
    out.playlist = app.settings.ui.blocks.playlist;
    // The saved view may name a panel that has since been closed or moved, so it counts only if
    // its tab is listed. Next comes the playlist if it is switched on or there is no tab, then the
    // first tab. With the playlist off and just the rack at Main, a saved Playlist shows the rack.
    // The setting is left alone, so a panel opened again at Main comes back into view.
    const std::uint8_t wanted = view_tab(app.settings.ui.main_view);
    if (std::find(out.tabs.begin(), out.tabs.end(), wanted) != out.tabs.end())
        out.current = wanted;
    else if (out.playlist || out.tabs.empty())
        out.current = PLAYLIST_TAB;
    else
        out.current = out.tabs.front();
    return out;
}

void show_central(App& app, frame::PanelArea& area, const DockContents& contents) {
    const theme::Palette pal = theme::active_palette();
    // Takes everything still free, so any panel docked after this would get no room.
    gui::Rect rect = area.take_all();
    views(app).frame_state.central_rect = rect;
    const MainViews shown = main_views(app, contents);
    const auto playlist = [&](gui::Rect r) {
        frame::panel("central", r, {pal.panel, {8.0f, 8.0f, 8.0f, 0.0f}, {}}, [&](gui::Ui& ui) {
            // Without a playlist callback the empty frame is still drawn, so the centre keeps its
            // background.
            if (contents.playlist) contents.playlist(app, ui);
        });
    };
    // With nothing else at Main the playlist gets the full height and no tab bar, even when its
    // block is switched off.
    if (shown.tabs.empty()) {
        playlist(rect);
        return;
    }
    // The main views: their tabs over the one shown.
    const gui::Rect bar{rect.min, {rect.max.x, rect.min.y + MAIN_VIEWS_BAR}};
    frame::panel("main-views", bar, {theme::well_colour(pal), {}, {}}, [&](gui::Ui& ui) {
        if (const auto picked = main_view_tabs(ui, bar, shown.tabs, shown.playlist, shown.current)) {
            // `shown` was worked out before the click, so the picked view appears in the next
            // frame.
            app.settings.ui.main_view = *picked;
            app.settings_changed = true;
        }
    });
    rect.min.y = bar.max.y;
    switch (shown.current) {
        case PLAYLIST_TAB:
            playlist(rect);
            return;
        case DEVICES_TAB:
            frame::panel("central", rect, {gui::Colour::rgb(15, 15, 15), {}, {}},
                         [&](gui::Ui& ui) { contents.devices(app, ui); });
            return;
        case RACK_TAB:
            frame::panel("central", rect, {pal.panel, frame::Margin::all(8), {}},
                         [&](gui::Ui& ui) { contents.rack(app, ui); });
            return;
        default:
            // Every tab not named above belongs to a machine. They share one callback, and
            // tab_view tells it which to draw.
            frame::panel("central", rect, {pal.panel, frame::Margin::all(8), {}},
                         [&](gui::Ui& ui) { contents.machine(app, ui, tab_view(shown.current)); });
            return;
    }
}

// Docks a panel in a new place and keeps the main view in step: a panel put at Main becomes the
// view shown, and one that leaves it hands over to the playlist.
void set_panel_place(App& app, DockPanel panel, DockPlace place) {
    auto& ui = app.settings.ui;
    const PanelKey key = panel_key(panel);
    if (auto* view = machine_view(app, panel)) {
        // A move also opens a machine. The rack and the devices keep their open flags as they are.
        view->open = true;
        switch (place) {
            case DockPlace::Main:
                view->place = PanelPlace::Main;
                ui.main_view = key;
                break;
            case DockPlace::Side:
                view->place = PanelPlace::Side;
                break;
            case DockPlace::Rack:
                view->place = PanelPlace::Rack;
                break;
        }
        // Without this the setting would go on naming a panel that has no tab any more.
        if (place != DockPlace::Main && ui.main_view == key) ui.main_view = PanelKey::Playlist;
    } else {
        DockSide& side = panel == DockPanel::Rack ? ui.rack_dock : ui.devices_dock;
        // These two have no place in the rack, so anything but Side docks them at Main; the main
        // view changes only when Main itself was asked for.
        side = place == DockPlace::Side ? DockSide::Side : DockSide::Main;
        if (place == DockPlace::Main) ui.main_view = key;
        if (place == DockPlace::Side && ui.main_view == key) ui.main_view = PanelKey::Playlist;
    }
    app.settings_changed = true;
}

// Runs the docking work of a frame: applies the queued move, turns over the recorded areas, and
// ends or draws a drag. Returns whether another frame is wanted at once.
bool dock_window_pass(App& app, gui::Context& ctx) {
    auto& st = views(app).frame_state;
    bool again = false;
    // The exchange empties the queue as it reads it, so a move is applied once.
    if (const auto move = std::exchange(st.pending_move, std::nullopt)) {
        set_panel_place(app, move->first, move->second);
        again = true;
    }
    // What was recorded last frame moves to the _last fields and the live ones start empty, so a
    // rack that is no longer drawn stops being a target. This must come before draw_targets, which
    // reads rack_area_last.
    st.rack_area_last = std::exchange(st.rack_area, std::nullopt);
    st.loop_pads_last = std::exchange(st.loop_pads, {});
    // A slot module dragged by its header and let go outside a chain.
    if (app.fx.devices.module_drag && !ImGui::IsMouseDown(ImGuiMouseButton_Left))
        app.fx.devices.module_drag.reset();
    if (st.dragged_panel) {
        // A drag lasts as long as the left button is down. Letting go just forgets the panel here;
        // the move itself comes in through pending_move.
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            st.dragged_panel.reset();
        } else {
            draw_targets(app);
            again = true;
        }
    }
    // Frames are asked for without delay while a panel is dragged, so that the highlighted target
    // follows the pointer, and after a move, so that the new layout appears.
    if (again) ctx.request_repaint_after(0.0);
    return again;
}

void blocks_menu(App& app, bool in_a_row) {
    auto& b = app.settings.ui.blocks;
    bool first = true;
    const auto box = [&](std::string_view english, bool& value) {
        const std::string label(ks_core::text::translate(english));
        // SameLine belongs before each box but the first, which would otherwise join whatever the
        // caller drew last.
        if (in_a_row && !first) ImGui::SameLine(0.0f, 18.0f);
        first = false;
        if (ImGui::Checkbox(label.c_str(), &value)) app.settings_changed = true;
        // Describes ImGui's last item, so it has to follow the checkbox directly. The value passed
        // is the one after the click.
        describe_last_item(gui::Context::current(), gui::WidgetKind::Checkbox, label, true, value);
    };
    box("Waveform", b.waveform);
    box("Loops", b.loops);
    box("Filter", b.filter);
    box("EQ, effects and dynamics", b.effects);
    // main_views reads this switch: off, the playlist gives way to the first tab, but it still
    // shows when there is no tab.
    box("Playlist", b.playlist);
}

}  // namespace kestruneplayer::ui::dock
