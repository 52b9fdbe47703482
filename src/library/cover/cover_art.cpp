/*
 * Finds the cover picture for an audio file and turns it into a small RGBA picture. cover_search
 * drives the work: find_cover_art takes the embedded picture or else the best-named image file in
 * the same folder, and decode_cover_image checks the header, decodes and shrinks. The result goes
 * out through a sender, followed by a repaint call. A cancelled search stops between these steps
 * and sends nothing.
 */
#include "library/cover/cover_art.hpp"

#include <stb_image.h>
#include <stb_image_resize.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "core/file_read.hpp"
#include "core/read_journal.hpp"
#include "core/folder_walk.hpp"
#include "library/cover/jpeg_decode.hpp"
#include "library/tags/tags.hpp"

namespace ks_library::cover {

namespace {

// The order is the ranking: an earlier name wins over a later one in find_cover_art.
constexpr std::array<std::string_view, 6> COVER_NAMES = {"cover", "folder", "front", "album", "albumart", "artwork"};

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The format is told from the first bytes and not from the file's extension, since embedded
// pictures have no name.
bool is_jpeg(std::span<const std::uint8_t> b) { return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }

bool is_png(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t SIGNATURE[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return b.size() >= sizeof SIGNATURE && std::equal(std::begin(SIGNATURE), std::end(SIGNATURE), b.begin());
}

struct StbFree {
    void operator()(unsigned char* p) const { stbi_image_free(p); }
};

}  // namespace

// "Folder.JPG" gets rank 1 and "cover 2.png" rank 0. "covers.jpg" gets none, because a name may be
// followed by nothing but a space, and for the same reason "albumart.jpg" is rank 4 and not taken
// for "album". A file such as ".jpg", with its one dot in front, has no stem and is refused.
std::optional<std::uint32_t> cover_file_rank(const std::filesystem::path& name) {
    const std::string file = name.filename().string();
    const std::size_t dot = file.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    const std::string ext = ascii_lower(std::string_view(file).substr(dot + 1));
    if (ext != "jpg" && ext != "jpeg" && ext != "png") return std::nullopt;
    const std::string stem = ascii_lower(std::string_view(file).substr(0, dot));
    for (std::size_t rank = 0; rank < COVER_NAMES.size(); ++rank) {
        const std::string_view cover = COVER_NAMES[rank];
        if (stem == cover || (stem.starts_with(cover) && stem.size() > cover.size() && stem[cover.size()] == ' '))
            return static_cast<std::uint32_t>(rank);
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> find_cover_art(const std::filesystem::path& audio_file) {
    {
        // The embedded picture is read by TagLib: not from a file the read
        // journal leaves out, whose folder's pictures are still looked at.
        const ks_core::read_journal::Note note(audio_file);
        if (!note.refused())
            if (auto embedded = tags::read_cover(audio_file)) return embedded;
    }

    // The start value lies above each real rank, so the first match is always taken.
    std::optional<std::filesystem::path> best;
    std::uint32_t best_rank = UINT32_MAX;
    // A listing that fails part-way keeps the best seen before.
    (void)ks_core::file_io::walk_folder(audio_file.parent_path(), [&](const std::filesystem::directory_entry& entry) {
        const std::optional<std::uint32_t> rank = cover_file_rank(entry.path().filename());
        // Strictly smaller, so among files of equal rank the one listed first stays.
        if (rank && *rank < best_rank) {
            best_rank = *rank;
            best = entry.path();
        }
        return true;
    });
    if (!best) return std::nullopt;
    // The limit bounds how much is read into memory. If this file can't be read there is no cover,
    // as the runners-up were not kept.
    auto bytes = ks_core::file_io::read_regular_file(*best, MAX_PICTURE_FILE);
    if (!bytes) return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// Keeps the proportions and never enlarges. For 3000 × 1500 and a largest side of 600 the scale is
// min(0.2, 0.4) = 0.2, which gives 600 × 300. A very thin picture could round to 0, so each side
// is at least 1: 5000 × 2 at 500 gives 500 × 1.
std::pair<std::uint32_t, std::uint32_t> reduced_size(std::uint32_t width, std::uint32_t height,
                                                     std::uint32_t largest_side) {
    if (width <= largest_side && height <= largest_side) return {width, height};
    const double scale = std::min(static_cast<double>(largest_side) / width, static_cast<double>(largest_side) / height);
    auto side = [&](std::uint32_t n) { return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(n * scale))); };
    return {side(width), side(height)};
}

namespace {

// A decoded picture reduced to `nw` × `nh` (kept as it is when it has that
// size already).
std::optional<Picture> reduce(const std::uint8_t* pixels, std::uint32_t w, std::uint32_t h,
                              std::uint32_t nw, std::uint32_t nh) {
    // Four bytes a pixel. The cast comes first so that the product is computed in size_t and not
    // in 32 bits.
    Picture out{nw, nh, std::vector<std::uint8_t>(static_cast<std::size_t>(nw) * nh * 4)};
    if (nw == w && nh == h) {
        std::copy_n(pixels, out.rgba.size(), out.rgba.begin());
        return out;
    }
    // A stride of 0 tells the library that the rows follow each other without gaps.
    if (!stbir_resize_uint8(pixels, static_cast<int>(w), static_cast<int>(h), 0, out.rgba.data(),
                            static_cast<int>(nw), static_cast<int>(nh), 0, 4))
        return std::nullopt;
    return out;
}

}  // namespace

std::optional<Picture> decode_cover_image(std::span<const std::uint8_t> bytes, std::uint32_t largest_side,
                                          const Cancelled& cancelled) {
    if (!is_jpeg(bytes) && !is_png(bytes)) return std::nullopt;
    // stb_image takes the length as an int. A largest side of 0 is refused because reduced_size
    // would still answer with sides of 1.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX) || largest_side == 0) return std::nullopt;
    const auto length = static_cast<int>(bytes.size());

    // The size from the header first: a picture too large is refused before
    // anything is allocated for its pixels.
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(bytes.data(), length, &w, &h, &channels)) return std::nullopt;
    if (w <= 0 || h <= 0) return std::nullopt;
    const auto width = static_cast<std::uint32_t>(w);
    const auto height = static_cast<std::uint32_t>(h);
    // Both limits are needed: a picture may keep to the side limit and still have too many pixels.
    // The product is formed in 64 bits so that it can't wrap.
    if (width > MAX_PICTURE_SIDE || height > MAX_PICTURE_SIDE ||
        static_cast<std::uint64_t>(width) * height > MAX_PICTURE_PIXELS)
        return std::nullopt;
    const auto [nw, nh] = reduced_size(width, height, largest_side);

    if (is_jpeg(bytes)) {
        const jpeg::Limits limits{MAX_PICTURE_SIDE, MAX_PICTURE_PIXELS, MAX_JPEG_SCANS,
                                  MAX_DECODE_MEMORY};
        const auto decoded = jpeg::decode(bytes, nw, nh, limits, cancelled);
        if (!decoded) return std::nullopt;
        // The decoder may return another size than the one asked for, so the target is capped at
        // what it gave and `reduce` never enlarges.
        return reduce(decoded->rgba.data(), decoded->width, decoded->height,
                      std::min(nw, decoded->width), std::min(nh, decoded->height));
    }

    int dw = 0, dh = 0;
    // The 4 asks for RGBA whatever the file holds; `channels` still receives the file's own count.
    std::unique_ptr<unsigned char, StbFree> pixels(stbi_load_from_memory(bytes.data(), length, &dw, &dh, &channels, 4));
    // `reduce` walks the pixels by the header's width and height, so the decoded size must be the
    // same or it would read past the buffer.
    if (!pixels || dw != w || dh != h) return std::nullopt;
    // The stb call can't be interrupted, so cancelling takes effect after it.
    if (cancelled && cancelled()) return std::nullopt;
    return reduce(pixels.get(), width, height, nw, nh);
}

void cover_search(ks_core::Sender<CoverResult> results, std::filesystem::path audio_file, std::int64_t track,
                  const std::function<void()>& repaint, const CoverFound& found, const Cancelled& cancelled) {
    std::optional<Picture> picture;
    // The file's own picture is read by TagLib and decoded here: both under
    // the read journal's note.
    const ks_core::read_journal::Note note(audio_file);
    // A refused file still gets an answer without a picture, so the receiver isn't left waiting
    // for this track.
    if (note.refused()) {
        results.send(CoverResult{track, std::nullopt});
        results.reset();
        if (repaint) repaint();
        return;
    }
    if (const auto bytes = find_cover_art(audio_file)) {
        if (cancelled && cancelled()) return;
        // The callback gets the undecoded bytes, and gets them even if decoding fails afterwards.
        if (found) found(*bytes);
        picture = decode_cover_image(*bytes, COVER_SIDE, cancelled);
    }
    // A search that no longer matters sends nothing.
    if (cancelled && cancelled()) return;
    // A missing or undecodable cover is sent too, as an empty result. Sending comes before the
    // repaint so that the redraw can already find the result.
    results.send(CoverResult{track, std::move(picture)});
    results.reset();
    if (repaint) repaint();
}

}  // namespace ks_library::cover
