#pragma once
// What the application holds of the MIDI parts: the store, the parts
// player's handle (none until start-up hands the player to the engine), the
// piano roll's state and the parts' thread "ks-parts" with its answers.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "app/app/app.hpp"
#include "app/parts/parts_store.hpp"
#include "app/piano_roll/roll_model.hpp"
#include "core/channel.hpp"
#include "core/worker.hpp"
#include "engine/parts/parts.hpp"

namespace kestruneplayer::parts {

struct PartsSide {
    PartsSide();

    PartsStore store;
    std::optional<ks_engine::parts::PartsHandle> handle;
    piano_roll::RollState roll;
    // Opens the instrument menu of the first part lane with a lane drawn
    // (KS_DEV_OPEN "lane-menu"); cleared by that lane.
    bool open_lane_menu = false;
    // Where jobs go: "ks-parts", started with the first job, unless a test
    // runs them its own way.
    std::function<void(Job)> run;
    std::optional<ks_core::Worker<Job>> worker;
    // The kind of job "ks-parts" is on (the index of its Job alternative),
    // -1 between jobs: what the exit says it was doing when it waits too long.
    std::shared_ptr<std::atomic<int>> doing = std::make_shared<std::atomic<int>>(-1);
    ks_core::Sender<Done> done_sender;
    ks_core::Receiver<Done> done;
};

// PartsSideEnd and make_parts_side() are declared with App (app/app.hpp).

}  // namespace kestruneplayer::parts
