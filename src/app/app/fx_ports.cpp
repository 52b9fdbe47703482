#include "app/app/fx_ports.hpp"

#include <chrono>

#include "app/app/app.hpp"
#include "app/update/update_paths.hpp"

namespace kestruneplayer::app {

void refresh_plugin_files(App& app, bool force) {
    if (!app.fx.catalog) return;
    app.fx.catalog->refresh(app.dirs.root(), app.settings.fx.folders, force, app.clock->now());
}

void start_plugin_scan(App& app, bool all) {
    if (!app.fx.catalog) return;
    fx::ScanOptions options;
    if (auto program = update::program_path()) options.program = *program;
    app.fx.catalog->start_scan(app.dirs.root(), app.settings.fx.folders, std::move(options), all);
}

void take_plugin_scan(App& app, Frame& frame) {
    if (!app.fx.catalog) return;
    if (app.fx.catalog->poll(app.clock->now())) frame.repaint_after(std::chrono::milliseconds(100));
}

}  // namespace kestruneplayer::app
