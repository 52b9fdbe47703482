/*
 * Gathers what the application is doing into a plain StatusInputs snapshot, and draws the main bar
 * and its View menu with ImGui. show_status_bar places the buttons from the right edge first and
 * gives the width left over to the status items, which the cache in the frame state makes from
 * status_inputs. Clicks take two routes: About, Settings and the status items come back in
 * BarRequests, while the rows of the View menu act on the App directly. show_view_menu runs as the
 * body of the View button's drop-down, so it needs an open popup around it.
 */
#include "app/app/remote_app.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/status_bar.hpp"
#include "app/ui/midi_editor/editor_window.hpp"
#include "app/ui/views.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "app/app/app.hpp"
#include "app/app/library_load.hpp"
#include "app/app/parts_app.hpp"
#include "app/app/parts_side.hpp"
#include "app/app/roll_app.hpp"
#include "app/app/dj_ports.hpp"
#include "app/app/midi_ports.hpp"
#include "app/chat/panel_rules.hpp"
#include "app/radio/radio_side.hpp"
#include "app/stems/jobs.hpp"
#include "app/dj/actions.hpp"
#include "app/machines/rack_state.hpp"
#include "app/ui/dj/dj_view.hpp"
#include "app/ui/dock/dock.hpp"
#include "app/ui/icon_button.hpp"
#include "app/ui/radio/radio_menu.hpp"
#include "app/ui/small_widgets.hpp"
#include "app/ui/sound_editor/sound_editor.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"
#include "dj/dj_engine.hpp"
#include "engine/engine.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;
using ks_core::text::tr;
using ks_core::text::translate;

// Only reads the application; StatusItemsCache compares the result with the previous snapshot. An
// absent worker, engine or stems side leaves its fields at their defaults, which is why these are
// tested first; app.radio must already exist, as it is dereferenced here.
status::StatusInputs status_inputs(const App& app) {
    status::StatusInputs in;
    in.library_loading = app::library_state(app) == app::LibraryState::Loading;
    in.tags_left = app.track_map.count_meta_state(0);
    in.tag_writes_waiting = app.tag_writer.waiting().size();
    if (app.analysis.worker) in.analysis_left = app.analysis.worker->jobs().left();
    in.output_name = app.output_name;
    in.midi_ports = app::midi_port_labels(app);
    in.radio_text = kestruneplayer::radio::status_text(*app.radio);
    in.remote_port = app::remote_port(app);
    // Dropouts of the player and of the DJ decks.
    if (app.engine) in.dropouts = app.engine->shared()->misses.load(std::memory_order_relaxed);
    // The player's count was assigned just above, so the decks have to be added after it: 2 from
    // the player and 0, 1, 0, 3 from the cells give 6. Relaxed loads are enough, as each count is
    // shown by itself and orders no other memory.
    if (app.dj.engine)
        for (const auto& cell : app.dj.engine->shared()->cells)
            in.dropouts += cell.deck_state->misses.load(std::memory_order_relaxed);
    if (const auto& job = app.export_job)
        in.export_job = status::ExportProgress{job->name, job->worker.bytes_done(), job->total_bytes};
    if (app.stems) {
        const kestruneplayer::stems::StemsSide& side = *app.stems;
        // Counted before the running job is looked for, since both cases below need it. With one
        // job running and two queued the item gets waiting 2; with three queued and none running
        // the first one is shown, waiting is 2 again and queued is set.
        std::size_t waiting = 0;
        for (const auto& job : side.jobs)
            waiting += std::holds_alternative<kestruneplayer::stems::job_state::Queued>(job.state) ? 1 : 0;
        for (const auto& job : side.jobs) {
            if (!side.running_id || job.id != *side.running_id) continue;
            std::optional<float> fraction;
            if (const auto* r = std::get_if<kestruneplayer::stems::job_state::Running>(&job.state); r && r->has_progress)
                fraction = r->progress;
            in.stem_job = status::StemJob{job.title, fraction, waiting};
        }
        // None runs (the tools are missing, or the next has not started
        // yet): the first one waiting shows, with its menu.
        if (!in.stem_job && waiting > 0)
            for (const auto& job : side.jobs)
                if (std::holds_alternative<kestruneplayer::stems::job_state::Queued>(job.state)) {
                    // The shown job is itself among the queued ones, so it is taken off the count;
                    // the waiting > 0 test above keeps the subtraction from wrapping.
                    in.stem_job = status::StemJob{job.title, std::nullopt, waiting - 1, true};
                    break;
                }
        if (const auto* installing = std::get_if<kestruneplayer::stems::ToolInstalling>(&side.tool))
            in.stem_install_step = installing->step;
    }
    return in;
}

