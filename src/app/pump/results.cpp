// The pump's steps for the export's result and the live inputs.

#include "app/app/app.hpp"
#include "app/pump/pump.hpp"
#include "engine/engine.hpp"

namespace kestruneplayer::app {

void take_export_result(App& app) {
    playlist_files::take_export_outcome(app.export_job, app.playlist_ports.notices);
}

void keep_live_inputs(App& app, const Frame& frame) {
    // Both are dereferenced below, so without an engine or live inputs this frame does no upkeep.
    if (!app.engine || !app.live_inputs) return;
    inputs::EngineCaptureSide side(*app.live_inputs, *app.engine);
    // The engine's shared state goes in as a plain pointer, which doesn't keep it alive: the
    // engine has to stay in place during the call.
    app.input_capture.upkeep(
        side,
        inputs::CaptureFrame{app.settings.inputs, app.settings.audio, frame.now(),
                             frame.toolkit().predicted_frame_time(), app.engine->shared().get()});
}

}  // namespace kestruneplayer::app
