#pragma once
// The headphones preview in the console's output section: the PREVIEW
// panel with the cued track, its play/pause and stop buttons, its time and
// a seek slider, and the hint shown while no headphones output is chosen.
// The commands go straight to the engine; the panel keeps no state.

#include <optional>
#include <string>

#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::console {

// What the output section hands the panel each frame.
struct PreviewView {
    // The cued track's title and artist (empty when unknown); no title while
    // nothing is cued or the track is not in the library any more.
    std::optional<std::string> title;
    std::string artist;
    bool playing = false;
    double position = 0.0;            // seconds
    std::optional<double> duration;  // seconds, when the engine knows it
    // The panel's area: the slider takes its width less 4 points.
    ks_platform::gui::Rect rect;
};

// What the engine's preview slot and the library say of the cued track:
// no title while nothing is loaded there or the track is not in the
// library (the panel then shows its hint).
PreviewView preview_view(App& app, ks_platform::gui::Rect rect);

// "1:15 / 3:20": position and duration as whole seconds (cut, a negative
// value as 0), minutes unpadded and never split into hours ("62:05"); an
// unknown duration reads 0:00.
std::string preview_time_text(double position, std::optional<double> duration);

// The PREVIEW panel: its caption, then the hint while nothing is cued, else
// the title, the artist, the transport row and, with a known length, the
// seek slider (one seek when a drag ends or the track is clicked).
void preview_panel(App& app, ks_platform::gui::Ui& ui, const PreviewView& view);
// The transport row: play/pause, stop (which also clears the cued track)
// and the time.
void preview_controls(App& app, ks_platform::gui::Ui& ui, bool playing, double position,
                      std::optional<double> duration);
// The hint that a headphones output is to be chosen first, and its
// "Routing…" button, which opens the settings at Audio output.
void headphones_hint(App& app, ks_platform::gui::Ui& ui);

}  // namespace kestruneplayer::ui::console
