#pragma once
// The stem tools' runner reports on its standard output one JSON object a
// line, tagged by the key "event"; libraries may print other lines between
// them. parse_runner_event tells an event from any other line.
//
// Paths in events come from the outside program's output: the caller takes
// a path only when it lies inside the job's own output folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/error.hpp"

namespace ks_formats::stems::run {

struct Stage {
    std::string text;  // what the tool is doing now
    bool operator==(const Stage&) const = default;
};
struct Download {
    std::uint64_t done = 0;  // bytes of a model download received so far
    std::uint64_t total = 0;
    bool operator==(const Download&) const = default;
};
struct Start {
    std::uint32_t runs = 0;  // passes the model makes over the track
    std::string device;      // "cuda", "cpu", empty for a lyrics job
    bool operator==(const Start&) const = default;
};
struct Progress {
    std::uint32_t run = 0;  // the pass, from 1
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    bool operator==(const Progress&) const = default;
};
struct File {
    std::string stem;  // "vocals", "drums", ...
    std::filesystem::path path;
    bool operator==(const File&) const = default;
};
struct Midi {
    std::filesystem::path path;
    bool operator==(const Midi&) const = default;
};
struct Lyrics {
    std::filesystem::path path;
    bool operator==(const Lyrics&) const = default;
};
struct Check {
    std::string torch;   // the tensor library's version
    bool cuda = false;   // a graphics card can be used
    std::string device;  // the card's name or "CPU"
    bool midi = false;
    bool lyrics = false;
    bool operator==(const Check&) const = default;
};
struct Error {
    std::string text;  // why the tool failed
    bool operator==(const Error&) const = default;
};
struct Done {
    bool operator==(const Done&) const = default;
};

using RunnerEvent =
    std::variant<Stage, Download, Start, Progress, File, Midi, Lyrics, Check, Error, Done>;

// One line of the runner's standard output as an event; the failure (which
// nobody shows) says why it is not one.
std::expected<RunnerEvent, ks_core::json::Error> parse_runner_event(std::string_view line);

}  // namespace ks_formats::stems::run
