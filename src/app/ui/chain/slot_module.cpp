/*
 * Draws one effect as a module: a header with lamp, pills and drag area, and under it either an
 * own device's control panel or a text body for a hosted plugin. `slot_module` does this for a
 * chain slot and `unit_module` for a DJ unit, both through the same header, body and menu
 * functions. They differ in where requests go: `slot_module` appends them to a list for its caller
 * and itself changes only the app's module drag, while `unit_module` carries them out at once. The
 * header has to come first in each, since its response anchors the context menu and the body
 * starts at the cursor it leaves.
 */
#include "app/ui/chain/slot_module.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/wrap_text.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>

#include "app/app/app.hpp"
#include "app/app/dj_ports.hpp"
#include "app/app/midi_ports.hpp"
#include "app/dj/actions.hpp"
#include "app/hosted/hosted.hpp"
#include "app/i18n/i18n.hpp"
#include "app/ui/devices/device_editor.hpp"
#include "app/ui/field_helpers.hpp"
#include "app/ui/learn/learnable.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/theme/pill.hpp"
#include "app/ui/widget_helpers.hpp"
#include "app/plughost_file/plughost_file.hpp"
#include "core/text.hpp"
#include "devices/plugin_instance.hpp"
#include "plugins/instance.hpp"

namespace kestruneplayer::ui::chain {

namespace gui = ks_platform::gui;
using gui::Colour;
using gui::Pos2;
using gui::Rect;
using ks_core::settings::LanePart;
using ks_core::settings::LanePartKind;
using ks_core::settings::MidiTarget;
using ks_core::settings::MidiTargetKind;
using namespace colours;

namespace {

constexpr float HEADER_HEIGHT = 30.0f;
constexpr float BODY_HEIGHT = 112.0f;
constexpr std::string_view MIDDLE_DOT = "\u00b7";

// A rectangle with only its top (or bottom) corners rounded.
void half_rounded(const gui::Painter& p, Rect r, float radius, bool top, Colour fill, Colour line) {
    ImDrawList* list = p.draw_list();
    const ImDrawFlags corners = top ? ImDrawFlags_RoundCornersTop : ImDrawFlags_RoundCornersBottom;
    list->AddRectFilled({r.min.x, r.min.y}, {r.max.x, r.max.y}, gui::to_imgui_colour(fill), radius, corners);
    // The outline is drawn half a point further in than the fill, so it stays within the filled
    // area and two halves stacked on each other do not overlap.
    list->AddRect({r.min.x + 0.5f, r.min.y + 0.5f}, {r.max.x - 0.5f, r.max.y - 0.5f},
                  gui::to_imgui_colour(line), radius, corners, 1.0f);
}

// A pill of the chain views: lit in its colour with dark text, else dark
// with the colour as text.
gui::Response chain_pill(gui::Ui& ui, Rect rect, std::string_view text, bool lit, Colour colour,
                         std::string_view tooltip) {
    const theme::PillColours c{SURFACE, HOVERED, LINE, colour, Colour::rgb(17, 17, 17), false};
    gui::Response r = theme::pill(ui, rect, text, lit, colour, tooltip, c);
    ui.ctx().describe({r.id, gui::WidgetKind::Button, std::string(text), true, lit, {}, rect});
    return r;
}

MidiTarget lamp_target(const ModuleInputs& in) {
    // The master chain is addressed by place in the processing order, other chains by slot number:
    // a module at position 2 that sits in slot 5 is learned as 2 on the master and as 5 elsewhere.
    if (in.chain.kind == fx::ChainKind::Master)
        return MidiTarget::of(MidiTargetKind::FxSlot, static_cast<std::uint8_t>(in.position));
    // The chain kind is carried over by its number, here and in `lane_of`, so both enums must give
    // the same value to the same kind. Renumbering one of them would send learned controls to the
    // wrong lane.
    return MidiTarget::fx_bypass(LanePart{static_cast<LanePartKind>(in.chain.kind), in.chain.index},
                                 static_cast<std::uint8_t>(in.slot));
}

ks_core::settings::LanePart lane_of(fx::ChainId chain) {
    return {static_cast<LanePartKind>(chain.kind), chain.index};
}

learn::LearnMark mark_of(const LearnView& view, const MidiTarget& target) {
    // The first flag says that something is already mapped to the target, the second that this
    // very target is being learned now.
    return {std::find(view.mapped.begin(), view.mapped.end(), target) != view.mapped.end(),
            view.learning && *view.learning == target};
}

std::optional<std::pair<MidiTarget, int>> learn_on(gui::Ui& ui, const gui::Response& r, const MidiTarget& target,
                                                  const LearnView& view, const std::string& id) {
    // Attaches learning to a control that has already been drawn, through its response. The id
    // must be unique among the controls shown; the choice is passed on as a plain int, and no
    // choice gives an empty result.
    const learn::LearnChoice choice = learn::learnable(ui, r, id.c_str(), mark_of(view, target), view.time);
    if (choice == learn::LearnChoice::None) return std::nullopt;
    return std::pair{target, static_cast<int>(choice)};
}

// An own device's panel in its frame; its changes go to the plugin at once
// (in the app as its own automation, in a host without waiting).
void device_body(gui::Ui& ui, const ModuleInputs& in, LanePart chain, std::uint8_t slot,
                 const LearnView& learn, std::vector<std::pair<MidiTarget, int>>& learned) {
    // Without both a kind and parameters nothing is drawn and the cursor does not move, so the
    // module would consist of its header alone.
    if (!in.device || !in.params) return;
    const Pos2 at = ui.cursor();
    // Eight points of padding on each side: a module 580 wide leaves the panel 564.
    const float inner = in.width - 16.0f;
    // The panel is drawn first, on the upper layer; its frame then goes
    // under it once its height is known.
    ImDrawList* list = ui.painter().draw_list();
    // ImGui does not allow a second split of the same draw list before the merge below, so the
    // device panel must not split this list itself.
    list->ChannelsSplit(2);
    list->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos({at.x + 8.0f, at.y + 8.0f});
    std::vector<ui::devices::ParamChange> changes;
    std::vector<ui::devices::LearnableControl> learnable;
    ui::devices::EditorContext context{learnable, inner, chain, slot};
    // The group turns the panel into one item, so that the rectangle read after it spans all the
    // controls and gives the frame its height.
    ImGui::BeginGroup();
    ui::devices::show_device_editor(ui, *in.device, *in.params, changes, context);
    ImGui::EndGroup();
    const float bottom = ImGui::GetItemRectMax().y + 8.0f;
    const Rect frame{at, {at.x + in.width, bottom}};
    list->ChannelsSetCurrent(0);
    half_rounded(ui.painter(), frame, 6.0f, false, SURFACE, LINE);
    list->ChannelsMerge();
    // The list is filled while the panel is drawn, so this has to follow it. The ids are built
    // from the index, so a control keeps its id only as long as the panel lists its controls in
    // the same order.
    for (std::size_t i = 0; i < learnable.size(); ++i)
        if (auto l = learn_on(ui, learnable[i].response, learnable[i].target, learn,
                              "learn-param-" + std::to_string(i)))
            learned.push_back(*l);
    // Changes are gathered while drawing and handed over afterwards, in the order the panel
    // reported them; without a plugin they are dropped.
    if (in.plugin)
        for (const auto& c : changes) in.plugin->set_param_automated(c.param, c.value);
    // Sets the layout to continue under the frame, wherever the panel's own widgets left the
    // cursor.
    ui.advance_cursor_after_rect(frame);
    // The panel's moving parts keep moving.
    ui.ctx().request_repaint_after(0.05);
}

}  // namespace

Colour unit_colour(std::size_t unit) {
    static constexpr std::array<Colour, 4> units{Colour::rgb(79, 195, 247), Colour::rgb(186, 104, 200),
                                                 Colour::rgb(129, 199, 132), Colour::rgb(255, 138, 101)};
    // An index past the fourth unit takes the last colour instead of reading beyond the array.
    return units[std::min<std::size_t>(unit, 3)];
}

Colour device_colour(ks_devices::DeviceKind kind) {
    switch (kind) {
        case ks_devices::DeviceKind::Distortion:
            return DANGER;
        case ks_devices::DeviceKind::Gate:
            return ACCENT;
        case ks_devices::DeviceKind::Repeat:
            return INSTRUMENT;
        case ks_devices::DeviceKind::Voice:
            return ON;
    }
    return ACCENT;
}

float module_width(bool side, float area_width, bool own_device) {
    // At the side the column decides, and even an own device gets the area's width instead of its
    // 580 points.
    if (side) return area_width;
    return own_device ? 580.0f : 236.0f;
}

std::string body_state_text(bool pending, bool apart, bool has_window) {
    using ks_core::text::tr;
    // The order is the precedence: a plugin that is still loading says so even if it has a window,
    // and a window opened apart hides the hint about EDIT.
    if (pending) return tr("Loading\u2026");
    if (apart) return tr("Its window opened on its own, apart from the app's.");
    if (has_window) return tr("Its controls are in its own window: EDIT.");
    return tr("This plugin has no window of its own.");
}

std::optional<std::pair<std::string, bool>> body_bottom_line(std::int32_t unprocessed, bool own_wish,
                                                             bool in_host) {
    // Lost blocks outrank the missing host, since there is one line for both. The flag marks a
    // warning, which `plugin_body` paints in a stronger colour.
    if (unprocessed > 0)
        return std::pair{i18n::translate_plural(static_cast<std::uint64_t>(unprocessed),
                                                "{n} block passed through unprocessed",
                                                "{n} blocks passed through unprocessed"),
                         true};
    // The wish and the actual state can differ: the plugin was asked to run in its own process but
    // runs inside the app.
    if (own_wish && !in_host)
        return std::pair{ks_core::text::tr("In the app: the plugin host is missing."), false};
    return std::nullopt;
}

// Reads the plugin's state once into plain values, so that the header, the body and the menu of a
// frame all draw from the same answer.
ModuleStatus module_status(const hosted::Hosted& h) {
    ModuleStatus s;
    s.unprocessed = h.failed_blocks();
    s.own_process_wish = h.own_process_wish();
    s.in_host = h.own_process();
    s.crashed = h.crashed();
    s.apart = h.editor_apart();
    s.not_answering = h.not_answering();
    s.hung = h.ended_hung();
    return s;
}

std::optional<std::string> host_trouble_text(std::string_view name, const ModuleStatus& status) {
    using ks_core::text::tr;
    const std::string plugin(name);
    // The narrower case has to be tested first: an ended host that had hung also counts as crashed
    // and would otherwise get the crash text.
    if (status.crashed && status.hung)
        return tr("{plugin} stopped answering \u2014 restart it to hear it again.",
                  {{"plugin", plugin}});
    if (status.crashed)
        return tr("{plugin} crashed \u2014 restart it to hear it again.", {{"plugin", plugin}});
    // Here the host has not ended, so the text asks whether to restart instead of saying that the
    // plugin is silent.
    if (status.not_answering)
        return tr("{plugin} is not answering \u2014 restart it?", {{"plugin", plugin}});
    return std::nullopt;
}

std::string body_info_line(std::string_view vendor, ks_plugins::PluginFormat format, bool in_host) {
    std::string line;
    // The separator is added along with the vendor, so a plugin without one starts with its
    // format: "VST3 · own process".
    if (!vendor.empty()) line = std::string(vendor) + " " + std::string(MIDDLE_DOT) + " ";
    line += fx::format_label(format);
    if (in_host)
        line += " " + std::string(MIDDLE_DOT) + " " + std::string(ks_core::text::translate("own process"));
    return line;
}

bool lamp_lit(bool on, const ModuleStatus& status) {
    return on && !status.crashed;
}

HeaderResult module_header(gui::Ui& ui, float width, Colour stripe, Colour lamp, std::string_view name, bool on,
                           WindowPill window, bool dragged, gui::Id id, bool ended) {
    HeaderResult out;
    const Pos2 at = ui.cursor();
    const Rect r{at, {at.x + width, at.y + HEADER_HEIGHT}};
    const gui::Painter p = ui.painter();
    half_rounded(p, r, 6.0f, true, dragged ? HOVERED : SURFACE_HI, LINE);
    p.draw_list()->AddRectFilled({r.min.x + 1.0f, r.min.y + 1.0f}, {r.max.x - 1.0f, r.min.y + 3.0f},
                                 gui::to_imgui_colour(stripe), 5.0f, ImDrawFlags_RoundCornersTop);
    const float mid = r.center().y;

    // The lamp and the pills first: the header's own area under them
    // answers only where they are not.
    const Rect lamp_rect = Rect::from_center_size({r.min.x + 28.0f, mid}, {18.0f, 18.0f});
    out.lamp = ui.interact(lamp_rect, gui::id_with(id, "lamp"), gui::Sense::click_only());
    // An ended host leaves the lamp unlit and in the danger colour, whatever the on state says,
    // while the name below still follows `on`.
    const bool lit = on && !ended;
    ui::led(p, lamp_rect.center(), 5.0f, ended ? DANGER : lamp, lit ? 1.0f : 0.0f);
    out.lamp.on_hover_text(ks_core::text::translate(ended ? "Its plug-in host has ended: RESTART starts it again"
                                                    : on  ? "On: click to switch it off"
                                                          : "Off: click to switch it on"));
    ui.ctx().describe({out.lamp.id, gui::WidgetKind::Checkbox, "on", true, lit, {}, lamp_rect});

    const Rect remove{{r.max.x - 6.0f - 20.0f, r.min.y + 5.0f}, {r.max.x - 6.0f, r.min.y + 25.0f}};
    // The pills carry the same texts in every module, so the module's id goes onto ImGui's stack
    // to tell them apart.
    ImGui::PushID(static_cast<int>(id));
    out.remove_clicked = chain_pill(ui, remove, "\u00d7", false, DIM,
                                    ks_core::text::tr("Remove {name}", {{"name", std::string(name)}}))
                             .clicked;
    // The name gets what the pills leave. In a module 236 wide the remove pill starts at 210 and
    // the window pill at 160, so the title ends at 152 and has 110 points from its start at 42;
    // without the window pill it has 160.
    float title_end = remove.min.x - 8.0f;
    if (window != WindowPill::None) {
        const Rect pill{{remove.min.x - 4.0f - 46.0f, r.min.y + 5.0f}, {remove.min.x - 4.0f, r.min.y + 25.0f}};
        out.window_clicked =
            chain_pill(ui, pill, window == WindowPill::Show ? "SHOW" : "EDIT", window == WindowPill::Show,
                       ACCENT, ks_core::text::tr("Open {name}'s own window", {{"name", std::string(name)}}))
                .clicked;
        title_end = pill.min.x - 8.0f;
    }
    ImGui::PopID();

    out.header = ui.interact(r, id, gui::Sense::click_and_drag());
    const Colour grip = out.header.hovered ? BRIGHT : Colour::rgb(90, 90, 90);
    for (float dx : {9.0f, 13.5f})
        for (float dy : {-4.5f, 0.0f, 4.5f}) p.circle_filled({r.min.x + dx, mid + dy}, 1.2f, grip);
    if (out.header.hovered && !dragged) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ui::paint_elided_text(p, {r.min.x + 42.0f, mid - 7.5f}, name, {gui::SEMIBOLD, 12.0f}, on ? BRIGHT : DIM,
                          std::max(title_end - (r.min.x + 42.0f), 10.0f));
    // The cursor is put back to the header's corner before its space is reserved, so the body
    // starts exactly at the header's lower edge.
    ImGui::SetCursorScreenPos({r.min.x, r.min.y});
    ui.advance_cursor_after_rect(r);
    return out;
}

ModuleMenuChoice module_menu(const gui::Response& header, std::optional<bool> own_process_wish,
                             const std::vector<std::pair<fx::ChainId, std::string>>& move_targets,
                             gui::Id id) {
    ModuleMenuChoice out;
    // An empty wish means there is no process choice to offer. With no chain to move to either, a
    // right click opens nothing instead of an empty popup.
    if (!own_process_wish && move_targets.empty()) return out;
    const gui::Id menu = gui::id_with(id, "process-menu");
    // Opening and beginning the popup must use the same id. Both take it ready made, without
    // ImGui's id stack, so it has to be unique to the module.
    if (header.secondary_clicked && header.hovered) ImGui::OpenPopupEx(menu);
    if (!ImGui::BeginPopupEx(menu, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                       ImGuiWindowFlags_NoSavedSettings))
        return out;
    if (own_process_wish) {
        // The checkbox flips a local copy. The real state changes only when the caller carries out
        // the request, and until then the box shows the old value again.
        bool on = *own_process_wish;
        const std::string label(ks_core::text::translate("Run in its own process"));
        if (ImGui::Checkbox(label.c_str(), &on)) {
            // The result is an optional bool: false asks for a move back into the app, while an
            // empty value means that nothing was chosen. Callers must test it for a value before
            // reading it.
            out.own_process = on;
            ImGui::CloseCurrentPopup();
        }
        ui::describe_last_item(gui::Context::current(), gui::WidgetKind::Checkbox, label, true,
                               *own_process_wish);
        if (ImGui::IsItemHovered())
            show_hover_text(std::string(ks_core::text::translate(
                                "A crash in it then can't take the app or the stream down; it "
                                "costs a little more CPU."))
                    );
    }
    if (!move_targets.empty()) {
        const std::string label(ks_core::text::translate("Move to"));
        if (ImGui::BeginMenu(label.c_str())) {
            for (std::size_t i = 0; i < move_targets.size(); ++i) {
                // Chains may share a label, and ImGui derives an entry's id from its text, so the
                // index keeps them apart.
                ImGui::PushID(static_cast<int>(i));
                if (ImGui::MenuItem(move_targets[i].second.c_str())) {
                    out.move_to = move_targets[i].first;
                    ImGui::CloseCurrentPopup();
                }
                ui::describe_last_item(gui::Context::current(), gui::WidgetKind::Button,
                                       move_targets[i].second);
                ImGui::PopID();
            }
            ImGui::EndMenu();
        }
        ui::describe_last_item(gui::Context::current(), gui::WidgetKind::Button, label);
        if (ImGui::IsItemHovered())
            show_hover_text(std::string(ks_core::text::translate(
                                              "To the end of another chain, with its settings"))
                                  );
    }
    ImGui::EndPopup();
    return out;
}

std::optional<bool> process_menu(const gui::Response& header, bool own_process_wish, gui::Id id) {
    // With no move targets the menu holds just the process checkbox.
    return module_menu(header, own_process_wish, {}, id).own_process;
}

bool plugin_body(gui::Ui& ui, float width, const ModuleInputs& in) {
    const Pos2 at = ui.cursor();
    const Rect r{at, {at.x + width, at.y + BODY_HEIGHT}};
    // The whole body is reserved first and its parts are then placed by absolute position. Each
    // exit therefore sets the cursor back to the lower edge, or the next widget would start behind
    // the last text.
    ui.advance_cursor_after_rect(r);
    const gui::Painter p = ui.painter();
    half_rounded(p, r, 6.0f, false, SURFACE, LINE);
    const float text_width = std::max(width - 24.0f, 10.0f);
    // A plugin that could not be opened has no state to show, so this branch leaves early and
    // offers no restart.
    if (in.unloaded) {
        ui::paint_elided_text(p, {r.min.x + 12.0f, r.min.y + 10.0f}, *in.unloaded, {gui::PROPORTIONAL, 11.0f},
                              DIM, text_width);
        ImGui::SetCursorScreenPos({r.min.x + 12.0f, r.min.y + 30.0f});
        push_text_wrap_at(r.max.x - 12.0f);
        ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(INSTRUMENT));
        kestruneplayer::ui::text_unformatted(ks_core::text::translate(
            "It could not be opened: check that the plugin is still installed. "
            "It is tried again at the next start."));
        ImGui::PopStyleColor();
        ImGui::PopTextWrapPos();
        ImGui::SetCursorScreenPos({r.min.x, r.max.y});
        return false;
    }
    ui::paint_elided_text(p, {r.min.x + 12.0f, r.min.y + 16.0f - 6.5f},
                          body_info_line(in.vendor, in.format, in.status.in_host), {gui::PROPORTIONAL, 11.0f},
                          DIM, text_width);
    if (in.instrument) {
        const Rect tag = Rect::from_min_size({r.min.x + 12.0f, r.min.y + 30.0f}, {84.0f, 18.0f});
        p.rect(tag, 3.0f, theme::fade(Colour::hex(0xFF8A00), 46.0f / 255.0f), {1.0f, INSTRUMENT});
        p.text(tag.center(), gui::Align2::center_center(), ks_core::text::translate("INSTRUMENT"),
               {gui::SEMIBOLD, 9.0f}, INSTRUMENT);
    }
    const auto wrapped = [&](float top, const std::string& text, Colour colour) {
        ImGui::SetCursorScreenPos({r.min.x + 12.0f, r.min.y + top});
        push_text_wrap_at(r.max.x - 12.0f);
        ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(colour));
        {
            gui::FontScope font({gui::PROPORTIONAL, 11.0f});
            kestruneplayer::ui::text_unformatted(text);
        }
        ImGui::PopStyleColor();
        ImGui::PopTextWrapPos();
        ui::describe_last_item(ui.ctx(), gui::WidgetKind::Label, text);
    };
    bool restart = false;
    // Trouble with the host takes the place of both the state text and the bottom line. The
    // RESTART pill appears for a plugin that is merely not answering as well as for one that has
    // ended.
    if (const auto trouble = host_trouble_text(in.name, in.status)) {
        wrapped(54.0f, *trouble, in.status.crashed ? DANGER : INSTRUMENT);
        // Sits in the lower right corner, 76 by 20: in a body 236 wide it spans 148 to 224.
        const Rect pill{{r.max.x - 12.0f - 76.0f, r.max.y - 8.0f - 20.0f}, {r.max.x - 12.0f, r.max.y - 8.0f}};
        restart = chain_pill(ui, pill, ks_core::text::translate("RESTART"), false, DANGER,
                             ks_core::text::translate("Start it again in a new process, with its last settings"))
                      .clicked;
    } else {
        wrapped(58.0f, body_state_text(in.pending, in.status.apart, in.has_window), DIM);
        if (auto bottom = body_bottom_line(in.status.unprocessed, in.status.own_process_wish, in.status.in_host))
            ui::paint_elided_text(p, {r.min.x + 12.0f, r.max.y - 16.0f - 6.5f}, bottom->first,
                                  {gui::PROPORTIONAL, 11.0f}, bottom->second ? INSTRUMENT : DIM, text_width);
    }
    // Painted last, so the shade lies over the texts and the pill and greys the whole body. It is
    // inset by a point to leave the outline clear.
    if (!in.on)
        p.rect_filled(r.shrink(1.0f), 5.0f, Colour{0, 0, 0, 80});
    ImGui::SetCursorScreenPos({r.min.x, r.max.y});
    return restart;
}

