#pragma once
// The pump's import steps: the results of the folder scans become batches of
// files waiting in the import queue, the queue is handed on to the
// background jobs thread (or added here, within a frame's budget, when that
// thread is not running), and the tracks it added are placed in their tabs,
// within the same budget.

#include <chrono>

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

// What one frame may spend adding files on the UI thread, or placing the
// tracks that came back; at least one item is handled every frame.
inline constexpr std::chrono::milliseconds IMPORT_BUDGET{12};

// Every scan result waiting: a scan that found nothing gives its count
// notice at once; each folder group of the others joins the import queue.
void take_scan_results(App& app);

// Hands the queued batches on, oldest first; a batch whose tab has closed is
// dropped. Without the background jobs thread it stops after the budget.
// True when batches are left for the next frame.
bool hand_on_imports(App& app);

// Places the added tracks, one result after another, until none waits or
// the budget is spent. True when it stopped on the budget (more may wait).
bool place_added_tracks(App& app);

}  // namespace kestruneplayer::app
