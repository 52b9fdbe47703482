/*
 * Blocks the ending signals in the calling thread and has one thread poll a signalfd for them,
 * next to an eventfd that tells it to stop. A signal read there goes to a copy of the current
 * handler or, when none is set, is raised again under its default action. The handler is the one
 * field both sides change while the thread runs, so a mutex guards it. Destruction stops and joins
 * the thread before it restores the signal mask.
 */
#include "platform/process/termination.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/process/program_path.hpp"

namespace ks_platform::process {

using detail::errno_code;

namespace {

constexpr int SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

// Lives on the heap at a fixed address: the thread keeps a raw pointer to it while the owning
// unique_ptr moves from start() into the object.
struct TerminationSignals::Impl {
    sigset_t taken{};  // the signals blocked and read from signal_fd
    sigset_t old_mask{};
    int signal_fd = -1;
    int stop_fd = -1;
    std::mutex lock;
    std::function<void(int)> handler;
    std::thread thread;

    ~Impl() {
        if (signal_fd >= 0) ::close(signal_fd);
        if (stop_fd >= 0) ::close(stop_fd);
    }

    // The default action of `sig`, here and now: the process ends.
    static void end_by_default(int sig) {
        // The default action comes first, then the unblocking, then raise(): raised while still
        // blocked, the signal would only stay pending and the process would go on.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(sig, &dfl, nullptr);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        ::raise(sig);
    }

    void run() {
        ::pthread_setname_np(::pthread_self(), "ks-signals");
        pollfd fds[2] = {{signal_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        for (;;) {
            const int n = ::poll(fds, 2, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Stop is looked at before the signals, so one that arrives together with it stays
            // unread, and therefore pending, for the destructor to let through.
            if (fds[1].revents != 0) return;
            if ((fds[0].revents & POLLIN) == 0) continue;
            signalfd_siginfo info{};
            const ssize_t got = ::read(signal_fd, &info, sizeof info);
            if (got != static_cast<ssize_t>(sizeof info)) continue;
            const int sig = static_cast<int>(info.ssi_signo);
            // Copied under the lock and called outside it, so a handler may itself call
            // set_handler without a deadlock. A call already under way can outlast the handler's
            // replacement.
            std::function<void(int)> call;
            {
                std::lock_guard guard(lock);
                call = handler;
            }
            if (call)
                call(sig);
            else
                end_by_default(sig);
        }
    }
};

TerminationSignals::TerminationSignals(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<TerminationSignals>, std::error_code> TerminationSignals::start() {
    auto impl = std::make_unique<Impl>();
    sigemptyset(&impl->taken);
    for (const int sig : SIGNALS) {
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) != 0) return std::unexpected(errno_code(errno));
        // Ignored by whoever started us (nohup): it stays ignored.
        if (now.sa_handler == SIG_IGN) continue;
        // Under nohup, for example, SIGHUP is skipped and `taken` holds SIGTERM and SIGINT.
        sigaddset(&impl->taken, sig);
    }
    // Must come before the thread is made, which inherits this mask; a signal left unblocked would
    // take its default action instead of waiting in the signalfd.
    if (int e = ::pthread_sigmask(SIG_BLOCK, &impl->taken, &impl->old_mask); e != 0)
        return std::unexpected(errno_code(e));
    const auto undo = [&] { ::pthread_sigmask(SIG_SETMASK, &impl->old_mask, nullptr); };
    impl->signal_fd = ::signalfd(-1, &impl->taken, SFD_CLOEXEC);
    impl->stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (impl->signal_fd < 0 || impl->stop_fd < 0) {
        const int e = errno;
        undo();
        return std::unexpected(errno_code(e));
    }
    try {
        impl->thread = std::thread([raw = impl.get()] { raw->run(); });
    } catch (const std::system_error& e) {
        undo();
        return std::unexpected(e.code());
    }
    return std::unique_ptr<TerminationSignals>(new TerminationSignals(std::move(impl)));
}

TerminationSignals::~TerminationSignals() {
    const std::uint64_t one = 1;
    if (::write(impl_->stop_fd, &one, sizeof one) < 0) {
        // An eventfd write only fails on an overflowing counter: it is set.
    }
    if (impl_->thread.joinable()) impl_->thread.join();
    // A signal that came after the thread stopped is still pending: once
    // unblocked it acts as it would have by default.
    ::pthread_sigmask(SIG_SETMASK, &impl_->old_mask, nullptr);
}

void TerminationSignals::set_handler(std::function<void(int)> handler) {
    std::lock_guard guard(impl_->lock);
    impl_->handler = std::move(handler);
}

}  // namespace ks_platform::process
