#pragma once
// Looking through dropped or chosen folders for music on a short-lived
// thread, "ks-scan", one per request. The worker runs the library's scan and
// hands the result back unchanged with its target playlist; the count of
// scans in flight keeps the window drawing while it is above zero, and every
// way out of a request (a failed start, a scan that throws, a closed
// channel) brings it back down.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/channel.hpp"
#include "library/files/scan.hpp"
#include "platform/threads/thread_set.hpp"

namespace kestruneplayer::drops {

struct ScanDone {
    ks_library::scan::ScanResult result;
    std::int64_t playlist_id = 0;  // the tab that receives the tracks, found again by id
    bool play = false;             // start playback with the first added track
};

using InFlight = std::shared_ptr<std::atomic<std::uint64_t>>;

struct ScanRequest {
    std::vector<std::filesystem::path> paths;
    std::int64_t playlist_id = 0;
    bool play = false;
    InFlight in_flight;  // counted up by the starter before the thread starts
    std::function<void()> repaint;
    ks_core::Sender<ScanDone> done;
};

// The scan itself (the library's; tests give their own).
using ScanFn =
    std::function<ks_library::scan::ScanResult(const std::vector<std::filesystem::path>&)>;
// Starts a named thread running the body; fails when no thread can be made
// (tests stand in for the thread set with it).
using Spawn = std::function<std::expected<void, std::system_error>(std::string name,
                                                                   std::function<void()> body)>;

// The thread's body: scan, send, count down, repaint. The count goes down
// even when the scan throws.
void scan_worker(ScanRequest request, const ScanFn& scan = {});

// Counts the request in and starts "ks-scan" among `threads` (the
// application's tasks); when the thread cannot be started the count goes
// back down and the error is returned.
std::expected<void, std::system_error> spawn_scan(ks_platform::threads::ThreadSet& threads,
                                                  std::vector<std::filesystem::path> paths,
                                                  std::int64_t playlist_id, bool play,
                                                  InFlight in_flight, std::function<void()> repaint,
                                                  ks_core::Sender<ScanDone> done, Spawn spawn = {},
                                                  ScanFn scan = {});

}  // namespace kestruneplayer::drops
