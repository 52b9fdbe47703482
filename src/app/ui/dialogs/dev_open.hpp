#pragma once
// The developer switch KS_DEV_OPEN: a comma-separated list of words, each
// with an optional argument after ":", that open windows and panels or act
// once at start.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::dialogs {

struct DevWord {
    std::string word;
    std::string argument;
    bool operator==(const DevWord&) const = default;
};

// The words of a value in order: pieces split at ",", trimmed, the word
// before the first ":" and the rest as argument; words shorter than 2 or
// longer than 12 characters are left out.
std::vector<DevWord> parse_dev_open(std::string_view value);

// The factory sound a word asks for: (machine 0 bass, 1 synth, 2
// sequencer; the sound's name, may be empty) from "sound:bass:NAME" or
// "sound:synth" (bass and synth only) or "preset=bass:NAME"; none for
// other words.
std::optional<std::pair<std::size_t, std::string>> rack_sound_request(const DevWord& word);

// The start of "play:SECONDS": the number of seconds, 0 when it is missing,
// not a number or negative.
double dev_start_seconds(std::string_view argument);

// Reads KS_DEV_OPEN (none when absent or not valid UTF-8).
std::optional<std::string> dev_open_value();

// Applies the words of `value` to the application, in order. Being set is
// logged as a warning: these switches change what the program does at start.
// Words it does not know are logged and ignored.
void apply_dev_open(App& app, std::string_view value);

}  // namespace kestruneplayer::ui::dialogs
