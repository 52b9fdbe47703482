// One DJ effect unit: its badge, the plugin's name (where a plugin is
// chosen), remove, ON, LEARN and EDIT, the routing pills, the mix knob, and
// the knob area: the learned knobs with the plugin's parameter list, or a
// restart for a plugin whose host has crashed.
//
// The knobs read the effect's values without waiting: a plugin in a
// plug-in host gives the values its host last told.

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "app/app/app.hpp"
#include "app/app/dj_ports.hpp"
#include "app/dj/actions.hpp"
#include "app/fx/devices_state.hpp"
#include "app/ui/chain/plugin_list.hpp"
#include "app/ui/chain/slot_module.hpp"
#include "app/ui/dj/dj_learn.hpp"
#include "app/ui/dj/dj_view.hpp"
#include "app/ui/dj/view_rules.hpp"
#include "app/ui/hosted/param_knobs.hpp"
#include "app/ui/knob.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/theme/pill.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"
#include "dj/dj_engine.hpp"
#include "plugins/plugin_ref.hpp"

namespace kestruneplayer::ui::dj {

namespace gui = ks_platform::gui;
using ks_core::settings::FxCtlKind;
using ks_core::settings::MidiTarget;
using ks_core::text::fill;
using ks_core::text::translate;
namespace actions = kestruneplayer::dj;

namespace {

constexpr ImGuiWindowFlags MENU_FLAGS =
    ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings;

std::string tr(std::string_view english) { return std::string(translate(english)); }

// `value` is the index that some kinds need: the knob's place in its row, or the deck or master
// place of an insert. The other kinds leave it at 0.
MidiTarget unit_target(std::size_t unit, FxCtlKind kind, std::uint8_t value = 0) {
    return MidiTarget::dj_fx(static_cast<std::uint8_t>(unit), {kind, value});
}

void act(App& app, const std::function<void(actions::DjContext&)>& f) { app::with_dj(app, f); }

// Loads `ref` into the unit; a failure becomes an error notice.
void load(App& app, std::size_t unit, const actions::UnitRef& ref) {
    // Filled in from inside the callback through the reference capture and read once the action is
    // done; empty means the load succeeded.
    std::optional<std::string> failed;
    act(app, [&](auto& c) {
        failed = actions::load_fx_unit(c, unit, ref, std::chrono::system_clock::now(), app.clock->now());
    });
    // Units count from 0 in the code and from 1 on screen, so unit 0 is reported as 1, matching
    // its FX1 badge.
    if (failed) push_error_toast(app, fill(translate("Effect unit {n}: {error}"), {{"n", unit + 1}, {"error", *failed}}));
}

actions::UnitRef unit_ref(const ks_plugins::PluginRef& ref, bool own_process) {
    actions::UnitRef out;
    out.path = ref.path;
    out.format = std::string(ks_plugins::format_text(ref.format));
    out.class_name = ks_plugins::class_id_hex(ref);
    // A native effect is never marked for its own process, even when the caller asks for it.
    out.own_process = own_process && ref.format != ks_plugins::PluginFormat::Native;
    return out;
}

// A browser row is first turned into a plugin reference, so dropped plugins follow the same rule
// for native effects.
actions::UnitRef unit_ref(const fx::PluginRow& row, bool own_process) {
    return unit_ref(ks_plugins::PluginRef{row.path, row.class_id, row.format}, own_process);
}

// The unit's knobs and their "+" menu, in a scroll area of their own.
void knob_area(App& app, gui::Ui& ui, std::size_t unit, gui::Rect area, actions::UnitEffect& effect) {
    const theme::Palette pal = theme::active_palette();
    const auto& units = app.settings.dj.units;
    // An empty list for `knobs` to refer to when the settings hold fewer units than the view
    // draws. It has to live as long as that reference, hence a named local.
    const std::vector<ks_core::settings::DjKnob> none;
    const std::vector<ks_core::settings::DjKnob>& knobs = unit < units.size() ? units[unit].knobs : none;
    // One value names the learning unit, so at most one unit matches it at a time.
    const bool learning = app.dj.units.learn == unit;
    if (knobs.empty()) {
        const std::string hint = learning ? tr("Turn one of the plugin's controls…")
                                          : tr("No knobs yet: press LEARN, then turn the plugin's controls");
        paint_elided_text(ui.painter(), {area.min.x + 34.0f, area.center().y - 7.0f}, hint,
                          {gui::PROPORTIONAL, 11.5f}, learning ? pal.accent : theme::muted_text(pal),
                          area.width() - 40.0f);
    }
    const gui::Rect inner = area.shrink(2.0f);
    // The unit's number is part of the name, so each unit's knob row has a child window, and with
    // it a scroll position, of its own.
    const std::string child = "dj-knobs" + std::to_string(unit);
    ImGui::SetCursorScreenPos({inner.min.x, inner.min.y});
    ImGui::BeginChild(child.c_str(), {inner.width(), inner.height()}, false,
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoBackground);
    // Made after BeginChild, while the child is the current window, because the knobs and their
    // markers belong inside the scroll area.
    gui::Ui row(ui.ctx());
    hosted::KnobRowOut out;
    hosted::param_knobs(row, knobs, inner, effect, UNIT_COLOURS[unit], out);
    // The menus only note which knob is to go. Removal waits until the loop is over, because it
    // may change the knob list that `knobs` refers to while the places `k` are still in use.
    std::optional<std::uint32_t> remove;
    for (std::size_t k = 0; k < out.responses.size(); ++k) {
        const auto& [r, id] = out.responses[k];
        // The MIDI target names the knob by its place in the row, not by its parameter id: the
        // third knob of unit 0 is unit 0, Knob, value 2. Reordering the row therefore changes
        // which parameter a target reaches.
        const MidiTarget target = unit_target(unit, FxCtlKind::Knob, static_cast<std::uint8_t>(k));
        // Derived from the knob's own id, so a right click opens the menu of that knob alone.
        const gui::Id menu = gui::id_with(r.id, "knob-menu");
        if (r.secondary_clicked) ImGui::OpenPopupEx(menu);
        learn::LearnChoice choice = learn::LearnChoice::None;
        // EndPopup may be called only when BeginPopupEx returned true, so it stays inside this
        // branch.
        if (ImGui::BeginPopupEx(menu, MENU_FLAGS)) {
            knob_menu(remove, id, choice, is_mapped(app, target));
            // A learn choice closes the menu by hand.
            if (choice != learn::LearnChoice::None) ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
        // Called for every knob in every frame, also with no choice made, because it paints the
        // marker too. The plain learnable() would add a second right-click menu beside this one.
        apply_learn(app, row, r.rect, target, choice);
    }
    // ImGui wants EndChild after each BeginChild whatever that returned, which is why the result
    // is not tested.
    ImGui::EndChild();
    // Both changes run after the child is closed, with the ids copied into the callbacks. A
    // removal is carried out before an addition.
    if (remove) act(app, [unit, id = *remove](auto& c) { actions::remove_unit_knob(c, unit, id); });
    if (out.add) act(app, [unit, id = *out.add](auto& c) { actions::add_unit_knob(c, unit, id); });
}

}  // namespace

void show_effect_unit(App& app, gui::Ui& ui, std::size_t unit, gui::Rect rect, std::size_t decks) {
    // The bound protects the indexing of the slots, the shared controls and the colours below.
    // Leaving before the first PushID keeps the ID stack balanced.
    if (!app.dj.engine || unit >= actions::UNITS) return;
    // Two IDs are pushed, so every way out of the function from here on has to pop two.
    ImGui::PushID(static_cast<int>(unit));
    ImGui::PushID("dj-unit");
    const theme::Palette pal = theme::active_palette();
    const gui::Painter p = ui.painter();
    ks_dj::UnitControls& shared = app.dj.engine->shared()->units[unit];
    // Null while the unit is empty. The header, the name and the knob area each handle that case.
    actions::UnitEffect* effect = app.dj.units.slots[unit].effect.get();
    const bool learning = app.dj.units.learn == unit;
    const gui::Colour colour = UNIT_COLOURS[unit];
    const float l = rect.min.x, t = rect.min.y, r = rect.max.x;

    p.rect(rect, 6.0f, pal.panel, learning ? gui::Stroke{1.5f, pal.accent} : gui::Stroke{1.0f, pal.line});
    // A plugin of the browser dropped on the unit goes into it.
    if (chain::plugin_row_hovering(rect)) p.rect_stroke(rect.shrink(1.0f), 6.0f, {2.0f, colour});
    // The drop is taken from the same rectangle that shows the highlight. An instrument is ignored
    // without a notice, and other kinds are loaded with the default setting for running in a
    // separate process.
    if (const auto dropped = chain::plugin_row_dropped(rect))
        if (dropped->kind != fx::RowKind::Instrument)
            load(app, unit, unit_ref(*dropped, app.settings.fx.bridge_default));
    const gui::Rect badge = gui::Rect::from_min_size({l + 6.0f, t + 6.0f}, {30.0f, 20.0f});
    p.rect_filled(badge, 4.0f, colour);
    p.text(badge.center(), gui::Align2::center_center(), fmt::format("FX{}", unit + 1), {gui::SEMIBOLD, 10.5f},
           theme::contrast_text(pal.accent));

    // The layout decides which pills exist. The block below tests only `remove` and then uses
    // `on`, `learn` and `effect` as well, so unit_header must give those three pills together, and
    // only for a unit with an effect.
    const UnitHeader h = unit_header(rect, effect != nullptr, effect && effect->has_editor());
    if (h.remove) {
        const std::string name = effect->name();
        const gui::Response remove = theme::theme_pill(ui, *h.remove, "\u00D7", false, pal.danger,
                                                       fill(translate("Remove {name}"), {{"name", name}}));
        if (remove.clicked) {
            // The rest of the frame would go on using `effect`, which was fetched before the unit
            // was cleared, so drawing stops here, after popping both IDs. The unit appears empty
            // in the next frame.
            act(app, [unit](auto& c) { actions::clear_fx_unit(c, unit); });
            ImGui::PopID();
            ImGui::PopID();
            return;
        }
        // Read once, so the pill's light and the value a click sends, its opposite, come from the
        // same state.
        const bool on = ks_dj::switch_on(shared.on.load());
        const gui::Response on_pill = theme::theme_pill(ui, *h.on, translate("ON"), on, pal.accent,
                                                        translate("Effect unit on / off"));
        if (on_pill.clicked) act(app, [unit, on](auto& c) { actions::set_fx_unit_on(c, unit, !on); });
        learnable(app, ui, on_pill, unit_target(unit, FxCtlKind::On));
        const gui::Response learn_pill = theme::theme_pill(
            ui, *h.learn, translate("LEARN"), learning, pal.accent,
            translate("Learn knobs: turn the plugin's controls (in its window, or in the devices panel) and each "
                      "becomes a knob here"));
        if (learn_pill.clicked) act(app, [unit](auto& c) { actions::fx_unit_learn(c, unit); });
        learnable(app, ui, learn_pill, unit_target(unit, FxCtlKind::Learn));
        // Tested apart from the other pills, since not every effect has an editor window.
        if (h.edit) {
            const bool open = effect->editor_open();
            // Lit while its window is open, as on the unit's module.
            const gui::Response edit =
                theme::theme_pill(ui, *h.edit, translate(open ? "SHOW" : "EDIT"), open, pal.accent,
                                  translate("Open the plugin's own window"));
            if (edit.clicked) act(app, [unit](auto& c) { actions::open_fx_unit_editor(c, unit); });
        }
    }

    // The name zone: where a plugin is chosen.
    gui::Response zone = ui.interact(h.name_zone, gui::id_with(ui.id(), "name-zone"), gui::Sense::click_only());
    // Painted before the name, so the hover fill lies behind the text.
    if (zone.hovered) p.rect_filled(h.name_zone, 4.0f, theme::hover_fill(pal));
    const std::string name = effect ? effect->name() : tr("Choose a plugin…");
    paint_elided_text(p, {l + 46.0f, t + 9.0f}, name, {gui::SEMIBOLD, 12.0f}, effect ? pal.text : pal.text_dim,
                      h.name_zone.width() - 8.0f);
    // The zone is a bare interaction area with hand-painted text, so it has to be described to the
    // context as a button explicitly, under the name shown.
    ui.ctx().describe({zone.id, gui::WidgetKind::Button, name, true, {}, {}, h.name_zone});
    zone.on_hover_text(translate(
        "Choose the plugin for this unit: the devices panel opens on it (or drop one from its browser here)"));
    // The devices panel opens on the unit with the plugin browser.
    if (zone.clicked) {
        // The call is handed the interface settings along with the panel's state, hence the mark
        // for saving on the next line.
        fx::show_unit(app.fx.devices, app.settings.ui, unit, true);
        app.settings_changed = true;
    }

    // Routing.
    const bool insert = ks_dj::switch_on(shared.insert.load());
    const float stored_target = shared.target.load();
    // The shared target is a float. A value that is not finite counts as 0, a negative one is
    // raised to 0 before the cast, fractions are cut off and 4, the master, is the top: -1 gives
    // 0, 2.7 gives 2 and 9 gives 4.
    const int target = std::isfinite(stored_target) ? std::min(static_cast<int>(std::max(stored_target, 0.0f)), 4) : 0;
    const UnitRoutes routes = unit_routes(rect, decks);
    const gui::Response send = theme::theme_pill(
        ui, routes.send, translate("SEND"), !insert, colour,
        translate("Send: the channels' send knobs feed it, and it returns on the master (set the plugin fully wet)"));
    // With insert off the place has no meaning, so 0 is passed.
    if (send.clicked) act(app, [unit](auto& c) { actions::set_fx_unit_route(c, unit, false, 0); });
    learnable(app, ui, send, unit_target(unit, FxCtlKind::Send));
    // Runs one step past the decks, and that last step is the master pill. The master is always
    // place 4, however many decks are shown: with two decks the places are 0, 1 and 4. Stored
    // routes and MIDI targets thus keep their meaning when the deck count changes.
    for (std::size_t d = 0; d <= routes.decks.size(); ++d) {
        const bool master = d == routes.decks.size();
        const unsigned place = master ? 4u : static_cast<unsigned>(d);
        // Keeps the pills' IDs apart by place rather than by their position in the loop, so the
        // master pill's ID does not shift with the deck count.
        ImGui::PushID(static_cast<int>(place));
        const std::string tip = master ? tr("Insert on the master")
                                       : fill(translate("Insert on deck {n}"), {{"n", d + 1}});
        // The target is checked together with `insert`, because a target value exists in send mode
        // too and must not light a pill then.
        const gui::Response pill = theme::theme_pill(ui, master ? routes.master : routes.decks[d],
                                                     master ? "M" : std::to_string(d + 1),
                                                     insert && target == static_cast<int>(place), colour, tip);
        if (pill.clicked) act(app, [unit, place](auto& c) { actions::set_fx_unit_route(c, unit, true, place); });
        learnable(app, ui, pill, unit_target(unit, FxCtlKind::Insert, static_cast<std::uint8_t>(place)));
        ImGui::PopID();
    }

    // The mix knob.
    float mix = shared.mix.load();
    // Clamped and rounded for the tooltip alone, so 0.456 reads as 46%. The knob itself gets the
    // value as loaded.
    const int percent = static_cast<int>(std::lround(std::clamp(mix, 0.0f, 1.0f) * 100.0f));
    // The same control means two things: the dry/wet balance for an insert, and the level returned
    // to the master for a send.
    const std::string mix_tip = fill(translate(insert ? "Dry/wet {n}%" : "Return level {n}%"), {{"n", percent}});
    const gui::Response mix_knob = knob(ui, {.value = mix,
                                             .label = mix_tip,
                                             .centre = {r - 16.0f, t + 41.0f},
                                             .min = 0.0f,
                                             .max = 1.0f,
                                             .default_value = 1.0f,
                                             .colour = colour,
                                             .size = 18.0f,
                                             .style = KnobStyle::Compact});
    // The knob edits the local copy; the unit changes only through this action.
    if (mix_knob.changed) act(app, [unit, mix](auto& c) { actions::set_fx_unit_mix(c, unit, mix); });
    learnable(app, ui, mix_knob, unit_target(unit, FxCtlKind::Mix));
    // The label gives way where a narrow unit needs the room for its pills.
    const std::string mix_label(translate(insert ? "WET" : "RETURN"));
    const gui::FontId label_font{gui::SEMIBOLD, 9.5f};
    // The label is right-aligned 30 pixels from the unit's edge and needs 4 pixels clear of the
    // master pill. With the edge at 300 and a label 40 wide it starts at 230, so it is drawn only
    // if the pill ends at 226 or before.
    if (r - 30.0f - gui::Painter::text_size(label_font, mix_label).x >= routes.master.max.x + 4.0f)
        p.text({r - 30.0f, t + 41.0f}, gui::Align2::right_center(), mix_label, label_font, pal.text_dim);

    // The knob area.
    const gui::Rect area{{l + 6.0f, t + 56.0f}, {r - 6.0f, rect.max.y - 6.0f}};
    p.rect_filled(area, 4.0f, pal.bg);
    // The area shows one of three things, tested in this order: a hint for an empty unit, the
    // host's trouble with a restart, or the knobs. The later branches may use `effect` freely
    // because this one has caught null.
    if (!effect) {
        p.text(area.center(), gui::Align2::center_center(), translate("Empty: choose a plugin above"),
               {gui::PROPORTIONAL, 11.5f}, theme::muted_text(pal));
    } else if (const auto trouble = chain::host_trouble_text(
                   effect->name(), {.crashed = effect->crashed(),
                                    .not_answering = effect->not_answering(),
                                    .hung = effect->ended_hung()})) {
        // A crash is shown in the danger colour, while a host that is not answering or was ended
        // gets the milder one.
        paint_elided_text(
            p, {area.min.x + 8.0f, area.min.y + 8.0f}, *trouble, {gui::PROPORTIONAL, 11.0f},
            effect->crashed() ? pal.danger : chain::colours::INSTRUMENT, area.width() - 16.0f);
        // Measured from the bottom right corner: 76 by 20 pixels with an 8 pixel margin. It is
        // offered for each kind of trouble that yields a text, not for a crash alone.
        const gui::Rect restart{{area.max.x - 84.0f, area.max.y - 28.0f}, {area.max.x - 8.0f, area.max.y - 8.0f}};
        const gui::Response pill = theme::theme_pill(ui, restart, translate("RESTART"), false, pal.danger,
                                                     translate("Start it again in a new process, with its last settings"));
        if (pill.clicked) act(app, [unit](auto& c) { actions::restart_fx_unit(c, unit); });
    } else {
        // Reached only with an effect present and no trouble to report.
        knob_area(app, ui, unit, area, *effect);
    }
    // These match the two pushes at the top; the early return after a removal has its own pair.
    ImGui::PopID();
    ImGui::PopID();
}

}  // namespace kestruneplayer::ui::dj
