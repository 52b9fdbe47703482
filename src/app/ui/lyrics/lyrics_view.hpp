#pragma once
// The lines of the current track's lyrics as the panel shows them: the sung
// line larger and in the highlight colour with its words lighting up as
// they are sung, sung lines faded, every line wrapped to the panel's width,
// and the focus line scrolled to where the look holds it. Clicks become
// requests that the panel carries out on the real document after drawing;
// the view itself only starts and moves an edit.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/theme/palette.hpp"
#include "core/settings/records/ui_settings.hpp"
#include "library/lyrics/lyrics.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::lyrics {

using ks_core::settings::LyricsLook;
using ks_library::lyrics::Line;

// The line being edited and its edit text.
using Editing = std::optional<std::pair<std::size_t, std::string>>;

// What the user asked for this frame.
struct LineRequests {
    // A line's start, without the look's offset (the panel adds it).
    std::optional<double> seek;
    // Enter: (the line, the edit text); Escape: (none, empty text).
    std::optional<std::pair<std::optional<std::size_t>, std::string>> commit;
    std::optional<std::size_t> remove;
};

struct LinesInput {
    std::span<const Line> lines;
    std::size_t begin = 0;  // the range drawn, end exclusive
    std::size_t end = 0;
    std::optional<std::size_t> sung;
    double time = 0.0;  // song time, the offset taken off
    const LyricsLook* look = nullptr;
    float size = 14.0f;  // base text size
    bool centred = false;
    bool scroll = false;
    std::optional<std::size_t> focus;
};

// Whether a line is already sung: a line before the sung one, or, with no
// sung line, a line that ended strictly before `time`.
bool line_is_past(std::size_t index, const Line& line, std::optional<std::size_t> sung,
                  double time);

// One piece of a line's text in its colour.
struct Run {
    std::string text;
    ks_platform::gui::Colour colour;
    bool operator==(const Run&) const = default;
};

// The coloured runs of a line: the sung line word by word (karaoke, when it
// has words) or whole in the sung colour; any other line whole in its base
// colour (faded when past and the look fades sung lines). Capitals only in
// what is shown.
std::vector<Run> line_runs(std::size_t index, const Line& line, std::optional<std::size_t> sung,
                           double time, const LyricsLook& look, const theme::Palette& palette);

// Runs laid out in rows no wider than `width` (a word longer than a row is
// broken between characters). Each piece keeps its run's colour.
struct Piece {
    std::string text;
    ks_platform::gui::Colour colour;
    float x = 0.0f;
    std::size_t row = 0;
};
struct Wrapped {
    std::vector<Piece> pieces;
    std::vector<float> row_widths;
};
Wrapped wrap_runs(std::span<const Run> runs, float width,
                  const std::function<float(std::string_view)>& measure);

// Draws the lines of the range and fills `out`; changes only `editing`.
void show_lines(ks_platform::gui::Ui& ui, const LinesInput& in, Editing& editing,
                LineRequests& out);

// The content of a line's context menu: "Play from here", "Edit this line",
// "Remove this line".
void line_menu(std::size_t index, const Line& line, Editing& editing, LineRequests& out);

}  // namespace kestruneplayer::ui::lyrics
