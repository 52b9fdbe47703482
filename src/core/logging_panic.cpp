// The panic hook: an uncaught exception (std::terminate) or a fatal signal
// becomes one ERROR event "panic: <what happened>" followed by a backtrace,
// then the handler installed before takes over.

#include <cxxabi.h>
#include <execinfo.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

#include "core/log_writer.hpp"
#include "core/logging.hpp"
#include "core/logging_state.hpp"
#include "core/read_journal.hpp"

namespace ks_core::logging {

namespace {

constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr int MAX_FRAMES = 64;
constexpr std::string_view PANIC_TARGET = "ks_core::logging";

struct sigaction g_previous[NSIG];
std::terminate_handler g_previous_terminate = nullptr;
std::atomic<bool> g_installed{false};
// Only the first fatal failure writes an entry (abort() after terminate
// raises SIGABRT, which must not write a second one).
std::atomic<bool> g_entry_written{false};
alignas(16) char g_alt_stack[64 * 1024];

const Logger& panic_logger() {
    static const Logger log = logger(PANIC_TARGET);
    return log;
}

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// "binary(_ZN3foo3barEv+0x1c) [0x...]" with the function name demangled.
std::string readable_frame(std::string_view frame) {
    const auto open = frame.find('(');
    const auto plus = frame.find('+', open == std::string_view::npos ? 0 : open);
    if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1)
        return std::string(frame);
    const std::string mangled(frame.substr(open + 1, plus - open - 1));
    if (!mangled.starts_with("_Z")) return std::string(frame);
    return std::string(frame.substr(0, open + 1)) + demangle(mangled.c_str()) +
           std::string(frame.substr(plus));
}

std::string backtrace_text() {
    void* frames[MAX_FRAMES];
    const int n = ::backtrace(frames, MAX_FRAMES);
    std::string out;
    char** symbols = ::backtrace_symbols(frames, n);
    for (int i = 0; i < n; ++i) {
        if (i > 0) out += '\n';
        if (symbols != nullptr) {
            out += readable_frame(symbols[i]);
        } else {
            char addr[32];
            std::snprintf(addr, sizeof addr, "[%p]", frames[i]);
            out += addr;
        }
    }
    std::free(symbols);
    return out;
}

std::string describe_termination() {
    const std::exception_ptr current = std::current_exception();
    if (!current) return "terminate called without an active exception";
    const std::type_info* type = abi::__cxa_current_exception_type();
    const std::string type_name = type ? demangle(type->name()) : std::string("unknown");
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return "uncaught exception of type " + type_name + ": " + e.what();
    } catch (...) {
        return "uncaught exception of type " + type_name;
    }
}

void on_terminate() {
    if (!g_entry_written.exchange(true)) {
        panic_logger().write(Level::error,
                             "panic: " + describe_termination() + "\n" + backtrace_text());
        detail::flush_for_crash(std::chrono::seconds(3));
    }
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
}

// --- Signal path: only async-signal-safe calls from here on. ---

struct Buffer {
    char data[512];
    std::size_t size = 0;
    void add(std::string_view s) {
        const std::size_t n = std::min(s.size(), sizeof data - size);
        std::memcpy(data + size, s.data(), n);
        size += n;
    }
    void add_hex(std::uintptr_t v) {
        char digits[2 + 2 * sizeof v];
        std::size_t n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v & 0xF];
            v >>= 4;
        } while (v != 0);
        add("0x");
        while (n > 0) add(std::string_view(&digits[--n], 1));
    }
};

std::string_view signal_text(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "signal SIGSEGV (invalid memory access)";
        case SIGABRT:
            return "signal SIGABRT (aborted)";
        case SIGBUS:
            return "signal SIGBUS (bus error)";
        case SIGFPE:
            return "signal SIGFPE (arithmetic error)";
        case SIGILL:
            return "signal SIGILL (illegal instruction)";
        default:
            return "fatal signal";
    }
}

