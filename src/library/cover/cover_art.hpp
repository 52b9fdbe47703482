#pragma once
// A track's cover: the picture embedded in its file, else a picture file in
// its folder (cover, folder, front, album, albumart, artwork; jpg, jpeg or
// png), decoded into a small RGBA picture for a texture.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/channel.hpp"

namespace ks_library::cover {

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // 8-bit RGBA rows, top row first
    bool operator==(const Picture&) const = default;
};

// Pictures beyond these are refused from their header, before any decoding:
// station pictures and covers come from other people's files.
inline constexpr std::uint32_t MAX_PICTURE_SIDE = 8192;
inline constexpr std::uint64_t MAX_PICTURE_PIXELS = 32'000'000;
// The largest picture file read from a track's folder.
inline constexpr std::size_t MAX_PICTURE_FILE = 64u << 20;
// The side of the player's cover.
inline constexpr std::uint32_t COVER_SIDE = 192;
// A progressive JPEG with more scans than this is refused (encoders write
// about ten; each scan is a pass over every block of the picture), and a
// JPEG decode takes at most this much memory.
inline constexpr int MAX_JPEG_SCANS = 100;
inline constexpr std::size_t MAX_DECODE_MEMORY = std::size_t{256} << 20;

// Asked between pieces of a search's work: true once its answer no longer
// matters (a newer search was asked for), and the search then stops.
using Cancelled = std::function<bool()>;

// The rank of a picture file's name among the cover names (0 best), or none
// when it is no cover file.
std::optional<std::uint32_t> cover_file_rank(const std::filesystem::path& name);

// The bytes of the embedded picture, else of the best-ranked cover file in
// the file's folder (the first listed among equals); none when there is no
// cover or it can't be read.
std::optional<std::vector<std::uint8_t>> find_cover_art(const std::filesystem::path& audio_file);

// A JPEG or PNG picture reduced, keeping its proportions, to at most
// `largest_side` on each side (never enlarged); none for other content,
// a broken picture, one larger than the limits above, or once `cancelled`
// says so.
std::optional<Picture> decode_cover_image(std::span<const std::uint8_t> bytes, std::uint32_t largest_side,
                                          const Cancelled& cancelled = {});

// The size a picture is reduced to.
std::pair<std::uint32_t, std::uint32_t> reduced_size(std::uint32_t width, std::uint32_t height,
                                                     std::uint32_t largest_side);

// The answer of one cover search.
struct CoverResult {
    std::int64_t track = 0;
    std::optional<Picture> picture;
};

// Called on the searching thread with the bytes of the picture found,
// before they are decoded (the desktop's media controls take them as they
// are).
using CoverFound = std::function<void(std::span<const std::uint8_t> bytes)>;

// One search of the cover worker "ks-cover": finds and decodes the track's
// cover at COVER_SIDE, sends the answer (a closed channel drops it) and asks
// for a repaint. Once `cancelled` says so it stops and sends nothing.
void cover_search(ks_core::Sender<CoverResult> results, std::filesystem::path audio_file, std::int64_t track,
                  const std::function<void()>& repaint, const CoverFound& found = {},
                  const Cancelled& cancelled = {});

}  // namespace ks_library::cover
