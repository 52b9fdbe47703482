#pragma once
// The Stems window: the stem tools' state with how to set them up on this
// system (nothing is downloaded: it says what to set up and checks again),
// and the jobs, queued, running with their progress and Stop, done with
// the way back to their result (the track's stems played, the folder
// shown) and failed with their text. Its controls fill a request record
// that is applied after drawing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/stems/jobs.hpp"
#include "platform/gui/context.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::stems_window {

// One step of the set-up: what it does (translated) and the line to type
// or write, made for the tool folder.
struct SetUpStep {
    std::string text;
    std::string line;
    bool operator==(const SetUpStep&) const = default;
};

// The text as one word of a POSIX shell: in single quotes, a quote in it
// closed, escaped and opened again.
std::string shell_word(std::string_view text);
// The steps that set the tools up in `tool`, in order.
std::vector<SetUpStep> set_up_steps(const std::filesystem::path& tool);

// How a job's row is marked: its bar and its state line.
enum class JobTone : std::uint8_t { Waiting, Running, Done, Failed };
JobTone job_tone(const kestruneplayer::stems::StemJob& job);
// The job's state line: waiting, what it does now with the device and the
// time it has run, what it made and how long it took, or why it failed.
std::string job_state_text(const kestruneplayer::stems::StemJob& job);
// Minutes and seconds ("1:05"), hours first from an hour on ("1:02:03").
std::string elapsed_text(float seconds);

// What the window's controls asked for in a frame.
struct StemsWindowRequests {
    bool check_again = false;
    std::optional<std::uint64_t> stop;  // a running or waiting job
    std::optional<std::uint64_t> remove;  // a waiting job
    std::optional<std::uint64_t> play;  // a done job's stems
    std::optional<std::uint64_t> show;  // a done job's folder
    // The separations to come also convert their stems to MIDI, or not.
    std::optional<bool> convert_to_midi;
    // "Uninstall…" was asked and its question answered with Remove.
    bool uninstall = false;
    bool operator==(const StemsWindowRequests&) const = default;
};

// What the window shows.
struct StemsWindowView {
    const kestruneplayer::stems::StemsSide& side;
    std::filesystem::path tool;  // the tool folder
    // The main player plays (not the DJ mixer): stems can be played there.
    bool player = true;
    // Separations convert their stems to MIDI too (the stems settings).
    bool convert_to_midi = false;
};

// Where the window first opens in a work area (the main window's): 660 ×
// 600 points in its middle, less where the area is smaller, down to its
// least size.
ks_platform::gui::Rect first_window_rect(ks_platform::gui::Pos2 area_min, ks_platform::gui::Vec2 area_size);

// The window's content inside the current ImGui window.
StemsWindowRequests stems_window_body(const StemsWindowView& view);

// Once a frame, while the window is open: draws it and carries out what
// its controls asked for.
void show_stems_window(App& app, ks_platform::gui::Context& ctx);

}  // namespace kestruneplayer::ui::stems_window
