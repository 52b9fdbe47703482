#include "app/shell/warning_box.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process/spawn.hpp"

namespace kestruneplayer::shell {

namespace {

constexpr std::string_view TITLE = "KestrunePlayer";

// Runs the dialog and waits for it: true when it showed (closed with OK or
// dismissed), false when the program is missing or could not show it.
bool run_dialog(const std::vector<std::string>& argv) {
    const auto pid = ks_platform::process::spawn(argv);
    if (!pid) return false;
    int status = 0;
    while (::waitpid(*pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    // 0: confirmed; 1: closed another way. Anything else means it failed
    // (no display it could open, a bad argument).
    return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
}

bool non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

WarningShownBy show_warning(std::string_view text, bool has_display, std::FILE* fallback) {
    if (has_display) {
        // The text is one argument and never markup.
        if (run_dialog({"zenity", "--warning", "--no-markup", "--title=" + std::string(TITLE),
                        "--text=" + std::string(text)}))
            return WarningShownBy::Zenity;
        if (run_dialog({"kdialog", "--title", std::string(TITLE), "--sorry", std::string(text)}))
            return WarningShownBy::Kdialog;
    }
    std::fprintf(fallback, "%.*s: %.*s\n", static_cast<int>(TITLE.size()), TITLE.data(),
                 static_cast<int>(text.size()), text.data());
    std::fflush(fallback);
    return WarningShownBy::StandardError;
}

void warning_box(std::string_view text) {
    show_warning(text, non_empty_env("DISPLAY") || non_empty_env("WAYLAND_DISPLAY"), stderr);
}

}  // namespace kestruneplayer::shell
