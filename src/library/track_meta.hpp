/*
 * Holds one file's tags as a plain value in which each field is optional, so a missing tag stays
 * distinct from an empty text or a zero.
 */
#pragma once
// The tag set of one audio file as the library stores it in its tracks row.

#include <cstdint>
#include <optional>
#include <string>

namespace ks_library::meta {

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
    // Conversion to 16 bits wraps: 65536 would be stored as 0.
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

    // Compares field by field, floating-point values exactly; an unset field equals only another
    // unset one, and a NaN makes a value unequal even to itself.
    bool operator==(const TrackMeta&) const = default;
};

}  // namespace ks_library::meta
