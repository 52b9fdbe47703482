/*
 * Draws the devices panel and applies what the user does in it to the effect chains and the
 * settings. show() first corrects the selection in app.fx.devices, then draws from top to bottom:
 * the header with its pills, the text lines, the chooser, and last the unit or the chain's
 * modules. The pills write the selection that the later steps read, so a click takes effect in the
 * same pass. Requests from the modules and drops among them are gathered in a list and handed to
 * carry_out() once the modules are drawn. A dragged module is kept in module_drag, which whichever
 * place takes the drop clears.
 */
#include "app/ui/devices/devices_panel.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/app/app.hpp"
#include "app/app/fx_ports.hpp"
#include "app/app/midi_ports.hpp"
#include "app/fx/chain_ops.hpp"
#include "app/plughost_file/plughost_file.hpp"
#include "app/ui/chain/adding.hpp"
#include "app/ui/chain/chain_editor.hpp"
#include "app/ui/chain/plugin_list.hpp"
#include "app/ui/devices/plugin_chooser.hpp"
#include "app/ui/dock/dock.hpp"
#include "app/ui/theme/pill.hpp"
#include "app/ui/views.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/logging.hpp"
#include "core/settings/settings.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui::devices {

namespace gui = ks_platform::gui;
using gui::Colour;
using gui::Pos2;
using gui::Rect;
using ks_core::settings::DockSide;
using ks_core::settings::PanelKey;
using namespace chain::colours;

