// The pump's steps for the export's result and the live inputs.

#include "app/app/app.hpp"
#include "app/pump/pump.hpp"
#include "engine/engine.hpp"

namespace kestruneplayer::app {

namespace {

// Notices become toasts; a notice's second part is the file it is about.
class ToastSink final : public playback::NoticeSink {
  public:
    explicit ToastSink(App& app) : app_(app) {}
    void push(playback::Notice notice) override {
        std::optional<std::filesystem::path> path;
        if (notice.detail) path = *notice.detail;
        app_.toast_list.push_back(Toast{std::move(notice.text), std::move(path), notice.error});
    }

  private:
    App& app_;
};

}  // namespace

void take_export_result(App& app) {
    ToastSink toasts(app);
    playlist_files::take_export_outcome(app.export_job, toasts);
}

void keep_live_inputs(App& app, const Frame& frame) {
    if (!app.engine || !app.live_inputs) return;
    inputs::EngineCaptureSide side(*app.live_inputs, *app.engine);
    app.input_capture.upkeep(
        side,
        inputs::CaptureFrame{app.settings.inputs, app.settings.audio, frame.now(),
                             frame.toolkit().predicted_frame_time(), app.engine->shared().get()});
}

}  // namespace kestruneplayer::app
