/*
 * Finds a program by walking PATH, and turns errno and wait-status numbers into the forms callers
 * return.
 */
#include "platform/process/program_path.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace ks_platform::process::detail {

std::error_code errno_code(int error) {
    return {error, std::generic_category()};
}

std::expected<std::string, std::error_code> find_program(const std::string& name) {
    if (name.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    if (name.find('/') != std::string::npos) return name;
    const char* path_env = std::getenv("PATH");
    std::string_view dirs = path_env && *path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
    int last_error = ENOENT;
    while (true) {
        const auto colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        // An empty entry means the current folder: with PATH "/opt/bin::/bin" the tries are
        // /opt/bin, then ".", then /bin.
        std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        // The search goes on after a file that may not run; EACCES is reported only if no later
        // folder has a usable one.
        if (errno == EACCES) last_error = EACCES;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::unexpected(errno_code(last_error));
}

int exit_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace ks_platform::process::detail
