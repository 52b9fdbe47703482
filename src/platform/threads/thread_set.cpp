#include "platform/threads/thread_set.hpp"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace ks_platform::threads {

namespace {

std::atomic<std::size_t> g_running{0};

}  // namespace

struct ThreadSet::State {
    struct Entry {
        std::thread thread;
        bool ended = false;
    };

    FailureReport report;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::list<Entry> entries;  // addresses stay put while threads run

    explicit State(FailureReport r) : report(std::move(r)) {}

    // The threads that have ended, taken out of the list (under `mutex`), to
    // be joined outside it.
    std::vector<std::thread> take_ended() {
        std::vector<std::thread> ended;
        for (auto at = entries.begin(); at != entries.end();) {
            if (at->ended) {
                ended.push_back(std::move(at->thread));
                at = entries.erase(at);
            } else {
                ++at;
            }
        }
        return ended;
    }

    static void join_all(std::vector<std::thread>& threads) {
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
    }

    bool wait_within(std::chrono::milliseconds limit) {
        std::vector<std::thread> ended;
        bool empty = false;
        {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, limit, [&] {
                for (const Entry& e : entries)
                    if (!e.ended) return false;
                return true;
            });
            ended = take_ended();
            empty = entries.empty();
        }
        join_all(ended);
        return empty;
    }

    std::size_t running() const {
        std::lock_guard lock(mutex);
        std::size_t n = 0;
        for (const Entry& e : entries)
            if (!e.ended) ++n;
        return n;
    }

    // The thread's own run: names itself, runs the body, reports what
    // escapes it, and says it has ended.
    void run(Entry* entry, const std::string& name, std::move_only_function<void()>& body) noexcept {
        const std::string shortened = short_name(name);
        ::pthread_setname_np(::pthread_self(), shortened.c_str());
        auto escaped = [&](std::string_view what) noexcept {
            if (!report) return;
            try {
                report(name, what);
            } catch (...) {
            }
        };
        try {
            body();
        } catch (const std::exception& e) {
            escaped(e.what());
        } catch (...) {
            escaped("an unknown error");
        }
        g_running.fetch_sub(1, std::memory_order_acq_rel);
        {
            std::lock_guard lock(mutex);
            entry->ended = true;
        }
        changed.notify_all();
    }
};

namespace {

// The threads whose owners stopped waiting: their sets' states, kept for the
// life of the program (never destroyed, as the threads may outlive every
// static object).
struct LeftRunning {
    std::mutex mutex;
    std::vector<std::shared_ptr<ThreadSet::State>> states;
};

LeftRunning& left() {
    static LeftRunning* list = new LeftRunning;
    return *list;
}

}  // namespace

std::string short_name(std::string_view name) {
    return std::string(name.substr(0, NAME_BYTES));
}

ThreadSet::ThreadSet(FailureReport report) : state_(std::make_shared<State>(std::move(report))) {}

ThreadSet::ThreadSet(ThreadSet&& other) noexcept
    : state_(std::exchange(other.state_, std::make_shared<State>(other.state_->report))) {}

ThreadSet& ThreadSet::operator=(ThreadSet&& other) noexcept {
    if (this != &other) {
        close_within(DEFAULT_CLOSE_WAIT);
        state_ = std::exchange(other.state_, std::make_shared<State>(other.state_->report));
    }
    return *this;
}

ThreadSet::~ThreadSet() {
    close_within(DEFAULT_CLOSE_WAIT);
}

std::expected<void, std::system_error> ThreadSet::spawn(std::string name,
                                                        std::move_only_function<void()> body) {
    State* state = state_.get();
    std::vector<std::thread> ended;
    std::expected<void, std::system_error> started{};
    {
        std::lock_guard lock(state->mutex);
        ended = state->take_ended();
        state->entries.emplace_back();
        State::Entry* entry = &state->entries.back();
        g_running.fetch_add(1, std::memory_order_acq_rel);
        try {
            // The lock is held until the thread is stored: the thread marks
            // itself ended under the same lock, so never before that.
            entry->thread = std::thread(
                [state, entry, name = std::move(name), body = std::move(body)]() mutable {
                    state->run(entry, name, body);
                });
        } catch (const std::system_error& e) {
            g_running.fetch_sub(1, std::memory_order_acq_rel);
            state->entries.pop_back();
            started = std::unexpected(e);
        }
    }
    State::join_all(ended);
    return started;
}

std::size_t ThreadSet::running() const {
    return state_->running();
}

bool ThreadSet::wait_within(std::chrono::milliseconds limit) {
    return state_->wait_within(limit);
}

void ThreadSet::join() {
    // The entries move out whole (a running thread marks its own entry
    // ended as it finishes) and go only once their threads are joined.
    std::list<State::Entry> all;
    {
        std::lock_guard lock(state_->mutex);
        all.splice(all.end(), state_->entries);
    }
    for (State::Entry& e : all)
        if (e.thread.joinable()) e.thread.join();
}

bool ThreadSet::close_within(std::chrono::milliseconds limit) {
    if (!state_) return true;
    if (state_->wait_within(limit)) return true;
    // Still running: the state goes where the program keeps it, and this set
    // starts afresh.
    FailureReport report = state_->report;
    {
        LeftRunning& list = left();
        std::lock_guard lock(list.mutex);
        list.states.push_back(std::exchange(state_, std::make_shared<State>(std::move(report))));
    }
    return false;
}

std::size_t running_threads() {
    return g_running.load(std::memory_order_acquire);
}

std::size_t left_running() {
    LeftRunning& list = left();
    std::lock_guard lock(list.mutex);
    std::size_t n = 0;
    for (const auto& state : list.states) n += state->running();
    return n;
}

bool wait_left_running(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    LeftRunning& list = left();
    std::lock_guard lock(list.mutex);
    bool all = true;
    for (const auto& state : list.states) {
        const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!state->wait_within(std::max(left_ms, std::chrono::milliseconds(0)))) all = false;
    }
    std::erase_if(list.states, [](const auto& state) {
        std::lock_guard guard(state->mutex);
        return state->entries.empty();
    });
    return all;
}

}  // namespace ks_platform::threads
