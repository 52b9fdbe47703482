/*
 * Holds the fixed table that describes each playlist column, with a lookup by column kind and one
 * by track field. Both return entries of the same static table, so the references and pointers
 * stay good for the whole run.
 */
#include "app/tabs/columns.hpp"

namespace kestruneplayer::tabs {

namespace {

using C = PlaylistColumn;
using F = ks_library::TrackField;
using K = CellKind;
using M = ks_library::meta::TrackMeta;
using T = ks_library::meta::TagField;

constexpr std::optional<T> NOT_EDITED = std::nullopt;
// Alignment and brightness are both plain bools in ColumnDef, so these names are what keeps the
// two last places of a row from being mixed up unnoticed.
constexpr bool LEFT = false;
constexpr bool RIGHT = true;
constexpr bool DIM = false;
constexpr bool BRIGHT = true;

// kind, field, cell, tag shown, tag edited, alignment, brightness
constexpr std::array<ColumnDef, COLUMN_KINDS> TABLE{{
    {C::Artist, F::Artist, K::Tag, &M::artist, T::Artist, LEFT, BRIGHT},
    {C::AlbumArtist, F::AlbumArtist, K::Tag, &M::album_artist, T::AlbumArtist, LEFT, DIM},
    {C::Album, F::Album, K::Tag, &M::album, T::Album, LEFT, DIM},
    {C::Genre, F::Genre, K::Tag, &M::genre, T::Genre, LEFT, DIM},
    {C::Year, F::Year, K::Number, nullptr, T::Year, RIGHT, DIM},
    {C::TrackNo, F::TrackNo, K::Number, nullptr, T::TrackNo, RIGHT, DIM},
    {C::Composer, F::Composer, K::Tag, &M::composer, T::Composer, LEFT, DIM},
    {C::Remixer, F::Remixer, K::Tag, &M::remixer, T::Remixer, LEFT, DIM},
    {C::Label, F::Label, K::Tag, &M::label, T::Label, LEFT, DIM},
    {C::Grouping, F::Grouping, K::Tag, &M::grouping, T::Grouping, LEFT, DIM},
    {C::Comment, F::Comment, K::Tag, &M::comment, T::Comment, LEFT, DIM},
    {C::Rating, F::Rating, K::Rating, nullptr, NOT_EDITED, LEFT, DIM},
    {C::Intensity, F::Intensity, K::Intensity, nullptr, NOT_EDITED, LEFT, DIM},
    {C::Bpm, F::Bpm, K::Bpm, nullptr, NOT_EDITED, RIGHT, DIM},
    {C::Key, F::Key, K::Key, nullptr, NOT_EDITED, LEFT, DIM},
    {C::Time, F::Time, K::Duration, nullptr, NOT_EDITED, RIGHT, DIM},
    {C::Bitrate, F::Bitrate, K::Number, nullptr, NOT_EDITED, RIGHT, DIM},
    {C::Format, F::Format, K::Format, nullptr, NOT_EDITED, LEFT, DIM},
}};

}  // namespace

// The rows must stand in the order of PlaylistColumn's values, because column_def uses the kind as
// an index. Only Tag cells name a tag member; Year and TrackNo can be edited although they have
// none.
const std::array<ColumnDef, COLUMN_KINDS>& column_table() {
    return TABLE;
}

const ColumnDef& column_def(PlaylistColumn kind) {
    return TABLE[static_cast<std::size_t>(kind)];
}

// Compares field by field, so the order of the rows does not matter here. Callers must expect
// null, as for the title.
const ColumnDef* column_of_field(ks_library::TrackField field) {
    for (const ColumnDef& def : TABLE)
        if (def.field == field) return &def;
    return nullptr;
}

}  // namespace kestruneplayer::tabs
