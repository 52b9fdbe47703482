// The chains' per-frame upkeep, a new output rate, and the first restore of
// the saved chains behind the crash guard.

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/dj/fx_units.hpp"
#include "app/fx/chain_ops.hpp"
#include "core/analysis.hpp"
#include "core/file_read.hpp"
#include "core/logging.hpp"
#include "core/settings/settings.hpp"
#include "core/text.hpp"

namespace kestruneplayer::fx {

namespace fs = std::filesystem;

namespace {

const ks_core::logging::Logger& log() { return ks_core::logging::module<"kestruneplayer::fx">(); }

// How often changed states are saved without a change of the chains.
constexpr std::chrono::seconds SAVE_EVERY{30};

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// One line of the marker: a chain, and the plugin of it that was being
// opened ("loading") or had just started to play ("starting").
struct MarkerLine {
    ChainId chain;
    std::string_view phase;
    std::string plugin;
};

// The marker names the chains and their plugins, a line each (the chain's
// log form, a tab, the phase, a tab, the plugin's name); written whole
// before anything it guards runs.
void write_marker(const fs::path& dir, const fs::path& marker,
                  const std::vector<MarkerLine>& lines) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    for (const MarkerLine& l : lines) {
        std::string name = l.plugin;
        std::replace_if(
            name.begin(), name.end(),
            [](char ch) { return ch == '\n' || ch == '\r' || ch == '\t'; }, ' ');
        out << log_form(l.chain) << '\t' << l.phase << '\t' << name << '\n';
    }
    out.flush();
}

// What a marker left behind says of a chain: named, and the plugins it was
// loading or starting when the program ended (a marker of an earlier
// version names the chain alone).
struct Marked {
    bool named = false;
    bool loading = false;
    std::vector<std::string> plugins;
};

// The chains a marker left behind names; every chain when it names none
// that is known (an empty marker, or one cut short).
std::array<Marked, CHAINS> marked_chains(const fs::path& marker) {
    std::array<Marked, CHAINS> marked{};
    bool any = false;
    if (auto text = ks_core::file_io::read_regular_file(marker, 64 * 1024)) {
        std::size_t at = 0;
        while (at < text->size()) {
            std::size_t end = text->find('\n', at);
            if (end == std::string::npos) end = text->size();
            std::string_view line(text->data() + at, end - at);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
            const std::size_t tab = line.find('\t');
            const std::string_view chain = line.substr(0, tab);
            std::string_view phase, plugin;
            if (tab != std::string_view::npos) {
                const std::string_view rest = line.substr(tab + 1);
                const std::size_t second = rest.find('\t');
                phase = rest.substr(0, second);
                if (second != std::string_view::npos) plugin = rest.substr(second + 1);
            }
            for (std::size_t n = 0; n < CHAINS; ++n) {
                if (chain != log_form(chain_at(n))) continue;
                marked[n].named = any = true;
                if (phase == "loading") marked[n].loading = true;
                if (!plugin.empty()) marked[n].plugins.emplace_back(plugin);
            }
            at = end + 1;
        }
    }
    if (!any)
        for (Marked& m : marked) m.named = true;
    return marked;
}

// A plugin that can take the program down with it: one in its own process.
bool in_program(const Slot& slot) {
    return slot.occupied() && !slot.plugin.own_process() && !slot.plugin.is_device();
}

bool any_guarded(const Chains& chains) {
    return std::any_of(chains.begin(), chains.end(), [](const Chain& ch) { return ch.guarded; });
}

// The marker as the guarded chains now stand, with the plugins of theirs
// that run in the program: gone when none is.
void keep_marker(FxContext& c) {
    const fs::path marker = c.fx_dir / "loading";
    if (!any_guarded(c.chains)) {
        std::error_code ec;
        fs::remove(marker, ec);
        return;
    }
    std::vector<MarkerLine> lines;
    for (std::size_t n = 0; n < CHAINS; ++n) {
        if (!c.chains[n].guarded) continue;
        for (const Slot& slot : c.chains[n].slots)
            if (in_program(slot)) lines.push_back({chain_at(n), "starting", slot.plugin.name()});
    }
    write_marker(c.fx_dir, marker, lines);
}

// Lifts the guard of every chain whose plugins in the program have run for
// GUARD_HOLD (or that has none left).
void hold_guard(FxContext& c, std::chrono::steady_clock::time_point now) {
    bool lifted = false;
    for (Chain& ch : c.chains) {
        if (!ch.guarded) continue;
        bool any = false;
        bool all_running = true;
        for (const Slot& slot : ch.slots) {
            if (!in_program(slot)) continue;
            any = true;
            if (slot.pending || !slot.plugin.any_running()) all_running = false;
        }
        if (!any) {
            ch.guarded = false;
        } else if (all_running) {
            if (!ch.guard_running_since || now < *ch.guard_running_since) ch.guard_running_since = now;
            if (now - *ch.guard_running_since >= GUARD_HOLD) ch.guarded = false;
        } else {
            ch.guard_running_since.reset();
        }
        if (!ch.guarded) {
            ch.guard_running_since.reset();
            lifted = true;
        }
    }
    if (!lifted || c.fx_dir.empty()) return;
    keep_marker(c);
    if (!any_guarded(c.chains))
        log().info("the restored effects have run a while: the crash guard is down");
}

ks_plugins::PluginRef saved_ref(const ks_core::settings::FxSlotSettings& entry) {
    return hosted::saved_plugin_ref(entry.path, entry.format, entry.class_name);
}

void give_state(FxContext& c, hosted::Hosted& plugin, const std::string& state_file,
                const std::string& name, ChainId chain) {
    if (!dj::valid_state_file(state_file)) return;
    auto bytes = ks_core::file_io::read_regular_file(c.fx_dir / state_file, dj::MAX_STATE_BYTES);
    if (!bytes) return;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    auto loaded = plugin.load_state({data, bytes->size()});
    if (loaded) return;
    log().warn("{}: {}", name, loaded.error());
    // An own device starts from its defaults, which the next save would
    // write over the damaged file: that is kept aside, and the person told.
    if (!plugin.is_device()) return;
    const auto kept = dj::keep_damaged_state_file(c.fx_dir, state_file);
    if (kept) log().warn("the damaged settings of {} are kept as {}", name, *kept);
    c.services.error_notice(dj::damaged_state_notice(name, chain_label(c.settings, chain), kept));
}

// A slot restored before, or another part of the program, holds the name.
bool held_elsewhere(FxContext& c, const std::string& name) {
    for (const Chain& chain : c.chains)
        for (const Slot& slot : chain.slots)
            if (slot.state_file == name || (slot.unloaded && slot.unloaded->state_file == name)) return true;
    return c.services.state_file_taken(name);
}

// The state file an entry keeps: its own, or, when its name is invalid or
// already held, a fresh one (holding a copy of the shared file's state, so
// that neither overwrites the other's from now on); the settings take it.
std::string own_state_file(FxContext& c, ks_core::settings::FxSlotSettings& saved) {
    if (!dj::valid_state_file(saved.state_file)) {
        // A name that could lead out of the fx folder is replaced.
        saved.state_file = new_state_file(c);
        c.services.settings_changed();
        return saved.state_file;
    }
    if (!held_elsewhere(c, saved.state_file)) return saved.state_file;
    const std::string fresh = new_state_file(c);
    (void)dj::copy_state_file(c.fx_dir, saved.state_file, fresh);
    log().info("the state file {} was named twice; one of its plugins keeps its state in {} now",
               saved.state_file, fresh);
    saved.state_file = fresh;
    c.services.settings_changed();
    return fresh;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) {
        if (!out.empty()) out += ", ";
        out += n;
    }
    return out;
}

}  // namespace

