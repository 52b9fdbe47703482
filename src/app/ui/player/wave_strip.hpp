#pragma once
// The player's scrolling waveform as two pictures (the played part's
// colours and the rest's) of a stretch of the track wider than the strip,
// with the strip's background, centre line and grid lines under the wave:
// each frame shows them shifted under the playhead, so a playing track
// costs the window one opaque layer a frame instead of a quad per band and
// pixel column over the background; they are painted again only when the
// strip leaves the stretch or what they show changes.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/ui/player/pictures.hpp"
#include "app/ui/theme/palette.hpp"
#include "platform/gui/geometry.hpp"

namespace ks_platform::gui {
class Painter;
}

namespace kestruneplayer::ui {

struct TextureMaker;

using WaveLevels = std::array<std::uint8_t, 3>;

// A line of the strip's beat grid or time ruler, one pixel column wide at
// `time`, from `from` to `to` points below the picture's top; a bar number
// or a time is written beside the ones with a `label`.
struct StripMark {
    double time = 0.0;
    float from = 0.0f;
    float to = 0.0f;
    ks_platform::gui::Colour colour;
    std::string label;

    bool operator==(const StripMark&) const = default;
};

// What a stretch is painted from and for: the waveform, its column rate,
// the zoom (points a second), the track's length and the strip's height,
// centre and band scale, the style and colours; under the wave the strip's
// background and its centre line (a pixel row), where they are not
// transparent.
struct WaveStretchLook {
    const void* waveform = nullptr;
    std::size_t columns = 0;
    double resolution = 0.0;
    double pps = 0.0;
    std::optional<double> length;
    int height = 0;
    float centre_y = 0.0f;  // from the picture's top
    float scale = 0.0f;
    theme::WaveStyle style{};
    std::array<ks_platform::gui::Colour, 3> colours{};
    ks_platform::gui::Colour background;
    ks_platform::gui::Colour centre_line;

    bool operator==(const WaveStretchLook&) const = default;
};

// The column of a stretch from `origin` that a mark at `time` stands on.
int mark_column(double time, double origin, double pps);

// The quads of the stretch's columns `first` to `end` (column k covers
// origin + k / pps to the next column's start), in the order they are
// drawn: the background, the centre line, the marks, the wave; moved by
// `offset` (the screen place of column 0's top left corner).
void strip_quads(ks_platform::gui::Mesh& mesh, std::span<const WaveLevels> waveform,
                 const WaveStretchLook& look, std::span<const StripMark> marks, double origin,
                 int first, int end, ks_platform::gui::Vec2 offset);

// The picture of `width` pixel columns from the time `origin` exactly as
// strip_quads' quads fill the pixels, premultiplied colours composed over
// transparency and stored straight: opaque where the background is.
RgbaImage paint_wave_stretch(std::span<const WaveLevels> waveform, const WaveStretchLook& look,
                             std::span<const StripMark> marks, double origin, int width);
RgbaImage paint_wave_stretch(std::span<const WaveLevels> waveform, const WaveStretchLook& look,
                             double origin, int width);

// Both pictures of a stretch at once, as paint_wave_stretch paints each:
// `ahead` in the look's colours, `past` with the wave in `played`. Their
// memory is used again (a stretch is painted again and again while a track
// plays); both are empty where paint_wave_stretch's picture would be.
void paint_wave_stretches(std::span<const WaveLevels> waveform, const WaveStretchLook& look,
                          const std::array<ks_platform::gui::Colour, 3>& played,
                          std::span<const StripMark> marks, double origin, int width,
                          RgbaImage& ahead, RgbaImage& past);

// A run of a stretch's rows (from its top, `from` up to `to`): plain where
// both pictures hold one opaque colour across the whole row, as above and
// below the wave and its marks. The strip shows plain rows as a filled
// rectangle that stays in place while the track plays, so the window finds
// them unchanged from frame to frame and copies only the other rows anew.
struct StripBand {
    int from = 0;
    int to = 0;
    std::optional<ks_platform::gui::Colour> plain;

