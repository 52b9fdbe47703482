#include "app/app/fx_ports.hpp"

#include <algorithm>
#include <chrono>

#include "app/app/app.hpp"
#include "app/app/dj_ports.hpp"
#include "app/fx/chain_ops.hpp"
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
            const std::uint64_t strip = std::min<std::uint8_t>(chain.index, 7);
            std::visit(
                [&](auto& o) {
                    using T = std::decay_t<decltype(o)>;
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
            const std::uint64_t lane = std::min<std::uint8_t>(chain.index, 7);
            namespace parts = ks_engine::parts;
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
        if (std::exchange(app_.fx.host_notice_shown, true)) return;
        push_error_toast(app_, std::move(text));
    });
}

hosted::HostPathSource AppFxServices::host_path() {
    return hosted::host_path_source(plughost_file::program_host_file());
}

bool AppFxServices::state_file_taken(const std::string& name) {
    for (const auto& slot : app_.dj.units.slots)
        if (slot.state_file == name) return true;
    for (const auto& unit : app_.settings.dj.units)
        if (unit.plugin && unit.plugin->state_file == name) return true;
    return false;
}

fx::PluginTempo AppFxServices::plugin_tempo() {
    const auto& player = app_.player;
    if (!player.current_track) return {};
    const ks_library::Track* track = app_.track_map.get(*player.current_track);
    if (!track) return {};
    std::optional<std::pair<double, double>> grid;
    if (track->analysis && track->analysis->grid) grid = track->analysis->grid;
    const ks_core::analysis::TempoMap* map = nullptr;
    if (player.tempo_map && player.tempo_map->track_id == *player.current_track)
        map = player.tempo_map->map.get();
    const double position = player.engine_track == player.current_track ? player.position : 0.0;
    return fx::plugin_tempo(grid, map, position);
}

std::pair<std::uint8_t, std::uint8_t> AppFxServices::time_signature() {
    ks_core::TimeSig sig = app_.settings.playback.time_sig;
    if (app_.player.current_track)
        if (const ks_library::Track* track = app_.track_map.get(*app_.player.current_track);
            track && track->time_sig)
            sig = *track->time_sig;
    return {sig.beats, sig.unit};
}

std::chrono::steady_clock::time_point AppFxServices::now() { return app_.clock->now(); }

void with_fx(App& app, const std::function<void(fx::FxContext&)>& action) {
    AppFxServices services(app);
    fx::FxContext c{app.fx.chains, app.fx.devices, app.settings, services,
                    app.dirs.data_dir() / "fx", app.app_folder_writable};
    action(c);
}

void refresh_plugin_files(App& app, bool force) {
    if (!app.fx.catalog) return;
    app.fx.catalog->refresh(app.dirs.root(), app.settings.fx.folders, force, app.clock->now());
}

void start_plugin_scan(App& app, bool all) {
    if (!app.fx.catalog) return;
    fx::ScanOptions options;
    if (auto program = update::program_path()) options.program = *program;
    app.fx.catalog->start_scan(app.dirs.root(), app.settings.fx.folders, std::move(options), all);
}

void fx_output_rate(App& app, std::uint32_t rate) {
    if (rate == 0) return;
    with_fx(app, [rate](fx::FxContext& c) { fx::on_output_rate(c, rate); });
    dj_output_rate(app, rate);
}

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
        if (t.chain.index >= dj::UNITS) return;
        unit = app.dj.units.slots[t.chain.index].effect.get();
        if (!unit) return;
    }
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
    if (carry.kind != ks_control::midi::Carry::Kind::Value) return;
    const float v = std::clamp(carry.value, 0.0f, 1.0f);
    bool found = false;
    for (auto& [k, stored] : last_set)
        if (k == t) {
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
    with_fx(app, [](fx::FxContext& c) { fx::tick(c); });
}

void take_plugin_scan(App& app, Frame& frame) {
    if (!app.fx.catalog) return;
    if (app.fx.catalog->poll(app.clock->now())) frame.repaint_after(std::chrono::milliseconds(100));
}

}  // namespace kestruneplayer::app