PluginTempo plugin_tempo(std::optional<std::pair<double, double>> grid,
                         const ks_core::analysis::TempoMap* map, double position) {
    if (grid && grid->second > 0.0) return {60.0 / grid->second, grid->first};
    if (map && map->beat_length_at(position) > 0.0) {
        const double b = std::floor(map->beat_at(position));
        const double t0 = map->time_at(b);
        const double length = map->time_at(b + 1.0) - t0;
        if (length > 0.0) return {60.0 / length, t0 - b * length};
    }
    return {};
}

void tick(FxContext& c) {
    const auto now = c.services.now();
    std::vector<std::pair<ChainId, ChainOp>> queued;
    for (std::size_t n = 0; n < CHAINS; ++n) {
        Chain& ch = c.chains[n];
        if (!ch.rate) continue;
        const ChainId id = chain_at(n);
        for (std::size_t i = 0; i < SLOTS; ++i) {
            Slot& slot = ch.slots[i];
            if (!slot.occupied()) continue;
            slot.plugin.tick(now);
            if (!slot.pending || slot.plugin.any_running()) continue;
            if (auto set = slot.plugin.set_rate(static_cast<double>(*ch.rate)); !set)
                log().warn("{}: {}", slot.plugin.name(), set.error());
            auto processor = slot.plugin.make_processor();
            if (!processor) continue;
            queued.emplace_back(id, ChainOp{ChainOp::SetSlot{i, std::move(processor)}});
            queued.emplace_back(id, ChainOp{ChainOp::Bypass{i, slot.bypass}});
            slot.pending = false;
        }
    }
    for (Chain& ch : c.chains)
        std::erase_if(ch.retired, [](const hosted::Hosted& h) { return !h.any_running(); });
    for (auto& [id, op] : queued) send_chain_command(c, id, std::move(op));
    hold_guard(c, now);

    // Crashed plug-in hosts, each told once.
    for (Chain& ch : c.chains) {
        for (Slot& slot : ch.slots) {
            if (!slot.occupied()) continue;
            if (!slot.plugin.own_process()) {
                slot.plugin.crash_seen = false;
                continue;
            }
            const bool dead = slot.plugin.crashed();
            if (dead && !slot.plugin.crash_seen) {
                const std::string name = slot.plugin.name();
                if (slot.plugin.ended_hung()) {
                    log().warn("the plugin {} stopped answering in its own process and was ended",
                               name);
                    c.services.error_notice(ks_core::text::tr(
                        "{plugin} stopped answering and was ended. The sound goes on without it: "
                        "restart it on its module.",
                        {{"plugin", name}}));
                } else {
                    log().warn("the plugin {} crashed (in its own process)", name);
                    c.services.error_notice(ks_core::text::tr(
                        "{plugin} crashed. The sound goes on without it: restart it on its module.",
                        {{"plugin", name}}));
                }
            }
            slot.plugin.crash_seen = dead;
            const bool silent = slot.plugin.not_answering();
            if (silent && !slot.plugin.silence_seen)
                log().warn("the plug-in host of {} is not answering", slot.plugin.name());
            slot.plugin.silence_seen = silent;
        }
    }

    Chain& master = chain_of(c.chains, ChainId::master());
    const PluginTempo tempo = c.services.plugin_tempo();
    if (tempo.bpm != master.tempo_sent.first || tempo.beat_zero != master.tempo_sent.second) {
        master.tempo_sent = {tempo.bpm, tempo.beat_zero};
        c.services.send_tempo(tempo);
    }
    const auto sig = c.services.time_signature();
    if (sig != master.time_sig_sent) {
        master.time_sig_sent = sig;
        c.services.send_time_signature(sig.first, sig.second);
    }

    // Changed states every 30 s; a "no" waits another 30 s, so a plug-in
    // host is not asked on every frame.
    if (!master.saved_at || now < *master.saved_at || now - *master.saved_at >= SAVE_EVERY) {
        bool changed = false;
        for (std::size_t n = 0; n < CHAINS && !changed; ++n) changed = chain_state_changed(c, chain_at(n));
        if (changed)
            save_plugin_states(c, false);
        else
            master.saved_at = now;
    }
}

