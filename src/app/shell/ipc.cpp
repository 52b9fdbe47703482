/*
 * Carries a message from a second start to the running copy over a local socket, and holds both
 * ends. IpcServer::start parses what arrives, puts it on a channel and calls the WakeSlot;
 * hand_over sends one message and retries while nobody listens. The two meet only when both use
 * the path that socket_path derives from the same application folder.
 */
#include "app/shell/ipc.hpp"

#include <thread>
#include <utility>

#include "core/logging.hpp"

namespace kestruneplayer::ipc {

namespace {

namespace fs = std::filesystem;
namespace local_socket = ks_platform::local_socket;

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::ipc">();
}

}  // namespace

void WakeSlot::set(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

// The function is copied under the lock and called after it, so a wake-up may itself call set()
// without deadlocking, and a slow one does not block set(). In return, a wake-up that was just
// replaced can still run once after set() has returned.
void WakeSlot::wake() {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        wake = wake_;
    }
    if (wake) wake();
}

std::expected<fs::path, std::error_code> socket_path(const fs::path& app_folder) {
    auto folder = local_socket::private_folder("kestruneplayer");
    if (!folder) return std::unexpected(folder.error());
    return *folder / pipe_name(app_folder);
}

std::expected<IpcServer, std::error_code> IpcServer::start(const fs::path& socket,
                                                           ks_core::Sender<IpcMessage> sender,
                                                           std::shared_ptr<WakeSlot> wake,
                                                           local_socket::ServerOptions options) {
    if (!options.on_refused) {
        options.on_refused = [](const local_socket::PeerCredentials& peer) {
            log().warn("refused a connection from process {} of user {}", peer.pid, peer.uid);
        };
    }
    if (!options.on_oversized) {
        // The limit is copied into the handler because `options` itself is moved into the server
        // below.
        options.on_oversized = [limit = options.max_bytes](
                                   const local_socket::PeerCredentials& peer, std::size_t bytes) {
            log().warn("dropped a message of more than {} bytes from process {} ({} bytes had come)",
                       limit, peer.pid, bytes);
        };
    }
    // The message is sent before the wake-up, so whoever wakes finds it already on the channel.
    // Text that does not parse wakes nobody.
    auto handler = [sender = std::move(sender), wake = std::move(wake)](std::string text) mutable {
        std::optional<IpcMessage> message = parse_message(text);
        if (!message) return;
        // Once the application has gone the message has nowhere to go.
        sender.send(std::move(*message));
        if (wake) wake->wake();
    };
    auto server = local_socket::MessageServer::start(socket, "ks-ipc", std::move(options),
                                                     std::move(handler));
    if (!server) return std::unexpected(server.error());
    return IpcServer(std::move(*server));
}

std::expected<void, std::error_code> hand_over(const fs::path& socket, const IpcMessage& message,
                                               const HandOverOptions& options) {
    using Clock = std::chrono::steady_clock;
    const std::string text = message_text(message);
    const Clock::time_point deadline = Clock::now() + options.give_up_after;
    for (;;) {
        auto sent = local_socket::send_message(socket, text);
        if (sent) return {};
        const std::error_code error = sent.error();
        // Nobody listens yet (the running copy is starting, or is between
        // two connections): try again until the time is up.
        const bool not_yet = error == std::errc::no_such_file_or_directory ||
                             error == std::errc::connection_refused ||
                             error == std::errc::resource_unavailable_try_again;
        // The time is checked after an attempt, so there is at least one even with a zero limit,
        // and the last may start late: with the defaults, a failure at 4990 ms sleeps 40 ms and
        // tries again at about 5030 ms. Errors other than these three return at once.
        if (!not_yet || Clock::now() >= deadline) return std::unexpected(error);
        if (options.after_failed_attempt) options.after_failed_attempt();
        std::this_thread::sleep_for(options.retry_every);
    }
}

}  // namespace kestruneplayer::ipc
