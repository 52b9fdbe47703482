#include "app/pump/imports.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "app/drops/imports.hpp"

namespace kestruneplayer::app {

void take_scan_results(App& app) {
    auto& workers = app.import_workers;
    std::vector<drops::ScanDone> results;
    std::optional<drops::ScanDone> done;
    while (workers.scan_results.try_recv(done) == ks_core::RecvStatus::Message) {
        results.push_back(std::move(*done));
        done.reset();
    }
    for (auto& scan : results) {
        auto& groups = scan.result.groups;
        if (groups.empty()) {
            drops::toast_added(app, 0, scan.result.left_out);
            continue;
        }
        for (std::size_t i = 0; i < groups.size(); ++i) {
            jobs::ImportTarget target;
            target.playlist_id = scan.playlist_id;
            target.left_out = scan.result.left_out;
            target.play_first = scan.play && i == 0;
            target.last_batch = i + 1 == groups.size();
            target.group_label = std::move(groups[i].label);
            workers.import_queue.push_back({std::move(target), std::move(groups[i].files)});
        }
    }
}

bool hand_on_imports(App& app, const Frame& /*frame*/) {
    auto& queue = app.import_workers.import_queue;
    while (!queue.empty()) {
        jobs::AddFilesJob job = std::move(queue.front());
        queue.pop_front();
        if (app.playlists && app.playlists->tab_of(job.target.playlist_id))
            drops::queue_import(app, std::move(job.target), std::move(job.paths));
    }
    return false;
}

bool place_added_tracks(App& app, const Frame& frame) {
    auto& results = app.import_workers.add_files.thread.results();
    const StepBudget budget(frame);
    std::optional<jobs::AddFilesResult> result;
    while (results.try_recv(result) == ks_core::RecvStatus::Message) {
        drops::apply_import_result(app, result->target, std::move(result->added), result->not_found);
        result.reset();
        // What still waits stays in the channel for the next frame.
        if (budget.spent()) return true;
    }
    return false;
}

}  // namespace kestruneplayer::app
