/*
 * Runs a folder scan on its own thread. spawn_scan counts the request in, packs what the thread
 * needs into a ScanRequest and starts scan_worker, which scans, sends the result, lets go of its
 * sender, counts down and asks for a repaint.
 */
#include "app/drops/scan_worker.hpp"

#include <utility>


namespace kestruneplayer::drops {

namespace {

// Counts a request out once, at the latest when it goes out of scope.
class InFlightGuard {
  public:
    explicit InFlightGuard(InFlight counter) : counter_(std::move(counter)) {}
    InFlightGuard(const InFlightGuard&) = delete;
    InFlightGuard& operator=(const InFlightGuard&) = delete;
    ~InFlightGuard() { release(); }
    void release() {
        if (counter_) counter_->fetch_sub(1, std::memory_order_acq_rel);
        // With the pointer gone a second release does nothing, so the early call in scan_worker
        // and the destructor together subtract one.
        counter_.reset();
    }

  private:
    InFlight counter_;
};

}  // namespace

void scan_worker(ScanRequest request, const ScanFn& scan) {
    InFlightGuard guard(std::move(request.in_flight));
    auto result = scan ? scan(request.paths) : ks_library::scan::scan_paths(request.paths);
    // A closed channel (the application is ending) drops the message.
    request.done.send(ScanDone{std::move(result), request.playlist_id, request.play});
    request.done.reset();
    // Down before the repaint, so the frame it asks for no longer counts this scan.
    guard.release();
    if (request.repaint) request.repaint();
}

std::expected<void, std::system_error> spawn_scan(ks_platform::threads::ThreadSet& threads,
                                                  std::vector<std::filesystem::path> paths,
                                                  std::int64_t playlist_id, bool play,
                                                  InFlight in_flight, std::function<void()> repaint,
                                                  ks_core::Sender<ScanDone> done, Spawn spawn,
                                                  ScanFn scan) {
    // Counted before the thread starts: a quick worker could otherwise subtract first and wrap the
    // unsigned count.
    in_flight->fetch_add(1, std::memory_order_acq_rel);
    ScanRequest request{std::move(paths), playlist_id,        play,
                        in_flight,        std::move(repaint), std::move(done)};
    auto body = [request = std::move(request), scan = std::move(scan)]() mutable {
        scan_worker(std::move(request), scan);
    };
    auto started = spawn ? spawn("ks-scan", std::move(body)) : threads.spawn("ks-scan", std::move(body));
    if (!started) {
        // The body did not run, so no guard exists to count this request out.
        in_flight->fetch_sub(1, std::memory_order_acq_rel);
        return std::unexpected(started.error());
    }
    return {};
}

}  // namespace kestruneplayer::drops
