/*
 * Carries out two requests left in the rack's state: loading a named preset and starting the demo.
 * run_rack_requests is to be called again while it returns true. Demo state 1 starts the demo and
 * becomes 2, which waits for the loops to be cut and loaded, then launches them and returns to 0.
 * The cutting runs as a loader job on copied data, and apply_demo_loops must bring its result back
 * into the rack before the wait can end.
 */
#include "app/machines/demo.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "app/machines/looper.hpp"
#include "app/machines/note_patterns.hpp"
#include "app/machines/sound_presets.hpp"
#include "app/player/loop_export.hpp"
#include "core/logging.hpp"
#include "core/settings/settings.hpp"

namespace kestruneplayer::machines {

namespace st = ks_core::settings;
namespace fs = std::filesystem;
using note_machines::NoteMachineKey;

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::machines">();
}

constexpr std::array<DemoLoopPlan, 10> LOOPS{{{9, 8, 0},
                                             {17, 4, 1},
                                             {25, 8, 2},
                                             {33, 2, 3},
                                             {41, 16, 4},
                                             {49, 4, 5},
                                             {57, 8, 8},
                                             {65, 4, 9},
                                             {73, 16, 10},
                                             {81, 8, 11}}};

// The first factory sound of machine m named `name` (ASCII case ignored
// when asked).
const ks_engine::machines::factory::FactorySound* factory_named(NoteMachineKey m,
                                                                const std::string& name,
                                                                bool any_case) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (const auto& sound : factory_sounds(m)) {
        // Equal lengths are needed before the loop, which indexes both names with the same i.
        if (sound.name.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i)
            same = any_case ? lower(sound.name[i]) == lower(name[i]) : sound.name[i] == name[i];
        if (same) return &sound;
    }
    return nullptr;
}

bool regular_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void take_preset_request(RackContext& ctx) {
    // The request is taken out first, so it is handled once even when its machine number is
    // refused.
    auto request = std::exchange(ctx.state.preset_request, std::nullopt);
    if (!request || request->machine > 2) return;
    const auto m = static_cast<NoteMachineKey>(request->machine);
    // The sequencer has no sound to load here. For the others an unknown name leaves the sound as
    // it is, yet the machine is still turned on and shown.
    if (m != NoteMachineKey::Seq)
        if (const auto* sound = factory_named(m, request->name, true)) load_sound_preset(ctx, m, *sound);
    note_machines::machine_settings(ctx.settings.rack, m).on = true;
    ctx.state.machine_view = request->machine;
    if (request->open_editor && m != NoteMachineKey::Seq) ctx.state.sound_editor = request->machine;
    ctx.services.settings_changed();
}

void start_demo(RackContext& ctx, const std::function<std::optional<DemoTrack>()>& first_track) {
    auto& state = ctx.state;
    auto& rack = ctx.settings.rack;
    // Set before anything else, so the next call waits instead of starting the demo again.
    state.demo_state = 2;
    rack.drum.on = rack.bass.on = rack.synth.on = rack.seq.on = true;
    ctx.services.settings_changed();
    if (const auto* sound = factory_named(NoteMachineKey::Bass, "ACID LINE", false))
        load_sound_preset(ctx, NoteMachineKey::Bass, *sound);
    if (const auto* sound = factory_named(NoteMachineKey::Synth, "WARM PAD", false))
        load_sound_preset(ctx, NoteMachineKey::Synth, *sound);
    const auto track = first_track ? first_track() : std::nullopt;
    // The negated test also refuses a NaN period. Without a usable track the demo goes on with the
    // machines alone.
    if (!track || !(track->period > 0.0)) return;
    // The job gets its own copies of the track and folder, as it may run after this function has
    // returned.
    state.demo_cutting = state.loader.run(
        [track = *track, folder = ctx.services.loops_dir()]() -> std::optional<LoaderResult> {
            return cut_demo_loops(track, folder);
        });
}

}  // namespace

const std::array<DemoLoopPlan, 10>& demo_loops() { return LOOPS; }

// The name is both the loop's title and, once made safe, its file name, as in "Bar 9 · 8 beats ·
// Title". Changing the format means that loops cut earlier are no longer found and are cut again.
std::string demo_loop_name(const DemoLoopPlan& loop, const std::string& title) {
    return fmt::format("Bar {} \u00b7 {} beats \u00b7 {}", loop.bar, loop.beats, title);
}

DemoLoopsCut cut_demo_loops(const DemoTrack& track, const fs::path& folder) {
    DemoLoopsCut out;
    for (const DemoLoopPlan& loop : LOOPS) {
        const std::string name = demo_loop_name(loop, track.title);
        const fs::path file = folder / (safe_file_name(name) + ".wav");
        // A loop already on disk is used as it is, so a repeated demo need not cut it again.
        if (regular_file(file)) {
            out.loops.push_back({loop.slot, file, loop.beats});
            continue;
        }
        // Bars count from 1 and have four beats. With the cue at 1.0 s and a period of 0.5 s, bar
        // 9 starts at 1 + 4 * 8 * 0.5 = 17 s, and 8 beats end at 21 s.
        const double start = track.cue + 4.0 * static_cast<double>(loop.bar - 1) * track.period;
        auto written = export_loop(track.file, start, start + loop.beats * track.period, folder, name);
        if (!written) {
            // One failed loop leaves its slot out of the result and the others are still cut.
            log().warn("the demo loop \"{}\" could not be cut: {}", name, written.error().display());
            continue;
        }
        out.loops.push_back({loop.slot, *written, loop.beats});
    }
    return out;
}

void apply_demo_loops(RackContext& ctx, DemoLoopsCut cut) {
    // Cleared even when no loop was cut, since run_rack_requests waits for this flag.
    ctx.state.demo_cutting = false;
    auto& slots = ctx.settings.rack.looper.slots;
    for (const DemoLoop& loop : cut.loops) {
        // The beats are written after put_loop, so the planned count is the one that stands.
        put_loop(ctx, loop.slot, loop.file);
        if (loop.slot < slots.size()) slots[loop.slot].beats = loop.beats;
    }
}

bool run_rack_requests(RackContext& ctx, const std::function<std::optional<DemoTrack>()>& first_track) {
    auto& state = ctx.state;
    // Until the rack is ready the requests stay untouched, and true tells the caller that
    // something is pending.
    const bool waiting = state.demo_state != 0 || state.preset_request.has_value();
    if (!state.ready) return waiting;
    // The preset goes first, so when both are waiting the demo's bass and synth sounds are loaded
    // after it.
    if (state.preset_request) take_preset_request(ctx);
    if (state.demo_state == 1) {
        start_demo(ctx, first_track);
        return true;
    }
    if (state.demo_state == 2) {
        const auto& slots = ctx.settings.rack.looper.slots;
        bool loaded = !state.demo_cutting;
        // A slot holds the demo back while it has a path, no length yet and a load in progress.
        // One whose load ended without a length does not, so a bad file cannot stall the demo.
        for (std::size_t s = 0; s < std::min(slots.size(), LOOP_SLOTS) && loaded; ++s)
            if (slots[s].path && state.loop_seconds[s] <= 0.0 && state.loading[s]) loaded = false;
        if (!loaded) return true;
        // Reset before the launch, so the loops are launched once and this call returns false.
        state.demo_state = 0;
        launch_page(ctx, 0);
        // The loops play from the next bar.
        state.running = true;
    }
    return state.demo_state != 0;
}

}  // namespace kestruneplayer::machines
