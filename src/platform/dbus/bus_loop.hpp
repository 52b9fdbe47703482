#pragma once
// One session-bus connection served by a thread of its own. sd-bus
// connections are not safe to share between threads, so everything that
// touches the connection or the objects and proxies made on it runs on that
// thread: incoming calls and signals, and the tasks other threads post.
// Included only by the D-Bus services of this folder (it brings sdbus-c++).

#include <sdbus-c++/sdbus-c++.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/dbus/file_manager.hpp"

namespace ks_platform::dbus {

class BusLoop {
  public:
    using Task = std::function<void(sdbus::IConnection&)>;

    // Connects to the session bus ($DBUS_SESSION_BUS_ADDRESS). Nothing
    // serves the connection until run().
    static std::expected<std::unique_ptr<BusLoop>, DbusError> connect();
    // Stops and joins the thread; the connection closes after it, so the
    // objects made on it must be gone by then.
    ~BusLoop();

    // The connection, for registering objects and asking for names before
    // run(); afterwards only tasks may use it.
    sdbus::IConnection& connection();
    // Starts the thread `thread_name` that serves the connection.
    std::expected<void, DbusError> run(std::string thread_name);
    BusLoop(const BusLoop&) = delete;
    BusLoop& operator=(const BusLoop&) = delete;

    // Runs `task` on the loop's thread, in the order posted. What a task
    // throws is dropped. Tasks posted after stop() are dropped.
    void post(Task task);
    // Ends the thread after the tasks already posted (idempotent). Objects
    // made on the connection may be destroyed by their owner after this.
    void stop();

  private:
    struct State;
    explicit BusLoop(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// An error thrown by sdbus-c++, as a value.
DbusError error_of(const sdbus::Error& e);

}  // namespace ks_platform::dbus