// Each checkbox row draws from a flag and acts only when clicked. describe_last_item and
// IsItemHovered both speak of the item drawn last, so they have to stay behind their own widget
// and before the next one.
void show_view_menu(App& app) {
    gui::Ui menu;
    dim_caption(menu, translate("Window"));
    dock::blocks_menu(app);
    ImGui::Separator();
    dim_caption(menu, translate("Panels"));
    const std::string lyrics(translate("Lyrics"));
    if (ImGui::Checkbox(lyrics.c_str(), &app.settings.ui.lyrics_panel)) app.settings_changed = true;
    describe_last_item(menu.ctx(), gui::WidgetKind::Checkbox, lyrics, true, app.settings.ui.lyrics_panel);
    const std::string mixer(translate("Mixer"));
    bool mixer_open = app.settings.inputs.panel;
    if (ImGui::Checkbox(mixer.c_str(), &mixer_open)) {
        app.settings.inputs.panel = !app.settings.inputs.panel;
        app.settings_changed = true;
    }
    describe_last_item(menu.ctx(), gui::WidgetKind::Checkbox, mixer, true, app.settings.inputs.panel);
    const std::string devices(translate("Devices"));
    bool devices_open = app.fx.devices.open;
    if (ImGui::Checkbox(devices.c_str(), &devices_open)) {
        app.fx.devices.open = devices_open;
        auto& ui = app.settings.ui;
        // Opening a panel docked in the main area also brings it to the front there. Closing it
        // while it is the main view puts the playlist back, or main_view would still name a closed
        // panel. The rack below follows the same rule.
        if (devices_open && ui.devices_dock == ks_core::settings::DockSide::Main)
            ui.main_view = ks_core::settings::PanelKey::Devices;
        if (!devices_open && ui.main_view == ks_core::settings::PanelKey::Devices)
            ui.main_view = ks_core::settings::PanelKey::Playlist;
        app.settings_changed = true;
    }
    if (ImGui::IsItemHovered())
        show_hover_text(std::string(translate("The effect chains: the master's, the inputs', the MIDI parts'")));
    describe_last_item(menu.ctx(), gui::WidgetKind::Checkbox, devices, true, app.fx.devices.open);
    // The machines rack in the playlist's place.
    const std::string rack(translate("Machines rack"));
    bool rack_open = app.settings.rack.open;
    if (ImGui::Checkbox(rack.c_str(), &rack_open)) {
        app.settings.rack.open = rack_open;
        auto& ui = app.settings.ui;
        if (rack_open && ui.rack_dock == ks_core::settings::DockSide::Main)
            ui.main_view = ks_core::settings::PanelKey::Rack;
        if (!rack_open && ui.main_view == ks_core::settings::PanelKey::Rack)
            ui.main_view = ks_core::settings::PanelKey::Playlist;
        app.settings_changed = true;
    }
    if (ImGui::IsItemHovered())
        show_hover_text(std::string(translate("The drum machine, looper, bass, synth and sequencer")));
    describe_last_item(menu.ctx(), gui::WidgetKind::Checkbox, rack, true, app.settings.rack.open);
    // The bass's and the synth's sound editors.
    for (std::size_t m = 0; m < 2; ++m) {
        const std::string label(translate(m == 0 ? "Bass sound" : "Synth sound"));
        // sound_editor holds a single value, so at most one of the two boxes is checked. Without a
        // rack both show as unchecked.
        bool open = app.rack && app.rack->sound_editor == m;
        if (ImGui::Checkbox(label.c_str(), &open))
            sound_editor::open_sound_editor(app, open ? std::optional<std::size_t>(m) : std::nullopt);
        describe_last_item(menu.ctx(), gui::WidgetKind::Checkbox, label, true, open);
        if (ImGui::IsItemHovered())
            show_hover_text(std::string(translate("Shape the machine's sound: oscillators, filters, modulation, effects")));
    }
    // The piano roll of the track's parts, once the track has some.
    const std::string roll_label(translate("Piano roll"));
    const auto& parts_list = kestruneplayer::parts::store(app).list;
    bool roll_open = kestruneplayer::piano_roll::roll_of(app).is_open;
    // Greyed out while there are no parts or they are not current. This also keeps the click
    // branch from running on an empty list, where parts_list.front() would be undefined.
    ImGui::BeginDisabled(parts_list.empty() || !kestruneplayer::parts::parts_are_current(app));
    if (ImGui::Checkbox(roll_label.c_str(), &roll_open)) {
        auto& roll = kestruneplayer::piano_roll::roll_of(app);
        // Opening returns to the part the roll last named if it can still be found; otherwise it
        // takes the first in the list.
        if (!roll_open)
            roll.is_open = false;
        else
            kestruneplayer::piano_roll::edit_part(app, kestruneplayer::piano_roll::AppRollParts(app).find(roll.part_name) ? roll.part_name
                                                                                            : parts_list.front().name);
    }
    ImGui::EndDisabled();
    describe_last_item(menu.ctx(), gui::WidgetKind::Checkbox, roll_label, true, roll_open);
    // A disabled item does not count as hovered by default, so the flag is needed for the text to
    // show on the greyed row too.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        show_hover_text(std::string(translate("Edit the notes of the track's MIDI parts")));
    ImGui::Separator();
    dim_caption(menu, translate("Decks"));
    const std::string dj(translate("DJ"));
    bool on = app.settings.dj.on;
    if (ImGui::Checkbox(dj.c_str(), &on)) app::with_dj(app, [](kestruneplayer::dj::DjContext& c) { kestruneplayer::dj::toggle_dj_mode(c); });
    describe_last_item(menu.ctx(), gui::WidgetKind::Checkbox, dj, true, app.settings.dj.on);
    if (ImGui::IsItemHovered())
        show_hover_text(std::string(translate("The DJ mixer: up to four decks, a mixer and effect units")));
    const std::string dj_view(translate("DJ view"));
    // The result is kept because the item must be described before the submenu's own contents
    // become the last item. EndMenu may be called only when BeginMenu returned true.
    const bool open = ImGui::BeginMenu(dj_view.c_str());
    describe_last_item(menu.ctx(), gui::WidgetKind::Button, dj_view);
    if (open) {
        ui::dj::show_in_channels_menu(app);
        ImGui::EndMenu();
    }
    // The MIDI mappings window after the decks.
    const std::string mappings(translate("MIDI mappings…"));
    if (ImGui::MenuItem(mappings.c_str())) midi_editor::open_editor(app);
    describe_last_item(menu.ctx(), gui::WidgetKind::Button, mappings);
    if (ImGui::IsItemHovered())
        show_hover_text(std::string(translate("Every device's mappings on one page: search, copy, paste, duplicate for the next deck, learn, Traktor import")));
    ImGui::Separator();
    const std::string full(translate("Full screen (F11)"));
    bool full_screen = app.full_screen;
    if (ImGui::Checkbox(full.c_str(), &full_screen)) {
        views(app).frame_state.toggle_full_screen = true;
        ImGui::CloseCurrentPopup();
    }
    describe_last_item(menu.ctx(), gui::WidgetKind::Checkbox, full, true, app.full_screen);
}

