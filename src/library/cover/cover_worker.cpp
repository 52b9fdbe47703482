#include "library/cover/cover_worker.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "core/worker.hpp"

namespace ks_library::cover {

struct CoverWorker::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<CoverRequest> next;
    bool closing = false;
    // Raised by every request and by closing: a search started under an
    // older number no longer matters.
    std::atomic<std::uint64_t> generation{0};
    std::atomic<bool> closed{false};

    ks_core::Sender<CoverResult> results;
    std::function<void()> repaint;
    Search search;

    void run() {
        for (;;) {
            CoverRequest request;
            std::uint64_t mine = 0;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return closing || next.has_value(); });
                if (closing) return;
                request = std::move(*next);
                next.reset();
                mine = generation.load(std::memory_order_acquire);
            }
            const Cancelled cancelled = [this, mine] {
                return closed.load(std::memory_order_acquire) ||
                       generation.load(std::memory_order_acquire) != mine;
            };
            search(request, results, repaint, cancelled);
        }
    }
};

CoverWorker::CoverWorker()
    : state_(std::make_shared<State>()), thread_(ks_core::logged_thread_set("ks_library::cover")) {}
CoverWorker::CoverWorker(CoverWorker&&) noexcept = default;
CoverWorker& CoverWorker::operator=(CoverWorker&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

CoverWorker::~CoverWorker() {
    close();
}

std::expected<CoverWorker, std::system_error> CoverWorker::start(
    ks_core::Sender<CoverResult> results, std::function<void()> repaint, Search search) {
    CoverWorker worker;
    State& state = *worker.state_;
    state.results = std::move(results);
    state.repaint = std::move(repaint);
    state.search = search ? std::move(search)
                          : Search([](const CoverRequest& r, ks_core::Sender<CoverResult> sender,
                                      const std::function<void()>& repaint,
                                      const Cancelled& cancelled) {
                                cover_search(std::move(sender), r.path, r.track, repaint, r.found,
                                             cancelled);
                            });
    // The thread holds the state: one left running at the end still has it.
    if (auto started = worker.thread_.spawn("ks-cover", [state = worker.state_] { state->run(); });
        !started)
        return std::unexpected(started.error());
    return worker;
}

void CoverWorker::request(CoverRequest request) {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closing) return;
        state_->next = std::move(request);
        state_->generation.fetch_add(1, std::memory_order_acq_rel);
    }
    state_->changed.notify_all();
}

void CoverWorker::close() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->closing = true;
        state_->next.reset();
    }
    state_->closed.store(true, std::memory_order_release);
    state_->changed.notify_all();
    // A search stops at its next piece of work; one stuck in a read (a dead
    // network share) is left running once the wait is over.
    // Once it has ended, its end of the answers' channel goes too.
    if (thread_.close_within(CLOSE_WAIT)) state_->results.reset();
}

}  // namespace ks_library::cover
