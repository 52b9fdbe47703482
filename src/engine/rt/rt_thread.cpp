/*
 * Sets the name, nice value and floating-point mode of whichever thread makes the call, so each
 * thread has to call these itself, and turns the exception being handled into a log line and a
 * string.
 */
#include "engine/rt/rt_thread.hpp"

#include <cstdint>
#include <exception>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace ks_engine {

namespace {
constexpr std::size_t THREAD_NAME_BYTES = 15;
constexpr int ABOVE_NORMAL_NICE = -2;
}  // namespace

std::string short_thread_name(std::string_view name) {
    return std::string(name.substr(0, THREAD_NAME_BYTES));
}

void name_current_thread(std::string_view name) {
    // Linux refuses a name over 15 bytes outright instead of cutting it, so an unshortened one
    // would leave the old name in place.
    const std::string shortened = short_thread_name(name);
    pthread_setname_np(pthread_self(), shortened.c_str());
}

void raise_current_thread_priority() noexcept {
    // Best effort: lowering the nice value needs a privilege most desktop
    // sessions do not grant, and then the thread simply keeps its priority.
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    // Lower nice means higher priority: 0 becomes -2, while a thread already at -5 is not demoted.
    if (current > ABOVE_NORMAL_NICE) {
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), ABOVE_NORMAL_NICE);
    }
}

void set_denormals_off() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    // FTZ (bit 15) and DAZ (bit 6) of MXCSR.
    _mm_setcsr(_mm_getcsr() | 0x8040u);
#elif defined(__aarch64__)
    std::uint64_t fpcr = 0;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    // Setting one bit in the value read keeps the rounding mode and other controls.
    fpcr |= (1u << 24);  // FZ
    asm volatile("msr fpcr, %0" : : "r"(fpcr));
#endif
}

std::string log_thread_failure(const ks_core::logging::Logger& log,
                               std::string_view thread) noexcept {
    try {
        std::string why = "an unknown failure";
        // Rethrowing recovers the exception's type; one not derived from std::exception keeps the
        // default text.
        try {
            if (auto current = std::current_exception()) std::rethrow_exception(current);
        } catch (const std::exception& e) {
            why = e.what();
        } catch (...) {
        }
        log.error("the {} thread stopped: {}", thread, why);
        return why;
    } catch (...) {
        return {};
    }
}

}  // namespace ks_engine
