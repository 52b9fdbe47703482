/*
 * Prints a command-line tool's help or its refusal and returns the exit code for each: help writes
 * to stdout and gives 0, refuse writes to stderr and gives 2. Only the about text is wrapped;
 * usage and details keep their own line breaks.
 */
#include "core/tool_text.hpp"

#include <cstdio>

namespace ks_core::tool_text {

namespace {

constexpr std::size_t COLUMNS = 80;

// A paragraph broken at spaces into lines of COLUMNS characters at most
// (a longer word stands on a line of its own).
void put_wrapped(std::FILE* to, std::string_view text) {
    std::size_t line = 0;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
        // Leading or repeated spaces give empty words; skipping them leaves one space between
        // words.
        if (word.empty()) continue;
        // The 1 is the space before the word: after 74 bytes, a five-byte word makes exactly 80
        // and stays, a six-byte word moves down. Testing line > 0 avoids a blank line before an
        // overlong first word.
        if (line > 0 && line + 1 + word.size() > COLUMNS) {
            std::fputc('\n', to);
            line = 0;
        }
        if (line > 0) {
            std::fputc(' ', to);
            ++line;
        }
        std::fwrite(word.data(), 1, word.size(), to);
        line += word.size();
    }
    std::fputc('\n', to);
}

// Adds a final newline only where the text lacks one; empty text prints nothing.
void put(std::FILE* to, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), to);
    if (!text.empty() && text.back() != '\n') std::fputc('\n', to);
}

}  // namespace

bool is_help(std::string_view arg) {
    return arg == "--help" || arg == "-h";
}

int help(const ToolText& tool) {
    put_wrapped(stdout, tool.about);
    put(stdout, tool.usage);
    if (!tool.details.empty()) {
        std::fputc('\n', stdout);
        put(stdout, tool.details);
    }
    std::fflush(stdout);
    return 0;
}

int refuse(const ToolText& tool, std::string_view why) {
    std::fwrite(tool.name.data(), 1, tool.name.size(), stderr);
    std::fputs(": ", stderr);
    put(stderr, why);
    put(stderr, tool.usage);
    std::fwrite(tool.name.data(), 1, tool.name.size(), stderr);
    std::fputs(" --help says more.\n", stderr);
    return 2;
}

std::string unknown_option(std::string_view arg) {
    std::string out = "unknown option \"";
    out += arg;
    out += '"';
    return out;
}

std::string missing_value(std::string_view option) {
    std::string out = "missing a value after ";
    out += option;
    return out;
}

}  // namespace ks_core::tool_text
