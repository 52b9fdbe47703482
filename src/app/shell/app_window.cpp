#include "app/shell/app_window.hpp"

#include <memory>
#include <utility>

#include "app/app/app.hpp"
#include "app/pump/frame.hpp"
#include "app/ui/apply_shortcuts.hpp"
#include "app/ui/dialog_windows.hpp"
#include "app/ui/files/in_app_dialog.hpp"
#include "app/ui/notices.hpp"
#include "platform/gui/context.hpp"

namespace kestruneplayer::shell {

namespace gui = ks_platform::gui;
namespace window = ks_platform::window;

namespace {

// One frame of the application: the per-frame logic (the pump and the
// repaint rule), then the drawing. The window is cleared with the
// application's clear colour first; what is drawn on it comes with the
// frame's panels. The shortcuts come before any panel; the dialog, the
// program's own file dialog, then the notices, last.
void app_frame(App& application, gui::Context& ctx) {
    app::GuiToolkit toolkit(ctx);
    application.logic(toolkit);
    ui::apply_shortcuts(application, ctx);
    ui::show_dialog(application, ctx);
    ui::files::show_in_app_dialog(application, ctx);
    ui::dock::show_toasts(application, ctx);
}

}  // namespace

std::expected<void, std::string> run_app_window(app::LaunchRecord launch,
                                                window::WindowOptions options) {
    // The UI context outlives the window, and the window the application.
    gui::Context ctx;
    auto opened = window::Window::open(ctx, std::move(options));
    if (!opened) return std::unexpected(opened.error());
    std::unique_ptr<window::Window> win = std::move(*opened);

    auto made = app::create_app(ctx, std::move(launch));
    if (!made) return std::unexpected(made.error().display());
    std::unique_ptr<App> application = std::move(*made);

    win->run([&](gui::Context& frame_ctx) { app_frame(*application, frame_ctx); });
    on_exit(*application);
    application.reset();
    return {};
}

}  // namespace kestruneplayer::shell