namespace {

const ks_core::logging::Logger& log() { return ks_core::logging::module<"kestruneplayer::fx">(); }

// The header's parts are placed by hand against this height: a pill of 22 centred in 34 leaves 6
// above and below, and the two buttons run from 5 to 29. Changing one of these means checking the
// others.
constexpr float HEADER_HEIGHT = 34.0f;
constexpr float DESCRIPTION_HEIGHT = 26.0f;
constexpr float ERROR_HEIGHT = 20.0f;
constexpr float PILL_HEIGHT = 22.0f;
constexpr float PILL_GAP = 4.0f;

// The pills of the strip: a chain, or a DJ effect unit.
struct PillEntry {
    // Exactly one of chain and unit is set. The strip tests unit for the pill's width and chain to
    // decide whether a dragged module can land on it.
    std::optional<fx::ChainId> chain;
    std::optional<std::size_t> unit;
    std::string text;
    Colour colour;
    bool selected = false;
};

// Measures on one line without wrapping. With no font the width is 0, so a chain's pill shrinks to
// its padding.
float pill_text_width(gui::Context& ctx, std::string_view text) {
    const gui::FontChoice f = ctx.font({gui::SEMIBOLD, 10.5f});
    if (f.font == nullptr) return 0.0f;
    return f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

// One index runs over two arrays: the input slots first, then the voices, so n equal to
// INPUT_STRIPS reads voices[0]. The caller keeps n below the sum of both lengths.
bool strip_in_use(const App& app, std::size_t n) {
    const auto& in = app.settings.inputs;
    return n < ks_core::settings::INPUT_STRIPS ? in.slots[n].used : in.voices[n - ks_core::settings::INPUT_STRIPS].used;
}

// The order matters: the chains come first and the units last, because fit_pills() returns its
// edges in that order and pill_strip() matches them to the pills by index.
std::vector<PillEntry> pill_entries(App& app) {
    const fx::DevicesState& d = app.fx.devices;
    std::vector<PillEntry> out;
    // A chain with three occupied slots reads "MASTER · 3", an empty one just its name. The count
    // is part of the text, so the pill grows and shrinks with it.
    const auto with_count = [&](std::string label, fx::ChainId id) {
        const std::size_t n = fx::chain_of(app.fx.chains, id).occupied_slots().size();
        if (n > 0) label += " \u00b7 " + std::to_string(n);
        return label;
    };
    // The master's pill does not depend on any condition, so there is a way back to it from every
    // selection. A chosen unit overrides the chain: d.chain keeps its value meanwhile, hence the
    // test of d.unit in the selected flag.
    out.push_back({fx::ChainId::master(), std::nullopt,
                   with_count(ks_core::text::tr("MASTER"), fx::ChainId::master()), ACCENT,
                   !d.unit && d.chain.kind == fx::ChainKind::Master});
    for (std::size_t n = 0; n < fx::INPUT_CHAINS; ++n) {
        // A strip out of use gets no pill even if its chain still holds plugins.
        if (!strip_in_use(app, n)) continue;
        const fx::ChainId id = fx::ChainId::input(static_cast<std::uint8_t>(n));
        out.push_back({id, std::nullopt, with_count(fx::chain_label(app.settings, id), id), ACCENT,
                       !d.unit && d.chain == id});
    }
    for (std::size_t n = 0; n < fx::PART_CHAINS; ++n) {
        const fx::ChainId id = fx::ChainId::part(static_cast<std::uint8_t>(n));
        // An empty part chain is listed while it is the chosen one, so that the panel does not
        // show a chain without a pill. It leaves the strip once another chain is chosen.
        if (fx::chain_of(app.fx.chains, id).occupied_slots().empty() && !(d.chain == id)) continue;
        out.push_back({id, std::nullopt, with_count(fx::chain_label(app.settings, id), id), ACCENT,
                       !d.unit && d.chain == id});
    }
    if (app.settings.dj.on)
        for (std::size_t u = 0; u < dj::UNITS; ++u)
            out.push_back({std::nullopt, u, "FX" + std::to_string(u + 1), chain::unit_colour(u), d.unit == u});
    return out;
}

// The entries are built once before the loop, so a click or a drag handled at one pill leaves the
// pills after it drawn with the old selection. The highlight follows at the next drawing, while
// the rest of the panel already uses the new choice.
void pill_strip(App& app, gui::Ui& ui, float start, float end, float mid) {
    std::vector<PillEntry> pills = pill_entries(app);
    std::vector<float> chain_widths;
    std::vector<float> unit_widths;
    for (const PillEntry& p : pills) {
        // Units have a fixed width, since their texts differ only in the number. A chain's pill
        // gets 9 of padding on either side of its text.
        if (p.unit)
            unit_widths.push_back(40.0f);
        else
            chain_widths.push_back(pill_text_width(ui.ctx(), p.text) + 18.0f);
    }
    const auto lefts = fit_pills(chain_widths, unit_widths, start, end);
    fx::DevicesState& d = app.fx.devices;
    std::size_t c = 0;
    std::size_t u = 0;
    for (std::size_t i = 0; i < pills.size(); ++i) {
        const PillEntry& p = pills[i];
        // The counters advance before the check for a missing edge, so they stay in step with the
        // pills even when one is not drawn. The chain width is rounded as in fit_pills(): a width
        // of 50.6 is drawn as 51, and the next pill starts at 55, which keeps the gap at 4.
        const float width = p.unit ? unit_widths[u++] : std::round(chain_widths[c++]);
        if (!lefts[i]) continue;
        const Rect r{{*lefts[i], mid - PILL_HEIGHT / 2.0f}, {*lefts[i] + width, mid + PILL_HEIGHT / 2.0f}};
        const theme::PillColours colours{SURFACE, HOVERED, LINE, p.colour, Colour::rgb(17, 17, 17), false};
        // The index serves as the ID, so two pills with the same text stay separate widgets.
        ImGui::PushID(static_cast<int>(i));
        std::optional<std::string> tip;
        if (p.unit) tip = ks_core::text::tr("Effect unit {n}", {{"n", std::to_string(*p.unit + 1)}});
        const gui::Response r2 =
            tip ? theme::pill(ui, r, p.text, p.selected, p.colour, *tip, colours)
                : theme::pill(ui, r, p.text, p.selected, p.colour, std::nullopt, colours);
        ui.ctx().describe({r2.id, gui::WidgetKind::Button, p.text, true, p.selected, {}, r});
        ImGui::PopID();
        // A module dragged onto another chain's pill: the panel turns to
        // that chain, where it can be dropped in its place; let go on the
        // pill, it goes to the chain's end.
        if (d.module_drag && p.chain) {
            const ImVec2 m = ImGui::GetIO().MousePos;
            if (r.contains({m.x, m.y})) {
                // The button is up while module_drag is still set: this is the drop. The exchange
                // empties module_drag, so that the check for a drop in show(), which runs later in
                // the same pass, does not move the module a second time. Dropped on the pill of
                // its own chain, the module stays where it is.
                if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
                    const auto [source, slot] = *std::exchange(d.module_drag, std::nullopt);
                    if (!(source == *p.chain))
                        carry_out(app, *p.chain,
                                  {{chain::SlotAction::MoveFromChain{source, slot, fx::SLOTS}}});
                }
                // Done also while the button is still held, which is what turns the panel during
                // the drag. module_drag keeps the source chain and slot, so the later drop still
                // knows where the module came from. The continue passes over the click handling,
                // so a drop is not taken for a click too.
                d.chain = *p.chain;
                d.unit.reset();
                continue;
            }
        }
        if (!r2.clicked) continue;
        // A click, even on the pill already selected, gives up a waiting choice among a file's
        // plugins and clears the error line.
        d.pending_classes.reset();
        d.error.reset();
        if (p.chain) {
            d.chain = *p.chain;
            d.unit.reset();
        } else {
            // The last argument is true when the unit has no effect. Unlike the choice of a chain,
            // this one is given the UI settings, so they are marked as changed.
            fx::show_unit(d, app.settings.ui, *p.unit, !app.dj.units.slots[*p.unit].effect);
            app.settings_changed = true;
        }
    }
}

// Lays out from both ends: the drag handle and title at the left, the close and move buttons at
// the right. The pills come last because they get the room left between the two.
void header(App& app, gui::Ui& ui, Rect r) {
    const gui::Painter p = ui.painter();
    p.rect_filled(r, 0.0f, SURFACE);
    p.line_segment({r.min.x, r.max.y - 0.5f}, {r.max.x, r.max.y - 0.5f}, {1.0f, LINE});
    p.rect_filled({r.min, {r.min.x + 3.0f, r.max.y}}, 0.0f, ACCENT);
    const float mid = r.center().y;
    const float stripe = r.min.x + 3.0f;
    const std::string title(ks_core::text::translate("DEVICES"));
    const float title_width = gui::Painter::text_size({gui::SEMIBOLD, 12.5f}, title).x;
    // Covers the dots and the title: 24 before the text and 14 after it make the 38, so the handle
    // follows the width of a translated title.
    const Rect handle{{stripe, r.min.y}, {stripe + title_width + 38.0f, r.max.y}};
    auto& frame = views(app).frame_state;
    const gui::Response grab = ui.interact(handle, ui.make_id("dock-grab"), gui::Sense::drag_only());
    ui.ctx().describe({grab.id, gui::WidgetKind::Other, "dock-grab", true, {}, {}, handle});
    const bool lit = grab.hovered || grab.dragged;
    for (float dx : {9.0f, 14.0f})
        for (float dy : {-5.0f, 0.0f, 5.0f})
            p.circle_filled({stripe + dx, mid + dy}, 1.3f, lit ? BRIGHT : Colour::rgb(90, 90, 90));
    p.text({stripe + 24.0f, mid}, gui::Align2::left_center(), title, {gui::SEMIBOLD, 12.5f}, BRIGHT);
    if (grab.hovered && !grab.dragged) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (grab.dragged) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
    gui::Response grab_tip = grab;
    grab_tip.on_hover_text(ks_core::text::translate("Drag to dock it elsewhere: the playlist's place, or the side"));
    // The drag only records which panel is under way. On release the target is left in
    // pending_move rather than applied here, and a drop where drop_place() finds nothing leaves
    // the panel where it was.
    if (grab.drag_started) frame.dragged_panel = dock::DockPanel::Devices;
    if (grab.drag_stopped) {
        frame.dragged_panel.reset();
        if (const auto pointer = ui.pointer_pos())
            if (const auto place = dock::drop_place(*pointer, frame.dock_area, frame.rack_area_last))
                frame.pending_move = std::pair{dock::DockPanel::Devices, *place};
    }

    // The close and dock-move buttons at the right end.
    const Rect close{{r.max.x - 30.0f, r.min.y + 5.0f}, {r.max.x - 6.0f, r.min.y + 29.0f}};
    const theme::PillColours colours{SURFACE, HOVERED, LINE, DIM, Colour::rgb(17, 17, 17), false};
    if (theme::pill(ui, close, "\u00d7", false, DIM, ks_core::text::translate("Close (it keeps its place)"), colours)
            .clicked) {
        app.fx.devices.open = false;
        // A closed panel must not remain the main view, so the playlist takes its place there.
        // Docked at the side, the main view is left alone.
        if (app.settings.ui.main_view == PanelKey::Devices) app.settings.ui.main_view = PanelKey::Playlist;
        app.settings_changed = true;
    }
    ui.ctx().describe({ui.make_id("close"), gui::WidgetKind::Button, "close", true, {}, {}, close});
    const bool side = app.settings.ui.devices_dock == DockSide::Side;
    const Rect move{{r.max.x - 60.0f, r.min.y + 5.0f}, {r.max.x - 36.0f, r.min.y + 29.0f}};
    gui::Response m = ui.interact(move, ui.make_id("dock-move"), gui::Sense::click_only());
    p.rect(move, 3.0f, m.hovered ? HOVERED : Colour::rgb(49, 49, 49), {1.0f, LINE});
    const Pos2 c = move.center();
    // Two arrows, one above the other: for -1 the upper line with its tip at the left, for 1 the
    // lower line with its tip at the right. The variable back points from the tip towards the
    // line's middle, so that the barbs open the right way.
    for (float dir : {-1.0f, 1.0f}) {
        const float y = c.y + 3.5f * dir;
        const float x0 = c.x - 6.0f;
        const float x1 = c.x + 6.0f;
        p.line_segment({x0, y}, {x1, y}, {1.4f, BRIGHT});
        const float tip_x = dir < 0 ? x0 : x1;
        const float back = dir < 0 ? 3.0f : -3.0f;
        p.line_segment({tip_x, y}, {tip_x + back, y - 2.5f}, {1.4f, BRIGHT});
        p.line_segment({tip_x, y}, {tip_x + back, y + 2.5f}, {1.4f, BRIGHT});
    }
    m.on_hover_text(ks_core::text::translate(side ? "Dock it in the playlist's place" : "Dock it at the side"));
    ui.ctx().describe({m.id, gui::WidgetKind::Button, "dock-move", true, {}, {}, move});
    // The button asks for the move through the same field as the drag, so both ways of docking are
    // carried out alike.
    if (m.clicked) frame.pending_move = std::pair{dock::DockPanel::Devices, side ? dock::DockPlace::Main : dock::DockPlace::Side};

    // With the panel from 0 to 600 and a title 60 wide, the handle ends at 101 and the move button
    // starts at 540, so the pills get 109 to 532.
    pill_strip(app, ui, handle.max.x + 8.0f, move.min.x - 8.0f, mid);
}

// The marker of the insertion position among the modules.
void insertion_marker(const gui::Painter& p, std::span<const std::pair<std::size_t, Rect>> rects,
                      std::size_t position, bool side, Rect area) {
    // Empty rectangles have their minimum beyond their maximum. They are left out here as
    // insertion_position() leaves them out, so that the position counts the same modules in both.
    std::vector<Rect> shown;
    for (const auto& [slot, r] : rects)
        if (r.min.x <= r.max.x) shown.push_back(r);
    const gui::Stroke stroke{3.0f, ACCENT};
    // Without modules there is no edge to draw at, so a line of fixed length stands at the area's
    // left, in a column as well as in a row.
    if (shown.empty()) {
        p.line_segment({area.min.x + 8.0f, area.min.y}, {area.min.x + 8.0f, area.min.y + 120.0f}, stroke);
        return;
    }
    if (side) {
        // Position 0 lies before the first module, and position n lies after the nth. With three
        // modules, position 2 takes shown[1] and draws 4 past its far edge. The min keeps a
        // position beyond the end at the last module.
        const Rect& r = position == 0 ? shown.front() : shown[std::min(position, shown.size()) - 1];
        const float y = position == 0 ? r.min.y - 4.0f : r.max.y + 4.0f;
        p.line_segment({r.min.x, y}, {r.max.x, y}, stroke);
    } else {
        const Rect& r = position == 0 ? shown.front() : shown[std::min(position, shown.size()) - 1];
        const float x = position == 0 ? r.min.x - 4.0f : r.max.x + 4.0f;
        p.line_segment({x, r.min.y}, {x, r.max.y}, stroke);
    }
}

void add_dropped(App& app, fx::ChainId chain, const fx::PluginRow& row, std::size_t position) {
    fx::DevicesState& d = app.fx.devices;
    // The add finds its chain through the panel's shared target, so the target is set to the chain
    // dropped on and put back at the end. An early return between the two would leave later adds
    // aimed at this chain.
    const std::optional<fx::ChainId> target = d.browser_target;
    d.browser_target = chain;
    if (row.class_id) {
        // The new plugin is placed from the slot the add took, never by
        // looking for a slot that was empty before (the add may have
        // packed the chain).
        if (const auto added = app::add_plugin(app, {row.path, row.class_id, row.format}))
            app::with_fx(app, [&](fx::FxContext& c) { fx::move_plugin(c, chain, *added, position); });
    } else {
        // A file's add may wait for its classes: it takes the place along.
        (void)app::add_plugin_file(app, row.path, row.format, position);
    }
    d.browser_target = target;
}

// Expects a slot in range that is occupied, which carry_out() has checked before it calls here.
void move_process(App& app, fx::ChainId chain, std::size_t slot, bool own) {
    app::with_fx(app, [&](fx::FxContext& c) {
        fx::Chain& ch = fx::chain_of(c.chains, chain);
        fx::Slot& s = ch.slots[slot];
        const fx::Chain& master = fx::chain_of(c.chains, fx::ChainId::master());
        // The chain's own rate is taken first, then the master's, then 48000 when neither is known
        // yet.
        const double rate = static_cast<double>(ch.rate ? *ch.rate : master.rate ? *master.rate : 48000);
        hosted::HostPathSource path;
        // The host's path is fetched just for a move out of the app. For a move into it, reopen()
        // gets an empty one.
        if (own) path = c.services.host_path();
        const std::string name = s.plugin.name();
        // A failed reopen leaves before the save and the commands below, so nothing is sent for a
        // move that did not happen.
        if (auto moved = s.plugin.reopen(own, rate, path); !moved) {
            c.services.error_notice(
                ks_core::text::tr("{plugin} could not move: {error}", {{"plugin", name}, {"error", moved.error()}}));
            return;
        }
        // Asks the plugin where it runs instead of repeating the request, so the log tells the
        // outcome.
        log().info("{} now runs {}", name, s.plugin.own_process() ? "in its own process" : "in the app");
        // The state it was given marks nothing changed: written now, so that
        // a crash before the next save keeps it.
        fx::save_plugin_state(c, chain, slot);
        // The slot is marked pending and a SetSlot with a null pointer goes out before
        // sync_chain() is called. Keep that order: the sync has to come after the slot was cleared
        // for the reopened plugin.
        s.pending = true;
        fx::send_chain_command(c, chain, fx::ChainOp{fx::ChainOp::SetSlot{slot, nullptr}});
        fx::sync_chain(c, chain);
    });
}

}  // namespace

