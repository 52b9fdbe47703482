/*
 * Queries the SIGPIPE disposition once per process and sets it to ignored only where it is still
 * the default; a failed query changes nothing.
 */
#include "platform/process/broken_pipes.hpp"

#include <signal.h>

#include <mutex>

namespace ks_platform::process {

void ignore_broken_pipes() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGPIPE, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, nullptr);
    });
}

}  // namespace ks_platform::process