// Draws the module at the cursor and returns the rectangle it took. The height is read from the
// cursor afterwards, because a device panel is as tall as its controls while a plugin body has a
// fixed height.
Rect slot_module(gui::Ui& ui, const ModuleInputs& in, App& app, const LearnView& learn,
                 std::vector<SlotAction>& actions) {
    const Pos2 start = ui.cursor();
    const bool device = in.device.has_value();
    const Colour stripe = device ? device_colour(*in.device) : in.instrument ? INSTRUMENT : ACCENT;
    const Colour lamp = in.instrument ? INSTRUMENT : ON;
    // An own device shows its controls in the body, so it gets no window pill; a plugin gets one
    // that tells whether its window is already open.
    const WindowPill window = device || !in.has_window ? WindowPill::None
                              : in.window_open        ? WindowPill::Show
                                                      : WindowPill::Edit;
    const auto& drag = app.fx.devices.module_drag;
    const bool dragged = drag && drag->first == in.chain && drag->second == in.slot;
    // Built from chain and slot number, not from the place in the row, so a module keeps its id
    // when others before it are removed.
    const gui::Id id = ui.make_id(fx::log_form(in.chain) + "/" + std::to_string(in.slot));
    // Without this, ImGui's item spacing would open a gap between header and body. It must be
    // popped on every way out.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0.0f, 0.0f});
    // An unloaded slot shows its stored text as the name, switched off and without a window pill.
    // `lamp_lit` is asked with true here, which makes its negation mean exactly "the host has
    // ended".
    const HeaderResult h = module_header(ui, in.width, stripe, lamp, in.unloaded ? *in.unloaded : in.name,
                                         in.unloaded ? false : in.on, in.unloaded ? WindowPill::None : window,
                                         dragged, id, !in.unloaded && !lamp_lit(true, in.status));
    // Set once, when the drag starts. `dragged` was read above, so the header takes on its dragged
    // look from the next frame.
    if (h.header.drag_started) app.fx.devices.module_drag = std::pair{in.chain, in.slot};
    // Outside the check for unloaded slots, so a plugin that cannot be opened can still be
    // removed.
    if (h.remove_clicked) actions.push_back({SlotAction::Remove{in.slot}});
    if (!in.unloaded) {
        // The current on state is passed as the new bypass state: a module that is on sends true
        // and is switched off, one that is off sends false.
        if (h.lamp.clicked) actions.push_back({SlotAction::SetBypass{in.slot, in.on}});
        if (auto l = learn_on(ui, h.lamp, lamp_target(in), learn, "learn-lamp-" + std::to_string(id)))
            actions.push_back({SlotAction::Learn{l->first, l->second}});
        if (h.window_clicked) actions.push_back({SlotAction::OpenEditor{in.slot}});
    }
    if (!in.unloaded) {
        // Own devices pass no wish, so their menu offers just the move to another chain, and no
        // menu at all when there is none.
        const ModuleMenuChoice choice = module_menu(
            h.header, device ? std::nullopt : std::optional<bool>(in.status.own_process_wish),
            in.move_targets, id);
        if (choice.own_process)
            actions.push_back({SlotAction::MoveProcess{in.slot, *choice.own_process}});
        if (choice.move_to) actions.push_back({SlotAction::MoveToChain{in.slot, *choice.move_to}});
    }
    if (device && !in.unloaded) {
        std::vector<std::pair<MidiTarget, int>> learned;
        device_body(ui, in, lane_of(in.chain), static_cast<std::uint8_t>(in.slot), learn, learned);
        for (auto& [t, c] : learned) actions.push_back({SlotAction::Learn{t, c}});
    } else {
        if (plugin_body(ui, in.width, in)) actions.push_back({SlotAction::Restart{in.slot}});
    }
    ImGui::PopStyleVar();
    const Pos2 end = ui.cursor();
    return {start, {start.x + in.width, end.y}};
}

