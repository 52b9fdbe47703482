/*
 * Lays out a plugin chain or a DJ effect unit as a row or column of modules, followed by a tile
 * that toggles the plugin chooser. For a chain, chain_area sets up the scrolling row or the side
 * column, and chain_modules turns each held slot into ModuleInputs and hands them to slot_module.
 * Units take a similar path through unit_area. The small menus for instruments and mixer strips
 * are here too, and their changes to a chain go through app::with_fx.
 */
#include "app/ui/chain/chain_editor.hpp"
#include "app/ui/wrap_text.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <limits>

#include "app/app/app.hpp"
#include "app/app/fx_ports.hpp"
#include "app/fx/chain_ops.hpp"
#include "app/hosted/hosted.hpp"
#include "app/i18n/i18n.hpp"
#include "app/midi/midi_side.hpp"
#include "app/ui/chain/plugin_list.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"
#include "devices/plugin_instance.hpp"
#include "plugins/instance.hpp"

namespace kestruneplayer::ui::chain {

namespace gui = ks_platform::gui;
using gui::Colour;
using gui::Pos2;
using gui::Rect;
using namespace colours;

namespace {

// A tile that asks for a plugin: the add tile and the unit's choose tile.
bool ask_tile(gui::Ui& ui, gui::Vec2 size, const std::string& text, const std::optional<std::string>& empty_text,
              bool enabled, gui::Id id) {
    const Pos2 at = ui.cursor();
    const Rect r = Rect::from_min_size(at, size);
    const gui::Response resp = ui.interact(r, id, enabled ? gui::Sense::click_only() : gui::Sense::hover());
    const bool lit = enabled && resp.hovered;
    const gui::Painter p = ui.painter();
    if (lit)
        p.rect(r, 6.0f, SURFACE, {1.0f, ACCENT});
    else
        p.rect_stroke(r, 6.0f, {1.0f, LINE});
    if (empty_text)
        p.text({r.center().x, r.min.y + 26.0f}, gui::Align2::center_center(), *empty_text, {gui::SEMIBOLD, 11.5f},
               BRIGHT);
    // With a heading the plus moves down to clear it: in a 142-high tile it sits at 71 + 8 = 79,
    // in a 120-high one at 60 - 8 = 52.
    if (enabled)
        p.text({r.center().x, r.center().y + (empty_text ? 8.0f : -8.0f)}, gui::Align2::center_center(), "+",
               {gui::SEMIBOLD, 26.0f}, lit ? ACCENT : DIM);
    ImGui::SetCursorScreenPos({r.min.x + 8.0f, r.max.y - 34.0f});
    push_text_wrap_at(r.max.x - 8.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(DIM));
    {
        gui::FontScope font({gui::PROPORTIONAL, 10.5f});
        kestruneplayer::ui::text_unformatted(text);
    }
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
    ui.ctx().describe({id, gui::WidgetKind::Button, text, enabled, {}, {}, r});
    // Drawing the wrapped text moved the cursor, so it goes back to the tile's left edge before
    // the whole tile is counted in the layout.
    ImGui::SetCursorScreenPos({r.min.x, r.max.y});
    ui.advance_cursor_after_rect(r);
    return enabled && resp.clicked;
}

// Switching the chooser either way drops the pending classes and the last error, so it starts
// fresh when it next opens.
void toggle_chooser(App& app) {
    auto& d = app.fx.devices;
    d.chooser = !d.chooser;
    d.pending_classes.reset();
    d.error.reset();
}

}  // namespace

// An inside-out rectangle, its minimum above its maximum, so no point lies within it. It stands
// for a slot that was not drawn.
Rect empty_rect() {
    constexpr float inf = std::numeric_limits<float>::infinity();
    return {{inf, inf}, {-inf, -inf}};
}

// Only the side layout uses `width`; the row's tile is 132 wide. An empty chain gets a taller tile
// to fit its heading, and a full one shows the slot limit and cannot be clicked.
AddTile add_tile_of(bool side, float width, std::size_t held, fx::ChainKind kind) {
    AddTile t;
    const bool empty = held == 0;
    t.size = {side ? width : 132.0f, empty ? 142.0f : 120.0f};
    t.full = held >= fx::SLOTS;
    if (t.full)
        t.text = i18n::translate_plural(fx::SLOTS, "The chain holds {n} effect.", "The chain holds {n} effects.");
    else
        t.text = ks_core::text::tr(empty && kind == fx::ChainKind::Part ? "Add instrument\u2026" : "Add effect\u2026");
    if (empty)
        t.empty_text = ks_core::text::tr(kind == fx::ChainKind::Part ? "No instrument yet" : "No effects yet");
    return t;
}

// Gathers the mapped targets, the target being learned and the clock once, so that all modules of
// a chain drawn in one pass agree.
LearnView learn_view(const App& app) {
    LearnView v;
    for (const auto& m : app.settings.midi.mappings) v.mapped.push_back(m.target);
    v.learning = app.midi->dispatch.learn_target();
    v.time = ImGui::GetTime();
    return v;
}

// `slot` is the index in the chain and must be below fx::SLOTS, which is not checked here;
// `position` is the place among the modules drawn. With slots 2 and 5 held, slot 5 has position 1.
ModuleInputs module_inputs(App& app, fx::ChainId chain, std::size_t slot, std::size_t position, bool side,
                           float width) {
    ModuleInputs in;
    fx::Slot& s = fx::chain_of(app.fx.chains, chain).slots[slot];
    in.chain = chain;
    in.slot = slot;
    in.position = position;
    // A held slot may have no plugin loaded; it then shows the remembered name, switched off, and
    // the plugin fields keep their defaults.
    if (!s.occupied()) {
        in.unloaded = s.unloaded ? s.unloaded->name : std::string();
        in.width = module_width(side, width, false);
        in.on = false;
        return in;
    }
    hosted::Hosted& h = s.plugin;
    // Points into the application's chain, so these inputs hold only while the plugin stays in its
    // slot; they are built anew for every drawing.
    in.plugin = &h;
    if (h.is_device())
        if (ks_plugins::Instance* instance = h.instance()) {
            // The instance or its parameters may be absent. `device` then stays unset and the
            // module is laid out like any other plugin, which is why the width is worked out after
            // this.
            in.params = ks_devices::device_params(*instance);
            if (in.params) in.device = in.params->kind();
        }
    in.width = module_width(side, width, in.device.has_value());
    // Only the first module of a part's chain can count as its instrument.
    in.instrument = chain.kind == fx::ChainKind::Part && position == 0 && h.is_instrument();
    in.has_window = in.device.has_value() || h.has_editor();
    in.window_open = h.editor_open();
    in.name = h.name();
    in.vendor = h.vendor();
    in.format = h.plugin().format;
    in.on = !s.bypass;
    in.pending = s.pending;
    in.status = module_status(h);
    return in;
}

void chain_modules(gui::Ui& ui, App& app, const ChainAreaInputs& in) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8.0f, 8.0f});
    const LearnView learn = learn_view(app);
    const fx::Chain& chain = fx::chain_of(app.fx.chains, in.chain);
    std::size_t position = 0;
    for (std::size_t slot : in.slots) {
        if (slot >= fx::SLOTS || !chain.slots[slot].held()) {
            // A skipped slot still gets an entry, so the rectangles follow `slots` one for one.
            if (in.rects) in.rects->emplace_back(slot, empty_rect());
            continue;
        }
        ModuleInputs inputs = module_inputs(app, in.chain, slot, position, in.side, in.width);
        inputs.move_targets = in.move_targets;
        if (!in.side && position > 0) ImGui::SameLine();
        ImGui::BeginGroup();
        // Keeps the widget IDs of one module apart from the same widgets in its neighbours.
        ImGui::PushID(static_cast<int>(slot));
        gui::Ui module(ui.ctx());
        const Rect r = slot_module(module, inputs, app, learn, *in.actions);
        ImGui::PopID();
        ImGui::EndGroup();
        if (in.rects) in.rects->emplace_back(slot, r);
        ++position;
    }
    if (!in.side && position > 0) ImGui::SameLine();
    // The count comes from the chain, not from `position`, since `slots` need not list every held
    // slot.
    const AddTile tile = add_tile_of(in.side, in.width, chain.held_slots().size(), in.chain.kind);
    ImGui::BeginGroup();
    gui::Ui tile_ui(ui.ctx());
    if (ask_tile(tile_ui, tile.size, tile.text, tile.empty_text, !tile.full, ui.make_id("add-tile")))
        toggle_chooser(app);
    ImGui::EndGroup();
    ImGui::PopStyleVar();
}

