#include "app/ui/dialogs/midi_section.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <set>

#include "app/app/app.hpp"
#include "app/app/midi_feedback.hpp"
#include "app/app/midi_import.hpp"
#include "app/app/midi_ports.hpp"
#include "app/midi/midi_side.hpp"
#include "app/ui/theme/palette.hpp"
#include "control/midi/catalogue.hpp"
#include "control/tsi/import.hpp"
#include "core/text.hpp"
#include "platform/gui/context.hpp"

namespace kestruneplayer::ui::dialogs {

namespace gui = ks_platform::gui;
using namespace ks_core::settings;
using ks_core::text::tr;

namespace {

std::string translated(std::string_view english) { return std::string(ks_core::text::translate(english)); }

void describe_last(gui::WidgetKind kind, const std::string& label) {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    gui::Context::current().describe(
        {ImGui::GetItemID(), kind, label, true, {}, {}, gui::Rect{{min.x, min.y}, {max.x, max.y}}});
}

bool button(const std::string& label, const char* id) {
    ImGui::PushID(id);
    const bool clicked = ImGui::Button(label.c_str());
    describe_last(gui::WidgetKind::Button, label);
    ImGui::PopID();
    return clicked;
}

void inputs(App& app) {
    auto& side = *app.midi;
    ImGui::TextUnformatted(translated("Inputs").c_str());
    if (!side.input) {
        ImGui::TextDisabled("%s", translated("No MIDI devices found.").c_str());
        return;
    }
    const auto ports = side.input->ports();
    auto& disabled = app.settings.midi.disabled_ports;
    const std::set<std::string> off(disabled.begin(), disabled.end());
    for (const auto& port : ports) {
        bool on = !off.contains(port.name);
        const std::string label = ks_control::midi::port_labels({port}, off);
        ImGui::PushID(port.name.c_str());
        if (ImGui::Checkbox(label.c_str(), &on)) {
            if (on) std::erase(disabled, port.name);
            else disabled.push_back(port.name);
            app.settings_changed = true;
            side.input->set_disabled_ports({disabled.begin(), disabled.end()});
        }
        describe_last(gui::WidgetKind::Checkbox, label);
        ImGui::PopID();
    }
    if (ports.empty()) ImGui::TextDisabled("%s", translated("No MIDI devices found.").c_str());

    const bool looking = side.page_rescan && side.input->generation() <= *side.page_rescan;
    if (!looking) side.page_rescan.reset();
    if (looking) {
        ImGui::TextDisabled("%s", translated("Looking…").c_str());
    } else if (button(translated("Rescan devices"), "rescan")) {
        app::request_midi_rescan(app);
        side.page_rescan = side.list_request;
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", translated("Closes and reopens every MIDI input: for a controller "
                                           "plugged in again, restarted, or let go of by another app")
                                    .c_str());

    // The clock input.
    auto& clock = app.settings.midi.clock_port;
    const std::string any = translated("Any input");
    const std::string shown = clock ? *clock : any;
    ImGui::SetNextItemWidth(260.0f);
    if (ImGui::BeginCombo(translated("Clock input").c_str(), shown.c_str())) {
        std::optional<std::optional<std::string>> chosen;
        if (ImGui::Selectable(any.c_str(), !clock)) chosen.emplace(std::nullopt);
        for (const auto& port : ports)
            if (ImGui::Selectable(port.name.c_str(), clock && *clock == port.name)) chosen.emplace(port.name);
        ImGui::EndCombo();
        if (chosen && *chosen != clock) {
            clock = *chosen;
            app.settings_changed = true;
            ks_control::midi::set_clock_port(clock);
        }
    }
}

void outputs(App& app) {
    ImGui::TextUnformatted(translated("Outputs").c_str());
    const auto ports = app::output_ports(app);
    if (ports.empty()) ImGui::TextDisabled("%s", translated("No MIDI devices found.").c_str());
    for (const auto& port : ports) ImGui::BulletText("%s", port.name.c_str());
}

void traktor(App& app) {
    if (button(translated("A Traktor mapping (.tsi)…"), "tsi")) app::choose_traktor_file(app);
    auto& report = app.midi->traktor_import;
    if (!report) return;
    ImGui::TextUnformatted(tr("{file}: {inputs} mappings and {outputs} feedback mappings came in",
                              {{"file", report->file_name},
                               {"inputs", report->mappings.size()},
                               {"outputs", report->outs.size()}})
                               .c_str());
    if (report->conditional > 0)
        ImGui::TextUnformatted(tr("{n} of them depend on a Traktor modifier and came in switched off",
                                  {{"n", report->conditional}})
                                   .c_str());
    for (const auto& [key, count] : report->skipped)
        ImGui::BulletText("%s ×%u — %s", key.first.c_str(), count,
                          translated(ks_control::tsi::skip_reason_text(key.second)).c_str());
    if (button(translated("Dismiss"), "tsi-dismiss")) report.reset();
}

// The first mapping of a target.
const MidiMapping* first_mapping(const App& app, const MidiTarget& target) {
    for (const auto& m : app.settings.midi.mappings)
        if (m.target == target) return &m;
    return nullptr;
}

void catalogue(App& app) {
    const auto learning = app.midi->dispatch.learn_target();
    if (learning)
        ImGui::TextUnformatted(tr("Move a knob or press a button for {target} … (Esc cancels)",
                                  {{"target", learning->label()}})
                                   .c_str());
    else
        ImGui::TextUnformatted(translated("Every button and knob in the player can be learned: "
                                          "right-click it, or pick it below.")
                                   .c_str());
    int row = 0;
    for (const auto& group : ks_control::midi::learn_target_catalogue()) {
        std::size_t mapped = 0;
        for (const auto& t : group.targets)
            if (first_mapping(app, t)) ++mapped;
        ImGui::PushID(group.name);
        const std::string title = group_title(group.name, mapped);
        const bool open = ImGui::CollapsingHeader((title + "###group").c_str());
        describe_last(gui::WidgetKind::Button, title);
        if (open) {
            for (const auto& target : group.targets) {
                ImGui::PushID(row++);
                const MidiMapping* m = first_mapping(app, target);
                ImGui::TextUnformatted(target.label().c_str());
                ImGui::SameLine(260.0f);
                ImGui::TextDisabled("%s", m ? mapping_control_text(*m).c_str() : "");
                ImGui::SameLine(420.0f);
                const bool waiting = learning && *learning == target;
                const std::string label =
                    translated(waiting ? "Waiting…" : (m ? "Learn again" : "Learn"));
                if (ImGui::Selectable((label + "###learn").c_str(), waiting, 0,
                                      {ImGui::CalcTextSize(label.c_str()).x + 8.0f, 0.0f}))
                    app::start_learn(app, target);
                describe_last(gui::WidgetKind::Button, label + " " + target.label());
                ImGui::PopID();
            }
        }
        ImGui::PopID();
    }
}

}  // namespace

std::string mapping_control_text(const MidiMapping& m) {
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
    const std::string name = translated(group);
    if (mapped == 0) return name;
    return tr("{group}  ·  {n} mapped", {{"group", name}, {"n", mapped}});
}

void show_midi_section(App& app) {
    inputs(app);
    ImGui::Dummy({0.0f, 6.0f});
    outputs(app);
    ImGui::Dummy({0.0f, 6.0f});
    traktor(app);
    ImGui::Dummy({0.0f, 6.0f});
    catalogue(app);
}

}  // namespace kestruneplayer::ui::dialogs
