#pragma once
// The pump's import steps: the results of the folder scans become batches of
// files waiting in the import queue, the queue is handed on to the
// background jobs thread, and the tracks it added are placed in their tabs,
// within a frame's budget.

#include "app/ports/frame.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

// Every scan result waiting: a scan that found nothing gives its count
// notice at once; each folder group of the others joins the import queue.
void take_scan_results(App& app);

// Hands the queued batches on, oldest first; a batch whose tab has closed is
// dropped. Without the background jobs thread each batch fails with its
// notice. True when batches are left for the next frame (never, now that no
// batch is added here).
bool hand_on_imports(App& app, const Frame& frame);

// Places the added tracks, one result after another, until none waits or
// the step's budget is spent. True when it stopped on the budget (more may
// wait).
bool place_added_tracks(App& app, const Frame& frame);

}  // namespace kestruneplayer::app
