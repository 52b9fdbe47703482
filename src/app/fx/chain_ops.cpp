/*
 * Edits the plugin chains held in an FxContext and keeps the settings and the state files in
 * fx_dir in step with them. Removing, reordering and bypassing change the slots, send the matching
 * ChainOp through c.services and then reach sync_chain, which rebuilds the chain's saved list and
 * saves states. Adding marks its slot pending and calls tick instead of sending an operation
 * itself. Slots can have gaps, so orders are worked out on lists of held or occupied slot numbers
 * and mapped back to slots. Moving between chains and adding to a lane are built from these same
 * steps, so slot numbers have to be followed through each of them.
 */
#include "app/fx/chain_ops.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "app/dj/fx_units.hpp"
#include "app/i18n/i18n.hpp"
#include "core/file_io.hpp"
#include "core/logging.hpp"
#include "core/path_text.hpp"
#include "core/settings/settings.hpp"
#include "core/text.hpp"

namespace kestruneplayer::fx {

namespace fs = std::filesystem;
using ks_core::settings::FxSlotSettings;
using ks_core::settings::PanelKey;

namespace {

const ks_core::logging::Logger& log() { return ks_core::logging::module<"kestruneplayer::fx">(); }

// A slot whose plugin is not loaded gives back its saved record unchanged, so rewriting the list
// does not lose that plugin's settings. For a loaded plugin the record is built anew; own_process
// keeps its default for the Native format.
FxSlotSettings saved_form(const Slot& slot) {
    if (slot.unloaded && !slot.occupied()) return *slot.unloaded;
    const hosted::Hosted& h = slot.plugin;
    const ks_plugins::PluginRef ref = h.plugin();
    FxSlotSettings s;
    s.path = ref.path.string();
    s.format = std::string(ks_plugins::format_text(ref.format));
    s.class_name = ks_plugins::class_id_hex(ref);
    s.name = h.name();
    s.bypass = slot.bypass;
    s.state_file = slot.state_file;
    if (ref.format != ks_plugins::PluginFormat::Native) s.own_process = h.own_process_wish();
    return s;
}

// The name check keeps the removal inside fx_dir, and with an empty fx_dir the path would be
// relative to the working directory. Errors are ignored, so a file that was never written is no
// problem.
void delete_state_file(const FxContext& c, const std::string& name) {
    if (c.fx_dir.empty() || !dj::valid_state_file(name)) return;
    std::error_code ignored;
    fs::remove(c.fx_dir / name, ignored);
}

// A name is taken when a slot uses it, when the record of an unloaded plugin refers to it, when
// the services claim it, or when something lies on disk under it. The records count because their
// files are still needed once those plugins load again.
bool name_taken(FxContext& c, const std::string& name) {
    for (const Chain& chain : c.chains)
        for (const Slot& slot : chain.slots)
            if (slot.state_file == name || (slot.unloaded && slot.unloaded->state_file == name))
                return true;
    if (c.services.state_file_taken(name)) return true;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as taken. So does a
    // status that could not be read, since only a definite not_found frees the name.
    return !c.fx_dir.empty() &&
           fs::symlink_status(c.fx_dir / name, ec).type() != fs::file_type::not_found;
}

}  // namespace

std::string new_state_file(FxContext& c) {
    return dj::unique_state_file(c.services.wall(), [&c](const std::string& name) { return name_taken(c, name); });
}

std::string chain_label(const ks_core::settings::Settings& settings, ChainId chain) {
    // Indexes above 7 are read as 7, which bounds the lookups below: part index 9 gets the label
    // of lane 7. For inputs the numbers run on from the strips into the voices, so index
    // INPUT_STRIPS is voices[0].
    const std::uint8_t n = std::min<std::uint8_t>(chain.index, 7);
    using K = ks_core::settings::LanePartKind;
    switch (chain.kind) {
        case ChainKind::Master:
            return ks_core::text::tr("Master");
        case ChainKind::Input: {
            const auto& strip = n < ks_core::settings::INPUT_STRIPS
                                    ? settings.inputs.slots[n]
                                    : settings.inputs.voices[n - ks_core::settings::INPUT_STRIPS];
            if (!strip.name.empty()) return strip.name;
            return ks_core::settings::LanePart{K::Input, n}.label();
        }
        case ChainKind::Part: {
            const auto& lane = settings.parts.lanes[n];
            if (!lane.part.empty()) return lane.part;
            return ks_core::settings::LanePart{K::Part, n}.label();
        }
        case ChainKind::Drum:
            return ks_core::settings::LanePart{K::Drum, 0}.label();
        case ChainKind::Looper:
            return ks_core::settings::LanePart{K::Looper, 0}.label();
        case ChainKind::Bass:
            return ks_core::settings::LanePart{K::Bass, 0}.label();
        case ChainKind::Synth:
            return ks_core::settings::LanePart{K::Synth, 0}.label();
        case ChainKind::RackBus:
            return ks_core::settings::LanePart{K::Rack, 0}.label();
    }
    return {};
}

// The list is rebuilt from the slots in slot order, without the empty ones: plugins in slots 0 and
// 3 become entries 0 and 1. Call it after the slots have their final content. The save that
// follows goes over all chains, not just this one, and is unforced.
void sync_chain(FxContext& c, ChainId chain) {
    const Chain& ch = chain_of(c.chains, chain);
    auto& list = chain_settings(c.settings, chain);
    list.clear();
    for (const Slot& slot : ch.slots)
        if (slot.held()) list.push_back(saved_form(slot));
    c.services.settings_changed();
    save_plugin_states(c, false);
}

void send_chain_command(FxContext& c, ChainId chain, ChainOp op) { c.services.send(chain, std::move(op)); }

std::expected<std::size_t, std::string> add_plugin_to_chain(FxContext& c, ChainId chain,
                                                            const ks_plugins::PluginRef& plugin,
                                                            std::optional<bool> own_process) {
    // Added before the output first ran: the saved chains come first, so
    // that this chain's saved plugins are not written over (their state
    // files then left behind).
    if (!chain_of(c.chains, ChainId::master()).restored) restore_effects(c);
    Chain& ch = chain_of(c.chains, chain);
    const Chain& master = chain_of(c.chains, ChainId::master());
    // The chain's own rate comes first, then the master's, then 48000: a chain without a rate
    // under a master at 44100 opens the plugin at 44100.
    const double rate = static_cast<double>(ch.rate ? *ch.rate : master.rate ? *master.rate : 48000);
    std::vector<std::size_t> held = ch.held_slots();
    // The new plugin goes behind the last held slot, so a plugin in the final slot leaves no room
    // there even when gaps exist. The chain is then packed: held slots 0 and SLOTS - 1 become 0
    // and 1, and the new plugin takes slot 2. No sync is needed for the packing alone, because the
    // saved list has no gaps and keeps its order.
    if (!held.empty() && held.back() == SLOTS - 1) {
        if (held.size() == SLOTS)
            return std::unexpected(i18n::translate_plural(SLOTS, "The chain is full ({n} effect).",
                                                          "The chain is full ({n} effects)."));
        apply_slot_order(c, chain, held);
        held = ch.held_slots();
    }
    const std::size_t index = held.empty() ? 0 : held.back() + 1;
    hosted::OpenRequest request{plugin, rate, chain.kind == ChainKind::Part,
                                own_process.value_or(c.settings.fx.bridge_default)};
    // Opened before the slot is touched, so a failure returns its message and leaves the slot as
    // it was.
    auto opened = c.services.open(request);
    if (!opened) return std::unexpected(opened.error());
    log().info("loaded plugin {} ({}) into slot {} of {}", opened->name(),
               ks_core::path_text(plugin.path), index, log_form(chain));
    Slot& slot = ch.slots[index];
    slot.plugin = std::move(*opened);
    slot.unloaded.reset();
    // The name must be set before sync_chain below, which puts it into the settings and, where
    // saving is possible, writes the first state file under it.
    slot.state_file = new_state_file(c);
    slot.bypass = false;
    slot.pending = true;
    tick(c);
    sync_chain(c, chain);
    return index;
}

// Works for a loaded plugin and for one that is only a saved record; an index out of range or an
// empty slot does nothing. The other plugins keep their slot numbers, which move_to_chain and
// add_lane_plugin rely on.
void remove_plugin(FxContext& c, ChainId chain, std::size_t index) {
    if (index >= SLOTS) return;
    Chain& ch = chain_of(c.chains, chain);
    Slot& slot = ch.slots[index];
    if (!slot.held()) return;
    const bool occupied = slot.occupied();
    // The plugin is taken out and the slot fully reset before anything is sent or saved, so
    // sync_chain no longer sees it. The local object keeps it alive for closing its editor.
    hosted::Hosted plugin = std::move(slot.plugin);
    slot.plugin = hosted::Hosted();
    const std::string state_file = std::exchange(slot.state_file, {});
    const std::string kept_file = slot.unloaded ? slot.unloaded->state_file : std::string();
    slot.unloaded.reset();
    slot.bypass = false;
    slot.pending = false;
    if (occupied) {
        plugin.close_editor();
        send_chain_command(c, chain, ChainOp{ChainOp::SetSlot{index, nullptr}});
        delete_state_file(c, state_file);
        // Handed to the chain's retired list rather than destroyed when this function returns; the
        // command that empties its slot has been sent before.
        ch.retired.push_back(std::move(plugin));
    } else {
        delete_state_file(c, kept_file);
    }
    // Without this, a later plugin in the same slot would count as one the master toggle had
    // switched off.
    std::erase(ch.toggled_off, index);
    sync_chain(c, chain);
}

// `position` is a gap in the list of held slots, counted before the plugin is taken out; values
// past the end mean the end. With held slots 0, 2, 5, moving index 0 to position 2 lowers the
// position to 1 and gives the order 2, 0, 5. The chain is packed by that, so the returned 1 is
// also the new slot number. When the place does not change, nothing is packed and the old index
// comes back.
std::size_t move_plugin(FxContext& c, ChainId chain, std::size_t index, std::size_t position) {
    Chain& ch = chain_of(c.chains, chain);
    std::vector<std::size_t> held = ch.held_slots();
    const auto it = std::find(held.begin(), held.end(), index);
    if (it == held.end()) return index;
    const std::size_t i = static_cast<std::size_t>(it - held.begin());
    if (i < position) --position;
    const std::size_t target = std::min(position, held.size() - 1);
    if (target == i) return index;
    held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
    held.insert(held.begin() + static_cast<std::ptrdiff_t>(target), index);
    apply_slot_order(c, chain, held);
    sync_chain(c, chain);
    return target;
}

// perm[k] is the old slot whose content goes to slot k. Out-of-range and repeated numbers in
// `order` are skipped, and slots it does not name follow in ascending order, so perm is a full
// permutation and no slot is lost. Order 2, 0 gives 2, 0, 1, 3 and so on; a toggled_off entry of 2
// then becomes 0. The settings are left to the caller.
void apply_slot_order(FxContext& c, ChainId chain, std::span<const std::size_t> order) {
    std::array<std::uint8_t, SLOTS> perm{};
    std::size_t n = 0;
    std::array<bool, SLOTS> used{};
    for (std::size_t k : order) {
        if (k >= SLOTS || used[k] || n == SLOTS) continue;
        used[k] = true;
        perm[n++] = static_cast<std::uint8_t>(k);
    }
    for (std::size_t k = 0; k < SLOTS && n < SLOTS; ++k)
        if (!used[k]) perm[n++] = static_cast<std::uint8_t>(k);
    Chain& ch = chain_of(c.chains, chain);
    std::array<Slot, SLOTS> old = std::move(ch.slots);
    for (std::size_t k = 0; k < SLOTS; ++k) ch.slots[k] = std::move(old[perm[k]]);
    // What the master toggle switched off moves with its plugins.
    for (std::size_t& off : ch.toggled_off)
        off = static_cast<std::size_t>(std::find(perm.begin(), perm.end(), off) - perm.begin());
    send_chain_command(c, chain, ChainOp{ChainOp::Order{perm}});
}

void set_slot_bypass(FxContext& c, ChainId chain, std::size_t index, bool bypass) {
    if (index >= SLOTS) return;
    Slot& slot = chain_of(c.chains, chain).slots[index];
    if (!slot.occupied()) return;
    slot.bypass = bypass;
    send_chain_command(c, chain, ChainOp{ChainOp::Bypass{index, bypass}});
    sync_chain(c, chain);
}

void set_master_slot_bypass(FxContext& c, std::size_t slot, bool bypass) {
    set_slot_bypass(c, ChainId::master(), slot, bypass);
}

// If any plugin is on, those that are on get bypassed and remembered; otherwise the remembered
// ones come back. With slots 0, 1, 2 occupied and 1 bypassed, the first call stores 0 and 2, and
// the second switches only these on again.
void toggle_master_bypass(FxContext& c) {
    Chain& master = chain_of(c.chains, ChainId::master());
    const std::vector<std::size_t> occupied = master.occupied_slots();
    std::vector<std::size_t> on;
    for (std::size_t i : occupied)
        if (!master.slots[i].bypass) on.push_back(i);
    if (!on.empty()) {
        for (std::size_t i : on) set_master_slot_bypass(c, i, true);
        master.toggled_off = std::move(on);
        return;
    }
    std::vector<std::size_t> stored = std::exchange(master.toggled_off, {});
    // Remembered slots may have lost their plugin since. If none is left, or none was remembered,
    // every occupied slot is switched on.
    std::erase_if(stored, [&](std::size_t i) { return i >= SLOTS || !master.slots[i].occupied(); });
    for (std::size_t i : stored.empty() ? occupied : stored) set_master_slot_bypass(c, i, false);
}

void open_slot_editor(FxContext& c, ChainId chain, std::size_t index) {
    if (index >= SLOTS) return;
    Slot& slot = chain_of(c.chains, chain).slots[index];
    if (!slot.occupied()) return;
    // Devices have no window of their own here: they are shown by changing view settings, which is
    // why settings_changed follows. Other plugins open an editor window owned by the main one, and
    // a failure is shown as a notice.
    if (slot.plugin.is_device()) {
        auto& ui = c.settings.ui;
        auto& rack = c.settings.rack;
        switch (chain.kind) {
            case ChainKind::Master:
            case ChainKind::Input:
            case ChainKind::Part:
                c.devices.chain = chain;
                c.devices.unit.reset();
                c.devices.open = true;
                if (ui.devices_dock != ks_core::settings::DockSide::Side) ui.main_view = PanelKey::Devices;
                break;
            case ChainKind::Drum:
                rack.drum_view.chain = true;
                break;
            case ChainKind::Looper:
                rack.looper_view.chain = true;
                break;
            case ChainKind::Bass:
                rack.bass_view.chain = true;
                break;
            case ChainKind::Synth:
                rack.synth_view.chain = true;
                break;
            case ChainKind::RackBus:
                rack.chain_open = true;
                break;
        }
        c.services.settings_changed();
        return;
    }
    if (auto opened = slot.plugin.open_editor(c.services.owner_window()); !opened)
        c.services.error_notice(opened.error());
}

namespace {

// Writes the slot's state when forced, when it changed or when its file is
// missing.
void save_slot_state(const FxContext& c, Slot& slot, bool force) {
    if (!slot.occupied()) return;
    // A name that could lead out of the fx folder is never used.
    if (!dj::valid_state_file(slot.state_file)) {
        log().warn("could not save the settings of {}", slot.plugin.name());
        return;
    }
    std::error_code ec;
    if (!force && !slot.plugin.state_changed() && fs::exists(c.fx_dir / slot.state_file, ec)) return;
    // Forced (a quit, a move) the state of this moment; otherwise the state
    // as kept, without waiting for a plug-in host.
    auto blob = force ? slot.plugin.save_state() : slot.plugin.kept_state();
    if (!blob || !dj::write_state_file(c.fx_dir, slot.state_file, *blob))
        log().warn("could not save the settings of {}", slot.plugin.name());
}

bool can_save(const FxContext& c) { return c.writable && !c.fx_dir.empty(); }

}  // namespace

// Unforced, only changed states and missing files are written; forced, every loaded plugin's state
// is. The folder is created only when some slot is occupied. Its error is ignored because a failed
// write is logged per slot, and saved_at is set for each chain whether or not anything was
// written.
void save_plugin_states(FxContext& c, bool force) {
    if (!can_save(c)) return;
    const bool any = std::any_of(c.chains.begin(), c.chains.end(), [](const Chain& ch) {
        return std::any_of(ch.slots.begin(), ch.slots.end(), [](const Slot& s) { return s.occupied(); });
    });
    if (any) {
        std::error_code ignored;
        fs::create_directories(c.fx_dir, ignored);
    }
    const auto now = c.services.now();
    for (Chain& ch : c.chains) {
        for (Slot& slot : ch.slots) save_slot_state(c, slot, force);
        ch.saved_at = now;
    }
}

void save_plugin_state(FxContext& c, ChainId chain, std::size_t index) {
    if (!can_save(c) || index >= SLOTS) return;
    std::error_code ignored;
    fs::create_directories(c.fx_dir, ignored);
    save_slot_state(c, chain_of(c.chains, chain).slots[index], true);
}

// The plugin is opened a second time in the target and the source copy removed last, so a failed
// add leaves the source untouched. Only loaded plugins can change chains, while a move within one
// chain also takes unloaded ones. `position` counts as in move_plugin.
std::optional<std::size_t> move_to_chain(FxContext& c, ChainId target, ChainId source, std::size_t index,
                                         std::size_t position) {
    if (index >= SLOTS) return std::nullopt;
    if (source == target) return move_plugin(c, target, index, position);
    Slot& from = chain_of(c.chains, source).slots[index];
    if (!from.occupied()) return std::nullopt;
    const ks_plugins::PluginRef ref = from.plugin.plugin();
    const bool own = from.plugin.own_process_wish();
    const bool bypass = from.bypass;
    // Read while the source is still in place; the new copy gets its own state file, so removing
    // the source and its file later does not touch the moved settings.
    auto blob = from.plugin.save_state();
    auto added = add_plugin_to_chain(c, target, ref, own);
    if (!added) {
        c.services.error_notice(added.error());
        return std::nullopt;
    }
    // The slot the add took, whatever the packing before it did.
    Slot& to = chain_of(c.chains, target).slots[*added];
    if (blob) {
        if (auto loaded = to.plugin.load_state(*blob); !loaded)
            log().warn("{}: {}", to.plugin.name(), loaded.error());
        // Loading marks nothing changed: the moved settings are written
        // now, not at the next orderly quit.
        save_plugin_state(c, target, *added);
    }
    if (bypass) set_slot_bypass(c, target, *added, true);
    const std::size_t placed = move_plugin(c, target, *added, position);
    remove_plugin(c, source, index);
    return placed;
}

bool chain_state_changed(FxContext& c, ChainId chain) {
    for (Slot& slot : chain_of(c.chains, chain).slots)
        if (slot.occupied() && slot.plugin.state_changed()) return true;
    return false;
}

}  // namespace kestruneplayer::fx

