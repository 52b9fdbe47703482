#pragma once
// The operations on the effect chains, all on the UI thread: mirroring a
// chain into the settings, handing changes to the engine, adding, removing,
// moving and reordering plugins, bypass, opening a slot's editor, saving
// the plugins' states into the data folder's "fx" folder, the per-frame
// upkeep, and the first restore of the saved chains behind the crash guard.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/fx/ports.hpp"
#include "plugins/plugin_ref.hpp"

namespace kestruneplayer::fx {

// The chain's saved list becomes its slots (plugins and the entries kept
// for plugins that could not be opened) in slot order; the settings are
// marked; changed states are saved.
void sync_chain(FxContext& c, ChainId chain);
// One change to the engine's copy of the chain.
void send_chain_command(FxContext& c, ChainId chain, ChainOp op);

// Adds the plugin after the chain's last one (packing the chain first when
// its last slot is taken): the slot it went into, or the error text ("The
// chain is full (8 effects)." and the opening's errors).
std::expected<std::size_t, std::string> add_plugin_to_chain(FxContext& c, ChainId chain,
                                                            const ks_plugins::PluginRef& plugin,
                                                            std::optional<bool> own_process);
// Takes the slot's plugin (or kept entry) out, deletes its state file.
void remove_plugin(FxContext& c, ChainId chain, std::size_t slot);
// Moves the slot's plugin to `position` among the chain's plugins (counted
// with the moved one still in place); the slot it ends in.
std::size_t move_plugin(FxContext& c, ChainId chain, std::size_t slot, std::size_t position);
// New slot k takes what old slot order[k] held, the rest following in
// their order. The caller syncs.
void apply_slot_order(FxContext& c, ChainId chain, std::span<const std::size_t> order);
// A plugin switched on (bypass false) or passed over.
void set_slot_bypass(FxContext& c, ChainId chain, std::size_t slot, bool bypass);
void set_master_slot_bypass(FxContext& c, std::size_t slot, bool bypass);
// Every master plugin off, or those it switched off back on.
void toggle_master_bypass(FxContext& c);
// The plugin's own window, or an own device's view.
void open_slot_editor(FxContext& c, ChainId chain, std::size_t slot);

// Writes the states of changed plugins (every plugin when forced).
void save_plugin_states(FxContext& c, bool force);
// Writes the state of one slot's plugin now.
void save_plugin_state(FxContext& c, ChainId chain, std::size_t slot);

// Moves a plugin from another chain to `position` among the target's
// plugins, with its state (written at once), bypass and own-process wish:
// a plugin is added to the target, the source's slot removed. The slot it
// ends in; none when nothing moved (an empty slot, or the add failed: its
// error is a notice and the source stays).
std::optional<std::size_t> move_to_chain(FxContext& c, ChainId target, ChainId source, std::size_t slot,
                                         std::size_t position);
// A plugin of the chain has changes not saved yet.
bool chain_state_changed(FxContext& c, ChainId chain);

// The per-frame upkeep: processors for slots that wait (once the rate is
// known), retired plugins released, crashed plug-in hosts told, the tempo
// and time signature sent, states saved every 30 s when changed.
void tick(FxContext& c);
// Work is left for tick (a slot waits, a retired plugin still runs).
bool any_slot_active(const Chains& chains);
// Whether tick has anything to look after: a plugin in a slot, a retired
// one, or a chain behind the crash guard. Without any, the pump's upkeep of
// the chains is skipped (the tempo and time signature are sent once a
// plugin is there to take them).
bool has_upkeep(const Chains& chains);

// An output runs at `rate`: every chain takes it, idle plugins get new
// processors, and the first time the saved chains are restored.
void on_output_rate(FxContext& c, std::uint32_t rate);
// The saved chains opened behind the crash guard: the marker file "loading"
// in the fx folder names, one a line, the chains being opened and, once
// they are, those whose plugins in the program's process have not run for
// GUARD_HOLD yet. A marker found at start leaves out the chains it names
// (every chain when it names none) and says so.
void restore_effects(FxContext& c);
inline constexpr std::chrono::seconds GUARD_HOLD{5};
// The guard taken down (a quit that ends well): no chain is named any more.
void end_crash_guard(FxContext& c);

// A new state-file name for a plugin added now: "fx-<seconds>-<nanoseconds>.state",
// raised by one nanosecond while the name is taken (by a slot, by another
// part of the program, or by a file in the fx folder).
std::string new_state_file(FxContext& c);

// The chain's label for the user: "Master", a strip's or a lane's name, or
// the kind's label.
std::string chain_label(const ks_core::settings::Settings& settings, ChainId chain);

}  // namespace kestruneplayer::fx

namespace kestruneplayer::fx {

// A MIDI part lane's instrument: the first plugin of its chain when that is
// an instrument.
std::optional<std::size_t> lane_instrument(const Chain& chain);
// Adds a plugin to lane `lane`'s chain: an instrument takes the place of
// the lane's instrument (which goes) and moves to the front, one slot at a
// time, the effects behind it keeping their order; an effect goes after
// the others. The error text of the add.
std::expected<void, std::string> add_lane_plugin(FxContext& c, std::uint8_t lane,
                                                 const ks_plugins::PluginRef& plugin);

}  // namespace kestruneplayer::fx
