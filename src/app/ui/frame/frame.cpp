#include "app/ui/frame/frame.hpp"
#include "app/ui/views.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/machines_ports.hpp"
#include "app/app/midi_ports.hpp"
#include "app/app/stems_ports.hpp"
#include "app/machines/looper.hpp"
#include "app/drops/outside.hpp"
#include "app/ui/about.hpp"
#include "app/ui/apply_shortcuts.hpp"
#include "app/ui/dialog_windows.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "app/ui/eq/eq_editor.hpp"
#include "app/ui/files/in_app_dialog.hpp"
#include "app/ui/frame/panels.hpp"
#include "app/ui/notices.hpp"
#include "app/ui/midi_editor/editor_window.hpp"
#include "app/ui/piano_roll/piano_roll.hpp"
#include "app/ui/sound_editor/sound_editor.hpp"
#include "app/ui/stem_deck/lanes.hpp"
#include "app/ui/stems_window/stems_window.hpp"
#include "app/ui/status_bar.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/text.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::frame {

namespace gui = ks_platform::gui;

namespace {

// The rows of the tab the playlist shows.
std::size_t current_tab_rows(const App& app) {
    if (!app.playlists) return 0;
    const playback::Playlists& p = *app.playlists;
    if (p.active_tab >= p.tabs.size()) return 0;
    return p.tabs[p.active_tab].playlist.entries.size();
}

// The hints drawn while files hover the window.
void drop_hints(App& app) {
    const FileHover& hover = views(app).frame_state.file_hover;
    if (!hover.hovering || !hover.pointer) return;
    const FrameState& st = views(app).frame_state;
    const gui::Colour accent = theme::active_palette().accent;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::Begin("drop-hint", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoFocusOnAppearing);
    const gui::Painter p(
        ImGui::GetForegroundDrawList(),
        {{vp->Pos.x, vp->Pos.y}, {vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y}});
    const gui::FontId font{gui::SEMIBOLD, 18.0f};
    const auto outline = [&](gui::Rect r, std::string_view english) {
        const gui::Rect box = r.shrink(2.0f);
        p.rect_stroke(box, 6.0f, {2.0f, accent});
        p.text(box.center(), gui::Align2::center_center(), ks_core::text::translate(english), font,
               accent);
    };
    if (st.player_rect && st.player_rect->contains(*hover.pointer)) {
        outline(*st.player_rect,
                hover.folder ? "Drop to open in a new tab and play" : "Drop to play now");
    } else if (hover.folder) {
        if (st.playlist_rect) outline(*st.playlist_rect, "Drop to open in a new tab");
    } else if (st.playlist_rect && st.playlist_rect->contains(*hover.pointer)) {
        const float y = drops::insertion_line_y(hover.pointer->y, *st.playlist_rect, st.drop_rows,
                                         current_tab_rows(app));
        p.line_segment({st.playlist_rect->min.x, y}, {st.playlist_rect->max.x, y}, {2.0f, accent});
    }
    ImGui::End();
}

// Files dropped on the window, placed by the pointer's position over the
// views of the last frame.
void drop_files(App& app, std::vector<std::filesystem::path> paths) {
    std::optional<gui::Pos2> pointer;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (ImGui::IsMousePosValid(&mouse)) pointer = gui::Pos2{mouse.x, mouse.y};
    const FrameState& st = views(app).frame_state;
    // A looper pad takes the first audio file into its slot.
    for (const LoopPad& pad : st.loop_pads_last)
        if (pointer && pad.rect.contains(*pointer)) {
            views(app).frame_state.file_hover = {};
            app::with_rack(app, [&](machines::RackContext& ctx) { machines::put_dropped_loop(ctx, pad.slot, paths); });
            return;
        }
    const drops::DropChoice choice =
        drops::choose_drop(pointer, st.player_rect, st.playlist_rect, st.drop_rows, current_tab_rows(app));
    views(app).frame_state.file_hover = {};
    drops::handle_dropped_paths(app, drops::placement_of(choice.kind), choice.row,
                                std::move(paths));
}

// The About window's content: the brand, the credits, the way on to the
// shortcuts list.
bool about_content(App& app, bool& show_shortcuts) {
    const AboutResult result =
        show_about(app.dirs.root(), embedded_picture_texture(views(app).player_view.pictures, 1));
    show_shortcuts = result.show_shortcuts;
    return result.close;
}

// The window layer, last in every frame: what floats above the panels (the
// program's own file dialog with the dialogs).
// The tool windows (equalizer, piano roll, sound editor, MIDI mappings)
// follow the drop hints.
void show_windows(App& app, gui::Context& ctx) {
    drop_hints(app);
    eq::show_eq_tool_window(app, ctx);
    piano_roll::show_piano_roll_window(app, ctx);
    sound_editor::show_sound_editor_window(app, ctx);
    midi_editor::show_window(app, ctx);
    stems_window::show_stems_window(app, ctx);
    dock::dock_window_pass(app, ctx);
    show_dialog(app, ctx, DialogContents{.about = about_content});
    files::show_in_app_dialog(app, ctx);
    dock::show_toasts(app, ctx);
}

// The resizable top panel `id`: its height is the one its bottom edge was
// dragged to, kept within the range the window allows now.
void top_panel(App& app, PanelArea& area, std::string_view id, const PlayerHeights& h, float margin,
               bool resizable, const dock::PanelContent& content) {
    gui::Memory& memory = gui::Context::current().memory();
    // The panel's height key and its grip's window name, made once a panel.
    struct Names {
        std::string id;
        gui::Id key = 0;
        std::string grip;
    };
    thread_local std::array<Names, 4> names;
    thread_local std::size_t next_names = 0;
    const Names* kept = nullptr;
    for (const Names& n : names)
        if (!n.grip.empty() && n.id == id) kept = &n;
    if (kept == nullptr) {
        Names& n = names[next_names];
        next_names = (next_names + 1) % names.size();
        n.id = std::string(id);
        n.key = gui::id_with(0, std::string(id) + "-height");
        n.grip = std::string(id) + "-grip";
        kept = &n;
    }
    const gui::Id key = kept->key;
    const std::optional<float> chosen = memory.get_float(key);
    float height = std::clamp(chosen.value_or(h.initial), h.min, h.max);
    const gui::Rect rect = area.take_top(height);
    const theme::Palette pal = theme::active_palette();
    panel(id, rect, {pal.panel, Margin::all(margin), {}}, [&](gui::Ui& ui) {
        if (content) content(app, ui);
    });
    if (!resizable) return;
    const std::string& grip = kept->grip;
    ImGui::SetNextWindowPos({rect.min.x, rect.max.y - 3.0f});
    ImGui::SetNextWindowSize({rect.width(), 6.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, {1.0f, 1.0f});
    ImGui::Begin(grip.c_str(), nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing);
    ImGui::PopStyleVar();
    gui::Ui ui;
    const gui::Response r = ui.interact({{rect.min.x, rect.max.y - 3.0f}, {rect.max.x, rect.max.y + 3.0f}},
                                        ui.make_id("grip"), gui::Sense::drag_only());
    if (r.hovered || r.dragged) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
    if (r.dragged && r.drag_delta.y != 0.0f) {
        height = std::clamp(height + r.drag_delta.y, h.min, h.max);
        memory.set_float(key, height);
    }
    ImGui::End();
}

// The top panel of the player view above the playlist; resizable by its
// bottom edge while the waveform block shows.
void player_panel(App& app, PanelArea& area, float mixer, const FrameContents& contents) {
    const auto& blocks = app.settings.ui.blocks;
    const PlayerHeights h = player_heights(blocks, area.rect().width() - 20.0f, area.rect().height(), mixer,
                                           stem_deck::lanes_area_height(app));
    top_panel(app, area, "player", h, 10.0f, blocks.waveform, contents.player);
}

}  // namespace

PlayerHeights dj_heights(bool units, float available_height, float mixer) {
    const float m = units ? 426.0f : 328.0f;
    const float max = std::max(m, available_height - 140.0f - mixer);
    return {m, max, std::clamp(600.0f, m, max)};
}

PlayerHeights player_heights(const ks_core::settings::Blocks& blocks, float available_width,
                             float available_height, float mixer, float lanes) {
    const float base = player_base(blocks, available_width, lanes);
    if (!blocks.waveform) return {base, base, base};
    const float h = available_height - mixer;
    const float min = base + 72.0f;
    // The playlist keeps room for its tabs, header, toolbar and a few rows.
    const float max = std::max(std::min(0.75f * h, h - PLAYLIST_USABLE_HEIGHT), min);
    const float initial = std::clamp(base + std::clamp(0.2f * h, 72.0f, 220.0f), min, max);
    return {min, max, initial};
}

FrameOutput draw_frame(App& app, gui::Context& ctx, const FrameInput& input,
                       const FrameContents& contents) {
    FrameOutput out;
    app.full_screen = input.full_screen;

    // The keyboard first, so that a key a shortcut takes reaches no widget.
    apply_shortcuts(app, ctx, app_shortcut_targets(app));
    // Files dropped on the window go where the pointer was: the player
    // plays them, the playlist takes them at a row, elsewhere they are added.
    // (The desktop reports no files hovering the window.)
    if (!input.dropped.empty()) drop_files(app, input.dropped);

    const theme::Palette pal = theme::active_palette();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    PanelArea area({{vp->WorkPos.x, vp->WorkPos.y},
                    {vp->WorkPos.x + vp->WorkSize.x, vp->WorkPos.y + vp->WorkSize.y}});

    // The main bar, with a hairline along its top edge.
    BarRequests bar;
    panel("status", area.take_bottom(MAIN_BAR_HEIGHT), {pal.bg, {8.0f, 4.0f, 2.0f, 2.0f}, {}},
          [&](gui::Ui& ui) {
              const gui::Rect inner = ui.available_rect();
              ui.painter().line_segment({inner.min.x - 8.0f, inner.min.y - 1.5f},
                                        {inner.max.x + 4.0f, inner.min.y - 1.5f}, {1.0f, pal.line});
              bar = show_status_bar(app, ui);
          });

    const float mixer =
        dock::mixer_shown(app, contents.dock)
            ? std::clamp(std::round(app.settings.inputs.panel_height), 330.0f, 820.0f)
            : 0.0f;
    const bool dj_view = app.settings.dj.on;
    // The window's size rule, but in DJ mode: the stem lanes (and their
    // switch) count as the player view draws them.
    if (!dj_view) {
        const LayoutKey key = layout_key(app.settings.ui.blocks, dock::devices_at_side(app, contents.dock),
                                         stem_deck::lanes_area_height(app), mixer);
        out.size = apply_size_policy(views(app).frame_state.size, key, app.settings.ui.blocks, input.viewport);
    }

    // The central view: the DJ view while the DJ mixer is on, else the
    // player; above the playlist, or alone.
    if (dj_view) {
        // Files dropped on the DJ view are added, not played.
        views(app).frame_state.player_rect.reset();
        if (app.settings.ui.blocks.playlist) {
            const PlayerHeights h = dj_heights(app.settings.dj.show.units, area.rect().height(), mixer);
            top_panel(app, area, "dj", h, 8.0f, true, contents.dj);
            dock::show_docked_panels(app, area, contents.dock);
            dock::show_central(app, area, contents.dock);
        } else {
            dock::show_docked_panels(app, area, contents.dock);
            const gui::Rect rect = area.take_all();
            views(app).frame_state.central_rect = rect;
            panel("dj", rect, {pal.panel, Margin::all(8.0f), {}}, [&](gui::Ui& ui) {
                if (contents.dj) contents.dj(app, ui);
            });
        }
    } else if (app.settings.ui.blocks.playlist) {
        player_panel(app, area, mixer, contents);
        dock::show_docked_panels(app, area, contents.dock);
        dock::show_central(app, area, contents.dock);
    } else {
        dock::show_docked_panels(app, area, contents.dock);
        const gui::Rect rect = area.take_all();
        views(app).frame_state.central_rect = rect;
        panel("player", rect, {pal.panel, Margin::all(10.0f), {}}, [&](gui::Ui& ui) {
            if (contents.player) contents.player(app, ui);
        });
    }
    show_windows(app, ctx);

    // What the bar asked for.
    if (bar.open_about) app.dialog = Dialog::About{};
    if (bar.status.cancel_export && app.export_job) app.export_job->worker.cancel();
    if (bar.status.rescan_midi) app::request_midi_rescan(app);
    if (bar.status.stop_stem_job) app::stop_stem_jobs(app, bar.status.stop_waiting_stem_jobs);
    if (bar.status.open_stems_window) app::show_stems_window(app);
    if (bar.open_settings) dialogs::open_settings(app);
    if (bar.status.settings_page)
        if (const auto section = dialogs::section_number(static_cast<std::size_t>(*bar.status.settings_page)))
            dialogs::open_settings_at(app, *section);

    // Full screen from the View menu or the F11 action.
    const bool from_menu = std::exchange(views(app).frame_state.toggle_full_screen, false);
    const bool from_action = std::exchange(app.master.toggle_full_screen, false);
    out.toggle_full_screen = from_menu || from_action;
    // A control held with the pointer (a knob or fader dragged): the
    // settings are saved once it is let go, not at each pause in the drag.
    // A text field being typed in does not count.
    app.control_held = ImGui::IsAnyItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    return out;
}

}  // namespace kestruneplayer::ui::frame
