#pragma once
// The playlist table's columns, one entry per column kind: the track's
// field it shows (which is also what it sorts by), how its cell shows that
// field, and the tag an inline edit of the cell writes. The header, the
// cells, the inline editor and the sort all read this one table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/settings/records/ui_settings.hpp"
#include "library/db/track.hpp"
#include "library/tags/track_meta.hpp"

namespace kestruneplayer::tabs {

using ks_core::settings::PlaylistColumn;
inline constexpr std::size_t COLUMN_KINDS = 18;

// How a cell shows its column's field.
enum class CellKind : std::uint8_t {
    Tag,        // a tag's text, as stored
    Number,     // a whole number, right-aligned
    Duration,   // minutes and seconds, right-aligned
    Format,     // the file's format, in a smaller size
    Bpm,        // the analysed tempo, in the colours of its certainty
    Key,        // the analysed key, in the key's colour
    Rating,     // the stars, a control rather than a text
    Intensity,  // the level's badge with its picker
};

// A tag of the track's metadata, for the Tag cells.
using TagMember = std::optional<std::string> ks_library::meta::TrackMeta::*;

struct ColumnDef {
    PlaylistColumn kind{};
    // The field the column shows and sorts by.
    ks_library::TrackField field{};
    CellKind cell = CellKind::Tag;
    // Tag cells: the tag shown.
    TagMember tag = nullptr;
    // The tag an inline edit writes; none for a column that is not edited
    // in place.
    std::optional<ks_library::meta::TagField> editor;
    // The header and the cells are right-aligned.
    bool right = false;
    // The column's text is as bright as the title (the others are dimmed).
    bool primary = false;
};

// Every column kind's entry, in the kinds' order.
const std::array<ColumnDef, COLUMN_KINDS>& column_table();
const ColumnDef& column_def(PlaylistColumn kind);

// The column that shows `field`; none for the title, which is not one of
// the optional columns.
const ColumnDef* column_of_field(ks_library::TrackField field);

}  // namespace kestruneplayer::tabs