bool has_upkeep(const Chains& chains) {
    return std::any_of(chains.begin(), chains.end(), [](const Chain& ch) {
        return ch.guarded || !ch.retired.empty() ||
               std::any_of(ch.slots.begin(), ch.slots.end(), [](const Slot& s) { return s.occupied(); });
    });
}

bool any_slot_active(const Chains& chains) {
    return std::any_of(chains.begin(), chains.end(), [](const Chain& ch) {
        return !ch.retired.empty() || std::any_of(ch.slots.begin(), ch.slots.end(), [](const Slot& s) {
                   return s.occupied() && s.pending;
               });
    });
}

void on_output_rate(FxContext& c, std::uint32_t rate) {
    for (Chain& ch : c.chains) {
        ch.rate = rate;
        for (Slot& slot : ch.slots)
            if (slot.occupied() && !slot.plugin.any_running()) slot.pending = true;
    }
    if (!chain_of(c.chains, ChainId::master()).restored) restore_effects(c);
    chain_of(c.chains, ChainId::master()).tempo_sent = {-1.0, 0.0};
    tick(c);
}

void restore_effects(FxContext& c) {
    const fs::path marker = c.fx_dir / "loading";
    std::array<Marked, CHAINS> left_out{};
    if (!c.fx_dir.empty() && present(marker)) {
        left_out = marked_chains(marker);
        std::error_code ec;
        fs::remove(marker, ec);
        log().warn("the last run ended while effects were being loaded or had just started: the "
                   "saved effects are left out");
    }
    const Chain& master = chain_of(c.chains, ChainId::master());
    const double rate = static_cast<double>(master.rate ? *master.rate : 48000);
    std::vector<std::string> cleared;
    bool master_cleared = false;
    for (std::size_t n = 0; n < CHAINS; ++n) {
        const ChainId id = chain_at(n);
        Chain& ch = c.chains[n];
        ch.restored = true;
        auto& saved = chain_settings(c.settings, id);
        if (saved.empty() || !c.writable || c.fx_dir.empty()) continue;
        if (left_out[n].named) {
            // Nothing is opened. The entries go from the settings with their
            // state files, and every chain that loses its effects is named,
            // with the plugins it was loading or starting when it ended.
            for (const auto& entry : saved)
                if (dj::valid_state_file(entry.state_file)) {
                    std::error_code ec;
                    fs::remove(c.fx_dir / entry.state_file, ec);
                }
            saved.clear();
            c.services.settings_changed();
            const Marked& m = left_out[n];
            const std::string label = chain_label(c.settings, id);
            if (!m.plugins.empty() && m.loading)
                c.services.error_notice(
                    ks_core::text::tr("{plugin} crashed the app while loading into {chain} last "
                                      "time, so the effects of "
                                      "{chain} were not loaded. Add them again from FX.",
                                      {{"plugin", joined(m.plugins)}, {"chain", label}}));
            else if (!m.plugins.empty())
                c.services.error_notice(ks_core::text::tr(
                    "The app crashed while {plugins} started to play in {chain} last time, so the "
                    "effects of {chain} were not loaded. Add them again from FX.",
                    {{"plugins", joined(m.plugins)}, {"chain", label}}));
            else if (id.kind == ChainKind::Master)
                master_cleared = true;
            else
                cleared.push_back(label);
            continue;
        }
        std::vector<std::string> failed;
        const std::vector<ks_core::settings::FxSlotSettings> entries = saved;
        for (std::size_t i = 0; i < entries.size() && i < SLOTS; ++i) {
            const auto& entry = entries[i];
            // While the chain opens, a crash is its own: the marker names it
            // and the plugin being opened alone (no plugin of the others runs
            // before all are open).
            write_marker(c.fx_dir, marker, {{id, "loading", entry.name}});
            hosted::OpenRequest request{saved_ref(entry), rate, id.kind == ChainKind::Part,
                                        entry.own_process.value_or(c.settings.fx.bridge_default)};
            Slot& slot = ch.slots[i];
            auto opened = c.services.open(request);
            if (!opened) {
                log().warn("could not load the effect {}: {}", entry.name, opened.error());
                failed.push_back(entry.name);
                // Kept in its place: the next start tries it again.
                slot = Slot{};
                slot.unloaded = entry;
                if (!dj::valid_state_file(slot.unloaded->state_file))
                    slot.unloaded->state_file.clear();
                else
                    slot.unloaded->state_file = own_state_file(c, saved[i]);
                continue;
            }
            give_state(c, *opened, entry.state_file, entry.name, id);
            slot = Slot{};
            slot.plugin = std::move(*opened);
            slot.bypass = entry.bypass;
            slot.pending = true;
            slot.state_file = own_state_file(c, saved[i]);
        }
        ch.guarded = std::any_of(ch.slots.begin(), ch.slots.end(), in_program);
        ch.guard_running_since.reset();
        keep_marker(c);
        if (!failed.empty())
            c.services.error_notice(ks_core::text::tr(
                "Could not load {names} — check that the plugin is still installed.",
                {{"names", joined(failed)}}));
    }
    if (master_cleared)
        c.services.error_notice(ks_core::text::tr(
            "An effect plugin crashed the app while loading last time, so the effects were not "
            "loaded. Add them again from FX."));
    if (!cleared.empty())
        c.services.error_notice(ks_core::text::tr(
            "An effect plugin crashed the app while loading last time, so the effects of {chains} "
            "were not loaded. Add them again.",
            {{"chains", joined(cleared)}}));
}

void end_crash_guard(FxContext& c) {
    for (Chain& ch : c.chains) {
        ch.guarded = false;
        ch.guard_running_since.reset();
    }
    if (!c.fx_dir.empty()) keep_marker(c);
}

}  // namespace kestruneplayer::fx