namespace kestruneplayer::fx {

// Only the first loaded plugin counts: an instrument behind an effect gives no result. Unloaded
// slots are passed over.
std::optional<std::size_t> lane_instrument(const Chain& chain) {
    const std::vector<std::size_t> occupied = chain.occupied_slots();
    if (occupied.empty() || !chain.slots[occupied.front()].plugin.is_instrument()) return std::nullopt;
    return occupied.front();
}

// An effect stays where the add put it. An instrument replaces the one leading the lane and then
// moves to the front; if the add fails, the old instrument stays.
std::expected<void, std::string> add_lane_plugin(FxContext& c, std::uint8_t lane,
                                                 const ks_plugins::PluginRef& plugin) {
    const ChainId id = ChainId::part(lane);
    Chain& chain = chain_of(c.chains, id);
    auto added = add_plugin_to_chain(c, id, plugin, std::nullopt);
    if (!added) return std::unexpected(added.error());
    // The new plugin is the one in the slot the add took (the add may have
    // packed the chain first).
    std::size_t slot = *added;
    if (!chain.slots[slot].plugin.is_instrument()) return {};
    // The lane's instrument before the add (the first plugin other than
    // the new one, when it is an instrument) goes.
    for (std::size_t i : chain.occupied_slots()) {
        if (i == slot) continue;
        if (chain.slots[i].plugin.is_instrument()) {
            remove_plugin(c, id, i);
        }
        // Only the first other plugin is looked at, so an instrument further back is kept. The
        // removal shifts no slots, so `slot` still names the new plugin.
        break;
    }
    // To the front, one place at a time.
    for (;;) {
        const std::vector<std::size_t> occupied = chain.occupied_slots();
        const auto at = std::find(occupied.begin(), occupied.end(), slot);
        if (at == occupied.begin() || at == occupied.end()) break;
        const std::size_t before = *(at - 1);
        // Swapping with the nearest occupied slot in front keeps the others in their order. With
        // plugins in slots 1, 3, 4 and the new one in 4, it goes to 3 and then to 1, where the
        // loop ends; gaps stay where they are.
        std::swap(chain.slots[before], chain.slots[slot]);
        ChainOp::Order order;
        std::swap(order.order[before], order.order[slot]);
        send_chain_command(c, id, ChainOp{order});
        sync_chain(c, id);
        slot = before;
    }
    return {};
}

}  // namespace kestruneplayer::fx
