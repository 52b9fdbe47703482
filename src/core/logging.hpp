#pragma once
// The diagnostic log: daily files under the logs folder, written by a
// background thread, and the panic hook that puts fatal failures into it.
//
// Raising an event from any module:
//
//     ks_core::logging::module<"ks_engine::reader">().warn("cannot read {}: {}", path, why);
//
// The target is the module path of the raising code; every event goes to its
// module's target, never to spdlog's default logger with the name in the
// text. module<>() looks the target up once and keeps the handle; logger()
// gives the same handle for a target named at run time (it looks the target
// up under a lock, so keep what it returns). An event below the target's level
// costs one atomic load. The format string must be a literal: outside or
// translated text goes in as an argument ("{}"). Events raised before init()
// or after its guard is gone are dropped.
//
// The filter comes from the KS_LOG environment variable: comma-separated
// directives, each a level ("debug") or target=level ("ks_engine=trace"); a
// target directive covers the target and the modules under it, the most
// specific one wins, a bare level covers every other target, and a target
// that no directive covers logs nothing. Levels: trace, debug, info, warn,
// error, off. When KS_LOG is unset, empty or has a directive that does not
// parse, the filter is "info".

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/core.h>

namespace ks_core::logging {

enum class Level : std::uint8_t { trace, debug, info, warn, error, off };

namespace detail {
struct Target;
bool enabled(const Target& target, Level level) noexcept;
void emit(const Target& target, Level level, std::string_view message);
std::string_view name_of(const Target& target) noexcept;

// Text an argument brings into a message: a file's name or contents may
// hold line breaks, escape sequences and other control characters, which
// are written escaped (as \n, \r, \t, \x1b, \u009b), so that an event
// stays one line and a terminal showing the log takes none of them as a
// command. The format string's own text is written as it is.
bool has_control_characters(std::string_view text) noexcept;
std::string escape_control_characters(std::string_view text);

// An argument as it goes to the formatting: text escaped, anything else
// as it is.
template <typename T, bool Text = std::is_convertible_v<const T&, std::string_view>>
struct LogArgument {
    explicit LogArgument(const T& v) : value(v) {}
    const T& get() const { return value; }
    const T& value;
};
template <typename T>
struct LogArgument<T, true> {
    explicit LogArgument(const T& v) : view(v) {
        if (has_control_characters(view)) {
            escaped = escape_control_characters(view);
            view = escaped;
        }
    }
    std::string_view get() const { return view; }
    std::string escaped;
    std::string_view view;
};
}  // namespace detail

class Logger {
  public:
    bool enabled(Level level) const noexcept { return detail::enabled(*target_, level); }
    std::string_view target() const noexcept { return detail::name_of(*target_); }

    // A message that is already complete (no formatting).
    void write(Level level, std::string_view message) const {
        if (enabled(level)) detail::emit(*target_, level, message);
    }

    template <typename... Args>
    void log(Level level, fmt::format_string<Args...> format, Args&&... args) const {
        if (!enabled(level)) return;
        [&](const auto&... held) {
            detail::emit(*target_, level, fmt::vformat(format, fmt::make_format_args(held.get()...)));
        }(detail::LogArgument<std::remove_cvref_t<Args>>(args)...);
    }
    template <typename... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::error, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void warn(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::warn, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::info, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::debug, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void trace(fmt::format_string<Args...> format, Args&&... args) const {
        log(Level::trace, format, std::forward<Args>(args)...);
    }

  private:
    friend Logger logger(std::string_view target);
    explicit Logger(const detail::Target* target) : target_(target) {}
    const detail::Target* target_;
};

// The handle for a target; the same target always gives the same handle.
Logger logger(std::string_view target);

// A module path as a template argument: module<"ks_library::db">().
template <std::size_t N>
struct ModuleName {
    char text[N]{};
    constexpr ModuleName(const char (&name)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
    }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

// The logger of the module `Name`, looked up on first use and kept.
template <ModuleName Name>
const Logger& module() {
    static const Logger handle = logger(Name.view());
    return handle;
}

struct LogInitError {
    std::string text;
    std::string display() const { return text; }
};

namespace detail {
struct Pipeline;
}

// Keeps the log writer running. Destroying it writes out what is queued
// (waiting a bounded time for the writer thread) and stops the log; a later
// init() may start it again.
class LogGuard {
  public:
    LogGuard(LogGuard&&) noexcept;
    LogGuard& operator=(LogGuard&&) noexcept;
    LogGuard(const LogGuard&) = delete;
    LogGuard& operator=(const LogGuard&) = delete;
    ~LogGuard();

  private:
    friend struct InitAccess;
    explicit LogGuard(std::shared_ptr<detail::Pipeline> pipeline);
    std::shared_ptr<detail::Pipeline> pipeline_;
};

using Clock = std::chrono::system_clock::time_point (*)();

struct InitOptions {
    // Time source of the events and of the file dates (tests only).
    Clock clock = nullptr;
};

// Opens today's file in `logs_dir` (creating the folder, pruning old files),
// starts the writer thread, reads the filter and routes every event,
// including those of libraries logging through spdlog's default logger,
// into the file. Fails when the file cannot be opened or a log is already
// running.
std::expected<LogGuard, LogInitError> init(const std::filesystem::path& logs_dir,
                                           InitOptions options = {});

// Writes every fatal failure (std::terminate, SIGSEGV, SIGABRT, SIGBUS,
// SIGFPE, SIGILL) as one ERROR event "panic: ..." with a backtrace, then
// hands the failure on to the handler that was installed before.
void install_panic_hook();

}  // namespace ks_core::logging
