/*
 * Makes a sound current and brings the wavetables and the sample it names to the engine. Paths in
 * the sound's meta are compared with what was last requested; a changed one is read on the loader,
 * comes back as a result, is kept in the rack state and is then sent through the command ring.
 * Asset slots 0 and 1 are the wavetables, slot 2 is the sample. A generation number for each
 * machine and slot ties a result to its request, so a late result cannot replace a newer choice.
 */
#include "app/machines/sounds.hpp"

#include <algorithm>
#include <new>
#include <utility>

#include "app/machines/assets.hpp"
#include "app/machines/sound_presets.hpp"
#include "core/settings/settings.hpp"
#include "core/text.hpp"
#include "engine/machines/sound/layout.hpp"

namespace kestruneplayer::sounds {

namespace st = ks_core::settings;
namespace layout = ks_engine::machines::sound::layout;
namespace command = ks_engine::machines::command;
namespace fmt_sounds = ks_formats::sounds;
using machines::asset_target;
using machines::load_notice;

namespace {

constexpr std::size_t C_MODE = 32;

// An empty path means no file; a table list that is too short counts as that too.
std::string wanted_path(const st::SoundMeta& meta, std::size_t slot) {
    if (slot < 2) return slot < meta.tables.size() ? meta.tables[slot] : std::string();
    return meta.sample;
}

// The job captures copies and the shared generation counters but not ctx, so it leaves the rack's
// settings and assets alone; its result is put in place by apply_asset_result.
void request_asset(RackContext& ctx, std::size_t mi, std::size_t slot, std::string path,
                   std::uint64_t generation) {
    const std::size_t target = asset_target(mi, slot);
    (void)ctx.state.loader.run([mi, slot, path = std::move(path), generation, target,
                                wanted = ctx.state.generations]() -> std::optional<machines::LoaderResult> {
        // A request replaced while it waited ends here without reading the file.
        // apply_asset_result compares again, because a newer request can also arrive during the
        // read.
        if ((*wanted)[target].load() != generation) return std::nullopt;
        // Table and sample both start as errors with no text; only the one that belongs to the
        // slot is filled in.
        machines::SoundAssetResult r{mi, slot, path, generation, std::unexpected(std::string()),
                                     std::unexpected(std::string()), {}};
        // Every load ends in a result, a failed allocation too: the slot
        // would otherwise wait for it for ever.
        try {
            if (slot < 2) {
                r.table = machines::load_wavetable_file(path);
            } else if (auto decoded = machines::read_audio_file(path)) {
                // Must be taken before the next line moves the decoded audio away.
                r.overview = machines::sample_overview(*decoded);
                r.sample = std::make_shared<const ks_engine::machines::sample::Sample>(std::move(*decoded));
            } else {
                r.sample = std::unexpected(std::move(decoded.error()));
            }
        } catch (const std::bad_alloc&) {
            // The overview may already be filled when allocating the sample fails, and it must not
            // go out with an error.
            r.overview.clear();
            const std::string why = ks_core::text::tr("not enough memory");
            if (slot < 2)
                r.table = std::unexpected(why);
            else
                r.sample = std::unexpected(why);
        }
        return r;
    });
}

}  // namespace

void apply_sound(RackContext& ctx, NoteMachineKey m, std::vector<float> values, st::SoundMeta meta) {
    auto& s = note_machines::machine_settings(ctx.settings.rack, m);
    const auto defaults = layout::default_values(static_cast<ks_engine::machines::NoteMachineKey>(m));
    s.knobs = fmt_sounds::complete_numbers(std::move(values), defaults);
    // The meta has to be stored before load_sound_assets, which reads the wanted paths from it.
    s.meta = std::move(meta);
    ctx.services.settings_changed();
    load_sound_assets(ctx, m);
}

void load_sound_assets(RackContext& ctx, NoteMachineKey m) {
    if (m == NoteMachineKey::Seq) return;
    const auto mi = static_cast<std::size_t>(m);
    auto& assets = ctx.state.assets[mi];
    const auto& meta = note_machines::machine_settings(ctx.settings.rack, m).meta;
    for (std::size_t slot = 0; slot < 3; ++slot) {
        std::string wanted = wanted_path(meta, slot);
        // A sound that names the same file keeps the loaded asset without reading it again; only a
        // failed load is repeated.
        if (wanted == assets.requested[slot] && !assets.failed[slot]) continue;
        assets.requested[slot] = wanted;
        assets.failed.reset(slot);
        // An empty path takes a new generation as well, so a load still under way for the old file
        // is dropped when it arrives. The number is stored before the request, because the job
        // gives up when it finds a different one.
        const std::uint64_t generation = ctx.state.next_generation++;
        (*ctx.state.generations)[asset_target(mi, slot)].store(generation);
        if (!wanted.empty()) {
            // The old asset stays in use until the new file has arrived.
            request_asset(ctx, mi, slot, std::move(wanted), generation);
            continue;
        }
        if (slot < 2) {
            assets.tables[slot].reset();
        } else {
            assets.sample.reset();
            assets.overview.clear();
        }
        // With no file to wait for, the emptied slot is sent at once, so that the engine lets go
        // of the old asset.
        send_asset(ctx, mi, slot);
    }
}

// Sends whatever the slot holds at the moment, loaded or empty, so callers update the assets
// first.
void send_asset(RackContext& ctx, std::size_t mi, std::size_t slot) {
    auto& state = ctx.state;
    if (mi >= 2 || slot >= 3 || !state.commands) return;
    const auto& assets = state.assets[mi];
    const auto machine = static_cast<std::uint8_t>(mi);
    bool taken = false;
    if (slot < 2)
        taken = state.commands->push(command::SetWavetable{slot, assets.tables[slot], machine}).has_value();
    else
        taken = state.commands->push(command::SetSample{assets.sample, machine}).has_value();
    // A refused push marks the slot for a later frame, and a push that gets through clears the
    // mark.
    state.unsent.assets[mi].set(slot, !taken);
}

// Only a result whose generation and path both match the latest request is taken. A failed load
// reports its error and leaves the asset held so far in place.
void apply_asset_result(RackContext& ctx, machines::SoundAssetResult r) {
    if (r.machine >= 2 || r.slot >= 3) return;
    auto& assets = ctx.state.assets[r.machine];
    if ((*ctx.state.generations)[asset_target(r.machine, r.slot)].load() != r.generation ||
        assets.requested[r.slot] != r.path)
        return;
    if (r.slot < 2) {
        if (!r.table) {
            // Marked, so that the next time the sound is put in the file is
            // tried again.
            assets.failed.set(r.slot);
            ctx.services.error_notice(load_notice(r.path, r.table.error()));
            return;
        }
        assets.tables[r.slot] = std::move(*r.table);
    } else {
        if (!r.sample) {
            assets.failed.set(r.slot);
            ctx.services.error_notice(load_notice(r.path, r.sample.error()));
            return;
        }
        assets.sample = std::move(*r.sample);
        assets.overview = std::move(r.overview);
    }
    send_asset(ctx, r.machine, r.slot);
}

void choose_sample(RackContext& ctx, NoteMachineKey m, const std::vector<std::filesystem::path>& paths) {
    if (paths.empty()) return;
    auto& s = note_machines::machine_settings(ctx.settings.rack, m);
    // When several files are given, the last one counts.
    s.meta.sample = paths.back().string();
    // Only a value below 0.5 is raised to 1; a higher setting is kept. The size test guards the
    // read of a short value list.
    if (s.knobs.size() > C_MODE && s.knobs[C_MODE] < 0.5f)
        machines::set_sound_param(ctx, m, C_MODE, 1.0f);
    ctx.services.settings_changed();
    load_sound_assets(ctx, m);
}

void choose_wavetable(RackContext& ctx, NoteMachineKey m, std::size_t table,
                      const std::vector<std::filesystem::path>& paths) {
    if (paths.empty() || table > 1) return;
    auto& s = note_machines::machine_settings(ctx.settings.rack, m);
    // Gives both tables an entry, so the second can be chosen first; the other then holds an empty
    // path, which means no file.
    s.meta.tables.resize(2);
    s.meta.tables[table] = paths.back().string();
    // The setter also announces the change, so the new path must already be in the meta by now.
    machines::set_sound_param(ctx, m, table == 0 ? layout::OSC_A : layout::OSC_B, 9.0f);
    load_sound_assets(ctx, m);
}

// Only reads the file, on the loader; the current sound does not change until apply_sound_file
// gets the result.
void open_sound_file(RackContext& ctx, NoteMachineKey m, const std::vector<std::filesystem::path>& paths) {
    if (paths.empty()) return;
    const auto mi = static_cast<std::size_t>(m);
    (void)ctx.state.loader.run([mi, path = paths.back()]() -> std::optional<machines::LoaderResult> {
        return machines::SoundFileRead{mi, fmt_sounds::read_sound_file(path)};
    });
}

void apply_sound_file(RackContext& ctx, machines::SoundFileRead read) {
    // The index is checked before it is turned into a machine, since only two machines take sound
    // files.
    if (read.machine >= 2) return;
    const auto m = static_cast<NoteMachineKey>(read.machine);
    if (!read.file) {
        ctx.services.error_notice(read.file.error().sentence());
        return;
    }
    const auto machine =
        m == NoteMachineKey::Bass ? fmt_sounds::SoundMachine::Bass : fmt_sounds::SoundMachine::Synth;
    // A file that cannot be read or does not suit the machine ends with a notice before anything
    // is changed, so the current sound stays whole.
    auto values = fmt_sounds::sound_numbers_for(machine, *read.file);
    if (!values) {
        ctx.services.error_notice(values.error().sentence());
        return;
    }
    // The meta is moved out last, after the values have been taken from the same file.
    apply_sound(ctx, m, std::move(*values), std::move(read.file->meta));
}

}  // namespace kestruneplayer::sounds
