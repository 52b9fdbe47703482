// The per-frame logic step: the pump, then the repaint rule.

#include "app/app/app.hpp"
#include "app/pump/pump.hpp"

namespace kestruneplayer {

void App::logic(app::Toolkit& toolkit) {
    app::Frame frame(toolkit);
    app::pump_worker_results(*this, frame);
    const bool active = app::is_active(app::activity_of(*this));
    if (auto delay = app::next_repaint(active, toolkit.predicted_frame_time(), frame.timers(),
                                       toolkit.now()))
        toolkit.request_repaint_after(*delay);
}

}  // namespace kestruneplayer
