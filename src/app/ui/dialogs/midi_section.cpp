/*
 * Draws the MIDI page of the settings from one list of input ports, fetched at the start of each
 * call, and writes the user's choices into app.settings.midi. The groups are drawn from the top
 * down; switching a port or picking a clock also passes the new value to the running MIDI side,
 * besides marking the settings as changed. Learning is only started here: learn_group sets the
 * target and shows the waiting state that the dispatch reports. Rescan progress is kept in
 * app.midi between frames, as the page has no state of its own.
 */
#include "app/ui/dialogs/midi_section.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "app/app/app.hpp"
#include "app/app/midi_feedback.hpp"
#include "app/app/midi_import.hpp"
#include "app/app/midi_ports.hpp"
#include "app/midi/midi_side.hpp"
#include "app/ui/dialogs/midi_templates_card.hpp"
#include "app/ui/dialogs/settings_body.hpp"
#include "app/ui/midi_editor/editor_window.hpp"
#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/clock_in.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/ui.hpp"
#include "control/midi/catalogue.hpp"
#include "control/tsi/import.hpp"
#include "core/text.hpp"
#include "platform/gui/context.hpp"

namespace kestruneplayer::ui::dialogs {

namespace gui = ks_platform::gui;
using namespace ks_core::settings;
using ks_core::text::tr;

namespace {

// Walks the mappings in their stored order, so with several on one target the earliest is the one
// shown. The pointer leads into that list and holds only until the list changes; null means the
// target has no mapping.
const MidiMapping* first_mapping(const App& app, const MidiTarget& target) {
    for (const auto& m : app.settings.midi.mappings)
        if (m.target == target) return &m;
    return nullptr;
}

// A port's name in a box 300 × 22 points, cut with "…" when longer.
void port_name_box(const std::string& name, gui::Colour colour) {
    ImGui::AlignTextToFramePadding();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Takes up the room in the layout, since the text is painted straight into the draw list and
    // wouldn't move the cursor by itself. The box keeps the same width for short and long names,
    // so the states beside them line up.
    ImGui::Dummy({300.0f, 22.0f});
    paint_elided_text(ks_platform::gui::Painter(ImGui::GetWindowDrawList(),
                                                gui::Rect{{at.x, at.y}, {at.x + 300.0f, at.y + 22.0f}}),
                      {at.x, at.y + 3.0f}, name, {gui::PROPORTIONAL, ImGui::GetFontSize()}, colour,
                      296.0f);
    describe_last(gui::WidgetKind::Label, name);
}

// One row per input port with its switch and state, below the rescan button. Switches are gathered
// over the whole loop and passed on once at the end.
void devices_group(App& app, const std::vector<ks_control::midi::InputPort>& ports) {
    auto& side = *app.midi;
    const theme::Palette pal = theme::active_palette();
    // page_rescan holds the list_request noted when the button was pressed, and the rescan counts
    // as running until the input's generation has passed it. With 7 noted, generation 7 still
    // shows "Looking…" and 8 ends it. Once it has ended, or when there is no input, the number is
    // dropped and the button can be pressed again.
    const bool looking = side.input && side.page_rescan && side.input->generation() <= *side.page_rescan;
    if (!looking) side.page_rescan.reset();
    if (button(tx(looking ? "Looking…" : "Rescan devices"), !looking,
               tx("Closes and reopens every MIDI input: for a controller plugged in again, restarted, "
                  "or let go of by another app")) &&
        side.input) {
        app::request_midi_rescan(app);
        // Taken after the request is made, so that a number changed by the request is the one
        // waited for.
        side.page_rescan = side.list_request;
    }
    space(4.0f);
    if (ports.empty()) {
        hint(tx("No MIDI inputs found. Plug a controller in: it appears here within two seconds, or "
                "press Rescan devices."));
        return;
    }
    auto& disabled = app.settings.midi.disabled_ports;
    bool changed = false;
    for (const auto& port : ports) {
        ImGui::PushID(port.name.c_str());
        // The settings list the ports switched off, not those in use, so a controller never seen
        // before starts switched on.
        bool on = std::find(disabled.begin(), disabled.end(), port.name) == disabled.end();
        if (toggle(on, "##" + port.name)) {
            // The toggle has already put the new state into `on`. Erasing first, then adding the
            // name when it is off, leaves it in the list at most once, even if a settings file
            // held it twice.
            std::erase(disabled, port.name);
            if (!on) disabled.push_back(port.name);
            changed = true;
        }
        ImGui::SameLine();
        port_name_box(port.name, pal.text);
        ImGui::SameLine();
        // The user's switch comes first: a port turned off reads "not used" whatever its other
        // flags say. After that open wins over cut off, and what remains is reported as busy.
        if (!on)
            coloured_text(tx("not used"), pal.text_dim);
        else if (port.open)
            coloured_text(tx("connected"), pal.ok);
        else if (port.cut_off)
            coloured_text(tx("cut off — opens again by itself"), pal.accent);
        else
            coloured_text(tx("busy — another app has it"), pal.accent);
        ImGui::PopID();
    }
    if (changed) {
        app.settings_changed = true;
        // The input gets the complete set and not the one change. Without an input the choice is
        // still kept in the settings.
        if (side.input) side.input->set_disabled_ports({disabled.begin(), disabled.end()});
    }
}

// Lists the outputs under a header that can be folded; unlike the inputs they have no switch, only
// a state.
void outputs_group(App& app) {
    const theme::Palette pal = theme::active_palette();
    const auto ports = app::output_ports(app);
    if (ports.empty()) {
        hint(tx("No MIDI outputs found. A device's lights, motor faders and screen are sent to its "
                "output, opened when a mapping sends to it."));
        return;
    }
    const auto sending = static_cast<std::size_t>(
        std::count_if(ports.begin(), ports.end(), [](const auto& p) { return p.open; }));
    const std::string title =
        tr("{found} found, {sending} sending", {{"found", ports.size()}, {"sending", sending}});
    // ImGui makes the id from the part after "###" alone, so the header stays open when its title
    // goes from "2 found, 0 sending" to "2 found, 1 sending".
    const bool open = ImGui::CollapsingHeader((title + "###midi-outputs").c_str());
    describe_last(gui::WidgetKind::Button, title);
    if (!open) return;
    for (const auto& port : ports) {
        ImGui::PushID(port.name.c_str());
        port_name_box(port.name, pal.text);
        ImGui::SameLine();
        if (port.open)
            coloured_text(tx("sending"), pal.ok);
        else
            coloured_text(tx("not used"), pal.text_dim);
        ImGui::PopID();
    }
}

// The mappings' counts and the way to the mapping editor; true when the
// editor was opened.
bool mappings_group(App& app) {
    const auto& midi = app.settings.midi;
    hint(tr("{ins} in (controls), {outs} out (lights, faders, screens), {sends} messages.",
            {{"ins", midi.mappings.size()}, {"outs", midi.outs.size()}, {"sends", midi.sends.size()}}));
    space(4.0f);
    if (button(tx("Open the mapping editor…"), true,
               tx("Every device's mappings on one page: search, copy, paste, duplicate for the next deck, "
                  "learn, Traktor import"))) {
        midi_editor::open_editor(app);
        return true;
    }
    return false;
}

// The choice of the clock's port, with an empty setting meaning any input, and below it the tempo
// being received.
void clock_group(App& app, const std::vector<ks_control::midi::InputPort>& ports) {
    const theme::Palette pal = theme::active_palette();
    auto& clock = app.settings.midi.clock_port;
    row(tx("MIDI clock from"), [&] {
        const std::string any = tx("Any input");
        combo("clock-port", clock ? *clock : any, 260.0f, [&] {
            // The outer optional tells whether an entry was clicked, the inner one which: empty
            // outside is no click, while a value holding nothing is a click on "Any input". A
            // single optional couldn't tell these two apart.
            std::optional<std::optional<std::string>> chosen;
            if (choice(any, !clock, "any")) chosen.emplace(std::nullopt);
            for (std::size_t i = 0; i < ports.size(); ++i)
                if (choice(ports[i].name, clock && *clock == ports[i].name, "port" + std::to_string(i)))
                    chosen.emplace(ports[i].name);
            // Picking the entry already in force neither marks the settings as changed nor sets
            // the port again.
            if (chosen && *chosen != clock) {
                clock = *chosen;
                app.settings_changed = true;
                ks_control::midi::set_clock_port(clock);
            }
        });
    });
    const ks_core::clock_in::ClockReading reading = ks_core::clock_in::ClockIn::instance().read();
    // A stopped clock still shows its tempo as long as the reading is valid; only an invalid
    // reading or a tempo of zero counts as no clock.
    if (reading.valid && reading.bpm > 0.0)
        coloured_text(tr("Coming in: {bpm} BPM, {state}",
                         {{"bpm", fmt::format("{:.2f}", reading.bpm)},
                          {"state", tx(reading.running ? "running" : "stopped")}}),
                      pal.ok);
    else
        coloured_text(tx("No MIDI clock coming in"), pal.text_dim);
    hint(tx("EXT on a clock (the player's header, the rack, the DJ mixer) follows it: its tempo, its "
            "beat, and Start and Stop. The bend buttons move what follows it a little off its beat."));
}

// Shows the target catalogue in folding groups, each row with its first mapping and a learn
// button. The target being learned is read once at the top and a click is only acted on at the
// end, so all rows of a frame agree on which one is waiting.
void learn_group(App& app) {
    const auto learning = app.midi->dispatch.learn_target();
    if (learning)
        hint(tr("Move a knob or press a button for {target} … (Esc cancels)", {{"target", app::target_label(app, *learning)}}));
    else
        hint(tx("Every button and knob in the player can be learned: right-click it, or pick it below."));
    space(4.0f);
    std::optional<MidiTarget> chosen;
    for (const auto& group : ks_control::midi::learn_target_catalogue()) {
        std::size_t mapped = 0;
        // Counts targets that have a mapping, not mappings: a group where one target has two
        // mappings and another has one shows 2.
        for (const auto& t : group.targets)
            if (first_mapping(app, t)) ++mapped;
        ImGui::PushID(group.name);
        const std::string title = group_title(group.name, mapped);
        bool open = false;
        {
            gui::FontScope font({gui::SEMIBOLD, 13.0f});
            // The title changes as targets are mapped, so the id is the fixed part after "###";
            // the PushID of the group's name above keeps the groups apart.
            open = ImGui::CollapsingHeader((title + "###group").c_str());
        }
        describe_last(gui::WidgetKind::Button, title);
        if (open && ImGui::BeginTable("midi-learn", 3, ImGuiTableFlags_SizingFixedFit)) {
            int row_id = 0;
            for (const auto& target : group.targets) {
                // Every row's button has the id "###learn", so the row number is what tells them
                // apart within a group.
                ImGui::PushID(row_id++);
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::AlignTextToFramePadding();
                const std::string name = app::target_label(app, target);
                ImGui::TextUnformatted(name.c_str());
                ImGui::TableNextColumn();
                const MidiMapping* m = first_mapping(app, target);
                ImGui::AlignTextToFramePadding();
                {
                    gui::FontScope small({gui::PROPORTIONAL, 11.5f});
                    coloured_text(m ? mapping_control_text(*m) : std::string("\u2014"), theme::active_palette().text_dim);
                }
                ImGui::TableNextColumn();
                // Compares with the target read at the top, so a row clicked in this frame shows
                // "Waiting…" from the next one at the earliest.
                const bool waiting = learning && *learning == target;
                // i18n: "Waiting…" "Learn again"
                const std::string label = tx(waiting ? "Waiting…" : (m ? "Learn again" : "Learn"));
                // The row being learned shows its button pressed in.
                if (waiting) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
                if (ImGui::SmallButton((label + "###learn").c_str())) chosen = target;
                // `waiting` can't change between the push and this pop, which keeps ImGui's colour
                // stack balanced.
                if (waiting) ImGui::PopStyleColor();
                describe_last(gui::WidgetKind::Button, label + " " + name, true, waiting);
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
        ImGui::PopID();
    }
    if (chosen) app::start_learn(app, *chosen);
}

}  // namespace

std::string mapping_control_text(const MidiMapping& m) {
    // Channels are stored from 0 and shown from 1: a stored 9 reads "ch 10".
    const int channel = m.channel + 1;
    switch (m.control.kind) {
        case MidiControlKind::Cc:
            return tr("CC {number} · ch {channel}", {{"number", m.control.number}, {"channel", channel}});
        case MidiControlKind::Note:
            return tr("Note {number} · ch {channel}", {{"number", m.control.number}, {"channel", channel}});
        default:
            return tr("{control} · ch {channel}", {{"control", m.control.label()}, {"channel", channel}});
    }
}

std::string group_title(const char* group, std::size_t mapped) {
    const std::string name = tx(group);
    if (mapped == 0) return name;
    return tr("{group}  ·  {n} mapped", {{"group", name}, {"n", mapped}});
}

bool show_midi_section(App& app) {
    // Copied once for the frame, so the Devices, Templates and Clock input cards work on the same
    // ports. Without an input the list is empty and the page still draws.
    const std::vector<ks_control::midi::InputPort> ports =
        app.midi->input ? app.midi->input->ports() : std::vector<ks_control::midi::InputPort>{};
    group_card(tx("Devices"), [&] { devices_group(app, ports); });
    space(GROUP_GAP);
    group_card(tx("Outputs"), [&] { outputs_group(app); });
    space(GROUP_GAP);
    bool editor = false;
    group_card(tx("Mappings"), [&] { editor = mappings_group(app); });
    space(GROUP_GAP);
    std::vector<std::string> port_names;
    for (const auto& port : ports) port_names.push_back(port.name);
    show_templates_card(app, port_names);
    space(GROUP_GAP);
    group_card(tx("Clock input"), [&] { clock_group(app, ports); });
    // The incoming tempo stays live while the section is shown.
    gui::Context::current().request_repaint_after(0.25);
    space(GROUP_GAP);
    group_card(tx("Learn"), [&] { learn_group(app); });
    return editor;
}

}  // namespace kestruneplayer::ui::dialogs
