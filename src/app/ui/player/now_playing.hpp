#pragma once
// The now-playing panel, the header of the single-player view: a square
// picture (the cover, else the program's wave mark), the current track's
// title, its rating and intensity, a line of details, and at the right the
// readout row and the track tools. With nothing playing it shows a hint.
// While a radio station is listened to it shows the station instead, with
// a Stop that goes back to the user's own tracks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui/marks_widgets.hpp"
#include "platform/gui/geometry.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/ui.hpp"
#include "stream/listener/listener.hpp"

namespace ks_core::settings {
struct PlaybackSettings;
}
namespace ks_library {
struct Track;
}
namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui {

// The program's wave mark (its picture 0) as a texture, with its size in
// pixels.
struct WaveMark {
    ks_platform::gui::TextureId texture = nullptr;
    float width = 0.0f;
    float height = 0.0f;
};

// The details line's format part: the upper-case extension, then the sample
// rate in kHz with one decimal ("FLAC 44.1 kHz", "48.0 kHz" for a file
// without an extension); empty when neither is known.
std::string format_part(const ks_library::Track& track);

// The details line: artist, album, format and (with normalisation on) the
// gain, joined by "  ·  ".
std::string details_line(const ks_library::Track& track,
                         const ks_core::settings::PlaybackSettings& playback);

// What the marks row gives back.
struct MarksRow {
    std::optional<RatingPick> rating;
    std::optional<IntensityPick> intensity;
    // 12 points right of where the row's content ends.
    float x = 0.0f;
};

// The track's rating stars (13 points) and, 6 points on, its intensity
// badge, whose click opens the intensity picker; drawn in `area` and clipped
// to it.
MarksRow track_marks_row(ks_platform::gui::Ui& ui, ks_platform::gui::Rect area,
                         const ks_library::Track& track);

// The picture box: `cover` stretched over the box when given, else the box
// filled in the panel colour with the wave mark on it in `tint` (`wave_mark`
// when the program's pictures are loaded, else the mark drawn in lines).
void paint_picture_box(const ks_platform::gui::Painter& painter, ks_platform::gui::Rect box,
                       std::optional<ks_platform::gui::TextureId> cover,
                       const std::optional<WaveMark>& wave_mark, ks_platform::gui::Colour tint);

// The two lines shown for a radio station: "Tuning in to {code}…" while
// tuning in; once the stream tells a title, the title over "Radio ·
// {code}" (the artist and a middle dot before it when there is one); else
// "Listening to {code}" alone. Once it no longer listens (stopped, removed,
// turned away, the stream ended) the sentence that says why over "Radio ·
// {code}" (`station`: the station's name from its stream, may be empty).
struct RadioLines {
    std::string title;
    std::string second;
    bool operator==(const RadioLines&) const = default;
};
RadioLines radio_lines(const ks_stream::listener::ListenerState& state, std::string_view station,
                       std::string_view code);

// The panel in `rect` (52 points high in the player view). `wave_mark` is
// the program's picture 0 when it is loaded.
void show_now_playing(App& app, ks_platform::gui::Ui& ui, ks_platform::gui::Rect rect,
                      const std::optional<WaveMark>& wave_mark = std::nullopt);

}  // namespace kestruneplayer::ui