void chain_area(gui::Ui& ui, App& app, const ChainAreaInputs& in) {
    if (in.side) {
        ImGui::BeginGroup();
        chain_modules(ui, app, in);
        ImGui::EndGroup();
        return;
    }
    // A size of zero takes up the space left in the window. EndChild must run even when the child
    // is clipped.
    ImGui::BeginChild("chain-row", {0.0f, 0.0f}, false, ImGuiWindowFlags_HorizontalScrollbar);
    gui::Ui row(ui.ctx());
    chain_modules(row, app, in);
    ImGui::EndChild();
}

void unit_choose_tile(App& app, gui::Ui& ui, float width) {
    const auto& d = app.fx.devices;
    // With an effect in the unit the tile offers to replace it and drops the empty heading, hence
    // the lower height.
    const bool replace = d.unit && app.dj.units.slots[*d.unit].effect;
    const std::string text = ks_core::text::tr(replace ? "Another plugin\u2026" : "Choose a plugin\u2026");
    std::optional<std::string> empty;
    if (!replace) empty = ks_core::text::tr("No effect yet");
    if (ask_tile(ui, {width, replace ? 120.0f : 142.0f}, text, empty, true, ui.make_id("unit-tile")))
        toggle_chooser(app);
}

void unit_area(gui::Ui& ui, std::size_t unit, bool side, Rect area, App& app) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8.0f, 8.0f});
    dj::UnitEffect* effect = unit < dj::UNITS ? app.dj.units.slots[unit].effect.get() : nullptr;
    if (!effect) {
        unit_choose_tile(app, ui, side ? area.width() : 132.0f);
        // This early return has to pop the spacing itself, or the style stack would be left
        // unbalanced.
        ImGui::PopStyleVar();
        return;
    }
    const float width = side ? area.width() : effect->is_device() ? 580.0f : 236.0f;
    ImGui::BeginGroup();
    gui::Ui module(ui.ctx());
    unit_module(module, app, unit, width, learn_view(app));
    ImGui::EndGroup();
    if (!side) {
        ImGui::SameLine();
        ImGui::BeginGroup();
        gui::Ui tile(ui.ctx());
        unit_choose_tile(app, tile, 132.0f);
        ImGui::EndGroup();
    }
    ImGui::PopStyleVar();
}

