#pragma once
// What a second start of the program hands to the one that runs: one short
// text over the single-instance socket. The same value is the start-up open
// request of the program's own command line.
//
// Text form: UTF-8, the command first ("PLAY", "ENQUEUE", "ACTIVATE", "CUE",
// or "DECK " and a zero-based deck number), then for each path a line feed
// and the path's text; no line feed after the last line, no header, no
// length.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestruneplayer {

struct IpcMessage {
    struct Play {
        std::vector<std::filesystem::path> paths;
        bool operator==(const Play&) const = default;
    };
    struct Enqueue {
        std::vector<std::filesystem::path> paths;
        bool operator==(const Enqueue&) const = default;
    };
    struct Activate {
        bool operator==(const Activate&) const = default;
    };
    struct Deck {
        std::filesystem::path path;
        std::size_t deck = 0;  // zero-based; not range-checked here
        bool operator==(const Deck&) const = default;
    };
    struct Cue {
        std::filesystem::path path;
        bool operator==(const Cue&) const = default;
    };

    std::variant<Play, Enqueue, Activate, Deck, Cue> value;
    bool operator==(const IpcMessage&) const = default;
};

}  // namespace kestruneplayer

namespace kestruneplayer::ipc {

// The text form of a message. A path that is not UTF-8 is written with
// U+FFFD in place of what is not.
std::string message_text(const IpcMessage& message);

// Reads a received text: lines split at "\n" with a final "\r" removed, the
// first line trimmed is the command (compared exactly, case included), each
// further line trimmed is a path, empty lines skipped. Unknown commands, a
// "CUE" or "DECK" without a path and a "DECK" without a number give none.
std::optional<IpcMessage> parse_message(std::string_view bytes);

// The socket's file name for an application folder: "KestrunePlayer."
// followed by the 64-bit FNV-1a hash of the folder path's bytes as 16
// lower-case hexadecimal digits. Paths are compared exactly: the same folder
// written differently (other letter case, a trailing "/") gives another
// name.
std::string pipe_name(const std::filesystem::path& app_folder);

}  // namespace kestruneplayer::ipc
