#pragma once
// What the command-line tools say about themselves: `--help` on standard
// output with exit status 0, and a wrong command line named on standard
// error with exit status 2, the same way in every tool.

#include <string>
#include <string_view>

namespace ks_core::tool_text {

struct ToolText {
    std::string_view name;     // "ks-analyze"
    std::string_view about;    // one sentence on what the tool does
    std::string_view usage;    // the whole command line: lines that start "usage: " or indent
    std::string_view details;  // what the arguments mean, the exit status; may be empty
};

// "--help" or "-h".
bool is_help(std::string_view arg);

// Prints the tool's sentence, its command line and its details to standard
// output; returns 0, the exit status of a tool asked for help.
int help(const ToolText& tool);

// Prints "name: why", the command line and where to read more to standard
// error; returns 2, the exit status of a wrong command line.
int refuse(const ToolText& tool, std::string_view why);

// "unknown option "--frobnicate"".
std::string unknown_option(std::string_view arg);

// "missing a value after --listen".
std::string missing_value(std::string_view option);

}  // namespace ks_core::tool_text