// The order of the rectangles does not matter, as they are merely counted. With centres at 100,
// 200 and 300, a pointer at 250 gives 2, the place between the second and the third. A centre
// exactly at the pointer does not count.
std::size_t insertion_position(std::span<const std::pair<std::size_t, Rect>> rects, Pos2 pointer, bool side) {
    std::size_t n = 0;
    for (const auto& [slot, r] : rects) {
        const float centre = side ? (r.min.y + r.max.y) / 2.0f : (r.min.x + r.max.x) / 2.0f;
        // Comparing with NaN is false anyway, but a centre of minus infinity would count as lying
        // before every pointer.
        if (!std::isfinite(centre)) continue;
        if (centre < (side ? pointer.y : pointer.x)) ++n;
    }
    return n;
}

// An example with chain widths 50, 100 and 20, two units of 40, and a strip from 0 to 120. The
// first chain sits at 0 and x moves to 54. The second would end at 154, so it and the third are
// left out, although the third would fit. The first unit then takes 54 and ends at 94. The second
// would start at 98 and end at 138, so it is left out.
std::vector<std::optional<float>> fit_pills(std::span<const float> chain_widths, std::span<const float> unit_widths,
                                            float start, float end) {
    std::vector<std::optional<float>> out;
    float x = start;
    bool stopped = false;
    for (float w : chain_widths) {
        if (stopped || x + w > end) {
            stopped = true;
            // An entry is added even for a pill left out, because the caller looks the edges up by
            // the pill's index.
            out.push_back(std::nullopt);
            continue;
        }
        out.push_back(x);
        x += std::round(w) + PILL_GAP;
    }
    // The units get a fresh start, but x is kept: they follow the last chain pill that was placed.
    stopped = false;
    for (float w : unit_widths) {
        if (stopped || x + w > end) {
            stopped = true;
            out.push_back(std::nullopt);
            continue;
        }
        out.push_back(x);
        x += w + PILL_GAP;
    }
    return out;
}

