#pragma once
// Two jobs that wait for the rack to be ready, run each frame: a factory
// sound asked for at start ("preset=bass:acid line"), and the demo set-up,
// which switches the machines on, gives the bass and the synthesizer a
// sound and fills the looper with ten loops cut from the first library
// track of the current tab (cut, or found already cut, on the loader's
// thread), then starts loop page 0 once they are loaded.

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/machines/rack_state.hpp"

namespace kestruneplayer::machines {

// The track the demo cuts its loops from.
struct DemoTrack {
    std::filesystem::path file;
    std::string title;
    double cue = 0.0;     // seconds
    double period = 0.0;  // seconds a beat (its grid's)
};

struct DemoLoopPlan {
    std::size_t bar = 0;
    double beats = 0.0;
    std::size_t slot = 0;
};
// The ten demo loops in order: the bar each starts at, its length, its slot.
const std::array<DemoLoopPlan, 10>& demo_loops();

// "Bar 9 · 8 beats · {title}": a loop's file name without its extension.
std::string demo_loop_name(const DemoLoopPlan& loop, const std::string& title);

// Cuts the demo's loops of `track` into `folder` (a loop whose file is
// already there is reused). Blocking: on a worker.
DemoLoopsCut cut_demo_loops(const DemoTrack& track, const std::filesystem::path& folder);

// The frame's step. `first_track` gives the demo's track (none without a
// current tab, a library track in it, or a beat grid); it is asked only
// when the demo starts. True while the step wants another frame soon.
bool run_rack_requests(RackContext& ctx, const std::function<std::optional<DemoTrack>()>& first_track);

// The loops cut for the demo go into their slots with their lengths.
void apply_demo_loops(RackContext& ctx, DemoLoopsCut cut);

}  // namespace kestruneplayer::machines