void write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

std::int64_t signal_safe_now_micros() {
    if (const Clock clock = detail::g_clock.load(std::memory_order_acquire)) {
        return std::chrono::duration_cast<std::chrono::microseconds>(clock().time_since_epoch())
            .count();
    }
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// Gives the writer thread up to three seconds to write what was queued before
// the failure, unless the failure is on the writer thread itself.
void wait_for_writer() {
    const std::uint64_t target = detail::g_pushed.load(std::memory_order_acquire);
    if (::gettid() == detail::g_writer_tid.load(std::memory_order_acquire)) return;
    for (int i = 0; i < 3000 && detail::g_written.load(std::memory_order_acquire) < target; ++i) {
        if (!detail::g_writer_active.load(std::memory_order_acquire)) return;
        const timespec ms{0, 1'000'000};
        ::nanosleep(&ms, nullptr);
    }
}

void write_signal_entry(int sig, const siginfo_t* info, const void* context) {
    if (!panic_logger().enabled(Level::error)) return;
    wait_for_writer();
    const int fd = detail::g_crash_fd.load(std::memory_order_acquire);
    if (fd < 0) return;
    Buffer b;
    char stamp[27];
    b.add(std::string_view(stamp, detail::format_timestamp(signal_safe_now_micros(), stamp)));
    b.add(" ");
    b.add(detail::level_text(Level::error));
    b.add(" ");
    b.add(PANIC_TARGET);
    b.add(": panic: ");
    b.add(signal_text(sig));
    if (info != nullptr && sig != SIGABRT) {
        b.add(" at address ");
        b.add_hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
    }
#if defined(__x86_64__)
    if (context != nullptr) {
        b.add(", instruction ");
        b.add_hex(static_cast<std::uintptr_t>(
            static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]));
    }
#else
    (void)context;
#endif
    b.add("\n");
    write_all(fd, b.data, b.size);
    void* frames[MAX_FRAMES];
    const int n = ::backtrace(frames, MAX_FRAMES);
    ::backtrace_symbols_fd(frames, n, fd);
}

void restore_default_and_raise(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // The signal is blocked while this handler runs: it is delivered, with
    // the default action, as soon as the handler returns.
    ::raise(sig);
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    // First, before anything that could fault again: a read under way on
    // this thread is the one that stopped the program.
    ks_core::read_journal::mark_crash_of_this_thread();
    if (!g_entry_written.exchange(true)) write_signal_entry(sig, info, context);
    errno = saved_errno;

    const struct sigaction& prev = g_previous[sig];
    if (prev.sa_flags & SA_SIGINFO) {
        if (prev.sa_sigaction != nullptr) {
            prev.sa_sigaction(sig, info, context);
            return;
        }
    } else if (prev.sa_handler == SIG_IGN) {
        // A fault raised by the kernel cannot be ignored: it would only
        // come back. A signal sent by someone keeps being ignored.
        if (info == nullptr || info->si_code <= 0) return;
    } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != nullptr) {
        prev.sa_handler(sig);
        return;
    }
    restore_default_and_raise(sig);
}

}  // namespace

void install_panic_hook() {
    if (g_installed.exchange(true)) return;
    (void)panic_logger();
    // The first backtrace() loads the unwinder, which allocates: do it now,
    // not inside a signal handler.
    void* warm[2];
    (void)::backtrace(warm, 2);

    g_previous_terminate = std::set_terminate(on_terminate);

    // Room to run the handler when the thread's own stack overflowed.
    stack_t alt{};
    alt.ss_sp = g_alt_stack;
    alt.ss_size = sizeof g_alt_stack;
    ::sigaltstack(&alt, nullptr);

    for (int sig : FATAL_SIGNALS) {
        struct sigaction action {};
        action.sa_sigaction = on_fatal_signal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, &g_previous[sig]);
    }
}

}  // namespace ks_core::logging
