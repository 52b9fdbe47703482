#pragma once
// The cells of the chosen columns of a track row: the tag texts and
// numbers, the rating stars, the intensity badge with its picker, the tempo
// and key, and the inline editor of a tag being edited.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/playback/playlists.hpp"
#include "app/playback/row_actions.hpp"
#include "app/ui/playlist/cell_editor.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/settings/records/ui_settings.hpp"
#include "library/db/track.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::playlist {

using ks_core::settings::KeyNotation;
using ks_core::settings::PlaylistColumn;

// What a text cell shows.
struct CellText {
    std::string text;
    ks_platform::gui::Colour colour;
    bool right = false;  // right-aligned
    float size = 0.0f;   // the body size when 0
    bool operator==(const CellText&) const = default;
};

// The text cell of `column` for a track (none: no track): every column but
// rating and intensity, which are controls.
CellText cell_text(PlaylistColumn column, const ks_library::Track* track,
                   ks_platform::gui::Colour row_colour, bool dimmed,
                   const playback::TempoRanges& ranges, KeyNotation notation,
                   const theme::Palette& palette);

// What a cell is given.
struct CellContext {
    PlaylistColumn column{};
    std::uint64_t row_id = 0;
    const ks_library::Track* track = nullptr;
    bool dimmed = false;  // missing or unplayable
    ks_platform::gui::Colour row_colour;
    std::optional<CellEditor>* editor = nullptr;
    std::optional<CellEditOutcome>* outcome = nullptr;
    std::vector<playback::RowAction>* actions = nullptr;
    const playback::TempoRanges* ranges = nullptr;
    KeyNotation notation{};
};

// Draws one cell of a track row into `cell`.
void draw_column_cell(ks_platform::gui::Ui& ui, ks_platform::gui::Rect cell, const CellContext& c,
                      const theme::Palette& palette);

// Paints a one-line text into `cell`, clipped to it, vertically centred.
void paint_cell_text(const ks_platform::gui::Painter& painter, ks_platform::gui::Rect cell,
                     std::string_view text, ks_platform::gui::Colour colour, bool right,
                     float size = 0.0f, std::string_view family = ks_platform::gui::PROPORTIONAL);

}  // namespace kestruneplayer::ui::playlist
