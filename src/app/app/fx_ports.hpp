#pragma once
// The effect chains and the plugin catalog inside the application object:
// the catalog's listing and scan started with the application's folders and
// the program's own path, and the pump's step that takes their results.

#include "app/ports/frame.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

// Lists the plugin folders again when due (at most every 5 s) or when forced.
void refresh_plugin_files(App& app, bool force);
// "Scan new plugins" (all false) and "Scan all again" (all true); nothing
// while a scan runs.
void start_plugin_scan(App& app, bool all);

// 27: the listing's and the scanner's results, plugins.json rewritten; a
// running scan keeps the window looking every 100 ms.
void take_plugin_scan(App& app, Frame& frame);

}  // namespace kestruneplayer::app
