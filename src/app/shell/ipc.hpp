#pragma once
// The single-instance socket: the running copy's server thread "ks-ipc",
// which turns each message of a second start into an `IpcMessage` on the
// channel the application drains every frame and then wakes the window, and
// the second start's hand-over.
//
// The socket lives in a folder only this user can enter ($XDG_RUNTIME_DIR,
// else /tmp, see ks_platform::local_socket::private_folder); connections
// from processes of other users are dropped unread, connections are served
// at once (a connection that sends nothing holds up no other one), and a
// message of more than 4 MiB is dropped whole and logged, never handed on
// cut.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>

#include "app/ipc/ipc_message.hpp"
#include "core/channel.hpp"
#include "platform/ipc/local_socket.hpp"

namespace kestruneplayer::ipc {

// The wake-up the application installs once it has a window: called after
// each message, from the server thread. Empty until then.
class WakeSlot {
  public:
    void set(std::function<void()> wake);
    // Calls the installed wake-up, outside the lock.
    void wake();

  private:
    std::mutex mutex_;
    std::function<void()> wake_;
};

// The application's end of the socket: the messages of second starts, and
// the slot for the wake-up it installs once it has a window.
struct IpcSide {
    ks_core::Receiver<IpcMessage> messages;
    std::shared_ptr<WakeSlot> wake;
};

// The socket of the copy started from `app_folder`: pipe_name() in this
// user's private socket folder (made when missing).
std::expected<std::filesystem::path, std::error_code> socket_path(
    const std::filesystem::path& app_folder);

class IpcServer {
  public:
    // Serves `socket` on the thread "ks-ipc": every message that reads as an
    // `IpcMessage` goes to `sender`, then the slot's wake-up is called.
    // Messages that do not read are passed over; refused connections are
    // logged. `options` are for tests.
    static std::expected<IpcServer, std::error_code> start(
        const std::filesystem::path& socket, ks_core::Sender<IpcMessage> sender,
        std::shared_ptr<WakeSlot> wake, ks_platform::local_socket::ServerOptions options = {});

  private:
    explicit IpcServer(ks_platform::local_socket::MessageServer server)
        : server_(std::move(server)) {}
    ks_platform::local_socket::MessageServer server_;
};

struct HandOverOptions {
    // Tries to reach the running copy until then, once every `retry_every`.
    std::chrono::milliseconds give_up_after{5000};
    std::chrono::milliseconds retry_every{40};
    // Called after each attempt that found nobody listening (tests).
    std::function<void()> after_failed_attempt;
};

// Sends the message to the copy that serves `socket`, trying again while
// nobody listens there yet; the last error when the time is up.
std::expected<void, std::error_code> hand_over(const std::filesystem::path& socket,
                                               const IpcMessage& message,
                                               const HandOverOptions& options = {});

}  // namespace kestruneplayer::ipc
