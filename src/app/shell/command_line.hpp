#pragma once
// The program's command line: one pass over the arguments into a
// `CommandLine`, the open request it makes, the exit codes, and the
// `--describe-plugin` tool mode's arguments and its one JSON line.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/ipc/ipc_message.hpp"

namespace kestruneplayer {

struct CommandLine {
    std::optional<std::size_t> deck;  // zero-based, 0 to 3, from --deck 1 to 4
    std::vector<std::filesystem::path> files;
    std::optional<std::uint32_t> wait_for;  // a process id
    bool smoke = false;
    bool smoke_plughost = false;
    bool enqueue = false;
    bool cue = false;

    bool operator==(const CommandLine&) const = default;
};

// Exit codes of the process.
enum class ExitCode : int {
    // The window closed; the command line went to the running copy;
    // --describe-plugin printed its line; the smoke checks passed.
    Ok = 0,
    // No application folder; a smoke check failed; no window.
    Failed = 1,
    // Another copy holds the instance lock and did not take the command
    // line in time (or a smoke check was asked for while it runs).
    AlreadyRunning = 2,
    // The plug-in host smoke check failed.
    PluginHostFailed = 3,
};

constexpr int exit_status(ExitCode code) {
    return static_cast<int>(code);
}

// Reads the arguments after the program name, left to right. Switches match
// exactly: --cue, --deck N, --play (no effect), --enqueue or /enqueue,
// --wait-for PID, --smoke, --smoke-plughost; any other argument of two or
// more characters that begins with "--" is passed over (--describe-plugin
// too, in this pass). --deck and --wait-for always take the next argument.
// Anything else names a file or folder: double quotes are stripped from both
// ends, and a relative path is joined onto `current_folder` (kept relative
// when that is unknown); an argument that is empty once stripped names
// nothing.
CommandLine parse_command_line(std::span<const std::string> args,
                               const std::optional<std::filesystem::path>& current_folder);

// The request the command line makes: Activate without files; otherwise
// Deck with the first file when a deck was given, else Cue with the first
// file, else Enqueue or Play with every file.
IpcMessage open_request_from_args(const CommandLine& command_line);

// The tool mode --describe-plugin PATH [VST2|VST3].
enum class PluginFormatArg { Vst2, Vst3 };
struct DescribePluginArgs {
    std::string path;  // as given: not made absolute, quotes kept
    // Given after the path (exactly "VST2" or "VST3"); otherwise the
    // describer guesses the format from the path.
    std::optional<PluginFormatArg> format;
    bool operator==(const DescribePluginArgs&) const = default;
};

// The tool mode's arguments when the first "--describe-plugin" has an
// argument after it; none otherwise (start-up then goes on as usual).
std::optional<DescribePluginArgs> describe_plugin_args(std::span<const std::string> args);

// One class of a described plugin as the plug-in scanner stores it.
struct DescribedClass {
    std::string name;
    std::string vendor;
    std::string cid;  // 32 hexadecimal digits, or empty
    std::string categories;
};

// What describing gave: the classes, or the error's text.
using DescribeOutcome = std::expected<std::vector<DescribedClass>, std::string>;

// The one line the tool mode prints, without its line end: a JSON object
// with "classes" and "error" in that order and no spaces; texts that are not
// UTF-8 are written with U+FFFD.
std::string describe_plugin_line(const DescribeOutcome& outcome);

}  // namespace kestruneplayer
