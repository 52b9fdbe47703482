#pragma once
// The tag set of one audio file as the library stores it in its tracks row.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ks_library::meta {

// The twelve fields a user can edit, numbered as the track list and the tag writer number them.
enum class TagField : std::uint8_t {
    Title = 0, Artist, Album, AlbumArtist, Genre, Composer, Remixer, Label, Grouping, Comment, Year, TrackNo,
};

struct TrackMeta {
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<double> duration_secs;
    std::optional<std::uint32_t> sample_rate;
    std::optional<std::uint8_t> channels;
    std::optional<float> replaygain_db;
    std::optional<std::string> genre;
    std::optional<std::string> album_artist;
    std::optional<std::uint16_t> year;
    std::optional<std::uint32_t> track_no;
    std::optional<std::string> composer;
    std::optional<std::string> remixer;
    std::optional<std::string> label;
    std::optional<std::string> grouping;
    std::optional<std::string> comment;
    std::optional<std::uint32_t> bitrate;
    std::optional<std::uint8_t> rating;
    std::optional<std::int8_t> intensity;

    // The field as text: empty when absent, numbers in plain decimal.
    std::string field_text(TagField field) const;
    // Sets the field from a trimmed text (empty clears it); on a bad number
    // the error text ("year: 20x1") and the field unchanged.
    std::optional<std::string> set_field(TagField field, std::string_view text);

    bool operator==(const TrackMeta&) const = default;
};

}  // namespace ks_library::meta