    bool operator==(const StripBand&) const = default;
};

// The rows of two pictures of the same size as runs, plain or not, in order
// and covering every row (none for pictures of different sizes).
std::vector<StripBand> strip_bands(const RgbaImage& played, const RgbaImage& ahead);

// The two pictures on the GPU and what they show.
struct WaveStretch {
    ks_platform::gui::TextureId played = nullptr;
    ks_platform::gui::TextureId ahead = nullptr;
    WaveStretchLook look;
    std::shared_ptr<const void> source;  // the waveform painted, kept while shown
    std::array<ks_platform::gui::Colour, 3> played_colours{};
    std::vector<StripMark> marks;  // those inside the stretch
    std::vector<StripBand> bands;  // its rows
    double origin = 0.0;
    int width = 0;
};

// The screen column of the stretch's first column when the strip's
// playhead at `centre` shows `position`: whole pixels, so the pictures are
// shown unfiltered.
float stretch_left(double origin, double position, float centre, double pps);

// Whether `stretch` can show the strip from `left` to `right` (screen
// columns) at `position` for `look`.
bool stretch_fits(const WaveStretch& stretch, const WaveStretchLook& look,
                  const std::array<ks_platform::gui::Colour, 3>& played, double position,
                  float centre, float left, float right);

// The stretch to paint for a strip from `left` to `right`: its origin a
// little before the strip's left edge, its width twice the strip's (at most
// 4096 columns, at least the strip's).
std::pair<double, int> stretch_span(double position, float centre, float left, float right,
                                    double pps);

// The overview of the whole track as two pictures (the played part's
// colours and the rest's), painted again only when what they show changes:
// the columns, where they stand, the strip's height and the colours.
struct OverviewLook {
    float x0 = 0.0f;    // the first column's left edge on the screen
    float step = 0.0f;  // a column's width
    int left = 0;       // the pictures' first pixel column on the screen
    int width = 0;      // pixels
    int height = 0;
    float centre_y = 0.0f;  // from the pictures' top
    float scale = 0.0f;
    theme::WaveStyle style{};
    std::array<ks_platform::gui::Colour, 3> colours{};
    // Painted under the columns; when opaque, the pictures hide what lies
    // under them (the window then copies their texels instead of drawing
    // the layers under them again).
    ks_platform::gui::Colour background{};

    bool operator==(const OverviewLook&) const = default;
};

// The pixel column whose centre is the first at or right of `x`: a column's
// quad from x0 to x1 fills the pixel columns overview_pixel(x0) up to, not
// including, overview_pixel(x1).
int overview_pixel(float x);

// The picture of the overview's columns (column i from x0 + i × step) as
// its quads fill pixels, `look.left` being its first pixel column.
RgbaImage paint_overview(std::span<const WaveLevels> columns, const OverviewLook& look);

// The pixel column where the played columns end: a column is played when
// its right edge is at or left of the playhead.
int overview_split(std::size_t count, float x0, float step, float playhead_x);

struct OverviewPictures {
    ks_platform::gui::TextureId played = nullptr;
    ks_platform::gui::TextureId ahead = nullptr;
    OverviewLook look;
    std::array<ks_platform::gui::Colour, 3> played_colours{};
    std::vector<WaveLevels> columns;  // what they show
    // The serial of the overview's columns last compared with `columns`.
    std::uint64_t columns_serial = 0;
};

// Makes the textures of a pair of pictures (the played part's and the
// rest's) in place of those `played` and `ahead` hold, which are freed;
// false, holding none, when either cannot be made.
bool replace_pictures(const TextureMaker& textures, const RgbaImage& past, const RgbaImage& rest,
                      ks_platform::gui::TextureId& played, ks_platform::gui::TextureId& ahead);

// What lies under a pair of pictures: `rect` filled with `fill`, its
// corners rounded by `rounding`, over `behind`.
struct RoundedBackground {
    ks_platform::gui::Rect rect;
    float rounding = 0.0f;
    ks_platform::gui::Colour fill;
    ks_platform::gui::Colour behind;
};

// Shows a pair of pictures `width` pixels wide whose left edge is at `x0`,
// from `top` to `bottom`: the played one from `from` to `split`, the other
// from `split` to `to`, and over them, within `under.rounding` pixels of
// two of their edges at once, the rounded corners of the background under
// them as it shows there. With `bands` (the pictures' rows, as strip_bands
// gives them) the plain rows are filled with their colour instead, which
// shows the same pixels. With `steady` (pixels) and the pictures on whole
// pixels, a split that moves while the pictures stay (an overview's
// playhead) changes only the `steady`-wide column around it.
void show_pictures_rounded(const ks_platform::gui::Painter& p, ks_platform::gui::TextureId played,
                           ks_platform::gui::TextureId ahead, float x0, float width, float top,
                           float bottom, float from, float split, float to,
                           const RoundedBackground& under, std::span<const StripBand> bands = {},
                           float steady = 0.0f);

// The column an overview's moving split is kept within (pixels).
inline constexpr float OVERVIEW_STEADY_COLUMN = 64.0f;

// Fills `rect` with corners rounded by `rounding`, and once more its inside
// away from the corners as one plain rectangle: where something over it
// changes, the window then draws nothing of what lies under it.
void fill_rounded_background(const ks_platform::gui::Painter& p, ks_platform::gui::Rect rect,
                             float rounding, ks_platform::gui::Colour colour);

}  // namespace kestruneplayer::ui