BarRequests show_status_bar(App& app, gui::Ui& ui) {
    BarRequests req;
    const float height = ui.available_size().y;
    gui::Rect status_area;
    {
        // Placing goes from right to left, so the order in the code is the reverse of the one on
        // screen: About ends up rightmost and View leftmost.
        gui::Row row(ui, gui::Row::Direction::RightToLeft, height, 4.0f);
        const std::string_view about_hover = translate("About KestrunePlayer · keyboard shortcuts (F1)");
        const gui::Rect about = row.place({icon_button_width(""), ICON_BUTTON_HEIGHT});
        if (icon_button_in(ui, about, TopIcon::Info, "", about_hover).clicked) req.open_about = true;

        const std::string_view settings_label = translate("Settings");
        const gui::Rect gear = row.place({icon_button_width(settings_label), ICON_BUTTON_HEIGHT});
        if (icon_button_in(ui, gear, TopIcon::Gear, settings_label,
                           translate("Audio output, MIDI, compressor, appearance (Ctrl+,)"))
                .clicked)
            req.open_settings = true;

        // With 3 unread messages the label becomes "Radio (3)". The button's width is measured
        // from the finished label, so View and the status area move left as it grows.
        const auto unread = kestruneplayer::chat::hidden_unread(*app.chat, app.settings.ui.chat_panel);
        const std::string radio_label = unread ? tr("Radio ({n})", {{"n", *unread}}) : std::string(translate("Radio"));
        const gui::Rect radio_button = row.place({icon_button_width(radio_label), ICON_BUTTON_HEIGHT});
        const gui::Response rr =
            icon_button_in(ui, radio_button, TopIcon::Radio, radio_label,
                           translate("The radio: going on air, listening to a station, the chat"));
        drop_down_menu(ui, rr, ui.make_id("radio-menu"), true, [&] { radio::show_radio_menu(app); });

        const std::string_view view_label = translate("View");
        const gui::Rect view = row.place({icon_button_width(view_label), ICON_BUTTON_HEIGHT});
        const gui::Response r = icon_button_in(
            ui, view, TopIcon::Window, view_label,
            translate("Show or hide parts of the window, the panels, the machines and the decks"));
        // The menu opens above the button: the bar is at the window's bottom.
        drop_down_menu(ui, r, ui.make_id("view-menu"), true, [&] { show_view_menu(app); });
        row.place({8.0f, height});
        status_area = row.remaining();
    }
    // The status items, from the bar's left edge.
    ImGui::SetCursorScreenPos({status_area.min.x, status_area.min.y});
    // The width is held to at least 1 because ImGui reads a zero or negative child size as
    // relative to the space available, so in a narrow window the child could run under the
    // buttons.
    ImGui::BeginChild("status-area", {std::max(status_area.width(), 1.0f), height}, false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                          ImGuiWindowFlags_NoBackground);
    // Made after BeginChild so that it draws into the child, which clips items that do not fit.
    // EndChild has to follow whatever BeginChild returned.
    gui::Ui items;
    req.status =
        status::show_status_items(items, views(app).frame_state.status_items.items(status_inputs(app)));
    ImGui::EndChild();
    return req;
}

}  // namespace kestruneplayer::ui