// A unit is decided first, since the chain's kind still holds the earlier choice while a unit is
// shown.
std::string description(bool unit, fx::ChainKind kind) {
    using ks_core::text::tr;
    if (unit) return tr("An effect unit of the DJ mixer: send or insert, its level and its knobs are on the unit.");
    switch (kind) {
        case fx::ChainKind::Input:
            return tr("On this input, after its gain and before its EQ and fader.");
        case fx::ChainKind::Part:
            return tr("An instrument plays this part's notes along with the track, then any effects on it. The lane "
                      "keeps it for the part of the same name in every track.");
        // Stands for the master. show() has already replaced a kind beyond Part by the master
        // chain before it asks for the text.
        default:
            return tr("On the master, after the EQ and compressor, before the volume and limiter.");
    }
}

void carry_out(App& app, fx::ChainId chain, std::vector<chain::SlotAction> actions) {
    for (chain::SlotAction& action : actions) {
        // A return inside the visitor ends just the action at hand, and the loop goes on with the
        // next. Slots are looked up anew for each action, because an earlier one may have moved or
        // removed a plugin.
        std::visit(
            [&](auto& a) {
                using T = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<T, chain::SlotAction::Learn>) {
                    app::apply_learn_choice(app, a.target, a.choice);
                } else if constexpr (std::is_same_v<T, chain::SlotAction::AddDropped>) {
                    add_dropped(app, chain, a.row, a.position);
                } else if constexpr (std::is_same_v<T, chain::SlotAction::MoveToChain>) {
                    // Chosen in the module's menu: to the other chain's end,
                    // which the panel then shows.
                    if (a.slot >= fx::SLOTS || a.target == chain ||
                        !fx::chain_of(app.fx.chains, chain).slots[a.slot].occupied())
                        return;
                    // Stays empty when the plugin was not moved, and then the panel keeps showing
                    // the source chain.
                    std::optional<std::size_t> placed;
                    app::with_fx(app, [&](fx::FxContext& c) {
                        placed = fx::move_to_chain(c, a.target, chain, a.slot, fx::SLOTS);
                    });
                    if (placed) {
                        app.fx.devices.chain = a.target;
                        app.fx.devices.unit.reset();
                    }
                } else if constexpr (std::is_same_v<T, chain::SlotAction::MoveFromChain>) {
                    // Here the chain passed in is the destination and the action names the source.
                    // Within one chain this is a plain reorder. Between chains, move_to_chain()
                    // takes the destination first and the source second.
                    if (a.source == chain)
                        app::with_fx(app, [&](fx::FxContext& c) { fx::move_plugin(c, chain, a.slot, a.position); });
                    else
                        app::with_fx(app, [&](fx::FxContext& c) {
                            (void)fx::move_to_chain(c, chain, a.source, a.slot, a.position);
                        });
                } else {
                    // The kinds left over all name a slot of this chain, so the range is checked
                    // once for them.
                    if (a.slot >= fx::SLOTS) return;
                    fx::Slot& s = fx::chain_of(app.fx.chains, chain).slots[a.slot];
                    if constexpr (std::is_same_v<T, chain::SlotAction::Remove>) {
                        // Handled before the test of occupied(), because a removal needs only a
                        // held slot. The actions after it need an occupied one.
                        if (!s.held()) return;
                        app::with_fx(app, [&](fx::FxContext& c) { fx::remove_plugin(c, chain, a.slot); });
                        return;
                    }
                    if (!s.occupied()) return;
                    if constexpr (std::is_same_v<T, chain::SlotAction::SetBypass>) {
                        app::with_fx(app, [&](fx::FxContext& c) { fx::set_slot_bypass(c, chain, a.slot, a.bypass); });
                    } else if constexpr (std::is_same_v<T, chain::SlotAction::OpenEditor>) {
                        app::with_fx(app, [&](fx::FxContext& c) { fx::open_slot_editor(c, chain, a.slot); });
                    } else if constexpr (std::is_same_v<T, chain::SlotAction::Reorder>) {
                        app::with_fx(app, [&](fx::FxContext& c) { fx::move_plugin(c, chain, a.slot, a.position); });
                    } else if constexpr (std::is_same_v<T, chain::SlotAction::MoveProcess>) {
                        move_process(app, chain, a.slot, a.own_process);
                    } else if constexpr (std::is_same_v<T, chain::SlotAction::Restart>) {
                        // The name is read before the restart, so that the message can use it if
                        // the restart fails.
                        const std::string name = s.plugin.name();
                        if (auto restarted = s.plugin.restart(); !restarted)
                            push_error_toast(app, ks_core::text::tr("{plugin} could not restart: {error}",
                                                                    {{"plugin", name}, {"error", restarted.error()}}));
                    }
                }
            },
            action.value);
    }
}

