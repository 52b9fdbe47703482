/*
 * Hands a body to a POSIX thread through a heap-allocated Start and brings its failure back
 * through a slot both sides share. spawn_thread owns the Start until pthread_create succeeds, then
 * run owns and frees it. The handle's started_ flag says whether the thread is still to be joined
 * or detached, so each way out of that state clears it.
 */
#include "stream/thread.hpp"

#include <cstring>
#include <exception>
#include <utility>

#include "core/logging.hpp"

namespace ks_stream {

namespace {

// pthread_setname_np refuses a longer name outright instead of cutting it, so run shortens it
// first.
constexpr std::size_t THREAD_NAME_BYTES = 15;

}  // namespace

struct StreamThread::Start {
    std::string name;
    std::function<void()> body;
    std::shared_ptr<std::optional<std::string>> failure;

    static void* run(void* arg) {
        std::unique_ptr<Start> start(static_cast<Start*>(arg));
        try {
            const std::string shortened = start->name.substr(0, THREAD_NAME_BYTES);
            pthread_setname_np(pthread_self(), shortened.c_str());
            if (shortened.size() < start->name.size())
                ks_core::logging::module<"ks_stream">().debug("thread {} runs as {}", start->name,
                                                              shortened);
            start->body();
        } catch (const std::exception& e) {
            *start->failure = e.what();
        } catch (...) {
            *start->failure = "an unknown error";
        }
        // Logged here as well as kept in the slot, since after release() nobody joins to read it.
        if (*start->failure)
            ks_core::logging::module<"ks_stream">().error("the thread {} stopped: {}", start->name,
                                                          **start->failure);
        return nullptr;
    }
};

StreamThread::StreamThread(StreamThread&& other) noexcept
    : thread_(other.thread_),
      started_(std::exchange(other.started_, false)),
      failure_(std::move(other.failure_)) {}

StreamThread& StreamThread::operator=(StreamThread&& other) noexcept {
    if (this != &other) {
        // The old thread is waited for before its handle is overwritten, so assigning can block;
        // what it failed with is dropped.
        if (started_) join();
        thread_ = other.thread_;
        started_ = std::exchange(other.started_, false);
        failure_ = std::move(other.failure_);
    }
    return *this;
}

StreamThread::~StreamThread() {
    if (started_) join();
}

std::optional<std::string> StreamThread::join() {
    if (!started_) return std::nullopt;
    pthread_join(thread_, nullptr);
    started_ = false;
    // Read without a lock: pthread_join has returned, so the thread writes the slot no more.
    return *failure_;
}

void StreamThread::release() {
    if (!started_) return;
    pthread_detach(thread_);
    started_ = false;
}

std::expected<StreamThread, std::string> spawn_thread(std::string name,
                                                      std::function<void()> body) {
    auto failure = std::make_shared<std::optional<std::string>>();
    auto start = std::make_unique<StreamThread::Start>(
        StreamThread::Start{std::move(name), std::move(body), failure});
    pthread_attr_t attr;
    if (int e = pthread_attr_init(&attr); e != 0)
        return std::unexpected(std::string(std::strerror(e)));
    pthread_attr_setstacksize(&attr, THREAD_STACK_BYTES);
    StreamThread thread;
    const int e = pthread_create(&thread.thread_, &attr, &StreamThread::Start::run, start.get());
    pthread_attr_destroy(&attr);
    if (e != 0) return std::unexpected(std::string(std::strerror(e)));
    // The thread may have freed the Start already; release() just forgets the pointer and doesn't
    // touch what it points to.
    start.release();  // the thread owns it now
    thread.started_ = true;
    thread.failure_ = std::move(failure);
    return thread;
}

}  // namespace ks_stream
