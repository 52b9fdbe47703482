/*
 * Runs load jobs on background threads and gathers their results. run() queues a job and starts a
 * thread when one is needed, work() takes jobs from the front of the queue and sends results over
 * a channel, and take_results() empties that channel without blocking. The queue, the busy count
 * and the stop flag are guarded by Shared::mutex.
 */
#include "app/machines/rack_loader.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "core/logging.hpp"
#include "core/worker.hpp"

namespace kestruneplayer::machines {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::machines">();
}

// How long the end of the loader waits for the jobs in hand.
constexpr std::chrono::milliseconds CLOSE_WAIT{1500};

}  // namespace

// Each thread holds its own shared_ptr to this, so one that outlives the loader still has a valid
// mutex and queue. sender and repaint are set before the first thread starts and are used without
// the lock.
struct RackLoader::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    std::size_t busy = 0;
    bool stopping = false;
    ks_core::Sender<LoaderResult> sender;
    std::function<void()> repaint;
};

RackLoader::RackLoader(std::function<void()> repaint, std::size_t workers)
    : limit_(workers == 0 ? 1 : workers),
      shared_(std::make_shared<Shared>()),
      threads_(ks_core::logged_thread_set("kestruneplayer::machines")) {
    auto [sender, receiver] = ks_core::make_channel<LoaderResult>();
    shared_->sender = std::move(sender);
    shared_->repaint = std::move(repaint);
    results_ = std::move(receiver);
}

RackLoader::~RackLoader() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        // Waiting jobs are dropped; a job in hand runs to its end, and the wait for it is bounded.
        shared_->queue.clear();
    }
    shared_->wake.notify_all();
    if (!threads_.close_within(CLOSE_WAIT))
        log().warn("a rack load still runs after {} ms; it is left to end on its own",
                   CLOSE_WAIT.count());
}

bool RackLoader::run(Job job) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->stopping) return false;
    shared_->queue.push_back(std::move(job));
    // A thread is added only when jobs queued and in hand outnumber the threads: with one thread
    // busy and one job queued, 2 > 1 starts a second; with that thread idle, 1 > 1 does not.
    const bool wanted = started_ < limit_ && shared_->queue.size() + shared_->busy > started_;
    if (wanted) {
        lock.unlock();
        auto started = threads_.spawn("ks-rack-load", [shared = shared_] { work(shared); });
        lock.lock();
        if (started) {
            ++started_;
        } else {
            log().warn("could not start a rack loader thread: {}", started.error().what());
            if (started_ == 0) {
                // Nobody would take it.
                shared_->queue.pop_back();
                return false;
            }
        }
    }
    lock.unlock();
    shared_->wake.notify_one();
    return true;
}

void RackLoader::work(const std::shared_ptr<Shared>& shared) {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
            if (shared->stopping) return;
            job = std::move(shared->queue.front());
            shared->queue.pop_front();
            ++shared->busy;
        }
        std::optional<LoaderResult> result;
        try {
            result = job();
        } catch (const std::exception& e) {
            log().error("a rack load failed: {}", e.what());
        } catch (...) {
            log().error("a rack load failed");
        }
        // Frees what the job captured before its result is announced.
        job = nullptr;
        const bool sent = result && shared->sender.send(std::move(*result));
        {
            // Counted as done once its result waits on the channel.
            std::lock_guard lock(shared->mutex);
            --shared->busy;
        }
        // Called without the lock, so the callback may call pending(), which takes the same mutex.
        if (sent && shared->repaint) shared->repaint();
    }
}

std::vector<LoaderResult> RackLoader::take_results() {
    std::vector<LoaderResult> out;
    std::optional<LoaderResult> one;
    while (results_.try_recv(one) == ks_core::RecvStatus::Message) {
        out.push_back(std::move(*one));
        one.reset();
    }
    return out;
}

// The busy count falls only after the result is sent, so a caller who sees 0 here can collect
// every finished result with take_results().
std::size_t RackLoader::pending() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->queue.size() + shared_->busy;
}

std::size_t RackLoader::threads() const {
    std::lock_guard lock(shared_->mutex);
    return started_;
}

}  // namespace kestruneplayer::machines
