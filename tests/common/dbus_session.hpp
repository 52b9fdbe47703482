#pragma once
// A private D-Bus session bus for a test: dbus-daemon with a configuration
// of its own (no service activation, so only what the test puts on it is
// there), pointed at through DBUS_SESSION_BUS_ADDRESS for the object's life.

#include <signal.h>

#include <optional>
#include <string>

#include "common/shell.hpp"
#include "common/test_env.hpp"

namespace ks_test {

class DbusSession {
  public:
    DbusSession() {
        const std::filesystem::path config = dir_ / "bus.conf";
        write_file(
            config,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
            "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type>"
            "<listen>unix:path=" +
                (dir_ / "bus").string() +
                "</listen>"
                "<auth>EXTERNAL</auth>"
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/><allow user=\"*\"/></policy>"
                "</busconfig>\n");
        const CommandResult started = run_command(
            "dbus-daemon --config-file=" + sh_quote(config.string()) + " --fork --print-pid");
        if (started.status == 0) {
            pid_ = std::stoi(started.output);
            address_ = "unix:path=" + (dir_ / "bus").string();
            env_.emplace("DBUS_SESSION_BUS_ADDRESS", address_.c_str());
        }
    }
    ~DbusSession() {
        env_.reset();
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    DbusSession(const DbusSession&) = delete;
    DbusSession& operator=(const DbusSession&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& address() const { return address_; }

  private:
    TempDir dir_{"ks-dbus"};
    int pid_ = 0;
    std::string address_;
    std::optional<EnvVar> env_;
};

// No session bus at all for the object's life: DBUS_SESSION_BUS_ADDRESS
// leads to a socket that does not exist, so what the test starts never
// reaches the machine's own bus.
class NoSessionBus {
  public:
    NoSessionBus() : address_("unix:path=" + (dir_ / "none").string()), env_("DBUS_SESSION_BUS_ADDRESS", address_.c_str()) {}

  private:
    TempDir dir_{"ks-no-bus"};
    std::string address_;
    EnvVar env_;
};

}  // namespace ks_test
