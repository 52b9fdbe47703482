// The per-frame logic step: the pump, then the repaint rule.

#include "app/app/app.hpp"
#include "app/pump/pump.hpp"

namespace kestruneplayer {

void App::logic(app::Toolkit& toolkit) {
    app::Frame frame(toolkit);
    app::pump_worker_results(*this, frame);
    // The workers' news that comes meanwhile waits for the next paced frame.
    if (const auto due = background_wake.frame(frame.start())) frame.repaint_at(*due);
    if (toolkit.acted()) acted_until = frame.start() + app::AFTER_INPUT;
    app::Activity activity = app::activity_of(*this);
    activity.after_input = frame.start() < acted_until;
    only_player_moves = app::only_player_activity(activity);
    if (auto delay = app::next_repaint(activity, toolkit.window_minimized().value_or(false),
                                       toolkit.predicted_frame_time(), frame.timers(), toolkit.now()))
        toolkit.request_repaint_after(*delay);
}

}  // namespace kestruneplayer
