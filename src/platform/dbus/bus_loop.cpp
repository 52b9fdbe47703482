#include "platform/dbus/bus_loop.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace ks_platform::dbus {

struct BusLoop::State {
    std::unique_ptr<sdbus::IConnection> connection;
    int wake_fd = -1;  // an eventfd: readable when tasks wait or the loop is to stop
    std::mutex mutex;
    std::deque<Task> tasks;
    bool stopping = false;
    std::thread thread;

    ~State() {
        if (wake_fd >= 0) ::close(wake_fd);
    }

    void wake() const {
        const std::uint64_t one = 1;
        // A full counter is still readable, which is all the loop needs.
        [[maybe_unused]] const auto written = ::write(wake_fd, &one, sizeof one);
    }

    void run(const std::string& name);
    // Runs the waiting tasks; false once the loop is to stop.
    bool run_tasks();
};

bool BusLoop::State::run_tasks() {
    std::deque<Task> batch;
    bool stop = false;
    {
        std::lock_guard lock(mutex);
        batch.swap(tasks);
        stop = stopping;
    }
    for (auto& task : batch) {
        try {
            task(*connection);
        } catch (...) {
            // A task that failed on the bus (the peer went away, the bus
            // closed) leaves the loop serving the rest.
        }
    }
    return !stop;
}

void BusLoop::State::run(const std::string& name) {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    // Once the connection fails (the bus went away) only the tasks and the
    // stop are served; the connection's own descriptor is left alone.
    bool connected = true;
    for (;;) {
        if (!run_tasks()) return;
        pollfd fds[2] = {{wake_fd, POLLIN, 0}, {-1, 0, 0}};
        int timeout = -1;
        if (connected) {
            try {
                // Tasks posted before a call arrived are run before it is
                // answered.
                while (connection->processPendingRequest()) {
                    if (!run_tasks()) return;
                }
                const auto data = connection->getEventLoopPollData();
                fds[1] = {data.fd, data.events, 0};
                timeout = data.getPollTimeout();
            } catch (...) {
                connected = false;
            }
        }
        if (::poll(fds, connected ? 2 : 1, timeout) < 0 && errno != EINTR) return;
        if (fds[0].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = ::read(wake_fd, &count, sizeof count);
        }
    }
}

BusLoop::BusLoop(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::expected<std::unique_ptr<BusLoop>, DbusError> BusLoop::connect() {
    auto state = std::make_unique<State>();
    try {
        state->connection = sdbus::createSessionBusConnection();
    } catch (const sdbus::Error& e) {
        return std::unexpected(error_of(e));
    } catch (const std::exception& e) {
        return std::unexpected(DbusError{"", e.what()});
    }
    state->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wake_fd < 0)
        return std::unexpected(DbusError{"", "no event descriptor for the bus thread"});
    return std::unique_ptr<BusLoop>(new BusLoop(std::move(state)));
}

sdbus::IConnection& BusLoop::connection() {
    return *state_->connection;
}

std::expected<void, DbusError> BusLoop::run(std::string thread_name) {
    try {
        State* raw = state_.get();
        state_->thread = std::thread([raw, name = std::move(thread_name)] { raw->run(name); });
    } catch (const std::system_error& e) {
        return std::unexpected(DbusError{"", e.what()});
    }
    return {};
}

BusLoop::~BusLoop() {
    stop();
}

void BusLoop::post(Task task) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return;
        state_->tasks.push_back(std::move(task));
    }
    state_->wake();
}

void BusLoop::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake();
    if (state_->thread.joinable()) state_->thread.join();
}

DbusError error_of(const sdbus::Error& e) {
    return DbusError{e.getName(), e.getMessage()};
}

}  // namespace ks_platform::dbus