// The selection is put right before anything is drawn, because the pills, the description and the
// modules read it. An input strip taken out of use while its chain was shown falls back to the
// master.
void show(App& app, gui::Ui& ui) {
    fx::DevicesState& d = app.fx.devices;
    // What the panel shows is always a chain it can show.
    if ((d.chain.kind == fx::ChainKind::Input && d.chain.index < 4 && !strip_in_use(app, d.chain.index)) ||
        static_cast<int>(d.chain.kind) > static_cast<int>(fx::ChainKind::Part))
        d.chain = fx::ChainId::master();
    // With the mixer off the units have no pills, so a unit still chosen would be shown with none
    // selected.
    if (!app.settings.dj.on) d.unit.reset();

    const Rect all = ui.available_rect();
    const bool side = app.settings.ui.devices_dock == DockSide::Side;
    header(app, ui, {all.min, {all.max.x, all.min.y + HEADER_HEIGHT}});
    // The top edge of what comes next, moved down by each line drawn. The content starts 60 below
    // the panel's top, or 80 while there is an error.
    float y = all.min.y + HEADER_HEIGHT;
    const gui::Painter p = ui.painter();
    ui::paint_elided_text(p, {all.min.x + 12.0f, y + DESCRIPTION_HEIGHT / 2.0f - 7.5f},
                          description(d.unit.has_value(), d.chain.kind), {gui::PROPORTIONAL, 11.5f}, DIM,
                          all.width() - 24.0f);
    y += DESCRIPTION_HEIGHT;
    if (d.error) {
        ui::paint_elided_text(p, {all.min.x + 12.0f, y + ERROR_HEIGHT / 2.0f - 7.5f}, *d.error,
                              {gui::PROPORTIONAL, 11.5f}, DANGER, all.width() - 24.0f);
        ui.ctx().describe({ui.make_id("devices-error"), gui::WidgetKind::Label, *d.error, true, {}, {}, {}});
        y += ERROR_HEIGHT;
    }
    Rect content{{all.min.x, y}, all.max};
    if (d.chooser) {
        if (side) {
            // In a column the chooser takes the upper 45 percent within limits: 600 of height
            // gives 270, 300 gives the minimum of 180, and 1000 the maximum of 360.
            const float h = std::clamp(content.height() * 0.45f, 180.0f, 360.0f);
            plugin_chooser(app, ui, {{content.min.x, content.min.y}, {content.max.x, content.min.y + h}});
            content.min.y += h;
        } else {
            // The chooser draws 8 inside the area it is given, so of these 284 its content fills 8
            // to 276. The modules' content starts at 276, and the margin of the area below sets
            // them 8 apart from it.
            plugin_chooser(app, ui, {{content.min.x, content.min.y}, {content.min.x + 268.0f + 16.0f, content.max.y}});
            content.min.x += 268.0f + 8.0f;
        }
    }
    const Rect area{{content.min.x + 8.0f, content.min.y + 8.0f}, {content.max.x - 8.0f, content.max.y}};
    ImGui::SetCursorScreenPos({area.min.x, area.min.y});
    if (d.unit) {
        const std::size_t unit = *d.unit;
        // The unit's number is in the ID, so that ImGui keeps a separate window state, such as the
        // scroll position, for each unit.
        ImGui::BeginChild(ImGui::GetID(("unit" + std::to_string(unit)).c_str()), {area.width(), area.height()}, false);
        gui::Ui inner(ui.ctx());
        chain::unit_area(inner, unit, side, inner.available_rect(), app);
        ImGui::EndChild();
        if (chain::plugin_row_hovering(area)) p.rect_stroke(area.shrink(2.0f), 6.0f, {2.0f, ACCENT});
        // A unit has no places between modules, so the row is added without an insertion position.
        // This branch then returns, and the module drag below is not handled while a unit is
        // shown.
        if (auto row = chain::plugin_row_dropped(area)) {
            if (row->class_id)
                app::add_plugin(app, {row->path, row->class_id, row->format});
            else
                app::add_plugin_file(app, row->path, row->format);
        }
        return;
    }
    // Copied because carrying out a move to another chain changes d.chain, while the gathered
    // actions still belong to the chain drawn here.
    const fx::ChainId shown = d.chain;
    // Both lists are filled through the pointers passed to chain_modules(). The actions wait until
    // the child window has ended, and the rectangles of this pass give the places for a drop.
    std::vector<chain::SlotAction> actions;
    std::vector<std::pair<std::size_t, Rect>> rects;
    chain::ChainAreaInputs in{
        fx::chain_of(app.fx.chains, shown).held_slots(), side, 0.0f, shown, &actions, &rects, {}};
    // Where a module's menu can move its plugin: the other chains of the pills.
    for (const PillEntry& p : pill_entries(app))
        if (p.chain && !(*p.chain == shown))
            in.move_targets.emplace_back(*p.chain, p.chain->kind == fx::ChainKind::Master
                                                       ? ks_core::text::tr("Master")
                                                       : fx::chain_label(app.settings, *p.chain));
    ImGui::BeginChild(ImGui::GetID(("chain" + fx::log_form(shown)).c_str()), {area.width(), area.height()}, false,
                      side ? 0 : ImGuiWindowFlags_HorizontalScrollbar);
    gui::Ui inner(ui.ctx());
    // Known only inside the child window, which is why the inputs were built with a width of 0.
    in.width = inner.available_size().x;
    chain::chain_modules(inner, app, in);
    ImGui::EndChild();

    const ImVec2 m = ImGui::GetIO().MousePos;
    const bool inside = area.contains({m.x, m.y});
    if (d.module_drag) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
        if (inside) {
            // The marker and the drop use this same value, so the module lands where the line was
            // shown. The marker goes to the foreground list because the child window's content
            // would cover a line in the panel's own list.
            const std::size_t position = insertion_position(rects, {m.x, m.y}, side);
            insertion_marker(gui::Painter(ImGui::GetForegroundDrawList(), area),
                             rects, position, side, area);
            if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
                const auto [source, slot] = *std::exchange(d.module_drag, std::nullopt);
                // The source differs from the shown chain when the drag passed over another
                // chain's pill and turned the panel. Then the plugin changes chains instead of
                // places.
                if (source == shown)
                    actions.push_back({chain::SlotAction::Reorder{slot, position}});
                else
                    actions.push_back({chain::SlotAction::MoveFromChain{source, slot, position}});
            }
        }
    }
    if (chain::plugin_row_hovering(area))
        insertion_marker(gui::Painter(ImGui::GetForegroundDrawList(), area), rects,
                         insertion_position(rects, {m.x, m.y}, side), side, area);
    if (auto row = chain::plugin_row_dropped(area))
        actions.push_back({chain::SlotAction::AddDropped{*row, insertion_position(rects, {m.x, m.y}, side)}});
    // Last, when the modules' requests and the drops are all in the list.
    carry_out(app, shown, std::move(actions));
}

}  // namespace kestruneplayer::ui::devices