// Returns true once a button was pressed, telling the caller to close. Both buttons act on the
// chain before that.
bool instrument_row(gui::Ui& ui, std::string_view name, App& app, fx::ChainId chain, std::size_t slot,
                    bool has_window) {
    {
        gui::FontScope font({gui::SEMIBOLD, 13.5f});
        ImGui::TextUnformatted(std::string(name).c_str());
    }
    describe_last_item(ui.ctx(), gui::WidgetKind::Label, name);
    bool close = false;
    const std::string remove(ks_core::text::translate("Remove"));
    if (ImGui::Button(remove.c_str())) {
        app::with_fx(app, [&](fx::FxContext& c) { fx::remove_plugin(c, chain, slot); });
        close = true;
    }
    describe_last_item(ui.ctx(), gui::WidgetKind::Button, remove);
    ImGui::SameLine();
    const std::string window(ks_core::text::translate("Its window"));
    ImGui::BeginDisabled(!has_window);
    if (ImGui::Button(window.c_str())) {
        app::with_fx(app, [&](fx::FxContext& c) { fx::open_slot_editor(c, chain, slot); });
        close = true;
    }
    ImGui::EndDisabled();
    describe_last_item(ui.ctx(), gui::WidgetKind::Button, window, has_window);
    return close;
}

// Returns the picked entry's code with the slot, or nothing while no entry is picked. The codes 0
// bypass, 1 window and 2 remove must match the switch in apply_strip_plugin_choice.
std::optional<std::pair<int, std::size_t>> strip_plugin_menu(std::size_t slot, bool bypassed) {
    std::optional<std::pair<int, std::size_t>> out;
    const auto item = [&](std::string_view english, int what) {
        const std::string label(ks_core::text::translate(english));
        // Menu entries as wide as the longest: the menu sizes itself to them.
        if (ImGui::Selectable(label.c_str())) {
            out = std::pair{what, slot};
            ImGui::CloseCurrentPopup();
        }
        describe_last_item(gui::Context::current(), gui::WidgetKind::Button, label);
    };
    item("Open its window", 1);
    item(bypassed ? "Switch on" : "Switch off (bypass)", 0);
    item("Remove", 2);
    return out;
}

void apply_strip_plugin_choice(App& app, std::size_t strip, std::pair<int, std::size_t> choice) {
    const fx::ChainId chain = fx::ChainId::input(static_cast<std::uint8_t>(std::min<std::size_t>(strip, 7)));
    app::with_fx(app, [&](fx::FxContext& c) {
        switch (choice.first) {
            case 1:
                fx::open_slot_editor(c, chain, choice.second);
                break;
            case 2:
                fx::remove_plugin(c, chain, choice.second);
                break;
            default:
                // The bypass is flipped from the slot's present state, not from the label the menu
                // showed. The slot is indexed directly here, so an out-of-range or empty one is
                // ignored.
                if (choice.second < fx::SLOTS) {
                    const fx::Slot& s = fx::chain_of(c.chains, chain).slots[choice.second];
                    if (s.occupied()) fx::set_slot_bypass(c, chain, choice.second, !s.bypass);
                }
                break;
        }
    });
}

}  // namespace kestruneplayer::ui::chain