void unit_module(gui::Ui& ui, App& app, std::size_t unit, float width, const LearnView& learn) {
    // An index beyond the units or a unit without an effect draws nothing and leaves the cursor
    // where it was.
    if (unit >= dj::UNITS) return;
    dj::UnitEffect* effect = app.dj.units.slots[unit].effect.get();
    if (!effect) return;
    hosted::Hosted* h = effect->hosted();
    ModuleInputs in;
    in.width = width;
    in.name = effect->name();
    in.has_window = effect->is_device() || effect->has_editor();
    in.window_open = effect->editor_open();
    in.pending = app.dj.units.slots[unit].needs_install;
    // The on state is an atomic number shared with the engine, where 0.5 and above counts as on.
    // Without an engine the unit shows as off.
    in.on = app.dj.engine && app.dj.engine->shared()->units[unit].on.load() >= 0.5f;
    // Without a hosted plugin, vendor, format and status keep their defaults, and the requests
    // below that need `h` are left out.
    if (h) {
        in.vendor = h->vendor();
        in.format = h->plugin().format;
        in.status = module_status(*h);
        in.plugin = h;
        if (effect->is_device())
            if (ks_plugins::Instance* instance = h->instance()) {
                in.params = ks_devices::device_params(*instance);
                // The module becomes a device panel only if the running instance gives its
                // parameters; otherwise `in.device` stays empty and the plugin body is drawn.
                if (in.params) in.device = in.params->kind();
            }
    }
    const bool device = in.device.has_value();
    const Colour stripe = device ? device_colour(*in.device) : unit_colour(unit);
    const WindowPill window = device || !in.has_window ? WindowPill::None
                              : in.window_open        ? WindowPill::Show
                                                      : WindowPill::Edit;
    const gui::Id id = gui::id_with(ui.make_id("unit-module"), static_cast<std::int64_t>(unit));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0.0f, 0.0f});
    const HeaderResult hr =
        module_header(ui, width, stripe, ON, in.name, in.on, window, false, id, !lamp_lit(true, in.status));
    const auto with_units = [&](const std::function<void(dj::DjContext&)>& f) { app::with_dj(app, f); };
    // Takes the wanted state, so the shown one is negated here, unlike the bypass request of a
    // chain slot.
    if (hr.lamp.clicked) with_units([&](dj::DjContext& c) { dj::set_fx_unit_on(c, unit, !in.on); });
    const MidiTarget on_target = MidiTarget::dj_fx(static_cast<std::uint8_t>(unit),
                                                   ks_core::settings::FxCtl{ks_core::settings::FxCtlKind::On});
    if (auto l = learn_on(ui, hr.lamp, on_target, learn, "learn-unit-on-" + std::to_string(unit)))
        app::apply_learn_choice(app, l->first, l->second);
    if (hr.window_clicked) with_units([&](dj::DjContext& c) { dj::open_fx_unit_editor(c, unit); });
    // Clearing the unit may end the life of the effect that `effect` and `h` point to, so nothing
    // after it may use them. The early return has to pop the spacing style itself.
    if (hr.remove_clicked) {
        with_units([&](dj::DjContext& c) { dj::clear_fx_unit(c, unit); });
        ImGui::PopStyleVar();
        return;
    }
    if (device) {
        std::vector<std::pair<MidiTarget, int>> learned;
        // A DJ unit holds a single effect, so the slot is always 0 and the unit number alone tells
        // the targets apart.
        device_body(ui, in, LanePart{LanePartKind::DjUnit, static_cast<std::uint8_t>(unit)}, 0, learn, learned);
        for (auto& [t, c] : learned) app::apply_learn_choice(app, t, c);
    } else {
        if (auto choice = process_menu(hr.header, in.status.own_process_wish, id); choice && h) {
            const std::uint32_t rate = app.dj.units.output_rate.value_or(48000);
            hosted::HostPathSource path;
            // The host program is looked up only for a move into its own process; a move back into
            // the app passes an empty path.
            if (*choice) path = hosted::host_path_source(plughost_file::program_host_file());
            // A failed move changes neither the settings nor the engine's unit and ends in the
            // message below.
            if (auto moved = h->reopen(*choice, rate, path); moved) {
                // Marks the effect as waiting to be installed, which the body shows as loading,
                // while the null pushed below empties the engine's unit in the meantime.
                app.dj.units.slots[unit].needs_install = true;
                with_units([&](dj::DjContext& c) {
                    c.engine.push(ks_dj::DjCommand::fx_unit(unit, nullptr));
                    // The settings may list fewer units or hold no plugin for this one, in which
                    // case there is no wish to record. It is written before the change is
                    // announced and the units are saved, so that both see the new value.
                    if (unit < c.settings.dj.units.size() && c.settings.dj.units[unit].plugin)
                        c.settings.dj.units[unit].plugin->own_process = *choice;
                    c.services.settings_changed();
                    dj::save_fx_units(c, true, app.clock->now());
                });
            } else {
                push_error_toast(app, ks_core::text::tr("{plugin} could not move: {error}",
                                                        {{"plugin", in.name}, {"error", moved.error()}}));
            }
        }
        // `plugin_body` has to stay on the left: it draws the body, and with `h` tested first an
        // effect without a hosted plugin would show a header alone.
        if (plugin_body(ui, width, in) && h)
            if (auto restarted = h->restart(); !restarted)
                push_error_toast(app, ks_core::text::tr("{plugin} could not restart: {error}",
                                                        {{"plugin", in.name}, {"error", restarted.error()}}));
    }
    ImGui::PopStyleVar();
}

}  // namespace kestruneplayer::ui::chain
