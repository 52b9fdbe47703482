/*
 * Carries effect changes to wherever each chain runs, and brings plugins into chains, DJ units and
 * lanes. Chain work goes through with_fx, whose services pass each change on by the chain's kind.
 * A VST3 file whose classes aren't known yet takes a detour: the catalog is asked to describe it,
 * the add waits in app.fx.devices.listing, and finish_plugin_listings completes it on a later call
 * of take_plugin_scan. Controller messages enter through carry_fx, which remembers the last value
 * set for each parameter between messages.
 */
#include "app/app/fx_ports.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "app/app/app.hpp"
#include "app/app/dj_ports.hpp"
#include "app/dj/actions.hpp"
#include "app/fx/chain_ops.hpp"
#include "core/settings/settings.hpp"
#include "core/text.hpp"
#include "app/fx/midi_targets.hpp"
#include "app/midi/midi_side.hpp"
#include "control/midi/dispatch.hpp"
#include "app/machines/rack_state.hpp"
#include "core/logging.hpp"
#include "app/plughost_file/plughost_file.hpp"
#include "app/update/update_paths.hpp"
#include "engine/dsp/fxchain.hpp"
#include "engine/engine.hpp"
#include "app/app/parts_side.hpp"
#include "library/db/track.hpp"

namespace kestruneplayer::app {

namespace {

const ks_core::logging::Logger& log() { return ks_core::logging::module<"kestruneplayer::fx">(); }

using ks_engine::engine::EngineCommand;
using ks_engine::inputs::InputsCommand;

}  // namespace

void AppFxServices::error_notice(std::string text) { push_error_toast(app_, std::move(text)); }
void AppFxServices::settings_changed() { app_.settings_changed = true; }

// The op is taken by value and visited by mutable reference, so that a SetSlot's processor can be
// moved into the command. When the receiver for the chain's kind doesn't exist, the change is
// dropped without a message, and its processor with it.
void AppFxServices::send(fx::ChainId chain, fx::ChainOp op) {
    // A processor with latency brings the chain's delay lines along.
    if (auto* set = std::get_if<fx::ChainOp::SetSlot>(&op.value))
        set->processor = ks_engine::fxchain::with_delay_lines(std::move(set->processor));
    switch (chain.kind) {
        case fx::ChainKind::Master: {
            if (!app_.engine) return;
            std::visit(
                [&](auto& o) {
                    using T = std::decay_t<decltype(o)>;
                    // The last branch takes whatever is neither SetSlot nor Bypass and reads
                    // o.order, here and in the other visits below. A new kind of op needs its own
                    // branch in all four.
                    if constexpr (std::is_same_v<T, fx::ChainOp::SetSlot>)
                        app_.engine->send(EngineCommand::ChainSlot{o.slot, std::move(o.processor)});
                    else if constexpr (std::is_same_v<T, fx::ChainOp::Bypass>)
                        app_.engine->send(EngineCommand::ChainBypass{o.bypass ? std::uint8_t{1} : std::uint8_t{0}, o.slot});
                    else
                        app_.engine->send(EngineCommand::ChainOrder{o.order});
                },
                op.value);
            return;
        }
        case fx::ChainKind::Input: {
            if (!app_.live_inputs) return;
            // An index above 7 is brought down to the last strip: 9 goes to strip 7.
            const std::uint64_t strip = std::min<std::uint8_t>(chain.index, 7);
            std::visit(
                [&](auto& o) {
                    using T = std::decay_t<decltype(o)>;
                    // These commands are filled by position and their field order differs:
                    // ChainSlot begins with the strip, ChainBypass with the flag. Check the order
                    // of each before changing an argument.
                    if constexpr (std::is_same_v<T, fx::ChainOp::SetSlot>)
                        app_.live_inputs->push(InputsCommand::ChainSlot{strip, o.slot, std::move(o.processor)});
                    else if constexpr (std::is_same_v<T, fx::ChainOp::Bypass>)
                        app_.live_inputs->push(
                            InputsCommand::ChainBypass{o.bypass ? std::uint8_t{1} : std::uint8_t{0}, strip, o.slot});
                    else
                        app_.live_inputs->push(InputsCommand::ChainOrder{strip, o.order});
                },
                op.value);
            return;
        }
        case fx::ChainKind::Part: {
            if (!app_.parts->handle) return;
            // Lanes are capped like the strips above, so an index of 8 or more reaches lane 7.
            const std::uint64_t lane = std::min<std::uint8_t>(chain.index, 7);
            namespace parts = ks_engine::parts;
            // The lambda spells out its return type because the branches build different commands,
            // while std::visit needs one common type from all of them.
            parts::PartsCommand sent = std::visit(
                [&](auto& o) -> parts::PartsCommand {
                    using T = std::decay_t<decltype(o)>;
                    if constexpr (std::is_same_v<T, fx::ChainOp::SetSlot>)
                        return parts::SetSlot{lane, o.slot, std::move(o.processor)};
                    else if constexpr (std::is_same_v<T, fx::ChainOp::Bypass>)
                        return parts::SetBypass{lane, o.slot, o.bypass};
                    else
                        return parts::SetOrder{lane, o.order};
                },
                op.value);
            // A refused command is logged by the handle.
            (void)app_.parts->handle->push(std::move(sent));
            return;
        }
        default: {
            if (!app_.rack || !app_.rack->commands) return;
            // Every other kind of chain is taken to belong to the rack. One for which
            // machine_number gives nothing is sent to machine 0.
            const std::uint8_t machine = fx::machine_number(chain).value_or(0);
            namespace command = ks_engine::machines::command;
            ks_engine::machines::MachinesCommand sent = std::visit(
                [&](auto& o) -> ks_engine::machines::MachinesCommand {
                    using T = std::decay_t<decltype(o)>;
                    if constexpr (std::is_same_v<T, fx::ChainOp::SetSlot>)
                        return command::SetChainSlot{o.slot, std::move(o.processor), machine};
                    else if constexpr (std::is_same_v<T, fx::ChainOp::Bypass>)
                        return command::SetSlotBypass{o.slot, machine, o.bypass};
                    else
                        return command::SetChainOrder{machine, o.order};
                },
                op.value);
            // A full queue loses the change. send returns nothing, so the log is the only place
            // that tells of it; the caller's own state is not put back.
            if (!app_.rack->commands->push(std::move(sent)))
                log().warn("the rack's command queue is full; a change of the {} chain was dropped",
                           fx::log_form(chain));
            return;
        }
    }
}

void AppFxServices::send_tempo(fx::PluginTempo tempo) {
    if (app_.engine) app_.engine->send(EngineCommand::TempoGrid{tempo.bpm, tempo.beat_zero});
}

void AppFxServices::send_time_signature(std::uint8_t beats, std::uint8_t note) {
    if (app_.engine) app_.engine->send(EngineCommand::TimeSignature{beats, note});
}

std::expected<hosted::Hosted, std::string> AppFxServices::open(const hosted::OpenRequest& request) {
    return hosted::open_plugin(request, host_path(), [this](std::string text) {
        // The flag is shared with the DJ units' opener, so whichever meets the missing host first
        // shows the notice. Here every text passed to the callback counts as that notice, whereas
        // the units' opener compares the text first.
        if (std::exchange(app_.fx.host_notice_shown, true)) return;
        push_error_toast(app_, std::move(text));
    });
}

unsigned long AppFxServices::owner_window() { return app_.window_id; }

hosted::HostPathSource AppFxServices::host_path() {
    return hosted::host_path_source(plughost_file::program_host_file());
}

// The DJ units keep their state files in the data folder's "fx", which is also the chains' folder
// unless app.fx.folder was already set. A new name therefore has to be checked against the units.
bool AppFxServices::state_file_taken(const std::string& name) {
    for (const auto& slot : app_.dj.units.slots)
        if (slot.state_file == name) return true;
    // Saved units are checked as well as the slots, because a saved effect is opened only once an
    // output rate is known and its slot may not carry the name before that.
    for (const auto& unit : app_.settings.dj.units)
        if (unit.plugin && unit.plugin->state_file == name) return true;
    return false;
}

// Gives an empty tempo when there is no current track or it isn't in the track map. Otherwise the
// analysis grid, the tempo map and the position are passed on, and either of the first two may be
// missing.
fx::PluginTempo AppFxServices::plugin_tempo() {
    const auto& player = app_.player;
    if (!player.current_track) return {};
    const ks_library::Track* track = app_.track_map.get(*player.current_track);
    if (!track) return {};
    std::optional<std::pair<double, double>> grid;
    if (track->analysis && track->analysis->grid) grid = track->analysis->grid;
    const ks_core::analysis::TempoMap* map = nullptr;
    // The player's map can belong to another track, so it is used only when its id matches. The
    // raw pointer borrows from player.tempo_map and is good for this call only.
    if (player.tempo_map && player.tempo_map->track_id == *player.current_track)
        map = player.tempo_map->map.get();
    // The position counts only when the engine is on the current track; otherwise the tempo is
    // taken at 0.0.
    const double position = player.engine_track == player.current_track ? player.position : 0.0;
    return fx::plugin_tempo(grid, map, position);
}

// A track's own signature overrides the playback setting. With no current track, or one without a
// signature, the setting stands.
std::pair<std::uint8_t, std::uint8_t> AppFxServices::time_signature() {
    ks_core::TimeSig sig = app_.settings.playback.time_sig;
    if (app_.player.current_track)
        if (const ks_library::Track* track = app_.track_map.get(*app_.player.current_track);
            track && track->time_sig)
            sig = *track->time_sig;
    return {sig.beats, sig.unit};
}

std::chrono::steady_clock::time_point AppFxServices::now() { return app_.clock->now(); }

// Unlike with_dj this needs no engine: the action always runs, and it is the services that drop
// what has no receiver. The context lives on this stack frame, so the action must not keep it.
void with_fx(App& app, const std::function<void(fx::FxContext&)>& action) {
    AppFxServices services(app);
    // Filled in on first use, so code that reads app.fx.folder before any with_fx call can find it
    // empty.
    if (app.fx.folder.empty()) app.fx.folder = app.dirs.data_dir() / "fx";
    fx::FxContext c{app.fx.chains, app.fx.devices, app.settings, services, app.fx.folder,
                    app.app_folder_writable};
    action(c);
}

void refresh_plugin_files(App& app, bool force) {
    if (!app.fx.catalog) return;
    app.fx.catalog->refresh(app.dirs.root(), app.settings.fx.folders, force, app.clock->now());
}

void start_plugin_scan(App& app, bool all) {
    if (!app.fx.catalog) return;
    fx::ScanOptions options;
    // If the program's path can't be found, the scan is still started, with the options' default
    // program.
    if (auto program = update::program_path()) options.program = *program;
    app.fx.catalog->start_scan(app.dirs.root(), app.settings.fx.folders, std::move(options), all);
}

// One call serves both sides: the chains first, then the DJ engine and its units. A rate of 0
// changes neither.
void fx_output_rate(App& app, std::uint32_t rate) {
    if (rate == 0) return;
    with_fx(app, [rate](fx::FxContext& c) { fx::on_output_rate(c, rate); });
    dj_output_rate(app, rate);
}

// A target that isn't a parameter is handled as a press or release and ends there. For a
// parameter, the last value set from a controller and the present value go to carry(), which
// decides whether this message may change it. Example: a carried value of 1.2 is clamped, then
// stored and set as 1.0.
void carry_fx(App& app, const ks_core::settings::MidiMapping& mapping, ks_control::midi::MidiValue value) {
    using ks_core::settings::MidiTargetKind;
    const auto& t = mapping.target;
    if (t.kind != MidiTargetKind::Param) {
        with_fx(app, [&](fx::FxContext& c) { fx::press_target(c, t, value.pressed()); });
        return;
    }
    // A DJ unit's plugin takes its parameter through the unit.
    dj::UnitEffect* unit = nullptr;
    if (t.chain.kind == ks_core::settings::LanePartKind::DjUnit) {
        // The index comes from a saved mapping, so it is checked before it is used on the slots. A
        // unit with no effect open ignores the message.
        if (t.chain.index >= dj::UNITS) return;
        unit = app.dj.units.slots[t.chain.index].effect.get();
        if (!unit) return;
    }
    // A plain list searched from the start. It holds one entry per target, because the code below
    // appends only when no entry matched.
    auto& last_set = app.midi->carry.last_set;
    std::optional<float> last;
    for (const auto& [k, v] : last_set)
        if (k == t) last = v;
    float current = 0.0f;
    if (unit)
        current = unit->param_value(t.value);
    else
        with_fx(app, [&](fx::FxContext& c) { current = fx::param_target_value(c, t); });
    const ks_control::midi::Carry carry = ks_control::midi::carry(mapping, value, last, current);
    // Any other outcome leaves both the parameter and the remembered value as they were.
    if (carry.kind != ks_control::midi::Carry::Kind::Value) return;
    const float v = std::clamp(carry.value, 0.0f, 1.0f);
    bool found = false;
    for (auto& [k, stored] : last_set)
        if (k == t) {
            // The clamped value is stored, the same one that is set below, so the next message is
            // compared with what was really sent.
            stored = v;
            found = true;
        }
    if (!found) last_set.emplace_back(t, v);
    if (unit)
        unit->set_param(t.value, v);
    else
        with_fx(app, [&](fx::FxContext& c) { fx::set_param_target(c, t, v); });
}

void keep_effect_chains(App& app) {
    // Saves building a context on calls where no chain needs upkeep.
    if (!fx::has_upkeep(app.fx.chains)) return;
    with_fx(app, [](fx::FxContext& c) { fx::tick(c); });
}

void take_plugin_scan(App& app, Frame& frame) {
    if (!app.fx.catalog) return;
    // While poll asks for it, another frame is requested within 100 ms, so the scan is followed
    // even when nothing else causes a repaint. Listings are finished either way.
    if (app.fx.catalog->poll(app.clock->now())) frame.repaint_after(std::chrono::milliseconds(100));
    finish_plugin_listings(app);
}

// Adding plugins.
namespace {

using ks_plugins::PluginFormat;

// Adds to the target; the error's text, or the chain slot it took.
std::expected<std::optional<std::size_t>, std::string> add_to(App& app, const fx::AddTarget& target,
                                                              const ks_plugins::PluginRef& plugin) {
    // A unit has no chain slot, so success here is an empty optional inside the expected value.
    // Callers must not take that for a failure.
    if (target.unit) {
        dj::UnitRef ref;
        ref.path = plugin.path;
        ref.format = std::string(ks_plugins::format_text(plugin.format));
        ref.class_name = ks_plugins::class_id_hex(plugin);
        // Native plugins are never asked to run in their own process; the other formats follow the
        // bridge setting.
        ref.own_process = plugin.format != PluginFormat::Native && app.settings.fx.bridge_default;
        std::optional<std::string> error;
        const std::size_t unit = *target.unit;
        // with_dj gives false when there is no DJ engine. The lambda has then not run and error is
        // still empty, so without this text the add would pass for a success.
        if (!with_dj(app, [&](dj::DjContext& c) {
                error = dj::load_fx_unit(c, unit, ref, std::chrono::system_clock::now(), app.clock->now());
            }))
            error = ks_core::text::tr("Effects can't be opened here.");
        if (error) return std::unexpected(std::move(*error));
        return std::optional<std::size_t>{};
    }
    std::expected<std::optional<std::size_t>, std::string> out = std::optional<std::size_t>{};
    with_fx(app, [&](fx::FxContext& c) {
        if (auto added = fx::add_plugin_to_chain(c, target.chain, plugin, std::nullopt); !added)
            out = std::unexpected(added.error());
        else
            out = std::optional<std::size_t>{*added};
    });
    return out;
}

// add_to with the panel's error line and the class choice it ends; a
// dropped row is then moved to its place.
std::optional<std::size_t> add_for_panel(App& app, const fx::AddTarget& target, const ks_plugins::PluginRef& plugin,
                                         std::optional<std::size_t> position) {
    fx::DevicesState& d = app.fx.devices;
    auto added = add_to(app, target, plugin);
    if (!added) {
        // A failed add leaves pending_classes alone, so an open class choice stays for another
        // try.
        d.error = std::move(added.error());
        return std::nullopt;
    }
    d.pending_classes.reset();
    std::optional<std::size_t> slot = *added;
    // The new plugin is placed from the slot the add took, never by looking
    // for a slot that was empty before (the add may have packed the chain).
    if (slot && position)
        with_fx(app, [&](fx::FxContext& c) { slot = fx::move_plugin(c, target.chain, *slot, *position); });
    return slot;
}

// The unit is tested too because a unit's target still carries the panel's chain, which may be a
// part's.
bool takes_instruments(const fx::AddTarget& target) {
    return !target.unit && target.chain.kind == fx::ChainKind::Part;
}

// A VST3 file's classes for the target: one is added, several wait in the
// chooser, none is the panel's error.
std::optional<std::size_t> add_by_classes(App& app, const fx::PendingListing& file,
                                          std::vector<ks_plugins::PluginClass> classes) {
    fx::DevicesState& d = app.fx.devices;
    const bool part = takes_instruments(file.target);
    // Instruments are removed before counting. On a master chain, a file with one effect and one
    // instrument is left with one class and is added at once, with no chooser.
    if (!part)
        std::erase_if(classes, [](const ks_plugins::PluginClass& c) { return ks_plugins::vst3::is_instrument_category(c); });
    if (classes.size() == 1)
        return add_for_panel(app, file.target, {file.path, classes[0].class_id, PluginFormat::Vst3}, file.position);
    if (classes.size() > 1) {
        // Nothing has been added yet: nullopt here means that a choice is open, and the error line
        // is left untouched.
        d.pending_classes = fx::PendingClasses{file.path, std::move(classes)};
        return std::nullopt;
    }
    const std::string name = fx::file_label(file.path);
    d.error = part ? ks_core::text::tr("{file} holds no instrument or effect.", {{"file", name}})
                   : ks_core::text::tr("{file} holds no audio effect (instruments can't go on the master).",
                                       {{"file", name}});
    return std::nullopt;
}

// A lane's instrument menu picked a VST3 file: its first instrument class.
void add_lane_by_classes(App& app, const fx::PendingListing& file, const std::vector<ks_plugins::PluginClass>& classes) {
    // Takes the first instrument in the file's own order and ignores its effects. file.lane must
    // be set, as it is dereferenced below. Errors become toasts, not the panel's error line.
    const auto it = std::find_if(classes.begin(), classes.end(),
                                 [](const ks_plugins::PluginClass& c) { return ks_plugins::vst3::is_instrument_category(c); });
    if (it == classes.end()) {
        push_error_toast(app, ks_core::text::tr("{plugin} holds no instrument.", {{"plugin", file.name}}));
        return;
    }
    const ks_plugins::PluginRef ref{file.path, it->class_id, PluginFormat::Vst3};
    with_fx(app, [&](fx::FxContext& c) {
        if (auto added = fx::add_lane_plugin(c, *file.lane, ref); !added) c.services.error_notice(added.error());
    });
}

void use_classes(App& app, const fx::PendingListing& file, std::vector<ks_plugins::PluginClass> classes) {
    if (file.lane)
        add_lane_by_classes(app, file, classes);
    else
        (void)add_by_classes(app, file, std::move(classes));
}

// What the scan cache says of a listed file, while it holds and the file
// opened there; none otherwise.
std::optional<std::vector<ks_plugins::PluginClass>> cached_classes(const App& app, const std::filesystem::path& path) {
    if (!app.fx.catalog || !app.fx.catalog->files()) return std::nullopt;
    for (const fx::PluginFile& f : *app.fx.catalog->files()) {
        if (f.path != path) continue;
        const fx::CacheEntry* entry = app.fx.catalog->cached(f);
        // An entry that holds an error counts as no answer, so the callers have the file described
        // again.
        if (entry && !entry->error) return fx::entry_classes(*entry);
    }
    return std::nullopt;
}

// Asks a child of the program for the file's classes; the add waits in the
// panel's listing. False when it cannot be asked.
bool describe_apart(App& app, fx::PendingListing file) {
    // There is room for one waiting add. A second request replaces the first, whose answer
    // finish_plugin_listings then skips because the path no longer matches.
    if (!app.fx.catalog) return false;
    fx::ScanOptions options;
    if (app.fx.describer)
        options.program = *app.fx.describer;
    else if (auto program = update::program_path())
        options.program = *program;
    fx::PluginFile plugin{file.path, file.name, PluginFormat::Vst3, 0};
    if (app.fx.catalog->files())
        for (const fx::PluginFile& f : *app.fx.catalog->files())
            if (f.path == file.path) plugin = f;
    app.fx.catalog->describe(plugin, std::move(options));
    // file is moved only now, since the steps above still read its path and name.
    app.fx.devices.listing = std::move(file);
    return true;
}

}  // namespace

fx::ChainId add_target(const App& app) {
    return app.fx.devices.browser_target.value_or(app.fx.devices.chain);
}

// A target set by the browser wins over the unit shown in the panel. Without one, the shown unit
// is used, and failing that the panel's chain.
fx::AddTarget current_target(const App& app) {
    const fx::DevicesState& d = app.fx.devices;
    if (d.unit && !d.browser_target) return {d.unit, d.chain};
    return {std::nullopt, add_target(app)};
}

std::optional<std::size_t> add_plugin(App& app, const ks_plugins::PluginRef& plugin) {
    return add_for_panel(app, current_target(app), plugin, std::nullopt);
}

// nullopt doesn't always mean failure: it is also returned for a DJ unit, for an open class choice
// and while the file is being described. d.error, cleared at the start, tells a failure apart.
std::optional<std::size_t> add_plugin_file(App& app, const std::filesystem::path& path, PluginFormat format,
                                           std::optional<std::size_t> position) {
    fx::DevicesState& d = app.fx.devices;
    d.error.reset();
    const fx::AddTarget target = current_target(app);
    if (format != PluginFormat::Vst3) return add_for_panel(app, target, {path, std::nullopt, format}, position);
    // The target is fixed now and travels with the listing, so changing the panel while the file
    // is being described doesn't redirect a file with a single class.
    fx::PendingListing file{path, fx::file_label(path), target, position, std::nullopt};
    if (auto classes = cached_classes(app, path)) return add_by_classes(app, file, std::move(*classes));
    if (!describe_apart(app, std::move(file))) d.error = ks_core::text::tr("Effects can't be opened here.");
    return std::nullopt;
}

void add_lane_instrument(App& app, std::uint8_t lane, const fx::PluginRow& row) {
    fx::PendingListing file{row.path, row.name, {std::nullopt, fx::ChainId::part(lane)}, std::nullopt, lane};
    // A known class, or a format other than VST3, leaves nothing to look up, so the plugin is
    // added at once. A VST3 row without a class goes to the cache first and is described only if
    // that has no answer.
    if (row.class_id || row.format != PluginFormat::Vst3) {
        const ks_plugins::PluginRef ref{row.path, row.class_id, row.format};
        with_fx(app, [&](fx::FxContext& c) {
            if (auto added = fx::add_lane_plugin(c, lane, ref); !added) c.services.error_notice(added.error());
        });
        return;
    }
    if (auto classes = cached_classes(app, row.path)) {
        add_lane_by_classes(app, file, *classes);
        return;
    }
    if (!describe_apart(app, std::move(file))) push_error_toast(app, ks_core::text::tr("Effects can't be opened here."));
}

void finish_plugin_listings(App& app) {
    if (!app.fx.catalog) return;
    for (fx::CacheEntry& entry : app.fx.catalog->take_described()) {
        fx::DevicesState& d = app.fx.devices;
        // A listing given up for another, or its file described by a scan.
        if (!d.listing || d.listing->path != entry.path) continue;
        // The listing is taken out and cleared before the add. A second entry for the same path in
        // this batch then finds no listing and is skipped, so the plugin isn't added twice.
        const fx::PendingListing file = std::move(*d.listing);
        d.listing.reset();
        if (!entry.error) {
            use_classes(app, file, fx::entry_classes(entry));
        } else if (file.lane) {
            // The error goes where the request came from: a toast for a lane's menu, the panel's
            // error line for everything else.
            push_error_toast(app, *entry.error);
        } else {
            d.error = *entry.error;
        }
    }
}

}  // namespace kestruneplayer::app
